// What the browser tests share: a fresh headless Chromium (the system's), with
// a profile of its own that a reload keeps, every request outside the site
// refused and noted, and every error a page logs noted, so that each test can
// end by checking that there was none.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

// The browser, closed (and its profile removed) when test `t` ends; its first
// page not yet navigated. `args` are added to the browser's command line and
// `initScript` runs in every page before the page's own scripts.
async function openSession(t, { url, viewport, touch = false, args = [], initScript } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.MARIGOLD_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    viewport,
    hasTouch: touch,
    isMobile: touch,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', ...args],
  });
  t.after(async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  const problems = [];
  const origin = new URL(url).origin;
  await context.route('**/*', (route) => {
    const requested = route.request().url();
    if (new URL(requested).origin === origin) return route.continue();
    problems.push(`request outside the site: ${requested}`);
    return route.abort();
  });
  if (initScript) await context.addInitScript(initScript);
  const watch = (page) => {
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  };
  context.on('page', watch);
  const page = context.pages()[0] || (await context.newPage());
  watch(page);
  return { page, context, problems };
}

function noProblems(session) {
  assert.deepEqual(session.problems, []);
}

// The two sizes every page is checked at: a desktop window, and a phone held
// upright, touched rather than clicked.
const Sizes = [
  { name: 'desktop', viewport: { width: 1280, height: 800 }, touch: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, touch: true },
];

// axe-core's findings of impact serious or critical on the page as it is
// now, one line each (none: an empty list). axe is put into the page as a
// script of its own, read from node_modules, so nothing is fetched.
const axePath = require.resolve('axe-core/axe.min.js');
async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact}: ${v.id} (${v.help}) at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

module.exports = { openSession, noProblems, Sizes, accessibilityProblems };
