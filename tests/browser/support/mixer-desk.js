// A head console on the real relay for the mixer's journeys: a desk whose traders joined as
// their own apps would (each join sealed and signed with the trader's key, posted to the
// relay), the console opened on it with the head entry in its store, and reads of the card.
import { post } from '../../../relay/test/harness.js';
import { sealedDesk } from '../../support/desk.js';
import { sealEvent } from '../../../page/src/desk/kasa.js';
import { stampHead } from '../../../page/src/desk/live.js';
import { openPage } from './desktop-page.js';
import { installFakeMidi } from './fake-midi.js';
import { untilPage } from '../../support/until.js';
import { HEADS } from '../../../page/src/desk/store.js';
import { joinOf } from '../../support/events.js';
import { ids } from '../../../page/src/desk/ui/ids.js';

export const VIEW = { width: 1180, height: 820 };

export const NAMES = ['Ana', 'Ben', 'Cem', 'Dia', 'Eli', 'Fay', 'Gus', 'Hal', 'Ida', 'Jon', 'Kai', 'Lea',
  'Max', 'Noa', 'Oli', 'Pia', 'Rex', 'Sam', 'Tom', 'Uma'];
const PLACES = ['London', 'Paris', 'Zurich'];

/** Posts one sealed envelope to the relay; fails on anything but success. */
async function postSealed(relayUrl, channel, envelope) {
  const res = await post(relayUrl, channel, envelope);
  if (!res.ok) throw new Error(`relay refused the post: ${res.status} ${await res.text()}`);
  return res.json();
}

/**
 * A desk with `traders` traders joined, in order (so the console order is the join order).
 * @param {string} relayUrl
 * @param {number} traders
 */
export async function joinedDesk(relayUrl, traders) {
  const d = await sealedDesk(traders);
  for (let i = 0; i < traders; i++) {
    const p = d.people[i];
    p.name = NAMES[i % NAMES.length] + (i >= NAMES.length ? ` ${Math.floor(i / NAMES.length) + 1}` : '');
    p.location = PLACES[i % PLACES.length];
    const ev = joinOf(p, p.name, p.location);
    await postSealed(relayUrl, d.channel, await sealEvent(d.keys, ev, null, p.sign));
  }
  let hn = 1000;
  /** A head event from another copy of the head's app, numbered well above this console's. */
  d.headPost = async (payload) => postSealed(relayUrl, d.channel,
    await sealEvent(d.keys, stampHead(payload, d.channel, ++hn), d.head.privateJwk, null));
  return d;
}

/**
 * Opens the head console of a desk in a fresh browser context, with a fake MIDI facility
 * (`midi`, see fake-midi.js) and extra stored keys (`seed`) put in before the page loads.
 */
export async function openConsole(browser, server, d, { midi = { none: true }, seed = {}, viewport = VIEW } = {}) {
  const entries = Object.entries({ [HEADS]: { [d.channel]: d.headEntry('Rates') }, ...seed })
    .map(([k, v]) => [k, JSON.stringify(v)]);
  const opened = await openPage(browser, `${server.base}/index.html#head=${d.channel}`, {
    viewport,
    before: async (page) => {
      await page.addInitScript((list) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of list) localStorage.setItem(k, v);
      }, entries);
      await page.addInitScript(installFakeMidi, midi);
    },
  });
  await opened.page.locator(`#${ids.mixer} [data-strip="master"]`).waitFor();
  return opened;
}


/** Waits until the console's desk holds `n` traders and its board came back. */
export function settled(page, n) {
  return untilPage(page, async (count) => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return !!S && S.live.boardAt !== null && S.live.desk.people.length === count &&
      document.querySelectorAll('#kanallar [data-strip]').length === count + 1;
  }, n);
}

/** What every strip shows, in card order: [name, value, value text, lot, changed, stopped, label]. */
export function strips(page) {
  return page.$$eval(`#${ids.strips} [data-strip]`, (els) => els.map((el) => [
    el.querySelector('.kanal-ad').textContent,
    Number(el.querySelector('input').value),
    el.querySelector('.kanal-deger').textContent,
    el.querySelector('.kanal-lot').textContent,
    el.classList.contains('degisti'),
    el.classList.contains('durdu'),
    el.querySelector('.kanal-midi').textContent,
  ]));
}

/** The status line and the two buttons: [status, send text, send enabled, undo enabled]. */
export function footer(page) {
  return page.evaluate(() => [
    document.getElementById('risk-durum').textContent,
    document.getElementById('risk-gonder').textContent,
    !document.getElementById('risk-gonder').disabled,
    !document.getElementById('risk-geri').disabled,
  ]);
}

/**
 * Sets a strip's fader as a drag or a key press would: the value, then the input event.
 * @param {string} strip a trader id or "master"
 */
export function drag(page, strip, value) {
  return page.evaluate(([id, v]) => {
    const el = document.querySelector(`#kanallar [data-strip="${id}"] input`);
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [strip, value]);
}

/** Types into a base limit input (the text replaces what was there). */
export async function typeBase(page, field, text) {
  await page.fill(`#taban [data-alan="${field}"]`, text);
}

/** The desk as the page holds it: policy, policyAt and the limits notices. */
export function deskOf(page) {
  return page.evaluate(async () => {
    const S = (await import('/src/desk/live-ui.js')).port.state;
    return {
      policy: S.live.policy,
      policyAt: S.live.policyAt,
      notices: S.live.desk.items.filter((i) => i.signal === 'limits').map((i) => ({ id: i.id, person: i.person, note: i.note, q: i.q })),
    };
  });
}
