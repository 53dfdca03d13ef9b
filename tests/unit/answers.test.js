import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

import { NOON, cellText, deskScript, tid } from './views-helpers.js';
import {
  GRID_HEADINGS, UNVERIFIED_NOTE, answersGrid, answersGridCache, escalationNote, guardCell,
  fullNote, guardHash, guardIdOf, guardIds, guardOn, lotText, onlineText, refusedNote,
} from '../../page/src/desk/ui/models/answers.js';
import { clockText, dur, thousands, utcDate } from '../../page/src/desk/ui/models/format.js';
import { emptyLive } from '../../page/src/desk/live.js';

const T1 = tid(1);
const T2 = tid(2);
const S = 1000;

/** The grid's row of trader n as texts, by column heading. */
function rowOf(grid, n) {
  const row = grid.rows.find((r) => r.person === tid(n));
  if (!row) return undefined;
  return { cls: row.cls, ...Object.fromEntries(GRID_HEADINGS.map((h, i) => [h || 'button', cellText(row.cells[i])])) };
}

/** A guard id cache whose hashes are already in. */
async function readyGuards(...ids) {
  const cache = guardIds();
  for (const id of ids) guardIdOf(cache, id);
  await Promise.all(cache.pending.values());
  return cache;
}

describe('texts shared by the views', () => {
  const durations = [
    [999, '1.0 s'], [59940, '59.9 s'], [60000, '1 min 00 s'], [119600, '2 min 00 s'],
    [12345, '12.3 s'], [65000, '1 min 05 s'], [1250, '1.3 s'], [1249, '1.2 s'], [0, '0.0 s'],
    [3599500, '60 min 00 s'], [null, ''], [undefined, ''], [NaN, ''], ['5', ''],
  ];
  for (const [ms, want] of durations) {
    test(`dur(${ms}) is "${want}"`, () => assert.equal(dur(ms), want));
  }

  test('clock times are local, dates of trimming are UTC', () => {
    // 20:00:05 UTC is 01:30:05 the next morning in the test zone.
    const t = Date.UTC(2024, 0, 6, 20, 0, 5);
    assert.equal(clockText(t), '01:30:05');
    assert.equal(utcDate(t), '2024-01-06');
    assert.equal(clockText(undefined), '');
    assert.equal(clockText(1e20), '');
  });

  test('thousands', () => {
    assert.deepEqual([0, 999, 1000, 1234, 5000, 1234567].map(thousands),
      ['0', '999', '1,000', '1,234', '5,000', '1,234,567']);
  });
});

describe('Connected pill', () => {
  const cases = [
    ['no entry', undefined, 'Offline', 'notr'],
    ['not a time', '12', 'Offline', 'notr'],
    ['74 s ago', 74000, 'Online', 'iyi'],
    ['74.999 s ago', 74999, 'Online', 'iyi'],
    ['75 s ago', 75000, '1 min ago', 'notr'],
    ['80 s ago', 80000, '1 min ago', 'notr'],
    ['89.999 s ago', 89999, '1 min ago', 'notr'],
    ['90 s ago', 90000, '2 min ago', 'notr'],
    ['an hour ago', 3600000, '60 min ago', 'notr'],
    ['ahead of this clock', -5000, 'Online', 'iyi'],
  ];
  for (const [name, age, text, tone] of cases) {
    test(name, () => {
      const online = age === undefined ? {} : { [T1]: typeof age === 'number' ? NOON - age : age };
      assert.deepEqual(onlineText(online, T1, NOON), { pill: text, tone });
    });
  }
  test('before the first presence list every trader is Offline', () => {
    assert.deepEqual(onlineText(null, T1, NOON), { pill: 'Offline', tone: 'notr' });
  });
});

