import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, tid } from './views-helpers.js';
import { reserveItemIds } from '../../page/src/desk/live.js';
import { emptyPolicy } from '../../page/src/desk/limits.js';
import { PADS } from '../../page/src/desk/midi.js';
import {
  FREEZE, PAD_TABLE, follow, isDirty, lotLine, masterText, mixerCard, mixerState, pad,
  policyEvent, samePolicy, sendDone, sendFailed, sendPlan, sentText, setBase, setFader, undo,
} from '../../page/src/desk/ui/models/mixer.js';

const T1 = tid(1);
const T2 = tid(2);
const T3 = tid(3);
const MIN = 60000;

/** A policy from the parts that matter to a case. */
const policy = (base = {}, risk = {}, master = 100) => ({ base: { ...emptyPolicy().base, ...base }, risk, master });

/**
 * Three traders: Ana (1) and Ben (2) in London, Cem (3) in Paris. Ben joins first, so the
 * console order (by join time) is Ben, Ana, Cem while the desk order is Ana, Ben, Cem.
 * With `sent`, the head's policy came back as a record at NOON.
 */
function desk(sent) {
  const d = deskScript()
    .join(1, 'Ana', 'London', { ts: NOON - 50 * MIN })
    .join(2, 'Ben', 'London', { ts: NOON - 55 * MIN })
    .join(3, 'Cem', 'Paris', { ts: NOON - 40 * MIN });
  if (sent) d.policy(sent, [], NOON);
  return d;
}

/** A mixer that has drawn once on the desk. */
const drawn = (live) => follow(mixerState(), live).state;

/** Runs a list of operations, as the writer would call them, from a drawn mixer. */
function run(live, ops) {
  let s = drawn(live);
  for (const [op, ...args] of ops) {
    if (op === 'fader') s = setFader(s, ...args);
    else if (op === 'base') s = setBase(s, ...args);
    else if (op === 'pad') s = pad(s, ...args);
    else if (op === 'undo') s = undo(s);
    s = follow(s, live).state;
  }
  return s;
}

/** The strip of a trader id or "master". */
const stripOf = (card, id) => card.strips.find((s) => s.strip === id);

describe('the card before any limits were sent', () => {
  const live = desk().live;
  const card = mixerCard(drawn(live), live);

  test('every fader at 100, Normal pressed, nothing to send', () => {
    assert.deepEqual(card.strips.map((s) => [s.name, s.location, s.value, s.valueText, s.spoken, s.lot]), [
      ['Ben', 'London', 100, '100%', '100 percent', 'No lot cap'],
      ['Ana', 'London', 100, '100%', '100 percent', 'No lot cap'],
      ['Cem', 'Paris', 100, '100%', '100 percent', 'No lot cap'],
      ['Master', 'Whole desk', 100, '100%', '100 percent', 'Normal'],
    ]);
    assert.equal(card.status, 'No limits sent yet.');
    assert.deepEqual([card.send, card.undo, card.dirty], [{ enabled: false, text: 'Send limits' }, { enabled: false }, false]);
    assert.deepEqual(card.pads.map((p) => [p.ped, p.text, p.pressed]), [
      ['normal', 'Normal', true], ['half', 'Half risk', false], ['defensive', 'Defensive', false],
      ['freeze', 'No new trades', false],
    ]);
    assert.equal(card.lit, 'normal');
    assert.equal(card.error, null);
    assert.ok(card.strips.every((s) => !s.changed && !s.stopped));
  });

  test('strips carry what learn mode and assistive technology need', () => {
    assert.deepEqual(card.strips.map((s) => [s.strip, s.target, s.aria]), [
      [T2, 'trader:1', 'Ben risk'], [T1, 'trader:2', 'Ana risk'], [T3, 'trader:3', 'Cem risk'],
      ['master', 'master', 'Master risk'],
    ]);
  });

  test('base inputs in field order, labels with units, empty and off', () => {
    assert.deepEqual(card.inputs.map((i) => (i.kind === 'bool' ? [i.id, i.label, i.checked] : [i.id, i.label, i.value, i.placeholder])), [
      ['maxLot', 'Max lot (lots)', '', 'Off'],
      ['dailyLossPct', 'Daily loss limit (%)', '', 'Off'],
      ['maxTradesDay', 'Max trades a day', '', 'Off'],
      ['stopAfterLosses', 'Stop after losses', '', 'Off'],
      ['cooldownMin', 'Pause after a loss (min)', '', 'Off'],
      ['noUpsizeAfterLoss', 'No bigger lot after a loss', false],
      ['wideSpreadX', 'Warn at a wide spread (\u00d7)', '', 'Off'],
    ]);
    const lot = card.inputs[0];
    assert.deepEqual([lot.min, lot.max, lot.step], [0.01, 1000, 0.01]);
  });

  test('the pads are the MIDI mapping\'s pads, in its order', () => {
    assert.deepEqual(PAD_TABLE.map((p) => p.ped), [...PADS]);
    assert.equal(FREEZE, 'freeze');
  });

  test('nothing on a desk without traders but the master', () => {
    const empty = deskScript().live;
    const c = mixerCard(drawn(empty), empty);
    assert.deepEqual(c.strips.map((s) => s.strip), ['master']);
    assert.equal(c.count, 0);
  });
});

