import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  LIMITS, apply, cleanText, emptyLive, logDesk, moveEntry, nextHeadNumber, reserveItemIds,
  stampHead, targets,
} from '../../page/src/desk/live.js';
import { BOARD, ESCALATION } from '../../page/src/desk/signal.js';
import { emptyPolicy } from '../../page/src/desk/limits.js';
import { KEY_A, KEY_B, BOX_A, tid, rec, headRec, feed } from './live-helpers.js';
const keyOf = (n) => `K${String(n).padStart(3, '0')}`.padEnd(87, 'k');

const T1 = tid(1);
const T2 = tid(2);
const join = (id, name = 'Ann', location = 'London', x) => ({ t: 'join', id, name, location, x });
const send = (signal, items) => ({ t: 'send', signal, items });
const markEv = (item, state, by) => ({ t: 'mark', item, state, by });
const NONCE = '0123456789abcdef01234567';
const movePart = (part, of, to = [{ id: T1, n: NONCE, c: 'wrapped' }]) =>
  ({ t: 'move', part, of, e: KEY_B, to });

/** A live desk with trader T1 bound to KEY_A and one open item s1 for T1 sent at 1000. */
function deskWithItem() {
  const live = emptyLive();
  apply(live, rec(1, 500, join(T1, 'Ann', 'London', BOX_A), { signer: KEY_A }));
  apply(live, headRec(2, 1000, send('risk', [{ id: 's1', person: T1 }])));
  return live;
}

describe('emptyLive and LIMITS', () => {
  test('a fresh live desk', () => {
    const live = emptyLive();
    assert.deepEqual(LIMITS, { people: 50, name: 40, location: 30, items: 100 });
    assert.equal(live.name, '');
    assert.deepEqual(live.desk.board, BOARD.map((s) => ({ ...s })));
    assert.deepEqual(live.desk.escalation, { ...ESCALATION });
    assert.deepEqual([live.desk.people, live.desk.items], [[], []]);
    assert.equal(live.last, 0);
    assert.ok(live.removed instanceof Set && live.removed.size === 0);
    assert.deepEqual(live.policy, emptyPolicy());
    assert.deepEqual(
      [live.former, live.hits, live.rejected, live.moving, live.policyAt, live.boardAt, live.moved,
        live.reserved, live.rejectedCount, live.trimmed, live.headLast],
      [[], [], [], [], null, null, null, 0, 0, { count: 0, at: null }, 0]);
    // Two fresh desks share nothing.
    emptyLive().desk.board[0].label = 'x';
    assert.equal(emptyLive().desk.board[0].label, 'Cut risk now');
  });
});

describe('cleanText', () => {
  const cases = [
    ['  Ann \u0007Lee  ', 40, 'Ann Lee'],
    ['\u0000\u001fx\u0020', 40, 'x'],
    [null, 40, ''],
    [undefined, 40, ''],
    [12.5, 40, '12.5'],
    [true, 40, 'true'],
    [{ toString: 1 }, 40, ''],
    [['a'], 40, ''],
    ['abcdef', 3, 'abc'],
    // Trimming comes before the cut, so a cut text may end in a space.
    ['  ab cd', 3, 'ab '],
    ['😀😀', 3, '😀\ud83d'],
  ];
  for (const [v, n, want] of cases) {
    test(`${JSON.stringify(v)} to ${n}`, () => assert.equal(cleanText(v, n), want));
  }
});

describe('the general rule', () => {
  test('a record not above last, or with no finite ts, is not consumed', () => {
    const live = emptyLive();
    assert.equal(apply(live, headRec(3, 10, { t: 'remove', id: T1 })), true);
    for (const r of [headRec(3, 20, { t: 'remove', id: T2 }), headRec(2, 20, { t: 'remove', id: T2 }),
      headRec(4, undefined, { t: 'remove', id: T2 }), headRec(4, '20', { t: 'remove', id: T2 }),
      headRec(4.5, 20, { t: 'remove', id: T2 }), headRec('5', 20, { t: 'remove', id: T2 }),
      headRec(5, NaN, { t: 'remove', id: T2 })]) {
      assert.equal(apply(live, r), false);
    }
    assert.equal(live.last, 3);
    assert.deepEqual([...live.removed], [T1]);
  });

  test('a head event without the head signature is consumed without effect', () => {
    const live = emptyLive();
    const evs = [
      { t: 'board', name: 'X', board: BOARD, escalation: ESCALATION },
      { t: 'remove', id: T1 },
      send('risk', [{ id: 's1', person: T1 }]),
      { t: 'cancel', item: 's1' },
      { t: 'policy', policy: {}, items: [] },
      movePart(1, 1),
    ];
    evs.forEach((ev, i) => {
      assert.equal(apply(live, rec(i + 1, 10, ev, { signer: KEY_A })), false, ev.t);
    });
    assert.equal(live.last, evs.length);
    assert.equal(live.boardAt, null);
    assert.equal(live.removed.size, 0);
    assert.equal(live.desk.items.length, 0);
    assert.equal(live.policyAt, null);
    assert.deepEqual(live.moving, []);
  });

  test('unknown types and payloads that are not objects are consumed and ignored', () => {
    const live = emptyLive();
    const evs = [{ t: 'hello' }, { t: 'constructor' }, { t: '__proto__' }, null, [], 'board', 5,
      { t: 5 }, {}];
    evs.forEach((ev, i) => assert.equal(apply(live, headRec(i + 1, 10, ev)), false));
    assert.equal(live.last, evs.length);
  });
});

