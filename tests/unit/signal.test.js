import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  BOARD, LIMITS_SIGNAL, ESCALATION, LIMITS, checkBoard, createDesk, signalOf, recipients, send,
  mark, status, isOpen, level, inbox, summary, fileSlug,
} from '../../page/src/desk/signal.js';

const A = 'aaaaaaaaaaaaaaaa';
const B = 'bbbbbbbbbbbbbbbb';
const C = 'cccccccccccccccc';
const people = () => [
  { id: A, name: 'Ada', location: 'Paris' },
  { id: B, name: 'Bo', location: 'Tokyo' },
  { id: C, name: 'Cy', location: 'Paris' },
];
const sig = (i, over = {}) => ({ id: `x${i}`, key: String(i), label: `L${i}`, colour: '#112233', sticky: false, ...over });

describe('checkBoard', () => {
  test('default board is usable and the bounds are as given', () => {
    assert.deepEqual(checkBoard(BOARD), []);
    assert.deepEqual(LIMITS, { signals: 9, label: 40 });
    assert.equal(BOARD.length, 5);
    assert.deepEqual(ESCALATION, { growMs: 10000, notifyMs: 20000 });
    assert.deepEqual({ ...LIMITS_SIGNAL }, { id: 'limits', key: 'L', label: 'New limits', colour: '#94a3b8', sticky: false });
  });

  test('never throws on outside input and reports a missing board alone', () => {
    for (const bad of [undefined, null, 0, 'board', {}, []]) {
      assert.deepEqual(checkBoard(bad), ['The board needs at least one signal.']);
    }
    assert.doesNotThrow(() => checkBoard([null, 7, 'x', [], { id: {}, key: 1, label: 5, colour: null }]));
  });

  test('ten signals whose tenth repeats key 1: size first, then the key of Signal 10', () => {
    const board = Array.from({ length: 9 }, (_, i) => sig(i + 1));
    board.push(sig(10, { key: '1' }));
    assert.deepEqual(checkBoard(board), [
      'A board holds up to 9 signals.',
      'Signal 10 needs its own key from 1 to 9.',
    ]);
  });

  const cases = [
    ['label of 40 code units passes', { label: 'x'.repeat(40) }, []],
    ['label of 40 with surrounding spaces passes', { label: `  ${'x'.repeat(40)} ` }, []],
    ['label of 41 code units', { label: 'x'.repeat(41) }, ['Signal 1: keep the meaning under 40 characters.']],
    ['emoji count as two code units', { label: '😀'.repeat(21) }, ['Signal 1: keep the meaning under 40 characters.']],
    ['label of spaces', { label: '   ' }, ['Signal 1 needs a meaning.']],
    ['label absent', { label: undefined }, ['Signal 1 needs a meaning.']],
    // replay removes control characters, so they are no meaning and take no room
    ['label of control characters only', { label: '\u0001\u001f \t' }, ['Signal 1 needs a meaning.']],
    ['control characters beyond 40 code units', { label: 'x'.repeat(40) + '\u0007\u0007' }, []],
    ['upper-case colour passes', { colour: '#FFA630' }, []],
    ['short colour', { colour: '#ffa63' }, ['Signal 1 needs a colour like #ffa630.']],
    ['colour without #', { colour: 'ffa630' }, ['Signal 1 needs a colour like #ffa630.']],
    ['empty id', { id: '' }, ['Signal 1 needs its own id.']],
    ['key 0', { key: '0' }, ['Signal 1 needs its own key from 1 to 9.']],
    ['key of two characters', { key: '12' }, ['Signal 1 needs its own key from 1 to 9.']],
    ['key as a number', { key: 1 }, ['Signal 1 needs its own key from 1 to 9.']],
    ['all four at once, in order', { id: '', key: 'a', label: '', colour: 'red' }, [
      'Signal 1 needs its own id.', 'Signal 1 needs its own key from 1 to 9.',
      'Signal 1 needs a meaning.', 'Signal 1 needs a colour like #ffa630.',
    ]],
  ];
  for (const [name, over, want] of cases) {
    test(name, () => assert.deepEqual(checkBoard([sig(1, over)]), want));
  }

  test('an invalid id or key still counts as taken for later signals', () => {
    const board = [sig(1, { key: 'z' }), sig(2, { key: 'z', id: 'x1' })];
    assert.deepEqual(checkBoard(board), [
      'Signal 1 needs its own key from 1 to 9.',
      'Signal 2 needs its own id.',
      'Signal 2 needs its own key from 1 to 9.',
    ]);
  });
});

