import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, keyOf, tid } from './views-helpers.js';
import { traderOn } from './trader-helpers.js';
import {
  HALVIK_KEEPING, HALVIK_LINKED, HALVIK_OFF, IDLE_SUB, LIMITS_SUB, NO_LIMITS_NOW, NO_LIMITS_YET,
  DESK_FULL, OTHER_COMPUTER, changePlan, effective, halvikLink, halvikSection, joinDue, joinEvent,
  limitsBox, movedNoteText, myOpen, orbButtonText, orbState, prunePending, secondsSince,
  signedInLine, topSignal, traderScreen, windowTitle, withPending, withoutPending,
} from '../../page/src/desk/ui/models/inbox.js';
import { OFF_DESK } from '../../page/src/desk/move.js';
import { guardIdOf, guardIds } from '../../page/src/desk/ui/models/answers.js';

const S = 1000;
const T1 = tid(1);

/** A desk with trader 1 (Ana) and trader 2 (Ben) on it. */
function twoTraders() {
  return deskScript().join(1, 'Ana').join(2, 'Ben', 'Paris');
}

describe('a new signal on the trader screen', () => {
  test('one delivered mark, one tone and one notification; the orb pulses in its colour', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    // A presence refresh while the delivered mark is in flight, then the mark comes back.
    s.changed(NOON + 100);
    s.comesBack(1, 'delivered', NOON + 200);
    s.changed(NOON + 300);
    assert.deepEqual(s.marks(), ['s1 delivered']);
    assert.deepEqual(s.tones(), ['880*']);
    assert.deepEqual(s.notifications(), [['Cut risk now', 'From the head of desk']]);
    const screen = s.screen(NOON + 400);
    // the board number inside the orb and in the orb state, beside the colour
    assert.deepEqual(screen.orb, { cls: ['acik'], colour: '#ef4444', badge: '', name: 'Cut risk now, signal 1.', number: '1' });
    assert.equal(screen.state.key, '1');
    assert.deepEqual(screen.box, {
      colour: '#ef4444', title: 'Cut risk now', sub: 'From the head of desk, 0 s ago', action: true, button: 'Seen',
    });
    assert.equal(screen.state.unseen, true);
    assert.equal(screen.state.button, 'Seen');
  });

  test('a delivered mark that fails to post is posted again on the next change, silently', () => {
    const d = twoTraders().send('go', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.failing.set('delivered', 'relay down');
    s.changed(NOON);
    assert.deepEqual(s.marks(), []);
    assert.equal(s.view.pending.size, 0);
    assert.equal(s.error, null);
    s.changed(NOON + 30 * S);
    assert.deepEqual(s.marks(), ['s1 delivered']);
    // The item still rang only once.
    assert.deepEqual(s.tones(), ['660']);
  });

  test('a note on a signal is the notification body', () => {
    const d = twoTraders().policy({ base: { maxLot: 1 }, risk: {}, master: 100 }, [[1, 1, 'Max lot 2 lots → 1 lot']], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    assert.deepEqual(s.notifications(), [['New limits', 'Max lot 2 lots → 1 lot']]);
    assert.deepEqual(s.tones(), ['440']);
  });
});

describe('answering', () => {
  test('two presses post seen then done, and the signal leaves before its record returns', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON).mark(1, 'delivered', 1, NOON + 100);
    const s = traderOn(d, 1);
    s.changed(NOON + 100);
    s.press(NOON + 2 * S);
    const seen = s.screen(NOON + 2 * S);
    assert.deepEqual([seen.box.button, seen.orb.cls, seen.state.unseen], ['Done', ['goruldu'], false]);
    s.press(NOON + 3 * S);
    assert.deepEqual(s.marks(), ['s1 seen', 's1 done']);
    const after = s.screen(NOON + 3 * S);
    assert.deepEqual([after.box.title, after.box.sub, after.box.action], ['All clear', IDLE_SUB, false]);
    assert.deepEqual(after.state, {
      has: false, colour: null, label: 'All clear', sub: 'Desk', count: 0, unseen: false, level: 0,
      button: 'Seen', next: [], key: null,
    });
    // Further presses have nothing to answer.
    s.press(NOON + 4 * S);
    assert.equal(s.marks().length, 2);
  });

  test('three presses over two signals act on whatever is on top at that moment', () => {
    const d = twoTraders().send('call', [[1, 1]], NOON).send('risk', [[2, 1]], NOON + S);
    const s = traderOn(d, 1);
    s.changed(NOON + S);
    s.posts.length = 0;
    for (let i = 0; i < 3; i++) s.press(NOON + (5 + i) * S);
    // Cut risk now outranks Call me although it was sent later.
    assert.deepEqual(s.marks(), ['s2 seen', 's2 done', 's1 seen']);
    assert.equal(s.screen(NOON + 8 * S).box.title, 'Call me');
  });

  test('a click on the orb marks seen only, and never twice', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    s.posts.length = 0;
    s.focus(NOON + S);
    s.focus(NOON + 2 * S);
    assert.deepEqual(s.marks(), ['s1 seen']);
  });

  test('a failed done post brings the signal back with Done and says so', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    s.press(NOON + S);
    s.comesBack(1, 'seen', NOON + 2 * S);
    assert.equal(s.view.pending.has('s1'), false);
    s.failing.set('done', 'The relay did not answer.');
    s.press(NOON + 3 * S);
    assert.equal(s.view.pending.has('s1'), false);
    assert.equal(s.error, 'Not sent: The relay did not answer.');
    const screen = s.screen(NOON + 3 * S);
    assert.deepEqual([screen.box.title, screen.box.button, screen.state.count], ['Cut risk now', 'Done', 1]);
  });

  test('a failed seen post brings the unseen signal back and its ring with it', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    s.failing.set('seen', 'offline');
    s.press(NOON + S);
    const screen = s.screen(NOON + S);
    assert.deepEqual([screen.box.button, screen.orb.cls], ['Seen', ['acik']]);
    assert.equal(s.error, 'Not sent: offline');
    s.tick(NOON + 3 * S);
    assert.deepEqual(s.tones(), ['880*', '880*']);
  });
});

