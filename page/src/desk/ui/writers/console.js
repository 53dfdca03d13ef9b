// The head console (section #sef): the heading and title, the invite panel, the card "Send a
// signal" (board, arming, targets, keys and clicks, repeat, board editing), the cards "Who has
// answered" and "Signal log" (drawn on every tick of the page clock), and the first board of a
// new channel. What each card shows comes from pure models (send-card.js, board.js,
// sending.js, answers.js, log-view.js, hits.js); this file puts them on the page and wires the
// head's input to them.
//
// What a console function receives is the page controller (`ctx`, see controller.js):
//   ctx.S (page state: live desk in S.live, S.booting during the first catch-up), ctx.world,
//   ctx.store, ctx.headSend(payload) → { q }, ctx.applied(q) → boolean, ctx.showError(text),
//   ctx.lost(text), ctx.download(data, name, type), ctx.afterChange(), ctx.go(fragment).
// The controller calls `startConsole` once, when the page opens on a desk this app heads, and
// `headChanged` after every change of the desk; the page clock calls `consoleTick` four times
// a second. The error line (#gonder-hata) and the lost sends (#gonder-kayip) belong to the
// controller.

import { ids } from '../ids.js';
import { messageOf } from '../../util.js';
import { reserveItemIds } from '../../live.js';
import { byId, line, make, setText, show, wire } from './dom.js';
import { announce, setTitle, showView } from './frame.js';
import { titleFor } from '../models/frame.js';
import { wireAutostart } from './autostart.js';
import { countdownText, disarmDue } from '../models/arming.js';
import { wireInvite } from './invite.js';
import {
  PICK_NUDGE, clickArm, consoleState, keyAction, promptText, suppresses, targetTiles, targetsLook,
} from '../models/send-card.js';
import {
  EDIT, RINGS, SAVE, MEANING_MAX, boardLost, boardView, draftProblem, editDraft, meaningName, saveStep, startDraft,
} from '../models/board.js';
import { planSend, sendEvent, sendOutcome } from '../models/sending.js';
import { NOT_SENT_MOVING } from '../../move.js';
import { answersCard, drawGrid, drawHits, fillEscalation } from './answers-card.js';
import { cancelItem, downloadCsv, downloadWorkbook, drawLog, logCard } from './log-card.js';
import { drawMixer, startMixer } from './mixer-card.js';
import { drawMove, isMoving, removeTrader } from './moves.js';

/**
 * @typedef {import('../../controller.js').Controller} Controller
 * @typedef {import('../models/send-card.js').ConsoleState} ConsoleState
 * @typedef {import('../models/send-card.js').Tile} Tile
 * @typedef {{ st: ConsoleState, name: string, boardKey: string|null, tilesKey: string|null,
 *             answers: import('./answers-card.js').AnswersCard, log: import('./log-card.js').LogCard,
 *             touched: number|null }} Console touched: the latest key press or click on the console
 *   one open console: its state, the stored desk name, the keys the board and the tiles were
 *   last drawn with, and the caches of the watching cards
 */

/** @type {Controller|null} */
let opened = null;

/** The controller of the console open on this page, or null (one per page load). */
export const openedConsole = () => opened;

/**
 * The console's heading: the desk's name once it has one, else the stored name, else "Desk".
 * @param {import('../../live.js').Live} live
 * @param {unknown} storedName
 */
export function headingOf(live, storedName) {
  if (live.name) return live.name;
  return typeof storedName === 'string' && storedName ? storedName : 'Desk';
}

/**
 * Opens the console on the desk of a head entry.
 * @param {Controller} ctx
 * @param {string} channel
 * @param {Record<string, any>} entry the stored head entry
 */