describe('board', () => {
  test('replaces the signals, cleans labels and reads sticky loosely', () => {
    const live = emptyLive();
    const board = [
      { id: 'a', key: '1', label: '  Go\u0001 now  ', colour: '#ABCDEF', sticky: 0, extra: 1 },
      { id: 'b', key: '2', label: 'B', colour: '#000000', sticky: 'yes' },
      { id: 'c', key: '3', label: 'C', colour: '#000000', sticky: '' },
      { id: 'd', key: '4', label: 'D', colour: '#000000' },
    ];
    assert.equal(apply(live, headRec(1, 77, { t: 'board', name: ' Desk\u0000 A ', board,
      escalation: { growMs: 5, notifyMs: 5 } })), true);
    assert.deepEqual(live.desk.board, [
      { id: 'a', key: '1', label: 'Go now', colour: '#ABCDEF', sticky: false },
      { id: 'b', key: '2', label: 'B', colour: '#000000', sticky: true },
      { id: 'c', key: '3', label: 'C', colour: '#000000', sticky: false },
      { id: 'd', key: '4', label: 'D', colour: '#000000', sticky: false },
    ]);
    assert.deepEqual(live.desk.escalation, { growMs: 5, notifyMs: 5 });
    assert.equal(live.name, 'Desk A');
    assert.equal(live.boardAt, 77);
    // The live board shares nothing with the payload.
    board[0].label = 'changed';
    assert.equal(live.desk.board[0].label, 'Go now');
  });

  test('an empty name keeps the name; a bad escalation keeps the escalation', () => {
    const live = emptyLive();
    apply(live, headRec(1, 1, { t: 'board', name: 'First', board: BOARD }));
    const cases = [
      { name: '', escalation: { growMs: 100, notifyMs: 50 } },
      { name: '  ', escalation: { growMs: 0, notifyMs: 50 } },
      { name: null, escalation: { growMs: '5', notifyMs: 50 } },
      { escalation: 'fast' },
    ];
    cases.forEach((c, i) => {
      const board = [{ id: `n${i}`, key: '1', label: 'L', colour: '#123456', sticky: true }];
      assert.equal(apply(live, headRec(i + 2, 10 + i, { t: 'board', board, ...c })), true);
      assert.equal(live.desk.board[0].id, `n${i}`);
    });
    assert.equal(live.name, 'First');
    assert.deepEqual(live.desk.escalation, { ...ESCALATION });
  });

  test('a board that fails its check is ignored', () => {
    const live = emptyLive();
    const meaning = (label) => [{ id: 'a', key: '1', label, colour: '#000000' }];
    for (const [i, board] of [[], 'x', null, [{ id: 'a', key: '0', label: 'x', colour: '#000000' }],
      BOARD.concat(BOARD),
      // meanings that clean to nothing: the desk would keep a board its stored copy cannot hold
      meaning('\u0001\u0002'), meaning(' \u001f \u0000 '), meaning('\t\n\r')].entries()) {
      assert.equal(apply(live, headRec(i + 1, 1, { t: 'board', name: 'N', board })), false);
    }
    assert.equal(live.name, '');
    assert.equal(live.boardAt, null);
  });
});