describe('pending marks', () => {
  const item = { id: 's1', signal: 'risk', person: T1, from: 'Head of desk', times: { sent: 100, delivered: 150 } };
  const overlays = [
    ['none', undefined, { sent: 100, delivered: 150 }],
    ['delivered changes nothing', 'delivered', { sent: 100, delivered: 150 }],
    ['seen fills the seen time', 'seen', { sent: 100, delivered: 150, seen: 900 }],
    ['done fills seen and done', 'done', { sent: 100, delivered: 150, seen: 900, done: 900 }],
  ];
  for (const [name, pending, times] of overlays) {
    test(`effective: ${name}`, () => {
      assert.deepEqual(effective(item, pending, 900).times, times);
      assert.deepEqual(item.times, { sent: 100, delivered: 150 }, 'the desk item is untouched');
    });
  }
  test('effective keeps a seen time the desk already has', () => {
    const seen = { ...item, times: { sent: 100, seen: 200 } };
    assert.deepEqual(effective(seen, 'done', 900).times, { sent: 100, seen: 200, done: 900 });
  });

  const lays = [
    ['a first answer', [], 'seen', [['s1', 'seen']]],
    ['the same answer again', [['s1', 'seen']], 'seen', null],
    ['done after seen', [['s1', 'seen']], 'done', [['s1', 'done']]],
    ['anything after done', [['s1', 'done']], 'seen', null],
    ['seen over a delivered in flight', [['s1', 'delivered']], 'seen', [['s1', 'seen']]],
  ];
  for (const [name, before, state, after] of lays) {
    test(`withPending: ${name}`, () => {
      const pending = new Map(before);
      const next = withPending(pending, 's1', state);
      assert.deepEqual(next === null ? null : [...next], after);
      assert.deepEqual([...pending], before, 'the old marks are untouched');
    });
  }

  test('a failed post drops its own mark only, not a later answer still in flight', () => {
    assert.deepEqual([...withoutPending(new Map([['s1', 'seen']]), 's1', 'seen')], []);
    assert.deepEqual([...withoutPending(new Map([['s1', 'done']]), 's1', 'seen')], [['s1', 'done']]);
    assert.deepEqual([...withoutPending(new Map([['s1', 'done']]), 's1', 'delivered')], [['s1', 'done']]);
  });

  test('marks are dropped when the item is gone, closed, or has that time', () => {
    const d = twoTraders()
      .send('risk', [[1, 1], [2, 1], [3, 1], [4, 1]], NOON)
      .mark(1, 'seen', 1, NOON + S)
      .mark(2, 'seen', 1, NOON + S)
      .cancel(3, NOON + S);
    const pending = new Map([['s1', 'seen'], ['s2', 'done'], ['s3', 'seen'], ['s4', 'delivered'], ['s9', 'seen']]);
    assert.deepEqual([...prunePending(d.live.desk, pending)], [['s2', 'done'], ['s4', 'delivered']]);
  });
});

