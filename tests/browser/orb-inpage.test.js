// The orb on the desk page itself (desk.css): dark when idle, lit and pulsing when unseen, a steady
// ring once seen, bigger and faster when grown, and still when reduced motion is asked for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, openPage } from './support/desktop-page.js';

const pages = usePages();

/** Puts a trader-screen orb on the frame page and reads its look for each set of classes. */
async function orbLooks(page, classSets) {
  return page.evaluate(async (sets) => {
    const orb = document.createElement('button');
    orb.id = 'orb';
    orb.innerHTML = '<span class="d-rozet"></span>';
    document.getElementById('gorunum').replaceChildren(orb);
    orb.style.setProperty('--c', '#ef4444');
    const out = {};
    for (const cls of sets) {
      orb.className = cls;
      // let the growth transition finish before reading the transform
      for (const a of orb.getAnimations()) if (a.transitionProperty) a.finish();
      const cs = getComputedStyle(orb);
      out[cls] = {
        size: orb.offsetWidth,
        height: orb.offsetHeight,
        border: `${cs.borderTopWidth} ${cs.borderTopColor}`,
        animation: `${cs.animationName} ${cs.animationDuration}`,
        transform: cs.transform,
        shadow: cs.boxShadow,
        badgeShown: orb.querySelector('.d-rozet').getClientRects().length > 0,
      };
    }
    return out;
  }, classSets);
}

const SETS = ['d-orb', 'd-orb dl-orb', 'd-orb dl-orb acik', 'd-orb dl-orb goruldu', 'd-orb dl-orb acik l2'];

test('the trader screen orb in each of its states', async () => {
  const { page, context } = await openPage(pages.browser, `${pages.server.base}/index.html`);
  const looks = await orbLooks(page, SETS);
  // The base orb is a true circle, whatever the site's button sizes say.
  assert.deepEqual([looks['d-orb'].size, looks['d-orb'].height], [26, 26]);
  const idle = looks['d-orb dl-orb'];
  assert.deepEqual(
    [idle.size, idle.border, idle.animation, idle.shadow, idle.badgeShown],
    [132, '3px rgb(58, 51, 42)', 'none 0s', 'none', false],
  );
  const unseen = looks['d-orb dl-orb acik'];
  assert.equal(unseen.animation, 'd-puls 1.6s');
  assert.equal(unseen.border, '3px rgba(0, 0, 0, 0)');
  const seen = looks['d-orb dl-orb goruldu'];
  assert.equal(seen.animation, 'none 0s');
  assert.match(seen.shadow, / 0px 0px 0px 3px$/);
  const grown = looks['d-orb dl-orb acik l2'];
  assert.equal(grown.animation, 'd-puls 0.8s');
  assert.equal(grown.transform, 'matrix(1.25, 0, 0, 1.25, 0, 0)');
  await context.close();
});

test('with reduced motion nothing pulses and the unseen orb keeps a steady ring', async () => {
  const { page, context } = await openPage(pages.browser, `${pages.server.base}/index.html`, {
    reducedMotion: 'reduce',
  });
  const looks = await orbLooks(page, SETS);
  for (const cls of SETS) assert.equal(looks[cls].animation.split(' ')[0], 'none', cls);
  assert.match(looks['d-orb dl-orb acik'].shadow, / 0px 0px 0px 4px$/);
  const still = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'gitti';
    document.body.append(el);
    return getComputedStyle(el).animationName;
  });
  assert.equal(still, 'none');
  await context.close();
});
