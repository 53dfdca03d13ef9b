import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, cellText, deskScript, tid } from './views-helpers.js';
import {
  LOG_EMPTY, LOG_HEADINGS, LOG_SHOWN, TRIM_ANNOUNCEMENT, cancelEvent, cancelLost, keptText,
  latestItems, signalLog, signalLogCache, trimNotice,
} from '../../page/src/desk/ui/models/log-view.js';
import { dropItems } from '../../page/src/desk/copy.js';
import { BOARD } from '../../page/src/desk/signal.js';

const S = NOON;
const NO_COPY = { baseLast: 0, held: 0, storeFull: false };

/** The rows of a log as texts by column heading, with the item id. */
const rowsOf = (log) => log.rows.map((r) => ({
  item: r.item, ...Object.fromEntries(LOG_HEADINGS.map((h, i) => [h || 'button', cellText(r.cells[i])])),
}));

/** Ann on the desk and `n` signals to her, one a second from S, s1 first. */
function signals(n) {
  const d = deskScript().join(1, 'Ann', 'London');
  for (let i = 1; i <= n; i++) d.send('go', [[i, 1]], S + i * 1000);
  return d;
}

describe('empty log', () => {
  test('hides the table, shows the empty text and disables the downloads', () => {
    const log = signalLog(deskScript().join(1, 'Ann').live, NO_COPY, S);
    assert.deepEqual([log.empty, log.downloads, log.rows, log.footnote, log.emptyText], [true, false, [], '', LOG_EMPTY]);
  });

  test('still tells of a save refused for lack of space', () => {
    const log = signalLog(deskScript().live, { ...NO_COPY, storeFull: true }, S);
    assert.equal(log.empty, true);
    assert.match(log.kept, /storage is full/);
  });
});

describe('which signals, in which order', () => {
  const cases = [
    [1, 1, ''],
    [20, 20, ''],
    [21, 20, 'Showing the latest 20 of 21. The downloads have every signal.'],
    [1234, 20, 'Showing the latest 20 of 1234. The downloads have every signal.'],
  ];
  for (const [n, shown, footnote] of cases) {
    test(`${n} signals`, () => {
      const log = signalLog(signals(n).live, NO_COPY, S + 1e6);
      assert.equal(log.rows.length, shown);
      assert.equal(log.footnote, footnote);
      assert.equal(log.downloads, true);
      // Newest first.
      assert.equal(log.rows[0].item, `s${n}`);
      assert.equal(log.rows.at(-1).item, `s${n - shown + 1}`);
    });
  }

  test('signals sent together keep the desk order, and the earliest of a tie are the ones kept', () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob').join(3, 'Cy');
    d.send('go', [[1, 1]], S + 5000);
    // 25 items at one relay time, then one older one arriving later.
    d.send('go', Array.from({ length: 25 }, (_, i) => [i + 2, (i % 3) + 1]), S);
    d.send('go', [[30, 1]], S - 1000);
    const log = signalLog(d.live, NO_COPY, S);
    assert.deepEqual(log.rows.map((r) => r.item), ['s1', ...Array.from({ length: 19 }, (_, i) => `s${i + 2}`)]);
  });

  test('latestItems agrees with a stable sort, newest first, over shuffled sent times', () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 30; round++) {
      const items = Array.from({ length: 60 }, (_, i) => ({ id: `s${i}`, times: { sent: Math.floor(rnd() * 12) } }));
      const want = [...items].sort((a, b) => b.times.sent - a.times.sent).slice(0, LOG_SHOWN);
      assert.deepEqual(latestItems(items).map((i) => i.id), want.map((i) => i.id));
    }
  });
});