describe('moving and moving back', () => {
  const sent = policy({ maxLot: 1 }, { [T1]: 60 }, 80);
  const cases = [
    // [name, operations, dirty, status, send button]
    ['the master away and back', [['fader', 'master', 40], ['fader', 'master', 80]],
      false, 'Limits sent at 12:00:00.', 'Send limits'],
    ['a trader with an entry away and back', [['fader', T1, 20], ['fader', T1, 60]],
      false, 'Limits sent at 12:00:00.', 'Send limits'],
    ['a trader without an entry away and back to 100: a new entry at 100',
      [['fader', T2, 30], ['fader', T2, 100]], true, 'Changes waiting to be sent.', 'Send limits'],
    ['a pad and back to the sent master', [['pad', 'half'], ['fader', 'master', 80]],
      false, 'Limits sent at 12:00:00.', 'Send limits'],
    ['the lot cap changed and typed back', [['base', 'maxLot', '3'], ['base', 'maxLot', '1.00']],
      false, 'Limits sent at 12:00:00.', 'Send limits'],
    ['one trader moved', [['fader', T3, 50]], true, '1 trader will get new limits.', 'Send limits to 1 trader'],
  ];
  for (const [name, ops, dirty, status, text] of cases) {
    test(name, () => {
      const live = desk(sent).live;
      const card = mixerCard(run(live, ops), live);
      assert.equal(card.dirty, dirty);
      assert.equal(card.status, status);
      assert.deepEqual([card.send, card.undo], [{ enabled: dirty, text }, { enabled: dirty }]);
    });
  }

  test('a new entry at 100 is sent with no notices', () => {
    const live = desk(sent).live;
    const s = run(live, [['fader', T2, 30], ['fader', T2, 100]]);
    const plan = sendPlan(s, live);
    assert.deepEqual(plan.notices, []);
    assert.deepEqual(plan.policy.risk, { [T1]: 60, [T2]: 100 });
    assert.equal(sentText(plan), 'Limits sent.');
  });

  test('with no lot cap and no daily loss limit a fader above 0 changes nobody', () => {
    const live = desk().live;
    const s = run(live, [['fader', T1, 35], ['fader', 'master', 60]]);
    const card = mixerCard(s, live);
    assert.equal(card.status, 'Changes waiting to be sent.');
    assert.equal(card.send.enabled, true);
    assert.ok(card.strips.every((x) => x.strip === 'master' || !x.changed));
    assert.equal(stripOf(card, 'master').changed, true);
    assert.deepEqual(sendPlan(s, live).notices, []);
  });
});