export async function startConsole(ctx, channel, entry) {
  const doc = ctx.world.document;
  showView(doc, ids.console);
  setText(byId(doc, ids.consoleDesk), headingOf(ctx.S.live, entry.name));
  // later renames change the heading, not the title
  setTitle(doc, titleFor(entry.name));
  /** @type {Console} */
  const c = {
    st: consoleState(),
    name: typeof entry.name === 'string' ? entry.name : '',
    boardKey: null,
    tilesKey: null,
    answers: answersCard(),
    log: logCard(),
    touched: null,
  };
  ctx.viewState.console = c;
  opened = ctx;
  fillEscalation(doc);
  wireInvite(ctx, channel);
  wireAutostart(ctx, ids.consoleAutostart);
  wireConsole(ctx, c);
  startMixer(ctx);
  drawBoard(ctx, c);
  drawArmed(ctx, c);
  drawTargets(ctx, c);

  await ctx.boot();
  const live = ctx.S.live;
  if (live.boardAt === null && !live.moved && ctx.S.keys) {
    // A new channel, or one the relay forgot: the desk's board goes up again, with its limits.
    const board = { t: 'board', name: live.name || c.name, board: live.desk.board, escalation: live.desk.escalation };
    ctx.headSend(board).catch(() => {});
    if (live.policyAt !== null) ctx.headSend({ t: 'policy', policy: live.policy, items: [] }).catch(() => {});
  }
  drawMove(ctx);
}

/**
 * After every desk change.
 * @param {Controller} ctx
 */
export function headChanged(ctx) {
  const live = ctx.S.live;
  if (live.name) setText(byId(ctx.world.document, ids.consoleDesk), live.name);
  const c = ctx.viewState.console;
  if (!c) return;
  drawBoard(ctx, c);
  // A new board may have changed the armed signal's meaning; a nudge stays until the next press.
  if (c.st.armed !== null) drawArmed(ctx, c);
  drawTargets(ctx, c);
  drawMixer(ctx);
  if (!ctx.S.booting) drawMove(ctx);
}

/**
 * One tick of the page clock on the console: the answers grid, the signal log with its kept
 * notes, and the Halvik hits, each redrawn only when what it shows has changed.
 * @param {Controller} ctx
 * @param {number} now
 */
export function consoleTick(ctx, now) {
  const c = ctx.viewState.console;
  if (!c || ctx.S.role !== 'head') return;
  drawGrid(ctx, c.answers, now);
  drawLog(ctx, c.log, now);
  drawHits(ctx, c.answers);
  armTick(ctx, c, now);
}

/**
 * An armed signal left alone disarms by itself; the prompt counts down before.
 * @param {Controller} ctx
 * @param {Console} c
 * @param {number} now
 */
function armTick(ctx, c, now) {
  if (c.st.armed === null) return;
  if (disarmDue(c.touched, now)) {
    arm(ctx, c, null);
    return;
  }
  const text = countdownText(ctx.S.live, c.st.armed, c.touched, now);
  setText(byId(ctx.world.document, ids.armed), text ?? promptText(ctx.S.live, c.st.armed));
}

// ---------------------------------------------------------------- the send card

/**
 * The board outside edit mode, rebuilt only when the board or the armed signal changed. A
 * board button that had focus keeps it across the rebuild.
 * @param {Controller} ctx
 * @param {Console} c
 */
function drawBoard(ctx, c) {
  const doc = ctx.world.document;
  const box = byId(doc, ids.board);
  if (!doc || !box || c.st.editing || c.st.saving) return;
  const view = boardView(ctx.S.live.desk.board, c.st.armed);
  if (view.key === c.boardKey) return;
  const focused = /** @type {HTMLElement|null} */ (doc.activeElement);
  const refocus = focused && box.contains(focused) ? focused.dataset.id : undefined;
  box.replaceChildren(...view.rows.map((s) => make(doc, 'button', {
    type: 'button',
    role: 'radio',
    class: 'sinyal',
    'aria-checked': s.checked ? 'true' : 'false',
    'data-id': s.id,
    style: `--c:${s.colour}`,
  }, [
    make(doc, 'kbd', { text: s.key }),
    make(doc, 'span', { class: 'd-nokta', 'aria-hidden': 'true' }),
    make(doc, 'span', { class: 'sinyal-ad', text: s.label }),
    ...(s.sticky ? [make(doc, 'span', { class: 'sinyal-cal', text: RINGS })] : []),
  ])));
  c.boardKey = view.key;
  if (refocus !== undefined) {
    /** @type {HTMLElement|null} */ (box.querySelector(`[data-id="${CSS.escape(refocus)}"]`))?.focus();
  }
}

