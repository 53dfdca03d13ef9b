// An armed signal left alone: it disarms 60 s after the latest press or click, and the prompt
// counts down through the last 10 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { DISARM_MS, countdownText, disarmDue } from '../../page/src/desk/ui/models/arming.js';
import { deskScript } from './views-helpers.js';

test('the countdown and the disarm, second by second', () => {
  const live = deskScript().live;
  const touched = 1_000_000;
  const cases = [
    // [ms since the latest press, prompt during the countdown, disarm due]
    [0, null, false],
    [49_999, null, false],
    [50_000, 'Armed: Cut risk now. Disarms in 10 s.', false],
    [50_001, 'Armed: Cut risk now. Disarms in 10 s.', false],
    [51_000, 'Armed: Cut risk now. Disarms in 9 s.', false],
    [59_001, 'Armed: Cut risk now. Disarms in 1 s.', false],
    [DISARM_MS, null, true],
    [DISARM_MS + 5000, null, true],
  ];
  for (const [since, text, due] of cases) {
    assert.equal(countdownText(live, 'risk', touched, touched + since), text, `+${since}`);
    assert.equal(disarmDue(touched, touched + since), due, `+${since}`);
  }
  assert.equal(countdownText(live, null, touched, touched + 55_000), null, 'nothing armed');
  assert.equal(countdownText(live, 'gone', touched, touched + 55_000), null, 'a signal no longer on the board');
  assert.equal(disarmDue(null, touched), false, 'never pressed: nothing to time');
});
