import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  PADS, TARGETS, controlId, controlLabel, decode, isControlId, learn, padLights, takeover, toPercent,
} from '../../page/src/desk/midi.js';

describe('decode and controlId', () => {
  const cases = [
    ['control change', [0xb0, 7, 100], { kind: 'cc', channel: 0, number: 7, value: 100 }, 'cc:0:7'],
    ['note-on', [0x99, 36, 64], { kind: 'on', channel: 9, number: 36, value: 64 }, 'note:9:36'],
    ['note-on at velocity 0 is a note-off', [0x99, 36, 0], { kind: 'off', channel: 9, number: 36, value: 0 }, 'note:9:36'],
    ['note-off', [0x85, 60, 40], { kind: 'off', channel: 5, number: 60, value: 40 }, 'note:5:60'],
    ['data bytes keep their low seven bits', [0xbf, 0x87, 0xff], { kind: 'cc', channel: 15, number: 7, value: 127 }, 'cc:15:7'],
    ['a longer message reads its first three bytes', Uint8Array.of(0xb1, 1, 2, 3), { kind: 'cc', channel: 1, number: 1, value: 2 }, 'cc:1:1'],
    ['pitch bend', [0xe0, 0, 64], null],
    ['program change', [0xc0, 5, 0], null],
    ['two bytes', [0xb0, 7], null],
    ['nothing', undefined, null],
    ['not bytes', 'abc', null],
  ];
  for (const [name, bytes, want, id] of cases) {
    test(name, () => {
      const msg = decode(bytes);
      assert.deepEqual(msg, want);
      if (id) assert.equal(controlId(msg), id);
    });
  }

  const ids = [
    ['cc:0:7', true], ['note:15:127', true], ['note:99:999', true],
    ['cc:123:7', false], ['cc:0:1000', false], ['pc:0:7', false], ['cc:0:', false], ['cc:a:7', false],
    ['CC:0:7', false], [' cc:0:7', false], [7, false], [null, false],
  ];
  for (const [id, ok] of ids) test(`isControlId(${JSON.stringify(id)})`, () => assert.equal(isControlId(id), ok));
});

describe('toPercent', () => {
  const bands = [
    [[0, 1, 2, 3], 0], [[4, 9], 5], [[10], 10], [[60], 45], [[61, 62, 66], 50], [[67], 55],
    [[123], 95], [[124, 125, 127], 100], [[-5, NaN], 0], [[128, 300], 100],
  ];
  for (const [values, want] of bands) {
    test(`${values.join(', ')} give ${want}`, () => {
      for (const v of values) assert.equal(toPercent(v), want, `value ${v}`);
    });
  }
  test('every value lands on a step of 5 and never goes down as the value rises', () => {
    let prev = 0;
    for (let v = 0; v <= 127; v++) {
      const p = toPercent(v);
      assert.equal(p % 5, 0);
      assert.ok(p >= prev);
      prev = p;
    }
  });
});

describe('takeover', () => {
  /** Feeds hardware positions against screen values; what was applied at each step. */
  function ride(steps) {
    let state;
    return steps.map(([current, incoming]) => {
      const r = takeover(state, current, incoming);
      state = r.state;
      return r.apply;
    });
  }

  const cases = [
    ['hardware at 20, screen 60: 40 does nothing, 65 passes 60, then every move applies',
      [[60, 20], [60, 40], [60, 65], [65, 30], [30, 90]], [false, false, true, true, true]],
    ['a first message exactly on the screen value applies', [[50, 50], [50, 55]], [true, true]],
    ['a first message off the screen value does nothing, even next to it', [[50, 55], [50, 60]], [false, false]],
    ['coming down through the screen value', [[40, 80], [40, 45], [40, 35]], [false, false, true]],
    ['the screen moved onto where the hardware last was', [[60, 20], [20, 25]], [false, true]],
    ['landing on the value catches', [[40, 80], [40, 40], [40, 70]], [false, true, true]],
    // Half risk pressed on screen after the control was caught: it jumps straight to the hardware.
    ['a caught control stays caught when the screen value moves', [[100, 100], [50, 80], [25, 0]], [true, true, true]],
  ];
  for (const [name, steps, want] of cases) test(name, () => assert.deepEqual(ride(steps), want));

  test('the state keeps the last value received', () => {
    assert.deepEqual(takeover(undefined, 60, 20), { apply: false, state: { caught: false, last: 20 } });
    assert.deepEqual(takeover({ caught: false, last: 20 }, 60, 65), { apply: true, state: { caught: true, last: 65 } });
  });
});