describe('faders', () => {
  const values = [
    [37.5, 38], [37.4, 37], [0, 0], [-5, 0], [140, 100], ['55', 55], [' 20 ', 20],
  ];
  for (const [given, want] of values) {
    test(`${JSON.stringify(given)} sets ${want}`, () => {
      const live = desk().live;
      const s = setFader(drawn(live), T1, given);
      assert.equal(s.touched, true);
      assert.equal(s.mix.risk[T1], want);
      assert.equal(setFader(drawn(live), 'master', given).mix.master, want);
    });
  }

  const ignored = [
    ['before the first draw', (live) => mixerState(), T1, 50],
    ['not a number', drawn, T1, 'abc'],
    ['empty text', drawn, T1, ''],
    ['NaN', drawn, 'master', NaN],
    ['nothing', drawn, 'master', undefined],
    ['an id that is no trader id', drawn, '__proto__', 50],
    ['an upper-case id', drawn, T1.toUpperCase().replace(/^0/, 'A'), 50],
  ];
  for (const [name, start, id, value] of ignored) {
    test(`ignored: ${name}`, () => {
      const live = desk().live;
      const s = start(live);
      assert.equal(setFader(s, id, value), s);
    });
  }

  test('a move never changes the state it was given', () => {
    const live = desk(policy({}, { [T1]: 40 })).live;
    const s = drawn(live);
    const before = JSON.stringify(s);
    setFader(s, T1, 90);
    setFader(s, 'master', 10);
    setBase(s, 'maxLot', '4');
    pad(s, 'half');
    assert.equal(JSON.stringify(s), before);
    assert.equal(live.policy.risk[T1], 40);
  });
});

describe('strips', () => {
  const cases = [
    // [name, sent policy, operations, trader 1's strip (value, lot, changed, stopped)]
    ['a lot cap and a daily loss limit, unscaled', policy({ maxLot: 1.5, dailyLossPct: 2 }), [],
      [100, '1.5 lots, 2% a day', false, false]],
    ['both faders at half', policy({ maxLot: 1.5, dailyLossPct: 2 }), [['fader', T1, 50], ['fader', 'master', 50]],
      [50, '0.37 lots, 0.5% a day', true, false]],
    ['a lot under the smallest stops the trader and hides the daily loss', policy({ maxLot: 0.05, dailyLossPct: 2 }),
      [['fader', T1, 10]], [10, 'No new trades', true, true]],
    ['a fader at 0 with no lot cap stops the trader', policy(), [['fader', T1, 0]], [0, 'No new trades', true, true]],
    ['a low fader with no lot cap is no cap', policy(), [['fader', T1, 30]], [30, 'No lot cap', false, false]],
    ['a daily loss limit alone', policy({ dailyLossPct: 3 }), [['fader', T1, 50]], [50, 'No lot cap, 1.5% a day', true, false]],
    ['the max lot emptied', policy({ maxLot: 2 }), [['base', 'maxLot', '']], [100, 'No lot cap', true, false]],
    ['2000 typed into the max lot', policy({ maxLot: 2 }), [['base', 'maxLot', '2000']], [100, 'No lot cap', true, false]],
    ['0.375 typed into the max lot', policy(), [['base', 'maxLot', '0.375']], [100, '0.38 lots', true, false]],
  ];
  for (const [name, sent, ops, want] of cases) {
    test(name, () => {
      const live = desk(sent).live;
      const s = stripOf(mixerCard(run(live, ops), live), T1);
      assert.deepEqual([s.value, s.lot, s.changed, s.stopped], want);
    });
  }

  const masters = [[0, 'No new trades'], [1, 'Defensive'], [49, 'Defensive'], [50, 'Reduced'], [99, 'Reduced'], [100, 'Normal']];
  for (const [m, text] of masters) {
    test(`master at ${m} reads ${text}`, () => {
      assert.equal(masterText(m), text);
      const live = desk().live;
      const strip = stripOf(mixerCard(run(live, [['fader', 'master', m]]), live), 'master');
      assert.deepEqual([strip.lot, strip.stopped, strip.changed], [text, m === 0, m !== 100]);
    });
  }

  test('the lot line reads "lots" also for one lot', () => {
    assert.equal(lotLine({ blocked: false, maxLot: 1, dailyLossPct: null }), '1 lots');
  });
});

