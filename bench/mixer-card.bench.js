// Dragging a fader on the "Desk risk" card of a desk of 50 traders, in Chromium against the
// real relay: each step is one input event on the fader, which runs `setFader` and the card's
// redraw. Timed in the page around the event, alone and with the style and layout the step
// forces; a trader's fader and the master (every strip's limits change) separately. Prints
// median, 99th percentile and worst; sets no pass mark.
import { startRelay } from '../relay/test/harness.js';
import { launch, servePages } from '../tests/browser/support/desktop-page.js';
import { joinedDesk, openConsole, settled, typeBase } from '../tests/browser/support/mixer-desk.js';

const TRADERS = 50;
const STEPS = 1500;
const WARM = 150;

let relayBase = '';
const server = await servePages({ relay: () => relayBase });
const relay = await startRelay({ args: ['--origin', server.base] });
relayBase = relay.url;
const browser = await launch();
try {
  const d = await joinedDesk(relayBase, TRADERS);
  const { page } = await openConsole(browser, server, d);
  await settled(page, TRADERS);
  await typeBase(page, 'maxLot', '2');
  await typeBase(page, 'dailyLossPct', '3');
  console.log(`desk: ${TRADERS} traders, base max lot 2 and daily loss 3%, Chromium`);

  const runs = [
    ['a trader\'s fader', d.people[17].id, false],
    ['a trader\'s fader, with layout', d.people[17].id, true],
    ['the master', 'master', false],
    ['the master, with layout', 'master', true],
  ];
  for (const [name, strip, layout] of runs) {
    const times = await page.evaluate(([id, steps, warm, withLayout]) => {
      const el = document.querySelector(`#kanallar [data-strip="${id}"] input`);
      const out = [];
      for (let i = 0; i < warm + steps; i++) {
        // up and down the whole travel in steps of 5, as a drag goes
        const k = i % 40;
        el.value = String(k < 20 ? 100 - k * 5 : (k - 20) * 5);
        const t0 = performance.now();
        el.dispatchEvent(new Event('input', { bubbles: true }));
        if (withLayout) void document.body.offsetHeight;
        const dt = performance.now() - t0;
        if (i >= warm) out.push(dt);
      }
      return out;
    }, [strip, STEPS, WARM, layout]);
    times.sort((a, b) => a - b);
    const at = (f) => times[Math.min(times.length - 1, Math.floor(times.length * f))];
    const ms = (t) => `${t.toFixed(3)} ms`;
    console.log(`setFader + redraw, ${name}: median ${ms(at(0.5))}, 99th ${ms(at(0.99))}, worst ${ms(times.at(-1))} (goal under 4 ms)`);
  }
} finally {
  await browser.close();
  await relay.close();
  await server.close();
}
