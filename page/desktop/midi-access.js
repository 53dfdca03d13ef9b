// The host's MIDI in the shape of the page's own Web MIDI, for engines without it (WebKitGTK):
// requestMIDIAccess gives an access object whose `inputs` and `outputs` are maps of ports by id
// (`id`, `name`, `type`, `state`, `onmidimessage` on inputs, `send` on outputs) and whose
// `onstatechange` hears each port plugged in or out. It runs on the host commands midi_open and
// midi_send and the host events midi-ports and midi-in; system-exclusive messages are not offered.

/**
 * @typedef {{ id: string, name: string }} HostPort
 * @typedef {{ inputs: HostPort[], outputs: HostPort[] }} HostPorts
 * @typedef {{ port: string, data: number[], time: number }} HostMessage
 */

/** @param {string} message @param {string} name */
function refusal(message, name) {
  if (typeof DOMException === 'function') return new DOMException(message, name);
  const e = new Error(message);
  e.name = name;
  return e;
}

/** @param {any} v @returns {v is HostPorts} */
const isPorts = (v) => !!v && typeof v === 'object' && Array.isArray(v.inputs) && Array.isArray(v.outputs);

/**
 * @param {(cmd: string, args?: object) => Promise<any>} call
 * @param {(event: string, handler: (payload: any) => void) => void} listen
 * @returns {(options?: { sysex?: boolean }) => Promise<any>}
 */
export function hostMidi(call, listen) {
  /** @type {Map<string, any>} */
  const inputs = new Map();
  /** @type {Map<string, any>} */
  const outputs = new Map();
  /** @type {any} */
  let access = null;
  let listening = false;
  /** @type {Promise<any>|null} */
  let asking = null;

  /** @param {HostPort} p */
  const makeInput = (p) => ({
    id: p.id, name: p.name, manufacturer: '', version: '', type: 'input', state: 'connected',
    connection: 'open', onmidimessage: null, onstatechange: null,
  });
  /** @param {HostPort} p */
  const makeOutput = (p) => {
    const port = {
      id: p.id, name: p.name, manufacturer: '', version: '', type: 'output', state: 'connected',
      connection: 'open', onstatechange: null,
      /** @param {Iterable<number>|ArrayLike<number>} data */
      send(data) {
        if (port.state === 'disconnected') throw refusal('The port is not connected.', 'InvalidStateError');
        // The host checks the message and refuses a malformed one; a light that does not
        // arrive is not the page's concern.
        call('midi_send', { port: port.name, data: Array.from(data) }).catch(() => {});
      },
      clear() {},
    };
    return port;
  };

  /** @param {any} port */
  const changed = (port) => {
    const ev = { port };
    for (const h of [port.onstatechange, access?.onstatechange]) {
      if (typeof h !== 'function') continue;
      try {
        h(ev);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  };

  /**
   * @param {Map<string, any>} side
   * @param {HostPort[]} now
   * @param {(p: HostPort) => any} make
   */
  const update = (side, now, make) => {
    const out = [];
    const ids = new Set(now.map((p) => String(p.id)));
    for (const [id, port] of [...side]) {
      if (ids.has(id)) continue;
      port.state = 'disconnected';
      port.connection = 'closed';
      side.delete(id);
      out.push(port);
    }
    for (const p of now) {
      if (!p || typeof p.id !== 'string' || typeof p.name !== 'string' || side.has(p.id)) continue;
      const port = make(p);
      side.set(p.id, port);
      out.push(port);
    }
    return out;
  };

  /** @param {any} ports */
  const applyPorts = (ports) => {
    if (!isPorts(ports)) return;
    const list = [...update(inputs, ports.inputs, makeInput), ...update(outputs, ports.outputs, makeOutput)];
    if (access) for (const port of list) changed(port);
  };

  /** @param {any} batch */
  const deliver = (batch) => {
    if (!Array.isArray(batch)) return;
    const origin = typeof performance === 'object' ? performance.timeOrigin : 0;
    for (const m of batch) {
      const port = m && inputs.get(m.port);
      if (!port || typeof port.onmidimessage !== 'function' || !Array.isArray(m.data)) continue;
      const data = Uint8Array.from(m.data);
      try {
        port.onmidimessage({ data, timeStamp: Number(m.time) - origin, target: port });
      } catch (e) {
        // one broken handler must not keep the next message from the page
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  };

  return (options) => {
    if (options && options.sysex) {
      return Promise.reject(refusal('System-exclusive messages are not offered.', 'NotAllowedError'));
    }
    if (access) return Promise.resolve(access);
    if (!listening) {
      listening = true;
      listen('midi-ports', applyPorts);
      listen('midi-in', deliver);
    }
    asking ??= call('midi_open').then(
      (ports) => {
        asking = null;
        if (!isPorts(ports)) throw refusal('This computer has no MIDI facility.', 'NotSupportedError');
        applyPorts(ports);
        access ??= { inputs, outputs, sysexEnabled: false, onstatechange: null };
        return access;
      },
      (e) => {
        asking = null;
        throw e;
      },
    );
    return asking;
  };
}
