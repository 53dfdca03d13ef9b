import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, keyOf, tid } from './views-helpers.js';
import { traderOn } from './trader-helpers.js';
import {
  HEAD_TONE, TEST_TONE, headAlerts, headTick, notes, toneOf, traderAlerts, traderTick,
} from '../../page/src/desk/ui/models/alerts.js';
import { BOARD } from '../../page/src/desk/signal.js';

const S = 1000;

/** Floating-point times and frequencies compared to the microsecond and millihertz. */
const near = (notesList) => notesList.map((n) => ({
  freq: Math.round(n.freq * 1000) / 1000,
  start: Math.round(n.start * 1e6) / 1e6,
  duration: Math.round(n.duration * 1e6) / 1e6,
  envelope: n.envelope,
}));

const ENVELOPE = [[0, 0.0001], [0.02, 0.2], [0.16, 0.0001]];

describe('tones', () => {
  test('each board position has its pitch; off the board is 440 Hz', () => {
    const board = [...BOARD, ...['a', 'b', 'c', 'd'].map((id, i) => ({ id, key: String(6 + i), label: id, colour: '#000000', sticky: false }))];
    const desk = { board };
    assert.deepEqual(board.map((s) => toneOf(/** @type {any} */ (desk), s.id)),
      [880, 740, 660, 587, 523, 494, 440, 392, 349]);
    assert.equal(toneOf(/** @type {any} */ (desk), 'limits'), 440);
    assert.equal(toneOf(/** @type {any} */ (desk), 'gone'), 440);
  });

  const cases = [
    ['a plain tone is one note', 740, false, [{ freq: 740, start: 0, duration: 0.18, envelope: ENVELOPE }]],
    ['an urgent 740 Hz is followed 0.18 s later by 925 Hz', 740, true, [
      { freq: 740, start: 0, duration: 0.18, envelope: ENVELOPE },
      { freq: 925, start: 0.18, duration: 0.18, envelope: ENVELOPE }]],
    ['the head\'s alert', HEAD_TONE, true, [
      { freq: 330, start: 0, duration: 0.18, envelope: ENVELOPE },
      { freq: 412.5, start: 0.18, duration: 0.18, envelope: ENVELOPE }]],
    ['the first signal, urgent', 880, true, [
      { freq: 880, start: 0, duration: 0.18, envelope: ENVELOPE },
      { freq: 1100, start: 0.18, duration: 0.18, envelope: ENVELOPE }]],
    ['the test tone', TEST_TONE, true, [
      { freq: 660, start: 0, duration: 0.18, envelope: ENVELOPE },
      { freq: 825, start: 0.18, duration: 0.18, envelope: ENVELOPE }]],
  ];
  for (const [name, freq, urgent, want] of cases) {
    test(name, () => assert.deepEqual(near(notes(freq, urgent)), want));
  }

  test('the envelope rises to its peak before it falls, and ends before the note stops', () => {
    const [note] = notes(523);
    const [[t0, g0], [t1, g1], [t2, g2]] = note.envelope;
    assert.ok(t0 < t1 && t1 < t2 && t2 < note.duration);
    assert.ok(g0 > 0 && g2 > 0, 'exponential ramps never reach 0');
    assert.ok(g1 > g0 && g1 > g2);
  });
});

/** The times, in seconds after NOON, at which a screen's ticks asked for a tone. */
function ringTimes(s, from, to, step = 250) {
  const at = [];
  for (let t = from; t <= to; t += step) {
    if (s.tick(t).some((a) => a.do === 'tone')) at.push((t - NOON) / S);
  }
  return at;
}

