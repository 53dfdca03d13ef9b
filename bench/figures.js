// What the benchmarks print their timings with, and how the real-app ones run their script.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The middle of a list of timings. @param {number[]} xs */
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Milliseconds as microseconds text. @param {number} ms */
export const us = (ms) => `${(ms * 1000).toFixed(1)} µs`;

/** Milliseconds with one decimal. @param {number} x */
export const ms = (x) => `${x.toFixed(1)} ms`;

/** The q-quantile of a list of timings (nearest rank). @param {number[]} xs @param {number} q */
export const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};

/** p50, p99 and max of a list of timings. @param {number[]} xs */
export const spread = (xs) => `p50 ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}, max ${ms(Math.max(...xs))}`;

/**
 * Runs a real-app benchmark script of this folder (python, under Xvfb with the test build),
 * which writes its figures as JSON to the file named by its first argument. The figures, or
 * null after saying why there are none (no test build, or the run failed).
 * @param {string} script
 * @param {string[]} args the script's arguments after the output file
 * @param {string} what the benchmark's name in those lines
 * @param {number} timeout ms
 */
export function runInApp(script, args, what, timeout) {
  const build = process.env.LUMORA_BUILD_DIR || path.join(here, '..', 'build');
  if (!fs.existsSync(path.join(build, 'host', 'test', 'lumora-testhook'))) {
    console.log(`${what}: skipped (no lumora-testhook in the build)`);
    return null;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-'));
  const out = path.join(dir, 'figures.json');
  try {
    const done = spawnSync('python3', [path.join(here, script), out, ...args], {
      env: { ...process.env, LUMORA_BUILD_DIR: build },
      stdio: ['ignore', 'inherit', 'inherit'],
      timeout,
    });
    if (done.status !== 0 || !fs.existsSync(out)) {
      console.log(`${what}: the run failed (${done.status ?? done.signal})`);
      return null;
    }
    return JSON.parse(fs.readFileSync(out, 'utf8'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