describe('base inputs', () => {
  test('a typed value shows as typed, also after a rebuild and out of bounds', () => {
    const live = desk(policy({ maxLot: 2, cooldownMin: 15 })).live;
    let s = run(live, [['base', 'maxLot', '2000'], ['base', 'dailyLossPct', '0.50'], ['pad', 'half']]);
    const byId = Object.fromEntries(mixerCard(s, live).inputs.map((i) => [i.id, i.value ?? i.checked]));
    assert.deepEqual(byId, {
      maxLot: '2000', dailyLossPct: '0.50', maxTradesDay: '', stopAfterLosses: '', cooldownMin: '15',
      noUpsizeAfterLoss: false, wideSpreadX: '',
    });
    assert.equal(s.mix.base.maxLot, 2000);
    // What is sent is cleaned: the out-of-bounds lot cap is off.
    assert.equal(sendPlan(s, live).policy.base.maxLot, null);
    s = follow(undo(s), live).state;
    assert.equal(mixerCard(s, live).inputs[0].value, '2');
  });

  test('the checkbox writes its ticked state and only true counts', () => {
    const live = desk().live;
    const on = run(live, [['base', 'noUpsizeAfterLoss', true]]);
    assert.equal(on.mix.base.noUpsizeAfterLoss, true);
    assert.equal(mixerCard(on, live).inputs[5].checked, true);
    assert.equal(mixerCard(on, live).count, 3);
    assert.equal(setBase(on, 'noUpsizeAfterLoss', 'true').mix.base.noUpsizeAfterLoss, false);
  });

  const texts = [['', null], ['   ', null], ['1.5', 1.5], ['-3', -3], ['abc', null], ['1e3', 1000]];
  for (const [text, want] of texts) {
    test(`the max lot input "${text}" holds ${want}`, () => {
      const live = desk().live;
      const s = setBase(drawn(live), 'maxLot', text);
      assert.equal(s.touched, true);
      assert.equal(s.mix.base.maxLot, want);
    });
  }

  test('an unknown field or no pending policy changes nothing', () => {
    const live = desk().live;
    const s = drawn(live);
    assert.equal(setBase(s, 'maxlot', '2'), s);
    assert.equal(setBase(s, 'risk', '2'), s);
    const fresh = mixerState();
    assert.equal(setBase(fresh, 'maxLot', '2'), fresh);
  });
});