describe('learn', () => {
  const base = { 'cc:0:7': 'master', 'note:9:36': 'pad:half', 'cc:0:8': 'trader:1' };

  test('binds a new control', () => {
    assert.deepEqual(learn(base, 'cc:0:9', 'trader:2'), { ...base, 'cc:0:9': 'trader:2' });
  });

  test('a control that drove another target moves to the new one', () => {
    assert.deepEqual(learn(base, 'cc:0:7', 'trader:3'),
      { 'note:9:36': 'pad:half', 'cc:0:8': 'trader:1', 'cc:0:7': 'trader:3' });
  });

  test('a second control for a target replaces the first', () => {
    assert.deepEqual(learn(base, 'cc:1:7', 'master'),
      { 'note:9:36': 'pad:half', 'cc:0:8': 'trader:1', 'cc:1:7': 'master' });
  });

  test('never changes the mapping it is given', () => {
    const before = JSON.stringify(base);
    learn(base, 'cc:0:7', 'pad:freeze');
    assert.equal(JSON.stringify(base), before);
  });

  const refused = [
    ['trader 17 cannot be mapped', 'cc:0:9', 'trader:17'],
    ['an unknown pad', 'cc:0:9', 'pad:panic'],
    ['a malformed id', 'cc:0', 'master'],
    ['an id with a channel of three digits', 'cc:100:1', 'master'],
  ];
  for (const [name, id, target] of refused) {
    test(`unchanged: ${name}`, () => assert.deepEqual(learn(base, id, target), base));
  }

  test('a stored mapping that is no object learns from empty', () => {
    assert.deepEqual(learn(['x'], 'cc:0:1', 'master'), { 'cc:0:1': 'master' });
    assert.deepEqual(learn(null, 'cc:0:1', 'master'), { 'cc:0:1': 'master' });
  });

  test('targets: sixteen trader strips, the master, the four pads', () => {
    assert.equal(TARGETS.length, 21);
    assert.deepEqual([TARGETS[0], TARGETS[15], TARGETS[16]], ['trader:1', 'trader:16', 'master']);
    assert.deepEqual(TARGETS.slice(17), PADS.map((p) => `pad:${p}`));
    assert.deepEqual(PADS, ['normal', 'half', 'defensive', 'freeze']);
  });
});

describe('padLights', () => {
  const map = {
    'note:9:36': 'pad:normal',
    'cc:0:20': 'pad:half',
    'note:0:37': 'pad:defensive',
    'note:9:38': 'master',
    'note:2:39': 'pad:freeze',
  };
  const cases = [
    ['the pressed pad lights, the others go dark, in mapping order', 'defensive',
      [[0x99, 36, 0], [0x90, 37, 127], [0x92, 39, 0]]],
    ['no pad matches the master: all dark', null, [[0x99, 36, 0], [0x90, 37, 0], [0x92, 39, 0]]],
    ['a pad mapped to a control change gets no light', 'half', [[0x99, 36, 0], [0x90, 37, 0], [0x92, 39, 0]]],
  ];
  for (const [name, pressed, want] of cases) test(name, () => assert.deepEqual(padLights(map, pressed), want));

  test('controls no MIDI message can carry, and damaged mappings, light nothing', () => {
    assert.deepEqual(padLights({ 'note:16:36': 'pad:normal', 'note:0:128': 'pad:half', 'x': 'pad:freeze' }, 'normal'), []);
    assert.deepEqual(padLights(null, 'normal'), []);
  });
});

describe('controlLabel', () => {
  const cases = [['cc:0:7', 'CC 7'], ['note:9:36', 'Note 36 ch 10'], ['cc:1:07', 'CC 7 ch 2'], ['bad', '']];
  for (const [id, want] of cases) test(id, () => assert.equal(controlLabel(id), want));
});