/**
 * The board in edit mode: a row per signal with its meaning field and ring checkbox.
 * @param {Controller} ctx
 * @param {Console} c
 */
function drawEditRows(ctx, c) {
  const doc = ctx.world.document;
  const box = byId(doc, ids.board);
  const draft = c.st.draft;
  if (!doc || !box || !draft) return;
  box.replaceChildren(...draft.map((s, i) => {
    const field = /** @type {HTMLInputElement} */ (make(doc, 'input', {
      type: 'text', maxlength: String(MEANING_MAX), 'aria-label': meaningName(s.key), spellcheck: 'false',
    }));
    field.value = s.label;
    field.addEventListener('input', () => changeDraft(ctx, c, i, { label: field.value }));
    const ring = /** @type {HTMLInputElement} */ (make(doc, 'input', { type: 'checkbox' }));
    ring.checked = s.sticky === true;
    ring.addEventListener('change', () => changeDraft(ctx, c, i, { sticky: ring.checked }));
    return make(doc, 'div', { class: 'sinyal duzen', style: `--c:${s.colour}` }, [
      make(doc, 'kbd', { text: s.key }),
      make(doc, 'span', { class: 'd-nokta', 'aria-hidden': 'true' }),
      field,
      make(doc, 'label', { class: 'cal' }, [ring, ' ' + RINGS]),
    ]);
  }));
  c.boardKey = null;
}

/**
 * @param {Controller} ctx
 * @param {Console} c
 * @param {number} index
 * @param {{ label?: string, sticky?: boolean }} change
 */
function changeDraft(ctx, c, index, change) {
  if (!c.st.editing || !c.st.draft) return;
  c.st.draft = editDraft(c.st.draft, index, change);
  line(byId(ctx.world.document, ids.boardError), draftProblem(c.st.draft));
}

/**
 * "Edit signals" enters edit mode; "Save signals" leaves it, posting the board when it changed.
 * @param {Controller} ctx
 * @param {Console} c
 */
export async function toggleEdit(ctx, c) {
  const doc = ctx.world.document;
  const st = c.st;
  const button = byId(doc, ids.editBoard);
  if (st.saving) return;
  if (!st.editing) {
    arm(ctx, c, null);
    st.draft = startDraft(ctx.S.live.desk.board);
    st.editing = true;
    setText(button, SAVE);
    button?.setAttribute('aria-pressed', 'true');
    line(byId(doc, ids.boardError), draftProblem(st.draft));
    drawEditRows(ctx, c);
    return;
  }
  const live = ctx.S.live;
  const step = saveStep(st.draft ?? [], { name: live.name || c.name, board: live.desk.board, escalation: live.desk.escalation });
  if (step.stay) {
    line(byId(doc, ids.boardError), step.problem);
    return;
  }
  st.editing = false;
  st.draft = null;
  st.saving = true;
  if (step.post) {
    try {
      await ctx.headSend(step.post);
    } catch (e) {
      ctx.lost(boardLost(messageOf(e)));
    }
  }
  st.saving = false;
  setText(button, EDIT);
  button?.setAttribute('aria-pressed', 'false');
  line(byId(doc, ids.boardError), null);
  c.boardKey = null;
  drawBoard(ctx, c);
}

/**
 * The prompt and the look of the targets block for the armed signal.
 * @param {Controller} ctx
 * @param {Console} c
 */
