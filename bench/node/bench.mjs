// testForProcess from Node.js (the korvel package over koffi) against
// ps-list 9.0.0, which runs its bundled fastlist.exe and parses its output,
// both asked whether a process of one name runs. Interleaved round by round,
// medians with quartiles, in the rows and CSV of the Wine benchmark.
//   node bench.mjs <sleeper.exe> <work folder> <csv file|-> [--quick]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import psList from 'ps-list';

const require = createRequire(import.meta.url);
const korvel = require('korvel');

const [sleeper, work, csvPath, ...flags] = process.argv.slice(2);
const quick = flags.includes('--quick');
const rounds = quick ? 15 : 60;
const korvelPerRound = 5;
const name = 'kv_bench_node.exe';
const section = 'node';

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => {
    const position = (sorted.length - 1) * q;
    const low = Math.floor(position);
    return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (position - low);
  };
  return { median: at(0.5), q1: at(0.25), q3: at(0.75), count: sorted.length };
}

const csv = csvPath && csvPath !== '-' ? csvPath : null;
function row(label, s, note) {
  console.log(`  ${label.padEnd(52)} ${s.median.toFixed(4).padStart(10)} [${s.q1.toFixed(4).padStart(9)} ` +
    `${s.q3.toFixed(4).padStart(9)}]  n=${String(s.count).padEnd(4)} ${note}`);
  if (csv) {
    fs.appendFileSync(csv, `${section},"${label}",${s.median.toFixed(4)},${s.q1.toFixed(4)},` +
      `${s.q3.toFixed(4)},${s.count},0,1\n`);
  }
}
function value(label, v) {
  console.log(`  ${label.padEnd(52)} ${v.toFixed(3).padStart(9)} `);
  if (csv) fs.appendFileSync(csv, `${section},"${label}",${v.toFixed(4)},,,,0,0\n`);
}

const copy = path.win32.join(work, name);
fs.copyFileSync(sleeper, copy);
const child = spawn(copy, [], { stdio: ['ignore', 'pipe', 'ignore'] });
await new Promise((resolve, reject) => {
  child.stdout.once('data', resolve);
  child.once('exit', () => reject(new Error(`${name} ended before it was ready`)));
});

const now = () => Number(process.hrtime.bigint()) / 1e6;
const byPsList = async () => (await psList()).some((p) => p.name.toLowerCase() === name);
const korvelTimes = [];
const psListTimes = [];
for (let round = 0; round < rounds; round++) {
  // The order turns each round, so drift falls on both sides alike.
  const sides = [async () => {
    for (let i = 0; i < korvelPerRound; i++) {
      const start = now();
      const found = korvel.testForProcess(name);
      korvelTimes.push(now() - start);
      if (!found) throw new Error('testForProcess did not find the process');
    }
  }, async () => {
    const start = now();
    const found = await byPsList();
    psListTimes.push(now() - start);
    if (!found) throw new Error('ps-list did not list the process');
  }];
  if (round % 2) sides.reverse();
  for (const side of sides) await side();
}
const processes = (await psList()).length;
child.kill();

const k = stats(korvelTimes);
const p = stats(psListTimes);
console.log(`\n6. testForProcess from Node.js ${process.version} (${process.arch}), one name, ` +
  `against ps-list 9.0.0 (${processes} processes)`);
console.log(`  ${''.padEnd(52)} ${'median ms'.padStart(10)} [${'q1'.padStart(9)} ${'q3'.padStart(9)}]`);
row('korvel.testForProcess(name) (koffi)', k, '');
row('ps-list 9.0.0: psList(), then the name looked up', p, 'fastlist.exe started each call');
value('ratio ps-list / testForProcess (medians)', p.median / k.median);
