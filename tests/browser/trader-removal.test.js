// Taking a trader off the desk in Chromium against the real relay, with real trader pages: the
// head's Remove button asks through the host's dialog, the desk moves to a new key and the
// console opens again there with its notice; the trader taken off is left behind and cannot
// open what is sent afterwards, the trader with a key-exchange key follows by itself and lights
// up with the next signal on the new channel, the one who joined without such a key is named
// in the question and told it was not given the new key. An old invite on the follower's page
// then goes straight to the new desk.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { calls } from './support/desktop-page.js';
import {
  lossesAre, openConsole, openTrader, relayDesk, traders,
} from './support/console-desk.js';
import { records } from '../../relay/test/harness.js';
import { deskKeys, inviteOf, newCode } from '../../page/src/desk/kasa.js';
import {
  FINISH_NOW, MOVED_ELSEWHERE, NOT_GIVEN, NOT_SENT_MOVING, OFF_DESK, REMOVAL_NOT_BACK,
} from '../../page/src/desk/move.js';
import { movedNoteText } from '../../page/src/desk/ui/models/inbox.js';
import { useDeskRelay } from './support/desk-env.js';
import { untilPage } from '../support/until.js';
import { HEADS } from '../../page/src/desk/store.js';
import { joinOf } from '../support/events.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

const shots = process.env.LUMORA_SCREENSHOTS || '';
/** Shoots an element when a screenshot folder is given. */
async function shoot(page, selector, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.locator(selector).screenshot({ path: join(shots, name) });
}

/** The page's state, as far as JSON carries it. */
const stateOf = (page) => page.evaluate(async () => {
  const S = (await import('/src/desk/live-ui.js')).port.state;
  return { channel: S.channel, booting: S.booting, moved: !!S.live.moved, items: S.live.desk.items,
    people: S.live.desk.people.map((p) => ({ id: p.id, name: p.name, box: !!p.box, key: !!p.key })) };
});
const errorOf = (page) => page.evaluate(() => {
  const el = document.getElementById('trader-hata');
  return el.hidden ? null : el.textContent;
});
// From the page's address, not its script: the page may be reloading for the fragment it just took.
const hashOf = async (page) => new URL(page.url()).hash;

/**
 * Waits until a predicate over the page holds, across the reloads a move makes: a page that
 * is starting again is asked once more.
 */
