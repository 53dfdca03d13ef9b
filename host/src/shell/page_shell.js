// The page interface of the window shell, injected before any page script runs. Commands and
// events go to the host over this window's own message channel; the host applies this window's
// permissions. Host-to-page events arrive through __lumoraDispatch.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
  if (!channel || window.__lumoraShell) return;
  const post = channel.postMessage.bind(channel);

  // A failure carries the host's error text; String(e) and e.message both give that text.
  const failure = (e) => {
    const text = e && typeof e.message === 'string' ? e.message : String(e);
    const err = new Error(text);
    err.toString = () => text;
    return err;
  };
  const send = (message) => {
    try {
      return Promise.resolve(post(message)).then(
        (v) => (v === undefined ? null : v),
        (e) => Promise.reject(failure(e)),
      );
    } catch (e) {
      return Promise.reject(failure(e));
    }
  };

  // Bytes (files to save; a Uint8Array from the bridge, or a long list of byte values) travel
  // as one string of char codes 0-255: WebKit carries a string in one copy, but an array or a
  // typed array element by element, which takes seconds per megabyte.
  const BYTES = '__lumoraBytes';
  const isByte = (x) => typeof x === 'number' && x >= 0 && x <= 255 && Math.floor(x) === x;
  const packBytes = (list) => {
    const parts = [];
    for (let i = 0; i < list.length; i += 8192) {
      const chunk = list.subarray ? list.subarray(i, i + 8192) : list.slice(i, i + 8192);
      parts.push(String.fromCharCode.apply(null, chunk));
    }
    return { [BYTES]: parts.join('') };
  };
  const pack = (v) => {
    if (ArrayBuffer.isView(v) && !(v instanceof DataView)) {
      return packBytes(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    }
    if (!Array.isArray(v) || v.length < 1024) return v;
    for (let i = 0; i < v.length; i++) if (!isByte(v[i])) return v;
    return packBytes(v);
  };
  const packArgs = (args) => {
    if (!args || typeof args !== 'object' || Array.isArray(args)) return args;
    const out = {};
    for (const [k, v] of Object.entries(args)) out[k] = pack(v);
    return out;
  };

  const listeners = new Map();
  let nextId = 1;

  const invoke = (cmd, args) =>
    send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : packArgs(args) });
  const emit = (label, event, payload) =>
    send({ kind: 'emit', label: String(label), event: String(event), payload: payload === undefined ? null : payload });
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject(failure('The handler must be a function.'));
    return send({ kind: 'listen', event: name }).then(() => {
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push({ id, handler });
      return () => {
        const list = listeners.get(name);
        if (!list) return;
        const i = list.findIndex((l) => l.id === id);
        if (i >= 0) list.splice(i, 1);
        if (list.length === 0) {
          listeners.delete(name);
          send({ kind: 'unlisten', event: name }).catch(() => {});
        }
      };
    });
  };

  const dispatch = (event, payloadJson) => {
    const list = listeners.get(event);
    if (!list) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const { handler } of list.slice()) {
      try {
        handler(payload);
      } catch (e) {
        // one broken listener must not keep the event from the others
        setTimeout(() => {
          throw e;
        });
      }
    }
  };

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__lumoraShell', { ...fixed, value: Object.freeze({ invoke, emit, listen }) });
  Object.defineProperty(window, '__lumoraDispatch', { ...fixed, value: dispatch });
})();
