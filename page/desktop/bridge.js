// The page bridge: the one object through which desk code reaches the host. It is built only on
// the page interface the host injects (window.__lumoraShell), so a plain browser gets no bridge
// and tests can supply their own shell.

import { hostMidi } from './midi-access.js';

/**
 * @typedef {object} Shell
 * @property {(cmd: string, args?: object) => Promise<any>} invoke
 * @property {(label: string, event: string, payload: any) => Promise<any>} emit
 * @property {(event: string, handler: (payload: any) => void) => Promise<() => void>} listen
 */

/**
 * @typedef {object} Desktop
 * @property {string} relay
 * @property {string} site
 * @property {(title?: any, body?: any, options?: { tag?: string, urgent?: boolean, actions?: string }) => Promise<void>} notify
 *   options: a tag (a later notification of the tag replaces it), urgency, actions
 * @property {(tag: string) => void} closeNotice closes the tag's notification
 * @property {(handler: (tag: string, action: string) => void) => void} onNotifyAction an action
 *   (seen or done) picked on a notification
 * @property {() => void} ensureNotify
 * @property {(text?: any, buttons?: { ok?: any, cancel?: any, cancelDefault?: boolean }) => Promise<boolean>} confirm
 *   the host's question; `buttons` names its two answers and may make the one that changes
 *   nothing the default
 * @property {(name?: any, data?: any) => Promise<any>} save
 * @property {(show?: any) => Promise<boolean>} toggleOrb
 * @property {(state: any) => void} orb
 * @property {(handler: (action: string) => void) => void} onOrbAction
 * @property {(origin?: any) => Promise<string>} allowRelay asks the host to let the page reach a
 *           relay origin: "known" (it can now), "added" (approved; after a reload) or "refused"
 * @property {(site?: any) => void} useSite site links open on this relay site from now on
 * @property {(options?: { sysex?: boolean }) => Promise<any>} requestMIDIAccess the host's MIDI
 * @property {() => Promise<boolean>} autostart whether the app starts at log-in
 * @property {(on: boolean) => Promise<boolean>} setAutostart turns it on or off; the new state
 * @property {() => void} quit ends the app
 */

/** @param {any} s @returns {s is Shell} */
function isShell(s) {
  return (
    !!s &&
    typeof s.invoke === 'function' &&
    typeof s.emit === 'function' &&
    typeof s.listen === 'function'
  );
}

/**
 * A value as text; absent ones, and ones that refuse to become text, as empty text, so a bad
 * value never throws out of a bridge call (the orb state goes through here on every tick).
 * @param {any} v
 */
const text = (v) => {
  if (v == null) return '';
  try {
    return String(v);
  } catch {
    return '';
  }
};

/**
 * The site origin is the relay's origin: both live on the maker's host.
 * @param {string} relay
 */
function originOf(relay) {
  try {
    return new URL(relay).origin;
  } catch {
    return '';
  }
}

/**
 * Bytes for save_file, as a Uint8Array over the caller's own bytes: the page interface hands it
 * to the host in one copy.
 * @param {any} data
 */
function bytesOf(data) {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  // Lists and anything else go as they are; the command channel refuses what is no byte list.
  return data;
}