function drawArmed(ctx, c) {
  const doc = ctx.world.document;
  const live = ctx.S.live;
  setText(byId(doc, ids.armed), promptText(live, c.st.armed));
  const block = byId(doc, ids.targets);
  if (!block) return;
  const look = targetsLook(live, c.st.armed);
  block.classList.toggle('hazir', look.ready);
  if (block.style.getPropertyValue('--c') !== look.colour) block.style.setProperty('--c', look.colour);
}

/**
 * Arms a board signal, or disarms with null.
 * @param {Controller} ctx
 * @param {Console} c
 * @param {string|null} id
 */
export function arm(ctx, c, id) {
  c.st.armed = id;
  if (id !== null) c.touched = ctx.world.now();
  drawArmed(ctx, c);
  drawBoard(ctx, c);
}

/**
 * The target tiles, rebuilt only when the target list changed.
 * @param {Controller} ctx
 * @param {Console} c
 */
function drawTargets(ctx, c) {
  const doc = ctx.world.document;
  if (!doc) return;
  const tiles = targetTiles(ctx.S.live);
  show(byId(doc, ids.nobody), tiles.empty);
  if (tiles.key === c.tilesKey) return;
  const tile = (/** @type {Tile} */ t) => make(doc, 'button', {
    type: 'button', class: t.group ? 'hedef grup' : 'hedef', 'data-to': t.to,
  }, [
    make(doc, 'kbd', { text: t.key }),
    make(doc, 'b', { text: t.name }),
    make(doc, 'span', { class: 'hedef-not', text: t.note }),
  ]);
  byId(doc, ids.people)?.replaceChildren(...tiles.people.map(tile));
  byId(doc, ids.groups)?.replaceChildren(...tiles.groups.map(tile));
  c.tilesKey = tiles.key;
}

/**
 * Restarts a one-off style animation on an element.
 * @param {HTMLElement} el
 * @param {string} cls
 */