describe('join', () => {
  test('an unsigned join adds an unverified trader; an empty location becomes Desk', () => {
    const live = emptyLive();
    assert.equal(apply(live, rec(1, 50, join(T1, '  Ann ', ''))), true);
    assert.deepEqual(live.desk.people, [{ id: T1, name: 'Ann', location: 'Desk', joined: 50 }]);
  });

  test('a signed join binds key and box and counts even with no other change', () => {
    const live = emptyLive();
    apply(live, rec(1, 50, join(T1)));
    assert.equal(apply(live, rec(2, 60, join(T1, 'Ann', 'London', BOX_A), { signer: KEY_A })), true);
    assert.deepEqual(live.desk.people,
      [{ id: T1, name: 'Ann', location: 'London', joined: 50, key: KEY_A, box: BOX_A, boundAt: 2 }]);
    // The same signed join again changes nothing.
    assert.equal(apply(live, rec(3, 70, join(T1, 'Ann', 'London', BOX_A), { signer: KEY_A })), false);
  });

  test('a binding join without a valid x keeps no box for good', () => {
    const raw = Buffer.from(BOX_A, 'base64url');
    raw[64] ^= 1;
    const cases = [
      ['too short', 'short'],
      ['a key text that decodes to no point', 'X'.repeat(87)],
      ['all zeros', Buffer.from(Uint8Array.of(4, ...new Uint8Array(64))).toString('base64url')],
      ['off the curve by one bit', raw.toString('base64url')],
    ];
    for (const [what, x] of cases) {
      const live = emptyLive();
      assert.equal(apply(live, rec(1, 50, join(T1, 'Ann', 'London', x), { signer: KEY_A })), true, what);
      apply(live, rec(2, 60, join(T1, 'Ann', 'London', BOX_A), { signer: KEY_A }));
      assert.equal(live.desk.people[0].key, KEY_A, what);
      assert.equal('box' in live.desk.people[0], false, what);
    }
  });

  test('a join for a bound id by another key, or unsigned, is rejected', () => {
    const live = emptyLive();
    apply(live, rec(1, 50, join(T1, 'Ann', 'London'), { signer: KEY_A }));
    assert.equal(apply(live, rec(2, 60, join(T1, 'Mallory', 'Paris'), { signer: KEY_B })), true);
    assert.equal(apply(live, rec(3, 70, join(T1, 'Mallory', 'Paris'))), true);
    assert.deepEqual(live.desk.people[0], { id: T1, name: 'Ann', location: 'London', joined: 50, key: KEY_A, boundAt: 1 });
    assert.equal(live.rejectedCount, 2);
    assert.deepEqual(live.rejected, [
      { q: 2, ts: 60, t: 'join', person: T1 }, { q: 3, ts: 70, t: 'join', person: T1 }]);
  });

  test('renames by the bound key count; an empty location is stored empty', () => {
    const live = emptyLive();
    apply(live, rec(1, 50, join(T1, 'Ann', 'London'), { signer: KEY_A }));
    assert.equal(apply(live, rec(2, 60, join(T1, 'Anna', ''), { signer: KEY_A })), true);
    assert.deepEqual([live.desk.people[0].name, live.desk.people[0].location, live.desk.people[0].joined],
      ['Anna', '', 50]);
  });

  test('ignored joins', () => {
    const live = emptyLive();
    apply(live, headRec(1, 1, { t: 'remove', id: T2 }));
    const bad = [join('ABCDEF0123456789'), join('0123'), join(T1, '  '), join(T1, '\u0001'),
      join(T2), { ...join(T2), id: 5 }];
    bad.forEach((ev, i) => assert.equal(apply(live, rec(i + 2, 10, ev, { signer: KEY_A })), false));
    // A removed id never joins again, signed or not.
    assert.equal(apply(live, rec(20, 10, join(T2))), false);
    assert.deepEqual(live.desk.people, []);
  });

  test('names and locations are cleaned to 40 and 30', () => {
    const live = emptyLive();
    apply(live, rec(1, 1, join(T1, 'n'.repeat(45), 'l'.repeat(35))));
    assert.equal(live.desk.people[0].name.length, 40);
    assert.equal(live.desk.people[0].location.length, 30);
  });

  test('bidirectional controls go with the control characters, in names and meanings', () => {
    const bidi = ['\u200e', '\u200f', '\u061c', '\u202a', '\u202b', '\u202c', '\u202d', '\u202e', '\u2066', '\u2067', '\u2068', '\u2069'];
    for (const c of bidi) {
      const live = emptyLive();
      apply(live, rec(1, 1, join(T1, `${c}Ann${c}ikram`, `Lon${c}don`)));
      assert.deepEqual([live.desk.people[0].name, live.desk.people[0].location], ['Annikram', 'London'], escape(c));
    }
    const live = emptyLive();
    const board = BOARD.map((s, i) => (i ? s : { ...s, label: '\u202eCut risk now' }));
    apply(live, headRec(1, 1, { t: 'board', name: '\u2067Rates\u2069', board, escalation: ESCALATION }));
    assert.equal(live.name, 'Rates');
    assert.equal(live.desk.board[0].label, 'Cut risk now');
  });

  test('with 50 traders a new id is ignored while a rename still counts', () => {
    const live = emptyLive();
    for (let i = 0; i < 50; i++) apply(live, rec(i + 1, i, join(tid(i + 1), `T${i}`)));
    assert.equal(live.desk.people.length, 50);
    // Refused and noted by id, once however many joins it sends.
    assert.equal(apply(live, rec(51, 99, join(tid(51), 'Late'))), true);
    assert.equal(apply(live, rec(52, 99, join(tid(51), 'Late'))), false);
    assert.deepEqual(live.refused, [tid(51)]);
    assert.equal(apply(live, rec(53, 99, join(tid(3), 'Renamed'))), true);
    assert.equal(live.desk.people.length, 50);
    assert.equal(live.desk.people[2].name, 'Renamed');
  });

  test('a full desk: a signed join takes the place of the most recent unsigned entry', () => {
    const live = emptyLive();
    // 48 signed traders and two unsigned entries, the later one joined last but one.
    for (let i = 0; i < 50; i++) {
      const unsigned = i === 10 || i === 20;
      apply(live, rec(i + 1, i === 20 ? 900 : 100 + i, join(tid(i + 1), `T${i}`), unsigned ? {} : { signer: keyOf(i) }));
    }
    assert.equal(apply(live, rec(51, 1000, join(tid(51), 'Unsigned late'))), true, 'an unsigned join is refused');
    assert.deepEqual(live.refused, [tid(51)]);
    assert.equal(apply(live, rec(52, 1001, join(tid(52), 'Signed', 'Oslo', BOX_A), { signer: KEY_A })), true);
    assert.equal(live.desk.people.length, 50);
    assert.deepEqual(live.former.map((p) => p.name), ['T20'], 'the most recent unsigned entry gave way');
    assert.equal(live.desk.people.at(-1).name, 'Signed');
    assert.equal(apply(live, rec(53, 1002, join(tid(53), 'Signed 2'), { signer: KEY_B })), true);
    assert.deepEqual(live.former.map((p) => p.name), ['T20', 'T10']);
    // Nobody unsigned is left to give way: a signed join is refused too, and counted by id.
    assert.equal(apply(live, rec(54, 1003, join(tid(54), 'Signed 3'), { signer: keyOf(99) })), true);
    assert.deepEqual(live.refused, [tid(51), tid(54)]);
    assert.equal(live.desk.people.length, 50);
    // A refused trader that gets on the desk later is no longer counted.
    apply(live, headRec(55, 1004, { t: 'remove', id: tid(1) }));
    assert.equal(apply(live, rec(56, 1005, join(tid(54), 'Signed 3'), { signer: keyOf(99) })), true);
    assert.deepEqual(live.refused, [tid(51)]);
  });

  test('join numbers: an older signed join, or an unnumbered one after a numbered one, is ignored', () => {
    const live = emptyLive();
    const signed = { signer: KEY_A };
    const numbered = (jn, name, location = 'London') => ({ ...join(T1, name, location), jn });
    assert.equal(apply(live, rec(1, 0, join(T1, 'Ann'), signed)), true);
    // A desk made before numbering: unnumbered joins still count.
    assert.equal(apply(live, rec(2, 100000, join(T1, 'Ann', 'Paris'), signed)), true);
    assert.equal(apply(live, rec(3, 200000, numbered(5, 'Ann B'), signed)), true);
    const cases = [
      ['the same number again', numbered(5, 'Old name'), false],
      ['an older number', numbered(4, 'Old name', 'Paris'), false],
      ['no number after a numbered one', join(T1, 'Old name', 'Paris'), false],
      ['a number that is no running number', numbered('9', 'Old name'), false],
      ['a newer number', numbered(6, 'Ann C', 'Tokyo'), true],
    ];
    let q = 4;
    for (const [what, ev, counts] of cases) {
      const ts = 200000 + q * 61000;
      assert.equal(apply(live, rec(q++, ts, ev, signed)), counts, what);
    }
    assert.deepEqual([live.desk.people[0].name, live.desk.people[0].location, live.desk.people[0].jn], ['Ann C', 'Tokyo', 6]);
  });

  test("a trader's name and location change at most once a minute", () => {
    const live = emptyLive();
    apply(live, rec(1, 0, join(T1, 'Ann'), { signer: KEY_A }));
    const at = (q, ts, name, jn) => apply(live, rec(q, ts, { ...join(T1, name), jn }, { signer: KEY_A }));
    assert.equal(at(2, 1000, 'Ann 1', 1), true, 'the first change counts');
    assert.equal(at(3, 30000, 'Ann 2', 2), false, 'one within the minute is ignored');
    assert.equal(at(4, 60999, 'Ann 3', 3), false);
    assert.equal(live.desk.people[0].name, 'Ann 1');
    assert.equal(at(5, 61000, 'Ann 4', 4), true, 'a minute on, a change counts again');
    assert.equal(live.desk.people[0].name, 'Ann 4');
    // The same details again are no change, whenever they come.
    assert.equal(at(6, 61500, 'Ann 4', 5), false);
  });
});