describe('createDesk and signalOf', () => {
  test('defaults, trimmed labels and copies', () => {
    const d = createDesk();
    assert.equal(d.board.length, 5);
    assert.deepEqual(d.people, []);
    assert.equal(d.seq, 0);
    assert.deepEqual(d.items, []);
    d.escalation.growMs = 1;
    assert.equal(ESCALATION.growMs, 10000);
    const board = [sig(1, { label: '  Hold  ' })];
    const ps = people();
    const d2 = createDesk(board, ps, { growMs: 5, notifyMs: 6 });
    assert.equal(d2.board[0].label, 'Hold');
    assert.equal(board[0].label, '  Hold  ');
    d2.people[0].name = 'changed';
    assert.equal(ps[0].name, 'Ada');
  });

  test('throws the first problem', () => {
    assert.throws(() => createDesk([]), { message: 'The board needs at least one signal.' });
    assert.throws(() => createDesk([sig(1, { colour: 'x', label: '' })]), { message: 'Signal 1 needs a meaning.' });
  });

  test('limits falls back to the built-in signal unless the board has that id', () => {
    const d = createDesk();
    assert.equal(signalOf(d, 'call').label, 'Call me');
    assert.equal(signalOf(d, 'limits'), LIMITS_SIGNAL);
    assert.equal(signalOf(d, 'nope'), undefined);
    const own = createDesk([sig(1, { id: 'limits', label: 'Own' })]);
    assert.equal(signalOf(own, 'limits').label, 'Own');
  });
});

describe('recipients', () => {
  const d = createDesk(BOARD, people());
  const cases = [
    ['everyone and a trader, each once', ['all', A], [A, B, C]],
    ['a trader then everyone keeps first appearance', [B, 'all'], [B, A, C]],
    ['a location in desk order', 'loc:Paris', [A, C]],
    ['a location nobody has', 'loc:London', []],
    ['location case counts', 'loc:paris', []],
    ['no targets', [], []],
  ];
  for (const [name, to, want] of cases) test(name, () => assert.deepEqual(recipients(d, to), want));

  test('a target that matches nobody throws its sentence', () => {
    assert.throws(() => recipients(d, 'bob'), { message: 'No one on the desk is called bob.' });
    assert.throws(() => recipients(d, [A, 'bob']), { message: 'No one on the desk is called bob.' });
  });
});

describe('send', () => {
  test('one item per recipient with running ids', () => {
    const d = createDesk(BOARD, people());
    const made = send(d, 'risk', 'loc:Paris', 1000);
    assert.deepEqual(made.map((i) => [i.id, i.person, i.from, i.times]), [
      ['s1', A, 'Head of desk', { sent: 1000 }],
      ['s2', C, 'Head of desk', { sent: 1000 }],
    ]);
    send(d, 'limits', B, 2000, 'Risk desk');
    assert.equal(d.seq, 3);
    assert.deepEqual(d.items.map((i) => i.id), ['s1', 's2', 's3']);
    assert.equal(d.items[2].from, 'Risk desk');
  });

  const errors = [
    ['unknown signal', ['nope', A, 1], 'The board has no signal nope.'],
    ['time not finite', ['risk', A, NaN], 'A signal needs a send time.'],
    ['time as text', ['risk', A, '5'], 'A signal needs a send time.'],
    ['unknown target after a good one', ['risk', [A, 'bob'], 1], 'No one on the desk is called bob.'],
  ];
  for (const [name, args, message] of errors) {
    test(`${name} throws and changes nothing`, () => {
      const d = createDesk(BOARD, people());
      assert.throws(() => send(d, ...args), { message });
      assert.equal(d.seq, 0);
      assert.deepEqual(d.items, []);
    });
  }
});

describe('mark and status', () => {
  const fresh = () => {
    const d = createDesk(BOARD, people());
    send(d, 'risk', A, 1000);
    return d;
  };

  test('done on a fresh item fills every earlier time', () => {
    const d = fresh();
    assert.equal(mark(d, 's1', 'done', 5000), true);
    assert.deepEqual(d.items[0].times, { sent: 1000, delivered: 5000, seen: 5000, done: 5000 });
    assert.equal(status(d.items[0]), 'done');
    assert.equal(isOpen(d.items[0]), false);
  });

  test('a time before sent becomes the sent time', () => {
    const d = fresh();
    assert.equal(mark(d, 's1', 'seen', 10), true);
    assert.deepEqual(d.items[0].times, { sent: 1000, delivered: 1000, seen: 1000 });
  });

  test('each time fills once, later states do not move back', () => {
    const d = fresh();
    mark(d, 's1', 'seen', 3000);
    assert.equal(mark(d, 's1', 'delivered', 4000), false);
    assert.equal(mark(d, 's1', 'seen', 4000), false);
    assert.equal(d.items[0].times.delivered, 3000);
    assert.equal(status(d.items[0]), 'seen');
  });

  test('null times count as unset', () => {
    const d = fresh();
    d.items[0].times.delivered = null;
    assert.equal(status(d.items[0]), 'sent');
    assert.equal(mark(d, 's1', 'delivered', 2000), true);
    assert.equal(status(d.items[0]), 'delivered');
  });

  test('cancel is final and stands outside the order', () => {
    const d = fresh();
    assert.equal(mark(d, 's1', 'cancelled', 500), true);
    assert.equal(d.items[0].times.cancelled, 1000);
    assert.equal(status(d.items[0]), 'cancelled');
    assert.equal(mark(d, 's1', 'done', 6000), false);
    assert.equal(mark(d, 's1', 'cancelled', 7000), false);
    assert.equal(d.items[0].times.done, undefined);
  });

  const refused = [
    ['unknown id', 's9', 'seen', 1],
    ['time not a number', 's1', 'seen', '2000'],
    ['time infinite', 's1', 'seen', Infinity],
    ['state sent', 's1', 'sent', 2000],
    ['unknown state', 's1', 'read', 2000],
  ];
  for (const [name, id, state, at] of refused) {
    test(`refuses ${name}`, () => {
      const d = fresh();
      assert.equal(mark(d, id, state, at), false);
      assert.deepEqual(d.items[0].times, { sent: 1000 });
    });
  }
});