function replay(el, cls) {
  // Without motion the animation never runs, so nothing would ever end it.
  if (el.ownerDocument.defaultView?.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
  el.classList.remove(cls);
  // reading the layout lets the animation start again from its beginning
  void el.offsetWidth;
  el.classList.add(cls);
}

/**
 * Sends a signal (the armed one by default) to a target and reports how it went: the
 * announcement once every item is on the desk from the send's own record, else a lost send.
 * @param {Controller} ctx
 * @param {Console} c
 * @param {string} to
 * @param {string|null} [signal]
 */
export async function fire(ctx, c, to, signal = c.st.armed) {
  const doc = ctx.world.document;
  const live = ctx.S.live;
  const plan = planSend(live, { signal, to, moving: isMoving(ctx) }, (n) => reserveItemIds(live, n));
  switch (plan.kind) {
    case 'nudge': {
      setText(byId(doc, ids.armed), PICK_NUDGE);
      const board = byId(doc, ids.board);
      if (board) replay(board, 'uyar');
      return;
    }
    case 'moving':
      ctx.lost(NOT_SENT_MOVING);
      return;
    case 'error':
      ctx.showError(plan.message);
      return;
    case 'none':
      return;
    default:
      break;
  }
  c.st.last = { signal: plan.signal, to };
  ctx.showError(null);
  for (const el of doc ? doc.querySelectorAll(`#${ids.targets} [data-to]`) : []) {
    const tile = /** @type {HTMLElement} */ (el);
    if (tile.dataset.to !== to) continue;
    replay(tile, 'gitti');
    if (plan.colour && tile.classList.contains('gitti')) tile.style.setProperty('--c', plan.colour);
  }
  /** @type {import('../models/sending.js').SendResult} */
  let result;
  try {
    const answer = await ctx.headSend(sendEvent(plan));
    result = { posted: true, q: answer.q, back: await ctx.applied(answer.q) };
  } catch (e) {
    result = { posted: false, reason: messageOf(e) };
  }
  const outcome = sendOutcome(ctx.S.live, plan, result);
  if (outcome.ok) announce(doc, outcome.text);
  else ctx.lost(outcome.text);
}

/**
 * A key press as the console's key rules read it.
 * @param {KeyboardEvent} ev
 * @param {Document} doc
 * @returns {import('../models/send-card.js').KeyFacts}
 */
export function keyFacts(ev, doc) {
  const target = /** @type {Element|null} */ (ev.target instanceof Element ? ev.target : null);
  const active = doc.activeElement;
  // Shift does not matter, and on most layouts it turns the digits into signs.
  const digit = /^Digit([1-9])$/.exec(ev.code || '');
  return {
    key: ev.shiftKey && digit ? digit[1] : ev.key,
    ctrl: ev.ctrlKey,
    meta: ev.metaKey,
    alt: ev.altKey,
    inInput: !!target?.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'),
    onButton: !!active?.closest('button, a[href], [role="button"]'),
    repeat: ev.repeat === true,
  };
}

/**
 * Wires the send card, the tables' buttons, the downloads and the Sound switch.
 * @param {Controller} ctx
 * @param {Console} c
 */
function wireConsole(ctx, c) {
  const doc = ctx.world.document;
  if (!doc) return;
  doc.addEventListener('keydown', (ev) => {
    if (!ev.repeat) c.touched = ctx.world.now();
    const action = keyAction(keyFacts(ev, doc), c.st, ctx.S.live);
    if (suppresses(action)) ev.preventDefault();
    if (action.do === 'arm') arm(ctx, c, action.signal);
    else if (action.do === 'fire') fire(ctx, c, action.to);
    else if (action.do === 'repeat') fire(ctx, c, action.to, action.signal);
    else if (action.do === 'disarm') arm(ctx, c, null);
  });
  // Any click on the console keeps an armed signal armed.
  wire(byId(doc, ids.console), 'pointerdown', () => {
    c.touched = ctx.world.now();
  });
  wire(byId(doc, ids.editBoard), 'click', () => toggleEdit(ctx, c));
  wire(byId(doc, ids.board), 'click', (ev) => {
    const b = /** @type {HTMLElement|null} */ (ev.target.closest('button[data-id]'));
    if (b && !c.st.editing && !c.st.saving) arm(ctx, c, clickArm(c.st.armed, b.dataset.id ?? ''));
  });
  wire(byId(doc, ids.board), 'animationend', (ev) => ev.target.classList?.remove('uyar'));
  wire(byId(doc, ids.targets), 'click', (ev) => {
    const b = /** @type {HTMLElement|null} */ (ev.target.closest('button[data-to]'));
    if (b) fire(ctx, c, b.dataset.to ?? '');
  });
  wire(byId(doc, ids.targets), 'animationend', (ev) => {
    const tile = /** @type {HTMLElement} */ (ev.target);
    if (!tile.classList?.contains('gitti')) return;
    tile.classList.remove('gitti');
    tile.style.removeProperty('--c');
  });
  wire(byId(doc, ids.answers), 'click', (ev) => {
    const b = /** @type {HTMLElement|null} */ (ev.target.closest('button[data-id]'));
    if (b && b.dataset.id) removeTrader(ctx, b.dataset.id);
  });
  wire(byId(doc, ids.log), 'click', (ev) => {
    const b = /** @type {HTMLElement|null} */ (ev.target.closest('button[data-id]'));
    if (b && b.dataset.id) cancelItem(ctx, b.dataset.id);
  });
  wire(byId(doc, ids.downloadCsv), 'click', () => downloadCsv(ctx, c.name));
  wire(byId(doc, ids.downloadXlsx), 'click', () => downloadWorkbook(ctx, c.name));
  const sound = /** @type {HTMLInputElement|null} */ (byId(doc, ids.consoleSound));
  if (sound) {
    const set = () => {
      /** @type {any} */ (ctx.sound).on = sound.checked;
    };
    set();
    wire(sound, 'change', set);
  }
}

