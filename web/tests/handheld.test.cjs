// The handheld page in a real browser (the system's Chromium, headless),
// driven as a person would: keys typed on the page. The canvas is read back
// pixel by pixel and compared with the frame the native simulator leaves for
// the same keys (rimsim --dump-pixels). Every test also checks that the page
// logged no error and asked for nothing outside the site.
//   MARIGOLD_SITE_URL    the served site (tests/web/run-browser-tests starts a server)
//   MARIGOLD_PLAIN_URL   the same site served without the isolation headers
//   MARIGOLD_RIMSIM      the native rimsim to compare with (default: the ci or
//                        dev build's i386 rimsim)
//   MARIGOLD_HANDHELD_SCREENSHOT  where to write a screenshot of the page (optional)
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { noProblems, openSession, accessibilityProblems } = require('./page-session.cjs');

const siteUrl = process.env.MARIGOLD_SITE_URL;
const plainUrl = process.env.MARIGOLD_PLAIN_URL;
const root = path.join(__dirname, '..', '..');

function nativeRimsim() {
  const candidates = [process.env.MARIGOLD_RIMSIM, path.join(root, 'build/ci/handheld-i386/bin/rimsim'),
                      path.join(root, 'build/dev/handheld-i386/bin/rimsim')];
  const found = candidates.find((candidate) => candidate && fs.existsSync(candidate));
  assert.ok(found, 'no native rimsim to compare with: build the ci or dev preset, or set MARIGOLD_RIMSIM');
  return found;
}

// The native simulator's last frame for a key script, begun on the home
// screen as the page begins, with a store holding `files`.
function nativePixels(keys, files = {}) {
  const store = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-rimsim-'));
  try {
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(store, name), text, 'latin1');
    const script = path.join(store, '.keys');
    fs.writeFileSync(script, keys);
    return execFileSync(nativeRimsim(), ['--frontend', 'headless', '--home', '--store', store, '--script', script,
                                         '--dump-pixels', '-'], { encoding: 'latin1', timeout: 60000 });
  } finally {
    fs.rmSync(store, { recursive: true, force: true });
  }
}

// A fresh browser with a profile of its own (kept for a reload), the page open.
async function openPage(t, initScript, url = siteUrl) {
  const session = await openSession(t, { url, viewport: { width: 1100, height: 900 }, initScript,
                                         args: ['--autoplay-policy=no-user-gesture-required'] });
  await session.page.goto(new URL('handheld.html', url).href);
  await waitForIdle(session.page);
  return session;
}

// Waits until the device has taken every key sent and waits for the next
// (across the one reload the isolation shim may make).
async function waitForIdle(page) {
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      await page.waitForFunction(() => window.marigoldHandheld && window.marigoldHandheld.frames > 0 &&
                                       window.marigoldHandheld.idle(), null, { timeout: Math.max(1, deadline - Date.now()) });
      return;
    } catch (error) {
      if (Date.now() >= deadline || !/context was destroyed|navigation/i.test(error.message)) throw error;
    }
  }
}

// Types a key script as a person would, waiting at each Enter and Escape
// until the device is ready for more (as the headless simulator feeds it).
async function typeKeys(page, keys) {
  await page.focus('#display');
  for (const part of keys.split(/(\n|\x1b)/)) {
    if (part === '\n') await page.keyboard.press('Enter');
    else if (part === '\x1b') await page.keyboard.press('Escape');
    else if (part !== '') await page.keyboard.type(part);
    if (part === '\n' || part === '\x1b') await waitForIdle(page);
  }
  await waitForIdle(page);
}

// The canvas read back: one character a device pixel, '#' for ink.
async function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('display');
    const scale = window.marigoldHandheld.scale;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let rows = '';
    for (let y = 0; y < canvas.height / scale; y++) {
      for (let x = 0; x < canvas.width / scale; x++) {
        const at = (y * scale * canvas.width + x * scale) * 4;
        rows += data[at] === 0x20 ? '#' : '.';
      }
      rows += '\n';
    }
    return rows;
  });
}

