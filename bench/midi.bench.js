// A control change from a MIDI controller to the fader drawn in the real app (WebKitGTK, host
// MIDI over a JACK server on its dummy driver), beside the page's own fader update without MIDI
// as the floor: median and p99 over 500 messages. Goal: p99 under 10 ms.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median } from './figures.js';

const ROUNDS = 500;
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.99) - 1)];
const ms = (x) => `${x.toFixed(2)} ms`;

const dir = mkdtempSync(join(tmpdir(), 'lumora-midi-bench-'));
try {
  const out = join(dir, 'figures.json');
  const run = spawnSync('/usr/bin/python3', [join(import.meta.dirname, 'midi_webkit.py'), out, String(ROUNDS)],
    { encoding: 'utf8', timeout: 600_000 });
  if (run.status !== 0) {
    console.log(`MIDI to fader drawn: not measured (${(run.stderr || run.error || '').toString().trim().split('\n').slice(-3).join(' / ')})`);
    process.exitCode = 1;
  } else {
    const { midi, floor, lost, xruns, period } = JSON.parse(readFileSync(out, 'utf8'));
    const col = (rows, i) => rows.map((r) => r[i]);
    const line = (what, xs) => `${what}: median ${ms(median(xs))}, p99 ${ms(p99(xs))}`;
    console.log(`MIDI control change from the controller, real app (${midi.length} messages; JACK at ${period} frames, ` +
      `${xruns} missed cycles, ${lost} messages dropped by JACK with them):`);
    console.log(`  ${line('at the host (back end to host)', col(midi, 0))}`);
    console.log(`  ${line('in the page', col(midi, 1))}`);
    console.log(`  ${line('fader value written', col(midi, 2))}`);
    console.log(`  ${line('fader drawn (next frame)', col(midi, 3))} (goal p99 < 10 ms)`);
    console.log(`Floor, the page's own fader input without MIDI (${floor.length}):`);
    console.log(`  ${line('fader value written', col(floor, 0))}`);
    console.log(`  ${line('fader drawn (next frame)', col(floor, 1))}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