describe('pads', () => {
  test('Half risk with a base max lot of 2 halves every trader and counts them all', () => {
    const live = desk(policy({ maxLot: 2 })).live;
    const card = mixerCard(run(live, [['pad', 'half']]), live);
    const traders = card.strips.filter((s) => s.strip !== 'master');
    assert.deepEqual(traders.map((s) => [s.value, s.lot, s.changed]), [[100, '1 lots', true], [100, '1 lots', true], [100, '1 lots', true]]);
    assert.equal(card.send.text, 'Send limits to 3 traders');
    assert.equal(card.status, '3 traders will get new limits.');
    assert.deepEqual(card.pads.map((p) => p.pressed), [false, true, false, false]);
    assert.equal(card.lit, 'half');
  });

  test('pads set only the master and never move the trader faders', () => {
    const live = desk(policy({}, { [T1]: 35 })).live;
    for (const p of PAD_TABLE) {
      const s = pad(drawn(live), p.ped);
      assert.equal(s.mix.master, p.master);
      assert.deepEqual(s.mix.risk, { [T1]: 35 });
    }
  });

  test('a master matching no pad lights none', () => {
    const live = desk().live;
    const card = mixerCard(run(live, [['fader', 'master', 70]]), live);
    assert.ok(card.pads.every((p) => !p.pressed));
    assert.equal(card.lit, null);
  });

  test('an unknown pad, or one pressed before the first draw, is ignored', () => {
    const live = desk().live;
    const s = drawn(live);
    assert.equal(pad(s, 'panic'), s);
    assert.equal(pad(s, 'constructor'), s);
    const fresh = mixerState();
    assert.equal(pad(fresh, 'freeze'), fresh);
  });

  test('No new trades stops everyone; the notices go to those who were trading', () => {
    // Cem is already at 0, so already stopped.
    const sent = policy({ maxLot: 1, dailyLossPct: 2 }, { [T3]: 0 });
    const d = desk(sent);
    const s = run(d.live, [['pad', FREEZE]]);
    const card = mixerCard(s, d.live);
    assert.ok(card.strips.every((x) => x.stopped));
    assert.deepEqual(card.strips.map((x) => x.lot), ['No new trades', 'No new trades', 'No new trades', 'No new trades']);
    assert.equal(card.send.text, 'Send limits to 2 traders');
    const plan = sendPlan(s, d.live);
    assert.deepEqual(plan.notices, [{ person: T1, note: 'No new trades' }, { person: T2, note: 'No new trades' }]);
    assert.equal(plan.policy.master, 0);
  });
});

