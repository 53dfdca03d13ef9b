// The few DOM helpers every view writer uses. Writers take the document (or null, in node tests
// that run the controller without a page) and do nothing without one. With a document, every id
// they look up is in the markup: under automation (the browser tests drive Chromium, which then
// sets navigator.webdriver) a missing one throws, so a renamed id cannot leave a view silently
// undrawn; a user's copy still draws what it can.

const strict = typeof navigator !== 'undefined' && navigator.webdriver === true;

/**
 * One of the page's elements by its id (from ids.js).
 * @param {Document|null|undefined} doc
 * @param {string} id
 * @returns {HTMLElement|null}
 */
export function byId(doc, id) {
  if (!doc) return null;
  const el = doc.getElementById(id);
  if (!el && strict) throw new Error(`the page has no element #${id}`);
  return el;
}

/**
 * Shows or hides an element by its `hidden` attribute, which the stylesheet lets win over
 * every display rule.
 * @param {Element|null} el
 * @param {boolean} on
 */
export function show(el, on) {
  const h = /** @type {HTMLElement|null} */ (el);
  if (h && h.hidden === on) h.hidden = !on;
}

/**
 * Replaces an element's text only when it differs, so screen readers and selections are not
 * disturbed by redraws that change nothing.
 * @param {Element|null} el
 * @param {string} text
 */
export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/**
 * A new element with attributes (`text` for its text) and children.
 * @param {Document} doc
 * @param {string} tag
 * @param {Record<string, string|boolean>} [attrs]
 * @param {(Node|string)[]} [children]
 * @returns {HTMLElement}
 */
export function make(doc, tag, attrs = {}, children = []) {
  const el = doc.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') el.textContent = String(v);
    else if (v === true) el.setAttribute(k, '');
    else if (v !== false) el.setAttribute(k, v);
  }
  for (const c of children) el.append(c);
  return el;
}

/**
 * Shows a line of text, or hides it when the text is empty.
 * @param {Element|null} el
 * @param {string|null|undefined} text
 */
export function line(el, text) {
  setText(el, text || '');
  show(el, !!text);
}

/**
 * Adds a listener once per element and event, so a view that is drawn again is not wired twice.
 * @param {Element|null} el
 * @param {string} event
 * @param {(ev: any) => void} fn
 */
export function wire(el, event, fn) {
  if (!el) return;
  const done = wired.get(el) ?? new Set();
  if (done.has(event)) return;
  done.add(event);
  wired.set(el, done);
  el.addEventListener(event, fn);
}

/** @type {WeakMap<Element, Set<string>>} */
const wired = new WeakMap();
