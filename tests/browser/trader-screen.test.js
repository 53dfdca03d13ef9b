// The trader screen in Chromium against the real relay: signals from a head arrive, are marked
// delivered, ring, notify and light the orb, the orb window and the tray; the trader answers with
// the button, the orb or the orb window; limits, reloads, removal and the 10-minute join. The
// page's time is Playwright's clock, paused, so every tick, re-ring and escalation runs only as
// the test moves it. Tones are read off the audio graph (a spy on the page's oscillators).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { calls, openPage } from './support/desktop-page.js';

import { sealedDesk } from '../support/desk.js';
import { post, fetchAfter, online, RELAY_NOT_SET_UP } from '../../page/src/desk/relay.js';
import { guardHash } from '../../page/src/desk/ui/models/answers.js';
import { fingerprint, openRecord, sealEvent } from '../../page/src/desk/kasa.js';
import { stampHead } from '../../page/src/desk/live.js';
import { BOARD, ESCALATION } from '../../page/src/desk/signal.js';
import { OTHER_COMPUTER, NO_LIMITS_YET } from '../../page/src/desk/ui/models/inbox.js';
import { OFF_DESK } from '../../page/src/desk/move.js';
import { useDeskRelay } from './support/desk-env.js';
import { untilPage as until } from '../support/until.js';
import { HEADS } from '../../page/src/desk/store.js';
import { ids } from '../../page/src/desk/ui/ids.js';

const VIEW = { width: 1180, height: 820 };
const env = useDeskRelay(['--rate', '1000', '--burst', '2000']);

// ---------------------------------------------------------------- the head, from node

/**
 * A desk on the test relay with a head that posts from node, numbered as the head queue numbers.
 * @param {number} traders
 */
async function deskOn(traders = 1) {
  const d = await sealedDesk(traders);
  const io = { base: env.relay.url };
  let hn = 0;
  let item = 0;
  const h = {
    d,
    io,
    async head(ev) {
      const e = await sealEvent(d.keys, stampHead(ev, d.channel, ++hn), d.head.privateJwk);
      return (await post(d.channel, e, io)).q;
    },
    /** Sends a signal to trader i; answers the item id. */
    async send(signal, i = 0) {
      const id = `s${++item}`;
      await h.head({ t: 'send', signal, items: [{ id, person: d.people[i].id }] });
      return id;
    },
    async trader(i, ev) {
      return (await post(d.channel, await sealEvent(d.keys, ev, null, d.people[i].sign), io)).q;
    },
    /** Every event on the relay, opened, in order. */
    async events() {
      const got = await fetchAfter(d.channel, 0, io);
      const out = [];
      for (const r of got.records) out.push({ ...(await openRecord(d.keys, d.head.publicKey, r)), ts: r.ts });
      return out;
    },
    /** The marks on the relay, as "item state" texts in relay order. */
    async marks() {
      return (await h.events()).filter((r) => r.ev.t === 'mark').map((r) => `${r.ev.item} ${r.ev.state}`);
    },
    async joins(i = 0) {
      return (await h.events()).filter((r) => r.ev.t === 'join' && r.ev.id === d.people[i].id).length;
    },
  };
  await h.head({ t: 'board', name: 'London FX', board: BOARD, escalation: ESCALATION });
  return h;
}

// ---------------------------------------------------------------- the trader page

/** Records every oscillator and gain the page makes, with their scheduled values. */
function spyAudio() {
  window.__tones = [];
  window.__gains = [];
  const AC = window.AudioContext;
  if (!AC) return;
  const osc = AC.prototype.createOscillator;
  AC.prototype.createOscillator = function () {
    const node = osc.call(this);
    const rec = { freq: null, at: null, start: null, stop: null, type: null, wall: Date.now() };
    window.__tones.push(rec);
    const set = node.frequency.setValueAtTime.bind(node.frequency);
    node.frequency.setValueAtTime = (v, t) => {
      rec.freq = v;
      rec.at = t;
      return set(v, t);
    };
    const start = node.start.bind(node);
    node.start = (t) => {
      rec.start = t;
      rec.type = node.type;
      return start(t);
    };
    const stop = node.stop.bind(node);
    node.stop = (t) => {
      rec.stop = t;
      return stop(t);
    };
    return node;
  };
  const gain = AC.prototype.createGain;
  AC.prototype.createGain = function () {
    const node = gain.call(this);
    const steps = [];
    window.__gains.push(steps);
    const set = node.gain.setValueAtTime.bind(node.gain);
    node.gain.setValueAtTime = (v, t) => (steps.push(['set', v, t]), set(v, t));
    const ramp = node.gain.exponentialRampToValueAtTime.bind(node.gain);
    node.gain.exponentialRampToValueAtTime = (v, t) => (steps.push(['exp', v, t]), ramp(v, t));
    return node;
  };
}

