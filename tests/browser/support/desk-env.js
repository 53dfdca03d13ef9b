// What every desk journey in the browser stands on: the page set served on loopback, a real relay
// that allows the served origin, and one browser, made before a test file's tests and closed
// after them.
import { after, before } from 'node:test';
import { startRelay } from '../../../relay/test/harness.js';
import { launch, servePages } from './desktop-page.js';

/**
 * @param {string[]} [relayArgs] more flags for the relay
 * @returns {{ server: any, relay: any, browser: any }} filled in once the file's tests start
 */
export function useDeskRelay(relayArgs = []) {
  const env = { server: null, relay: null, browser: null };
  before(async () => {
    // the served config names the relay, which is started once the page origin is known
    env.server = await servePages({ relay: () => env.relay?.url ?? '' });
    env.relay = await startRelay({ args: ['--origin', env.server.base, ...relayArgs] });
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.relay?.close();
    await env.server?.close();
  });
  return env;
}
