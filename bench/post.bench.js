// A post's round trip in the real app (bench/post_webkit.py: the test build under Xvfb and a
// relay on loopback): the relay client's post as the head's send calls it, the page's fetch to
// the answer's headers and to its body read, a bare fetch without the client's options, the
// engine's own timing of the request, and the same post straight to the relay from outside the
// app. Prints medians and p99 beside the goal. Sets no pass mark.
import { fileURLToPath } from 'node:url';

import { median, ms, pct, runInApp } from './figures.js';

const ROUNDS = Number(process.env.POSTS || 100);

function run() {
  const got = runInApp('post_webkit.py', [String(ROUNDS)], 'post round trip, real app', 900_000);
  if (!got) return;
  const line = (what, xs) => `  ${what}: median ${ms(median(xs))}, p99 ${ms(pct(xs, 0.99))}`;
  console.log(`a post's round trip, real app, ${got.client.length} posts (goal: median under 3 ms):`);
  console.log(line("the relay client's post, as a send calls it", got.client));
  console.log(line('  of it, the fetch call to the answer\'s headers', got.headers));
  console.log(line('  of it, the answer\'s body read', got.json));
  console.log(line('a bare fetch of the same post', got.plain));
  if (got.resource.length) console.log(line("the engine's resource timing of the posts", got.resource));
  console.log(line('a read the relay answers without writing, through the client', got.read));
  console.log(line('the same post straight to the relay, from outside the app', got.direct));
  console.log(line('the same read straight to the relay, from outside the app', got.directRead));
  const over = (a, b) => ms(median(a) - median(b));
  console.log(`  the app's side beyond the relay (medians): a post ${over(got.client, got.direct)}, a read ${over(got.read, got.directRead)}; ` +
    `of a post, the relay client itself ${over(got.client, got.headers)} and the engine's network side from the fetch call ${over(got.headers, got.direct)}`);
  console.log(`  engine ${got.engine}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) run();