describe('cells', () => {
  test('a signal answered by a verified trader', () => {
    const d = deskScript().join(1, 'Ann', 'London').send('risk', [[1, 1]], S).mark(1, 'seen', 1, S + 1250)
      .mark(1, 'done', 1, S + 65000);
    const [row] = rowsOf(signalLog(d.live, NO_COPY, S + 70000));
    assert.deepEqual(row, {
      item: 's1', Sent: '12:00:00', Signal: 'Cut risk now', To: 'Ann, London', Status: 'Done',
      'Seen after': '1.3 s', 'Done after': '1 min 05 s', button: '',
    });
    const cells = signalLog(d.live, NO_COPY, S + 70000).rows[0].cells;
    assert.deepEqual(cells[1], { chip: 'Cut risk now', colour: BOARD[0].colour, key: '1' });
    assert.deepEqual(cells[3], { pill: 'Done', tone: 'iyi' });
  });

  const pills = [
    ['sent, a signal that does not ring', (d) => d.send('go', [[1, 1]], S), S + 60000, 'Sent', 'uyari', true],
    ['urgent, unseen for 19.9 s', (d) => d.send('risk', [[1, 1]], S), S + 19900, 'Sent', 'uyari', true],
    ['urgent, unseen for 20 s', (d) => d.send('risk', [[1, 1]], S), S + 20000, 'Sent', 'kotu', true],
    ['urgent, delivered, unseen for 20 s', (d) => d.send('risk', [[1, 1]], S).mark(1, 'delivered', 1, S + 10),
      S + 20000, 'Delivered', 'kotu', true],
    ['urgent, seen', (d) => d.send('risk', [[1, 1]], S).mark(1, 'seen', 1, S + 30000), S + 40000, 'Seen', 'uyari', true],
    ['cancelled', (d) => d.send('risk', [[1, 1]], S).cancel(1, S + 30000), S + 40000, 'Cancelled', 'notr', false],
    ['answered without a signature', (d) => d.send('go', [[1, 2]], S).mark(1, 'done', 2, S + 1000, null),
      S + 2000, 'Done, unverified', 'iyi', false],
    ['seen without a signature, then cancelled', (d) => d.send('go', [[1, 2]], S).mark(1, 'seen', 2, S + 1000, null)
      .cancel(1, S + 2000), S + 3000, 'Cancelled, unverified', 'notr', false],
  ];
  for (const [name, make, t, text, tone, cancel] of pills) {
    test(`status: ${name}`, () => {
      const d = make(deskScript().join(1, 'Ann').join(2, 'Bob', 'Paris', { signed: false }));
      const row = signalLog(d.live, NO_COPY, t).rows[0];
      assert.deepEqual(row.cells[3], { pill: text, tone });
      assert.deepEqual(row.cells[6], cancel ? { button: 'Cancel', id: 's1' } : '');
    });
  }

  test('a signal dropped from the board shows its id in grey; a limits notice its own chip', () => {
    const d = deskScript().join(1, 'Ann').send('go', [[1, 1]], S);
    d.board(BOARD.filter((s) => s.id !== 'go'), S + 1000);
    d.policy({ base: { maxLot: 2 }, risk: {}, master: 100 }, [[2, 1, 'Max lot off → 2 lots']], S + 2000);
    const cells = signalLog(d.live, NO_COPY, S + 3000).rows.map((r) => r.cells[1]);
    assert.deepEqual(cells, [{ chip: 'New limits', colour: '#94a3b8' }, { chip: 'go', colour: '#888888' }]);
  });

  test('traders taken off keep their names; an unknown one is a former trader', () => {
    const d = deskScript().join(1, 'Ann', 'London').send('go', [[1, 1]], S).remove(1, S + 1000)
      .send('go', [[2, 9]], S + 2000);
    assert.deepEqual(rowsOf(signalLog(d.live, NO_COPY, S + 3000)).map((r) => [r.To, r.Status]),
      [['Former trader', 'Sent'], ['Ann, London', 'Cancelled']]);
  });

  test('cancel: the event a button posts and the lost send when it fails', () => {
    assert.deepEqual(cancelEvent('s4'), { t: 'cancel', item: 's4' });
    assert.equal(cancelLost('the relay is unreachable.'), 'Cancel was not sent: the relay is unreachable.');
  });
});