const screens = [
  { name: 'the tour', keys: '\n10 for i=1 to 3\n20 print i*i\n30 next i\n40 print "done"\nrun\n' },
  { name: 'a listing', keys: '\n30 print 3\n10 print 1\n20 goto 30\nlist\n' },
  { name: 'files', keys: '\nfiles\n', files: { 'hello.bas': '10 print "hello"\n', 'notes.txt': 'not listed\n' } },
  { name: 'an input line', keys: '\n10 input x\n20 print x*2\nrun\n21\n' },
  { name: 'the home screen', keys: '' },
];
for (const screen of screens) {
  test(`${screen.name}: the canvas shows the native simulator's frame pixel for pixel`, async (t) => {
    const files = screen.files || {};
    const session = await openPage(t, files ? `localStorage.setItem('marigold.handheld.store', ${JSON.stringify(JSON.stringify(files))})` : undefined);
    const { page } = session;
    await typeKeys(page, screen.keys);
    const shown = await canvasPixels(page);
    assert.equal(shown, nativePixels(screen.keys, files));
    assert.ok(shown.includes('#'));
    if (screen.name === 'the tour' && process.env.MARIGOLD_HANDHELD_SCREENSHOT) {
      await page.screenshot({ path: process.env.MARIGOLD_HANDHELD_SCREENSHOT });
    }
    noProblems(session);
  });
}

// Records every oscillator the page starts: its frequency and its times.
const recordOscillators = `
  window.oscillators = [];
  const create = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function () {
    const oscillator = create.call(this);
    const record = { context: this };
    window.oscillators.push(record);
    const start = oscillator.start, stop = oscillator.stop;
    oscillator.start = function (when) { record.frequency = oscillator.frequency.value; record.start = when; return start.call(this, when); };
    oscillator.stop = function (when) { record.stop = when; return stop.call(this, when); };
    return oscillator;
  };`;

test('a sound 440 statement starts an oscillator at 440 Hz for the 50 ms the application asks for', async (t) => {
  const session = await openPage(t, recordOscillators);
  const { page } = session;
  await typeKeys(page, '\n10 sound 440\nrun\n');
  const tones = await page.evaluate(() => window.oscillators.map((o) => ({ frequency: o.frequency, length: o.stop - o.start })));
  assert.equal(tones.length, 1);
  assert.equal(tones[0].frequency, 440);
  assert.ok(Math.abs(tones[0].length - 0.05) < 1e-9, `the tone lasts ${tones[0].length} s`);
  noProblems(session);
});

test('a vibrate statement shows the alert', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  assert.equal(await page.isVisible('#alert'), false);
  await typeKeys(page, '\n10 vibrate 3\n');
  await page.keyboard.type('run');
  await Promise.all([page.waitForSelector('#alert', { state: 'visible', timeout: 10000 }), page.keyboard.press('Enter')]);
  assert.equal(await page.evaluate(() => window.marigoldHandheld.alerts), 1);
  noProblems(session);
});

test('a saved program is in the store after a reload, listed by files and loaded back', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await typeKeys(page, '\n10 print 6*7\nsave six.bas\n');
  await page.waitForSelector('#files li >> text=six.bas');
  await page.reload();
  await waitForIdle(page);
  await page.waitForSelector('#files li >> text=six.bas');
  const keys = '\nfiles\nload six.bas\nrun\n';
  await typeKeys(page, keys);
  assert.equal(await canvasPixels(page), nativePixels(keys, { 'six.bas': '10 print 6*7\n' }));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#files li button')]);
  assert.equal(fs.readFileSync(await download.path(), 'latin1'), '10 print 6*7\n');
  noProblems(session);
});

test('an uploaded .bas file can be loaded', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#upload')]);
  await chooser.setFiles({ name: 'up.bas', mimeType: 'text/plain', buffer: Buffer.from('10 print "up"\n') });
  await page.waitForSelector('#files li >> text=up.bas');
  const keys = '\nload up.bas\nrun\n';
  await typeKeys(page, keys);
  assert.equal(await canvasPixels(page), nativePixels(keys, { 'up.bas': '10 print "up"\n' }));
  noProblems(session);
});

test('an upload over 1 MiB is refused with a message and the store stays as it was', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#upload')]);
  await chooser.setFiles({ name: 'big.bas', mimeType: 'text/plain', buffer: Buffer.alloc(1024 * 1024 + 1, 'a') });
  await page.waitForSelector('#status >> text=big.bas is over 1 MiB');
  assert.equal(await page.locator('#files li').count(), 0);
  noProblems(session);
});

test('Escape and the on-screen keys: back to the home screen and in again', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const home = await canvasPixels(page);
  await page.click('#keys button[data-key="13"]');
  await waitForIdle(page);
  assert.equal(await page.evaluate(() => window.marigoldHandheld.running), true);
  await typeKeys(page, '10 print 1\n\x1b');
  assert.equal(await page.evaluate(() => window.marigoldHandheld.running), false);
  assert.equal(await canvasPixels(page), home);
  await page.click('#keys button[data-key="13"]');
  await waitForIdle(page);
  await page.click('#keys button[data-key="27"]');
  await waitForIdle(page);
  assert.equal(await canvasPixels(page), home);
  noProblems(session);
});

