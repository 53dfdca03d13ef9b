// The head's own sends during a rename flood, in the real app (bench/rename_flood_webkit.py):
// one trader posts 3,000 valid signed joins, each with a new name, in 40 s, while the head sends
// one signal at a time to another trader. Prints, from the send call to the head's own copy
// having applied it (what the console's "sent" waits for), p50, p99 and max, quiet and during
// the flood, beside the goal: p99 under 250 ms during the flood. Sets no pass mark.
import { fileURLToPath } from 'node:url';

import { runInApp, spread } from './figures.js';

function run() {
  const got = runInApp('rename_flood_webkit.py', [], 'rename flood, real app', 900_000);
  if (!got) return;
  console.log(`rename flood, real app: ${got.posted.posted} signed joins of one trader in ${(got.posted.ms / 1000).toFixed(1)} s ` +
    `(the desk kept the name "${got.name}"); the head's send to its own copy applied:`);
  console.log(`  quiet (${got.quiet.length} signals): ${spread(got.quiet)}`);
  console.log(`  during the flood (${got.flood.length} signals): ${spread(got.flood)} (goal: p99 under 250 ms)`);
  console.log(`  engine ${got.engine}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) run();