describe('level', () => {
  const d = createDesk(BOARD, people());
  send(d, 'risk', A, 0);
  send(d, 'go', A, 0);
  const [urgent, quiet] = d.items;
  const cases = [[9999, 0], [10000, 1], [19999, 1], [20000, 2], [600000, 2]];
  for (const [now, want] of cases) {
    test(`a sticky item unseen after ${now} ms is level ${want}`, () => assert.equal(level(d, urgent, now), want));
  }
  test('a signal that does not ring never escalates', () => assert.equal(level(d, quiet, 60000), 0));
  test('once seen, or closed, it is quiet', () => {
    const d2 = createDesk(BOARD, people());
    send(d2, 'risk', A, 0);
    send(d2, 'risk', A, 0);
    mark(d2, 's1', 'seen', 100);
    mark(d2, 's2', 'cancelled', 100);
    assert.equal(level(d2, d2.items[0], 1e9), 0);
    assert.equal(level(d2, d2.items[1], 1e9), 0);
  });
  test('the desk escalation is used', () => {
    const d3 = createDesk(BOARD, people(), { growMs: 100, notifyMs: 200 });
    send(d3, 'call', A, 0);
    assert.equal(level(d3, d3.items[0], 150), 1);
  });
});

describe('inbox', () => {
  test('ordered by board rank, then sent time; limits last; closed left out', () => {
    const d = createDesk(BOARD, people());
    send(d, 'limits', A, 1); // s1
    send(d, 'call', A, 2); // s2
    send(d, 'risk', A, 9); // s3
    send(d, 'call', A, 5); // s4
    send(d, 'risk', B, 1); // s5 someone else
    send(d, 'go', A, 3); // s6
    mark(d, 's6', 'done', 4);
    d.items.push({ id: 's7', signal: 'gone', person: A, from: 'x', times: { sent: 50 } });
    assert.deepEqual(inbox(d, A).map((i) => i.id), ['s7', 's3', 's2', 's4', 's1']);
  });
  test('equal rank and time keep creation order', () => {
    const d = createDesk(BOARD, people());
    send(d, 'call', [A], 5);
    send(d, 'call', [A], 5);
    send(d, 'call', [A], 5);
    assert.deepEqual(inbox(d, A).map((i) => i.id), ['s1', 's2', 's3']);
  });
});

describe('summary', () => {
  test('per trader in desk order, with means over answered items', () => {
    const d = createDesk(BOARD, people());
    send(d, 'risk', A, 0); // s1 seen after 2 s
    send(d, 'risk', A, 0); // s2 seen after 4 s, done after 6 s
    send(d, 'risk', A, 0); // s3 never seen, head told by now
    mark(d, 's1', 'seen', 2000);
    mark(d, 's2', 'done', 6000);
    d.items[1].times.seen = 4000;
    const rows = summary(d, 30000);
    assert.deepEqual(rows.map((r) => r.person), [A, B, C]);
    const a = rows[0];
    assert.equal(a.name, 'Ada');
    assert.equal(a.location, 'Paris');
    assert.equal(a.avgSeenMs, 3000);
    assert.equal(a.avgDoneMs, 6000);
    assert.deepEqual(a.open.map((i) => i.id), ['s1', 's3']);
    assert.deepEqual(a.unseen.map((i) => i.id), ['s3']);
    assert.deepEqual(a.headTold.map((i) => i.id), ['s3']);
    assert.equal(rows[1].avgSeenMs, null);
    assert.equal(rows[1].avgDoneMs, null);
  });
});

describe('fileSlug', () => {
  const cases = [
    ['London FX', 'london-fx'],
    ['désk log', 'd-sk-log'],
    ['  --Rates & Credit--  ', 'rates-credit'],
    ['', 'desk'],
    ['!!!', 'desk'],
    [undefined, 'desk'],
    ['Desk 42', 'desk-42'],
  ];
  for (const [name, want] of cases) test(`${JSON.stringify(name)} → ${want}`, () => assert.equal(fileSlug(name), want));
});
