// The send card's pure side: what a key press does, the prompt and the targets block's look,
// the target tiles and their redraw key, the board buttons and editing the board in a draft.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, tid } from './views-helpers.js';
import {
  NO_KEY, PICK_FIRST, clickArm, consoleState, keyAction, promptText, suppresses, targetTiles, targetsLook,
} from '../../page/src/desk/ui/models/send-card.js';
import {
  boardLost, boardView, draftProblem, editDraft, saveStep, startDraft,
} from '../../page/src/desk/ui/models/board.js';
import { BOARD } from '../../page/src/desk/signal.js';

/** A desk with traders joined in this order, a second apart: [name, location]. */
function desk(people) {
  const d = deskScript();
  people.forEach(([name, location], i) => d.join(i + 1, name, location, { ts: NOON + i * 1000 }));
  return d.live;
}

const THREE = desk([['Ann', 'London'], ['Bob', 'Paris'], ['Cy', 'London']]);
const NOBODY = desk([]);

describe('what a key press does', () => {
  const armed = { ...consoleState(), armed: 'risk' };
  const withLast = { ...consoleState(), last: { signal: 'risk', to: 'all' } };
  const cases = [
    ['a board key arms its signal', { key: '2' }, consoleState(), THREE, { do: 'arm', signal: 'call' }],
    ['the armed signal key keeps it armed', { key: '1' }, armed, THREE, { do: 'arm', signal: 'risk' }],
    ['a key past the board does nothing', { key: '7' }, consoleState(), THREE, { do: 'none' }],
    ['shift does not matter', { key: 'W' }, armed, THREE, { do: 'fire', to: tid(2) }],
    ['a trader key sends even with nothing armed (the send nudges)', { key: 'e' }, consoleState(), THREE, { do: 'fire', to: tid(3) }],
    ['a trader key past the traders does nothing', { key: 'r' }, armed, THREE, { do: 'none' }],
    ['a sends to everyone', { key: 'a' }, armed, THREE, { do: 'fire', to: 'all' }],
    ['s and d are the sorted locations', { key: 'd' }, armed, THREE, { do: 'fire', to: 'loc:Paris' }],
    ['a group key past the locations does nothing', { key: 'f' }, armed, THREE, { do: 'none' }],
    ['a with no traders does nothing', { key: 'a' }, armed, NOBODY, { do: 'none' }],
    ['Enter with no last send does nothing', { key: 'Enter' }, armed, THREE, { do: 'none' }],
    ['Enter repeats the last send, whatever is armed', { key: 'Enter' }, { ...withLast, armed: 'go' }, THREE,
      { do: 'repeat', signal: 'risk', to: 'all' }],
    ['Enter on a button is the button\'s', { key: 'Enter', onButton: true }, withLast, THREE, { do: 'none' }],
    ['Escape disarms', { key: 'Escape' }, armed, THREE, { do: 'disarm' }],
    ['Control held', { key: 'q', ctrl: true }, armed, THREE, { do: 'none' }],
    ['Command held', { key: '1', meta: true }, armed, THREE, { do: 'none' }],
    ['Alt held', { key: 'a', alt: true }, armed, THREE, { do: 'none' }],
    ['inside an input control', { key: 'q', inInput: true }, armed, THREE, { do: 'none' }],
    ['Enter inside an input control', { key: 'Enter', inInput: true }, withLast, THREE, { do: 'none' }],
    ['in edit mode', { key: '1' }, { ...armed, editing: true }, THREE, { do: 'none' }],
    ['no key name', { key: undefined }, armed, THREE, { do: 'none' }],
    ['a held trader key (the keyboard\'s auto-repeat) sends nothing', { key: 'q', repeat: true }, armed, THREE, { do: 'none' }],
    ['a held group key sends nothing', { key: 'a', repeat: true }, armed, THREE, { do: 'none' }],
    ['a held Enter repeats nothing', { key: 'Enter', repeat: true }, withLast, THREE, { do: 'none' }],
  ];
  for (const [name, facts, st, live, want] of cases) {
    test(name, () => assert.deepEqual(keyAction(facts, st, live), want));
  }

  test('every action but disarming and nothing suppresses the default', () => {
    assert.deepEqual(['none', 'arm', 'fire', 'repeat', 'disarm'].map((d) => suppresses(/** @type {any} */ ({ do: d }))),
      [false, true, true, true, false]);
  });

  test('a click arms, and disarms the armed signal', () => {
    assert.deepEqual([clickArm(null, 'go'), clickArm('risk', 'go'), clickArm('go', 'go')], ['go', 'go', null]);
  });
});

describe('prompt and the targets block', () => {
  test('the armed signal\'s meaning and colour; the neutral look with nothing armed', () => {
    assert.equal(promptText(THREE, null), PICK_FIRST);
    assert.equal(promptText(THREE, 'call'), 'Call me: now pick who gets it.');
    assert.deepEqual(targetsLook(THREE, 'call'), { ready: true, colour: '#ffa630' });
    assert.deepEqual(targetsLook(THREE, null), { ready: false, colour: 'var(--border-2)' });
  });

  test('a renamed signal reads with its new meaning', () => {
    const d = deskScript().join(1, 'Ann');
    d.board(BOARD.map((s) => (s.id === 'go' ? { ...s, label: 'Go now' } : s)), NOON);
    assert.equal(promptText(d.live, 'go'), 'Go now: now pick who gets it.');
  });
});

