import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  FIELDS, emptyPolicy, checkPolicy, cleanPolicy, effective, changes, describe as describeLimits,
  changeText, valueText,
} from '../../page/src/desk/limits.js';

const T = '0123456789abcdef';
const policy = (base = {}, risk = {}, master = 100) => ({ base: { ...emptyPolicy().base, ...base }, risk, master });

describe('fields and the empty policy', () => {
  test('fields in order with their labels and units', () => {
    assert.deepEqual(FIELDS.map((f) => [f.id, f.label, f.unit]), [
      ['maxLot', 'Max lot', 'lots'],
      ['dailyLossPct', 'Daily loss limit', '%'],
      ['maxTradesDay', 'Max trades a day', ''],
      ['stopAfterLosses', 'Stop after losses', ''],
      ['cooldownMin', 'Pause after a loss', 'min'],
      ['noUpsizeAfterLoss', 'No bigger lot after a loss', ''],
      ['wideSpreadX', 'Warn at a wide spread', '\u00d7'],
    ]);
  });
  test('a fresh empty policy each time, master 100, members in field order', () => {
    const a = emptyPolicy();
    a.risk[T] = 5;
    assert.deepEqual(emptyPolicy().risk, {});
    assert.equal(a.master, 100);
    assert.deepEqual(Object.keys(a.base), FIELDS.map((f) => f.id));
    assert.equal(a.base.noUpsizeAfterLoss, false);
  });
});

describe('cleanPolicy', () => {
  test('anything without fields gives the empty policy', () => {
    for (const v of [undefined, null, [], 'x', 7, {}, { base: 'x', risk: 5, master: 'x' }, { base: [1, 2] }]) {
      assert.deepEqual(cleanPolicy(v), emptyPolicy());
    }
  });

  const base = [
    ['max lot to the step', 'maxLot', 0.375, 0.38],
    ['daily loss to the step', 'dailyLossPct', 2.25, 2.3],
    ['spread up to half a step', 'wideSpreadX', 2.3, 2.5],
    ['spread down to half a step', 'wideSpreadX', 1.74, 1.5],
    ['floating noise removed', 'maxLot', 0.1 + 0.2, 0.3],
    ['lowest lot stays', 'maxLot', 0.01, 0.01],
    ['highest lot stays', 'maxLot', 1000, 1000],
    ['just past the lot bound is off, not clamped', 'maxLot', 1000.001, null],
    ['below the lot bound is off', 'maxLot', 0.009, null],
    ['daily loss 50 stays', 'dailyLossPct', 50, 50],
    ['pause 600 stays', 'cooldownMin', 600, 600],
    ['pause 601 is off', 'cooldownMin', 601, null],
    ['whole numbers round halves up', 'maxTradesDay', 2.5, 3],
    ['whole numbers round down below half', 'stopAfterLosses', 2.4, 2],
    ['text is off', 'maxLot', '1', null],
    ['NaN is off', 'maxLot', NaN, null],
    ['infinity is off', 'dailyLossPct', Infinity, null],
    ['on only when exactly true', 'noUpsizeAfterLoss', true, true],
    ['the text true is off', 'noUpsizeAfterLoss', 'true', false],
    ['the number 1 is off', 'noUpsizeAfterLoss', 1, false],
  ];
  for (const [name, field, v, want] of base) {
    test(name, () => assert.equal(cleanPolicy({ base: { [field]: v } }).base[field], want));
  }

  test('unknown members dropped, base in field order', () => {
    const out = cleanPolicy({ base: { wideSpreadX: 3, bogus: 1, maxLot: 1 }, extra: true });
    assert.deepEqual(Object.keys(out), ['base', 'risk', 'master']);
    assert.deepEqual(Object.keys(out.base), FIELDS.map((f) => f.id));
  });

  const faders = [
    ['over 100 clamps', 140, 100],
    ['halves up', 37.5, 38],
    ['negative clamps to 0', -5, 0],
    ['just over 100', 100.4, 100],
  ];
  for (const [name, v, want] of faders) {
    test(`risk fader ${name}`, () => assert.deepEqual(cleanPolicy({ risk: { [T]: v } }).risk, { [T]: want }));
  }

  test('risk entries under other keys or with other values are dropped', () => {
    const out = cleanPolicy({ risk: { [T.toUpperCase()]: 50, abc: 10, [T]: '50', ['f'.repeat(16)]: 20 } });
    assert.deepEqual(out.risk, { ['f'.repeat(16)]: 20 });
  });

  test('master: percent when a number, 100 otherwise', () => {
    assert.equal(cleanPolicy({ master: '50' }).master, 100);
    assert.equal(cleanPolicy({ master: 49.5 }).master, 50);
    assert.equal(cleanPolicy({ master: -1 }).master, 0);
    assert.equal(cleanPolicy({ master: 1e9 }).master, 100);
  });
});

