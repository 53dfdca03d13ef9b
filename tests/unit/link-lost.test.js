// A lost relay link: when the page counts it lost (reconnecting past 10 s, or down) and since
// when; what the orb state, the trader screen, the tray and the head's Connected column say;
// which error lines a later answer from the relay makes stale.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  LOST_AFTER_MS, isRelayFailure, lostSince, lostText, traderLostText, watchLink, withLostLink,
} from '../../page/src/desk/ui/models/link-lost.js';
import { GRID_HEADINGS, answersGridCache } from '../../page/src/desk/ui/models/answers.js';
import { cellText, deskScript, tid } from './views-helpers.js';

const at = (h, m, s = 0) => new Date(2026, 11, 30, h, m, s).getTime();
const link = (state, lastOk = null) => ({ state, attempt: 1, retryAt: null, lastOk, code: null });

test('lost 10 s after the relay was last heard while reconnecting, or once down; back at the first answer', () => {
  const t0 = at(14, 2, 30);
  const heard = t0 - 1000;
  const steps = [
    // [status, time, lost since]
    [link('live', heard), heard, null],
    [link('reconnecting', heard), t0, null],
    [link('reconnecting', heard), heard + LOST_AFTER_MS - 1, null],
    [link('reconnecting', heard), heard + LOST_AFTER_MS, heard],
    [link('down', heard), t0 + 20000, heard],
    [link('polling', t0 + 21000), t0 + 21000, null],
    [link('down', t0 + 21000), t0 + 24000, t0 + 21000],
    [link('live', t0 + 31000), t0 + 31000, null],
  ];
  let watch = { since: null };
  for (const [status, now, want] of steps) {
    watch = watchLink(watch, status, now);
    assert.equal(lostSince(status, watch, now), want, `${status.state} at +${now - t0}`);
  }
  // Failing from the page's start: since it was last heard, if ever; connecting is not lost.
  assert.equal(lostSince(link('down', t0 - 5000), watchLink({ since: null }, link('down', t0 - 5000), t0), t0), t0 - 5000);
  assert.equal(lostSince(link('down'), watchLink({ since: null }, link('down'), t0), t0), t0);
  assert.equal(lostSince(link('connecting'), watchLink({ since: null }, link('connecting'), t0), t0 + 60000), null);
});

test('the texts, and the orb state with the lost link laid over it', () => {
  const since = at(14, 2, 59);
  assert.equal(lostText(since), 'Not connected since 14:02');
  assert.equal(traderLostText(since),
    'Not connected to the relay since 14:02. Signals sent meanwhile arrive when the link is back.');
  const idle = { has: false, colour: null, label: 'All clear', sub: 'London FX', count: 0 };
  assert.equal(withLostLink(idle, null), idle);
  assert.deepEqual(withLostLink(idle, since), { ...idle, offline: true, sub: 'Not connected since 14:02' });
  const lit = { has: true, colour: '#ef4444', label: 'Cut risk now', sub: 'From the head of desk, 3 s ago', count: 1 };
  assert.deepEqual(withLostLink(lit, since), { ...lit, offline: true, sub: 'Not connected since 14:02' },
    'an open signal keeps its colour and meaning');
});

test('relay failures on an error line go stale; the view\'s own sentences do not', () => {
  const cases = [
    ['The relay did not answer.', true],
    ['Not sent: The relay did not answer.', true],
    ['The relay is limiting requests from this network. Wait a moment.', true],
    ['The relay is not set up on this server.', true],
    ['The head of desk has taken you off this desk.', false],
    ['Not saved: disk full', false],
    [null, false],
  ];
  for (const [text, stale] of cases) assert.equal(isRelayFailure(text), stale, String(text));
});

test('the head\'s Connected column reads Unknown while its own link is lost, and Online again after', () => {
  const d = deskScript().join(1, 'Ann').join(2, 'Bob');
  const now = at(14, 3);
  const online = { [tid(1)]: now - 1000 };
  const grid = answersGridCache();
  const connected = (g) => g.rows.map((r) => cellText(r.cells[GRID_HEADINGS.indexOf('Connected')]));
  assert.deepEqual(connected(grid(d.live, { online }, now)), ['Online', 'Offline']);
  assert.deepEqual(connected(grid(d.live, { online, linkLost: true }, now + 1)), ['Unknown', 'Unknown']);
  assert.deepEqual(connected(grid(d.live, { online }, now + 2)), ['Online', 'Offline']);
});