describe('what the screen shows of several open signals', () => {
  const cases = [
    // open signals, badge, orb name, sub-line ending, next
    [['risk'], '', 'Cut risk now, signal 1.', '0 s ago', []],
    [['risk', 'call'], '2', 'Cut risk now, signal 1. 2 signals waiting.', '0 s ago. 1 more waiting', ['Call me']],
    [['risk', 'call', 'go', 'client', 'square'], '5', 'Cut risk now, signal 1. 5 signals waiting.',
      '0 s ago. 4 more waiting', ['Call me', 'Go on the pending ticket', 'Check your client']],
  ];
  for (const [signals, badge, name, ending, next] of cases) {
    test(`${signals.length} open`, () => {
      let d = twoTraders();
      signals.forEach((sig, i) => { d = d.send(sig, [[i + 1, 1]], NOON); });
      const screen = traderScreen(d.live, traderOn(d, 1).view, NOON);
      assert.equal(screen.orb.badge, badge);
      assert.equal(screen.orb.name, name);
      assert.ok(screen.box.sub.endsWith(ending), screen.box.sub);
      assert.deepEqual(screen.state.next, next);
      assert.equal(screen.state.count, signals.length);
    });
  }

  test('a seen top signal over an unseen urgent one that has waited 20 s: steady ring, level 2', () => {
    const d = twoTraders()
      .send('risk', [[1, 1]], NOON)
      .send('call', [[2, 1]], NOON)
      .mark(1, 'seen', 1, NOON + S);
    const view = traderOn(d, 1).view;
    const screen = traderScreen(d.live, view, NOON + 20 * S);
    assert.deepEqual(screen.orb.cls, ['goruldu', 'l2']);
    assert.equal(screen.state.level, 2);
    assert.equal(screen.state.unseen, false);
    assert.deepEqual([traderScreen(d.live, view, NOON + 19999).state.level,
      traderScreen(d.live, view, NOON + 10 * S).orb.cls], [1, ['goruldu', 'l1']]);
  });

  test('the seconds since sending are rounded and never below 0', () => {
    const cases = [[0, 0], [499, 0], [500, 1], [12400, 12], [-4000, 0]];
    for (const [ago, s] of cases) {
      assert.equal(secondsSince(NOON, NOON + ago), s);
    }
    const d = twoTraders().send('go', [[1, 1]], NOON + 3 * S);
    // This computer's clock behind the relay's.
    assert.equal(orbState(d.live, traderOn(d, 1).view, NOON).sub, 'From the head of desk, 0 s ago');
  });

  test('only this trader\'s signals, and not those of the other trader', () => {
    const d = twoTraders().send('risk', [[1, 2]], NOON);
    assert.equal(orbState(d.live, traderOn(d, 1).view, NOON).has, false);
    assert.equal(orbState(d.live, traderOn(d, 2).view, NOON).has, true);
  });

  test('a signal taken off the board since it was sent still shows which one it was', () => {
    const board = [{ id: 'call', key: '1', label: 'Call me', colour: '#ffa630', sticky: true }];
    const d = twoTraders().send('risk', [[1, 1]], NOON).board(board, NOON + S);
    const state = orbState(d.live, traderOn(d, 1).view, NOON + 2 * S);
    assert.deepEqual([state.has, state.label, state.colour, state.level], [true, 'risk', '#94a3b8', 0]);
  });
});