describe('sending', () => {
  test('the plan: cleaned policy, notices in desk order with the change in words', () => {
    const live = desk(policy({ maxLot: 2, dailyLossPct: 2 })).live;
    const s = run(live, [['fader', T2, 50], ['fader', T1, 25], ['base', 'cooldownMin', '15.4']]);
    const plan = sendPlan(s, live);
    assert.deepEqual(plan.policy, policy({ maxLot: 2, dailyLossPct: 2, cooldownMin: 15 }, { [T2]: 50, [T1]: 25 }));
    assert.deepEqual(plan.notices, [
      { person: T1, note: 'Max lot 2 lots \u2192 0.5 lots; Daily loss limit 2% \u2192 0.5%; Pause after a loss off \u2192 15 min' },
      { person: T2, note: 'Max lot 2 lots \u2192 1 lot; Daily loss limit 2% \u2192 1%; Pause after a loss off \u2192 15 min' },
      { person: T3, note: 'Pause after a loss off \u2192 15 min' },
    ]);
    assert.equal(sentText(plan), 'New limits sent to 3 traders.');
    assert.equal(sentText({ policy: plan.policy, notices: plan.notices.slice(0, 1) }), 'New limits sent to 1 trader.');
    assert.equal(sendPlan(mixerState(), live), null);
  });

  test('the event comes back through replay as the desk\'s limits and one notice per trader', () => {
    const d = desk(policy({ maxLot: 2 }));
    let s = run(d.live, [['pad', 'half'], ['fader', T3, 0]]);
    const plan = sendPlan(s, d.live);
    const ids = reserveItemIds(d.live, plan.notices.length);
    const ev = policyEvent(plan, ids);
    assert.deepEqual(ev.items.map((i) => i.id), ids);
    s = sendDone(s, plan);
    d.record(NOON + 5 * MIN, ev, { head: true });
    const { state, rebuild } = follow(s, d.live);
    assert.equal(rebuild, false, 'the pending policy already is what the desk now has');
    const card = mixerCard(state, d.live);
    assert.equal(card.status, 'Limits sent at 12:05:00.');
    assert.deepEqual([card.send.enabled, card.undo.enabled], [false, false]);
    assert.deepEqual(card.strips.map((x) => [x.value, x.lot]), [[100, '1 lots'], [100, '1 lots'], [0, 'No new trades'], [50, 'Reduced']]);
    const notes = d.live.desk.items.filter((i) => i.signal === 'limits').map((i) => [i.person, i.note]);
    assert.deepEqual(notes, [[T1, 'Max lot 2 lots \u2192 1 lot'], [T2, 'Max lot 2 lots \u2192 1 lot'], [T3, 'No new trades']]);
  });

  test('the event needs an id per notice', () => {
    const plan = { policy: policy(), notices: [{ person: T1, note: 'x' }] };
    assert.throws(() => policyEvent(plan, []));
    assert.deepEqual(policyEvent({ policy: policy(), notices: [] }, []).items, []);
  });

  test('a failed send keeps the faders and the buttons and says why', () => {
    const live = desk(policy({ maxLot: 2 })).live;
    const s = run(live, [['fader', T1, 40]]);
    const failed = follow(sendFailed(s, new Error('The relay is down.')), live).state;
    const card = mixerCard(failed, live);
    assert.equal(card.error, 'Not sent: The relay is down.');
    assert.equal(stripOf(card, T1).value, 40);
    assert.deepEqual([card.send, card.undo.enabled], [{ enabled: true, text: 'Send limits to 1 trader' }, true]);
    assert.equal(sendFailed(s, 'timed out').error, 'Not sent: timed out');
    // Sending again and succeeding hides the line.
    assert.equal(sendDone(failed, sendPlan(failed, live)).error, null);
  });

  test('until the record comes back the card shows the desk as it was', () => {
    const live = desk(policy({ maxLot: 2 })).live;
    let s = run(live, [['fader', T1, 40]]);
    s = sendDone(s, sendPlan(s, live));
    assert.equal(isDirty(s, live), false);
    assert.equal(mixerCard(s, live).send.enabled, false);
    const { state, rebuild } = follow(s, live);
    assert.equal(rebuild, true);
    assert.equal(stripOf(mixerCard(state, live), T1).value, 100);
  });

  test('a fader moved while the post was on its way stays pending', () => {
    const d = desk(policy({ maxLot: 2 }));
    let s = run(d.live, [['fader', T1, 40]]);
    const plan = sendPlan(s, d.live);
    const ev = policyEvent(plan, reserveItemIds(d.live, plan.notices.length));
    s = setFader(s, T2, 70);
    s = sendDone(s, plan);
    d.record(NOON + MIN, ev, { head: true });
    s = follow(s, d.live).state;
    const card = mixerCard(s, d.live);
    assert.deepEqual([stripOf(card, T1).value, stripOf(card, T2).value], [40, 70]);
    assert.equal(card.status, '1 trader will get new limits.');
  });

  test('a trader taken off keeps their entry, which goes with the next send', () => {
    const d = desk(policy({}, { [T1]: 30 }));
    let s = run(d.live, [['fader', T2, 50]]);
    d.remove(1, NOON + MIN);
    s = follow(s, d.live).state;
    const card = mixerCard(s, d.live);
    assert.deepEqual(card.strips.map((x) => x.strip), [T2, T3, 'master']);
    assert.deepEqual(sendPlan(s, d.live).policy.risk, { [T1]: 30, [T2]: 50 });
  });
});

