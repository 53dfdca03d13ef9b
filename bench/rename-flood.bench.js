// The head's own sends during a rename flood, in the real app (bench/rename_flood_webkit.py):
// one trader posts 3,000 valid signed joins, each with a new name, in 40 s, while the head sends
// one signal at a time to another trader. Prints, from the send call to the head's own copy
// having applied it (what the console's "sent" waits for), p50, p99 and max, quiet and during
// the flood, beside the goal: p99 under 250 ms during the flood. Sets no pass mark.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const ms = (x) => `${x.toFixed(1)} ms`;
const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
const spread = (xs) => `p50 ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}, max ${ms(Math.max(...xs))}`;

function run() {
  const build = process.env.LUMORA_BUILD_DIR || path.join(here, '..', 'build');
  if (!fs.existsSync(path.join(build, 'host', 'test', 'lumora-testhook'))) {
    console.log('rename flood, real app: skipped (no lumora-testhook in the build)');
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-rename-flood-bench-'));
  const out = path.join(dir, 'rounds.json');
  const done = spawnSync('python3', [path.join(here, 'rename_flood_webkit.py'), out], {
    env: { ...process.env, LUMORA_BUILD_DIR: build },
    stdio: ['ignore', 'inherit', 'inherit'],
    timeout: 900_000,
  });
  if (done.status !== 0 || !fs.existsSync(out)) {
    console.log(`rename flood, real app: the run failed (${done.status ?? done.signal})`);
    fs.rmSync(dir, { recursive: true, force: true });
    return;
  }
  const got = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(`rename flood, real app: ${got.posted.posted} signed joins of one trader in ${(got.posted.ms / 1000).toFixed(1)} s ` +
    `(the desk kept the name "${got.name}"); the head's send to its own copy applied:`);
  console.log(`  quiet (${got.quiet.length} signals): ${spread(got.quiet)}`);
  console.log(`  during the flood (${got.flood.length} signals): ${spread(got.flood)} (goal: p99 under 250 ms)`);
  console.log(`  engine ${got.engine}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) run();