describe('remove', () => {
  test('takes the trader off, cancels open items, keeps closed ones, and bars the id', () => {
    const live = deskWithItem();
    apply(live, headRec(3, 1100, send('call', [{ id: 's2', person: T1 }, { id: 's3', person: T2 }])));
    apply(live, rec(4, 1200, markEv('s2', 'done', T1), { signer: KEY_A }));
    assert.equal(apply(live, headRec(5, 900, { t: 'remove', id: T1 })), true);
    assert.deepEqual(live.desk.people, []);
    assert.equal(live.former.length, 1);
    assert.equal(live.former[0].key, KEY_A);
    assert.ok(live.removed.has(T1));
    const [s1, s2, s3] = live.desk.items;
    // Cancelled no earlier than sent.
    assert.equal(s1.times.cancelled, 1000);
    assert.equal(s2.times.cancelled, undefined);
    assert.equal(s3.times.cancelled, undefined);
    assert.equal(apply(live, rec(6, 1300, join(T1), { signer: KEY_A })), false);
  });

  test('an id not on the desk goes into removed with no entry moving', () => {
    const live = emptyLive();
    assert.equal(apply(live, headRec(1, 1, { t: 'remove', id: T2 })), true);
    assert.deepEqual([[...live.removed], live.former], [[T2], []]);
    assert.equal(apply(live, headRec(2, 1, { t: 'remove', id: 'nobody' })), false);
  });
});

describe('send', () => {
  test('adds items, skips bad and repeated entries, raises reserved', () => {
    const live = deskWithItem();
    const items = [{ id: 's1', person: T1 }, { id: 's9', person: T2 }, { id: 's9', person: T1 },
      { id: 'x1', person: T1 }, { id: 's10', person: 'T1' }, null, 's11', { id: 's0007', person: T1 }];
    assert.equal(apply(live, headRec(3, 2000, send('go', items))), true);
    assert.deepEqual(live.desk.items.slice(1), [
      { id: 's9', signal: 'go', person: T2, from: 'Head of desk', q: 3, times: { sent: 2000 } },
      { id: 's0007', signal: 'go', person: T1, from: 'Head of desk', q: 3, times: { sent: 2000 } },
    ]);
    assert.equal(live.reserved, 9);
  });

  test('ignored sends: unknown signal, not a list, or more than 100 entries', () => {
    const live = emptyLive();
    const many = (n) => Array.from({ length: n }, (_, i) => ({ id: `s${i + 1}`, person: T1 }));
    assert.equal(apply(live, headRec(1, 1, send('nope', many(1)))), false);
    assert.equal(apply(live, headRec(2, 1, send('risk', { id: 's1', person: T1 }))), false);
    assert.equal(apply(live, headRec(3, 1, send('risk', many(101)))), false);
    assert.equal(apply(live, headRec(4, 1, send(['risk'], many(1)))), false);
    assert.equal(apply(live, headRec(5, 1, send('risk', [{ id: 's1', person: T1 }, { id: 's1', person: T1 }]))), true);
    assert.equal(apply(live, headRec(6, 1, send('risk', [{ id: 's1', person: T1 }]))), false);
    assert.equal(live.desk.items.length, 1);
    assert.equal(apply(live, headRec(7, 1, send('limits', many(100)))), true);
    assert.equal(live.desk.items.length, 100);
    assert.equal(live.desk.items[1].signal, 'limits');
  });
});

