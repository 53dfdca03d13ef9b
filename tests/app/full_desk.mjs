// A full desk on a real relay, and the desk a full replay of its records gives, for journeys
// that open it in the app. Prints one JSON line.
//
//   node full_desk.mjs make RELAY_URL NAME [COUNT]
//     seals a desk of COUNT records (3,000 by default) with 50 traders (its board first, then
//     the joins, then sends to everyone and their answers) and posts every record to the relay
//     in order, so the relay numbers and stamps them itself. Prints the desk code, channel,
//     invite, head entry and the member record of its first trader.
//   node full_desk.mjs replay RELAY_URL CODE HEAD_PUBLIC_KEY
//     reads every record the relay holds for the desk and replays them onto an empty desk, each
//     opened and verified. Prints the highest record number and the frozen live desk.
import { RECORDS, TRADERS, makeDesk, traderName } from '../../bench/desk-fixture.js';
import { freeze } from '../../page/src/desk/copy.js';
import { deskKeys, inviteOf } from '../../page/src/desk/kasa.js';
import { emptyLive, openAll } from '../../page/src/desk/live.js';
import { fetchAfter, post } from '../../page/src/desk/relay.js';

const [command, base, ...rest] = process.argv.slice(2);
const io = { base };

async function make(name, count = RECORDS) {
  const desk = await makeDesk(count, { name });
  const channel = desk.keys.channel;
  for (const r of desk.records) {
    const { q } = await post(channel, r.e, io);
    if (q !== r.q) throw new Error(`the relay numbered record ${r.q} as ${q}: the channel was not fresh`);
  }
  const t = desk.traders[0];
  return {
    code: desk.code,
    channel,
    invite: inviteOf(desk.code, desk.head.publicKey),
    last: desk.records.length,
    traders: TRADERS,
    head: { code: desk.code, publicKey: desk.head.publicKey, privateJwk: desk.head.privateJwk, name, created: 1 },
    member: { id: t.id, ...traderName(t.id), sign: t.keys.sign, box: t.keys.box },
  };
}

async function replay(code, publicKey) {
  const keys = await deskKeys(code);
  const answer = await fetchAfter(keys.channel, 0, io);
  const held = { live: emptyLive(), records: [], opened: [] };
  await openAll(held, answer.records, keys, publicKey);
  return { last: answer.last, live: freeze(held.live) };
}

const out = command === 'make' ? await make(rest[0], rest[1] ? Number(rest[1]) : undefined) : command === 'replay' ? await replay(rest[0], rest[1]) : null;
if (!out) {
  console.error('usage: full_desk.mjs make RELAY_URL NAME [COUNT] | replay RELAY_URL CODE HEAD_PUBLIC_KEY');
  process.exit(2);
}
console.log(JSON.stringify(out));