describe('target tiles', () => {
  test('traders by join time, then everyone and the sorted locations with their counts', () => {
    const tiles = targetTiles(THREE);
    assert.deepEqual(tiles.people.map((t) => [t.key, t.name, t.note, t.to]),
      [['Q', 'Ann', 'London', tid(1)], ['W', 'Bob', 'Paris', tid(2)], ['E', 'Cy', 'London', tid(3)]]);
    assert.deepEqual(tiles.groups.map((t) => [t.key, t.name, t.note, t.to]),
      [['A', 'Everyone', '3 traders', 'all'], ['S', 'London', '2 traders', 'loc:London'], ['D', 'Paris', '1 trader', 'loc:Paris']]);
    assert.equal(tiles.empty, false);
  });

  test('no traders: no group tiles, the empty note', () => {
    const tiles = targetTiles(NOBODY);
    assert.deepEqual([tiles.people, tiles.groups, tiles.empty], [[], [], true]);
  });

  test('the eleventh trader has no key, and the ninth location none either', () => {
    const names = Array.from({ length: 11 }, (_, i) => [`T${i + 1}`, `City ${String.fromCharCode(65 + (i % 9))}`]);
    const tiles = targetTiles(desk(names));
    assert.deepEqual(tiles.people.map((t) => t.key), [...'QWERTYUIOP', NO_KEY]);
    assert.deepEqual(tiles.groups.map((t) => t.key), [...'ASDFGHJKL', NO_KEY]);
    assert.equal(tiles.people[10].name, 'T11');
  });

  test('the key changes with the traders, not with signals or answers', () => {
    const d = deskScript().join(1, 'Ann', 'London');
    const first = targetTiles(d.live).key;
    d.send('risk', [[1, 1]], NOON).mark(1, 'seen', 1, NOON + 500);
    assert.equal(targetTiles(d.live).key, first);
    d.join(1, 'Ann', 'Paris');
    const moved = targetTiles(d.live).key;
    assert.notEqual(moved, first);
    d.join(2, 'Bob', 'Paris');
    assert.notEqual(targetTiles(d.live).key, moved);
  });
});

describe('the board', () => {
  test('one button per signal, only the armed one checked; the key follows board and armed signal', () => {
    const view = boardView(BOARD, 'call');
    assert.deepEqual(view.rows.map((r) => [r.key, r.label, r.sticky, r.checked]), [
      ['1', 'Cut risk now', true, false], ['2', 'Call me', true, true], ['3', 'Go on the pending ticket', false, false],
      ['4', 'Check your client', false, false], ['5', 'Square up before the close', true, false],
    ]);
    assert.equal(boardView(BOARD, 'call').key, view.key);
    assert.notEqual(boardView(BOARD, null).key, view.key);
    assert.notEqual(boardView(BOARD.map((s) => ({ ...s })).reverse(), 'call').key, view.key);
  });

  const desk0 = { name: 'London FX', board: BOARD, escalation: { growMs: 10000, notifyMs: 20000 } };
  const cases = [
    ['unchanged: nothing to post', (d) => d, { stay: false, post: null }],
    ['a meaning emptied: the problem, edit mode stays', (d) => editDraft(d, 1, { label: '' }),
      { stay: true, problem: 'Signal 2 needs a meaning.' }],
    ['a meaning of spaces is no meaning', (d) => editDraft(d, 4, { label: '   ' }),
      { stay: true, problem: 'Signal 5 needs a meaning.' }],
  ];
  for (const [name, change, want] of cases) {
    test(`saving: ${name}`, () => assert.deepEqual(saveStep(change(startDraft(BOARD)), desk0), want));
  }

  test('saving a changed meaning posts it trimmed, with the desk\'s name and thresholds', () => {
    const draft = editDraft(startDraft(BOARD), 2, { label: '  Go now ' });
    const step = saveStep(draft, desk0);
    assert.equal(step.stay, false);
    assert.deepEqual(step.post, {
      t: 'board', name: 'London FX', escalation: desk0.escalation,
      board: BOARD.map((s) => (s.id === 'go' ? { ...s, label: 'Go now' } : { ...s })),
    });
  });

  test('a difference in white space alone still posts, as the draft is compared before trimming', () => {
    const step = saveStep(editDraft(startDraft(BOARD), 0, { label: 'Cut risk now ' }), desk0);
    assert.equal(step.stay === false && step.post?.board[0].label, 'Cut risk now');
  });

  test('a ring flag changed posts; ids, keys and colours stay', () => {
    const step = saveStep(editDraft(startDraft(BOARD), 3, { sticky: true, id: 'x', key: '9', colour: '#000000' }), desk0);
    assert.deepEqual(step.stay === false && step.post?.board[3], { ...BOARD[3], sticky: true });
  });

  test('the draft is a copy: editing it leaves the desk\'s board alone; meanings are cut to 40', () => {
    const board = BOARD.map((s) => ({ ...s }));
    const draft = editDraft(startDraft(board), 0, { label: 'x'.repeat(60) });
    assert.equal(draft[0].label.length, 40);
    assert.equal(board[0].label, 'Cut risk now');
    assert.equal(draftProblem(draft), null);
  });

  test('the lost send of a board that did not go out', () => {
    assert.equal(boardLost('The relay did not answer.'), 'The signal board was not saved: The relay did not answer.');
  });
});