describe('mark and cancel', () => {
  test('done on a fresh item fills every time alike, and later answers change nothing', () => {
    const live = deskWithItem();
    assert.equal(apply(live, rec(3, 900, markEv('s1', 'done', T1), { signer: KEY_A })), true);
    assert.deepEqual(live.desk.items[0].times, { sent: 1000, delivered: 1000, seen: 1000, done: 1000 });
    assert.equal(apply(live, rec(4, 5000, markEv('s1', 'seen', T1), { signer: KEY_A })), false);
    assert.equal('unverified' in live.desk.items[0], false);
  });

  test('ignored marks', () => {
    const live = deskWithItem();
    const cases = [markEv('s1', 'cancelled', T1), markEv('s1', 'sent', T1), markEv('s1', 'seen', T2),
      markEv('s2', 'seen', T1), markEv(['s1'], 'seen', T1)];
    cases.forEach((ev, i) => assert.equal(apply(live, rec(i + 3, 2000, ev, { signer: KEY_A })), false));
    assert.deepEqual(live.desk.items[0].times, { sent: 1000 });
    assert.equal(live.rejectedCount, 0);
  });

  test('a wrong key rejects on an open item and is ignored on a closed one', () => {
    const live = deskWithItem();
    assert.equal(apply(live, rec(3, 2000, markEv('s1', 'seen', T1), { signer: KEY_B })), true);
    assert.equal(apply(live, rec(4, 2000, markEv('s1', 'seen', T1))), true);
    assert.deepEqual(live.rejected, [{ q: 3, ts: 2000, t: 'mark', person: T1 },
      { q: 4, ts: 2000, t: 'mark', person: T1 }]);
    assert.deepEqual(live.desk.items[0].times, { sent: 1000 });
    apply(live, headRec(5, 2100, { t: 'cancel', item: 's1' }));
    assert.equal(apply(live, rec(6, 2200, markEv('s1', 'seen', T1), { signer: KEY_B })), false);
    assert.equal(live.rejectedCount, 2);
  });

  test('an unverified answer flags the item for good; a person off the desk too', () => {
    const live = emptyLive();
    apply(live, rec(1, 1, join(T1)));
    apply(live, headRec(2, 10, send('risk', [{ id: 's1', person: T1 }, { id: 's2', person: T2 }])));
    assert.equal(apply(live, rec(3, 20, markEv('s1', 'delivered', T1))), true);
    assert.equal(live.desk.items[0].unverified, true);
    // T1 binds a key now; its signed answer does not clear the flag.
    apply(live, rec(4, 30, join(T1), { signer: KEY_A }));
    assert.equal(apply(live, rec(5, 40, markEv('s1', 'seen', T1), { signer: KEY_A })), true);
    assert.equal(live.desk.items[0].unverified, true);
    // T2 never joined: the answer moves the item, flagged.
    assert.equal(apply(live, rec(6, 50, markEv('s2', 'seen', T2), { signer: KEY_B })), true);
    assert.deepEqual(live.desk.items[1].times, { sent: 10, delivered: 50, seen: 50 });
    assert.equal(live.desk.items[1].unverified, true);
  });

  test('cancel needs the head and an open item', () => {
    const live = deskWithItem();
    assert.equal(apply(live, rec(3, 1500, { t: 'cancel', item: 's1' }, { signer: KEY_A })), false);
    assert.equal(apply(live, headRec(4, 1500, { t: 'cancel', item: 's1' })), true);
    assert.equal(live.desk.items[0].times.cancelled, 1500);
    assert.equal(apply(live, headRec(5, 1600, { t: 'cancel', item: 's1' })), false);
    assert.equal(apply(live, headRec(6, 1600, { t: 'cancel', item: 's99' })), false);
  });
});

describe('guard', () => {
  test('hits from traders on the desk, signed or not, with cleaned fields', () => {
    const live = deskWithItem();
    apply(live, rec(3, 1, join(T2)));
    const ev = (by, extra) => ({ t: 'guard', by, rule: ' Max\u0002 lot ', symbol: 'EURUSD', lot: 2, action: 'closed', ...extra });
    assert.equal(apply(live, rec(4, 10, ev(T1), { signer: KEY_A })), true);
    assert.equal(apply(live, rec(5, 11, ev(T1, { lot: '2', action: 'close' }))), true);
    assert.equal(apply(live, rec(6, 12, ev(T2, { rule: 'r'.repeat(90), symbol: 's'.repeat(25) }), { signer: KEY_A })), true);
    assert.deepEqual(live.hits[0], { q: 4, ts: 10, person: T1, unsigned: false, rule: 'Max lot', symbol: 'EURUSD', lot: 2, action: 'closed' });
    assert.deepEqual([live.hits[1].unsigned, live.hits[1].lot, live.hits[1].action], [true, null, 'warned']);
    assert.deepEqual([live.hits[2].unsigned, live.hits[2].rule.length, live.hits[2].symbol.length], [true, 80, 20]);
  });

  test('a trader taken off the desk, or never on it, reports nothing; the 501st hit drops the oldest', () => {
    const live = deskWithItem();
    apply(live, headRec(3, 1, { t: 'remove', id: T1 }));
    assert.equal(apply(live, rec(4, 1, { t: 'guard', by: T1, rule: 'x' })), false);
    assert.equal(apply(live, rec(5, 1, { t: 'guard', by: T2, rule: 'x' })), false);
    apply(live, rec(6, 1, join(T2)));
    for (let i = 0; i < 501; i++) apply(live, rec(7 + i, i, { t: 'guard', by: T2, rule: `r${i}` }));
    assert.equal(live.hits.length, 500);
    assert.equal(live.hits[0].rule, 'r1');
    assert.equal(live.hits[499].rule, 'r500');
  });
});

describe('policy', () => {
  test('cleans the policy and gives each trader on the desk one open notice', () => {
    const live = deskWithItem();
    apply(live, rec(3, 1, join(T2)));
    const items = [{ id: 's5', person: T1, note: 'first' }, { id: 's6', person: T1, note: ' second\u0003 ' },
      { id: 's7', person: tid(9), note: 'not on desk' }, { id: 's1', person: T2, note: 'used id' },
      { id: 's8', person: T2, note: 'n'.repeat(310) }];
    assert.equal(apply(live, headRec(4, 3000, { t: 'policy', policy: { base: { maxLot: 0.375 }, master: 140 }, items })), true);
    assert.equal(live.policy.base.maxLot, 0.38);
    assert.equal(live.policy.master, 100);
    assert.equal(live.policyAt, 3000);
    const byId = Object.fromEntries(live.desk.items.map((i) => [i.id, i]));
    assert.deepEqual(byId.s5, { id: 's5', signal: 'limits', person: T1, from: 'Head of desk', q: 4,
      times: { sent: 3000, cancelled: 3000 }, note: 'first' });
    assert.deepEqual(byId.s6.times, { sent: 3000 });
    assert.equal(byId.s6.note, 'second');
    assert.equal(byId.s7, undefined);
    assert.equal(byId.s8.note.length, 300);
    // The risk signal s1 is not a limits notice: still open.
    assert.deepEqual(byId.s1.times, { sent: 1000 });
    assert.equal(live.reserved, 8);
  });

  test('a newer notice cancels the older open one; a list cleans to the empty policy', () => {
    const live = deskWithItem();
    apply(live, headRec(3, 100, { t: 'policy', policy: {}, items: [{ id: 's2', person: T1 }] }));
    assert.equal(apply(live, headRec(4, 200, { t: 'policy', policy: [], items: 'none' })), true);
    assert.deepEqual(live.policy, emptyPolicy());
    apply(live, headRec(5, 300, { t: 'policy', policy: {}, items: [{ id: 's3', person: T1 }] }));
    assert.deepEqual(live.desk.items.map((i) => i.times.cancelled ?? null), [null, 300, null]);
    assert.equal(live.desk.items[2].note, '');
  });

  test('ignored policies; only the first 100 entries count', () => {
    const live = deskWithItem();
    assert.equal(apply(live, headRec(3, 1, { t: 'policy', policy: null })), false);
    assert.equal(apply(live, headRec(4, 1, { t: 'policy', policy: 'x' })), false);
    assert.equal(live.policyAt, null);
    const items = Array.from({ length: 101 }, (_, i) => ({ id: `s${100 + i}`, person: i === 100 ? T1 : tid(9) }));
    apply(live, headRec(5, 1, { t: 'policy', policy: {}, items }));
    assert.equal(live.desk.items.length, 1);
  });
});