describe('Halvik presence ids', () => {
  test('the first 8 bytes of SHA-256 over the label and the trader id', async () => {
    const want = createHash('sha256').update(`tarvel-desk/guard:${T1}`, 'utf8').digest('hex').slice(0, 16);
    assert.equal(await guardHash(T1), want);
    assert.notEqual(await guardHash(T2), want);
  });

  test('the first request starts the hash and gets none; it is worked out once', async () => {
    let calls = 0;
    const cache = guardIds(async (id) => {
      calls += 1;
      return guardHash(id);
    });
    assert.equal(guardIdOf(cache, T1), null);
    assert.equal(guardIdOf(cache, T1), null);
    await Promise.all(cache.pending.values());
    assert.equal(guardIdOf(cache, T1), await guardHash(T1));
    assert.equal(guardIdOf(cache, T1), await guardHash(T1));
    assert.equal(calls, 1);
    assert.equal(cache.ready, 1);
  });

  test('a hash that fails leaves the add-on not linked and is not retried', async () => {
    let calls = 0;
    const cache = guardIds(async () => {
      calls += 1;
      throw new Error('no crypto');
    });
    guardIdOf(cache, T1);
    await Promise.all(cache.pending.values());
    assert.equal(guardIdOf(cache, T1), null);
    assert.equal(calls, 1);
    assert.equal(guardOn({ online: {}, guards: cache }, T1, NOON), false);
  });
});

describe('Halvik pill', () => {
  // Local midnight that starts the day of NOON.
  const MIDNIGHT = NOON - 12 * 3600000;
  async function deskWithHits(hitTimes) {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob');
    for (const ts of hitTimes) d.guard(1, {}, ts);
    const gid = await guardHash(T1);
    return { live: d.live, gid, guards: await readyGuards(T1, T2) };
  }
  const cases = [
    ['linked, no hits', [], 149000, 'On', 'iyi'],
    ['add-on silent for 150 s, no hits', [], 150000, 'Not linked', 'notr'],
    ['never heard from', [], null, 'Not linked', 'notr'],
    ['linked, one hit today', [NOON - 60000], 0, 'On, 1 hit today', 'uyari'],
    ['linked, two hits today', [NOON - 60000, NOON - 30000], 0, 'On, 2 hits today', 'uyari'],
    ['silent for 150 s with two hits today', [NOON - 60000, NOON - 30000], 150000, '2 hits today', 'uyari'],
    ['a hit at midnight counts, one just before does not', [MIDNIGHT - 1, MIDNIGHT], null, '1 hit today', 'uyari'],
  ];
  for (const [name, hits, age, text, tone] of cases) {
    test(name, async () => {
      const { live, gid, guards } = await deskWithHits(hits);
      const online = age === null ? {} : { [gid]: NOON - age };
      assert.deepEqual(guardCell(live, { online, guards }, T1, NOON), { pill: text, tone });
      const grid = answersGrid(live, { online, guards }, NOON);
      assert.equal(rowOf(grid, 1).Halvik, text);
      // The other trader's add-on is a presence id of its own.
      assert.equal(rowOf(grid, 2).Halvik, 'Not linked');
    });
  }

  test('until its id is hashed, an add-on counts as not linked', async () => {
    const { live, gid } = await deskWithHits([]);
    const guards = guardIds();
    const view = { online: { [gid]: NOON }, guards };
    assert.equal(guardCell(live, view, T1, NOON).pill, 'Not linked');
    await Promise.all(guards.pending.values());
    assert.equal(guardCell(live, view, T1, NOON).pill, 'On');
  });
});