/**
 * Opens the trader screen for trader i of a desk, its member record seeded once, the page's clock
 * installed and paused a moment ahead of real time (so items the relay stamps arrive "just sent").
 */
async function openTrader(h, i = 0, { name = 'Ana', member = null, clock = true, stored = [], viewport = VIEW } = {}) {
  const p = h.d.people[i];
  const record = member ?? { id: p.id, name, location: 'London', sign: p.sign, box: p.box };
  const got = await openPage(env.browser, `${env.server.base}/index.html#join=${h.d.invite}`, {
    viewport,
    before: async (page) => {
      if (clock) await page.clock.install({ time: Date.now() });
      await page.addInitScript(spyAudio);
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of entries) localStorage.setItem(k, v);
      }, [[`lumora.member.${h.d.channel}`, JSON.stringify(record)], ...stored]);
    },
  });
  const page = got.page;
  await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && !S.booting; });
  return { ...got, page };
}


/** Waits until the page's desk holds item `id` with its `state` time set (or just holds it). */
const hasItem = (page, id, state = 'sent') =>
  until(page, async ([i, s]) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    const it = S.live.desk.items.find((x) => x.id === i);
    return !!it && it.times[s] != null;
  }, [id, state]);

/** The page's desk item, as the page holds it. */
const itemOf = (page, id) =>
  page.evaluate(async (i) => (await import('/src/desk/live-ui.js')).port.state.live.desk.items.find((x) => x.id === i), id);

/** Moves the page's paused clock to `ms` after the relay time `from`, firing every tick on the way. */
async function ageTo(page, from, ms) {
  const now = await page.evaluate(() => Date.now());
  if (from + ms > now) await page.clock.runFor(from + ms - now);
}

/** Runs the paused clock a tick at a time until a predicate over the page holds. */
async function tickUntil(page, fn, tries = 200) {
  for (let i = 0; i < tries; i++) {
    if (await page.evaluate(fn)) return;
    await page.clock.runFor(250);
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail('the page never got there');
}

/** Presses somewhere neutral on the page: the first press turns the audio on. */
/** A press on the page; it turns the sound on, so it returns once the audio runs. */
const press = async (page) => {
  await page.mouse.click(5, VIEW.height - 5);
  await until(page, async () => (await import('/src/desk/live-ui.js')).port.soundReport().state === 'running');
};

const tones = (page) => page.evaluate(() => window.__tones.filter((t) => t.start !== null));
const notes = (page) => calls(page).then((cs) => cs.filter((c) => c.cmd === 'notify').map((c) => [c.args.title, c.args.body]));
const trays = (page) => calls(page).then((cs) => cs.filter((c) => c.cmd === 'tray_state').map((c) => c.args));
const orbStates = (page) => calls(page).then((cs) => cs.filter((c) => c.event === 'orb-state').map((c) => c.payload));

/** What the screen shows, read in one go. */
const screen = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    orb: $('orb').className,
    colour: $('orb').style.getPropertyValue('--c'),
    badge: $('rozet').textContent,
    name: $('orb').getAttribute('aria-label'),
    title: $('sinyal-ad').textContent,
    sub: $('sinyal-alt').textContent,
    box: $('sinyal').style.getPropertyValue('--c'),
    action: !$('sinyal-eylem').hidden,
    button: $('tamam').textContent,
    error: $('trader-hata').hidden ? null : $('trader-hata').textContent,
  };
});

/**
 * Clicks the answer button and reads the screen in the same turn, before any record can
 * return: the title and the answer button's text, or null once the action row is hidden.
 */
const answerNow = (page) => page.evaluate(() => {
  document.getElementById('tamam').click();
  const row = document.getElementById('sinyal-eylem');
  return [document.getElementById('sinyal-ad').textContent, row.hidden ? null : document.getElementById('tamam').textContent];
});

/**
 * The page's tones: the notes started on one tick in pairs 0.18 s apart make one tone, as
 * [frequency, start offset from its first note]; `wall` is the page's time of the tone.
 */