test('Stop and Ctrl-C end a runaway program as leaving the simulator does, the store kept; delete asks', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  assert.match(await page.textContent('#start-hint'), /^Enter opens Marigold 40; Esc goes back to the home screen; Stop/);
  const home = await canvasPixels(page);
  await typeKeys(page, '\n10 print 1\nsave keep.bas\n');
  await page.waitForSelector('#files li >> text=keep.bas');
  for (const how of ['Stop', 'Ctrl-C']) {
    await typeKeys(page, '\n10 goto 10\n');
    await page.keyboard.type('run');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.marigoldHandheld.running && !window.marigoldHandheld.idle()), true,
      'the program does not run');
    if (how === 'Stop') await page.click('#stop');
    else await page.keyboard.press('Control+KeyC');
    await waitForIdle(page);
    assert.equal(await page.evaluate(() => window.marigoldHandheld.running), false, how);
    assert.equal(await canvasPixels(page), home, how);
    assert.deepEqual(await page.$$eval('#files li span', (spans) => spans.map((s) => s.textContent)), ['keep.bas'], how);
  }
  // Delete: asks first; declined, the file stays; accepted, it is gone.
  page.once('dialog', (dialog) => dialog.dismiss());
  await page.click('#files li button[aria-label="Delete keep.bas"]');
  assert.equal(await page.locator('#files li').count(), 1);
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('#files li button[aria-label="Delete keep.bas"]');
  await page.waitForFunction(() => document.querySelectorAll('#files li').length === 0);
  assert.deepEqual(await accessibilityProblems(page), []);
  noProblems(session);
});

// The display's text for screen readers: what rimsim --dump-text writes for
// the same keys (the twin's, built beside the page), in a polite live region.
test('the display is offered as text, as --dump-text reads it, updated politely', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const keys = '\n10 print 1\nlist\n';
  await typeKeys(page, keys);
  const store = fs.mkdtempSync(path.join(os.tmpdir(), 'marigold-rimsim-'));
  t.after(() => fs.rmSync(store, { recursive: true, force: true }));
  fs.writeFileSync(path.join(store, '.keys'), keys);
  const expected = execFileSync(path.join(root, 'build', 'web', 'cli', 'rimsim'),
    ['--frontend', 'headless', '--home', '--store', store, '--script', path.join(store, '.keys'), '--dump-text', '-'],
    { encoding: 'latin1', timeout: 120000 });
  assert.match(expected, /list\n 10 print 1/);
  assert.equal(await page.textContent('#screen-text'), expected);
  assert.equal(await page.getAttribute('#screen-text', 'aria-live'), 'polite');
  assert.deepEqual(await accessibilityProblems(page), []);
  noProblems(session);
});

test('on a phone: the display takes the width, a text field takes the keyboard, store names are whole', async (t) => {
  const session = await openSession(t, { url: siteUrl, viewport: { width: 390, height: 844 }, touch: true });
  const { page } = session;
  await page.goto(new URL('handheld.html', siteUrl).href);
  await waitForIdle(page);
  const scale = await page.evaluate(() => window.marigoldHandheld.scale);
  assert.ok(scale >= 2, `scale ${scale}`);
  assert.equal(await page.$eval('#display', (canvas) => canvas.width), 160 * scale);
  await page.tap('#type-here');
  // Text arrives as a phone keyboard inserts it, without key events.
  await page.keyboard.press('Enter');
  await waitForIdle(page);
  for (const line of ['10 print 5', 'save a-rather-long-name.bas', 'run']) {
    await page.keyboard.insertText(line);
    await page.keyboard.press('Enter');
    await waitForIdle(page);
  }
  assert.match(await page.textContent('#screen-text'), /\nrun\n5\nReady\n/);
  await page.waitForSelector('#files li >> text=a-rather-long-name.bas');
  assert.ok(await page.$eval('#files li span', (span) => span.scrollWidth <= span.clientWidth), 'the name is cut');
  assert.deepEqual(await accessibilityProblems(page), []);
  noProblems(session);
});

// The page's help: which key opens the application, how to leave, what the
// keys do; keyboard-reachable, its links answered by the site.
test('the help says which key opens, how to leave and what the keys do', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  assert.equal(await page.isVisible('#help-keys'), false);
  await page.focus('#help summary');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#help-keys'), true);
  const keys = await page.$$eval('#help-keys dt', (dts) => dts.map((dt) => dt.textContent));
  for (const key of ['Enter', 'Esc', 'Stop, Ctrl-C, Ctrl-Q']) assert.ok(keys.includes(key), key);
  assert.match(await page.textContent('#help-keys'), /on the home screen opens Marigold 40/);
  for (const href of await page.$$eval('#help a', (links) => links.map((a) => a.href))) {
    const response = await page.request.get(href);
    assert.equal(response.status(), 200, href);
  }
  assert.deepEqual(await accessibilityProblems(page), []);
  noProblems(session);
});

