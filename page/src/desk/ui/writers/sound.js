// The page's sound and notifications: one audio context, opened as the page loads (the app lets
// its own pages start audio without a press) or else at the first press on the page (browsers
// keep audio shut until a person has pressed something), the tones of alerts.js played on it,
// the sound hint, and native notifications through the host. What to play and when is
// decided in alerts.js; this file only carries it out.

import { ids } from '../ids.js';
import { notes } from '../models/alerts.js';
import { byId, show } from './dom.js';

/**
 * @typedef {{ state: string, currentTime: number, destination: AudioNode,
 *             resume: () => Promise<void>, createOscillator: () => OscillatorNode,
 *             createGain: () => GainNode }} AudioLike
 * @typedef {object} Sound
 * @property {boolean} on this view's Sound switch; tones only, notifications stay
 * @property {() => Promise<boolean>} start opens the audio without a press, where the engine
 *   allows it; true once it runs
 * @property {() => Promise<boolean>} unlock opens or resumes the audio; true once it runs
 * @property {(freq: number, urgent?: boolean) => void} play one tone, skipped unless it can sound
 * @property {() => boolean} running whether the audio runs
 * @property {() => boolean} hintDue whether the sound hint should show: no audio running and no
 *   press has asked for it yet on this page
 * @property {(doc: Document|null) => void} listen unlocks on every press anywhere on the page
 * @property {() => { state: string, by: string|null, tones: PlayedTone[] }} report what the audio
 *   is doing: its state, whether it first ran from the page's load or from a press, and the
 *   latest tones scheduled on it
 * @typedef {{ freq: number, urgent: boolean, at: number }} PlayedTone
 */

/** How many of the latest tones the report keeps. */
const PLAYED_KEPT = 20;

/** The sound hint's element id. */
export const HINT_ID = ids.soundHint;

/** @returns {AudioLike|null} */
function pageAudio() {
  /** @type {any} */
  const g = globalThis;
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

/**
 * The page's sound. `audio` makes the context (the page's Web Audio by default); `doc` is the
 * page whose sound hint a press hides.
 * @param {{ audio?: () => AudioLike|null, document?: Document|null }} [options]
 * @returns {Sound}
 */
export function makeSound({ audio = pageAudio, document = null } = {}) {
  /** @type {AudioLike|null} */
  let ac = null;
  /** @type {Document|null} */
  let doc = document;
  let failed = false;
  let asked = false;
  /** @type {string|null} */
  let by = null;
  /** @type {PlayedTone[]} */
  const played = [];

  const running = () => !!ac && ac.state === 'running';

  const hideHint = () => show(byId(doc, HINT_ID), false);

  /**
   * Opens or resumes the audio; true once it runs.
   * @param {string} how 'load' or 'press', noted the first time the audio runs
   */
  async function openAudio(how) {
    if (!ac && !failed) {
      try {
        ac = audio();
      } catch {
        ac = null;
      }
      // a page without audio stays silent; no second try on every press
      failed = !ac;
    }
    if (!ac) return false;
    if (ac.state !== 'running') {
      try {
        await ac.resume();
      } catch {
        // still suspended: the next press tries again
      }
    }
    if (running() && by === null) by = how;
    return running();
  }

  async function start() {
    const on = await openAudio('load');
    if (on) hideHint();
    return on;
  }

  function unlock() {
    asked = true;
    hideHint();
    return openAudio('press');
  }

  const hintDue = () => !asked && !running();

  /**
   * @param {number} freq
   * @param {boolean} [urgent]
   */
  function play(freq, urgent = false) {
    if (!sound.on || !ac || !running()) return;
    const a = ac;
    try {
      const t0 = a.currentTime;
      played.push({ freq, urgent, at: t0 });
      if (played.length > PLAYED_KEPT) played.shift();
      for (const n of notes(freq, urgent)) {
        const at = t0 + n.start;
        const osc = a.createOscillator();
        const gain = a.createGain();
        osc.type = 'sine';
        osc.frequency.setValueAtTime(n.freq, at);
        const [[, first], ...ramp] = n.envelope;
        gain.gain.setValueAtTime(first, at);
        for (const [t, g] of ramp) gain.gain.exponentialRampToValueAtTime(g, at + t);
        osc.connect(gain);
        gain.connect(a.destination);
        osc.start(at);
        osc.stop(at + n.duration);
      }
    } catch {
      // an audio output that fails mid-tone leaves the page as it was
    }
  }

  /** @param {Document|null} d */
  function listen(d) {
    doc = d ?? doc;
    if (!d) return;
    // Capture, so a control that stops its event still turns the sound on. A pointer press
    // hides the hint only as it ends: hidden at its start, the hint's line would move the page
    // under the pointer and the press would miss what it was aimed at.
    d.addEventListener('pointerdown', () => { asked = true; openAudio('press'); }, true);
    d.addEventListener('pointerup', hideHint, true);
    d.addEventListener('keydown', () => { unlock(); }, true);
  }

  /** @type {Sound} */
  const sound = {
    on: true, start, unlock, play, running, hintDue, listen,
    report: () => ({ state: ac ? ac.state : 'none', by, tones: played.map((t) => ({ ...t })) }),
  };
  return sound;
}

/**
 * Shows the sound hint while the audio is not running and nothing has asked for it yet (the
 * name form's press has, for a new trader).
 * @param {Document|null} doc
 * @param {Sound} sound
 */
export function drawHint(doc, sound) {
  show(byId(doc, HINT_ID), sound.hintDue());
}

/**
 * A native notification through the host; a page outside the app, or a host that refuses,
 * shows nothing.
 * @param {import('../../../../desktop/bridge.js').Desktop|undefined} desktop
 * @param {string} title
 * @param {string} body
 * @param {{ tag?: string, urgent?: boolean, actions?: string }} [options]
 */
export function notify(desktop, title, body, options) {
  if (!desktop) return;
  try {
    desktop.notify(title, body, options).catch(() => {});
  } catch {
    // ignored: nothing is retried
  }
}

/**
 * Closes a tagged notification; a host without it, or one that refuses, changes nothing.
 * @param {import('../../../../desktop/bridge.js').Desktop|undefined} desktop
 * @param {string} tag
 */
function closeNotice(desktop, tag) {
  try {
    desktop?.closeNotice?.(tag);
  } catch {
    // ignored, as notifications are
  }
}

/**
 * Carries out what alerts.js decided: tones, notifications and the window title, in order.
 * @param {{ sound: Sound, desktop: import('../../../../desktop/bridge.js').Desktop|undefined,
 *           document: Document|null }} out
 * @param {import('../models/alerts.js').Action[]} actions
 */
export function runActions(out, actions) {
  for (const a of actions) {
    if (a.do === 'tone') out.sound.play(a.freq, a.urgent);
    else if (a.do === 'notify') {
      notify(out.desktop, a.title, a.body, a.tag ? { tag: a.tag, urgent: a.urgent === true, actions: a.actions } : undefined);
    } else if (a.do === 'close') closeNotice(out.desktop, a.tag);
    else if (a.do === 'title' && out.document && out.document.title !== a.text) out.document.title = a.text;
  }
}