async function until(page, fn, arg, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await untilPage(page, fn, arg, Math.max(50, end - Date.now()));
    } catch (e) {
      if (!/context was destroyed|navigat/i.test(String(e)) || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

test('Remove: the one taken off is left behind, the keyed trader follows, the keyless one is told; the old invite leads on', async () => {
  const d = await relayDesk(env.relay.url, 3);
  const [ann, ben, cat] = d.people;
  const { page: head, errors: headErrors } = await openConsole(env.browser, env.server.base, d);

  // Cat's binding join came from a page version without a key-exchange key.
  await d.post(joinOf(cat, 'Cat', 'Paris', { key: false }), 2);
  const screens = [
    await openTrader(env.browser, env.server.base, d, 0, 'Ann', 'London'),
    await openTrader(env.browser, env.server.base, d, 1, 'Ben', 'Oslo'),
    await openTrader(env.browser, env.server.base, d, 2, 'Cat', 'Paris'),
  ];
  const [annPage, benPage, catPage] = screens.map((s) => s.page);
  await traders(head, 3);
  await until(head, async () => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    const byName = Object.fromEntries(S.live.desk.people.map((p) => [p.name, p]));
    return !!byName.Ann?.box && !!byName.Ben?.box && !!byName.Cat?.key && !byName.Cat.box;
  });

  // The dialog is held open so the question can be read before the console moves on.
  await head.evaluate(() => {
    window.__fake.answers.ask = { hold: true };
  });
  await head.click(`#yanit button[data-id="${ben.id}"]`);
  await until(head, () => window.__fake.held.length === 1);
  const asked = (await calls(head)).filter((c) => c.cmd === 'ask');
  assert.deepEqual(asked.map(({ args: { text, ...buttons } }) => buttons),
    [{ ok: 'Take Ben off', cancel: 'Keep Ben', cancel_default: true }]);
  const lines = asked.map((c) => c.args.text.split('\n'));
  assert.equal(lines.length, 1);
  // Who receives the new key, by name and join time.
  assert.match(lines[0][4], /^It goes to: Ann \(joined \d\d:\d\d:\d\d\)\.$/);
  assert.deepEqual(lines[0].filter((_l, i) => i !== 4), [
    'Take Ben off the desk?',
    '',
    "Their open signals are cancelled and the desk moves to a new key. Ben's invite link and " +
      'screen receive nothing sent after that; what they already received stays readable to them.',
    'The new key goes to 1 of the 2 other traders by itself.',
    'Cat joined with an older version of this page and will need the new invite link from you.',
    'The old invite link stops working for new joiners. Anyone using Halvik pastes their new desk link into MT5.',
  ]);
  const oldChannel = d.channel;
  await head.evaluate(() => window.__fake.release('ask', true));

  // The console opens again on the new channel, with the move note.
  await until(head, (ch) => location.hash.startsWith('#head=') && location.hash !== '#head=' + ch, oldChannel, 30000);
  const newChannel = (await hashOf(head)).slice('#head='.length);
  await until(head, async () => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && !S.booting && S.live.boardAt !== null;
  });
  await until(head, () => /taken off the desk at/.test(document.getElementById('tasima').textContent));
  const notice = await head.textContent(`#${ids.move}`);
  assert.match(notice, /^Ben was taken off the desk at \d\d:\d\d:\d\d and the desk moved to a new key\. /);
  assert.match(notice, /The new key went to 1 trader; each screen switches by itself/);
  assert.match(notice, /Cat could not be given the key \(older version of this page\): send them the new invite link\. /);
  assert.equal(await head.textContent(`#${ids.move} button`), 'Dismiss');
  await shoot(head, '.yanitlar', 'move-notice.png');
  const heads = await head.evaluate((k) => JSON.parse(localStorage.getItem(k)), HEADS);
  assert.equal(heads[oldChannel].movedTo, newChannel);
  assert.deepEqual(heads[newChannel].note.removed, ['Ben']);
  assert.deepEqual(heads[newChannel].note.manual, ['Cat']);

  // Ben stays behind, told he is off; Cat stays behind, told she was not given the key.
  await until(benPage, (t) => document.getElementById('trader-hata').textContent === t, OFF_DESK);
  await until(catPage, (t) => document.getElementById('trader-hata').textContent === t, NOT_GIVEN);
  assert.equal(await errorOf(benPage), OFF_DESK);
  assert.equal(await errorOf(catPage), NOT_GIVEN);
  for (const p of [benPage, catPage]) assert.equal((await stateOf(p)).channel, oldChannel);

  // Ann follows by herself to the new desk, keeps her id and shows the moved note.
  await until(annPage, async (ch) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && !S.booting && S.channel === ch;
  }, newChannel, 30000);
  const code = await annPage.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.code);
  assert.equal((await deskKeys(code)).channel, newChannel);
  assert.equal(await hashOf(annPage), '#join=' + inviteOf(code, d.head.publicKey));
  await until(annPage, () => !document.getElementById('trader-tasima').hidden);
  const at = heads[newChannel].note.at;
  assert.equal(await annPage.textContent(`#${ids.traderMoveText}`), movedNoteText(at));
  await shoot(annPage, '#trader', 'trader-moved-note.png');

  // The head sees Ann join the new channel and sends her the next signal there; she lights up.
  await until(head, async (id) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return S.live.desk.people.some((p) => p.id === id && p.key);
  }, ann.id);
  await head.keyboard.press('1');
  await head.click(`#hedefler [data-to="${ann.id}"]`);
  await until(annPage, () => document.getElementById('sinyal-eylem').hidden === false);
  const lit = await stateOf(annPage);
  assert.equal(lit.items.length, 1);
  assert.equal(lit.items[0].person, ann.id);
  const board = await head.evaluate(async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.board);
  assert.equal(await annPage.textContent(`#${ids.signalName}`), board[0].label);

  // Ben's page holds only the old code: what was sent on the new channel does not open with it,
  // and nothing new reached his copy.
  const sent = (await records(env.relay.url, newChannel)).records;
  assert.ok(sent.length >= 3, 'board, then the joins and the signal on the new channel');
  const opened = await benPage.evaluate(async (recs) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    const { openEnvelope } = await import('/src/desk/kasa.js');
    return Promise.all(recs.map((r) => openEnvelope(S.keys, r.e)));
  }, sent);
  assert.deepEqual(opened, sent.map(() => null));
  assert.deepEqual((await stateOf(benPage)).items, []);
  // the same records open with the new code, so the proof is not vacuous
  const fresh = await annPage.evaluate(async (recs) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    const { openEnvelope } = await import('/src/desk/kasa.js');
    return (await Promise.all(recs.map((r) => openEnvelope(S.keys, r.e)))).every((x) => x !== null);
  }, sent);
  assert.equal(fresh, true);

  // The old invite on Ann's page goes straight to the new desk.
  await annPage.evaluate((inv) => {
    location.hash = 'join=' + inv;
  }, d.invite);
  await until(annPage, async (ch) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && !S.booting && S.channel === ch;
  }, newChannel, 30000);
  assert.equal(await hashOf(annPage), '#join=' + inviteOf(code, d.head.publicKey));

  // The same head key on another computer, which did not make the move: it is told so and
  // sends nothing on the channel left behind.
  const other = await openConsole(env.browser, env.server.base, d);
  await until(other.page, (t) => document.getElementById('tasima').textContent === t, MOVED_ELSEWHERE);
  const held = (await records(env.relay.url, oldChannel)).records.length;
  await other.page.keyboard.press('1');
  await other.page.click(`#hedefler [data-to="${ann.id}"]`);
  await lossesAre(other.page, [NOT_SENT_MOVING]);
  assert.equal((await records(env.relay.url, oldChannel)).records.length, held);
  assert.deepEqual(other.errors, []);

  // Dismiss takes the note away for good.
  await head.click(`#${ids.move} button`);
  await until(head, () => document.getElementById('tasima').textContent === '');
  const kept = await head.evaluate((k) => JSON.parse(localStorage.getItem(k)), HEADS);
  assert.equal('note' in kept[newChannel], false);
  assert.equal(await head.isVisible(`#${ids.move}`), false);

  assert.deepEqual(headErrors, []);
  for (const s of screens) assert.deepEqual(s.errors, []);
});