describe('re-ringing on the trader screen', () => {
  test('an unseen urgent signal rings at arrival, every 3 s until 10 s, then every 1.5 s; Seen stops it', () => {
    const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    assert.deepEqual(s.tones(), ['740*']);
    assert.deepEqual(ringTimes(s, NOON + 250, NOON + 14 * S), [3, 6, 9, 10.5, 12, 13.5]);
    s.press(NOON + 14 * S);
    assert.deepEqual(ringTimes(s, NOON + 14250, NOON + 30 * S), []);
    // Every re-ring is the urgent tone of the signal's place on the board.
    assert.ok(s.tones().every((t) => t === '740*'));
  });

  test('of two unseen urgent signals only the first in the open list rings again', () => {
    const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON).send('call', [[2, 1]], NOON + S)
      .send('risk', [[3, 1]], NOON + 2 * S);
    const s = traderOn(d, 1);
    s.changed(NOON + 2 * S);
    s.actions.length = 0;
    ringTimes(s, NOON + 2250, NOON + 8 * S);
    // Cut risk now outranks the earlier Call me; it arrived at 2 s and rings at 5 s and 8 s.
    assert.deepEqual(s.tones(), ['880*', '880*']);
  });

  test('an unseen urgent signal below a seen top one at 20 s keeps ringing, fast', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1]], NOON).send('call', [[2, 1]], NOON)
      .mark(1, 'seen', 1, NOON + S);
    const s = traderOn(d, 1);
    s.changed(NOON + 20 * S);
    s.actions.length = 0;
    assert.deepEqual(ringTimes(s, NOON + 20250, NOON + 23 * S), [21.5, 23]);
    assert.deepEqual(s.tones(), ['740*', '740*']);
  });

  const quiet = [
    ['a signal that does not ring until answered', 'go', '660'],
    ['a limits item', 'limits', '440'],
  ];
  for (const [name, signal, arrival] of quiet) {
    test(`${name} rings once on arrival and never again`, () => {
      const d = deskScript().join(1, 'Ana');
      if (signal === 'limits') d.policy({ base: {}, risk: {}, master: 100 }, [[1, 1, 'x']], NOON);
      else d.send(signal, [[1, 1]], NOON);
      const s = traderOn(d, 1);
      s.changed(NOON);
      ringTimes(s, NOON, NOON + 30 * S);
      assert.deepEqual(s.tones(), [arrival]);
    });
  }

  test('with Sound off a new signal notifies and blinks but makes no tone', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1, { sound: false });
    s.changed(NOON);
    ringTimes(s, NOON, NOON + 5 * S);
    assert.deepEqual(s.tones(), []);
    assert.deepEqual(s.notifications(), [['Cut risk now', 'From the head of desk']]);
    assert.ok(s.actions.some((a) => a.do === 'title' && a.text === '● Cut risk now'));
    // Sound back on: the ring goes on where it was, 3 s after the last (silent) one.
    s.view.sound = true;
    assert.deepEqual(ringTimes(s, NOON + 5250, NOON + 7 * S), [6]);
  });

  test('after a reload every open signal rings and notifies once more, with no second delivered', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1]], NOON).send('go', [[2, 1]], NOON)
      .mark(1, 'delivered', 1, NOON + 100).mark(2, 'delivered', 1, NOON + 100);
    const before = traderOn(d, 1);
    before.changed(NOON + 200);
    const reloaded = traderOn(d, 1);
    reloaded.changed(NOON + 60 * S);
    reloaded.changed(NOON + 90 * S);
    assert.deepEqual(reloaded.tones(), ['880*', '660']);
    assert.deepEqual(reloaded.notifications().map(([title]) => title), ['Cut risk now', 'Go on the pending ticket']);
    assert.deepEqual(reloaded.marks(), []);
  });

  test('a signal cancelled before it was rung makes no sound at all', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1]], NOON).cancel(1, NOON + S);
    const s = traderOn(d, 1);
    s.changed(NOON + S);
    ringTimes(s, NOON + S, NOON + 10 * S);
    assert.deepEqual([s.tones(), s.notifications()], [[], []]);
  });
});

describe('the trader\'s title flash', () => {
  test('flips on every tick while the top signal is unseen, and stays put once seen', () => {
    const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    const titles = () => [0, 1, 2, 3].map((i) => s.tick(NOON + i * 250).find((a) => a.do === 'title').text);
    assert.deepEqual(titles(), ['● Call me', 'Desk · Lumora', '● Call me', 'Desk · Lumora']);
    s.press(NOON + S);
    assert.deepEqual(titles(), ['Desk · Lumora', 'Desk · Lumora', 'Desk · Lumora', 'Desk · Lumora']);
  });

  test('an idle screen keeps the desk title', () => {
    const d = deskScript().join(1, 'Ana');
    const s = traderOn(d, 1);
    assert.deepEqual([s.tick(NOON), s.tick(NOON + 250)].map((a) => a.map((x) => x.text)),
      [['Desk · Lumora'], ['Desk · Lumora']]);
  });
});

/** A head console's clock: runs headTick and keeps what it asked for. */
function headOn(d, { booting = false } = {}) {
  let state = headAlerts();
  const h = {
    view: { booting, sound: true },
    actions: [],
    tick(now) {
      const r = headTick(state, d.live, h.view, now);
      state = r.state;
      h.actions.push(...r.actions);
      return r.actions;
    },
    tones: () => h.actions.filter((a) => a.do === 'tone').map((a) => `${a.freq}${a.urgent ? '*' : ''}`),
    notifications: () => h.actions.filter((a) => a.do === 'notify').map((a) => [a.title, a.body]),
  };
  return h;
}

