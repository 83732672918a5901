#!/usr/bin/env node
// The loop workload in Marigold 40 three ways: the native simulator, the
// WebAssembly simulator under Node.js (build/web/cli/rimsim) and the handheld
// page in headless Chromium (build/web/site, served by scripts/serve-web).
// Each runs it RUNS times in turn; the median gives statements per second
// (203N + 5 statements). The simulators' times are whole runs, start-up and
// typing included, as in loop.sh; the page's time is from the Enter that
// starts `run` until the device waits again; its first run's frame is checked
// against the native simulator's. The start-up of the simulators (the same
// typing with n=1) is printed too.
//
//   node bench/handheld/web-loop.cjs [N] [RUNS] [NATIVE_BIN]
//
// NATIVE_BIN is the folder with rimsim and Marigold40.so (default
// build/package/handheld-i386/bin).
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const n = Number(process.argv[2] || 50000);
const runs = Number(process.argv[3] || 5);
const nativeBin = process.argv[4] || path.join(root, 'build/package/handheld-i386/bin');
const statements = 203 * n + 5;
const program = fs.readFileSync(path.join(__dirname, '../compare/programs/loop.marigold.bas'), 'utf8')
  .replace(/^1 n=.*$/m, `1 n=${n}`);
const keys = `${program}run\n`;
const { chromium } = require(path.join(root, 'web/node_modules/playwright-core'));

function check(screen, who) {
  const rows = screen.split('\n').map((row) => row.trim());
  if (!rows.includes('10000') || !rows.includes(String(n + 1))) throw new Error(`${who} did not print the loop's results:\n${screen}`);
}

function simulatorRun(command, args, programKeys = keys) {
  const store = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-bench-'));
  try {
    const start = process.hrtime.bigint();
    const screen = execFileSync(command, ['--frontend', 'headless', '--virtual-clock', '--store', store, '--keys', programKeys,
                                          '--dump-text', '-', ...args], { encoding: 'latin1' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (programKeys === keys) check(screen, command);
    return seconds;
  } finally {
    fs.rmSync(store, { recursive: true, force: true });
  }
}

// The native simulator's last frame for the page's keys (begun on the home screen).
function nativeFrame() {
  const store = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-bench-'));
  try {
    return execFileSync(path.join(nativeBin, 'rimsim'), ['--frontend', 'headless', '--home', '--store', store,
                                                         '--keys', `\n${keys}`, '--dump-pixels', '-',
                                                         path.join(nativeBin, 'Marigold40.so')], { encoding: 'latin1' });
  } finally {
    fs.rmSync(store, { recursive: true, force: true });
  }
}
let expectedFrame = '';

async function pageRuns() {
  expectedFrame = nativeFrame();
  const server = spawn(path.join(root, 'scripts/serve-web'), ['--port', '0'], { env: { ...process.env, MARIGOLD_SERVE_QUIET: '1' } });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (data) => {
      text += data;
      const found = text.match(/Marigold is at (\S+)/);
      if (found) resolve(found[1]);
    });
    server.on('exit', () => reject(new Error('scripts/serve-web ended')));
  });
  const browser = await chromium.launch({ executablePath: process.env.MARIGOLD_CHROMIUM || '/usr/bin/chromium',
                                          headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const times = [];
  try {
    for (let run = 0; run < runs; run++) {
      const page = await browser.newPage();
      await page.goto(new URL('handheld.html', url).href);
      const idle = () => page.waitForFunction(() => window.marigoldHandheld && window.marigoldHandheld.frames > 0 &&
                                                   window.marigoldHandheld.idle(), null, { timeout: 600000 });
      await idle();
      await page.focus('#display');
      await page.keyboard.press('Enter');
      await idle();
      for (const line of program.split('\n').filter((l) => l !== '')) {
        await page.keyboard.type(line);
        await page.keyboard.press('Enter');
        await idle();
      }
      await page.keyboard.type('run');
      const start = Date.now();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !window.marigoldHandheld.idle(), null, { timeout: 10000 }).catch(() => {});
      await idle();
      times.push((Date.now() - start) / 1000);
      if (run === 0) {
        const shown = await page.evaluate(() => {
          const canvas = document.getElementById('display');
          const scale = window.marigoldHandheld.scale;
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          let rows = '';
          for (let y = 0; y < canvas.height / scale; y++) {
            for (let x = 0; x < canvas.width / scale; x++) rows += data[(y * scale * canvas.width + x * scale) * 4] === 0x20 ? '#' : '.';
            rows += '\n';
          }
          return rows;
        });
        if (shown !== expectedFrame) throw new Error('the page did not show the loop\'s results as the native simulator does');
      }
      await page.close();
    }
  } finally {
    await browser.close();
    server.kill();
  }
  return times;
}

function report(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  console.log(`${name.padEnd(22)} ${String(n).padStart(8)} ${median.toFixed(3).padStart(9)} ${(statements / median / 1e6).toFixed(2).padStart(10)}M  ${sorted.map((t) => t.toFixed(3)).join(' ')}`);
  return median;
}

(async () => {
  const native = [];
  const node = [];
  for (let run = 0; run < runs; run++) {
    native.push(simulatorRun(path.join(nativeBin, 'rimsim'), [path.join(nativeBin, 'Marigold40.so')]));
    node.push(simulatorRun(path.join(root, 'build/web/cli/rimsim'), []));
  }
  // Start-up alone: the same typing with n=1.
  const startKeys = keys.replace(/^1 n=.*$/m, '1 n=1');
  const nativeStart = [];
  const nodeStart = [];
  for (let run = 0; run < runs; run++) {
    nativeStart.push(simulatorRun(path.join(nativeBin, 'rimsim'), [path.join(nativeBin, 'Marigold40.so')], startKeys));
    nodeStart.push(simulatorRun(path.join(root, 'build/web/cli/rimsim'), [], startKeys));
  }
  const page = await pageRuns();
  console.log(`${'simulator'.padEnd(22)} ${'N'.padStart(8)} ${'median s'.padStart(9)} ${'stmts/s'.padStart(11)}  runs (s, sorted)`);
  const base = report('native rimsim', native);
  const nodeMedian = report('wasm under Node.js', node);
  const pageMedian = report('wasm in the page', page);
  const median = (times) => [...times].sort((a, b) => a - b)[(times.length - 1) >> 1];
  console.log(`start-up and typing (n=1): native ${median(nativeStart).toFixed(3)} s, Node.js ${median(nodeStart).toFixed(3)} s`);
  console.log(`of native: Node.js ${(base / nodeMedian).toFixed(2)}, page ${(base / pageMedian).toFixed(2)}`);
})().catch((error) => {
  console.error(`web-loop: ${error.message}`);
  process.exitCode = 1;
});