describe('status pill and the red row', () => {
  // An urgent signal (risk, rings until answered) to Ann at S.
  const urgent = () => deskScript().join(1, 'Ann').send('risk', [[1, 1]], S);
  const cases = [
    ['urgent, unseen for 19.9 s', urgent, S + 19900, 'Ringing', ''],
    ['urgent, unseen for 20 s', urgent, S + 20000, 'Not answering', 'kotu'],
    ['urgent, delivered but unseen for 20 s', () => urgent().mark(1, 'delivered', 1, S + 500), S + 20000,
      'Not answering', 'kotu'],
    ['urgent, seen after 25 s', () => urgent().mark(1, 'seen', 1, S + 25000), S + 26000, 'Working on it', ''],
    ['urgent, cancelled after 25 s', () => urgent().cancel(1, S + 25000), S + 26000, 'Clear', ''],
    ['urgent, done', () => urgent().mark(1, 'done', 1, S + 3000), S + 60000, 'Clear', ''],
    ['a limits notice open and unseen', () => deskScript().join(1, 'Ann')
      .policy({ base: { maxLot: 2 }, risk: {}, master: 100 }, [[1, 1, 'Max lot off → 2 lots']], S), S + 60000,
      'Not seen yet', ''],
    ['a signal that does not ring, unseen', () => deskScript().join(1, 'Ann').send('go', [[1, 1]], S), S + 60000,
      'Not seen yet', ''],
    ['nothing ever sent', () => deskScript().join(1, 'Ann'), S, 'Clear', ''],
  ];
  for (const [name, make, t, status, cls] of cases) {
    test(name, () => {
      const row = rowOf(answersGrid(make().live, {}, t), 1);
      assert.equal(row.Status, status);
      assert.equal(row.cls, cls);
    });
  }

  test('one trader not answering leaves the others as they are', () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob').send('risk', [[1, 1], [2, 2]], S).mark(2, 'seen', 2, S + 100);
    const grid = answersGrid(d.live, {}, S + 20000);
    assert.deepEqual([rowOf(grid, 1).cls, rowOf(grid, 2).cls], ['kotu', '']);
    assert.deepEqual([rowOf(grid, 1).Status, rowOf(grid, 2).Status], ['Not answering', 'Working on it']);
  });
});

describe('grid rows', () => {
  test('one row per trader in join order, with counts, averages and the Remove button', () => {
    const d = deskScript()
      .join(2, 'Bob', 'Tokyo', { ts: 100 })
      .join(1, 'Ann', 'London', { ts: 200, signed: false })
      .send('call', [[1, 2], [2, 2], [3, 2], [4, 1]], S)
      .mark(1, 'seen', 2, S + 2000)
      .mark(2, 'done', 2, S + 4000);
    const grid = answersGrid(d.live, {}, S + 5000);
    assert.deepEqual(grid.headings, GRID_HEADINGS);
    assert.deepEqual(grid.rows.map((r) => r.person), [tid(2), tid(1)]);
    assert.deepEqual(rowOf(grid, 2), {
      cls: '', Trader: 'Bob', Identity: 'Verified', Location: 'Tokyo', Connected: 'Offline', Limit: '·',
      Halvik: 'Not linked', Waiting: '2', 'Not seen': '1', 'Avg time to see': '3.0 s',
      'Avg time to done': '4.0 s', Status: 'Ringing', button: 'Remove',
    });
    const ann = rowOf(grid, 1);
    assert.deepEqual([ann.Identity, ann.Waiting, ann['Not seen'], ann['Avg time to see'], ann['Avg time to done']],
      ['Unverified', '1', '1', '·', '·']);
    assert.deepEqual(grid.rows[0].cells.at(-1), { button: 'Remove', id: tid(2) });
    assert.deepEqual(grid.rows[0].cells[1], { pill: 'Verified', tone: 'iyi' });
    assert.deepEqual(grid.rows[1].cells[1], { pill: 'Unverified', tone: 'uyari' });
  });

  test('a trader taken off the desk has no row', () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob').remove(1, S);
    assert.deepEqual(answersGrid(d.live, {}, S).rows.map((r) => r.person), [T2]);
  });

  const limits = [
    ['no limits ever sent', null, '·'],
    ['a lot cap scaled by the fader', { base: { maxLot: 2 }, risk: { [T1]: 50 }, master: 100 }, '1 lots'],
    ['a lot cap in its shortest form', { base: { maxLot: 1.5 }, risk: {}, master: 50 }, '0.75 lots'],
    ['limits without a lot cap', { base: { dailyLossPct: 2 }, risk: {}, master: 100 }, 'No lot cap'],
    ['the master at 0', { base: { maxLot: 2 }, risk: {}, master: 0 }, 'No new trades'],
    ['an empty policy still counts as limits sent', {}, 'No lot cap'],
  ];
  for (const [name, policy, want] of limits) {
    test(`Limit: ${name}`, () => {
      const d = deskScript().join(1, 'Ann');
      if (policy) d.policy(policy, [], S);
      assert.equal(rowOf(answersGrid(d.live, {}, S), 1).Limit, want);
    });
  }

  test('lotText', () => {
    assert.equal(lotText({ blocked: true, maxLot: 3 }), 'No new trades');
    assert.equal(lotText({ blocked: false, maxLot: 1 }), '1 lots');
    assert.equal(lotText({ blocked: false, maxLot: null }), 'No lot cap');
  });
});

