import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, tid } from './views-helpers.js';
import { answersGrid } from '../../page/src/desk/ui/models/answers.js';
import {
  foldRow, gridHeadings, marksOf, orderRows, readOrder, redLineText, redMeaning, turnedRed,
} from '../../page/src/desk/ui/models/grid-view.js';

const S = 1000;

/**
 * Five traders in every state the order cares about, joined in this order: Ann clear, Ben not
 * seen yet (a signal that does not ring), Cat ringing, Dan red (urgent, unseen 20 s), Eve red
 * too, then Fay ringing.
 */
function busyDesk() {
  const d = deskScript();
  ['Ann', 'Ben', 'Cat', 'Dan', 'Eve', 'Fay'].forEach((n, i) => d.join(i + 1, n));
  d.send('risk', [[1, 4], [2, 5]], NOON - 25 * S);
  d.send('go', [[3, 2]], NOON - 25 * S);
  d.send('call', [[4, 3], [5, 6]], NOON - 5 * S);
  return d.live;
}

const names = (rows) => rows.map((r) => r.cells[0]);

describe('the order of the answers grid', () => {
  const grid = answersGrid(busyDesk(), {}, NOON);

  test('join order keeps the desk order; needs attention first puts red, ringing, unseen, then the rest, each in join order', () => {
    assert.deepEqual(names(orderRows(grid.rows, 'join')), ['Ann', 'Ben', 'Cat', 'Dan', 'Eve', 'Fay']);
    assert.deepEqual(names(orderRows(grid.rows, 'attention')), ['Dan', 'Eve', 'Cat', 'Fay', 'Ben', 'Ann']);
    // the model's own rows are left as they were
    assert.deepEqual(names(grid.rows), ['Ann', 'Ben', 'Cat', 'Dan', 'Eve', 'Fay']);
  });

  const stored = [['join', 'join'], ['attention', 'attention'], [null, 'attention'], ['Join', 'attention'],
    [{ order: 'join' }, 'attention'], [undefined, 'attention']];
  for (const [v, want] of stored) {
    test(`a stored order of ${JSON.stringify(v)} reads as ${want}`, () => assert.equal(readOrder(v), want));
  }
});

describe("what folds into the trader's cell", () => {
  const pill = (text, tone) => ({ pill: text, tone });
  const cases = [
    ['verified, add-on not linked', pill('Verified', 'iyi'), pill('Not linked', 'notr'),
      [{ mark: '✓', tone: 'iyi', says: 'Verified' }]],
    ['unverified, add-on on', pill('Unverified', 'uyari'), pill('On', 'iyi'),
      [{ mark: '?', tone: 'uyari', says: 'Unverified' }, { mark: 'H', tone: 'iyi', says: 'Halvik: On' }]],
    ['hits today while linked', pill('Verified', 'iyi'), pill('On, 12 hits today', 'uyari'),
      [{ mark: '✓', tone: 'iyi', says: 'Verified' }, { mark: 'H12', tone: 'uyari', says: 'Halvik: On, 12 hits today' }]],
    ['one hit, not linked', pill('Verified', 'iyi'), pill('1 hit today', 'uyari'),
      [{ mark: '✓', tone: 'iyi', says: 'Verified' }, { mark: 'H1', tone: 'uyari', says: 'Halvik: 1 hit today' }]],
  ];
  for (const [what, identity, halvik, want] of cases) {
    test(what, () => assert.deepEqual(marksOf(identity, halvik), want));
  }

  test('the folded row keeps every other cell and carries the status in the trader cell', () => {
    const row = answersGrid(busyDesk(), {}, NOON).rows[3];
    const folded = foldRow(row);
    assert.deepEqual(folded.cells[0], {
      trader: 'Dan', marks: [{ mark: '✓', tone: 'iyi', says: 'Verified' }], status: { pill: 'Not answering', tone: 'kotu' },
    });
    assert.deepEqual(folded.cells.slice(1), row.cells.slice(1));
    assert.equal(folded.cls, 'kotu');
  });

  test('headings keep their text, with short forms where the heading is wider than its cells and words for the Remove column', () => {
    const h = gridHeadings(answersGrid(busyDesk(), {}, NOON).headings);
    assert.deepEqual(h.map((x) => x.text), ['Trader', 'Identity', 'Location', 'Connected', 'Limit', 'Halvik',
      'Waiting', 'Not seen', 'Avg time to see', 'Avg time to done', 'Status', '']);
    assert.deepEqual(h.filter((x) => x.short).map((x) => x.short), ['ID', 'Open', 'Unseen', 'Avg see', 'Avg done']);
    assert.deepEqual(h[11], { text: '', hidden: 'Remove' });
  });
});

describe('the line for a row turned red', () => {
  test('names the signal that turned the row red, the first of them in the desk, and nothing for a row that is not red', () => {
    const live = busyDesk();
    assert.equal(redMeaning(live.desk, tid(4), NOON), 'Cut risk now');
    assert.equal(redMeaning(live.desk, tid(3), NOON), null);
    assert.equal(redMeaning(live.desk, tid(2), NOON), null);
    assert.equal(redLineText('Dan', 'Cut risk now'), 'Dan has not answered Cut risk now.');
  });

  test('only rows that were not red at the last drawing count as turned red', () => {
    const rows = answersGrid(busyDesk(), {}, NOON).rows;
    assert.deepEqual(turnedRed(new Set(), rows), [tid(4), tid(5)]);
    assert.deepEqual(turnedRed(new Set([tid(4)]), rows), [tid(5)]);
    assert.deepEqual(turnedRed(new Set([tid(4), tid(5)]), rows), []);
  });
});