describe('kept notes', () => {
  const FOLDED = 'This app keeps the newest 3,000 relay records in full. Older ones were folded into a summary: their signals are still in this log and in the downloads.';
  const FULL = "This app's storage is full, so its copy of the desk could not be saved just now. Nothing was deleted; the relay still has the latest records. Free some space or download the log.";
  // 20:00 UTC on 6 January is already 7 January in the test zone; the note gives the UTC date.
  const AT = Date.UTC(2024, 0, 6, 20, 0, 0);
  const TRIMMED = "1,234 of the oldest closed signals were trimmed from this app's log (most recently on 2024-01-06): it holds 5,000 signals. The newest are all here. Download the log regularly to keep a full record.";

  /** A desk whose copy trimmed `count` closed signals at AT, through the copy's own dropping. */
  function trimmed(count) {
    const d = signals(count + 1);
    for (let i = 1; i <= count; i++) d.cancel(i, S + 1e6);
    dropItems(d.live, Array.from({ length: count }, (_, i) => `s${i + 1}`), AT);
    return d.live;
  }

  const cases = [
    ['nothing folded, trimmed or refused', 0, { baseLast: 0, held: 10, storeFull: false }, ''],
    ['folded, records held', 0, { baseLast: 1, held: 3000, storeFull: false }, FOLDED],
    ['folded, no record held in full', 0, { baseLast: 40, held: 0, storeFull: false }, ''],
    ['trimmed', 1234, NO_COPY, TRIMMED],
    ['storage full', 0, { ...NO_COPY, storeFull: true }, FULL],
    ['all three, in order', 1234, { baseLast: 9, held: 3000, storeFull: true }, `${FOLDED} ${TRIMMED} ${FULL}`],
  ];
  for (const [name, count, copy, want] of cases) {
    test(name, () => {
      const live = count ? trimmed(count) : signals(1).live;
      assert.equal(keptText(live, copy), want);
      assert.equal(signalLog(live, copy, S).kept, want);
    });
  }

  const notices = [
    ['no rise', 5, 5, false, { told: 5, text: null }],
    ['a rise', 5, 9, false, { told: 9, text: TRIM_ANNOUNCEMENT }],
    ['the first rise during the first catch-up is taken silently', 0, 9, true, { told: 9, text: null }],
    ['a later rise during the first catch-up is told', 9, 12, true, { told: 12, text: TRIM_ANNOUNCEMENT }],
    ['the first rise after the first catch-up is told', 0, 9, false, { told: 9, text: TRIM_ANNOUNCEMENT }],
  ];
  for (const [name, told, count, booting, want] of notices) {
    test(`trim notice: ${name}`, () => assert.deepEqual(trimNotice(told, count, booting), want));
  }
});

describe('redraw key and the cache', () => {
  test('the key follows what is shown: a delivery changes it, time alone only at level 2', () => {
    const d = deskScript().join(1, 'Ann').send('risk', [[1, 1]], S);
    const a = signalLog(d.live, NO_COPY, S + 1000);
    assert.equal(signalLog(d.live, NO_COPY, S + 19999).key, a.key);
    assert.notEqual(signalLog(d.live, NO_COPY, S + 20000).key, a.key);
    assert.notEqual(signalLog(d.live, { ...NO_COPY, storeFull: true }, S + 1000).key, a.key);
    d.mark(1, 'delivered', 1, S + 1500);
    assert.notEqual(signalLog(d.live, NO_COPY, S + 1000).key, a.key);
  });

  test('the cached log matches a fresh one at every tick', () => {
    const d = deskScript().join(1, 'Ann').join(2, 'Bob');
    const log = signalLogCache();
    let copy = NO_COPY;
    let rebuilt = 0;
    let last = null;
    const events = new Map([
      [2, () => d.send('risk', [[1, 1], [2, 2]], S)],
      [30, () => d.send('call', [[3, 1]], S + 7000)],
      [60, () => d.mark(1, 'seen', 1, S + 15000)],
      [90, () => { copy = { ...copy, storeFull: true }; }],
      [200, () => d.mark(3, 'done', 1, S + 50000)],
      [210, () => dropItems(d.live, ['s3'], S + 52500)],
    ]);
    for (let tick = 0; tick < 400; tick++) {
      events.get(tick)?.();
      const t = S + tick * 250;
      const got = log(d.live, copy, t);
      assert.equal(got.key, signalLog(d.live, copy, t).key, `tick ${tick}`);
      if (got !== last) rebuilt += 1;
      last = got;
    }
    assert.ok(rebuilt < 20, `rebuilt ${rebuilt} times`);
  });
});
