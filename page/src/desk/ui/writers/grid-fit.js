// Fitting the answers grid to its box. Rather than guess widths per window size, the grid is
// laid out and measured: it gives up space a step at a time, in a fixed order (short headings,
// the Identity and Halvik columns folded into the trader's cell as marks, then the averages),
// until it fits. Only when even that is too wide does it scroll sideways, with the status
// folded into the trader's cell too, so the two stay together at the left and no column is
// held over another. desk.css draws each step from the tokens in `data-fit`.

/** The steps in the order the grid takes them. */
export const FIT_STEPS = Object.freeze(['kisa', 'katli', 'ortsuz', 'solda']);

/**
 * Whether the table, as it is laid out now, is no wider than its box's content.
 * @param {HTMLElement} table
 * @param {HTMLElement} box
 */
function fits(table, box) {
  const cs = box.ownerDocument.defaultView?.getComputedStyle(box);
  const pad = cs ? parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) : 0;
  return table.getBoundingClientRect().width <= box.clientWidth - pad + 0.5;
}

/**
 * Sets the fewest steps with which the table fits its box (all of them when none do), and
 * answers how many were taken.
 * @param {HTMLElement|null} table
 * @returns {number}
 */
export function fitGrid(table) {
  const box = table?.parentElement;
  if (!table || !box) return 0;
  let n = 0;
  for (; n <= FIT_STEPS.length; n++) {
    const fit = FIT_STEPS.slice(0, n).join(' ');
    if (table.dataset.fit !== fit) table.dataset.fit = fit;
    if (n === FIT_STEPS.length || fits(table, box)) break;
  }
  return n;
}

/**
 * Keeps the steps the table has and takes more only if it no longer fits: one layout when it
 * still does. For redraws that change cells but not which rows there are (an answer arriving),
 * where trying fewer steps again on every change would lay the whole page out several times.
 * @param {HTMLElement|null} table
 * @returns {number}
 */
export function keepFit(table) {
  const box = table?.parentElement;
  if (!table || !box) return 0;
  const had = table.dataset.fit ? table.dataset.fit.split(' ').length : 0;
  let n = Math.min(had, FIT_STEPS.length);
  for (; n < FIT_STEPS.length && !fits(table, box); n++) {
    table.dataset.fit = FIT_STEPS.slice(0, n + 1).join(' ');
  }
  return n;
}

/** @type {WeakSet<HTMLElement>} */
const watched = new WeakSet();

/**
 * Fits the table again whenever its box changes width (window resized, cards reflowed).
 * @param {HTMLElement|null} table
 */
export function watchFit(table) {
  const box = table?.parentElement;
  const Observer = table?.ownerDocument.defaultView?.ResizeObserver;
  if (!table || !box || !Observer || watched.has(table)) return;
  watched.add(table);
  let width = -1;
  new Observer(() => {
    // Steps change the box's height, never its width: only a new width needs a new fit.
    if (box.clientWidth === width) return;
    width = box.clientWidth;
    fitGrid(table);
  }).observe(box);
}
