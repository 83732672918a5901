#!/usr/bin/env node
// The console's speed in WebAssembly beside the native program: the four
// shared workloads (bench/compare/programs/*.marigold.bas) run by the native
// marigold, by the Node.js twin and by the page in headless Chromium, in
// executed statements per second (native and the twin also less their
// start-up); and the page's size and its time to the first Ready from a
// local server.  Any workload of bench/compare can be named (the broad set's
// and the shapes set's too; "shapes" names the whole of that set); readin's
// numbers follow `run` on standard input, and the page does not run it.
//   bench/web/measure.mjs [--native PATH] [--runs N] [--scale F] [--workloads "loop gosub"] [--page off]
// Needs `cmake --workflow --preset web` and a native marigold (by default
// build/release/bin/marigold: cmake --workflow --preset release).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { chromium } = require('playwright-core');

// The default scale gives runs of about 2·10^9 statements: native code runs
// them in 0.4 to 1 s, long beside the twin's start-up of 0.1 s (at a fifth
// of that, the start-up weighed as much as the run).
const options = { native: path.join(root, 'build/release/bin/marigold'), runs: 3, scale: 50,
                  workloads: 'loop gosub primes spaced', page: 'on' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const runs = Number(options.runs);
const shapes = 'coins digits vm straight subs modinv report readin dice';
options.workloads = options.workloads.replace(/\bshapes\b/, shapes);
const withPage = options.page !== 'off';
const scale = Number(options.scale);

// Statements each workload executes for its N (bench/compare/README.md).
const statements = { loop: (n) => 203 * n + 5, spaced: (n) => 203 * n + 5, gosub: (n) => 403 * n + 5,
                     primes: (n) => 8835 * n + 5, nested: (n) => 885 * n + 8, calls: (n) => 2743 * n + 6,
                     express: (n) => 603 * n + 5, dispatch: (n) => 816 * n + 6, printing: (n) => 303 * n + 4,
                     fallback: (n) => 603 * n + 7, coins: (n) => 182074 * n + 7, digits: (n) => 22002 * n + 6,
                     vm: (n) => 2536 * n + 7, straight: (n) => 3001 * n + 12, subs: (n) => 1102 * n + 8,
                     modinv: (n) => 1982 * n + 6, report: (n) => 207 * n + 4, readin: (n) => 402 * n + 7,
                     dice: (n) => 602 * n + 7 };

// Each workload's N in its file, times this (and --scale): about 4·10^7
// statements each; the print-, input- and rnd-bound ones fewer, as each of
// their statements costs tens of times more.
const baseScale = { loop: 4, gosub: 4, primes: 4, spaced: 67, nested: 4, calls: 4, express: 4, dispatch: 4,
                    printing: 1, fallback: 1, coins: 11, digits: 18, vm: 16, straight: 133, subs: 36, modinv: 200,
                    report: 4, readin: 4, dice: 10 };

// The lines a workload reads with input after `run` (as bench/compare/compare.sh
// writes them): readin reads 100 numbers a pass.
function inputData(workload, n) {
  if (workload !== 'readin') return '';
  const lines = [];
  for (let k = 0; k < 100 * n; k++) lines.push(String(((k * 7919 + 13) % 100003) - 50000));
  return lines.join('\n') + '\n';
}

function program(workload) {
  const text = fs.readFileSync(path.join(root, 'bench/compare/programs', `${workload}.marigold.bas`), 'latin1');
  let n = 0;
  const scaled = text.replace(/^(\d+ n=)(\d+)$/m, (line, head, value) => {
    n = Number(value) * scale * baseScale[workload];
    return head + n;
  });
  return { text: scaled, n, input: inputData(workload, n) };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// A whole process fed the program and `run`: its wall-clock and processor
// seconds (user and system, all its threads, from /usr/bin/time) and output.
function timeProcess(command, args, input) {
  const times = path.join(os.tmpdir(), `marigold-bench-time-${process.pid}`);
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn('/usr/bin/time', ['-o', times, '-f', '%U %S', command, ...args],
                        { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (data) => { out += data; });
    child.on('error', reject);
    child.on('close', () => {
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      const [user, system] = fs.readFileSync(times, 'utf8').trim().split(/\s+/).map(Number);
      fs.rmSync(times);
      resolve({ seconds, cpu: user + system, out });
    });
    child.stdin.end(input);
  });
}

async function serve() {
  const server = spawn(path.join(root, 'scripts/serve-web'), ['--port', '0'], {
    env: { ...process.env, MARIGOLD_SERVE_QUIET: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    server.stdout.on('data', (data) => {
      const match = /Marigold is at (\S+)/.exec(String(data));
      if (match) resolve(match[1]);
    });
  });
  return { server, url };
}

async function screen(page) {
  return page.$$eval('.xterm-rows > div', (divs) =>
    divs.map((div) => div.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n').trimEnd() + '\n');
}

async function waitFor(page, check) {
  for (;;) {
    const text = await screen(page);
    if (check(text)) return text;
    await page.waitForTimeout(5);
  }
}

async function main() {
  const twin = path.join(root, 'build/web/cli/marigold.cjs');
  const site = path.join(root, 'build/web/site');
  const { server, url } = withPage ? await serve() : {};
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-bench-'));
  const context = !withPage ? null : await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 1000 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    // Time to the first Ready: a fresh page each time.
    const readyTimes = [];
    for (let i = 0; withPage && i < runs; i++) {
      const page = await context.newPage();
      const started = Date.now();
      await page.goto(url);
      await waitFor(page, (s) => s.includes('Ready'));
      readyTimes.push((Date.now() - started) / 1000);
      await page.close();
    }
    const page = withPage ? await context.newPage() : null;
    if (withPage) {
      await page.goto(url);
      await waitFor(page, (s) => s.includes('Ready'));
    }

    // Ctrl-C: from the key to the prompt, for an endless loop and a print flood.
    const stops = {};
    for (const [name, text] of [['loop', '10 x=x+1\n20 goto 10\n'], ['flood', '10 print 1234567890\n20 goto 10\n']]) {
      stops[name] = [];
      for (let r = 0; withPage && r < runs; r++) {
        await page.setInputFiles('#upload-file', { name: 'stop.bas', mimeType: 'text/plain', buffer: Buffer.from(text) });
        await waitFor(page, (s) => s.endsWith('20 goto 10\nReady\n'));
        await page.click('.xterm-screen');
        await page.keyboard.type('run\n');
        await page.waitForFunction(() => document.body.dataset.state === 'running');
        await page.waitForTimeout(500);
        const started = Date.now();
        await page.keyboard.press('Control+C');
        await page.waitForFunction(() => document.body.dataset.state === 'ready', null, { polling: 1 });
        stops[name].push(Date.now() - started);
      }
    }

    const rows = [];
    for (const workload of options.workloads.split(' ')) {
      const { text, n, input } = program(workload);
      const count = statements[workload](n);
      const times = { native: [], node: [], chromium: [], nativeCpu: [], nodeCpu: [], nativeStart: [], nodeStart: [] };
      let expected = null;
      for (let r = 0; r < runs; r++) {
        const native = await timeProcess(options.native, [], text + 'run\n' + input);
        const node = await timeProcess(process.execPath, [twin], text + 'run\n' + input);
        if (node.out !== native.out) throw new Error(`${workload}: the twin printed\n${node.out}\nnot\n${native.out}`);
        expected = native.out.split('Ready\n').slice(-2)[0];
        times.native.push(native.seconds);
        times.node.push(node.seconds);
        times.nativeCpu.push(native.cpu);
        times.nodeCpu.push(node.cpu);
        // The same processes given the program but not run: start-up, the
        // module's compilation and the loading of the program.
        times.nativeStart.push((await timeProcess(options.native, [], text)).cpu);
        times.nodeStart.push((await timeProcess(process.execPath, [twin], text)).cpu);

        if (!withPage || input) continue;
        await page.setInputFiles('#upload-file', { name: `${workload}.bas`, mimeType: 'text/plain',
                                                   buffer: Buffer.from(text, 'latin1') });
        await waitFor(page, (s) => s.endsWith(text.split('\n').slice(-2).join('\n') + 'Ready\n'));
        await page.click('.xterm-screen');
        const started = Date.now();
        await page.keyboard.type('run\n');
        await waitFor(page, (s) => s.endsWith('run\n' + expected + 'Ready\n'));
        times.chromium.push((Date.now() - started) / 1000);
      }
      const rate = (seconds) => (seconds.length ? count / median(seconds) : NaN);
      const start = { native: median(times.nativeStart), node: median(times.nodeStart) };
      rows.push({ workload, n, count, native: rate(times.native), node: rate(times.node), chromium: rate(times.chromium),
                  nativeCpu: rate(times.nativeCpu), nodeCpu: rate(times.nodeCpu), start,
                  nativeRun: count / (median(times.nativeCpu) - start.native),
                  nodeRun: count / (median(times.nodeCpu) - start.node) });
    }

    const m = (value) => (Number.isNaN(value) ? '-' : (value / 1e6).toFixed(1));
    console.log(`medians of ${runs} interleaved runs, million statements a second; native and Node.js: whole ` +
                `processes, start-up included, by processor time and by wall-clock time, and by processor time ` +
                `less that of the same process given the program without run (its start, in seconds); ` +
                `Chromium: wall-clock time from Enter on run to Ready\n`);
    console.log('| workload | N | statements | native (cpu) | Node.js (cpu) | Node/native (cpu) | start native, ' +
                'Node.js (cpu s) | Node/native (cpu less start) | native (wall) | Node.js (wall) | Chromium (wall) | ' +
                'Chromium/native (wall) |');
    console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
    for (const row of rows) {
      console.log(`| ${row.workload} | ${row.n} | ${row.count} | ${m(row.nativeCpu)} | ${m(row.nodeCpu)} | ` +
                  `${(row.nodeCpu / row.nativeCpu).toFixed(2)} | ${row.start.native.toFixed(2)}, ` +
                  `${row.start.node.toFixed(2)} | ${(row.nodeRun / row.nativeRun).toFixed(2)} | ${m(row.native)} | ` +
                  `${m(row.node)} | ${m(row.chromium)} | ${Number.isNaN(row.chromium) ? '-' : (row.chromium / row.native).toFixed(2)} |`);
    }
    if (!withPage) {
      console.log('\n(the page not measured: --page off)');
      return;
    }
    const size = fs.readdirSync(site, { recursive: true })
      .map((name) => fs.statSync(path.join(site, name)))
      .filter((stat) => stat.isFile())
      .reduce((sum, stat) => sum + stat.size, 0);
    const wasm = fs.statSync(path.join(site, 'marigold.wasm')).size;

    console.log(`\nsite: ${(size / 1024).toFixed(0)} KiB in all (marigold.wasm ${(wasm / 1024).toFixed(0)} KiB); ` +
                `first Ready after ${median(readyTimes).toFixed(2)} s (median of ${runs} fresh pages)`);
    console.log(`Ctrl-C to Ready in the page: endless loop ${median(stops.loop)} ms, print flood ` +
                `${median(stops.flood)} ms (medians of ${runs}; ${stops.loop.join(', ')} and ${stops.flood.join(', ')})`);
  } finally {
    if (context) await context.close();
    if (server) server.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