describe('limits', () => {
  test('a limits item alone: its title and note, closed by Seen then Done', () => {
    const d = twoTraders().policy({ base: { maxLot: 0.5 }, risk: {}, master: 100 }, [[1, 1, 'Max lot 1 lot → 0.5 lots']], NOON);
    const s = traderOn(d, 1);
    s.changed(NOON);
    const screen = s.screen(NOON + 5 * S);
    assert.deepEqual([screen.box.title, screen.box.sub, screen.box.colour], ['New limits', 'Max lot 1 lot → 0.5 lots', '#94a3b8']);
    assert.deepEqual([screen.state.label, screen.state.sub, screen.state.colour], ['New limits', 'Max lot 1 lot → 0.5 lots', '#94a3b8']);
    assert.deepEqual([screen.state.key, screen.orb.number], [null, ''], 'the limits signal is on no board: no number');
    s.press(NOON + 6 * S);
    assert.equal(s.screen(NOON + 6 * S).box.button, 'Done');
    s.press(NOON + 7 * S);
    assert.deepEqual(s.marks(), ['s1 delivered', 's1 seen', 's1 done']);
    assert.equal(s.screen(NOON + 7 * S).state.has, false);
  });

  test('a limits item without a note says the limits changed', () => {
    const d = twoTraders().policy({ base: {}, risk: {}, master: 100 }, [[1, 1, '']], NOON);
    assert.equal(traderScreen(d.live, traderOn(d, 1).view, NOON).box.sub, LIMITS_SUB);
  });

  const boxes = [
    ['no limits sent', null, [], NO_LIMITS_YET, false],
    ['limits that all are off', { base: {}, risk: {}, master: 100 }, [], NO_LIMITS_NOW, false],
    ['a lot cap and a pause, scaled by the fader', { base: { maxLot: 2, cooldownMin: 15 }, risk: { [T1]: 50 }, master: 100 },
      ['Max lot: 1 lot', 'Pause after a loss: 15 min'], 'Set at 12:00:00.', false],
    ['a fader at zero', { base: { maxLot: 2 }, risk: { [T1]: 0 }, master: 100 }, ['No new trades'], 'Set at 12:00:00.', true],
    ['the master at zero with no lot cap', { base: { cooldownMin: 5 }, risk: {}, master: 0 }, ['No new trades'], 'Set at 12:00:00.', true],
  ];
  for (const [name, policy, lines, note, stopped] of boxes) {
    test(`limits box: ${name}`, () => {
      const d = twoTraders();
      if (policy) d.policy(policy, [], NOON);
      assert.deepEqual(limitsBox(d.live, T1), { lines, note, stopped });
    });
  }
});

describe('Halvik section', () => {
  const cases = [
    ['not linked', null, false, HALVIK_OFF],
    ['not linked, with limits', null, true, HALVIK_OFF],
    ['linked 149 s ago without limits', 149, false, HALVIK_LINKED],
    ['linked with limits', 10, true, HALVIK_KEEPING],
    ['heard of 150 s ago', 150, true, HALVIK_OFF],
  ];
  for (const [name, ago, limits, summary] of cases) {
    test(name, async () => {
      const d = twoTraders();
      if (limits) d.policy({ base: { maxLot: 1 }, risk: {}, master: 100 }, [], NOON);
      const guards = guardIds(async (id) => `g${id}`);
      guardIdOf(guards, T1);
      await Promise.all(guards.pending.values());
      // The trader's own screen is online either way; only the add-on's entry counts.
      const online = { [T1]: NOON };
      if (ago !== null) online[`g${T1}`] = NOON - ago * S;
      const view = { ...traderOn(d, 1).view, online, guards };
      assert.deepEqual(halvikSection(d.live, view, NOON), { on: summary !== HALVIK_OFF, summary });
    });
  }

  test('the desk link joins the desk code, the head key and the trader id', () => {
    assert.equal(halvikLink('LMR1' + 'ab'.repeat(32), 'HEADKEY', T1), `LMR1${'ab'.repeat(32)}.HEADKEY.${T1}`);
  });
});