describe('notes under the grid', () => {
  /** Ann bound to her key; then `n` joins in her name signed with another key. */
  function refused(n) {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob', 'Paris', { signed: false });
    for (let i = 0; i < n; i++) {
      d.record(NOON + i * 1000, { t: 'join', id: T1, name: 'Mallory', location: 'X' }, { signer: 'Z'.repeat(87) });
    }
    return d;
  }

  test('refused answers: one and two', () => {
    assert.equal(refusedNote(refused(0).live), null);
    assert.equal(refusedNote(refused(1).live),
      '1 answer or join failed the signature check and was ignored. Latest at 12:00:00, claiming to be Ann.');
    assert.equal(refusedNote(refused(2).live),
      '2 answers or joins failed the signature check and were ignored. Latest at 12:00:01, claiming to be Ann.');
  });

  test('the full-desk note counts the traders turned away, not their joins', () => {
    const d = deskScript();
    for (let n = 1; n <= 50; n++) d.join(n, `T${n}`);
    assert.equal(fullNote(d.live), null);
    for (let i = 0; i < 5; i++) d.join(51, 'Late').join(52, 'Later', 'Paris', { signed: false });
    assert.equal(fullNote(d.live), 'Refused joins: 2 (desk full)');
    assert.equal(answersGrid(d.live, {}, NOON).notes.full, 'Refused joins: 2 (desk full)');
  });

  test('refused answers name a former trader, else an unknown one', () => {
    const d = refused(1).remove(1, NOON + 5000);
    assert.match(refusedNote(d.live), /claiming to be Ann\.$/);
    d.live.rejected[0].person = tid(9);
    assert.match(refusedNote(d.live), /claiming to be an unknown trader\.$/);
  });

  test('unverified note while a trader has no signing key', () => {
    const d = refused(0);
    assert.equal(answersGrid(d.live, {}, NOON).notes.unverified, UNVERIFIED_NOTE);
    d.remove(2, NOON);
    assert.equal(answersGrid(d.live, {}, NOON).notes.unverified, null);
    assert.equal(answersGrid(emptyLive(), {}, NOON).notes.unverified, null);
  });

  test('escalation note from the thresholds', () => {
    assert.equal(escalationNote(),
      "Urgent signals grow on the trader's screen after 10 seconds without an answer. After 20 seconds the row turns red here and you hear a tone, so you know who to call.");
    assert.match(escalationNote({ growMs: 2500, notifyMs: 90000 }), /after 2\.5 seconds .* After 90 seconds/);
  });
});