describe('move', () => {
  const fresh = () => emptyLive();
  const run = (live, parts) => parts.map((ev, i) => apply(live, headRec(live.last + 1, 100 + i, ev)));

  test('parts 1, 2, 3 of 3 finish the move on the last one', () => {
    const live = fresh();
    assert.deepEqual(run(live, [movePart(1, 3), movePart(2, 3), movePart(3, 3)]), [false, false, true]);
    assert.deepEqual(live.moved, { q: 3, ts: 102, parts: [1, 2, 3].map(() => ({ e: KEY_B, to: [{ id: T1, n: NONCE, c: 'wrapped' }] })) });
    assert.deepEqual(live.moving, []);
  });

  test('parts out of line, repeated or of a bad size count for nothing', () => {
    let live = fresh();
    assert.deepEqual(run(live, [movePart(1, 3), movePart(3, 3)]), [false, false]);
    assert.equal(live.moving.length, 1);
    live = fresh();
    assert.deepEqual(run(live, [movePart(2, 2)]), [false]);
    assert.deepEqual(live.moving, []);
    for (const [part, of] of [[1, 21], [0, 1], [2, 1], [1.5, 2], ['1', 1], [1, '1'], [1, 0]]) {
      live = fresh();
      assert.equal(run(live, [movePart(part, of)])[0], false, `${part} of ${of}`);
      assert.deepEqual([live.moving, live.moved], [[], null]);
    }
    live = fresh();
    assert.deepEqual(run(live, [{ ...movePart(1, 1), e: 'short' }, { ...movePart(1, 1), to: {} }]), [false, false]);
    assert.equal(live.moved, null);
  });

  test('a second part 1 starts afresh', () => {
    const live = fresh();
    const other = [{ id: T2, n: NONCE, c: 'again' }];
    assert.deepEqual(run(live, [movePart(1, 2), movePart(1, 2, other), movePart(2, 2)]), [false, false, true]);
    assert.deepEqual(live.moved.parts.map((p) => p.to[0].id), [T2, T1]);
  });

  test('entries are filtered, reduced and capped at 50; an empty part still counts', () => {
    const live = fresh();
    const good = (i) => ({ id: tid(i + 1), n: NONCE, c: 'c', extra: true });
    const to = [{ id: 'bad', n: NONCE, c: 'c' }, { id: T1, n: NONCE.toUpperCase(), c: 'c' },
      { id: T1, n: NONCE, c: 'c'.repeat(400) }, { id: T1, n: NONCE, c: 5 }, null,
      ...Array.from({ length: 55 }, (_, i) => good(i))];
    assert.deepEqual(run(live, [movePart(1, 2, to), movePart(2, 2, [null])]), [false, true]);
    const [first, second] = live.moved.parts;
    assert.equal(first.to.length, 50);
    assert.deepEqual(first.to[0], { id: tid(1), n: NONCE, c: 'c' });
    assert.deepEqual(second.to, []);
  });

  test('after a finished move only last advances', () => {
    const live = deskWithItem();
    apply(live, headRec(3, 5, movePart(1, 1)));
    const before = JSON.stringify({ ...live, last: 0, removed: [...live.removed] });
    const evs = [{ t: 'board', name: 'New', board: BOARD }, send('risk', [{ id: 's5', person: T1 }]),
      movePart(1, 1), { t: 'remove', id: T1 }, markEv('s1', 'seen', T1)];
    evs.forEach((ev, i) => assert.equal(apply(live, rec(4 + i, 9, ev, { head: true, signer: KEY_A })), false));
    assert.equal(live.last, 8);
    assert.equal(JSON.stringify({ ...live, last: 0, removed: [...live.removed] }), before);
  });
});

describe('rejected list', () => {
  test('keeps the latest 50 and counts them all', () => {
    const live = deskWithItem();
    for (let i = 0; i < 60; i++) apply(live, rec(3 + i, i, join(T1, 'Eve'), { signer: KEY_B }));
    assert.equal(live.rejectedCount, 60);
    assert.equal(live.rejected.length, 50);
    assert.equal(live.rejected[0].q, 13);
  });
});

describe('reserveItemIds', () => {
  test('two reservations before either send comes back are disjoint; replay goes on above them', () => {
    const live = deskWithItem();
    assert.deepEqual(reserveItemIds(live, 2), ['s2', 's3']);
    assert.deepEqual(reserveItemIds(live, 3), ['s4', 's5', 's6']);
    assert.deepEqual(reserveItemIds(live, 0), []);
    assert.equal(live.reserved, 6);
    apply(live, headRec(3, 1, send('risk', [{ id: 's40', person: T1 }])));
    assert.deepEqual(reserveItemIds(live, 1), ['s41']);
  });

  test('the highest item on the desk counts when reserved lags behind', () => {
    const live = deskWithItem();
    live.reserved = 0;
    assert.deepEqual(reserveItemIds(live, 0), []);
    assert.equal(live.reserved, 1);
    assert.deepEqual(reserveItemIds(live, 1), ['s2']);
  });
});

