// The MIDI panel of the head console in Chromium, with a MIDI facility the test drives (input
// ports it plays into, output ports it reads) injected before the page loads, and the real
// relay behind the console: learn mode, soft takeover on a real strip, pad lights, controls
// mapped by strip position, shared port names, ports that go away, refusal and no facility.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { MIDI_REFUSED, NO_MIDI } from '../../page/src/desk/ui/writers/midi-panel.js';
import { drag, joinedDesk, openConsole, settled, strips } from './support/mixer-desk.js';
import { useDeskRelay } from './support/desk-env.js';
import { untilPage as until } from '../support/until.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const env = useDeskRelay();

const BOX = { inputs: [{ id: 'in1', name: 'Fader box' }], outputs: [{ id: 'out1', name: 'Fader box' }] };
const PAD_NOTES = { 'note:0:36': 'pad:normal', 'note:0:37': 'pad:half', 'note:0:38': 'pad:defensive', 'note:0:39': 'pad:freeze' };

/** A console on `n` traders with a MIDI facility and stored mappings, caught up. */
async function consoleOn(n, { midi = BOX, mappings } = {}) {
  const d = await joinedDesk(env.relay.url, n);
  const seed = mappings ? { 'lumora.midi': mappings } : {};
  const opened = await openConsole(env.browser, env.server, d, { midi, seed });
  await settled(opened.page, n);
  return { d, ...opened };
}

/** Opens the panel and waits until access is there (the button reads the controller). */
async function connect(page) {
  await page.click(`#${ids.connectMidi}`);
  await until(page, () => document.getElementById('midi-ac').getAttribute('aria-pressed') === 'true');
}

/** Plays messages into an input port, one after another, as the controller sends them. */
const play = (page, port, ...messages) => page.evaluate(([id, list]) => {
  for (const bytes of list) window.__midi.play(id, bytes);
}, [port, messages]);

/** A controller value that `toPercent` turns into `p` (0..100, a step of 5). */
const cc = (p) => Math.round((p / 100) * 127);

const panelText = (page) => page.textContent(`#${ids.midiText}`);
const panelButtons = (page) => page.$$eval(`#${ids.midiButtons} button`, (els) => els.map((b) => [b.textContent, !b.disabled]));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('lumora.midi')));
const masterValue = async (page) => (await strips(page)).at(-1)[1];
const pressed = (page) => page.$$eval(`#${ids.pads} [data-ped]`, (els) => els.filter((e) => e.getAttribute('aria-pressed') === 'true').map((e) => e.dataset.ped));
/** Everything the outputs were sent since the last call, and forgets it. */
const sent = (page) => page.evaluate(() => window.__midi.sent.splice(0));