describe('effective', () => {
  const cases = [
    ['scale 0.25', policy({ maxLot: 1.5, dailyLossPct: 2 }, { [T]: 50 }, 50),
      { riskPct: 50, blocked: false, maxLot: 0.37, dailyLossPct: 0.5 }],
    ['lot floors to zero and blocks', policy({ maxLot: 0.05 }, { [T]: 10 }),
      { riskPct: 10, blocked: true, maxLot: 0, dailyLossPct: null }],
    ['tiny daily loss reads as off', policy({ dailyLossPct: 0.5 }, { [T]: 5 }),
      { riskPct: 5, blocked: false, maxLot: null, dailyLossPct: null }],
    ['no lot cap and fader 30 is not blocked', policy({}, { [T]: 30 }),
      { riskPct: 30, blocked: false, maxLot: null, dailyLossPct: null }],
    ['no risk entry uses 100', policy({ maxLot: 0.29 }),
      { riskPct: 100, blocked: false, maxLot: 0.29, dailyLossPct: null }],
    ['master 0 blocks, lot 0, daily loss off', policy({ maxLot: 2, dailyLossPct: 5 }, {}, 0),
      { riskPct: 100, blocked: true, maxLot: 0, dailyLossPct: null }],
    ['zero scale blocks without a lot cap', policy({}, { [T]: 0 }),
      { riskPct: 0, blocked: true, maxLot: null, dailyLossPct: null }],
  ];
  for (const [name, p, want] of cases) {
    test(name, () => {
      const got = effective(p, T);
      assert.deepEqual(
        { riskPct: got.riskPct, blocked: got.blocked, maxLot: got.maxLot, dailyLossPct: got.dailyLossPct },
        want,
      );
    });
  }

  test('the other limits pass through unscaled, fields in order', () => {
    const got = effective(policy({ maxTradesDay: 20, stopAfterLosses: 3, cooldownMin: 15, noUpsizeAfterLoss: true, wideSpreadX: 2.5 }, { [T]: 10 }, 10), T);
    assert.deepEqual(got, {
      riskPct: 10, blocked: false, maxLot: null, dailyLossPct: null, maxTradesDay: 20,
      stopAfterLosses: 3, cooldownMin: 15, noUpsizeAfterLoss: true, wideSpreadX: 2.5,
    });
    assert.deepEqual(Object.keys(got), ['riskPct', 'blocked', 'maxLot', 'dailyLossPct', 'maxTradesDay',
      'stopAfterLosses', 'cooldownMin', 'noUpsizeAfterLoss', 'wideSpreadX']);
  });
});

