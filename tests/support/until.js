// Waiting in tests for a condition to hold: polled, with a bound that only stops a stuck test
// (a loaded machine may take its time), never a timing check.

/**
 * Resolves once `pred()` holds, checking after each turn of the event loop (so crypto and I/O
 * callbacks run between checks); fails after `ms` of real time.
 * @param {() => unknown} pred
 * @param {string} [what] named in the failure
 * @param {number} [ms]
 */
export async function until(pred, what = 'the condition', ms = 60000) {
  const giveUp = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > giveUp) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

/**
 * Waits until a predicate run in a page holds, and answers its value. Polled from here, since
 * Playwright's waitForFunction takes the promise of an async predicate as a truthy answer;
 * whole functions only, as the page's policy allows no string evaluation.
 * @template A
 * @param {any} page a Playwright page
 * @param {(arg: A) => unknown} fn
 * @param {A} [arg]
 * @param {number} [timeout]
 */
export async function untilPage(page, fn, arg, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${String(fn).slice(0, 160)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