describe('moveEntry and logDesk', () => {
  test('the first entry for the trader with its part key; null otherwise', () => {
    const live = emptyLive();
    assert.equal(moveEntry(live, T1), null);
    apply(live, headRec(1, 1, { t: 'move', part: 1, of: 2, e: KEY_A, to: [{ id: T2, n: NONCE, c: 'a' }] }));
    apply(live, headRec(2, 1, { t: 'move', part: 2, of: 2, e: KEY_B, to: [{ id: T1, n: NONCE, c: 'b' }, { id: T1, n: NONCE, c: 'c' }] }));
    assert.deepEqual(moveEntry(live, T1), { e: KEY_B, entry: { id: T1, n: NONCE, c: 'b' } });
    assert.deepEqual(moveEntry(live, T2), { e: KEY_A, entry: { id: T2, n: NONCE, c: 'a' } });
    assert.equal(moveEntry(live, tid(7)), null);
  });

  test('logDesk lists former traders after those on the desk', () => {
    const live = emptyLive();
    apply(live, rec(1, 1, join(T1, 'Ann')));
    apply(live, rec(2, 2, join(T2, 'Bob')));
    apply(live, headRec(3, 3, { t: 'remove', id: T1 }));
    const d = logDesk(live);
    assert.deepEqual(d.people.map((p) => p.name), ['Bob', 'Ann']);
    assert.equal(d.items, live.desk.items);
    assert.deepEqual(live.desk.people.map((p) => p.name), ['Bob']);
  });
});

