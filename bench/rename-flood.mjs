// The rename flood for bench/rename-flood.bench.js: one trader's valid signed joins, each with
// a new name and a higher running number, posted to a real relay at a steady rate.
//
//   node rename-flood.mjs RELAY_URL CODE MEMBER_JSON COUNT SECONDS
// Prints one JSON line when done: how many went and how long it took.
import { deskKeys, sealEvent } from '../page/src/desk/kasa.js';
import { post } from '../page/src/desk/relay.js';

const [base, code, memberText, count, seconds] = process.argv.slice(2);
const member = JSON.parse(memberText);
const keys = await deskKeys(code);
const n = Number(count);
const gap = (Number(seconds) * 1000) / n;
const start = Date.now();
// Sealed ahead in small runs so that the rate is the relay's, not the signing's.
for (let i = 0; i < n; i += 50) {
  const run = [];
  for (let j = i; j < Math.min(n, i + 50); j++) {
    const ev = { t: 'join', id: member.id, name: `Flood ${j}`, location: member.location,
      x: member.box.publicKey, jn: start + j + 1 };
    run.push(sealEvent(keys, ev, null, member.sign));
  }
  for (const [k, e] of (await Promise.all(run)).entries()) {
    const due = start + (i + k) * gap;
    const wait = due - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await post(keys.channel, e, { base });
  }
}
console.log(JSON.stringify({ posted: n, ms: Date.now() - start }));
