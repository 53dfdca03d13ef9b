// Probes for the signal latency benchmark, run inside the pages (Chromium or the app's
// WebKitGTK) before the measured rounds. They wrap only the page's outside world (fetch, the
// stream reader, Web Crypto's verify, localStorage, the host's events), never the desk code, and
// note the wall time (performance.timeOrigin + performance.now(), comparable across pages and
// processes on one machine) of each step a signal passes:
//   posts    the head page's POSTs: start (sealed and signed) and answer
//   chunks   the stream's chunks as the trader page reads them
//   verifies each signature check's end (the record opened)
//   stores   each save of the desk copy (the record applied and kept)
//   saves    each save's write into localStorage: [start, end, characters]
//   drawn    each time the trader screen's own orb lights (at the end of that drawing task)
//   lit      each orb state that lights the orb (idle -> a signal), as it reaches the host
// The orb side also answers every signal the way a trader at the orb window does: one "act"
// for Seen, one for Done.

/* eslint-disable no-undef */
function installProbe(side, shell, fire) {
  const T = () => performance.timeOrigin + performance.now();
  const p = (window.__probe = window.__probe || { posts: [], chunks: [], verifies: [], stores: [], saves: [], drawn: [], lit: [], acts: 0 });
  if (side === 'page') {
    const f = window.fetch.bind(window);
    window.fetch = (url, init) => {
      if (!init || init.method !== 'POST') return f(url, init);
      const rec = { start: T(), end: null };
      p.posts.push(rec);
      return f(url, init).then((r) => {
        rec.end = T();
        return r;
      });
    };
    const read = ReadableStreamDefaultReader.prototype.read;
    ReadableStreamDefaultReader.prototype.read = function () {
      return read.call(this).then((r) => {
        if (!r.done) p.chunks.push(T());
        return r;
      });
    };
    const subtle = crypto.subtle;
    const verify = subtle.verify.bind(subtle);
    subtle.verify = (...a) => verify(...a).then((ok) => {
      p.verifies.push(T());
      return ok;
    });
    // the in-page orb lit: a mutation observer's note comes at the end of the drawing task
    const orb = document.getElementById('orb');
    if (orb && document.getElementById('trader')) {
      let lit = false;
      new MutationObserver(() => {
        const now = orb.classList.contains('acik');
        if (now && !lit) p.drawn.push(T());
        lit = now;
      }).observe(orb, { attributes: true, attributeFilter: ['class'] });
    }
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      const start = T();
      const r = set.call(this, k, v);
      if (String(k).startsWith('lumora.log.')) {
        const end = T();
        p.stores.push(end);
        p.saves.push([start, end, String(v).length]);
      }
      return r;
    };
  }
  if (side === 'orb') {
    let had = false;
    let last = '';
    const seen = (payload) => {
      const has = !!(payload && payload.has);
      if (has && !had) p.lit.push(T());
      had = has;
      const key = has ? `${payload.label}|${payload.button}|${payload.count}` : '';
      if (has && key !== last) {
        p.acts += 1;
        setTimeout(() => fire('act'), 0);
      }
      last = key;
    };
    return seen;
  }
  return null;
}
