// Fake time for node tests: a clock that moves only when the test says so, and timers that fire
// in time order as it moves. Promise callbacks run between timers, as they would in a page.

/** Lets pending promise callbacks and I/O callbacks run. */
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

/**
 * @param {number} [start] epoch ms the clock starts at
 */
export function fakeClock(start = Date.UTC(2025, 0, 15, 8, 0, 0)) {
  let now = start;
  let seq = 0;
  /** @type {Map<number, { at: number, fn: () => void, ms: number, every: number|null }>} */
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    const wait = Math.max(0, Number(ms) || 0);
    timers.set(id, { at: now + wait, fn, ms: wait, every });
    return id;
  };
  const clock = {
    now: () => now,
    setTimeout: (fn, ms) => add(fn, ms, null),
    clearTimeout: (id) => { timers.delete(id); },
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, Number(ms) || 0)),
    clearInterval: (id) => { timers.delete(id); },
    /** Delays from now of the pending timers, shortest first, leaving out those set for `except` ms. */
    pending: ({ except = [] } = {}) =>
      [...timers.values()].filter((t) => !except.includes(t.ms)).map((t) => t.at - now).sort((a, b) => a - b),
    /** Moves the clock on by ms, firing every timer that falls due on the way. */
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every === null) timers.delete(id);
        else t.at += t.every;
        t.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
  return clock;
}