describe('targets', () => {
  test('traders by join time with keys q to p; groups by location with keys s to l', () => {
    const live = emptyLive();
    const places = ['Zug', 'London', 'london', 'Paris', 'Oslo', 'Bern', 'Rome', 'Kyiv', 'Ürümqi'];
    // Joined out of desk order, with one tie kept in desk order.
    const joinedAt = [5, 3, 3, 1, 2, 4, 6, 7, 8, 9, 10];
    joinedAt.forEach((ts, i) => feed(apply, live, [
      rec(i + 1, 0, join(tid(i + 1), `T${i + 1}`, places[i % places.length]))]));
    live.desk.people.forEach((p, i) => { p.joined = joinedAt[i]; p.key = KEY_A; });
    const { people, groups } = targets(live);
    assert.deepEqual(people.map((p) => p.name), ['T4', 'T5', 'T2', 'T3', 'T6', 'T1', 'T7', 'T8', 'T9', 'T10', 'T11']);
    assert.deepEqual(people.map((p) => p.key), ['q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '']);
    // The live entries keep their signing keys.
    assert.equal(live.desk.people[0].key, KEY_A);
    assert.deepEqual(groups[0], { to: 'all', name: 'Everyone', note: '11 traders', key: 'a' });
    assert.deepEqual(groups.slice(1).map((g) => g.name),
      ['Bern', 'Kyiv', 'London', 'Oslo', 'Paris', 'Rome', 'Zug', 'london', 'Ürümqi']);
    assert.deepEqual(groups.slice(1).map((g) => g.key), ['s', 'd', 'f', 'g', 'h', 'j', 'k', 'l', '']);
    assert.deepEqual(groups.find((g) => g.name === 'Zug'), { to: 'loc:Zug', name: 'Zug', note: '2 traders', key: 'k' });
    assert.equal(groups.find((g) => g.name === 'Bern').note, '1 trader');
  });
});

describe('head event numbers', () => {
  const CH = 'c'.repeat(32);
  const OTHER = 'd'.repeat(32);
  /** A head record of an event stamped for a channel, opened on `on`. */
  const stamped = (q, ev, hn, ch = CH, on = CH) => ({ ...headRec(q, q * 10, { ...ev, ch, hn }), channel: on });
  const cancel = (item) => ({ t: 'cancel', item });

  test('numbered head events count in rising order; a number not above the highest, or for another channel, counts nowhere', () => {
    const live = deskWithItem();
    apply(live, headRec(3, 1100, send('risk', [{ id: 's2', person: T1 }, { id: 's3', person: T1 }])));
    assert.equal(apply(live, stamped(4, send('risk', [{ id: 's4', person: T1 }]), 5)), true);
    assert.equal(live.headLast, 5);
    const refused = [
      ['the same number again', stamped(5, cancel('s1'), 5)],
      ['a lower number', stamped(6, cancel('s1'), 4)],
      ['another channel in the signed text', stamped(7, cancel('s1'), 9, OTHER)],
      ['opened on another channel', stamped(8, cancel('s1'), 9, CH, OTHER)],
      ['opened where the channel is not known', { ...stamped(9, cancel('s1'), 9), channel: undefined }],
      ['a number as text', stamped(10, cancel('s1'), '9')],
      ['a fraction', stamped(11, cancel('s1'), 9.5)],
      ['a channel but no number', { ...headRec(12, 1, { ...cancel('s1'), ch: CH }), channel: CH }],
      ['a number but no channel', { ...headRec(13, 1, { ...cancel('s1'), hn: 9 }), channel: CH }],
      ['no number once the desk has taken one', { ...headRec(14, 1, cancel('s1')), channel: CH }],
      ['a number beyond the safe range', stamped(15, cancel('s1'), 2 ** 53)],
    ];
    for (const [what, r] of refused) {
      const before = JSON.stringify({ ...live, last: 0, removed: [...live.removed] });
      assert.equal(apply(live, r), false, what);
      assert.equal(live.last, r.q, what + ': consumed');
      assert.equal(JSON.stringify({ ...live, last: 0, removed: [...live.removed] }), before, what);
    }
    // Numbers may leap; each event still counts once.
    assert.equal(apply(live, stamped(16, cancel('s1'), 40)), true);
    assert.equal(apply(live, stamped(17, cancel('s2'), 41)), true);
    assert.equal(live.headLast, 41);
    assert.deepEqual(live.desk.items.map((i) => !!i.times.cancelled), [true, true, false, false]);
  });

  test('a desk that never took a numbered head event takes unnumbered ones as before', () => {
    const live = deskWithItem();
    assert.equal(live.headLast, 0);
    assert.equal(apply(live, headRec(3, 1, cancel('s1'))), true);
    assert.equal(apply(live, headRec(4, 1, { t: 'remove', id: T1 })), true);
    assert.equal(live.headLast, 0);
  });

  test('only the head moves the number: a trader cannot spend it, and trader events need none', () => {
    const live = deskWithItem();
    apply(live, stamped(3, cancel('nothing'), 2));
    // A trader's send stamped with a high number: not the head's, so ignored and spends nothing.
    assert.equal(apply(live, { ...rec(4, 1, { ...send('risk', [{ id: 's9', person: T1 }]), ch: CH, hn: 1000 },
      { signer: KEY_A }), channel: CH }), false);
    assert.equal(live.headLast, 2);
    // Unnumbered trader events and an outside hit still count on a numbered desk.
    assert.equal(apply(live, { ...rec(5, 1200, markEv('s1', 'seen', T1), { signer: KEY_A }), channel: CH }), true);
    assert.equal(apply(live, { ...rec(6, 1300, join(T1, 'Anna'), { signer: KEY_A }), channel: CH }), true);
    assert.equal(apply(live, { ...rec(7, 1400, { t: 'guard', by: T1, rule: 'r' }), channel: CH }), true);
    assert.equal(apply(live, stamped(8, send('risk', [{ id: 's10', person: T1 }]), 3)), true);
  });

  test('a number the head spends on an event that is ignored for its own reasons is spent', () => {
    const live = deskWithItem();
    assert.equal(apply(live, stamped(3, send('nosuchsignal', [{ id: 's2', person: T1 }]), 1)), false);
    assert.equal(live.headLast, 1);
    assert.equal(apply(live, stamped(4, send('risk', [{ id: 's2', person: T1 }]), 1)), false);
    assert.equal(live.desk.items.length, 1);
  });

  test('nextHeadNumber goes above what is applied, what is queued and what it handed out before', () => {
    const live = emptyLive();
    assert.equal(nextHeadNumber(live), 1);
    // Posted but not back yet: the next send must not take the same number.
    assert.equal(nextHeadNumber(live), 2);
    assert.equal(nextHeadNumber(live, 3), 4);
    apply(live, stamped(1, { t: 'board', name: 'D', board: BOARD }, 10));
    assert.equal(nextHeadNumber(live, 0), 11);
    assert.equal(nextHeadNumber(live, 4), 15);
    // A queue length that is no count counts as none.
    assert.deepEqual([-2, 1.5, '3', null].map((junk) => nextHeadNumber(live, junk)), [16, 17, 18, 19]);
    // Another desk object numbers from its own replay.
    const other = emptyLive();
    apply(other, stamped(1, { t: 'board', name: 'D', board: BOARD }, 10));
    assert.equal(nextHeadNumber(other), 11);
  });

  test('the same head key on two computers: the event refused by number stays off every desk, and both go on', () => {
    // Both head copies have replayed the same records; each numbers its next send alike.
    const base = [stamped(1, { t: 'board', name: 'D', board: BOARD }, 1), { ...rec(2, 20, join(T1), { signer: KEY_A }), channel: CH }];
    const first = emptyLive();
    const second = emptyLive();
    const trader = emptyLive();
    for (const live of [first, second, trader]) for (const r of base) apply(live, r);
    const fromFirst = stampHead(send('risk', [{ id: 's1', person: T1 }]), CH, nextHeadNumber(first));
    const fromSecond = stampHead(send('call', [{ id: 's1', person: T1 }, { id: 's2', person: T1 }]), CH, nextHeadNumber(second));
    assert.equal(fromFirst.hn, fromSecond.hn);
    // The relay takes the first computer's send first.
    const records = [{ ...headRec(3, 30, fromFirst), channel: CH }, { ...headRec(4, 40, fromSecond), channel: CH }];
    for (const live of [first, second, trader]) {
      assert.deepEqual(records.map((r) => apply(live, r)), [true, false]);
      assert.deepEqual(live.desk.items.map((i) => [i.id, i.signal]), [['s1', 'risk']]);
    }
    // The second computer numbers above what it has now applied, and is heard again.
    const again = stampHead(send('call', [{ id: 's3', person: T1 }]), CH, nextHeadNumber(second));
    assert.ok(again.hn > fromFirst.hn);
    const move = stampHead(movePart(1, 1), CH, nextHeadNumber(first, 1));
    for (const live of [first, second, trader]) {
      assert.equal(apply(live, { ...headRec(5, 50, again), channel: CH }), true);
      // A move made on the first computer counts on the second, which then sends no more.
      assert.equal(apply(live, { ...headRec(6, 60, move), channel: CH }), true);
      assert.ok(live.moved);
    }
  });

  test('stampHead adds the channel and number and leaves the payload alone', () => {
    const payload = { t: 'send', signal: 'risk', items: [] };
    assert.deepEqual(stampHead(payload, CH, 7), { t: 'send', signal: 'risk', items: [], ch: CH, hn: 7 });
    assert.deepEqual(Object.keys(stampHead(payload, CH, 7)), ['t', 'signal', 'items', 'ch', 'hn']);
    assert.deepEqual(payload, { t: 'send', signal: 'risk', items: [] });
    const bad = [[null, CH, 1], [[], CH, 1], [payload, 'C'.repeat(32), 1], [payload, CH.slice(1), 1],
      [payload, CH, 0], [payload, CH, 1.5], [payload, CH, '1']];
    for (const args of bad) assert.throws(() => stampHead(...args), Error, JSON.stringify(args));
  });
});