describe('following the desk', () => {
  test('untouched, the faders follow each policy that arrives', () => {
    const d = desk();
    let s = drawn(d.live);
    d.policy(policy({ maxLot: 2 }, { [T1]: 20 }, 50), [], NOON + MIN);
    const r = follow(s, d.live);
    assert.equal(r.rebuild, true);
    s = r.state;
    assert.deepEqual([stripOf(mixerCard(s, d.live), T1).value, s.mix.master], [20, 50]);
    assert.equal(follow(s, d.live).rebuild, false);
    assert.equal(follow(s, d.live).state, s);
  });

  test('records arriving while editing do not move the faders; undo shows the latest', () => {
    const d = desk(policy({ maxLot: 2 }));
    let s = run(d.live, [['fader', T1, 60], ['base', 'maxLot', '3']]);
    d.policy(policy({ maxLot: 5 }, { [T1]: 10 }, 25), [], NOON + MIN);
    d.join(4, 'Dan', 'Tokyo', { ts: NOON + 2 * MIN });
    const r = follow(s, d.live);
    assert.equal(r.rebuild, false);
    s = r.state;
    let card = mixerCard(s, d.live);
    assert.deepEqual([stripOf(card, T1).value, stripOf(card, 'master').value, card.inputs[0].value], [60, 100, '3']);
    // Dan's strip joins without changing a pending value.
    assert.deepEqual(stripOf(card, tid(4)).value, 100);
    s = follow(undo(s), d.live).state;
    card = mixerCard(s, d.live);
    assert.deepEqual([stripOf(card, T1).value, stripOf(card, 'master').value, card.inputs[0].value], [10, 25, '5']);
    assert.equal(card.status, 'Limits sent at 12:01:00.');
  });

  test('a touched mixer at the sent policy keeps it when a newer policy arrives', () => {
    const d = desk(policy({}, {}, 80));
    const s = run(d.live, [['fader', 'master', 30], ['fader', 'master', 80]]);
    d.policy(policy({}, {}, 20), [], NOON + MIN);
    assert.equal(follow(s, d.live).state.mix.master, 80);
  });

  test('samePolicy compares cleaned forms', () => {
    const cases = [
      [policy({ maxLot: 0.375 }), policy({ maxLot: 0.38 }), true],
      [policy({ maxLot: 2000 }), policy(), true],
      [policy({}, { [T1]: 100 }), policy(), false],
      [policy(), policy({}, { [T1]: 100 }), false],
      [policy({}, { [T1]: 40, [T2]: 50 }), policy({}, { [T2]: 50, [T1]: 40 }), true],
      [policy({}, { [T1]: 40 }), policy({}, { [T2]: 40 }), false],
      [policy({}, {}, 99.6), policy(), true],
      [policy({ noUpsizeAfterLoss: 'yes' }), policy(), true],
      [null, policy(), true],
    ];
    for (const [a, b, same] of cases) assert.equal(samePolicy(a, b), same, JSON.stringify([a, b]));
  });
});

describe('redraw keys', () => {
  const edits = [
    ['a trader fader', (s) => setFader(s, T1, 50)],
    ['the master', (s) => setFader(s, 'master', 95)],
    ['the same number typed another way', (s) => setBase(s, 'maxLot', '2.0')],
    ['a limit that changes no lot line', (s) => setBase(s, 'wideSpreadX', '3')],
    ['the checkbox', (s) => setBase(s, 'noUpsizeAfterLoss', true)],
    ['a pad', (s) => pad(s, 'defensive')],
    ['a failed send', (s) => sendFailed(s, 'x')],
  ];
  for (const [name, edit] of edits) {
    test(`the card key changes with ${name}`, () => {
      const live = desk(policy({ maxLot: 2 })).live;
      const s = drawn(live);
      assert.notEqual(mixerCard(edit(s), live).key, mixerCard(s, live).key);
    });
  }

  test('the strips key changes with the traders only, and the card key not without a change', () => {
    const d = desk(policy({ maxLot: 2 }));
    const s = drawn(d.live);
    const a = mixerCard(s, d.live);
    assert.equal(mixerCard(s, d.live).key, a.key);
    const moved = mixerCard(setFader(s, T1, 50), d.live);
    assert.notEqual(moved.key, a.key);
    assert.equal(moved.stripsKey, a.stripsKey);
    assert.notEqual(mixerCard(sendFailed(s, 'x'), d.live).key, a.key);
    d.join(1, 'Ana B', 'London');
    const renamed = mixerCard(s, d.live);
    assert.notEqual(renamed.stripsKey, a.stripsKey);
    // Records that change nothing shown leave the key alone.
    d.send('go', [[1, 1]], NOON + MIN);
    assert.equal(mixerCard(s, d.live).key, renamed.key);
  });
});
