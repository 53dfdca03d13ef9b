// Notifications that page: one per open signal meaning, replaced as its items come and go and
// closed when none is open; critical for signals that ring until answered; the head's
// "has not answered" alert brings the console forward.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { NOON, deskScript } from './views-helpers.js';
import { traderOn } from './trader-helpers.js';
import { headAlerts, headTick } from '../../page/src/desk/ui/models/alerts.js';

const S = 1000;
/** What the alerts asked of the notification service, in order. */
const asked = (s) => s.actions.filter((a) => a.do === 'notify' || a.do === 'close')
  .map((a) => (a.do === 'close' ? `close ${a.tag}` : `${a.tag} ${a.title}${a.urgent ? ' !' : ''}`));

test('two items of one meaning are one bubble, replaced as they come and go, closed on Done', () => {
  const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON);
  const s = traderOn(d, 1);
  s.changed(NOON);
  d.send('call', [[2, 1]], NOON + S).send('go', [[3, 1]], NOON + S);
  s.changed(NOON + S);
  s.tick(NOON + S + 250);
  assert.deepEqual(asked(s), ['sig:call Call me !', 'sig:call Call me (2) !', 'sig:go Go on the pending ticket']);
  const first = s.actions.find((a) => a.do === 'notify');
  assert.deepEqual([first.body, first.actions], ['From the head of desk', 'answer']);

  s.actions.length = 0;
  s.press(NOON + 2 * S); // seen: nothing the bubble says changes
  s.tick(NOON + 2 * S);
  assert.deepEqual(asked(s), []);
  s.press(NOON + 3 * S); // done: the count goes down at once, before the record is back
  s.tick(NOON + 3 * S);
  assert.deepEqual(asked(s), ['sig:call Call me !']);
  s.press(NOON + 4 * S);
  s.press(NOON + 5 * S);
  s.tick(NOON + 5 * S);
  assert.deepEqual(asked(s), ['sig:call Call me !', 'close sig:call']);
  // the ticks and changes that follow ask nothing more
  s.actions.length = 0;
  s.comesBack(1, 'done', NOON + 6 * S);
  s.comesBack(2, 'done', NOON + 6 * S);
  s.tick(NOON + 7 * S);
  assert.deepEqual(asked(s), []);
});

test('a limits item is a normal bubble with its note; a cancelled signal closes its bubble', () => {
  const d = deskScript().join(1, 'Ana');
  d.policy({ base: {}, risk: {}, master: 100 }, [[1, 1, 'Max lot 2 lots → 1 lot']], NOON);
  d.send('risk', [[2, 1]], NOON);
  const s = traderOn(d, 1);
  s.changed(NOON);
  assert.deepEqual(asked(s), ['sig:risk Cut risk now !', 'sig:limits New limits']);
  assert.equal(s.actions.find((a) => a.tag === 'sig:limits').body, 'Max lot 2 lots → 1 lot');
  d.cancel(2, NOON + S);
  s.changed(NOON + S);
  assert.deepEqual(asked(s).slice(2), ['close sig:risk']);
});

test('the head\'s "has not answered" alert is critical and offers Show', () => {
  const d = deskScript().join(1, 'Ana').send('call', [[1, 1]], NOON);
  let state = headAlerts();
  const actions = [];
  for (let t = NOON; t <= NOON + 25 * S; t += 250) {
    const r = headTick(state, d.live, { booting: false, sound: true }, t);
    state = r.state;
    actions.push(...r.actions);
  }
  const told = actions.filter((a) => a.do === 'notify');
  assert.deepEqual(told.map((a) => [a.title, a.tag, a.urgent, a.actions]),
    [['Ana has not answered', 'told:s1', true, 'show']]);
});