test('a move left pending without its removal on the relay: Finish now reports why, and signals still go out', async () => {
  const d = await relayDesk(env.relay.url, 1);
  const ann = d.people[0];
  const entry = { ...d.headEntry('Test desk'), next: newCode(), nextFor: ['Ann'], nextIds: [ann.id] };
  const { page, errors } = await openConsole(env.browser, env.server.base, d, {
    before: (p) => p.addInitScript(([k, v]) => {
      if (sessionStorage.getItem('pending')) return;
      sessionStorage.setItem('pending', '1');
      localStorage.setItem(k, v);
    }, [HEADS, JSON.stringify({ [d.channel]: entry })]),
  });
  await d.join(0, 'Ann');
  await traders(page, 1);
  const pending = 'Taking Ann off the desk is not finished: the desk has not moved to its new key yet, ' +
    'so they can still read what you send.';
  await until(page, (t) => document.querySelector('#tasima span')?.textContent === t, pending);
  assert.equal(await page.textContent(`#${ids.move} button`), FINISH_NOW);

  await page.click(`#${ids.move} button`);
  await lossesAre(page, [`The desk has not moved to its new key: ${REMOVAL_NOT_BACK}`]);
  assert.equal(await page.textContent(`#${ids.move} span`), pending);
  const heads = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), HEADS);
  assert.equal(heads[d.channel].next, entry.next);

  // Pending is not moving: the head's signals still reach Ann.
  await page.keyboard.press('1');
  await page.click(`#hedefler [data-to="${ann.id}"]`);
  await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.length === 1);
  assert.deepEqual(errors, []);
});
