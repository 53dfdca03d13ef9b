import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { ids } from '../../page/src/desk/ui/ids.js';

const markup = readFileSync(new URL('../../page/index.html', import.meta.url), 'utf8');
const inMarkup = new Set([...markup.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));

test('every id the markup holds has its English name, and every named id is in the markup', () => {
  const named = new Set(Object.values(ids));
  assert.deepEqual([...inMarkup].filter((id) => !named.has(id)), []);
  // the MIDI panel's buttons are the only elements the writers make with an id of their own
  const made = new Set([ids.midiClose, ids.midiFinish, ids.midiLearn, ids.midiClear]);
  assert.deepEqual([...named].filter((id) => !inMarkup.has(id) && !made.has(id)), []);
  assert.equal(named.size, Object.keys(ids).length, 'two names for one id');
});