describe('learn mode', () => {
  test('maps a fader and a pad by clicking them and moving the control', async () => {
    const { page, context, errors } = await consoleOn(2);
    assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Connect a controller');
    assert.equal(await page.locator(`#${ids.midi}`).isVisible(), false);
    await connect(page);
    assert.deepEqual(await page.evaluate(() => window.__midi.requests), [{ sysex: false }]);
    assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Controller: Fader box');
    assert.equal(await panelText(page), 'Map your controls once: this app remembers them for this controller.');
    assert.deepEqual(await panelButtons(page), [['Map controls', true], ['Clear mapping', false], ['Close', true]]);

    await page.click(`#${ids.midiLearn}`);
    assert.equal(await panelText(page), 'Click a fader strip or a pad, then move the control that should drive it.');
    assert.deepEqual(await panelButtons(page), [['Finish mapping', true]]);
    // a click on the master's fader picks it and does not move it
    await page.click(`#${ids.strips} [data-strip="master"] input`, { position: { x: 14, y: 140 } });
    assert.equal(await masterValue(page), 100);
    assert.equal(await panelText(page), 'Now move the fader, knob or pad for the master.');
    assert.equal(await page.getAttribute(`#${ids.strips} [data-strip="master"]`, 'class'), 'kanal ana ogreniyor');
    // a note-on at velocity 0 and a note-off bind nothing
    await play(page, 'in1', [0x90, 50, 0], [0x80, 51, 10]);
    assert.equal(await stored(page), null);
    await play(page, 'in1', [0xb0, 7, 90]);
    assert.deepEqual(await stored(page), { 'Fader box': { 'cc:0:7': 'master' } });
    assert.equal(await masterValue(page), 100, 'the message that maps a control moves nothing');
    assert.equal(await page.textContent(`#${ids.strips} [data-strip="master"] .kanal-midi`), 'CC 7');
    assert.equal(await panelText(page), 'Click a fader strip or a pad, then move the control that should drive it.');
    assert.equal(await page.locator('.ogreniyor').count(), 0);

    // a pad clicked in learn mode is picked, not pressed
    await page.click(`#${ids.pads} [data-ped="half"]`);
    assert.deepEqual(await pressed(page), ['normal']);
    assert.equal(await panelText(page), 'Now move the fader, knob or pad for the Half risk pad.');
    await play(page, 'in1', [0x99, 36, 100]);
    assert.deepEqual(await stored(page), { 'Fader box': { 'cc:0:7': 'master', 'note:9:36': 'pad:half' } });
    assert.equal(await page.getAttribute(`#${ids.pads} [data-ped="half"]`, 'title'), 'Mapped to Note 36 ch 10');
    // the freshly mapped pad's light goes out at once (the master is at 100: Normal)
    assert.deepEqual(await sent(page), [{ port: 'out1', bytes: [0x99, 36, 0] }]);

    // the same control learned for a trader moves there
    await page.click(`#kanallar [data-strip="${(await page.$$eval(`#${ids.strips} [data-strip]`, (e) => e[1].dataset.strip))}"] .kanal-ad`);
    assert.equal(await panelText(page), 'Now move the fader, knob or pad for trader 2.');
    await play(page, 'in1', [0xb0, 7, 3]);
    assert.deepEqual(await stored(page), { 'Fader box': { 'note:9:36': 'pad:half', 'cc:0:7': 'trader:2' } });
    assert.deepEqual((await strips(page)).map((s) => s[6]), ['', 'CC 7', '']);

    await page.click(`#${ids.midiFinish}`);
    assert.equal(await panelText(page), '2 controls mapped. A fader takes over once it passes the level on screen, ' +
      'so picking it up never jumps anyone\'s risk. Limits still go out only when you send them; No new trades goes at once.');
    assert.deepEqual(await panelButtons(page), [['Map controls', true], ['Clear mapping', true], ['Close', true]]);
    // outside learn mode clicks reach the mixer again
    await page.click(`#${ids.pads} [data-ped="defensive"]`);
    assert.deepEqual(await pressed(page), ['defensive']);

    await page.click(`#${ids.midiClear}`);
    assert.deepEqual(await stored(page), {});
    assert.deepEqual((await strips(page)).map((s) => s[6]), ['', '', '']);
    assert.equal(await page.getAttribute(`#${ids.pads} [data-ped="half"]`, 'title'), null);
    await page.click(`#${ids.midiClose}`);
    assert.equal(await page.locator(`#${ids.midi}`).isVisible(), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the seventeenth strip maps nothing; a control mapped to trader 5 acts on whoever is fifth', async () => {
    const { d, page, context } = await consoleOn(17, { mappings: { 'Fader box': { 'cc:0:5': 'trader:5' } } });
    await connect(page);
    await page.click(`#${ids.midiLearn}`);
    await page.click(`#kanallar [data-strip="${d.people[16].id}"] .kanal-ad`);
    assert.equal(await panelText(page), 'Now move the fader, knob or pad for trader 17.');
    await play(page, 'in1', [0xb0, 9, 64]);
    assert.deepEqual(await stored(page), { 'Fader box': { 'cc:0:5': 'trader:5' } });
    assert.equal(await panelText(page), 'Click a fader strip or a pad, then move the control that should drive it.');
    await page.click(`#${ids.midiFinish}`);

    // first message right on the screen value (100) takes over at once
    await play(page, 'in1', [0xb0, 5, 127], [0xb0, 5, cc(40)]);
    const values = async () => (await strips(page)).map((s) => s[1]);
    assert.deepEqual((await values()).slice(0, 7), [100, 100, 100, 100, 40, 100, 100]);
    assert.equal((await strips(page))[4][6], 'CC 5');

    // Eli (fifth) leaves the desk: Fay is fifth now, and the control drives her
    await d.headPost({ t: 'remove', id: d.people[4].id });
    await until(page, () => document.querySelectorAll('#kanallar [data-strip]').length === 17);
    assert.equal((await strips(page))[4][0], 'Fay');
    await play(page, 'in1', [0xb0, 5, cc(100)], [0xb0, 5, cc(60)]);
    const now = await strips(page);
    assert.deepEqual(now.slice(3, 6).map((s) => [s[0], s[1]]), [['Dia', 100], ['Fay', 60], ['Gus', 100]]);
    await context.close();
  });
});

describe('soft takeover and pads on the controller', () => {
  test('a fader does nothing until it passes the screen value; once caught it follows for good', async () => {
    const { page, context } = await consoleOn(1, { mappings: { 'Fader box': { 'cc:0:7': 'master', 'cc:0:20': 'pad:half', ...PAD_NOTES } } });
    await connect(page);
    await drag(page, 'master', 60);
    await play(page, 'in1', [0xb0, 7, cc(20)]);
    assert.equal(await masterValue(page), 60, 'the first message off the screen value');
    await play(page, 'in1', [0xb0, 7, cc(40)]);
    assert.equal(await masterValue(page), 60, 'still below');
    await play(page, 'in1', [0xb0, 7, cc(65)]);
    assert.equal(await masterValue(page), 65, 'passed 60');
    await play(page, 'in1', [0xb0, 7, cc(30)]);
    assert.equal(await masterValue(page), 30);

    // a pad mapped to a control change presses only above 63, and again on each such message
    await play(page, 'in1', [0xb0, 20, 63]);
    assert.equal(await masterValue(page), 30);
    await play(page, 'in1', [0xb0, 20, 64]);
    assert.equal(await masterValue(page), 50);
    assert.deepEqual(await pressed(page), ['half']);
    await drag(page, 'master', 70);
    await play(page, 'in1', [0xb0, 20, 127]);
    assert.equal(await masterValue(page), 50);

    // caught stays caught: the pad moved the screen, the next move lands straight on the hardware
    await play(page, 'in1', [0xb0, 7, cc(80)]);
    assert.equal(await masterValue(page), 80);
    // the on-screen send still decides: nothing went to the desk
    assert.equal(await page.textContent(`#${ids.riskState}`), 'Changes waiting to be sent.');
    await context.close();
  });

  test('pad lights follow the pending master on outputs of the same name', async () => {
    const midi = {
      inputs: [{ id: 'in1', name: 'Fader box' }],
      outputs: [{ id: 'out1', name: 'Fader box' }, { id: 'out2', name: 'Other' }],
    };
    const { page, context } = await consoleOn(1, { midi, mappings: { 'Fader box': { 'cc:0:7': 'master', ...PAD_NOTES } } });
    await connect(page);
    const lights = (v) => [36, 37, 38, 39].map((n, i) => ({ port: 'out1', bytes: [0x90, n, v[i]] }));
    assert.deepEqual(await sent(page), lights([127, 0, 0, 0]), 'the lights match the card once access is there');
    await drag(page, 'master', 70);
    assert.deepEqual(await sent(page), lights([0, 0, 0, 0]), 'no pad at 70');
    await drag(page, 'master', 65);
    assert.deepEqual(await sent(page), [], 'the same pad (none) again sends nothing');
    await play(page, 'in1', [0x90, 38, 127]);
    assert.deepEqual(await pressed(page), ['defensive']);
    assert.deepEqual(await sent(page), lights([0, 0, 127, 0]));
    await drag(page, 'master', 50);
    assert.deepEqual(await sent(page), lights([0, 127, 0, 0]));
    await context.close();
  });

  test('the No new trades pad on the controller sends at once', async () => {
    const { page, context } = await consoleOn(2, { mappings: { 'Fader box': PAD_NOTES } });
    await connect(page);
    await play(page, 'in1', [0x90, 39, 127]);
    await until(page, async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.policy.master === 0;
    });
    const notes = await page.evaluate(async () => {
      const S = (await import('/src/desk/live-ui.js')).port.state;
      return S.live.desk.items.filter((i) => i.signal === 'limits').map((i) => i.note);
    });
    assert.deepEqual(notes, ['No new trades', 'No new trades']);
    await context.close();
  });
});

describe('ports', () => {
  test('two controllers with one port name share a mapping; labels count it once', async () => {
    const midi = {
      inputs: [{ id: 'a', name: 'Twin' }, { id: 'b', name: 'Twin' }, { id: 'c', name: '' }],
      outputs: [],
    };
    const { page, context } = await consoleOn(1, { midi });
    await connect(page);
    assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Controller: Twin +2');
    await page.click(`#${ids.midiLearn}`);
    await page.click(`#${ids.strips} [data-strip="master"] .kanal-ad`);
    await play(page, 'a', [0xb0, 1, 127]);
    await page.click(`#${ids.midiFinish}`);
    assert.deepEqual(await stored(page), { Twin: { 'cc:0:1': 'master' } });
    assert.match(await panelText(page), /^1 control mapped\./);
    // the other box of that name drives the master (its first message on the screen value)
    await play(page, 'b', [0xb0, 1, 127], [0xb0, 1, cc(35)]);
    assert.equal(await masterValue(page), 35);
    // a port without a name is "Controller"; its controls are its own
    await play(page, 'c', [0xb0, 1, 127], [0xb0, 1, 0]);
    assert.equal(await masterValue(page), 35);
    await page.click(`#${ids.midiLearn}`);
    await page.click(`#${ids.strips} [data-strip="master"] .kanal-ad`);
    await play(page, 'c', [0xb0, 2, 0]);
    assert.deepEqual(await stored(page), { Twin: { 'cc:0:1': 'master' }, Controller: { 'cc:0:2': 'master' } });
    // the later port's label wins
    assert.equal((await strips(page)).at(-1)[6], 'CC 2');
    await context.close();
  });

  test('a port unplugged mid-send is ignored; plugging in and out redraws the panel', async () => {
    const midi = {
      inputs: [{ id: 'in1', name: 'Pads' }],
      outputs: [{ id: 'gone', name: 'Pads' }, { id: 'out2', name: 'Pads' }],
    };
    const { page, context, errors } = await consoleOn(1, { midi, mappings: { Pads: PAD_NOTES } });
    await page.evaluate(() => window.__midi.failing.add('gone'));
    await connect(page);
    assert.deepEqual((await sent(page)).map((s) => s.port), ['out2', 'out2', 'out2', 'out2']);
    await page.click(`#${ids.pads} [data-ped="half"]`);
    assert.deepEqual((await sent(page)).map((s) => s.bytes[2]), [0, 127, 0, 0]);

    await page.evaluate(() => window.__midi.unplug('input', 'in1'));
    assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Controller: none plugged in');
    assert.equal(await panelText(page), 'Plug in a MIDI controller: any fader box, DJ controller or pad grid works. It appears here.');
    assert.deepEqual(await panelButtons(page), [['Close', true]]);
    await page.evaluate(() => window.__midi.plug('input', 'in9', 'Pads'));
    assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Controller: Pads');
    assert.match(await panelText(page), /^4 controls mapped\./);
    await play(page, 'in9', [0x90, 38, 127]);
    assert.deepEqual(await pressed(page), ['defensive']);
    assert.deepEqual(errors, []);
    assert.deepEqual(await page.evaluate(() => window.__unhandled), []);
    await context.close();
  });

  test('access refused, and no MIDI facility at all: the panel says so and the faders work', async () => {
    for (const [midi, text] of [[{ refuse: true }, MIDI_REFUSED], [{ none: true }, NO_MIDI]]) {
      const { page, context } = await consoleOn(1, { midi });
      await page.click(`#${ids.connectMidi}`);
      await until(page, () => document.getElementById('midi-text').textContent !== '');
      assert.equal(await panelText(page), text);
      assert.equal(await page.getAttribute(`#${ids.connectMidi}`, 'aria-pressed'), 'false');
      assert.equal(await page.textContent(`#${ids.connectMidi}`), 'Connect a controller');
      await drag(page, 'master', 25);
      assert.deepEqual(await pressed(page), ['defensive']);
      await context.close();
    }
  });
});
