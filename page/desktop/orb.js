// The orb window's page. It holds no desk data: the main page sends plain display fields
// (orb-state) and hears back "seen" or "act" (orb-action). Nothing sent here is trusted: every
// text is clipped and every field checked before it is drawn.

/** @type {any} */
const shell = /** @type {any} */ (globalThis).__lumoraShell;
const live =
  !!shell &&
  typeof shell.invoke === 'function' &&
  typeof shell.emit === 'function' &&
  typeof shell.listen === 'function';

/** @type {any} */
let state = { has: false, count: 0 };
let expanded = false;

/** @param {string} id */
const el = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const orbEl = el('orb');
const badgeEl = el('badge');
const keyEl = el('key');
const cardEl = el('card');
const labelEl = el('label');
const subEl = el('sub');
const nextEl = el('next');
const actEl = el('act');

/**
 * A text field clipped to n UTF-16 code units; anything that is not text shows as nothing.
 * @param {any} v
 * @param {number} n
 */
const clip = (v, n) => (typeof v === 'string' ? v.slice(0, n) : '');

/** @param {any} c */
const isColour = (c) => typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c);

/** @param {any} v */
function whole(v) {
  const n = typeof v === 'number' ? Math.trunc(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// Host calls and emits: a failure changes nothing on this page.
/** @param {string} cmd @param {object} [args] @returns {Promise<any>} */
function call(cmd, args) {
  if (!live) return Promise.resolve(null);
  try {
    return Promise.resolve(shell.invoke(cmd, args)).catch(() => null);
  } catch {
    return Promise.resolve(null);
  }
}
/** @param {string} event @param {any} payload */
function tell(event, payload) {
  if (!live) return;
  try {
    Promise.resolve(shell.emit('main', event, payload)).catch(() => {});
  } catch {
    // the main page asks again on its own schedule
  }
}

/**
 * @param {HTMLElement} node
 * @param {string} value
 */
function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

function draw() {
  const has = state.has === true;
  if (expanded && !has) {
    expanded = false;
    call('orb_expand', { expanded: false });
  }
  const c = has && isColour(state.colour) ? state.colour : null;

  orbEl.style.setProperty('--c', c || '#4a4036');
  const level = Math.min(2, whole(state.level));
  const classes = ['orb'];
  if (c) classes.push('lit');
  if (state.unseen === true) classes.push('unseen');
  if (level > 0) classes.push('l' + level);
  // The relay link is lost: a grey look, and the orb says since when.
  const offline = state.offline === true;
  if (offline) classes.push('offline');
  const cls = classes.join(' ');
  if (orbEl.className !== cls) orbEl.className = cls;
  // the board number inside the lit orb, so it is told apart by more than its colour
  const key = c && typeof state.key === 'string' && /^[1-9]$/.test(state.key) ? state.key : '';
  setText(keyEl, key);
  // the name holds the number the orb shows
  orbEl.setAttribute('aria-label', has ? clip(state.label, 60) + (key ? `, signal ${key}` : '') : offline ? clip(state.sub, 60) : 'No signals');
  const tip = offline ? clip(state.sub, 60) : '';
  if (orbEl.title !== tip) orbEl.title = tip;

  const count = whole(state.count);
  setText(badgeEl, count > 1 ? String(Math.min(count, 99)) : '');

  orbEl.hidden = expanded;
  cardEl.hidden = !expanded;
  cardEl.style.setProperty('--c', c || '#3a3128');

  setText(labelEl, clip(state.label, 60));
  setText(subEl, clip(state.sub, 300));
  const next = Array.isArray(state.next) ? state.next : [];
  setText(nextEl, next.length ? 'Next: ' + next.map((/** @type {any} */ t) => clip(t, 60)).join(', ') : '');
  setText(actEl, state.button === 'Seen' ? 'Seen' : 'Done');
}

orbEl.addEventListener('click', async () => {
  if (state.has !== true) {
    call('show_main');
    return;
  }
  expanded = true;
  // Draw the card only once the window has its card size, so it never shows squeezed.
  await call('orb_expand', { expanded: true });
  draw();
  // A state without a signal may have closed the card meanwhile; then nothing was seen.
  if (expanded) tell('orb-action', 'seen');
});

actEl.addEventListener('click', () => tell('orb-action', 'act'));

el('later').addEventListener('click', () => {
  expanded = false;
  draw();
  call('orb_expand', { expanded: false });
});

el('console').addEventListener('click', () => {
  call('show_main');
});

// Showing the orb from the host puts the window back to the orb's size even while the card was
// open; a card squeezed into that window would hide the orb, so the card gives way to it.
const CARD_MIN_WIDTH = 200; // between the orb's 96 and the card's 340 logical pixels
window.addEventListener('resize', () => {
  if (expanded && window.innerWidth < CARD_MIN_WIDTH) {
    expanded = false;
    draw();
  }
});

/** @param {any} payload */
function onState(payload) {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
  state = payload;
  draw();
}

async function start() {
  if (live) {
    // Listen first, so the main page's answer to orb-ready cannot be missed.
    try {
      await shell.listen('orb-state', onState);
    } catch {
      // without events the orb stays idle
    }
    tell('orb-ready', null);
  }
  draw();
}

start();