describe('redraw key and the cache', () => {
  test('the key is equal exactly when what the grid shows is the same', () => {
    const d = deskScript().join(1, 'Ann').send('risk', [[1, 1]], S);
    const a = answersGrid(d.live, {}, S + 1000);
    assert.equal(answersGrid(d.live, {}, S + 19999).key, a.key);
    assert.notEqual(answersGrid(d.live, {}, S + 20000).key, a.key);
    assert.notEqual(answersGrid(d.live, { online: { [T1]: S } }, S + 1000).key, a.key);
    d.mark(1, 'delivered', 1, S + 1500);
    assert.equal(answersGrid(d.live, {}, S + 1000).key, a.key, 'delivered shows nowhere in the grid');
    d.mark(1, 'seen', 1, S + 1500);
    assert.notEqual(answersGrid(d.live, {}, S + 1000).key, a.key);
  });

  test('the cached grid matches a fresh one at every tick of a busy few minutes', async () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob').join(3, 'Cy', 'Paris');
    const guards = await readyGuards(tid(1), tid(2), tid(3));
    const gid = await guardHash(T1);
    const grid = answersGridCache();
    let online = {};
    let rebuilt = 0;
    let last = null;
    const start = NOON;
    // Events at fixed ticks: sends, answers, presence lists, a hit.
    const events = new Map([
      [4, () => d.send('risk', [[1, 1], [2, 2]], start + 1000)],
      [8, () => { online = { [T1]: start + 2000, [gid]: start + 5000 }; }],
      [40, () => d.send('call', [[3, 3]], start + 10000)],
      [100, () => d.mark(2, 'seen', 2, start + 25000)],
      [120, () => { online = { ...online, [T2]: start + 30000 }; }],
      [300, () => d.guard(1, { action: 'closed', lot: 2 }, start + 75000)],
      [400, () => d.mark(1, 'done', 1, start + 100000)],
    ]);
    for (let tick = 0; tick < 1000; tick++) {
      events.get(tick)?.();
      const t = start + tick * 250;
      const got = grid(d.live, { online, guards }, t);
      const fresh = answersGrid(d.live, { online, guards }, t);
      assert.equal(got.key, fresh.key, `tick ${tick}`);
      if (got !== last) rebuilt += 1;
      last = got;
    }
    // Ringing, red rows, presence ages and the hit change the grid a few dozen times, not 1000.
    assert.ok(rebuilt < 60, `rebuilt ${rebuilt} times`);
  });

  test('the day\'s hits start again at local midnight, with nothing else changing', () => {
    const midnight = NOON + 12 * 3600000;
    const d = deskScript().join(1, 'Ann').guard(1, {}, midnight - 3600000);
    const grid = answersGridCache();
    assert.equal(rowOf(grid(d.live, {}, midnight - 250), 1).Halvik, '1 hit today');
    assert.equal(rowOf(grid(d.live, {}, midnight), 1).Halvik, 'Not linked');
  });

  test('a clock that goes back builds afresh', () => {
    const d = deskScript().join(1, 'Ann').send('risk', [[1, 1]], S);
    const grid = answersGridCache();
    assert.equal(rowOf(grid(d.live, {}, S + 30000), 1).Status, 'Not answering');
    assert.equal(rowOf(grid(d.live, {}, S + 5000), 1).Status, 'Ringing');
  });

  test('an add-on id coming in redraws', async () => {
    const d = deskScript().join(1, 'Ann');
    const gid = await guardHash(T1);
    const guards = guardIds();
    const grid = answersGridCache();
    const view = { online: { [gid]: NOON }, guards };
    assert.equal(rowOf(grid(d.live, view, NOON), 1).Halvik, 'Not linked');
    await Promise.all(guards.pending.values());
    assert.equal(rowOf(grid(d.live, view, NOON + 250), 1).Halvik, 'On');
  });

  test('a presence map changed in place is still seen', () => {
    const d = deskScript().join(1, 'Ann');
    const grid = answersGridCache();
    const online = {};
    assert.equal(rowOf(grid(d.live, { online }, NOON), 1).Connected, 'Offline');
    online[T1] = NOON;
    assert.equal(rowOf(grid(d.live, { online }, NOON + 250), 1).Connected, 'Online');
  });
});
