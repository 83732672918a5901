#!/usr/bin/env node
// How fast the page draws a print flood, and how it answers meanwhile: a
// program that prints N numbered lines, run in the page in headless Chromium
// (served by scripts/serve-web), timed from Enter on `run` to `Ready` (lines a
// second), with the longest gap between two animation frames of the page
// during the flood; then an endless flood stopped by Ctrl-C and by Stop, the
// time from the key or click to `Ready`.
//   bench/web/page-flood.mjs [--runs N] [--lines N]
// Needs `cmake --workflow --preset web`.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { chromium } = require('playwright-core');

const options = { runs: 3, lines: 200000 };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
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

async function load(page, name, text) {
  await page.setInputFiles('#upload-file', { name, mimeType: 'text/plain', buffer: Buffer.from(text) });
  await waitFor(page, (s) => s.endsWith(text.split('\n').slice(-2).join('\n') + 'Ready\n'));
}

// Notes the longest gap between animation frames from now on.
const watchFrames = () => {
  window.benchFrames = { last: performance.now(), longest: 0, count: 0, on: true };
  const frame = (now) => {
    const f = window.benchFrames;
    f.longest = Math.max(f.longest, now - f.last);
    f.last = now;
    f.count += 1;
    if (f.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};

async function main() {
  const { server, url } = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 1000 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await waitFor(page, (s) => s.includes('Ready'));

    const rates = [];
    const gaps = [];
    for (let r = 0; r < options.runs; r++) {
      await load(page, 'flood.bas', `10 for i=1 to ${options.lines}\n20 print i\n30 next i\n`);
      await page.click('.xterm-screen');
      await page.evaluate(watchFrames);
      const started = Date.now();
      await page.keyboard.type('run\n');
      await page.waitForFunction(() => document.body.dataset.state === 'running');
      await page.waitForFunction(() => document.body.dataset.state === 'ready', null, { polling: 1 });
      await waitFor(page, (s) => s.endsWith(`\n${options.lines}\nReady\n`));
      const seconds = (Date.now() - started) / 1000;
      const frames = await page.evaluate(() => {
        window.benchFrames.on = false;
        return window.benchFrames;
      });
      rates.push(options.lines / seconds);
      gaps.push(frames.longest);
    }

    // Stopping an endless flood, by the key and by the button.
    const stops = { key: [], button: [] };
    await load(page, 'endless.bas', '10 print i\n20 i=i+1\n30 goto 10\n');
    for (let r = 0; r < options.runs; r++) {
      for (const how of ['key', 'button']) {
        await page.click('.xterm-screen');
        await page.keyboard.type('run\n');
        await page.waitForFunction(() => document.body.dataset.state === 'running');
        await page.waitForTimeout(500);
        const started = Date.now();
        if (how === 'key') await page.keyboard.press('Control+C');
        else await page.click('#stop');
        await page.waitForFunction(() => document.body.dataset.state === 'ready', null, { polling: 1 });
        stops[how].push(Date.now() - started);
        await waitFor(page, (s) => s.endsWith('Ready\n'));
      }
    }

    console.log(`print flood of ${options.lines} lines in the page, medians of ${options.runs} runs: ` +
                `${Math.round(median(rates))} lines a second (${rates.map(Math.round).join(', ')}); ` +
                `longest gap between animation frames ${Math.round(median(gaps))} ms (${gaps.map(Math.round).join(', ')})`);
    console.log(`endless flood, to Ready: Ctrl-C ${median(stops.key)} ms (${stops.key.join(', ')}), ` +
                `Stop ${median(stops.button)} ms (${stops.button.join(', ')})`);
  } finally {
    await context.close();
    server.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
