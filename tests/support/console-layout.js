// How the head console lies in the window at its present size, read in the page; shared by the
// Chromium test of the answers grid and the console journey in the real app (which runs it as
// the body of a script). Plain DOM, no imports.

/**
 * How the console lies in the window: its size, whether the send card and the grid stand side
 * by side, how far the grid and the page scroll sideways, which
 * steps the grid took to fit, and, row by row brought into view, whether each row's cells
 * overlap, whether its status (in its column or folded into the trader's cell) is in the box
 * and uncovered, and whether a click at the middle of its Remove button would hit the button.
 */
export function consoleLayout() {
  const table = /** @type {HTMLTableElement} */ (document.getElementById('yanit'));
  const box = /** @type {HTMLElement} */ (table.parentElement);
  const send = document.querySelector('.kart.gonder').getBoundingClientRect();
  const answers = document.querySelector('.kart.yanitlar').getBoundingClientRect();
  const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).display !== 'none';
  const hit = (el) => {
    const r = el.getBoundingClientRect();
    const at = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return !!at && el.contains(at);
  };
  const name = (r) => r.querySelector('.ad-metin').textContent;
  box.scrollLeft = 0;
  const out = { status: [], remove: [], overlap: [], trader: [] };
  const b = box.getBoundingClientRect();
  for (const r of table.tBodies[0].rows) {
    box.scrollLeft = 0;
    r.scrollIntoView({ block: 'center' });
    const cells = [...r.cells].filter(shown).map((c) => c.getBoundingClientRect());
    if (cells.some((c, i) => i > 0 && c.left < cells[i - 1].right - 0.5)) out.overlap.push(name(r));
    const status = [r.querySelector('td.durum'), r.querySelector('.ad-durum')].find(shown);
    const s = status.getBoundingClientRect();
    if (s.left < b.left - 0.5 || s.right > b.right + 0.5 || !hit(status)) out.status.push(name(r));
    const remove = r.querySelector('button[data-id]');
    remove.scrollIntoView({ block: 'center', inline: 'nearest' });
    if (!hit(remove)) out.remove.push(name(r));
    // scrolled right, the trader and the status are still there at the left
    if (!hit(r.cells[0]) || !hit(status)) out.trader.push(name(r));
  }
  box.scrollLeft = 0;
  window.scrollTo(0, 0);
  const heads = [...table.tHead.rows[0].cells].filter(shown);
  return {
    ...out,
    width: innerWidth,
    height: innerHeight,
    rows: table.tBodies[0].rows.length,
    columns: heads.length,
    fit: table.dataset.fit,
    sideBySide: Math.abs(send.top - answers.top) < 1 && answers.left >= send.right,
    overflow: box.scrollWidth - box.clientWidth,
    pageOverflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    untitled: [...table.tBodies[0].rows].map((r) => r.querySelector('.ad-metin'))
      .filter((s) => s.title !== s.textContent).map((s) => s.textContent),
    cut: [...table.tBodies[0].rows].filter((r) => {
      const span = r.querySelector('.ad-metin');
      return span.scrollWidth > span.clientWidth;
    }).length,
  };
}