function grouped(ts) {
  const out = [];
  for (const t of ts) {
    const last = out.at(-1);
    const pairs = last && last.wall === t.wall && last.notes.length === 1 && Math.abs(t.start - last.t0 - 0.18) < 1e-6;
    if (pairs) last.notes.push([t.freq, +(t.start - last.t0).toFixed(3)]);
    else out.push({ t0: t.start, wall: t.wall, notes: [[t.freq, 0]] });
  }
  return out.map((g) => ({ wall: g.wall, notes: g.notes }));
}

/** "From the head of desk, {s} s ago" for an item at the page's current (paused) time. */
async function ago(page, id) {
  const [sent, now] = await page.evaluate(async (i) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return [S.live.desk.items.find((x) => x.id === i).times.sent, Date.now()];
  }, id);
  return `From the head of desk, ${Math.max(0, Math.round((now - sent) / 1000))} s ago`;
}

async function closeAll(...pages) {
  for (const p of pages) {
    assert.deepEqual(p.errors, []);
    assert.deepEqual(await p.page.evaluate(() => [window.__csp, window.__unhandled]), [[], []]);
    await p.context.close();
  }
}

// ---------------------------------------------------------------- the tests

describe('a signal on the trader screen', () => {
  test('arrives marked delivered once, rings and notifies once, lights the orb, window and tray; two presses close it', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    assert.equal(await page.textContent(`#${ids.traderDesk}`), 'London FX');
    assert.equal(await page.textContent(`#${ids.traderName}`), 'Signed in as Ana, London.');
    await until(page, () => document.getElementById('trader-fingerprint').textContent !== '');
    assert.equal(await page.textContent(`#${ids.traderFingerprint}`), `Key check: ${await fingerprint(h.d.head.publicKey)}`);
    assert.equal(await page.inputValue(`#${ids.guardLink}`), `${h.d.code}.${h.d.head.publicKey}.${h.d.people[0].id}`);
    assert.equal(await page.textContent(`#${ids.guardSite}`), new URL(env.relay.url).origin);
    assert.equal(await page.textContent(`#${ids.myLimitsNote}`), NO_LIMITS_YET);
    assert.deepEqual(await page.$$eval(`#${ids.myLimitsList} li`, (li) => li.length), 0);
    assert.equal(await page.isVisible(`#${ids.soundHint}`), true, 'a returning trader is told to turn the sound on');
    assert.equal(await page.isVisible(`#${ids.notifications}`), false);
    const idle = await screen(page);
    assert.deepEqual([idle.orb, idle.title, idle.action, idle.name], ['d-orb dl-orb', 'All clear', false, 'No signals']);
    assert.deepEqual((await trays(page)).at(-1), { colour: null, count: 0, tip: 'No open signals' });
    // the orb window was asked for at start and the button says what the next press does
    assert.ok((await calls(page)).some((c) => c.cmd === 'orb_show' && c.args.show === true));
    assert.equal(await page.textContent(`#${ids.pip}`), 'Show the orb', 'the fake host answers null: not shown');

    // Before any press the audio is off: the notification shows, no tone sounds.
    const go = await h.send('go');
    await hasItem(page, go, 'delivered');
    assert.deepEqual(await tones(page), []);
    assert.deepEqual(await notes(page), [['Go on the pending ticket', 'From the head of desk']]);

    await press(page);
    await until(page, () => document.getElementById('ses-uyari').hidden);
    await page.click(`#${ids.guardState}`);
    await page.click(`#${ids.guardCopy}`);
    await until(page, () => document.getElementById('guard-copy').textContent === 'Copied');
    await page.clock.runFor(1500);
    assert.equal(await page.textContent(`#${ids.guardCopy}`), 'Copy link');
    assert.deepEqual(await answerNow(page), ['Go on the pending ticket', 'Done']);
    assert.deepEqual(await answerNow(page), ['All clear', null], 'the second press closes it at once');
    await hasItem(page, go, 'done');
    assert.deepEqual(await h.marks(), [`${go} delivered`, `${go} seen`, `${go} done`]);

    const call = await h.send('call');
    await hasItem(page, call, 'delivered');
    await page.clock.runFor(250);
    const lit = await screen(page);
    assert.deepEqual(
      [lit.orb, lit.colour, lit.title, lit.sub, lit.box, lit.button, lit.badge, lit.name],
      ['d-orb dl-orb acik', '#ffa630', 'Call me', await ago(page, call), '#ffa630', 'Seen', '', 'Call me, signal 2.'],
    );
    assert.deepEqual(grouped(await tones(page)).map((g) => g.notes), [[[740, 0], [925, 0.18]]], 'urgent: 740 Hz, then 925 Hz 0.18 s later');
    const [first] = await tones(page);
    assert.equal(first.type, 'sine');
    assert.ok(Math.abs(first.stop - first.start - 0.18) < 1e-9);
    const env0 = (await page.evaluate(() => window.__gains[0])).map(([k, v, at]) => [k, v, +(at - first.start).toFixed(3)]);
    assert.deepEqual(env0, [['set', 0.0001, 0], ['exp', 0.2, 0.02], ['exp', 0.0001, 0.16]]);
    assert.deepEqual((await notes(page)).at(-1), ['Call me', 'From the head of desk']);
    assert.equal((await notes(page)).length, 2);
    assert.deepEqual((await trays(page)).at(-1), { colour: '#ffa630', count: 1, tip: 'Call me', key: '2' });
    const state = (await orbStates(page)).at(-1);
    assert.deepEqual(state, { has: true, colour: '#ffa630', label: 'Call me', sub: await ago(page, call), count: 1, unseen: true, level: 0, button: 'Seen', next: [], key: '2' });
    const trayCalls = (await trays(page)).length;
    await page.clock.runFor(2000);
    assert.equal((await trays(page)).length, trayCalls, 'the seconds counting touch the orb window, not the tray');
    assert.equal((await orbStates(page)).at(-1).sub, await ago(page, call));

    // The orb window's card marks it seen; its answer button then marks it done.
    await page.evaluate(() => window.__fake.fire('orb-action', 'seen'));
    await hasItem(page, call, 'seen');
    assert.equal((await screen(page)).orb, 'd-orb dl-orb goruldu');
    await page.evaluate(() => window.__fake.fire('orb-action', 'act'));
    await hasItem(page, call, 'done');
    await page.clock.runFor(250);
    assert.deepEqual((await trays(page)).at(-1), { colour: null, count: 0, tip: 'No open signals' });
    assert.deepEqual((await h.marks()).slice(3), [`${call} delivered`, `${call} seen`, `${call} done`]);
    assert.equal(grouped(await tones(page)).length, 1, 'one tone: it rang again only after 3 s unseen');

    // The orb window button toggles the window; the host's answer names the next press.
    await page.evaluate(() => { window.__fake.answers.orb_show = { value: true }; });
    await page.click(`#${ids.pip}`);
    await until(page, () => document.getElementById('pip').textContent === 'Hide the orb');

    // The join is posted again every 10 minutes while the trader is on the desk.
    const joins = await h.joins();
    await page.clock.fastForward(600000);
    for (let k = 0; k < 150 && (await h.joins()) === joins; k++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await h.joins(), joins + 1);
    await closeAll(t);
  });

  test('fits 860x600 and up with every notice shown; Enter and Space answer the top signal as its button would', async () => {
    const h = await deskOn(1);
    const note = [`lumora.note.${h.d.channel}`, JSON.stringify({ at: Date.now() - 60000 })];
    const t = await openTrader(h, 0, { stored: [note], viewport: { width: 860, height: 600 } });
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    const square = await h.send('square');
    await hasItem(page, square, 'delivered');
    await page.clock.runFor(250);
    assert.equal(await page.textContent(`#${ids.ackHint}`), 'Or press Enter or Space: first for Seen, then for Done.');
    // the board number inside the lit orb, the orb's name as before
    assert.deepEqual(await page.evaluate(() => {
      const orb = document.getElementById('orb').getBoundingClientRect();
      const no = document.getElementById('orb-no').getBoundingClientRect();
      const inside = no.left >= orb.left && no.right <= orb.right && no.top >= orb.top && no.bottom <= orb.bottom;
      return [document.getElementById('orb-no').textContent, inside, document.getElementById('orb').getAttribute('aria-label')];
    }), ['5', true, 'Square up before the close, signal 5.']);

    /** At each size, the signal box and its button lie in the window, with these notices shown. */
    const fits = async (notices) => {
      for (const [width, height] of [[860, 600], [1024, 768], [1180, 820]]) {
        await page.setViewportSize({ width, height });
        const got = await page.evaluate(() => {
          window.scrollTo(0, 0);
          const bottom = (id) => document.getElementById(id).getBoundingClientRect().bottom;
          const shown = ['trader-tasima', 'ses-uyari', 'trader-hata'].filter((id) => !document.getElementById(id).hidden);
          return { shown, box: bottom('sinyal'), button: bottom('tamam'), height: innerHeight };
        });
        const at = `at ${width}x${height}`;
        assert.deepEqual(got.shown, notices, at);
        assert.ok(got.box <= got.height && got.button <= got.height, `${at}: the box ends at ${got.box}, the button at ${got.button}, the window at ${got.height}`);
      }
    };
    // the moved-desk note and the sound hint, the orb grown after 10 s unanswered
    await page.clock.runFor(10000);
    assert.match((await screen(page)).orb, /l1/);
    await fits(['trader-tasima', 'ses-uyari']);

    // Enter with nothing focused, its post refused: the error line under the box instead of
    // the sound hint, which the key press turned on
    await page.route(`${env.relay.url}**`, (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 503, body: '', headers: { 'Access-Control-Allow-Origin': env.server.base } })
      : route.continue()));
    await page.keyboard.press('Enter');
    await until(page, () => !document.getElementById('trader-hata').hidden);
    await page.unroute(`${env.relay.url}**`);
    await fits(['trader-tasima', 'trader-hata']);

    // Enter answers Seen, a held key's repeats nothing more, Space then answers Done
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Enter');
    await hasItem(page, square, 'seen');
    await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', repeat: true, bubbles: true })));
    await page.clock.runFor(250);
    assert.equal((await screen(page)).button, 'Done');
    await page.keyboard.press(' ');
    await hasItem(page, square, 'done');
    assert.deepEqual(await h.marks(), [`${square} delivered`, `${square} seen`, `${square} done`]);

    // with a field or a button focused, the keys are theirs
    const call = await h.send('call');
    await hasItem(page, call, 'delivered');
    await page.click(`#${ids.guardState}`);
    await page.focus(`#${ids.guardLink}`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'guard-baglanti');
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    await page.focus(`#${ids.testSound}`);
    await page.keyboard.press('Enter');
    await page.clock.runFor(250);
    assert.equal((await screen(page)).button, 'Seen');
    assert.deepEqual((await h.marks()).slice(3), [`${call} delivered`]);
    await closeAll(t);
  });

  test('three presses over two signals, the badge and the next list, and a done that could not be sent', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    const call = await h.send('call');
    const risk = await h.send('risk');
    await hasItem(page, call, 'delivered');
    await hasItem(page, risk, 'delivered');
    await page.clock.runFor(250);
    const two = await screen(page);
    assert.deepEqual([two.title, two.badge, two.sub, two.name], ['Cut risk now', '2', `${await ago(page, risk)}. 1 more waiting`, 'Cut risk now, signal 1. 2 signals waiting.']);
    const st = (await orbStates(page)).at(-1);
    assert.deepEqual([st.count, st.next, st.label], [2, ['Call me'], 'Cut risk now']);
    assert.deepEqual((await trays(page)).at(-1), { colour: '#ef4444', count: 2, tip: 'Cut risk now', key: '1' });

    assert.deepEqual(await answerNow(page), ['Cut risk now', 'Done']);
    await hasItem(page, risk, 'seen');
    assert.deepEqual(await answerNow(page), ['Call me', 'Seen']);
    await hasItem(page, risk, 'done');
    assert.deepEqual(await answerNow(page), ['Call me', 'Done']);
    await hasItem(page, call, 'seen');
    assert.deepEqual((await h.marks()).slice(2), [`${risk} seen`, `${risk} done`, `${call} seen`]);

    // The relay refuses the done: the signal comes back with "Done" and the reason.
    await page.route(`${env.relay.url}**`, (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 503, body: '', headers: { 'Access-Control-Allow-Origin': env.server.base } })
      : route.continue()));
    // the page's first pointer press: the sound hint it hides must not move the button from under it
    assert.equal(await page.isVisible(`#${ids.soundHint}`), true);
    await page.click(`#${ids.ack}`);
    await until(page, () => !document.getElementById('trader-hata').hidden);
    const back = await screen(page);
    assert.deepEqual([back.title, back.button, back.error], ['Call me', 'Done', `Not sent: ${RELAY_NOT_SET_UP}`]);
    await page.unroute(`${env.relay.url}**`);
    await page.click(`#${ids.ack}`);
    await hasItem(page, call, 'done');
    assert.equal((await screen(page)).title, 'All clear');
    await closeAll(t);
  });

  test('a seen top signal over an unseen urgent one: re-rings at 3 s then 1.5 s, level 2 at 20 s, Seen stops it', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    await press(page);
    const risk = await h.send('risk');
    await hasItem(page, risk, 'delivered');
    await page.click(`#${ids.orb}`);
    await hasItem(page, risk, 'seen');
    const call = await h.send('call');
    await hasItem(page, call, 'delivered');
    const sent = (await itemOf(page, call)).times.sent;
    await ageTo(page, sent, 9999);
    await page.clock.runFor(10251);
    const rings = grouped((await tones(page))).filter((g) => g.notes[0][0] === 740);
    assert.ok(rings.every((g) => g.notes.length === 2), 'every ring is an urgent tone');
    const at = rings.map((g) => g.wall - sent);
    const gaps = at.slice(1).map((x, k) => x - at[k]);
    // arrival, then 3 s apart while young, then 1.5 s apart once grown (10 s)
    const young = gaps.filter((_, k) => at[k + 1] < 10000);
    const grown = gaps.filter((_, k) => at[k] >= 10000);
    assert.ok(young.length >= 3 && young.every((g) => g >= 3000 && g <= 3250), `young gaps ${young}`);
    assert.ok(grown.length >= 5 && grown.every((g) => g === 1500), `grown gaps ${grown}`);
    assert.equal(grouped(await tones(page)).filter((g) => g.notes[0][0] === 880).length, 1, 'the seen signal never rang again');

    const l2 = await screen(page);
    assert.deepEqual([l2.orb, l2.title, l2.button], ['d-orb dl-orb goruldu l2', 'Cut risk now', 'Done']);
    assert.equal((await orbStates(page)).at(-1).level, 2);
    assert.equal((await orbStates(page)).at(-1).unseen, false);

    assert.deepEqual(await answerNow(page), ['Call me', 'Seen']);
    const before = (await tones(page)).length;
    assert.deepEqual(await answerNow(page), ['Call me', 'Done']);
    await page.clock.runFor(5000);
    assert.equal((await tones(page)).length, before, 'seen: no more ringing');
    await closeAll(t);
  });

  test('a limits item alone; limits that stop new trades turn the box red', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    await press(page);
    const p = h.d.people[0].id;
    await h.head({ t: 'policy', policy: { base: { maxLot: 2, cooldownMin: 15 }, risk: {}, master: 100 }, items: [{ id: 's7', person: p, note: 'Max lot — → 2 lots' }] });
    await hasItem(page, 's7', 'delivered');
    await page.clock.runFor(250);
    const lim = await screen(page);
    assert.deepEqual([lim.title, lim.sub, lim.colour, lim.box, lim.orb, lim.button], ['New limits', 'Max lot — → 2 lots', '#94a3b8', '#94a3b8', 'd-orb dl-orb acik', 'Seen']);
    assert.deepEqual(await page.$$eval(`#${ids.myLimitsList} li`, (li) => li.map((x) => x.textContent)), ['Max lot: 2 lots', 'Pause after a loss: 15 min']);
    assert.match(await page.textContent(`#${ids.myLimitsNote}`), /^Set at \d\d:\d\d:\d\d\.$/);
    assert.equal(await page.getAttribute(`#${ids.myLimits}`, 'class'), 'sinirlarim');
    assert.deepEqual(grouped(await tones(page)).map((g) => g.notes), [[[440, 0]]], 'a single 440 Hz note');
    assert.deepEqual((await notes(page)).at(-1), ['New limits', 'Max lot — → 2 lots']);
    await page.clock.runFor(12000);
    assert.equal((await tones(page)).length, 1, 'a limits item never rings again');
    await answerNow(page);
    await hasItem(page, 's7', 'seen');
    await answerNow(page);
    await hasItem(page, 's7', 'done');
    assert.equal((await screen(page)).title, 'All clear');

    await h.head({ t: 'policy', policy: { base: { maxLot: 2 }, risk: {}, master: 0 }, items: [] });
    await until(page, () => document.getElementById('sinirlarim').classList.contains('durdu'));
    assert.deepEqual(await page.$$eval(`#${ids.myLimitsList} li`, (li) => li.map((x) => x.textContent)), ['No new trades']);

    // The add-on heard by the relay under this trader's presence id: linked, keeping the limits.
    assert.deepEqual([await page.textContent(`#${ids.guardState}`), await page.getAttribute(`#${ids.guardConnect}`, 'data-on')],
      ['Keep these limits in MT5 with Halvik', 'false']);
    await online(h.d.channel, await guardHash(p), h.io);
    await page.clock.runFor(30000);
    // the presence answer and the id's hash come back in real time; ticks draw them
    await tickUntil(page, () => document.getElementById('guard-bagla').dataset.on === 'true');
    assert.equal(await page.textContent(`#${ids.guardState}`), 'Halvik is keeping these limits in MT5');
    await closeAll(t);
  });

  test('a reload rings and notifies every open signal again and posts no second delivered', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    const a = await h.send('go');
    const b = await h.send('client');
    await hasItem(page, a, 'delivered');
    await hasItem(page, b, 'delivered');
    assert.equal((await notes(page)).length, 2);
    await page.reload();
    await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && !S.booting && S.live.desk.items.length === 2; });
    await until(page, () => window.__fake.calls.filter((c) => c.cmd === 'notify').length === 2);
    assert.deepEqual(await notes(page), [['Go on the pending ticket', 'From the head of desk'], ['Check your client', 'From the head of desk']]);
    await press(page);
    await page.clock.runFor(1000);
    assert.deepEqual((await h.marks()).sort(), [`${a} delivered`, `${b} delivered`]);
    await closeAll(t);
  });
});