describe('the trader\'s place on the desk', () => {
  test('a trader taken off sees All clear and the off-desk message, and posts no join', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON).remove(1, NOON + S);
    const s = traderOn(d, 1);
    const plan = s.changed(NOON + 2 * S);
    assert.equal(plan.message, OFF_DESK);
    assert.equal(s.error, OFF_DESK);
    assert.equal(joinDue(d.live, s.view.member), false);
    assert.equal(s.screen(NOON + 2 * S).box.title, 'All clear');
    assert.deepEqual(s.posts, []);
    assert.equal(joinDue(d.live, traderOn(d, 2).view.member), true);
  });

  test('a desk that moved is followed, and no join goes to the old channel', () => {
    const d = twoTraders();
    d.record(NOON, { t: 'move', e: 'E'.repeat(87), part: 1, of: 1, to: [] }, { head: true });
    const view = traderOn(d, 1).view;
    const plan = changePlan(d.live, view);
    assert.deepEqual([plan.follow, plan.message], [true, null]);
    assert.equal(joinDue(d.live, view.member), false);
  });

  test('another computer holding this trader\'s key is told; an unsigned entry is not', () => {
    const d = deskScript().join(1, 'Ana').join(2, 'Ben', 'Paris', { signed: false });
    const other = { ...traderOn(d, 1).view, member: { ...traderOn(d, 1).view.member, sign: { publicKey: keyOf(9) } } };
    assert.equal(changePlan(d.live, other).message, OTHER_COMPUTER);
    assert.equal(changePlan(d.live, traderOn(d, 1).view).message, null);
    assert.equal(changePlan(d.live, traderOn(d, 2).view).message, null);
  });

  test('the join carries the name, the location and the key that new desk codes are wrapped for', () => {
    const member = { id: T1, name: 'Ana', location: 'London', sign: { publicKey: 'S' }, box: { publicKey: 'B' } };
    assert.deepEqual(joinEvent(member), { t: 'join', id: T1, name: 'Ana', location: 'London', x: 'B' });
    assert.equal(signedInLine(member), 'Signed in as Ana, London.');
  });

  test('a join the full desk turned away: the screen says so and posts nothing more until there is room', () => {
    const d = deskScript();
    for (let n = 1; n <= 50; n++) d.join(n, `T${n}`);
    const late = traderOn(d, 51);
    d.join(51, 'Late');
    assert.equal(changePlan(d.live, late.view).message, DESK_FULL);
    assert.equal(joinDue(d.live, late.view.member), false);
    assert.equal(changePlan(d.live, traderOn(d, 3).view).message, null, 'the others see nothing');
    d.remove(1, NOON);
    assert.equal(joinDue(d.live, late.view.member), true, 'with room again, the next join goes out');
    d.join(51, 'Late');
    assert.equal(changePlan(d.live, late.view).message, null);
  });

  test("the join's running number: this computer's clock, above the last one the desk took", () => {
    const member = { id: T1, name: 'Ana', location: 'London', box: { publicKey: 'B' } };
    const d = deskScript().join(1, 'Ana');
    assert.equal(joinEvent(member, d.live, NOON).jn, NOON);
    d.record(NOON, { t: 'join', id: T1, name: 'Ana', location: 'London', jn: NOON + 5000 }, { signer: keyOf(1) });
    assert.equal(d.live.desk.people[0].jn, NOON + 5000);
    // A clock set back still numbers above what the desk has.
    assert.equal(joinEvent(member, d.live, NOON).jn, NOON + 5001);
  });
});

describe('titles, notes and the redraw key', () => {
  test('window title: the desk name, and the blink only while the top signal is unseen', () => {
    const d = twoTraders().send('call', [[1, 1]], NOON);
    const view = traderOn(d, 1).view;
    assert.equal(traderScreen(d.live, view, NOON).title, 'Desk · Lumora');
    d.record(NOON, { t: 'board', name: 'Rates', board: d.live.desk.board }, { head: true });
    const top = topSignal(d.live, view, NOON);
    assert.equal(windowTitle(d.live, top, true), '● Call me');
    assert.equal(windowTitle(d.live, top, false), 'Rates · Lumora');
    assert.equal(windowTitle(d.live, null, true), 'Rates · Lumora');
    view.pending = new Map([['s1', 'seen']]);
    assert.equal(windowTitle(d.live, topSignal(d.live, view, NOON), true), 'Rates · Lumora');
  });

  test('the orb window button and the moved-desk note', () => {
    assert.deepEqual([null, true, false].map(orbButtonText), ['Keep the orb on top', 'Hide the orb', 'Show the orb']);
    assert.match(movedNoteText(NOON), /^A trader was taken off this desk at 12:00:00 and the desk moved/);
  });

  test('the key changes with what is shown and only then', () => {
    const d = twoTraders().send('risk', [[1, 1]], NOON);
    const s = traderOn(d, 1);
    const a = s.screen(NOON + 100).key;
    assert.equal(s.screen(NOON + 400).key, a, 'same second, same screen');
    assert.notEqual(s.screen(NOON + 600).key, a, 'the seconds moved on');
    s.press(NOON + 400);
    assert.notEqual(s.screen(NOON + 400).key, a, 'answered');
  });
});
