// The host's MIDI through the page bridge, in the shape of Web MIDI, over a recording stand-in
// for the host: no facility, system-exclusive refused, ports and messages in order with their
// arrival time, pad lights to the named port, ports plugged out and in.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, openPage, calls } from './support/desktop-page.js';

const pages = usePages();
const desk = () => openPage(pages.browser, `${pages.server.base}/index.html`);
const answer = (page, key, a) => page.evaluate(([k, v]) => (window.__fake.answers[k] = v), [key, a]);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload]);
const invokes = async (page, cmd) =>
  (await calls(page)).filter((c) => c.kind === 'invoke' && c.cmd === cmd).map((c) => c.args);

const ask = (page, options) => page.evaluate(async (o) => {
  try {
    window.__access = await window.tarvelDesktop.requestMIDIAccess(o);
    return 'granted';
  } catch (e) {
    return e.name;
  }
}, options);

const BOX = { inputs: [{ id: 'in1', name: 'Box' }], outputs: [{ id: 'out1', name: 'Box' }] };

describe('host MIDI through the bridge', () => {
  test('no MIDI facility, and system-exclusive never offered', async () => {
    const { page, context, errors } = await desk();
    assert.equal(await ask(page, { sysex: true }), 'NotAllowedError');
    assert.deepEqual(await invokes(page, 'midi_open'), [], 'refused without asking the host');
    assert.equal(await ask(page, { sysex: false }), 'NotSupportedError');
    await answer(page, 'midi_open', { error: 'the host failed' });
    assert.notEqual(await ask(page, { sysex: false }), 'granted');
    assert.equal((await invokes(page, 'midi_open')).length, 2, 'asked again after no facility');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('ports, messages in order with their time, lights to the named port, ports coming and going', async () => {
    const { page, context, errors } = await desk();
    await answer(page, 'midi_open', { value: BOX });
    assert.equal(await ask(page, { sysex: false }), 'granted');
    const seen = await page.evaluate(() => {
      const a = window.__access;
      window.__got = [];
      window.__changes = [];
      a.onstatechange = (ev) => window.__changes.push([ev.port.type, ev.port.name, ev.port.state]);
      const input = a.inputs.get('in1');
      input.onmidimessage = (ev) => window.__got.push([[...ev.data], Math.round(ev.timeStamp), ev.data instanceof Uint8Array]);
      a.outputs.get('out1').send([0x90, 36, 127]);
      return {
        inputs: [...a.inputs.values()].map((p) => [p.id, p.name, p.type, p.state]),
        outputs: [...a.outputs.values()].map((p) => [p.id, p.name, p.type, p.state]),
        sysex: a.sysexEnabled,
      };
    });
    assert.deepEqual(seen, {
      inputs: [['in1', 'Box', 'input', 'connected']],
      outputs: [['out1', 'Box', 'output', 'connected']],
      sysex: false,
    });
    assert.deepEqual(await invokes(page, 'midi_send'), [{ port: 'Box', data: [0x90, 36, 127] }]);
    const origin = await page.evaluate(() => performance.timeOrigin);
    await fire(page, 'midi-in', [
      { port: 'in1', data: [0xb0, 7, 1], time: origin + 5 },
      { port: 'nobody', data: [0xb0, 7, 2], time: origin + 6 },
      { port: 'in1', data: [0xb0, 7, 3], time: origin + 7 },
    ]);
    assert.deepEqual(await page.evaluate(() => window.__got), [[[0xb0, 7, 1], 5, true], [[0xb0, 7, 3], 7, true]]);

    // The box is unplugged and a second one of the name comes.
    await fire(page, 'midi-ports', { inputs: [{ id: 'in2', name: 'Box 2' }], outputs: [] });
    const after = await page.evaluate(() => {
      const a = window.__access;
      return { changes: window.__changes, inputs: [...a.inputs.keys()], outputs: a.outputs.size };
    });
    assert.deepEqual(after, {
      changes: [['input', 'Box', 'disconnected'], ['input', 'Box 2', 'connected'], ['output', 'Box', 'disconnected']],
      inputs: ['in2'],
      outputs: 0,
    });
    // A later ask gets the same access without asking the host again.
    assert.equal(await page.evaluate(async () => (await window.tarvelDesktop.requestMIDIAccess()) === window.__access), true);
    assert.equal((await invokes(page, 'midi_open')).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