describe('the head\'s escalation alert', () => {
  test('an urgent signal passing 20 s unseen sounds and notifies once', () => {
    const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON).send('go', [[2, 1]], NOON);
    const h = headOn(d);
    for (let t = NOON; t <= NOON + 40 * S; t += 250) h.tick(t);
    assert.deepEqual(h.tones(), ['330*']);
    assert.deepEqual(h.notifications(), [['Ana has not answered', 'Call me, sent 20 s ago.']]);
  });

  test('what the first catch-up finds already escalated stays silent', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1]], NOON);
    const h = headOn(d, { booting: true });
    h.tick(NOON + 30 * S);
    h.view.booting = false;
    h.tick(NOON + 30250);
    h.tick(NOON + 31 * S);
    assert.deepEqual(h.actions, []);
  });

  test('a signal seen before 20 s, or to a trader who is not on the desk, reads right', () => {
    const d = deskScript().join(1, 'Ana').send('risk', [[1, 1], [2, 7]], NOON).mark(1, 'seen', 1, NOON + 19 * S);
    const h = headOn(d);
    h.tick(NOON + 21 * S);
    assert.deepEqual(h.notifications(), [['A trader has not answered', 'Cut risk now, sent 21 s ago.']]);
  });
});

describe('the head\'s Halvik hit alert', () => {
  const cases = [
    ['fresh, closed', 5, { action: 'closed' }, [['Ana broke a desk rule (unsigned)', 'EURUSD: Max lot. Halvik closed it.']]],
    ['60 s old, warned', 60, { action: 'warned' }, [['Ana broke a desk rule (unsigned)', 'EURUSD: Max lot. Halvik warned.']]],
    ['61 s old', 61, {}, []],
  ];
  for (const [name, age, hit, want] of cases) {
    test(name, () => {
      const d = deskScript().join(1, 'Ana').guard(1, hit, NOON - age * S);
      const h = headOn(d);
      h.tick(NOON);
      h.tick(NOON + 250);
      assert.deepEqual(h.notifications(), want);
      assert.equal(h.tones().length, want.length);
    });
  }

  test('hits replayed by the first catch-up stay silent; a later one sounds', () => {
    const d = deskScript().join(1, 'Ana').guard(1, {}, NOON - S);
    const h = headOn(d, { booting: true });
    h.tick(NOON);
    h.view.booting = false;
    d.guard(1, { symbol: 'XAUUSD', rule: 'Daily loss limit' }, NOON + S);
    h.tick(NOON + S);
    assert.deepEqual(h.notifications(), [['Ana broke a desk rule (unsigned)', 'XAUUSD: Daily loss limit. Halvik warned.']]);
  });

  test('a hit from a trader since taken off the desk names "A trader"', () => {
    const d = deskScript().join(1, 'Ana').guard(1, {}, NOON).remove(1, NOON + S);
    const h = headOn(d);
    h.tick(NOON + 2 * S);
    assert.deepEqual(h.notifications().map(([title]) => title), ['A trader broke a desk rule (unsigned)']);
  });

  test('a flood of reports: one alert a minute per trader, and a signed one says nothing of signing', () => {
    const d = deskScript().join(1, 'Ana').join(2, 'Ben');
    const h = headOn(d);
    // 300 reports in 6 s, in the names of two traders.
    for (let i = 0; i < 300; i++) {
      d.guard(1 + (i % 2), { symbol: `X${i}` }, NOON + i * 20);
      h.tick(NOON + i * 20);
    }
    assert.deepEqual(h.notifications().map(([title]) => title),
      ['Ana broke a desk rule (unsigned)', 'Ben broke a desk rule (unsigned)']);
    assert.equal(h.tones().length, 2);
    assert.equal(d.live.hits.length, 300, 'the list keeps every report');
    // A minute after Ana's alert, her next report sounds again; this one is signed.
    d.record(NOON + 60 * S, { t: 'guard', by: tid(1), rule: 'Max lot', symbol: 'EURUSD', lot: null, action: 'closed' }, { signer: keyOf(1) });
    h.tick(NOON + 60 * S);
    assert.deepEqual(h.notifications().at(-1), ['Ana broke a desk rule', 'EURUSD: Max lot. Halvik closed it.']);
    assert.equal(h.notifications().length, 3);
  });
});
