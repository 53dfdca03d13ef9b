import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkBoard } from '../../page/src/desk/signal.js';
import { checkPolicy, cleanPolicy, effective, FIELDS } from '../../page/src/desk/limits.js';
import { rng } from '../support/random.js';

// Seeded JSON values, biased towards the names these functions look at.
const NAMES = ['base', 'risk', 'master', 'id', 'key', 'label', 'colour', 'sticky', '0123456789abcdef', '__proto__',
  'constructor', ...FIELDS.map((f) => f.id)];
function value(r, depth) {
  const k = Math.floor(r() * (depth > 3 ? 6 : 8));
  switch (k) {
    case 0: return null;
    case 1: return r() < 0.5;
    case 2: return [0, -1, 0.5, 1e308, -0, 37.5, 1000, 0.01][Math.floor(r() * 8)];
    case 3: return ['', ' ', '1', '#ffa630', 'true', 'x'.repeat(50), '\u0000'][Math.floor(r() * 7)];
    case 4: return Math.floor(r() * 200) - 50;
    case 5: return r() * 100;
    case 6: return Array.from({ length: Math.floor(r() * 12) }, () => value(r, depth + 1));
    default: {
      const o = {};
      for (let i = Math.floor(r() * 6); i > 0; i--) o[NAMES[Math.floor(r() * NAMES.length)]] = value(r, depth + 1);
      return o;
    }
  }
}

test('board and policy checks and cleaning never throw on arbitrary JSON', () => {
  const r = rng(20261230);
  for (let i = 0; i < 5000; i++) {
    const v = JSON.parse(JSON.stringify(value(r, 0)) ?? 'null');
    assert.ok(Array.isArray(checkBoard(v)));
    assert.ok(Array.isArray(checkPolicy(v)));
    const clean = cleanPolicy(v);
    // A cleaned policy always passes its own check and gives usable limits.
    assert.deepEqual(checkPolicy(clean), [], JSON.stringify(v));
    const eff = effective(clean, '0123456789abcdef');
    assert.equal(typeof eff.blocked, 'boolean');
  }
});
