// A small SpreadsheetML writer: a workbook description in, the bytes of an .xlsx out.
// It writes only the parts common spreadsheet programs need (inline strings, no shared-string
// table, no theme, no app properties) and packs them in a stored (uncompressed) ZIP.
// Pure: no clock, so the same description always gives the same bytes.

/**
 * @typedef {{ b?: boolean, i?: boolean, sz?: number, color?: string }} FontStyle
 * @typedef {{ top?: string, bottom?: string, left?: string }} BorderStyle
 * @typedef {{ h?: string, v?: string, wrap?: boolean, indent?: number }} AlignStyle
 * @typedef {{ font?: FontStyle, fill?: string, border?: BorderStyle, fmt?: string, align?: AlignStyle }} Style
 * @typedef {string | Style} StyleRef
 * @typedef {{ v?: any, s?: StyleRef }} StyledCell
 * @typedef {{ date?: number, time?: number, s?: StyleRef }} DateCell
 * @typedef {null | undefined | number | string | StyledCell | DateCell} Cell
 * @typedef {{
 *   name: string,
 *   rows: Cell[][],
 *   cols?: number[],
 *   heights?: Record<number, number> | number[],
 *   freeze?: { rows?: number, cols?: number },
 *   filter?: string,
 *   tab?: string,
 *   grid?: boolean,
 *   merges?: string[],
 * }} Sheet
 * @typedef {{ title?: string, created?: string, sheets: Sheet[] }} Workbook
 */

const INK = '1F2937';
const MUTED = '6B7280';
const HEAD_FILL = 'EEF1F5';
const RULE = 'C7CDD6';
const TILE_FILL = 'F7F8FA';
const ACCENT = '3B82F6';

const PNL0 = '#,##0;[Red]-#,##0';
const PNL2 = '#,##0.00;[Red]-#,##0.00';

/**
 * @template T
 * @param {T} o
 * @returns {T}
 */
function deepFreeze(o) {
  if (o && typeof o === 'object') {
    for (const v of Object.values(o)) deepFreeze(v);
    Object.freeze(o);
  }
  return o;
}

/** Named cell styles. Only `header` and `headerNum` are used by the application itself. */
export const STYLES = deepFreeze({
  header: { font: { b: true, sz: 10, color: INK }, fill: HEAD_FILL, border: { bottom: RULE }, align: { v: 'center', wrap: true } },
  headerNum: { font: { b: true, sz: 10, color: INK }, fill: HEAD_FILL, border: { bottom: RULE }, align: { h: 'right', v: 'center', wrap: true } },
  text: { align: { v: 'top' } },
  muted: { font: { color: MUTED } },
  note: { font: { i: true, sz: 9, color: MUTED }, align: { v: 'top', wrap: true } },
  title: { font: { b: true, sz: 16 } },
  subtitle: { font: { sz: 11, color: MUTED } },
  section: { font: { b: true, sz: 12 } },
  kpiLabel: { font: { sz: 9, color: MUTED }, fill: TILE_FILL, border: { left: ACCENT }, align: { v: 'bottom', indent: 1 } },
  kpiValue: { font: { b: true, sz: 16 }, fill: TILE_FILL, border: { left: ACCENT }, fmt: '#,##0', align: { h: 'left', v: 'top', indent: 1 } },
  kpiPnl: { font: { b: true, sz: 16 }, fill: TILE_FILL, border: { left: ACCENT }, fmt: PNL0, align: { h: 'left', v: 'top', indent: 1 } },
  kpiPnl2: { font: { b: true, sz: 16 }, fill: TILE_FILL, border: { left: ACCENT }, fmt: PNL2, align: { h: 'left', v: 'top', indent: 1 } },
  kpiPct: { font: { b: true, sz: 16 }, fill: TILE_FILL, border: { left: ACCENT }, fmt: '0.0%', align: { h: 'left', v: 'top', indent: 1 } },
  kpiRatio: { font: { b: true, sz: 16 }, fill: TILE_FILL, border: { left: ACCENT }, fmt: '0.00', align: { h: 'left', v: 'top', indent: 1 } },
  kpiText: { font: { b: true, sz: 12 }, fill: TILE_FILL, border: { left: ACCENT }, align: { h: 'left', v: 'top', indent: 1, wrap: true } },
  kpiPanel: { fill: TILE_FILL, border: { left: ACCENT } },
  int: { fmt: '#,##0' },
  money: { fmt: '#,##0.00' },
  pnl: { fmt: PNL0 },
  pnl2: { fmt: PNL2 },
  pct: { fmt: '0.0%' },
  rate: { fmt: '0.00%' },
  ratio: { fmt: '0.00' },
  date: { fmt: 'yyyy-mm-dd' },
  dateTr: { fmt: 'dd.mm.yyyy' },
  time: { fmt: 'hh:mm:ss' },
  totalText: { font: { b: true }, border: { top: RULE } },
  totalInt: { font: { b: true }, border: { top: RULE }, fmt: '#,##0' },
  totalPnl: { font: { b: true }, border: { top: RULE }, fmt: PNL0 },
  totalPnl2: { font: { b: true }, border: { top: RULE }, fmt: PNL2 },
  good: { font: { color: '15803D' } },
  bad: { font: { color: 'B91C1C' } },
  label: { font: { b: true, color: '4B5563' } },
});

