// The planning and texts of taking a trader off and moving the desk, over desks made by replay.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { clockText } from '../../page/src/desk/util.js';

import { apply, emptyLive } from '../../page/src/desk/live.js';
import {
  DISMISS, FINISH_NOW, MOVED_ELSEWHERE, MOVE_PART, MOVING, followPlan, movePartsOf, moveNote,
  moveNotice, movedEntries, movedHead, movedInvite, noteText, pendRemoval, removalText,
  sendRefused, withdrawRemoval,
} from '../../page/src/desk/move.js';
import { movedKey } from '../../page/src/desk/store.js';
import { BOX_A, KEY_A, KEY_B, memoryStore, tid } from './live-helpers.js';
import { NOON } from './views-helpers.js';

const CODE_A = 'LMR1' + 'a'.repeat(64);
const CODE_B = 'LMR1' + 'b'.repeat(64);
const NONCE = '0'.repeat(24);

/**
 * A desk made by replay. people: [n, name, boxed]; a boxed trader's join carries a
 * key-exchange key, the others joined from an older page without one.
 */
function deskOf(people, { removed = [], moved = null } = {}) {
  const live = emptyLive();
  let q = 0;
  const push = (ev, opts) => apply(live, { q: ++q, ts: NOON + q * 1000, ev, head: false, signer: null, ...opts });
  for (const [n, name, boxed] of people) {
    push({ t: 'join', id: tid(n), name, location: 'London', ...(boxed ? { x: BOX_A } : {}) },
      { signer: n % 2 ? KEY_A : KEY_B });
  }
  for (const n of removed) push({ t: 'remove', id: tid(n) }, { head: true });
  if (moved) {
    moved.forEach((ids, i) => push({
      t: 'move', part: i + 1, of: moved.length, e: KEY_A, to: ids.map((n) => ({ id: tid(n), n: NONCE, c: 'xyz' })),
    }, { head: true }));
  }
  return live;
}

const person = (live, n) => [...live.desk.people, ...live.former].find((p) => p.id === tid(n));

describe('the confirmation before taking a trader off', () => {
  const lead = (name) => [
    `Take ${name} off the desk?`,
    '',
    `Their open signals are cancelled and the desk moves to a new key. ${name}'s invite link and screen receive ` +
      'nothing sent after that; what they already received stays readable to them.',
  ];
  const tail = 'The old invite link stops working for new joiners. Anyone using Halvik pastes their new desk link into MT5.';
  const cases = [
    ['one of three, one of those staying joined from an older page',
      [[1, 'Ann', true], [2, 'Bob', true], [3, 'Cleo', false]], 1,
      [...lead('Ann'), 'The new key goes to 1 of the 2 other traders by itself.',
        `It goes to: Bob (joined ${clockText(NOON + 2000)}).`,
        'Cleo joined with an older version of this page and will need the new invite link from you.', tail]],
    ['the only trader', [[1, 'Ann', true]], 1, [...lead('Ann'), tail]],
    ['one other, with a key', [[1, 'Ann', true], [2, 'Bob', true]], 2,
      [...lead('Bob'), 'The new key goes to 1 of the 1 other trader by itself.',
        `It goes to: Ann (joined ${clockText(NOON + 1000)}).`, tail]],
    ['nobody staying has a key', [[1, 'Ann', true], [2, 'Bob', false], [3, 'Cleo', false]], 1,
      [...lead('Ann'), 'The new key goes to 0 of the 2 other traders by itself.',
        'Bob, Cleo joined with an older version of this page and will need the new invite link from you.', tail]],
  ];
  for (const [what, people, off, lines] of cases) {
    test(what, () => {
      const live = deskOf(people);
      assert.equal(removalText(live, person(live, off)), lines.join('\n'));
    });
  }
});

describe('the pending move in the head entry', () => {
  const entry = { code: CODE_A, publicKey: KEY_A, privateJwk: { kty: 'EC' }, name: 'Rates', created: 5 };
  const ann = { id: tid(1), name: 'Ann' };
  const bob = { id: tid(2), name: 'Bob' };

  test('the first removal makes the pending move with the fresh code; the next ones keep it', () => {
    const first = pendRemoval(entry, ann, CODE_B);
    assert.equal(first.made, true);
    assert.deepEqual(first.entry, { ...entry, next: CODE_B, nextFor: ['Ann'], nextIds: [tid(1)] });
    const second = pendRemoval(first.entry, bob, 'LMR1' + 'c'.repeat(64));
    assert.equal(second.made, false);
    assert.deepEqual(second.entry, { ...entry, next: CODE_B, nextFor: ['Ann', 'Bob'], nextIds: [tid(1), tid(2)] });
    // The same row clicked again adds nobody twice.
    assert.deepEqual(pendRemoval(second.entry, ann, CODE_A).entry, second.entry);
  });

  test('a damaged pending code counts as none', () => {
    const { entry: made, made: isNew } = pendRemoval({ ...entry, next: 'LMR1', nextFor: ['Zed'], nextIds: ['x'] }, ann, CODE_B);
    assert.equal(isNew, true);
    assert.deepEqual([made.next, made.nextFor, made.nextIds], [CODE_B, ['Ann'], [tid(1)]]);
  });

  const pendingAnn = { ...entry, next: CODE_B, nextFor: ['Ann'], nextIds: [tid(1)] };
  const withdrawCases = [
    ['made by this removal and alone in it: withdrawn', pendingAnn, tid(1), CODE_B, entry],
    ['another removal joined while the post was on its way: kept for both', { ...pendingAnn, nextFor: ['Ann', 'Bob'], nextIds: [tid(1), tid(2)] }, tid(1), CODE_B, null],
    ['the code is no longer the one this removal made: kept', { ...pendingAnn, next: CODE_A }, tid(1), CODE_B, null],
    ['parts have gone out for it: kept', { ...pendingAnn, nextSent: true }, tid(1), CODE_B, null],
  ];
  for (const [what, stored, id, code, want] of withdrawCases) {
    test(`a failed removal post, ${what}`, () => {
      assert.deepEqual(withdrawRemoval(stored, id, code), want ?? stored);
    });
  }
});

