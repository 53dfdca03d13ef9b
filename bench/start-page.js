// The start of a stored desk copy as the real app runs it: sent by bench/start_webkit.py to the
// main window of the app's test build (WebKitGTK) and run there as a function body, so it
// imports the page modules the app serves and keeps the copy in the app's own local store.

/**
 * @param {{ code: string, publicKey: string, text: string, later: any[], jwk: any, mark: number,
 *             runs: number }} input
 *   the desk code and head key, the stored copy's text with its proof, records that come after
 *   it, a trader's private key, the index of one of that trader's answers among the records,
 *   and how many starts of each
 */
async function startInPage({ code, publicKey, text, later, jwk, mark: markAt, runs }) {
  const { persist, startCopy } = await import('/src/desk/copy.js');
  const { openAll } = await import('/src/desk/live.js');
  const { deskKeys, openEnvelope, openRecord, signText, fromB64url } = await import('/src/desk/kasa.js');
  const keys = await deskKeys(code);
  const subtle = crypto.subtle;
  const calls = { verify: 0, decrypt: 0 };
  for (const name of ['verify', 'decrypt']) {
    const real = subtle[name];
    subtle[name] = function counted(...args) {
      calls[name] += 1;
      return real.apply(this, args);
    };
  }
  // The page's local store over localStorage, as the app keeps it.
  const store = {
    get: (k, fallback) => {
      const t = localStorage.getItem(k);
      if (t === null) return fallback;
      try {
        return JSON.parse(t);
      } catch {
        return fallback;
      }
    },
    put: (k, v) => {
      try {
        localStorage.setItem(k, JSON.stringify(v));
        return true;
      } catch {
        return false;
      }
    },
  };
  const key = `lumora.log.${keys.channel}`;
  const stored = JSON.parse(text);
  const last = stored.records[stored.records.length - 1].q;
  delete stored.proof;
  const bare = JSON.stringify(stored);
  const fetchAfter = async () => ({ records: [], last });
  const out = { with: [], without: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, value] of [['with', text], ['without', bare]]) {
      localStorage.setItem(key, value);
      const from = { ...calls };
      const t0 = performance.now();
      const r = await startCopy({ store, key, keys, publicKey, fetchAfter, now: () => Date.now() });
      out[name].push({ ms: performance.now() - t0, proved: r.proved, verify: calls.verify - from.verify,
        decrypt: calls.decrypt - from.decrypt, items: r.copy.live.desk.items.length });
    }
  }

  // Saving after each later record, with the proof and without.
  for (const [name, value] of [['with', text], ['without', bare]]) {
    localStorage.setItem(key, value);
    const { copy } = await startCopy({ store, key, keys, publicKey, fetchAfter, now: () => Date.now() });
    if (name === 'without') {
      delete copy.keys;
      delete copy.publicKey;
    }
    const times = [];
    for (const rec of later) {
      await openAll(copy, [rec], keys, publicKey);
      const t0 = performance.now();
      await persist(copy, store, key, Date.now());
      times.push(performance.now() - t0);
    }
    out[`save${name}`] = times;
  }
  localStorage.removeItem(key);

  // The engine's cost per crypto operation, one at a time.
  const N = 100;
  const records = stored.records;
  const mark = await openEnvelope(keys, records[markAt].e);
  const pub = await subtle.importKey('raw', fromB64url(mark.k), { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
  const sig = fromB64url(mark.m);
  const data = new TextEncoder().encode(mark.p);
  const per = async (run) => {
    const t0 = performance.now();
    for (let i = 0; i < N; i++) await run(i);
    return (performance.now() - t0) / N;
  };
  out.op = {
    verify: await per(() => subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, pub, sig, data)),
    sign: await per(() => signText(jwk, mark.p)),
    open: await per((i) => openEnvelope(keys, records[i].e)),
    record: await per((i) => openRecord(keys, publicKey, records[i])),
    sha: await per((i) => subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(records[i])))),
  };
  const bytes = new TextEncoder().encode(text);
  const t0 = performance.now();
  await subtle.digest('SHA-256', bytes);
  out.shaAll = performance.now() - t0;
  const t1 = performance.now();
  JSON.parse(text);
  out.parse = performance.now() - t1;
  out.engine = navigator.userAgent;
  return out;
}