describe('the trader\'s place on the desk', () => {
  test('taken off: all clear, the off-desk message, and no join at start or on the 10-minute timer', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    const risk = await h.send('risk');
    await hasItem(page, risk, 'delivered');
    await h.head({ t: 'remove', id: h.d.people[0].id });
    await until(page, () => document.getElementById('trader-hata').textContent !== '');
    await page.clock.runFor(250);
    const off = await screen(page);
    assert.deepEqual([off.title, off.orb, off.error], ['All clear', 'd-orb dl-orb', OFF_DESK]);
    const joins = await h.joins();
    await page.reload();
    await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && !S.booting; });
    await until(page, () => document.getElementById('trader-hata').textContent !== '');
    assert.equal((await screen(page)).error, OFF_DESK);
    await page.clock.fastForward(600000);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await h.joins(), joins);
    await closeAll(t);
  });

  test('a new trader joins through the name form: its press turns the sound on, so no hint', async () => {
    const h = await deskOn(0);
    const got = await openPage(env.browser, `${env.server.base}/index.html#join=${h.d.invite}`, { viewport: VIEW });
    const page = got.page;
    await page.locator(`#${ids.nameView}`).waitFor();
    await page.fill(`#${ids.nameInput}`, 'Cem');
    await page.getByRole('button', { name: 'Join and turn on sound' }).click();
    await page.waitForSelector(`#${ids.trader}:not([hidden])`, { state: 'attached' });
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    assert.equal(await page.isVisible(`#${ids.soundHint}`), false);
    assert.equal(await page.textContent(`#${ids.traderName}`), 'Signed in as Cem, Desk.');
    await closeAll(got);
  });

  test('another computer holds the key for this place', async () => {
    const h = await deskOn(2);
    // trader 0's id, first joined with trader 1's signing key
    await h.trader(1, { t: 'join', id: h.d.people[0].id, name: 'Ana', location: 'London', x: h.d.people[1].box.publicKey });
    const t = await openTrader(h);
    await until(t.page, () => !document.getElementById('trader-hata').hidden);
    assert.equal((await screen(t.page)).error, OTHER_COMPUTER);
    await closeAll(t);
  });
});