/** @param {any} v */
function wholeCount(v) {
  const n = typeof v === 'number' ? Math.trunc(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** @param {any} v */
function json(v) {
  try {
    return String(JSON.stringify(v));
  } catch {
    return null;
  }
}

/**
 * @param {Shell} shell
 * @param {string} relay
 * @returns {Desktop}
 */
function makeDesktop(shell, relay) {
  const site = originOf(relay);

  /** @param {string} cmd @param {object} [args] @returns {Promise<any>} */
  const call = (cmd, args) => {
    try {
      return Promise.resolve(shell.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  /** @param {string} label @param {string} event @param {any} payload */
  const emit = (label, event, payload) => {
    try {
      Promise.resolve(shell.emit(label, event, payload)).catch(() => {});
    } catch {
      // the orb window may not exist yet; it asks again with orb-ready
    }
  };
  /** @param {string} event @param {(payload: any) => void} handler */
  const listen = (event, handler) => {
    try {
      Promise.resolve(shell.listen(event, handler)).catch(() => {});
    } catch {
      // without events the bridge still serves commands
    }
  };

  let orbOn = false;
  let lastJson = '';
  let hasState = false;
  /** @type {any} */
  let lastState;
  let lastTray = '';
  /** @type {((action: string) => void)[]} */
  const handlers = [];
  /** @type {((tag: string, action: string) => void)[]} */
  const noticeHandlers = [];

  /** @param {any} state */
  const sendOrb = (state) => {
    const j = json(state);
    if (j === null || j === lastJson) return;
    lastJson = j;
    emit('orb', 'orb-state', state);
  };

  /** @param {any} state */
  const sendTray = (state) => {
    const s = state && typeof state === 'object' ? state : {};
    const offline = s.offline === true;
    const key = json([s.has, s.colour, s.count, s.label, s.key, ...(offline ? [s.sub] : [])]);
    if (key === null || key === lastTray) return;
    lastTray = key;
    const lit = s.has === true;
    const tip = lit ? text(s.label) : 'No open signals';
    call('tray_state', {
      colour: lit && typeof s.colour === 'string' ? s.colour : null,
      count: wholeCount(s.count),
      // A lost relay link: the tray says since when (the open signal, if any, stays named).
      ...(offline ? { offline: true, tip: lit ? `${tip} · ${text(s.sub)}` : text(s.sub) } : { tip }),
      // the board number the host draws into the lit dot
      ...(lit && typeof s.key === 'string' ? { key: s.key } : {}),
    }).catch(() => {});
  };

  listen('orb-action', (payload) => {
    if (payload !== 'act' && payload !== 'seen') return;
    for (const h of handlers.slice()) {
      try {
        h(payload);
      } catch (e) {
        // one broken handler must not keep the answer from the others
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  });
  listen('notify-action', (payload) => {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (typeof p.tag !== 'string' || (p.action !== 'seen' && p.action !== 'done')) return;
    for (const h of noticeHandlers.slice()) {
      try {
        h(p.tag, p.action);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  });
  listen('orb-ready', () => {
    lastJson = '';
    if (hasState) sendOrb(lastState);
  });
  listen('orb-closed', () => {
    orbOn = false;
  });

  // Site links open in the default browser; the app itself never navigates away.
  document.addEventListener(
    'click',
    (ev) => {
      const t = ev.target;
      const a = t instanceof Element ? t.closest('a[href]') : null;
      if (!a) return;
      const href = a.getAttribute('href') || '';
      if (href.startsWith('#')) return;
      ev.preventDefault();
      let path = null;
      if (href.startsWith('/')) {
        path = href;
      } else {
        try {
          const u = new URL(href);
          if (site && u.origin === site) path = u.pathname;
        } catch {
          // relative links lead nowhere in the app
        }
      }
      if (path !== null) call('open_site', { path }).catch(() => {});
    },
    true,
  );

  return Object.freeze({
    relay,
    site,
    notify(title, body, options) {
      const o = options && typeof options === 'object' ? options : {};
      const extra = typeof o.tag === 'string' && o.tag
        ? { tag: o.tag, urgent: o.urgent === true, ...(typeof o.actions === 'string' ? { actions: o.actions } : {}) }
        : {};
      return call('notify', { title: text(title), body: text(body), ...extra }).then(
        () => {},
        () => {},
      );
    },
    closeNotice(tag) {
      if (typeof tag === 'string' && tag) call('notify_close', { tag }).catch(() => {});
    },
    onNotifyAction(handler) {
      if (typeof handler === 'function') noticeHandlers.push(handler);
    },
    ensureNotify() {
      // the operating system asks the user itself, on the first notification
    },
    confirm(message, buttons) {
      /** @type {Record<string, any>} */
      const args = { text: text(message) };
      if (buttons && typeof buttons === 'object') {
        if (buttons.ok != null) args.ok = text(buttons.ok);
        if (buttons.cancel != null) args.cancel = text(buttons.cancel);
        if (buttons.cancelDefault === true) args.cancel_default = true;
      }
      return call('ask', args).then(
        (ok) => ok === true,
        () => false,
      );
    },
    save(name, data) {
      return call('save_file', { name: name == null ? 'lumora' : text(name), data: bytesOf(data) });
    },
    async toggleOrb(show) {
      const want = typeof show === 'boolean' ? show : !orbOn;
      const answer = await call('orb_show', { show: want });
      orbOn = answer === true;
      return orbOn;
    },
    orb(state) {
      lastState = state;
      hasState = true;
      sendOrb(state);
      sendTray(state);
    },
    onOrbAction(handler) {
      if (typeof handler === 'function') handlers.push(handler);
    },
    useSite(site) {
      call('use_site', { site: text(site) }).catch(() => {});
    },
    allowRelay(origin) {
      return call('relay_allow', { origin: text(origin) }).then(
        (v) => (v === 'known' || v === 'added' ? v : 'refused'),
        () => 'refused',
      );
    },
    requestMIDIAccess: hostMidi(call, listen),
    autostart() {
      return call('autostart_get').then((on) => on === true);
    },
    setAutostart(on) {
      return call('autostart_set', { on: on === true }).then((now) => now === true);
    },
    quit() {
      call('quit').catch(() => {});
    },
  });
}

/** @type {any} */
const g = globalThis;
const shell = g.__lumoraShell;

/** @type {Desktop | undefined} */
export const tarvelDesktop = isShell(shell)
  ? makeDesktop(shell, typeof g.TARVEL_RELAY === 'string' ? g.TARVEL_RELAY : '')
  : undefined;

if (tarvelDesktop) g.tarvelDesktop = tarvelDesktop;