describe('move parts', () => {
  const traders = (n, boxed = () => true) => Array.from({ length: n }, (_, i) => ({ id: tid(i + 1), name: `T${i + 1}`, location: 'L', joined: i, ...(boxed(i) ? { box: BOX_A } : {}) }));
  const cases = [
    ['nobody with a key: one part with nobody in it', traders(3, () => false), [0]],
    ['29 with keys', traders(29), [12, 12, 5]],
    ['exactly one part full', traders(MOVE_PART), [12]],
    ['only traders with a key are wrapped for', traders(14, (i) => i % 2 === 0), [7]],
  ];
  for (const [what, people, sizes] of cases) {
    test(what, () => {
      const parts = movePartsOf(people);
      assert.deepEqual(parts.map((p) => p.length), sizes);
      assert.ok(parts.flat().every((p) => p.box), 'no one without a key');
      assert.deepEqual(parts.flat().map((p) => p.id), people.filter((p) => p.box).map((p) => p.id), 'desk order');
    });
  }
});

describe('the move note and the head entries once the move is on the relay', () => {
  test('counts who has an entry, names who has none, and dates it with the move', () => {
    const live = deskOf([[1, 'Ann', true], [2, 'Bob', true], [3, 'Cleo', false]], { removed: [1], moved: [[2]] });
    const entry = { code: CODE_A, publicKey: KEY_A, privateJwk: { d: 1 }, name: 'Stored', created: 7, next: CODE_B, nextFor: ['Ann'], nextIds: [tid(1)], nextSent: true };
    const { left, next } = movedEntries(entry, 'c'.repeat(32), 'd'.repeat(32), live);
    assert.deepEqual(left, { code: CODE_A, publicKey: KEY_A, privateJwk: { d: 1 }, name: 'Stored', created: 7, movedTo: 'd'.repeat(32) });
    assert.deepEqual(next, {
      code: CODE_B, publicKey: KEY_A, privateJwk: { d: 1 }, name: 'Stored', created: 7, from: 'c'.repeat(32),
      note: { removed: ['Ann'], sent: 1, manual: ['Cleo'], at: live.moved.ts,
        to: [`Bob (joined ${clockText(NOON + 2000)})`], late: [] },
    });
  });

  test('a removal that reached the relay only after the move is not named as done', () => {
    const live = deskOf([[1, 'Ann', true], [2, 'Bob', true]], { removed: [1], moved: [[2]] });
    // Bob's removal came after the finished move: it counted for nothing and he is still on.
    live.removed.delete(tid(2));
    const note = moveNote({ nextFor: ['Ann', 'Bob'], nextIds: [tid(1), tid(2)] }, live);
    assert.deepEqual(note.removed, ['Ann']);
    assert.equal(note.sent, 1);
  });
});