describe('sound switch, test tone and the title', () => {
  test('Sound off keeps the notification and the blink but makes no tone; Test sound plays 660 Hz urgent', async () => {
    const h = await deskOn(1);
    const t = await openTrader(h);
    const page = t.page;
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    await page.click(`#${ids.traderSound}`);
    assert.equal(await page.isChecked(`#${ids.traderSound}`), false);
    const risk = await h.send('risk');
    await hasItem(page, risk, 'delivered');
    const titles = [];
    for (let k = 0; k < 4; k++) {
      await page.clock.runFor(250);
      titles.push(await page.title());
    }
    assert.deepEqual(new Set(titles), new Set(['● Cut risk now', 'London FX · Lumora']));
    assert.ok(titles[0] !== titles[1] && titles[1] !== titles[2], `the title blinks: ${titles}`);
    await page.clock.runFor(4000);
    assert.deepEqual(await tones(page), [], 'no tone, not even the re-ring');
    assert.deepEqual(await notes(page), [['Cut risk now', 'From the head of desk']]);

    await page.click(`#${ids.traderSound}`);
    await page.click(`#${ids.testSound}`);
    await until(page, () => window.__tones.some((x) => x.start !== null && x.freq === 660));
    assert.deepEqual(grouped((await tones(page)).filter((x) => x.freq === 660 || x.freq === 825)).map((g) => g.notes), [[[660, 0], [825, 0.18]]]);

    await page.click(`#${ids.orb}`);
    await hasItem(page, risk, 'seen');
    const after = [];
    for (let k = 0; k < 3; k++) {
      await page.clock.runFor(250);
      after.push(await page.title());
    }
    assert.deepEqual(after, ['London FX · Lumora', 'London FX · Lumora', 'London FX · Lumora']);
    await closeAll(t);
  });
});

