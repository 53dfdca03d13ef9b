// One send from the console, its pure side: planning it (recipients, reserved ids, names) and
// what the head is told of it, above all the three ways a send can be lost.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript, tid } from './views-helpers.js';
import { SOMEONE, missingItems, namesOf, planSend, sendEvent, sendOutcome } from '../../page/src/desk/ui/models/sending.js';
import { reserveItemIds } from '../../page/src/desk/live.js';
import { NOT_SENT_MOVING } from '../../page/src/desk/move.js';

/** Reserves on the desk as the console does. */
const reserveOn = (live) => (n) => reserveItemIds(live, n);

/** Ann and Bob in London, Cy in Paris. */
function desk() {
  return deskScript().join(1, 'Ann', 'London').join(2, 'Bob', 'London').join(3, 'Cy', 'Paris');
}

describe('planning a send', () => {
  const cases = [
    ['nothing armed', { signal: null, to: tid(1), moving: false }, { kind: 'nudge' }],
    ['this page is moving the desk', { signal: 'risk', to: tid(1), moving: true }, { kind: 'moving' }],
    ['a target no one on the desk answers to', { signal: 'risk', to: tid(9), moving: false },
      { kind: 'error', message: `No one on the desk is called ${tid(9)}.` }],
    ['a location nobody is at', { signal: 'risk', to: 'loc:Tokyo', moving: false }, { kind: 'none' }],
  ];
  for (const [name, what, want] of cases) {
    test(`${name}: nothing reserved`, () => {
      const d = desk();
      assert.deepEqual(planSend(d.live, what), want);
      assert.equal(d.live.reserved, 0);
    });
  }

  test('a desk that has moved sends nothing', () => {
    const d = desk();
    d.live.moved = { q: 9, ts: NOON, parts: [] };
    assert.deepEqual(planSend(d.live, { signal: 'risk', to: 'all', moving: false }, reserveOn(d.live)), { kind: 'moving' });
  });

  test('a group: one item per recipient in desk order, ids counting on from the highest seen', () => {
    const d = desk().send('go', [[7, 1]], NOON);
    const plan = planSend(d.live, { signal: 'call', to: 'loc:London', moving: false }, reserveOn(d.live));
    assert.deepEqual(plan, {
      kind: 'send', signal: 'call', to: 'loc:London', meaning: 'Call me', colour: '#ffa630',
      items: [{ id: 's8', person: tid(1) }, { id: 's9', person: tid(2) }], names: ['Ann', 'Bob'],
    });
    assert.deepEqual(sendEvent(plan), { t: 'send', signal: 'call', items: plan.items });
  });

  test('sends made before either comes back get ids of their own, one after the other', () => {
    const d = desk();
    const ids = ['q', 'w', 'e'].map((_, i) => planSend(d.live, { signal: 'call', to: tid(i + 1), moving: false }, reserveOn(d.live)))
      .map((p) => p.kind === 'send' && p.items.map((x) => x.id));
    assert.deepEqual(ids, [['s1'], ['s2'], ['s3']]);
  });

  test('names: current traders first, then former ones, else "a trader"', () => {
    const d = desk().remove(2, NOON);
    assert.deepEqual(namesOf(d.live, [tid(1), tid(2), tid(9)]), ['Ann', 'Bob', SOMEONE]);
  });
});

describe('what the head is told', () => {
  /** A planned send from Ann, Bob and Cy's desk to everyone with "Cut risk now". */
  function planned() {
    const d = desk();
    const plan = planSend(d.live, { signal: 'risk', to: 'all', moving: false }, reserveOn(d.live));
    if (plan.kind !== 'send') throw new Error('no plan');
    return { d, plan };
  }

  /** Applies the plan's send as the relay's next record; its q. */
  function comeBack(d, plan, ts = NOON) {
    d.send(plan.signal, plan.items.map((x) => [Number(x.id.slice(1)), Number.parseInt(x.person, 16)]), ts);
    return d.live.last;
  }

  test('every item back from its own record: the announcement', () => {
    const { d, plan } = planned();
    const q = comeBack(d, plan);
    assert.deepEqual(sendOutcome(d.live, plan, { posted: true, q, back: true }),
      { ok: true, text: 'Cut risk now sent to Ann, Bob, Cy.' });
  });

  test('the post failed: not sent, with the reason', () => {
    const { d, plan } = planned();
    assert.deepEqual(sendOutcome(d.live, plan, { posted: false, reason: 'The relay did not answer.' }),
      { ok: false, text: 'Cut risk now to Ann, Bob, Cy was not sent: The relay did not answer.' });
  });

  test('taken but not come back', () => {
    const { d, plan } = planned();
    assert.deepEqual(sendOutcome(d.live, plan, { posted: true, q: 99, back: false }), {
      ok: false,
      text: 'Cut risk now to Ann, Bob, Cy: the relay took it, but it has not come back to this screen. ' +
        'Check the log before sending it again.',
    });
  });

  test('back, but an id was already in use: did not reach exactly that recipient', () => {
    const { d, plan } = planned();
    // Another head copy of this desk took s2 first, for Cy.
    d.send('go', [[2, 3]], NOON);
    const q = comeBack(d, plan, NOON + 10);
    assert.deepEqual(missingItems(d.live, plan.items, q), [{ id: 's2', person: tid(2) }]);
    assert.deepEqual(sendOutcome(d.live, plan, { posted: true, q, back: true }),
      { ok: false, text: 'Cut risk now did not reach Bob. Send it again.' });
  });

  test('back, but the record was refused whole (a signal no longer on the board): every recipient named', () => {
    const { d, plan } = planned();
    d.record(NOON, { t: 'send', signal: 'gone', items: plan.items }, { head: true });
    assert.deepEqual(sendOutcome(d.live, plan, { posted: true, q: d.live.last, back: true }),
      { ok: false, text: 'Cut risk now did not reach Ann, Bob, Cy. Send it again.' });
  });

  test('items with these ids from another record do not count as this send\'s', () => {
    const { d, plan } = planned();
    const q = comeBack(d, plan);
    assert.deepEqual(sendOutcome(d.live, plan, { posted: true, q: q + 1, back: true }),
      { ok: false, text: 'Cut risk now did not reach Ann, Bob, Cy. Send it again.' });
  });

  test('the moving sentence', () => {
    assert.equal(NOT_SENT_MOVING, 'Not sent: the desk is moving to a new key. Send it again in a moment.');
  });
});
