// A MIDI facility for the page that a test drives and reads: installed before the page's own
// scripts as navigator.requestMIDIAccess, with input ports the test plays messages into and
// output ports that record what the page sends them. Everything runs in the page; the test
// reaches it through window.__midi.

/**
 * Runs in the page (Playwright init script). `setup.inputs` and `setup.outputs` list ports as
 * { id, name }; `setup.refuse` makes the request fail; `setup.none` leaves the page without a
 * MIDI facility at all.
 * @param {{ inputs?: { id: string, name?: string }[], outputs?: { id: string, name?: string }[],
 *           refuse?: boolean, none?: boolean }} setup
 */
export function installFakeMidi(setup) {
  if (setup.none) {
    try {
      delete Navigator.prototype.requestMIDIAccess;
    } catch {
      // not there to begin with
    }
    return;
  }
  const inputs = new Map();
  const outputs = new Map();
  const midi = {
    requests: [],
    sent: [],
    /** Output port ids whose next send fails as an unplugged port's does. */
    failing: new Set(),
    access: null,
    inputs,
    outputs,
    /** Plays one message into an input port, as the controller would. */
    play(id, bytes) {
      const port = inputs.get(id);
      if (port && port.state === 'connected' && typeof port.onmidimessage === 'function') {
        port.onmidimessage({ data: new Uint8Array(bytes), target: port });
      }
    },
    plug(kind, id, name) {
      const port = kind === 'input' ? makeInput(id, name) : makeOutput(id, name);
      (kind === 'input' ? inputs : outputs).set(id, port);
      midi.access?.onstatechange?.({ port });
    },
    unplug(kind, id) {
      const map = kind === 'input' ? inputs : outputs;
      const port = map.get(id);
      if (!port) return;
      port.state = 'disconnected';
      map.delete(id);
      midi.access?.onstatechange?.({ port });
    },
  };
  function makeInput(id, name) {
    return { id, name: name ?? '', type: 'input', state: 'connected', onmidimessage: null };
  }
  function makeOutput(id, name) {
    const port = {
      id,
      name: name ?? '',
      type: 'output',
      state: 'connected',
      send(bytes) {
        if (midi.failing.has(id) || port.state !== 'connected') {
          throw new DOMException('The port is not connected.', 'InvalidStateError');
        }
        midi.sent.push({ port: id, bytes: Array.from(bytes) });
      },
    };
    return port;
  }
  for (const p of setup.inputs ?? []) inputs.set(p.id, makeInput(p.id, p.name));
  for (const p of setup.outputs ?? []) outputs.set(p.id, makeOutput(p.id, p.name));
  window.__midi = midi;
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    value(options) {
      midi.requests.push(JSON.parse(JSON.stringify(options ?? null)));
      if (setup.refuse) return Promise.reject(new DOMException('MIDI refused.', 'NotAllowedError'));
      midi.access ??= { inputs, outputs, sysexEnabled: false, onstatechange: null };
      return Promise.resolve(midi.access);
    },
  });
}