// ---------------------------------------------------------------- the head's alerts

/** The head console of a desk this browser context heads, its clock paused `ahead` ms past real time. */
async function openHead(d, ahead = 0) {
  const got = await openPage(env.browser, `${env.server.base}/index.html#head=${d.channel}`, {
    viewport: VIEW,
    before: async (page) => {
      await page.clock.install({ time: Date.now() + ahead });
      await page.addInitScript(spyAudio);
      await page.addInitScript(([k, v]) => localStorage.setItem(k, v), [HEADS, JSON.stringify({ [d.channel]: d.headEntry('London FX') })]);
    },
  });
  const page = got.page;
  await page.waitForSelector(`#${ids.console}:not([hidden])`, { state: 'attached' });
  await page.clock.pauseAt(Date.now() + ahead + 1000);
  await until(page, async () => { const S = (await import('/src/desk/live-ui.js')).port.state; return !!S && !S.booting && S.live.boardAt !== null; });
  return got;
}

describe('the head\'s alerts', () => {
  test('an urgent signal 20 s unseen alerts once; what the console finds escalated or hit at opening stays silent; fresh hits alert, stale ones do not', async () => {
    const d = await sealedDesk(1);
    const io = { base: env.relay.url };
    const trader = async (ev) => post(d.channel, await sealEvent(d.keys, ev, null, d.people[0].sign), io);
    const id = d.people[0].id;

    const head = await openHead(d);
    const page = head.page;
    await trader({ t: 'join', id, name: 'Ana', location: 'London', x: d.people[0].box.publicKey });
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.desk.people.length === 1);
    await press(page);
    await page.evaluate(async (person) => {
      const m = await import('/src/desk/live-ui.js');
      await m.port.headSend({ t: 'send', signal: 'risk', items: [{ id: 's1', person }] });
    }, id);
    await hasItem(page, 's1');
    const sent = (await itemOf(page, 's1')).times.sent;
    await ageTo(page, sent, 19900);
    assert.deepEqual(await notes(page), []);
    await page.clock.runFor(350);
    assert.deepEqual(await notes(page), [['Ana has not answered', 'Cut risk now, sent 20 s ago.']]);
    assert.deepEqual(grouped(await tones(page)).map((g) => g.notes), [[[330, 0], [412.5, 0.18]]]);
    await page.clock.runFor(5000);
    assert.equal((await notes(page)).length, 1, 'one alert per item');

    await trader({ t: 'guard', by: id, rule: 'Max lot', symbol: 'EURUSD', lot: 3, action: 'closed' });
    await until(page, async () => (await import('/src/desk/live-ui.js')).port.state.live.hits.length === 1);
    await page.clock.runFor(250);
    assert.deepEqual((await notes(page)).at(-1), ['Ana broke a desk rule', 'EURUSD: Max lot. Halvik closed it.']);
    assert.equal(grouped(await tones(page)).length, 2);
    await head.context.close();

    // Opened again 61 s on: the item is escalated and the hit heard by the first catch-up.
    const again = await openHead(d, 61000);
    const p2 = again.page;
    await press(p2);
    await p2.clock.runFor(1000);
    assert.deepEqual(await notes(p2), [], 'escalated before the console opened: red row, no alert');
    await trader({ t: 'guard', by: id, rule: 'Max lot', symbol: 'EURUSD', lot: 3, action: 'warned' });
    await until(p2, async () => (await import('/src/desk/live-ui.js')).port.state.live.hits.length === 2);
    await p2.clock.runFor(1000);
    assert.deepEqual(await notes(p2), [], 'a hit 61 s old when it arrives is listed, not heard');
    assert.deepEqual(await tones(p2), []);
    await closeAll(again);
  });
});
