// The Web Crypto work of one desk record, operation by operation. This text is run as it is in
// the app's page (WebKitGTK) and in node, with `kasa` (the page's key module) and `subtle` in
// scope; it defines `measure`, whose answer is the figures in milliseconds.
// Each figure is the median over groups of ROUND operations, each group's time divided by
// ROUND, so a coarse page clock still gives figures to a few hundredths of a millisecond.
async function measure(kasa, subtle, groups) {
  const ROUND = 25;
  const now = () => performance.now();
  const encoder = new TextEncoder();
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const mid = s.length >> 1;
    return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  };
  const time = async (op) => {
    for (let i = 0; i < ROUND; i++) await op(i);  // warm up
    const per = [];
    for (let g = 0; g < groups; g++) {
      const t0 = now();
      for (let i = 0; i < ROUND; i++) await op(i);
      per.push((now() - t0) / ROUND);
    }
    return median(per);
  };

  // A typical record: a head-signed send of one signal to five traders, sealed.
  const desk = await kasa.deskKeys(kasa.newCode());
  const head = await kasa.newHeadKey();
  const items = [];
  for (let i = 0; i < 5; i++) items.push({ id: 's' + (100 + i), person: (i + 1).toString(16).padStart(16, '0') });
  const event = { t: 'send', signal: 'risk', items };
  const text = JSON.stringify(event);
  const inner = { p: text, s: await kasa.signText(head.privateJwk, text) };
  const envelope = await kasa.sealEnvelope(desk, inner);
  const record = { q: 41, ts: 1700000000000, e: await kasa.sealEvent(desk, event, head.privateJwk) };

  const ecdsa = { name: 'ECDSA', namedCurve: 'P-256' };
  const sha = { name: 'ECDSA', hash: 'SHA-256' };
  const pair = await subtle.generateKey(ecdsa, false, ['sign', 'verify']);
  const data = encoder.encode(text);
  const sig = await subtle.sign(sha, pair.privateKey, data);

  if (!(await kasa.verifyText(head.publicKey, text, inner.s))) throw new Error('verify failed');
  if (!(await kasa.openEnvelope(desk, envelope))) throw new Error('open failed');
  if (!(await kasa.openRecord(desk, head.publicKey, record))?.head) throw new Error('record failed');

  // The page clock's step: WebKit coarsens it to 1 ms, hence the groups.
  let step = Infinity;
  for (let i = 0, a = now(); i < 100000 && step > 0.001; i++) {
    const b = now();
    if (b !== a) step = Math.min(step, b - a);
    a = b;
  }

  return {
    clockStep: step,
    bytes: { event: text.length, envelope: JSON.stringify(envelope).length },
    runs: groups * ROUND,
    figures: [
      ['ECDSA P-256 sign', await time(() => subtle.sign(sha, pair.privateKey, data))],
      ['ECDSA P-256 verify', await time(() => subtle.verify(sha, pair.publicKey, sig, data))],
      // Whether the cost is waiting or work: many at once share the wait, not the work.
      ['ECDSA P-256 verify, 25 at once', await time(async (i) => {
        if (i === 0) await Promise.all(Array.from({ length: ROUND }, () => subtle.verify(sha, pair.publicKey, sig, data)));
      })],
      ['signText (key import + sign)', await time(() => kasa.signText(head.privateJwk, text))],
      ['verifyText (known key)', await time(() => kasa.verifyText(head.publicKey, text, inner.s))],
      ['AES-GCM seal envelope', await time(() => kasa.sealEnvelope(desk, inner))],
      ['AES-GCM open envelope', await time(() => kasa.openEnvelope(desk, envelope))],
      ['openRecord (open + verify)', await time(() => kasa.openRecord(desk, head.publicKey, record))],
    ],
  };
}