describe('the move notice', () => {
  const live = deskOf([[1, 'Ann', true], [2, 'Bob', true]]);
  const moved = deskOf([[1, 'Ann', true], [2, 'Bob', true]], { removed: [1], moved: [[2]] });
  const idle = { moveBusy: false, autoFinished: false };
  const entry = { code: CODE_A, name: 'Rates' };
  const pending = { ...entry, next: CODE_B, nextFor: ['Ann', 'Bob'], nextIds: [tid(1), tid(2)] };
  const noteAt = new Date(2024, 0, 6, 9, 5, 7).getTime();
  const note = (n) => ({ ...entry, note: { removed: ['Ann'], sent: 2, manual: [], at: noteAt, ...n } });
  const pendingText = 'Taking Ann, Bob off the desk is not finished: the desk has not moved to its new key yet, so they can still read what you send.';
  const halvik = 'Halvik users must paste their new desk link into MT5, and a head key backup made before this no longer opens the desk: download a new one from Invite traders.';
  const cases = [
    ['no head entry', null, live, idle, 'none', ''],
    ['busy', pending, live, { ...idle, moveBusy: true }, 'busy', MOVING],
    ['moved with the move pending here: finished by itself', pending, moved, idle, 'finish', MOVING],
    ['moved, pending, and finishing by itself already failed on this page', pending, moved, { ...idle, autoFinished: true }, 'pending', pendingText, FINISH_NOW],
    ['moved from another computer', entry, moved, idle, 'elsewhere', MOVED_ELSEWHERE],
    ['moved from another computer, a note still here', note({}), moved, idle, 'elsewhere', MOVED_ELSEWHERE],
    ['pending', pending, live, idle, 'pending', pendingText, FINISH_NOW],
    ['pending with no names kept', { ...entry, next: CODE_B }, live, idle, 'pending',
      'Taking a trader off the desk is not finished: the desk has not moved to its new key yet, so they can still read what you send.', FINISH_NOW],
    ['a note', note({}), live, idle, 'note',
      'Ann was taken off the desk at 09:05:07 and the desk moved to a new key. Nothing sent since then can be opened with the old invite link. ' +
      'The new key went to 2 traders; each screen switches by itself the next time it is online. ' + halvik, DISMISS],
    ['a note: two taken off, one reached, one by hand', note({ removed: ['Ann', 'Dan'], sent: 1, manual: ['Cleo', 'Eve'] }), live, idle, 'note',
      'Ann, Dan were taken off the desk at 09:05:07 and the desk moved to a new key. Nothing sent since then can be opened with the old invite link. ' +
      'The new key went to 1 trader; each screen switches by itself the next time it is online. ' +
      'Cleo, Eve could not be given the key (older version of this page): send them the new invite link. ' + halvik, DISMISS],
    ['a note: the only trader taken off, nobody reached, names lost', note({ removed: [], sent: 0 }), live, idle, 'note',
      'A trader was taken off the desk at 09:05:07 and the desk moved to a new key. Nothing sent since then can be opened with the old invite link. ' + halvik, DISMISS],
    ['nothing to say', entry, live, idle, 'none', ''],
  ];
  for (const [what, head, desk, flags, kind, text, button = null] of cases) {
    test(what, () => {
      const model = moveNotice(head, desk, flags);
      assert.deepEqual([model.kind, model.text, model.button], [kind, text, button]);
      assert.equal(model.action, { [FINISH_NOW]: 'finish', [DISMISS]: 'dismiss' }[button] ?? null);
    });
  }

  test('a damaged note still reads', () => {
    assert.match(noteText({ removed: 'Ann', sent: 'many', manual: [3, 'Cleo'], at: null }),
      /^A trader was taken off the desk at  and .* Cleo could not be given the key/);
  });

  test('sends are refused while a move is being finished and once the desk has moved', () => {
    assert.equal(sendRefused(idle, live), false);
    assert.equal(sendRefused({ ...idle, moveBusy: true }, live), true);
    assert.equal(sendRefused(idle, moved), true);
  });
});

describe('what a trader screen does with a finished move', () => {
  const moved = deskOf([[1, 'Ann', true], [2, 'Bob', true], [3, 'Cleo', false]], { removed: [1], moved: [[4], [2]] });
  const box = { privateJwk: { kty: 'EC' }, publicKey: BOX_A };
  const cases = [
    ['taken off', moved, { id: tid(1), box }, 'off'],
    ['an entry in the second part, and a key to open it', moved, { id: tid(2), box }, 'open'],
    ['no entry', moved, { id: tid(3), box }, 'not-given'],
    ['an entry, but this app holds no key-exchange key', moved, { id: tid(2) }, 'not-given'],
    ['no move yet', deskOf([[2, 'Bob', true]]), { id: tid(2), box }, 'none'],
  ];
  for (const [what, live, member, kind] of cases) {
    test(what, () => {
      const plan = followPlan(live, member);
      assert.equal(plan.kind, kind);
      if (kind === 'open') assert.equal(plan.entry.id, tid(2));
    });
  }
});

describe('opening a moved desk again', () => {
  const A = 'a'.repeat(32);
  const B = 'b'.repeat(32);
  const C = 'c'.repeat(32);
  const cases = [
    ['moved, and the new entry is here', { [A]: { movedTo: B }, [B]: {} }, A, B],
    ['moved, but the new entry is missing: the old console opens', { [A]: { movedTo: B } }, A, null],
    ['not moved', { [A]: {} }, A, null],
    ['moved twice: one link at a time', { [A]: { movedTo: B }, [B]: { movedTo: C }, [C]: {} }, A, B],
    ['a name that is no entry of the map', { [A]: {} }, '__proto__', null],
  ];
  for (const [what, heads, channel, want] of cases) {
    test(`head: ${what}`, () => assert.equal(movedHead(heads, channel), want));
  }

  test('trader: a stored moved record leads to the recorded code with the same head key', () => {
    const store = memoryStore({ [movedKey(A)]: { code: CODE_B, at: 9 }, [movedKey(C)]: { code: 'LMR1zz', at: 9 } });
    assert.equal(movedInvite(store, A, KEY_A), `${CODE_B}.${KEY_A}`);
    assert.equal(movedInvite(store, B, KEY_A), null, 'not moved');
    assert.equal(movedInvite(store, C, KEY_A), null, 'a damaged record');
  });
});