const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const NS_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
const NS_CORE = 'http://schemas.openxmlformats.org/package/2006/metadata/core-properties';
const REL_DOC = NS_REL + '/officeDocument';
const REL_CORE = NS_PKG_REL + '/metadata/core-properties';
const REL_SHEET = NS_REL + '/worksheet';
const REL_STYLES = NS_REL + '/styles';
const CT_MAIN = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml';
const CT_STYLES = 'application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml';
const CT_SHEET = 'application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml';
const CT_CORE = 'application/vnd.openxmlformats-package.core-properties+xml';
const CT_RELS = 'application/vnd.openxmlformats-package.relationships+xml';

const DEFAULT_TITLE = 'Tarvel Markets';
const DEFAULT_CREATED = '2026-10-30T00:00:00Z';
// DOS date of 2026-10-30: (46 << 9) | (10 << 5) | 30.
const ZIP_DATE = 23902;
const SHEET_NAME_MAX = 31;

const ESC_RE = /[&<>"\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/;
const ESC_ALL = /[&<>"\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;
/** @type {Record<string, string>} */
const ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/**
 * Escapes text for XML content and attributes. Characters XML 1.0 cannot hold at all
 * (C0 controls other than tab, line feed and carriage return) are dropped: left in, they
 * make the whole file unreadable.
 * @param {any} value
 * @returns {string}
 */
export function esc(value) {
  const s = typeof value === 'string' ? value : String(value);
  if (!ESC_RE.test(s)) return s;
  return s.replace(ESC_ALL, (ch) => ENTITY[ch] ?? '');
}

/**
 * Column letters of a 0-based column index (bijective base 26: 0 A, 25 Z, 26 AA, 702 AAA).
 * @param {number} index
 * @returns {string}
 */
export function colName(index) {
  let n = Math.floor(index);
  if (!(n >= 0)) n = 0;
  let out = '';
  n += 1;
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = (n - 1 - rem) / 26;
  }
  return out;
}

/**
 * Reference of a 0-based column and row, such as A1.
 * @param {number} c
 * @param {number} r
 * @returns {string}
 */
export function cellRef(c, r) {
  return colName(c) + (Math.max(0, Math.floor(r) || 0) + 1);
}

/**
 * Absolute range between two 0-based corners, such as $A$1:$N$6.
 * @param {number} c1
 * @param {number} r1
 * @param {number} c2
 * @param {number} r2
 * @returns {string}
 */
export function absRange(c1, r1, c2, r2) {
  return absolute(cellRef(c1, r1) + ':' + cellRef(c2, r2));
}

/**
 * "$" before every column part and every row part of a range text (A1:N6 gives $A$1:$N$6).
 * @param {string} range
 */
function absolute(range) {
  return String(range).replace(/\$/g, '').replace(/([A-Za-z]+)(\d+)/g, '$$$1$$$2');
}

/**
 * Shortest decimal text that reads back as the same number.
 * @param {number} n
 */
function num(n) {
  return String(n + 0);
}

/** @param {any} n @returns {n is number} */
const finite = (n) => typeof n === 'number' && Number.isFinite(n);

/**
 * Cuts a sheet name to 31 UTF-16 code units without splitting a surrogate pair.
 * @param {any} name
 */
function sheetName(name) {
  let s = name == null ? '' : String(name);
  if (s.length > SHEET_NAME_MAX) {
    s = s.slice(0, SHEET_NAME_MAX);
    const last = s.charCodeAt(SHEET_NAME_MAX - 1);
    if (last >= 0xd800 && last <= 0xdbff) s = s.slice(0, -1);
  }
  return s;
}

// ---------------------------------------------------------------- style table

const BUILTIN_FMT = /** @type {Record<string, number>} */ ({ '0': 1, '0.00': 2, '#,##0': 3, '#,##0.00': 4, '0%': 9, '0.00%': 10 });

/** Fonts, fills, borders, number formats and cell formats, each listed once. */
function styleTable() {
  /** @type {string[]} */ const fonts = [];
  /** @type {string[]} */ const fills = ['<fill><patternFill patternType="none"/></fill>', '<fill><patternFill patternType="gray125"/></fill>'];
  /** @type {string[]} */ const borders = ['<border><left/><right/><top/><bottom/><diagonal/></border>'];
  /** @type {string[]} */ const fmts = [];
  /** @type {string[]} */ const xfs = [];
  /** @type {Map<string, number>} */ const fontIds = new Map();
  /** @type {Map<string, number>} */ const fillIds = new Map(fills.map((x, i) => [x, i]));
  /** @type {Map<string, number>} */ const borderIds = new Map(borders.map((x, i) => [x, i]));
  /** @type {Map<string, number>} */ const fmtIds = new Map();
  /** @type {Map<string, number>} */ const xfIds = new Map();
  // The same style name or object is looked up once per workbook, not once per cell.
  /** @type {Map<any, number>} */ const seen = new Map();

  /** @param {string[]} list @param {Map<string, number>} ids @param {string} xml */
  const intern = (list, ids, xml) => {
    let id = ids.get(xml);
    if (id === undefined) {
      id = list.length;
      list.push(xml);
      ids.set(xml, id);
    }
    return id;
  };

  /** @param {any} font */
  const fontXml = (font) => {
    const f = font && typeof font === 'object' ? font : {};
    const sz = finite(f.sz) ? f.sz : 10;
    const color = f.color ? String(f.color) : INK;
    return '<font>' + (f.b ? '<b/>' : '') + (f.i ? '<i/>' : '') + '<sz val="' + num(sz) + '"/><color rgb="FF' + esc(color) +
      '"/><name val="Calibri"/><family val="2"/></font>';
  };

  /** @param {any} color */
  const fillXml = (color) =>
    '<fill><patternFill patternType="solid"><fgColor rgb="FF' + esc(color) + '"/><bgColor indexed="64"/></patternFill></fill>';

  /** @param {any} border */
  const borderXml = (border) => {
    /** @param {string} side @param {string} kind */
    const part = (side, kind) => {
      const c = border[side];
      return c ? '<' + side + ' style="' + kind + '"><color rgb="FF' + esc(c) + '"/></' + side + '>' : '<' + side + '/>';
    };
    return '<border>' + part('left', 'thick') + '<right/>' + part('top', 'thin') + part('bottom', 'thin') + '<diagonal/></border>';
  };

  /** @param {any} code */
  const fmtId = (code) => {
    if (code == null || code === '') return 0;
    const text = String(code);
    const builtin = BUILTIN_FMT[text];
    if (builtin !== undefined) return builtin;
    let id = fmtIds.get(text);
    if (id === undefined) {
      id = 164 + fmts.length;
      fmts.push('<numFmt numFmtId="' + id + '" formatCode="' + esc(text) + '"/>');
      fmtIds.set(text, id);
    }
    return id;
  };

  /** @param {any} style */
  const xfOf = (style) => {
    const st = style && typeof style === 'object' ? style : {};
    const numFmtId = fmtId(st.fmt);
    const fontId = intern(fonts, fontIds, fontXml(st.font));
    const fillId = st.fill ? intern(fills, fillIds, fillXml(st.fill)) : 0;
    const borderId = st.border && typeof st.border === 'object' ? intern(borders, borderIds, borderXml(st.border)) : 0;
    let xml = '<xf numFmtId="' + numFmtId + '" fontId="' + fontId + '" fillId="' + fillId + '" borderId="' + borderId + '" xfId="0"';
    if (numFmtId !== 0) xml += ' applyNumberFormat="1"';
    xml += ' applyFont="1"';
    if (fillId !== 0) xml += ' applyFill="1"';
    if (borderId !== 0) xml += ' applyBorder="1"';
    const a = st.align;
    if (a && typeof a === 'object') {
      let attrs = '';
      if (a.h) attrs += ' horizontal="' + esc(a.h) + '"';
      if (a.v) attrs += ' vertical="' + esc(a.v) + '"';
      if (a.wrap) attrs += ' wrapText="1"';
      if (finite(a.indent)) attrs += ' indent="' + num(a.indent) + '"';
      xml += ' applyAlignment="1"><alignment' + attrs + '/></xf>';
    } else {
      xml += '/>';
    }
    return intern(xfs, xfIds, xml);
  };

  xfOf({});

  return {
    /**
     * Index of the cell format for a style name or object; unknown names are the default.
     * @param {any} s
     * @returns {number}
     */
    index(s) {
      if (s == null) return 0;
      let id = seen.get(s);
      if (id !== undefined) return id;
      const style = typeof s === 'string' ? (Object.hasOwn(STYLES, s) ? STYLES[/** @type {keyof typeof STYLES} */ (s)] : null) : s;
      id = style && typeof style === 'object' ? xfOf(style) : 0;
      seen.set(s, id);
      return id;
    },
    /** The styles part. */
    xml() {
      return DECL + '<styleSheet xmlns="' + NS_MAIN + '">' +
        (fmts.length ? '<numFmts count="' + fmts.length + '">' + fmts.join('') + '</numFmts>' : '') +
        '<fonts count="' + fonts.length + '">' + fonts.join('') + '</fonts>' +
        '<fills count="' + fills.length + '">' + fills.join('') + '</fills>' +
        '<borders count="' + borders.length + '">' + borders.join('') + '</borders>' +
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
        '<cellXfs count="' + xfs.length + '">' + xfs.join('') + '</cellXfs>' +
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
        '</styleSheet>';
    },
  };
}

// ---------------------------------------------------------------- cells and sheets

/**
 * @param {string} ref
 * @param {string} text
 * @param {string} sAttr
 */
const textCell = (ref, text, sAttr) =>
  '<c r="' + ref + '"' + sAttr + ' t="inlineStr"><is><t xml:space="preserve">' + esc(text) + '</t></is></c>';

/**
 * XML of one cell, or the empty text when no cell is written.
 * @param {any} cell
 * @param {string} ref
 * @param {ReturnType<typeof styleTable>} styles
 * @returns {string}
 */
function cellXml(cell, ref, styles) {
  if (cell == null || cell === '') return '';
  const type = typeof cell;
  if (type === 'number') return Number.isFinite(cell) ? '<c r="' + ref + '"><v>' + num(cell) + '</v></c>' : '';
  if (type === 'string') return textCell(ref, cell, '');
  if (type !== 'object') return textCell(ref, String(cell), '');
  const id = styles.index(cell.s);
  const sAttr = id === 0 ? '' : ' s="' + id + '"';
  if ('date' in cell || 'time' in cell) {
    const serial = 'date' in cell ? cell.date : cell.time;
    return '<c r="' + ref + '"' + sAttr + (finite(serial) ? '><v>' + num(serial) + '</v></c>' : '/>');
  }
  const v = cell.v;
  if (v == null || v === '') return id === 0 ? '' : '<c r="' + ref + '"' + sAttr + '/>';
  if (typeof v === 'number') return '<c r="' + ref + '"' + sAttr + (Number.isFinite(v) ? '><v>' + num(v) + '</v></c>' : '/>');
  return textCell(ref, String(v), sAttr);
}

// Sheet XML is encoded in chunks of about this many characters as it is made, so a large
// sheet never lives as one long string (much less garbage to collect).
const CHUNK = 1 << 16;

/**
 * The worksheet part of one sheet, as UTF-8 chunks; fills the shared style table on the way.
 * @param {Sheet} sheet
 * @param {boolean} first
 * @param {ReturnType<typeof styleTable>} styles
 * @returns {Uint8Array[]}
 */
function sheetXml(sheet, first, styles) {
  const rows = Array.isArray(sheet.rows) ? sheet.rows : [];
  let width = 0;
  for (const row of rows) if (Array.isArray(row) && row.length > width) width = row.length;
  const dim = width > 1 || rows.length > 1 ? 'A1:' + cellRef(Math.max(0, width - 1), Math.max(0, rows.length - 1)) : 'A1';

  const enc = new TextEncoder();
  /** @type {Uint8Array[]} */
  const chunks = [];
  const parts = [DECL + '<worksheet xmlns="' + NS_MAIN + '" xmlns:r="' + NS_REL + '">'];
  if (sheet.tab) parts.push('<sheetPr><tabColor rgb="FF' + esc(sheet.tab) + '"/></sheetPr>');
  parts.push('<dimension ref="' + dim + '"/>');

  let view = '<sheetView workbookViewId="0"' + (sheet.grid === false ? ' showGridLines="0"' : '') + (first ? ' tabSelected="1"' : '');
  const fr = sheet.freeze && typeof sheet.freeze === 'object' ? sheet.freeze : null;
  const frRows = fr && finite(fr.rows) && fr.rows > 0 ? Math.floor(fr.rows) : 0;
  const frCols = fr && finite(fr.cols) && fr.cols > 0 ? Math.floor(fr.cols) : 0;
  if (frRows || frCols) {
    const active = frRows && frCols ? 'bottomRight' : frRows ? 'bottomLeft' : 'topRight';
    view += '><pane' + (frCols ? ' xSplit="' + frCols + '"' : '') + (frRows ? ' ySplit="' + frRows + '"' : '') +
      ' topLeftCell="' + cellRef(frCols, frRows) + '" activePane="' + active + '" state="frozen"/></sheetView>';
  } else {
    view += '/>';
  }
  parts.push('<sheetViews>' + view + '</sheetViews>', '<sheetFormatPr defaultRowHeight="15"/>');

  if (Array.isArray(sheet.cols)) {
    let cols = '';
    sheet.cols.forEach((w, i) => {
      if (finite(w) && w >= 0) cols += '<col min="' + (i + 1) + '" max="' + (i + 1) + '" width="' + num(w) + '" customWidth="1"/>';
    });
    if (cols) parts.push('<cols>' + cols + '</cols>');
  }

  const heights = sheet.heights && typeof sheet.heights === 'object' ? sheet.heights : null;
  parts.push('<sheetData>');
  chunks.push(enc.encode(parts.join('')));
  parts.length = 0;
  let pending = '';
  /** @type {string[]} */
  const letters = [];
  for (let c = 0; c < width; c++) letters.push(colName(c));
  for (let r = 0; r < rows.length; r++) {
    const row = rows[r];
    const ht = heights ? heights[r] : undefined;
    const open = '<row r="' + (r + 1) + '"' + (finite(ht) && ht > 0 ? ' ht="' + num(ht) + '" customHeight="1"' : '');
    let cells = '';
    if (Array.isArray(row)) {
      const rowNo = String(r + 1);
      for (let c = 0; c < row.length; c++) {
        const cell = row[c];
        if (cell == null || cell === '') continue;
        cells += cellXml(cell, letters[c] + rowNo, styles);
      }
    }
    pending += cells ? open + '>' + cells + '</row>' : open + '/>';
    if (pending.length >= CHUNK) {
      chunks.push(enc.encode(pending));
      pending = '';
    }
  }
  parts.push(pending);
  parts.push('</sheetData>');

  if (sheet.filter) parts.push('<autoFilter ref="' + esc(sheet.filter) + '"/>');
  if (Array.isArray(sheet.merges) && sheet.merges.length) {
    parts.push('<mergeCells count="' + sheet.merges.length + '">' +
      sheet.merges.map((m) => '<mergeCell ref="' + esc(m) + '"/>').join('') + '</mergeCells>');
  }
  parts.push('<pageMargins left="0.5" right="0.5" top="0.6" bottom="0.6" header="0.3" footer="0.3"/></worksheet>');
  chunks.push(enc.encode(parts.join('')));
  return chunks;
}

// ---------------------------------------------------------------- workbook

/**
 * The .xlsx file of a workbook description.
 * @param {Workbook} description
 * @returns {Uint8Array}
 */
export function workbook({ title = DEFAULT_TITLE, created = DEFAULT_CREATED, sheets } = /** @type {Workbook} */ ({ sheets: [] })) {
  const list = Array.isArray(sheets) ? sheets : [];
  const styles = styleTable();
  const sheetParts = list.map((sheet, i) => ({
    name: 'xl/worksheets/sheet' + (i + 1) + '.xml',
    data: sheetXml(sheet && typeof sheet === 'object' ? sheet : /** @type {Sheet} */ ({ name: '', rows: [] }), i === 0, styles),
  }));
  const names = list.map((sheet) => sheetName(sheet && sheet.name));

  const types = DECL + '<Types xmlns="' + NS_TYPES + '">' +
    '<Default Extension="rels" ContentType="' + CT_RELS + '"/><Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/xl/workbook.xml" ContentType="' + CT_MAIN + '"/>' +
    '<Override PartName="/xl/styles.xml" ContentType="' + CT_STYLES + '"/>' +
    list.map((_, i) => '<Override PartName="/xl/worksheets/sheet' + (i + 1) + '.xml" ContentType="' + CT_SHEET + '"/>').join('') +
    '<Override PartName="/docProps/core.xml" ContentType="' + CT_CORE + '"/></Types>';

  const rels = DECL + '<Relationships xmlns="' + NS_PKG_REL + '">' +
    '<Relationship Id="rId1" Type="' + REL_DOC + '" Target="xl/workbook.xml"/>' +
    '<Relationship Id="rId2" Type="' + REL_CORE + '" Target="docProps/core.xml"/></Relationships>';

  const core = DECL + '<cp:coreProperties xmlns:cp="' + NS_CORE + '" xmlns:dc="http://purl.org/dc/elements/1.1/"' +
    ' xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' +
    '<dc:title>' + esc(title ?? DEFAULT_TITLE) + '</dc:title><dc:creator>Tarvel Markets</dc:creator>' +
    '<dcterms:created xsi:type="dcterms:W3CDTF">' + esc(created ?? DEFAULT_CREATED) + '</dcterms:created></cp:coreProperties>';

  let defined = '';
  list.forEach((sheet, i) => {
    if (sheet && sheet.filter) {
      defined += '<definedName name="_xlnm._FilterDatabase" localSheetId="' + i + '" hidden="1">' +
        esc("'" + names[i].replace(/'/g, "''") + "'!" + absolute(sheet.filter)) + '</definedName>';
    }
  });
  const book = DECL + '<workbook xmlns="' + NS_MAIN + '" xmlns:r="' + NS_REL + '">' +
    '<bookViews><workbookView activeTab="0"/></bookViews><sheets>' +
    names.map((n, i) => '<sheet name="' + esc(n) + '" sheetId="' + (i + 1) + '" r:id="rId' + (i + 1) + '"/>').join('') +
    '</sheets>' + (defined ? '<definedNames>' + defined + '</definedNames>' : '') + '</workbook>';

  const bookRels = DECL + '<Relationships xmlns="' + NS_PKG_REL + '">' +
    list.map((_, i) => '<Relationship Id="rId' + (i + 1) + '" Type="' + REL_SHEET + '" Target="worksheets/sheet' + (i + 1) + '.xml"/>').join('') +
    '<Relationship Id="rId' + (list.length + 1) + '" Type="' + REL_STYLES + '" Target="styles.xml"/></Relationships>';

  const others = sheetParts.slice().sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return zip([
    { name: '[Content_Types].xml', data: types },
    { name: '_rels/.rels', data: rels },
    { name: 'docProps/core.xml', data: core },
    { name: 'xl/workbook.xml', data: book },
    { name: 'xl/_rels/workbook.xml.rels', data: bookRels },
    { name: 'xl/styles.xml', data: styles.xml() },
    ...others,
  ]);
}

// ---------------------------------------------------------------- ZIP

/** @type {Uint32Array | null} */
let crcTable = null;

function makeCrcTable() {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
}

/**
 * CRC-32 of the ZIP format.
 * @param {Uint8Array} bytes
 * @returns {number}
 */
export function crc32(bytes) {
  return crcOf([bytes]);
}

/**
 * CRC-32 of chunks read one after another.
 * @param {Uint8Array[]} chunks
 */
function crcOf(chunks) {
  const t = crcTable ?? (crcTable = makeCrcTable());
  let c = 0xffffffff;
  for (const bytes of chunks) {
    for (let i = 0; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * A stored (method 0) ZIP archive of the entries, in the order given. An entry's data is
 * text (written as UTF-8), bytes, or a list of byte chunks read one after another.
 * @param {{ name: string, data: string | Uint8Array | Uint8Array[] }[]} entries
 * @returns {Uint8Array}
 */
export function zip(entries) {
  const enc = new TextEncoder();
  const files = entries.map((e) => {
    const chunks = typeof e.data === 'string' ? [enc.encode(e.data)] : Array.isArray(e.data) ? e.data : [e.data];
    let length = 0;
    for (const c of chunks) length += c.length;
    return { name: enc.encode(e.name), chunks, length, crc: crcOf(chunks), offset: 0 };
  });
  let size = 22;
  for (const f of files) size += 30 + 46 + 2 * f.name.length + f.length;
  const out = new Uint8Array(size);
  const dv = new DataView(out.buffer);
  let p = 0;

  /** @param {{ name: Uint8Array, length: number, crc: number }} f */
  const common = (f) => {
    dv.setUint16(p, 20, true); // version needed
    dv.setUint16(p + 2, 0x0800, true); // names in UTF-8
    dv.setUint16(p + 4, 0, true); // stored
    dv.setUint16(p + 6, 0, true); // time
    dv.setUint16(p + 8, ZIP_DATE, true);
    dv.setUint32(p + 10, f.crc, true);
    dv.setUint32(p + 14, f.length, true);
    dv.setUint32(p + 18, f.length, true);
    dv.setUint16(p + 22, f.name.length, true);
    dv.setUint16(p + 24, 0, true); // extra
    p += 26;
  };

  for (const f of files) {
    f.offset = p;
    dv.setUint32(p, 0x04034b50, true);
    p += 4;
    common(f);
    out.set(f.name, p);
    p += f.name.length;
    for (const c of f.chunks) {
      out.set(c, p);
      p += c.length;
    }
  }
  const dirStart = p;
  for (const f of files) {
    dv.setUint32(p, 0x02014b50, true);
    dv.setUint16(p + 4, 20, true); // version made by
    p += 6;
    common(f);
    // comment length, disk number, internal and external attributes stay 0
    dv.setUint32(p + 10, f.offset, true);
    p += 14;
    out.set(f.name, p);
    p += f.name.length;
  }
  const dirSize = p - dirStart;
  dv.setUint32(p, 0x06054b50, true);
  dv.setUint16(p + 8, files.length, true);
  dv.setUint16(p + 10, files.length, true);
  dv.setUint32(p + 12, dirSize, true);
  dv.setUint32(p + 16, dirStart, true);
  return out;
}
