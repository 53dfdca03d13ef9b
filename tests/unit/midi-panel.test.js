// What the MIDI panel shows for its state and the ports plugged in, and how it reads the
// stored mappings. The writer (access, messages, lights) is driven in Chromium.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  MIDI_REFUSED, NO_CONTROLLER, NO_MIDI, labelsFor, mappedCount, panelView, portName, readMappings, targetText,
} from '../../page/src/desk/ui/writers/midi-panel.js';

const maps = (obj) => readMappings(obj);
const ACCESS = {};
const state = (over = {}) => ({ access: ACCESS, learning: false, pick: null, mappings: maps({}), notice: null, ...over });

describe('readMappings', () => {
  test('keeps well-formed entries per controller and drops the rest', () => {
    const got = readMappings({
      Box: { 'cc:0:7': 'master', 'note:9:36': 'pad:half', 'cc:0:8': 'trader:17', bogus: 'master', 'cc:1:2': 5 },
      Broken: 'text',
      List: ['cc:0:7'],
      Empty: {},
    });
    assert.deepEqual([...got], [['Box', { 'cc:0:7': 'master', 'note:9:36': 'pad:half' }], ['Empty', {}]]);
  });

  for (const [name, stored] of [['nothing', null], ['a list', [{}]], ['a number', 3], ['text', '{}']]) {
    test(`${name} reads as no mapping`, () => assert.equal(readMappings(stored).size, 0));
  }

  test('a controller named like an object member is just another name', () => {
    const got = readMappings(JSON.parse('{"__proto__": {"cc:0:1": "master"}, "constructor": {"cc:0:2": "pad:freeze"}}'));
    assert.deepEqual(got.get('__proto__'), { 'cc:0:1': 'master' });
    assert.deepEqual(got.get('constructor'), { 'cc:0:2': 'pad:freeze' });
    assert.deepEqual(Object.keys(Object.fromEntries(got)), ['__proto__', 'constructor']);
  });

  test('a port without a name goes by "Controller"', () => {
    assert.deepEqual([{ name: '' }, { name: 'X' }, {}, null].map(portName), ['Controller', 'X', 'Controller', 'Controller']);
  });
});

describe('counts and labels over the ports plugged in', () => {
  const mappings = maps({
    A: { 'cc:0:7': 'master', 'note:9:36': 'pad:half' },
    B: { 'cc:3:1': 'master', 'cc:0:2': 'trader:1' },
    Away: { 'cc:0:9': 'trader:2' },
  });

  test('only plugged-in controllers count, a shared name once', () => {
    assert.equal(mappedCount(mappings, ['A']), 2);
    assert.equal(mappedCount(mappings, ['A', 'A']), 2);
    assert.equal(mappedCount(mappings, ['A', 'B', 'Nobody']), 4);
    assert.equal(mappedCount(mappings, []), 0);
  });

  test('labels name the control; the later port wins a shared target', () => {
    assert.deepEqual(labelsFor(mappings, ['A', 'B']), { master: 'CC 1 ch 4', 'pad:half': 'Note 36 ch 10', 'trader:1': 'CC 2' });
    assert.deepEqual(labelsFor(mappings, ['B', 'A']), { master: 'CC 7', 'pad:half': 'Note 36 ch 10', 'trader:1': 'CC 2' });
    assert.deepEqual(labelsFor(mappings, ['Nobody']), {});
  });
});

describe('panelView', () => {
  const MAPPED = 'A fader takes over once it passes the level on screen, so picking it up never jumps ' +
    'anyone\'s risk. Limits still go out only when you send them; No new trades goes at once.';
  const cases = [
    ['no facility', state({ access: null, notice: NO_MIDI }), [],
      ['Connect a controller', false], NO_MIDI, [['Close', false]]],
    ['access refused', state({ access: null, notice: MIDI_REFUSED }), [],
      ['Connect a controller', false], MIDI_REFUSED, [['Close', false]]],
    ['no input port', state({ learning: true }), [],
      ['Controller: none plugged in', true],
      'Plug in a MIDI controller: any fader box, DJ controller or pad grid works. It appears here.', [['Close', false]]],
    ['the app\'s own MIDI, no input port', state({ hostMidi: true }), [],
      ['Controller: none plugged in', true], NO_CONTROLLER, [['Close', false]]],
    ['nothing mapped', state(), ['Box'], ['Controller: Box', true],
      'Map your controls once: this app remembers them for this controller.',
      [['Map controls', false], ['Clear mapping', true], ['Close', false]]],
    ['one control mapped, three ports', state({ mappings: maps({ Box: { 'cc:0:7': 'master' } }) }), ['Box', 'Two', 'Three'],
      ['Controller: Box +2', true], `1 control mapped. ${MAPPED}`,
      [['Map controls', false], ['Clear mapping', false], ['Close', false]]],
    ['two controls on the second port', state({ mappings: maps({ Two: { 'cc:0:7': 'master', 'cc:0:8': 'pad:normal' } }) }), ['Box', 'Two'],
      ['Controller: Box +1', true], `2 controls mapped. ${MAPPED}`,
      [['Map controls', false], ['Clear mapping', false], ['Close', false]]],
    ['learning', state({ learning: true }), ['Box'], ['Controller: Box', true],
      'Click a fader strip or a pad, then move the control that should drive it.', [['Finish mapping', false]]],
    ['learning the master', state({ learning: true, pick: 'master' }), ['Box'], ['Controller: Box', true],
      'Now move the fader, knob or pad for the master.', [['Finish mapping', false]]],
  ];
  for (const [name, st, inputs, button, text, buttons] of cases) {
    test(name, () => {
      const v = panelView(st, inputs);
      assert.deepEqual([v.button.text, v.button.pressed], button);
      assert.equal(v.text, text);
      assert.deepEqual(v.buttons.map((b) => [b.text, b.disabled]), buttons);
    });
  }

  test('picked targets in words', () => {
    assert.deepEqual(['master', 'pad:normal', 'pad:half', 'pad:defensive', 'pad:freeze', 'trader:1', 'trader:17'].map(targetText), [
      'the master', 'the Normal pad', 'the Half risk pad', 'the Defensive pad', 'the No new trades pad', 'trader 1', 'trader 17',
    ]);
  });
});
