// The page's sound on a recording stand-in for Web Audio: what is scheduled for a tone, and
// that a page without audio, or with audio that will not start, stays silent and never throws.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { makeSound, runActions } from '../../page/src/desk/ui/writers/sound.js';

/** A Web Audio stand-in that records the graph. `resume` answers as told. */
function fakeAudio({ state = 'suspended', resume = 'ok', now = 5 } = {}) {
  const graph = { oscillators: [], gains: [], resumes: 0 };
  const param = (log) => ({
    setValueAtTime: (v, t) => log.push(['set', v, t]),
    exponentialRampToValueAtTime: (v, t) => log.push(['exp', v, t]),
  });
  const ac = {
    state,
    currentTime: now,
    destination: { name: 'out' },
    async resume() {
      graph.resumes += 1;
      if (resume === 'fail') throw new Error('no device');
      ac.state = 'running';
    },
    createOscillator() {
      const o = { type: 'square', freq: [], frequency: null, start: null, stop: null, to: null };
      o.frequency = param(o.freq);
      o.connect = (n) => { o.to = n; return n; };
      o.start = (t) => { o.startAt = t; };
      o.stop = (t) => { o.stopAt = t; };
      graph.oscillators.push(o);
      return o;
    },
    createGain() {
      const g = { steps: [], to: null };
      g.gain = param(g.steps);
      g.connect = (n) => { g.to = n; return n; };
      graph.gains.push(g);
      return g;
    },
  };
  return { ac, graph };
}

describe('tones on the audio output', () => {
  test('an urgent tone: two sine notes 0.18 s apart, the second 1.25 times higher, each with its envelope', async () => {
    const { ac, graph } = fakeAudio();
    const sound = makeSound({ audio: () => ac });
    assert.equal(await sound.unlock(), true);
    sound.play(330, true);
    const r6 = (x) => +x.toFixed(6);
    assert.deepEqual(graph.oscillators.map((o) => [o.type, o.freq, r6(o.startAt), r6(o.stopAt)]), [
      ['sine', [['set', 330, 5]], 5, 5.18],
      ['sine', [['set', 412.5, 5.18]], 5.18, 5.36],
    ]);
    const rel = graph.gains.map((g, i) => g.steps.map(([k, v, t]) => [k, v, +(t - [5, 5.18][i]).toFixed(6)]));
    assert.deepEqual(rel, [0, 1].map(() => [['set', 0.0001, 0], ['exp', 0.2, 0.02], ['exp', 0.0001, 0.16]]));
    for (const [i, o] of graph.oscillators.entries()) {
      assert.equal(o.to, graph.gains[i]);
      assert.equal(graph.gains[i].to, ac.destination);
    }
    graph.oscillators.length = 0;
    sound.play(440);
    assert.deepEqual(graph.oscillators.map((o) => o.freq[0][1]), [440], 'a plain tone is one note');
  });

  test('silent without sound, and never a throw', async () => {
    const cases = [
      { name: 'no audio facility', audio: () => null, unlocked: false },
      { name: 'the facility throws', audio: () => { throw new Error('blocked'); }, unlocked: false },
      { name: 'it will not resume', fake: { resume: 'fail' }, unlocked: false },
      { name: 'the switch is off', fake: {}, off: true, unlocked: true },
    ];
    for (const c of cases) {
      const f = c.fake ? fakeAudio(c.fake) : null;
      let made = 0;
      const sound = makeSound({ audio: () => { made += 1; return f ? f.ac : c.audio(); } });
      if (c.off) sound.on = false;
      sound.play(880, true);
      assert.equal(made, 0, `${c.name}: no context before the first press`);
      assert.equal(sound.hintDue(), true, c.name);
      assert.equal(await sound.unlock(), c.unlocked, c.name);
      assert.equal(sound.hintDue(), false, `${c.name}: the hint never comes back after a press`);
      assert.doesNotThrow(() => sound.play(880, true), c.name);
      if (f) assert.deepEqual(f.graph.oscillators, [], c.name);
      await sound.unlock();
      assert.ok(made <= 1, `${c.name}: one context per page`);
    }
  });

  test('audio the engine lets start at load runs with no press and no hint; where it will not, the hint stays', async () => {
    const allowed = fakeAudio();
    const sound = makeSound({ audio: () => allowed.ac });
    assert.equal(await sound.start(), true);
    assert.equal(sound.hintDue(), false);
    sound.play(880, true);
    assert.deepEqual(sound.report(), { state: 'running', by: 'load', tones: [{ freq: 880, urgent: true, at: 5 }] });
    await sound.unlock();
    assert.equal(sound.report().by, 'load', 'a later press does not change how it started');

    const refused = fakeAudio({ resume: 'fail' });
    const held = makeSound({ audio: () => refused.ac });
    assert.equal(await held.start(), false);
    assert.equal(held.hintDue(), true, 'no press yet: the hint shows');
    held.play(880, true);
    assert.deepEqual(refused.graph.oscillators, []);
    refused.ac.resume = async () => { refused.ac.state = 'running'; };
    assert.equal(await held.unlock(), true);
    assert.equal(held.report().by, 'press');
    assert.equal(held.hintDue(), false);
  });

  test('a context the system suspended is resumed by the next press', async () => {
    const { ac, graph } = fakeAudio({ resume: 'fail' });
    const sound = makeSound({ audio: () => ac });
    assert.equal(await sound.unlock(), false);
    ac.resume = async () => { graph.resumes += 1; ac.state = 'running'; };
    assert.equal(await sound.unlock(), true);
    sound.play(660, true);
    assert.equal(graph.oscillators.length, 2);
  });
});

test('actions run in order; a refused notification is ignored', async () => {
  const { ac, graph } = fakeAudio({ state: 'running' });
  const sound = makeSound({ audio: () => ac });
  await sound.unlock();
  const shown = [];
  const desktop = { notify: async (title, body) => { shown.push([title, body]); throw new Error('refused'); } };
  const document = { title: 'London FX · Lumora' };
  runActions({ sound, desktop, document }, [
    { do: 'tone', freq: 740, urgent: true },
    { do: 'notify', title: 'Call me', body: 'From the head of desk' },
    { do: 'title', text: '● Call me' },
  ]);
  runActions({ sound, desktop: undefined, document: null }, [{ do: 'notify', title: 'x', body: 'y' }, { do: 'title', text: 'z' }]);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(graph.oscillators.map((o) => o.freq[0][1]), [740, 925]);
  assert.deepEqual(shown, [['Call me', 'From the head of desk']]);
  assert.equal(document.title, '● Call me');
});