describe('changes, describe and changeText', () => {
  test('identical limits give no changes; a fader move that changes nothing gives none', () => {
    const a = effective(policy({ maxTradesDay: 5 }), T);
    assert.deepEqual(changes(a, { ...a }), []);
    assert.deepEqual(changes(a, effective(policy({ maxTradesDay: 5 }, { [T]: 40 }), T)), []);
  });

  test('entries in field order, missing side counts as null, false is not null', () => {
    const before = effective(policy({ maxLot: 1 }), T);
    const after = effective(policy({ maxLot: 1, noUpsizeAfterLoss: true }, { [T]: 50 }), T);
    assert.deepEqual(changes(before, after), [
      { field: 'maxLot', from: 1, to: 0.5 },
      { field: 'noUpsizeAfterLoss', from: false, to: true },
    ]);
    assert.deepEqual(changes(null, { blocked: false, maxLot: 2 }), [
      { field: 'blocked', from: null, to: false },
      { field: 'maxLot', from: null, to: 2 },
    ]);
  });

  const values = [
    ['maxLot', 1, '1 lot'], ['maxLot', 0, '0 lots'], ['maxLot', 0.37, '0.37 lots'],
    ['dailyLossPct', 2, '2%'], ['wideSpreadX', 2.5, '2.5\u00d7'], ['cooldownMin', 15, '15 min'],
    ['maxTradesDay', 20, '20'], ['maxLot', null, 'off'], ['noUpsizeAfterLoss', false, 'off'],
    ['noUpsizeAfterLoss', true, 'on'],
  ];
  for (const [field, v, want] of values) {
    test(`value text of ${field} ${v} is ${want}`, () => assert.equal(valueText(field, v), want));
  }

  test('describe lists set limits in order, or only No new trades when blocked', () => {
    const l = effective(policy({ maxLot: 0.5, dailyLossPct: 2, cooldownMin: 15, noUpsizeAfterLoss: true, wideSpreadX: 2.5 }), T);
    assert.deepEqual(describeLimits(l), [
      'Max lot: 0.5 lots', 'Daily loss limit: 2%', 'Pause after a loss: 15 min',
      'No bigger lot after a loss: on', 'Warn at a wide spread: 2.5\u00d7',
    ]);
    assert.deepEqual(describeLimits({ ...l, blocked: true }), ['No new trades']);
    assert.deepEqual(describeLimits(effective(emptyPolicy(), T)), []);
  });

  test('change text: blocking says only that; unblocking leads; arrows between values', () => {
    assert.equal(changeText([{ field: 'blocked', from: false, to: true }, { field: 'maxLot', from: 1, to: 0 }]), 'No new trades');
    assert.equal(
      changeText([{ field: 'blocked', from: true, to: false }, { field: 'maxLot', from: 0, to: 0.5 }]),
      'New trades allowed again; Max lot 0 lots \u2192 0.5 lots',
    );
    assert.equal(
      changeText([{ field: 'maxLot', from: 1, to: 0.5 }, { field: 'dailyLossPct', from: 2, to: 1 }]),
      'Max lot 1 lot \u2192 0.5 lots; Daily loss limit 2% \u2192 1%',
    );
    assert.equal(changeText([]), '');
  });
});

describe('checkPolicy', () => {
  test('a clean policy and the empty policy are usable', () => {
    assert.deepEqual(checkPolicy(emptyPolicy()), []);
    assert.deepEqual(checkPolicy(policy({ maxLot: 1, wideSpreadX: 20 }, { [T]: 0 }, 0)), []);
  });

  test('missing limits', () => {
    for (const v of [undefined, null, 'x', 3, []]) assert.deepEqual(checkPolicy(v), ['The limits are missing.']);
  });

  test('problems in order: base in its own order, then faders, then master', () => {
    const p = {
      base: { cooldownMin: 2.5, bogus: 1, dailyLossPct: 60, noUpsizeAfterLoss: 'yes', maxTradesDay: 0.5, maxLot: 'x', wideSpreadX: 21, stopAfterLosses: null },
      risk: { [T]: 101, nope: 50, ['a'.repeat(16)]: 50 },
      master: '100',
    };
    assert.deepEqual(checkPolicy(p), [
      'Pause after a loss: a whole number.',
      'Unknown limit bogus.',
      'Daily loss limit: between 0.1 and 50 %.',
      'No bigger lot after a loss is on or off.',
      'Max trades a day: between 1 and 500.',
      'Max lot: between 0.01 and 1000 lots.',
      'Warn at a wide spread: between 1.5 and 20 \u00d7.',
      'A risk fader is out of range.',
      'A risk fader is out of range.',
      'The master fader is out of range.',
    ]);
  });
});
