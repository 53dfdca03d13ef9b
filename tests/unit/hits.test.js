import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, tid } from './views-helpers.js';
import {
  HITS_NOTE, hitList, hitListCache, hitsKey, hitsToday,
} from '../../page/src/desk/ui/models/hits.js';
import { carry, freeze, thaw } from '../../page/src/desk/copy.js';
import { answersGrid } from '../../page/src/desk/ui/models/answers.js';
import { signalLog } from '../../page/src/desk/ui/models/log-view.js';
import { apply } from '../../page/src/desk/live.js';

const T1 = tid(1);
const MIDNIGHT = NOON - 12 * 3600000;

describe('hit lines', () => {
  test('hidden while the desk has no hits', () => {
    const list = hitList(deskScript().join(1, 'Ann').live);
    assert.deepEqual([list.hidden, list.lines, list.key], [true, [], '']);
  });

  const lines = [
    ['a warning without a lot', {}, '12:00:00 Ann, EURUSD: Max lot. Halvik warned.', false],
    ['a close with a lot', { action: 'closed', lot: 2.5, rule: 'Daily loss', symbol: 'XAUUSD' },
      '12:00:00 Ann, XAUUSD 2.5 lots: Daily loss. Halvik closed it.', true],
    ['one lot still reads lots', { lot: 1 }, '12:00:00 Ann, EURUSD 1 lots: Max lot. Halvik warned.', false],
    ['a lot of 0 is a lot', { lot: 0 }, '12:00:00 Ann, EURUSD 0 lots: Max lot. Halvik warned.', false],
    ['an action other than closed is a warning', { action: 'Closed' }, '12:00:00 Ann, EURUSD: Max lot. Halvik warned.', false],
  ];
  for (const [name, hit, plain, closed] of lines) {
    test(name, () => {
      const list = hitList(deskScript().join(1, 'Ann').guard(1, hit, NOON).live);
      assert.equal(list.hidden, false);
      assert.equal(list.lines.length, 1);
      const [line] = list.lines;
      assert.equal(line.plain, plain);
      assert.equal(line.closed, closed);
      assert.equal(`${line.time} ${line.name}${line.text}${line.outcome}`, plain);
      assert.equal(list.note, HITS_NOTE);
    });
  }

  test('the ten newest, newest first; a trader taken off keeps the name', () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob');
    for (let i = 0; i < 12; i++) d.guard(1 + (i % 2), { rule: `r${i}` }, NOON + i * 1000);
    d.remove(2, NOON + 20000);
    const list = hitList(d.live);
    assert.deepEqual(list.lines.map((l) => l.text), Array.from({ length: 10 }, (_, i) => `, EURUSD: r${11 - i}. `));
    assert.deepEqual(list.lines.slice(0, 2).map((l) => l.name), ['Bob', 'Ann']);
    assert.equal(list.lines[0].time, '12:00:11');
  });

  test('a trader known to neither list is a former trader', () => {
    const d = deskScript().join(1, 'Ann').guard(1, {}, NOON);
    d.live.hits[0].person = tid(9);
    assert.equal(hitList(d.live).lines[0].name, 'Former trader');
  });
});

describe('spoilt entries', () => {
  test('a stored copy holding them is not thawed at all', () => {
    const d = deskScript().join(1, 'Ann').guard(1, { rule: 'kept' }, NOON);
    const stored = freeze(d.live);
    stored.hits.push(null, 7);
    assert.equal(thaw(stored), null);
  });

  test('hits and refusals that are no objects are passed over by the views, not thrown on', () => {
    const d = deskScript().join(1, 'Ann').guard(1, { rule: 'kept' }, NOON).send('go', [[1, 1]], NOON);
    const live = /** @type {any} */ (thaw(freeze(d.live)));
    live.hits.push(null, 7);
    live.rejected.push(null);
    live.rejectedCount = 1;
    assert.deepEqual(hitList(live).lines.map((l) => l.text), [', EURUSD: kept. ']);
    assert.equal(answersGrid(live, {}, NOON).notes.refused,
      '1 answer or join failed the signature check and was ignored.');
    assert.equal(signalLog(live, undefined, NOON).rows.length, 1);
  });
});

describe('hits today', () => {
  const cases = [
    ['none', [], 0],
    ['one at midnight', [MIDNIGHT], 1],
    ['one just before midnight', [MIDNIGHT - 1], 0],
    ['two today, one yesterday', [MIDNIGHT - 3600000, NOON - 5, NOON - 1], 2],
  ];
  for (const [name, times, want] of cases) {
    test(name, () => {
      const d = deskScript().join(1, 'Ann').join(2, 'Bob');
      for (const ts of times) d.guard(1, {}, ts);
      d.guard(2, {}, NOON);
      assert.equal(hitsToday(d.live.hits, T1, NOON), want);
    });
  }
});

describe('redraw key and the cache', () => {
  test('the list is built again only when the newest hit changes', () => {
    const d = deskScript().join(1, 'Ann').guard(1, {}, NOON);
    const list = hitListCache();
    const first = list(d.live);
    // A record that is no hit leaves the list as it is.
    d.send('go', [[1, 1]], NOON + 1000);
    assert.equal(list(d.live), first);
    d.guard(1, { rule: 'Spread' }, NOON + 2000);
    const second = list(d.live);
    assert.notEqual(second.key, first.key);
    assert.equal(second.lines[0].text, ', EURUSD: Spread. ');
  });

  test('a hit on a fresh channel that repeats the old newest number is still drawn', () => {
    const d = deskScript().join(1, 'Ann').send('go', [[1, 1]], NOON).guard(1, { rule: 'old' }, NOON + 1000);
    const list = hitListCache();
    assert.equal(list(d.live).lines[0].text, ', EURUSD: old. ');
    const oldKey = hitsKey(d.live);
    // The relay forgot the desk and counts from 1 again: the desk is carried over, and its
    // third record on the new channel is a hit again.
    const carried = carry(d.live);
    const q = d.live.hits[0].q;
    apply(carried, { q, ts: NOON + 5000, ev: { t: 'guard', by: T1, rule: 'new', symbol: 'GBPUSD' } });
    assert.equal(carried.hits.at(-1).q, q);
    assert.notEqual(hitsKey(carried), oldKey);
    assert.equal(list(carried).lines[0].text, ', GBPUSD: new. ');
  });
});
