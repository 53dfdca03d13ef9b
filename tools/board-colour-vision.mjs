// How far apart the board's default colours stay for the three common colour-vision
// deficiencies: each colour is passed through the simulation matrices of Machado, Oliveira and
// Fernandes (2009, severity 1.0, applied in linear RGB) and every pair is compared by CIEDE2000
// in CIELAB (D65). Prints the table and the smallest difference for each; a difference under
// about 10 reads as the same colour at a glance, which is why each signal also shows its number.
// Usage: node tools/board-colour-vision.mjs
import { BOARD, LIMITS_SIGNAL } from '../page/src/desk/signal.js';

const MATRICES = {
  deuteranopia: [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413], [-0.01182, 0.04294, 0.968881]],
  protanopia: [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216], [-0.003882, -0.048116, 1.051998]],
  tritanopia: [[1.255528, -0.076749, -0.178779], [-0.078411, 0.930809, 0.147602], [0.004733, 0.691367, 0.3039]],
};

const toLinear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const clamp = (v) => Math.min(1, Math.max(0, v));
const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);

/** Linear RGB (0..1) to CIELAB, D65 white. */
function lab([r, g, b]) {
  const x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  const z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
  const f = (t) => (t > 216 / 24389 ? Math.cbrt(t) : (24389 / 27 * t + 16) / 116);
  return [116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))];
}

/** CIEDE2000 colour difference. */
function de2000([L1, a1, b1], [L2, a2, b2]) {
  const rad = Math.PI / 180;
  const C1 = Math.hypot(a1, b1), C2 = Math.hypot(a2, b2);
  const Cm = (C1 + C2) / 2;
  const G = 0.5 * (1 - Math.sqrt(Cm ** 7 / (Cm ** 7 + 25 ** 7)));
  const a1p = (1 + G) * a1, a2p = (1 + G) * a2;
  const C1p = Math.hypot(a1p, b1), C2p = Math.hypot(a2p, b2);
  const h = (b, a) => { const d = Math.atan2(b, a) / rad; return d < 0 ? d + 360 : d; };
  const h1p = C1p === 0 ? 0 : h(b1, a1p), h2p = C2p === 0 ? 0 : h(b2, a2p);
  const dLp = L2 - L1, dCp = C2p - C1p;
  let dhp = 0;
  if (C1p * C2p !== 0) {
    dhp = h2p - h1p;
    if (dhp > 180) dhp -= 360;
    else if (dhp < -180) dhp += 360;
  }
  const dHp = 2 * Math.sqrt(C1p * C2p) * Math.sin((dhp / 2) * rad);
  const Lm = (L1 + L2) / 2, Cmp = (C1p + C2p) / 2;
  let hm = h1p + h2p;
  if (C1p * C2p !== 0) {
    if (Math.abs(h1p - h2p) <= 180) hm = (h1p + h2p) / 2;
    else hm = h1p + h2p < 360 ? (h1p + h2p + 360) / 2 : (h1p + h2p - 360) / 2;
  }
  const T = 1 - 0.17 * Math.cos((hm - 30) * rad) + 0.24 * Math.cos(2 * hm * rad) +
    0.32 * Math.cos((3 * hm + 6) * rad) - 0.2 * Math.cos((4 * hm - 63) * rad);
  const dTheta = 30 * Math.exp(-(((hm - 275) / 25) ** 2));
  const Rc = 2 * Math.sqrt(Cmp ** 7 / (Cmp ** 7 + 25 ** 7));
  const Sl = 1 + (0.015 * (Lm - 50) ** 2) / Math.sqrt(20 + (Lm - 50) ** 2);
  const Sc = 1 + 0.045 * Cmp, Sh = 1 + 0.015 * Cmp * T;
  const Rt = -Math.sin(2 * dTheta * rad) * Rc;
  return Math.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 + Rt * (dCp / Sc) * (dHp / Sh));
}

const signals = [...BOARD, LIMITS_SIGNAL];
const linear = (s) => rgbOf(s.colour).map(toLinear);
const seen = (m, s) => m.map((row) => clamp(row[0] * linear(s)[0] + row[1] * linear(s)[1] + row[2] * linear(s)[2]));

for (const [name, m] of [['normal vision', null], ...Object.entries(MATRICES)]) {
  let least = { d: Infinity, a: '', b: '' };
  const lines = [];
  for (let i = 0; i < signals.length; i++) {
    for (let j = i + 1; j < signals.length; j++) {
      const [a, b] = [signals[i], signals[j]];
      const d = de2000(lab(m ? seen(m, a) : linear(a)), lab(m ? seen(m, b) : linear(b)));
      lines.push(`  ${a.key} ${a.label} / ${b.key} ${b.label}: ${d.toFixed(1)}`);
      if (d < least.d) least = { d, a: `${a.key} ${a.label}`, b: `${b.key} ${b.label}` };
    }
  }
  console.log(`${name}: smallest CIEDE2000 difference ${least.d.toFixed(1)} (${least.a} / ${least.b})`);
  if (process.argv.includes('--all')) console.log(lines.join('\n'));
}