test('the pages link to each other', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await page.click('a[href="index.html"]');
  await page.waitForURL(/index\.html$/);
  await page.click('a[href="handheld.html"]');
  await page.waitForURL(/handheld\.html$/);
  await waitForIdle(page);
  noProblems(session);
});

test('on a host without the isolation headers the page isolates itself and runs the device', async (t) => {
  assert.ok(plainUrl, 'MARIGOLD_PLAIN_URL is not set');
  const session = await openPage(t, undefined, plainUrl);
  const { page } = session;
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
  const keys = '\n10 print 6*7\nrun\n';
  await typeKeys(page, keys);
  assert.equal(await canvasPixels(page), nativePixels(keys));
  noProblems(session);
});

// Watching a run: off at first, the panels hidden; once the box is ticked, a
// run's lines appear in the trace as it goes, and the Variables panel shows
// the view before the latest line: the variables (changed ones marked), the
// gosub stack and the open for-loops. The program waits for input inside a
// subroutine inside a loop, so the panel holds still to be read.
test('watching a run: the lines run and the variables, gosub stack and for-loops', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  assert.equal(await page.isVisible('#watch-panels'), false);
  assert.equal(await page.isChecked('#watch-box'), false);
  // Unwatched, a run leaves the panels empty.
  await typeKeys(page, '\n10 a=5\nrun\n');
  assert.equal(await page.textContent('#trace'), '');
  await page.check('#watch-box');
  assert.equal(await page.isVisible('#watch-panels'), true);
  await typeKeys(page, 'new\n10 a=5\n20 for i=1 to 3\n30 gosub 100\n40 next i\n50 end\n100 input b\n110 return\nrun\n');
  await page.waitForFunction(() => document.getElementById('trace').textContent === '[10][20][30][100]');
  assert.equal(await page.textContent('#watch-line'), 'Before line 100, after 3 lines run.');
  const variables = await page.$$eval('#variables dd', (cells) => cells.map((cell) => cell.textContent));
  assert.equal(variables.length, 26);
  assert.equal(variables[0], '5');
  assert.equal(variables[8], '1');
  assert.equal(variables[1], '0');
  assert.deepEqual(await page.$$eval('#gosub li', (items) => items.map((item) => item.textContent)), ['from line 30']);
  assert.deepEqual(await page.$$eval('#loops li', (items) => items.map((item) => item.textContent)),
                   ['i to 3 step 1, for on line 20']);
  // The answer: the loop's next turn waits at line 100 again, b and i changed
  // since that wait (marked, and said), a unchanged.
  await typeKeys(page, '7\n');
  await page.waitForFunction(() => document.getElementById('trace').textContent.startsWith('[10][20][30][100][110][40]'));
  await page.waitForFunction(() => document.getElementById('variables').querySelectorAll('dd')[1].textContent.startsWith('7'));
  const b = await page.$eval('#variables dd:nth-of-type(2)', (cell) => ({ text: cell.textContent, changed: cell.classList.contains('changed') }));
  assert.deepEqual(b, { text: '7 (changed)', changed: true });
  assert.equal(await page.textContent('#watch-line'), 'Before line 100, after 7 lines run.');
  const marks = await page.$$eval('#variables dd', (cells) => cells.map((cell) => cell.classList.contains('changed')));
  assert.deepEqual(marks.flatMap((changed, i) => (changed ? ['abcdefghijklmnopqrstuvwxyz'[i]] : [])), ['b', 'i']);
  assert.deepEqual(await page.$$eval('#gosub li', (items) => items.map((item) => item.textContent)), ['from line 30']);
  assert.deepEqual(await accessibilityProblems(page), []);
  // Unticked: the device is told, and a run adds nothing.
  await page.uncheck('#watch-box');
  await typeKeys(page, '8\n9\n');
  const before = await page.textContent('#trace');
  await typeKeys(page, 'run\n1\n2\n3\n');
  assert.equal(await page.textContent('#trace'), before);
  // Ticked again, the next run's trace starts on a line of its own.
  await page.check('#watch-box');
  await typeKeys(page, 'new\n10 a=1\nrun\n');
  await page.waitForFunction(() => document.getElementById('trace').textContent.endsWith('\n[10]'));
  noProblems(session);
});
