// The page in a real browser (the system's Chromium, headless), driven as a
// person would: typing into the terminal, pressing keys and buttons. What the
// terminal shows is read from the page's document (the widget's rows). Every
// test also checks that the page logged no error and asked for nothing
// outside the site.
//   MARIGOLD_SITE_URL    the served site (tests/web/run-browser-tests starts a server)
//   MARIGOLD_PLAIN_URL   the same site served without the isolation headers
//   MARIGOLD_SCREENSHOT  where to write a screenshot of the tour (optional)
//   MARIGOLD_WATCHING_SCREENSHOT  where to write one of a run paused at a breakpoint (optional)
'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { noProblems, openSession, Sizes, accessibilityProblems } = require('./page-session.cjs');

const siteUrl = process.env.MARIGOLD_SITE_URL;
const plainUrl = process.env.MARIGOLD_PLAIN_URL;
const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');

// Pages opened on a phone-sized screen with touch: there a person taps.
const touched = new WeakSet();

// A fresh browser with a profile of its own, and the page open; `size` one of
// Sizes (a tall desktop window when not given).
async function openPage(t, url = siteUrl, size = { viewport: { width: 1280, height: 1000 }, touch: false }) {
  const session = await openSession(t, { url, viewport: size.viewport, touch: size.touch });
  if (size.touch) {
    session.context.on('page', (page) => touched.add(page));
    touched.add(session.page);
  }
  await session.page.goto(url);
  await waitForScreen(session.page, (s) => s.includes('Ready'));
  return session;
}

// A click, or a tap where the page is touched.
async function press(page, selector) {
  if (touched.has(page)) await page.tap(selector);
  else await page.click(selector);
}

// The terminal's rows as the document holds them, a row that continues a
// line wrapped at the screen's edge joined to the row before, trailing blanks
// and blank rows at the end taken off.
async function screen(page) {
  const rows = await page.$$eval('.xterm-rows > div', (divs) => {
    const buffer = window.marigoldTerminal.buffer.active;
    const lines = [];
    divs.forEach((div, i) => {
      const text = div.textContent.replace(/\u00a0/g, ' ');
      const row = buffer.getLine(buffer.viewportY + i);
      if (i > 0 && row !== undefined && row.isWrapped) lines[lines.length - 1] += text;
      else lines.push(text);
    });
    return lines.map((line) => line.replace(/ +$/, ''));
  });
  while (rows.length > 0 && rows[rows.length - 1] === '') rows.pop();
  return rows.join('\n') + '\n';
}

// Everything the terminal holds, scrolled-off rows included, as lines ending
// in a line feed (wrapped rows joined), each marked when it starts in the
// colour of the console's standard error.
async function screenLines(page) {
  const lines = await page.evaluate(() => {
    const buffer = window.marigoldTerminal.buffer.active;
    const rows = [];
    for (let i = 0; i < buffer.length; i++) {
      const row = buffer.getLine(i);
      const text = row.translateToString(false);
      if (i > 0 && row.isWrapped) {
        rows[rows.length - 1].text += text;
      } else {
        const cell = row.getCell(0);
        rows.push({ text, error: cell !== undefined && cell.isFgRGB() && cell.getFgColor() === 0xffa07a });
      }
    }
    return rows.map((row) => ({ text: row.text.replace(/ +$/, '') + '\n', error: row.error }));
  });
  while (lines.length > 0 && lines[lines.length - 1].text === '\n') lines.pop();
  return lines;
}

async function waitForScreen(page, check, what = 'the expected screen') {
  const deadline = Date.now() + 20000;
  let last = '';
  while (Date.now() < deadline) {
    try {
      last = await screen(page);
    } catch (error) {
      // The page was reloading (the isolation shim does so once).
      await page.waitForTimeout(100);
      continue;
    }
    if (check(last)) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(`waited in vain for ${what}; the screen shows:\n${last}`);
}

// Types into the terminal; a line feed presses Enter.
async function type(page, text) {
  await press(page, '.xterm-screen');
  for (const part of text.split(/(\n)/)) {
    if (part === '\n') await page.keyboard.press('Enter');
    else if (part !== '') await page.keyboard.type(part);
  }
}

// Waits until the console is back at its prompt with nothing running.
async function waitForReady(page) {
  await page.waitForFunction(() => document.body.dataset.state === 'ready' && !document.getElementById('run').disabled);
}

// The screen's text from the first row holding `from` onwards (the last such row).
function after(screenText, from) {
  const at = screenText.lastIndexOf(from);
  return at < 0 ? '' : screenText.slice(at);
}

test('the README tour typed into the page prints what the README shows', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const heading = readme.indexOf('\n## A short tour\n');
  const open = readme.indexOf('```\n', heading) + 4;
  const transcript = readme.slice(open, readme.indexOf('```\n', open));
  const lines = transcript.split('\n').slice(0, -1);
  const typed = lines.filter((line, i) => i > 0 && lines[i - 1] === 'Ready');
  assert.ok(typed.includes('run'));
  for (const line of typed) {
    await type(page, line + '\n');
    await waitForScreen(page, (s) => s.endsWith('Ready\n') && s.split('Ready\n').length > 1, `the answer to ${line}`);
  }
  await waitForScreen(page, (s) => s === transcript, 'the tour');
  // How to start is said by the page, outside the terminal's bytes.
  assert.match(await page.textContent('#start-hint'), /^Start with a numbered line, 10 print 2\+2, then run\./);
  if (process.env.MARIGOLD_SCREENSHOT) {
    await page.setViewportSize({ width: 900, height: 520 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: process.env.MARIGOLD_SCREENSHOT });
  }
  noProblems(session);
});

test('lines are edited with the cursor keys, Home, End, Backspace and the history', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await type(page, '0 prnt 7');
  await page.keyboard.press('Home');
  await page.keyboard.type('1');            // 10 prnt 7
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.type('i');             // 10 print 7
  await page.keyboard.press('End');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('8');             // 10 print 8
  await page.keyboard.press('Enter');
  await type(page, 'list\n');
  await waitForScreen(page, (s) => s.endsWith('list\n10 print 8\nReady\n'), 'the edited line listed');
  // Up twice gives the line before the last; Down comes back.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Delete');
  await page.keyboard.type('9');             // 10 print 9
  await page.keyboard.press('Enter');
  await type(page, 'run\n');
  await waitForScreen(page, (s) => s.endsWith('Ready\n10 print 9\nReady\nrun\n9\nReady\n'), 'the recalled and edited line run');
  noProblems(session);
});

// Counts how often a 20 ms timer of the page runs in one second: the page
// answers while the program runs.
async function heartbeats(page) {
  return page.evaluate(() => new Promise((resolve) => {
    let beats = 0;
    const timer = setInterval(() => { beats += 1; }, 20);
    setTimeout(() => { clearInterval(timer); resolve(beats); }, 1000);
  }));
}

const endless = [
  { name: 'an endless loop', program: '10 x=x+1\n20 goto 10\n', stoppedBefore: /marigold: stopped before line (10|20)\n/ },
  { name: 'a print flood', program: '10 print 1234567890\n20 goto 10\n', stoppedBefore: /marigold: stopped before line (10|20)\n/ },
];
for (const how of ['Ctrl-C', 'the Stop button']) {
  for (const c of endless) {
    test(`${c.name} is stopped by ${how}, the page answering meanwhile, and the program stays`, async (t) => {
      const session = await openPage(t);
      const { page } = session;
      await type(page, c.program + 'run\n');
      await page.waitForFunction(() => document.body.dataset.state === 'running');
      assert.ok((await heartbeats(page)) >= 10, 'the page was starved while the program ran');
      if (how === 'Ctrl-C') await page.keyboard.press('Control+C');
      else await page.click('#stop');
      await waitForReady(page);
      const shown = await waitForScreen(page, (s) => c.stoppedBefore.test(s) && s.endsWith('Ready\n'), 'the stop');
      // On a line of its own, even when the run stopped in the middle of one.
      assert.match(shown, /(^|\n)\^C\n/);
      await type(page, 'list\n');
      await waitForScreen(page, (s) => s.endsWith('list\n' + c.program + 'Ready\n'), 'the program listed');
      noProblems(session);
    });
  }
}

// What the run printed and the terminal has not shown yet is dropped at
// Ctrl-C, as a terminal drops its output queue: after the ^C only the stop's
// message, and up to it the numbers as printed, none left out.
test('Ctrl-C drops the output the terminal has not shown yet', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await type(page, '10 print i\n20 i=i+1\n30 goto 10\nrun\n');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await page.waitForTimeout(300);
  await page.keyboard.press('Control+C');
  await waitForReady(page);
  const shown = await waitForScreen(page, (s) => s.endsWith('Ready\n'), 'the stop');
  await page.waitForTimeout(300);
  assert.equal(await screen(page), shown, 'output came after the stop');
  assert.match(shown, /\n\d+\n\^C\nmarigold: stopped before line (10|20|30)\nReady\n$/);
  // The last line may be cut where the drop fell.
  const numbers = shown.split('\n').filter((line) => /^\d+$/.test(line)).map(Number);
  assert.ok(numbers.length > 10, shown);
  for (let k = 1; k < numbers.length - 1; k++) assert.equal(numbers[k], numbers[k - 1] + 1, shown);
  assert.ok(String(numbers[numbers.length - 2] + 1).startsWith(String(numbers[numbers.length - 1])), shown);
  noProblems(session);
});

test('input waits for a line and key for one key; Ctrl-C stops a run waiting for input', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await type(page, '10 input x\n20 print x*2\n30 key k\n40 print k\nrun\n');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await page.waitForTimeout(200);
  assert.ok((await screen(page)).endsWith('run\n'), 'input did not wait');
  await type(page, '21\n');
  await waitForScreen(page, (s) => s.endsWith('run\n21\n42\n'), 'the answer');
  await page.keyboard.press('A');
  await waitForScreen(page, (s) => s.endsWith('run\n21\n42\n65\nReady\n'), 'the key');
  // Waiting for input, Ctrl-C ends the run.
  await type(page, 'run\n');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await page.keyboard.press('Control+C');
  await waitForScreen(page, (s) => s.endsWith('run\n^C\nmarigold: stopped at line 10, which waited for an input line\nReady\n'),
    'the stop during input');
  noProblems(session);
});

test('save keeps a file in the browser across a reload; load brings it back', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await type(page, '10 print 3\n20 print 4\nsave keep.bas\n');
  await page.waitForSelector('#files li >> text=keep.bas');
  // The program is kept for a reload once the page has listed it (the
  // Program panel shows that listing), a moment after the prompt.
  await page.waitForSelector('#program li[data-line="20"]');
  await page.reload();
  await waitForScreen(page, (s) => s.includes('Ready'));
  await page.waitForSelector('#files li >> text=keep.bas');
  // The program in memory is still there after the reload; load merges the file into it.
  await type(page, 'list\nload keep.bas\nlist\n');
  await waitForScreen(page, (s) => s.endsWith('list\n10 print 3\n20 print 4\nReady\nload keep.bas\nReady\nlist\n' +
                                               '10 print 3\n20 print 4\nReady\n'), 'the program loaded');
  // The file list's own button types the load.
  await type(page, 'new\n');
  await page.click('#files li button');
  await type(page, 'run\n');
  await waitForScreen(page, (s) => s.endsWith('load keep.bas\nReady\nrun\n3\n4\nReady\n'), 'the load from the list');
  noProblems(session);
});

test('upload loads a .bas file and lists it; download gives the program', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  const program = '10 print 11\n20 print "up"\n';
  await type(page, '5 old line\n');
  await page.setInputFiles('#upload-file', { name: 'mine.bas', mimeType: 'text/plain', buffer: Buffer.from(program) });
  await waitForScreen(page, (s) => s.endsWith('list\n' + program + 'Ready\n'), 'the uploaded program listed');
  await type(page, '30 print 3\n');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const saved = await download.path();
  assert.equal(fs.readFileSync(saved, 'latin1'), program + '30 print 3\n');
  assert.equal(download.suggestedFilename(), 'mine.bas');
  // A file over 1 MiB: a message, and the program stays.
  await page.setInputFiles('#upload-file', { name: 'huge.bas', mimeType: 'text/plain',
                                             buffer: Buffer.alloc(1024 * 1024 + 1, 'x') });
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('huge.bas'));
  assert.equal(await page.textContent('#status'), 'huge.bas is over 1 MiB: nothing was loaded.');
  await type(page, 'list\n');
  await waitForScreen(page, (s) => s.endsWith('list\n' + program + '30 print 3\nReady\n'), 'the program kept');
  noProblems(session);
});

test('the examples menu loads an example, which runs', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await page.selectOption('#examples', 'countdown.bas');
  const listing = fs.readFileSync(path.join(__dirname, '..', '..', 'examples', 'countdown.bas'), 'latin1');
  await waitForScreen(page, (s) => s.endsWith('list\n' + listing + 'Ready\n'), 'the example listed');
  await page.click('#run');
  await waitForScreen(page, (s) => s.endsWith('run\n5\n4\n3\n2\n1\nliftoff\nReady\n'), 'the example run');
  noProblems(session);
});

test('a shared link loads and lists the program, and with &run also runs it', async (t) => {
  const session = await openPage(t);
  const { page, context } = session;
  const program = '10 for i=1 to 2\n20 print i*100\n30 next i\n';
  await type(page, program);
  await page.click('#share');
  await page.waitForSelector('#share-link:not([hidden])');
  const link = await page.inputValue('#share-url');
  assert.match(link, /#program=[A-Za-z0-9_-]+$/);

  const opened = await context.newPage();
  await opened.goto(link);
  await waitForScreen(opened, (s) => s.endsWith('list\n' + program + 'Ready\n'), 'the shared program listed');
  assert.ok(!(await screen(opened)).includes('run\n'));

  const running = await context.newPage();
  await running.goto(link + '&run');
  await waitForScreen(running, (s) => s.endsWith('list\n' + program + 'Ready\nrun\n100\n200\nReady\n'), 'the shared program run');
  noProblems(session);
});

test('a refused link says why and loads nothing', async (t) => {
  const session = await openPage(t);
  const { context } = session;
  const packed = (text) => session.page.evaluate(async (text) => {
    const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }, text);
  // A line far over the longest, which the console will not load; a deflate
  // bomb (2 MiB of blanks, a few KiB packed).
  const overlong = await packed('10 ' + 'x'.repeat(5000) + '\n');
  const bomb = await packed('10 rem' + ' '.repeat(2 * 1024 * 1024) + '\n');
  const cases = [
    ['program=%%%', /^This link is damaged \(cut short or changed on the way\)/],
    ['program=AAAA-_', /^This link is damaged \(cut short or changed on the way\)/],
    [`program=${overlong}`, /^This link is damaged: its program cannot be loaded \(.*longer.*\); nothing was loaded\.$/],
    ['program=&x=<script>', /^This address is not a Marigold program link/],
    ['section-2', /^This address is not a Marigold program link/],
    [`program=${'A'.repeat(70000)}`, /^This link is too large: a link holds at most 64 KiB/],
    [`program=${bomb}`, /^This link is too large: a link holds at most 64 KiB, its program at most 1 MiB/],
  ];
  for (const [fragment, message] of cases) {
    const page = await context.newPage();
    await page.goto(`${siteUrl}#${fragment}`);
    await page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.match(await page.textContent('#status'), message, fragment.slice(0, 40));
    assert.match(await page.textContent('#status'), /nothing was loaded\.$/);
    await type(page, 'list\n');
    await waitForScreen(page, (s) => s === '\nMarigold v1.0\n\nReady\nlist\nReady\n', `an empty program after ${fragment.slice(0, 40)}`);
    await page.close();
  }
  noProblems(session);
});

// A program whose lines hold escape sequences that clear the screen, erase
// the line before, make a link and set the title, and a C1 control sent as
// UTF-8: shown, never obeyed, wherever it comes from.
const hostile = [
  '10 print "a\x1b[2Jb"',
  '20 rem \x1b]8;;http://example.invalid/\x07link\x1b]8;;\x07',
  '30 print "\x1b]0;owned\x07"',
  '40 rem hides 30\x1b[1A\x1b[2K',
  '50 print "\xc2\x9b2J"',
  '60 print "plain"',
].join('\n') + '\n';
const hostileListed = [
  '10 print "a^[[2Jb"',
  '20 rem ^[]8;;http://example.invalid/^Glink^[]8;;^G',
  '30 print "^[]0;owned^G"',
  '40 rem hides 30^[[1A^[[2K',
  '50 print "\ufffd2J"',
  '60 print "plain"',
].join('\n') + '\n';
const hostileRun = 'a^[[2Jb\n^[]0;owned^G\n\ufffd2J\nplain\n';
const hostileNotice = 'lines 10, 20, 30, 40, 50 hold control characters, shown as ^[ and the like and never obeyed: ' +
  'look at them with list before running it.';

async function notObeyed(page) {
  assert.equal(await page.title(), 'Marigold');
  assert.equal(await page.$$eval('#terminal a', (links) => links.length), 0);
}

for (const size of Sizes) {
  test(`program text never acts on the page (${size.name})`, async (t) => {
    const session = await openPage(t, siteUrl, size);
    const { page, context } = session;
    // Uploaded: listed visibly, one notice naming the lines; run, its output visible.
    await page.setInputFiles('#upload-file', { name: 'odd.bas', mimeType: 'text/plain', buffer: Buffer.from(hostile, 'latin1') });
    await waitForScreen(page, (s) => s.endsWith('list\n' + hostileListed + 'Ready\n'), 'the uploaded program listed');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('control'));
    assert.equal(await page.textContent('#status'), `Loaded odd.bas. Its ${hostileNotice}`);
    await type(page, 'run\n');
    await waitForScreen(page, (s) => s.endsWith('run\n' + hostileRun + 'Ready\n'), 'the run shown');
    await notObeyed(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    // Shared with &run: loaded, listed the same way, not run unasked.
    await press(page, '#share');
    await page.waitForSelector('#share-link:not([hidden])');
    const link = await page.inputValue('#share-url');
    const opened = await context.newPage();
    await opened.goto(link + '&run');
    await waitForScreen(opened, (s) => s.endsWith('list\n' + hostileListed + 'Ready\n'), 'the shared program listed');
    await opened.waitForFunction(() => document.getElementById('status').textContent.includes('control'));
    assert.equal(await opened.textContent('#status'), `The program from the link is loaded. Its ${hostileNotice}`);
    await opened.waitForTimeout(300);
    assert.ok((await screen(opened)).endsWith('list\n' + hostileListed + 'Ready\n'), 'the shared program ran unasked');
    await notObeyed(opened);
    noProblems(session);
  });
}

// The page is a person's session: a word for each line that does nothing,
// the checker's finding on a stored line, and the recovery file for a stray
// line that throws the program away, all on standard error in a colour of
// its own; standard output is what marigold gives with the same lines piped.
const twin = path.join(__dirname, '..', '..', 'build', 'web', 'cli', 'marigold.cjs');
const how = ': commands are lower case (run, list, new, load name, save name, quit); ' +
  'a program line begins with its number: 10 print 2+2, then run';
const strayLines = [
  ['help', `marigold: 'help' is not a command and has no line number, so it does not run${how}`],
  ['RUN', `marigold: 'RUN' is not a command and has no line number, so it does not run${how}`],
  ['10 print 5', null],
  ['20 PRINT "HI"', "marigold: line 20: 'P' starts no statement: the line does nothing (statements are lower case)"],
  ['rem', `marigold: 'rem' was taken as run${how}`],
  ['next i', "marigold: 'next i' was taken as new; the unsaved program was written to /home/marigold/recovered.bas; " +
             "type 'load /home/marigold/recovered.bas' to get it back"],
  ['list', null],
];
for (const size of Sizes) {
  test(`every line that does nothing gets a word, and a stray line loses nothing (${size.name})`, async (t) => {
    const session = await openPage(t, siteUrl, size);
    const { page } = session;
    // Typed one by one, each after the prompt its line before led to.
    const prompts = async () => (await screenLines(page)).filter((line) => line.text === 'Ready\n').length;
    for (const [i, [line]] of strayLines.entries()) {
      await type(page, line + '\n');
      const deadline = Date.now() + 20000;
      while ((await prompts()) < i + 2) {
        assert.ok(Date.now() < deadline, `no prompt after ${line}`);
        await page.waitForTimeout(50);
      }
    }
    const lines = await screenLines(page);
    // Each typed line, then its word (if any) in the colour of standard error.
    const said = lines.filter((line) => line.error).map((line) => line.text.slice(0, -1));
    assert.deepEqual(said, strayLines.filter(([, word]) => word !== null).map(([, word]) => word));
    // Standard output: the rest, less the typed lines, is byte for byte the
    // piped output of the same lines.
    const typed = new Set(strayLines.map(([line]) => line + '\n'));
    const out = lines.filter((line) => !line.error && !typed.has(line.text)).map((line) => line.text).join('');
    const piped = childProcess.spawnSync(process.execPath, [twin], {
      input: strayLines.map(([line]) => line + '\n').join(''), cwd: fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'marigold-twin-')),
    });
    assert.equal(piped.stderr.toString(), '');
    assert.equal(out, piped.stdout.toString('latin1'));
    assert.deepEqual(await accessibilityProblems(page), []);

    // The recovery file is in the browser's store, across a reload; its load line brings the program back.
    await fileListed(page, 'recovered.bas');
    await page.reload();
    await waitForScreen(page, (s) => s.includes('Ready'));
    await fileListed(page, 'recovered.bas');
    await type(page, 'load /home/marigold/recovered.bas\nlist\n');
    await waitForScreen(page, (s) => s.endsWith('list\n10 print 5\n20 PRINT "HI"\nReady\n'), 'the program back');
    noProblems(session);
  });
}

test('quit starts a fresh console, the unsaved program kept in the recovery file', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await type(page, '10 print 1\nquit\n');
  await waitForScreen(page, (s) => s.endsWith("quit\nmarigold: the unsaved program was written to /home/marigold/recovered.bas; " +
    "type 'load /home/marigold/recovered.bas' to get it back\n\nMarigold v1.0\n\nReady\n"), 'a new banner');
  await type(page, 'list\n');
  await waitForScreen(page, (s) => s.endsWith('Ready\nlist\nReady\n'), 'an empty program');
  await fileListed(page, 'recovered.bas');
  await type(page, 'load recovered.bas\nlist\n');
  await waitForScreen(page, (s) => s.endsWith('list\n10 print 1\nReady\n'), 'the program back');
  noProblems(session);
});

// A program's link, as Share makes it.
async function linkTo(page, program) {
  const packed = await page.evaluate(async (text) => {
    const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }, program);
  return `${siteUrl}#program=${packed}`;
}

// Waits for a file in the Files panel, opening its drawer first on a narrow screen.
async function fileListed(page, name) {
  if (await page.isVisible('#files-toggle') && (await page.getAttribute('#files-toggle', 'aria-expanded')) === 'false') {
    await press(page, '#files-toggle');
  }
  await page.waitForSelector(`#files li >> text=${name}`);
}

// The names in the Files panel.
async function filesListed(page) {
  return page.$$eval('#files li span', (spans) => spans.map((span) => span.textContent));
}

for (const size of Sizes) {
  test(`a reload keeps the program, the history and the screen, and a &run link does not run over edits (${size.name})`,
    async (t) => {
      const session = await openPage(t, siteUrl, size);
      const { page, context } = session;
      await type(page, '10 print 7\n20 print 8\n');
      await waitForScreen(page, (s) => s.endsWith('20 print 8\nReady\n'), 'the lines stored');
      await waitForReady(page);
      await page.waitForTimeout(300);
      await page.reload();
      // The screen before the reload, then the new console's banner.
      await waitForScreen(page, (s) => s.includes('10 print 7\nReady\n20 print 8\nReady\n\nMarigold v1.0\n\nReady\n'),
        'the screen kept');
      await waitForReady(page);
      // The history: Up gives the last line again.
      await press(page, '.xterm-screen');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await type(page, 'run\n');
      await waitForScreen(page, (s) => s.endsWith('Ready\n20 print 8\nReady\nrun\n7\n8\nReady\n'), 'the program kept');
      // Still not saved: new keeps it in the recovery file.
      await type(page, 'new\n');
      await waitForScreen(page, (s) => s.endsWith("new\nmarigold: the unsaved program was written to " +
        "/home/marigold/recovered.bas; type 'load /home/marigold/recovered.bas' to get it back\nReady\n"), 'the recovery');

      // A &run link: run once; edited; reloaded: the edits stay and it does not run again.
      const linked = await context.newPage();
      if (size.touch) touched.add(linked);
      await linked.goto(await linkTo(page, '10 print 1\n') + '&run');
      await waitForScreen(linked, (s) => s.endsWith('run\n1\nReady\n'), 'the linked program run');
      await type(linked, '20 print 2\n');
      await waitForScreen(linked, (s) => s.endsWith('20 print 2\nReady\n'), 'the edit');
      await waitForReady(linked);
      await linked.waitForTimeout(300);
      await linked.reload();
      await waitForScreen(linked, (s) => s.endsWith('\nMarigold v1.0\n\nReady\n'), 'the reloaded page');
      await linked.waitForTimeout(500);
      assert.ok((await screen(linked)).endsWith('\nMarigold v1.0\n\nReady\n'), 'the link was run again');
      await type(linked, 'list\n');
      await waitForScreen(linked, (s) => s.endsWith('list\n10 print 1\n20 print 2\nReady\n'), 'the edits kept');
      assert.deepEqual(await accessibilityProblems(linked), []);
      noProblems(session);
    });

  test(`files: two tabs keep each other's, every name is kept or refused, delete asks, downloads are named (${size.name})`,
    async (t) => {
      const session = await openPage(t, siteUrl, size);
      const { page: first, context } = session;
      const second = await context.newPage();
      if (size.touch) touched.add(second);
      await second.goto(siteUrl);
      await waitForScreen(second, (s) => s.includes('Ready'));
      await type(first, '10 print 1\nsave a.bas\n');
      await type(second, '10 print 2\nsave b.bas\n');
      await fileListed(first, 'b.bas');
      await fileListed(second, 'a.bas');
      // The other tab's file is there for load at once.
      await type(first, 'load b.bas\nlist\n');
      await waitForScreen(first, (s) => s.endsWith('list\n10 print 2\nReady\n'), "the other tab's file loaded");
      await second.close();

      // Names a person may type: kept across a reload; outside the store or in a folder: refused with a message.
      await type(first, 'save __proto__\nsave .hidden\nsave /tmp/x.bas\nsave sub/x.bas\n');
      await waitForScreen(first, (s) => /marigold: \/tmp\/x\.bas: [^\n]*Permission denied\n/.test(s) &&
        /marigold: sub\/x\.bas: [^\n]*\n/.test(s), 'the refusals');
      await first.reload();
      await waitForScreen(first, (s) => s.endsWith('\nMarigold v1.0\n\nReady\n'), 'the reloaded page');
      await fileListed(first, '__proto__');
      assert.deepEqual(await filesListed(first), ['.hidden', '__proto__', 'a.bas', 'b.bas']);
      await type(first, 'new\nload __proto__\nlist\n');
      await waitForScreen(first, (s) => s.endsWith('list\n10 print 2\nReady\n'), 'the file named __proto__');

      // Delete: asks first; declined, the file stays; accepted, it is gone, after a reload too.
      first.once('dialog', (dialog) => dialog.dismiss());
      await press(first, '#files li:has-text("a.bas") button[aria-label="delete a.bas"]');
      assert.deepEqual(await filesListed(first), ['.hidden', '__proto__', 'a.bas', 'b.bas']);
      first.once('dialog', (dialog) => {
        assert.match(dialog.message(), /^Delete a\.bas from this browser\?/);
        dialog.accept();
      });
      await press(first, '#files li:has-text("a.bas") button[aria-label="delete a.bas"]');
      await first.waitForFunction(() => ![...document.querySelectorAll('#files li span')].some((s) => s.textContent === 'a.bas'));
      await first.reload();
      await waitForScreen(first, (s) => s.endsWith('\nMarigold v1.0\n\nReady\n'), 'the reloaded page');
      await fileListed(first, 'b.bas');
      assert.deepEqual(await filesListed(first), ['.hidden', '__proto__', 'b.bas']);
      await type(first, 'load a.bas\n');
      await waitForScreen(first, (s) => /marigold: a\.bas: cannot open/.test(s), 'a.bas gone from the console too');

      // A file that is not text: refused in one plain message, the program kept.
      await first.setInputFiles('#upload-file', { name: 'photo.png', mimeType: 'image/png',
        buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]) });
      await first.waitForFunction(() => document.getElementById('status').textContent.includes('photo.png'));
      assert.equal(await first.textContent('#status'), 'photo.png is not a text file, so it is no program: nothing was loaded.');
      await type(first, 'list\n');
      await waitForScreen(first, (s) => s.endsWith('list\n10 print 2\nReady\n'), 'the program kept');

      // Download: named after the last name saved or loaded.
      await type(first, 'save named.bas\n');
      await fileListed(first, 'named.bas');
      const [download] = await Promise.all([first.waitForEvent('download'), press(first, '#download')]);
      assert.equal(download.suggestedFilename(), 'named.bas');

      // An example over an unsaved program: the program is kept in the recovery file, and the terminal says so.
      await type(first, '20 print 3\n');
      await waitForReady(first);
      await first.selectOption('#examples', 'countdown.bas');
      // (Read from all the terminal holds: on a phone the message may have scrolled off.)
      const message = "marigold: the unsaved program was written to /home/marigold/recovered.bas; " +
        "type 'load /home/marigold/recovered.bas' to get it back\nlist\n";
      const deadline = Date.now() + 20000;
      while (!(await screenLines(first)).map((line) => line.text).join('').includes(message)) {
        assert.ok(Date.now() < deadline, 'no recovery message');
        await first.waitForTimeout(50);
      }
      assert.deepEqual(await accessibilityProblems(first), []);
      noProblems(session);
    });
}

// On a phone: the terminal gets the width, the files fold into a drawer, text
// a phone keyboard inserts (without key events, or composed) arrives, and a
// row of keys gives what the phone's keyboard lacks.
test('phones: the terminal gets the width, a Files drawer, inserted and composed text, the extra keys', async (t) => {
  const size = Sizes.find((s) => s.touch);
  const session = await openPage(t, siteUrl, size);
  const { page, context } = session;
  assert.equal(await page.isVisible('#files-panel'), false);
  assert.ok((await page.$eval('#terminal', (e) => e.getBoundingClientRect().width)) >= size.viewport.width - 10);
  assert.ok(await page.evaluate(() => window.marigoldTerminal.cols) >= 40);
  await press(page, '#files-toggle');
  assert.equal(await page.isVisible('#files-panel'), true);
  assert.equal(await page.getAttribute('#files-toggle', 'aria-expanded'), 'true');
  await press(page, '#files-toggle');
  assert.equal(await page.isVisible('#files-panel'), false);

  await press(page, '.xterm-screen');
  await page.keyboard.insertText('10 print 5');
  await page.keyboard.press('Enter');
  const cdp = await context.newCDPSession(page);
  await page.keyboard.type('20 ');
  await cdp.send('Input.imeSetComposition', { text: 'pri', selectionStart: 3, selectionEnd: 3 });
  await cdp.send('Input.imeSetComposition', { text: 'print', selectionStart: 5, selectionEnd: 5 });
  await cdp.send('Input.insertText', { text: 'print' });
  await waitForScreen(page, (s) => s.endsWith('Ready\n20 print\n'), 'the composed word');
  await page.keyboard.type(' 6\nlist\n');
  await waitForScreen(page, (s) => s.endsWith('list\n10 print 5\n20 print 6\nReady\n'), 'the inserted and composed lines');

  // Up recalls the line before; Ctrl-C stops a run; Tab types a tab.
  await press(page, '#keys button[data-key="up"]');
  await page.keyboard.press('Enter');
  await waitForScreen(page, (s) => s.endsWith('list\n10 print 5\n20 print 6\nReady\nlist\n10 print 5\n20 print 6\nReady\n'),
    'the recalled line');
  await page.keyboard.type('30 goto 30\nrun\n');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await press(page, '#keys button[data-key="ctrl-c"]');
  await waitForScreen(page, (s) => /\^C\nmarigold: stopped before line 30\nReady\n$/.test(s), 'the stop');
  assert.equal(await terminalHasFocus(page), true);
  assert.deepEqual(await accessibilityProblems(page), []);
  noProblems(session);
});

// The Checker panel: --check's findings on the program in memory, from the
// same checker compiled in, kept current as lines are stored.
async function findingsShown(page) {
  return page.$$eval('#findings li', (items) => items.map((item) => item.textContent));
}
for (const size of Sizes) {
  test(`the checker panel says what --check says, kept current (${size.name})`, async (t) => {
    const session = await openPage(t, siteUrl, size);
    const { page } = session;
    if (await page.isVisible('#files-toggle')) await press(page, '#files-toggle');
    assert.equal(await page.isVisible('#findings-none'), true);
    const program = '10 PRINT 1\n20 goto 50\n30 print 1-2-3\n40 for i=1 to 3\n';
    await type(page, program);
    await page.waitForFunction(() => document.querySelectorAll('#findings li').length >= 4);
    // The twin's --check on the same program, the file's name and line taken off.
    const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'marigold-check-'));
    fs.writeFileSync(path.join(dir, 'p.bas'), program);
    const checked = childProcess.spawnSync(process.execPath, [twin, '--check', 'p.bas'], { cwd: dir });
    const expected = checked.stdout.toString('latin1').split('\n').filter((l) => l !== '').map((l) => l.replace(/^p\.bas:\d+: /, ''));
    assert.ok(expected.length >= 4, checked.stdout.toString());
    assert.deepEqual(await findingsShown(page), expected);
    // Lines typed put findings right: the panel follows.
    await type(page, '10 print 1\n20 goto 30\n30 print 1-(2-3)\n50 next i\n');
    await page.waitForFunction(() => document.querySelectorAll('#findings li').length === 0);
    assert.equal(await page.isVisible('#findings-none'), true);
    assert.deepEqual(await accessibilityProblems(page), []);
    noProblems(session);
  });
}

// Whether the terminal has the keyboard.
function terminalHasFocus(page) {
  return page.evaluate(() => document.activeElement !== null && document.activeElement.closest('#terminal') !== null);
}

for (const size of Sizes) {
  test(`keyboard and screen readers: Tab leaves the terminal, focus comes back, output is read politely once (${size.name})`,
    async (t) => {
      const session = await openPage(t, siteUrl, size);
      const { page } = session;
      await type(page, '10 print 42');
      // Tab goes on to the next part of the page, Shift-Tab back to the toolbar; no tab goes into the line.
      await page.keyboard.press('Tab');
      assert.equal(await terminalHasFocus(page), false);
      await press(page, '.xterm-screen');
      await page.keyboard.press('Shift+Tab');
      // The toolbar's last button: Share, or on a phone the Files drawer's.
      assert.equal(await page.evaluate(() => document.activeElement.id), size.touch ? 'files-toggle' : 'share');
      await press(page, '.xterm-screen');
      // Ctrl-I types a tab.
      await page.keyboard.type(' :');
      await page.keyboard.press('Control+KeyI');
      await page.keyboard.type('x\n');
      await waitForScreen(page, (s) => s.endsWith('Ready\n'), 'the line stored');
      const [download] = await Promise.all([page.waitForEvent('download'), press(page, '#download')]);
      assert.equal(fs.readFileSync(await download.path(), 'latin1'), '10 print 42 :\tx\n');
      // After each toolbar action the keys go to the terminal again, without a click.
      for (const button of ['#download', '#share', '#run']) {
        if (button === '#download') {
          await Promise.all([page.waitForEvent('download'), press(page, button)]);
        } else {
          await press(page, button);
        }
        if (button === '#share') await page.waitForSelector('#share-link:not([hidden])');
        await waitForReady(page);
        await page.waitForFunction(() => document.activeElement !== null && document.activeElement.closest('#terminal') !== null,
          null, { timeout: 5000 });
      }
      await page.keyboard.type('20 print 43\nrun\n');
      await waitForScreen(page, (s) => s.endsWith('run\n42\n43\nReady\n'), 'the run typed after the buttons');
      // The log: polite, each printed line once, in order.
      const log = await page.$eval('#output-log', (element) => ({
        role: element.getAttribute('role'), live: element.getAttribute('aria-live'),
        lines: [...element.children].map((line) => line.textContent),
      }));
      assert.equal(log.role, 'log');
      assert.equal(log.live, 'polite');
      assert.deepEqual(log.lines.slice(-4), ['Ready', '42', '43', 'Ready'].slice(-4));
      assert.equal(log.lines.filter((line) => line === '43').length, 1);
      // The rows: labelled, the empty ones hidden from assistive technology.
      assert.equal(await page.getAttribute('.xterm-rows', 'aria-label'), 'Terminal screen');
      assert.equal(await page.$$eval('.xterm-rows > div', (divs) =>
        divs.filter((div) => div.textContent.trim() === '' && div.getAttribute('aria-hidden') !== 'true').length), 0);
      assert.ok(await page.$$eval('.xterm-rows > div', (divs) => divs.some((div) => div.getAttribute('aria-hidden') === 'true')));
      assert.equal(await page.$$eval('[aria-live="assertive"]', (found) => found.length), 0);
      assert.deepEqual(await accessibilityProblems(page), []);
      noProblems(session);
    });
}

// The Reference panel: the records of docs/reference.txt, read here on their
// own, are what the panel shows; each example's button types new and the
// example, and the console prints the output the record claims (the lines
// after run, less the Ready lines and the answers typed to input or key).
function referenceRecords() {
  const records = [];
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'reference.txt'), 'utf8');
  for (const line of source.split('\n')) {
    const start = /^\[(\w+)\] (.+)$/.exec(line);
    if (start) records.push({ kind: start[1], name: start[2], form: '', example: [], output: [] });
    const field = /^(form|says|example|output): (.*)$/.exec(line);
    if (field && Array.isArray(records[records.length - 1][field[1]])) records[records.length - 1][field[1]].push(field[2]);
    else if (field) records[records.length - 1][field[1]] = field[2];
  }
  return records;
}

async function exampleRuns(page, record, how) {
  const before = (await screenLines(page)).length;
  await how();
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  const answers = record.example.slice(record.example.indexOf('run') + 1);
  const done = (lines) => {
    const texts = lines.slice(before).map((line) => line.text.replace(/\n$/, ''));
    const run = texts.lastIndexOf('run');
    if (run < 0 || texts[texts.length - 1] !== 'Ready') return null;
    const printed = texts.slice(run + 1).filter((text) => text !== 'Ready' && text !== '' && !answers.includes(text));
    return printed.length >= record.output.length ? printed : null;
  };
  const deadline = Date.now() + 20000;
  let printed = null;
  while ((printed = done(await screenLines(page))) === null) {
    assert.ok(Date.now() < deadline, `the ${record.name} example did not finish:\n${await screen(page)}`);
    await page.waitForTimeout(50);
  }
  await waitForReady(page);
  assert.deepEqual(printed, record.output, `the ${record.name} example`);
}

for (const size of Sizes) {
  test(`the Reference panel shows docs/reference.txt, and every example prints what it says (${size.name})`, async (t) => {
    const records = referenceRecords();
    const statements = records.filter((r) => r.kind === 'statement');
    assert.ok(statements.length > 0);
    const session = await openPage(t, siteUrl, size);
    const { page } = session;
    assert.equal(await page.isVisible('#reference-panel'), false);
    await press(page, '#reference-toggle');
    assert.equal(await page.isVisible('#reference-panel'), true);
    assert.equal(await page.getAttribute('#reference-toggle', 'aria-expanded'), 'true');
    assert.equal(await terminalHasFocus(page), true);
    assert.deepEqual(await page.$$eval('#reference-panel .statement h4', (hs) => hs.map((h) => h.textContent)),
      statements.map((r) => r.form));
    assert.deepEqual(await page.$$eval('#reference-panel .statement pre:first-of-type', (ps) => ps.map((p) => p.textContent)),
      statements.map((r) => r.example.join('\n')));
    for (const [kind, list, term] of [['command', 'commands', 'form'], ['key', 'keys', 'name'], ['limit', 'limits', 'name']]) {
      assert.deepEqual(await page.$$eval(`#reference-${list} dt`, (dts) => dts.map((dt) => dt.textContent)),
        records.filter((r) => r.kind === kind).map((r) => r[term]));
    }
    const panelText = await page.textContent('#reference-panel');
    for (const surprise of ['whole numbers only', 'lower case', 'one statement per line', 'quotes in print']) {
      assert.ok(panelText.includes(surprise), surprise);
    }
    assert.deepEqual(await accessibilityProblems(page), []);

    // From the keyboard: Tab from the terminal reaches the first example's
    // button, Enter on it runs it.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try');
    await exampleRuns(page, statements[0], () => page.keyboard.press('Enter'));
    assert.equal(await terminalHasFocus(page), true);
    // Every other example by its button (clicked, or tapped on a phone), a
    // program typed before it kept in the recovery file by new.
    await type(page, '10 print 99\n');
    const buttons = await page.$$('#reference-panel .statement button');
    for (let i = 1; i < statements.length; i++) {
      await buttons[i].scrollIntoViewIfNeeded();
      await exampleRuns(page, statements[i], () => (size.touch ? buttons[i].tap() : buttons[i].click()));
    }
    assert.ok((await screenLines(page)).some((line) => line.error && line.text.includes('recovered.bas')));

    // The documents it links to are there, and the panel closes again.
    for (const href of await page.$$eval('#reference-documents a', (links) => links.map((a) => a.href))) {
      const response = await page.request.get(href);
      assert.equal(response.status(), 200, href);
      assert.match(await response.text(), /^# /, href);
    }
    await press(page, '#reference-toggle');
    assert.equal(await page.isVisible('#reference-panel'), false);
    noProblems(session);
  });
}

// Where the page cannot run, it says in one line what it needs and how to
// get it, instead of waiting for ever; once visited, it runs offline.
for (const size of Sizes) {
  test(`from a file or plain http under another name the page says what it needs; it works offline (${size.name})`,
    async (t) => {
      const fileUrl = `file://${path.resolve(__dirname, '..', '..', 'build', 'web', 'site', 'index.html')}`;
      const fromDisk = await openSession(t, { url: fileUrl, viewport: size.viewport, touch: size.touch });
      await fromDisk.page.goto(fileUrl);
      await fromDisk.page.waitForFunction(() => document.getElementById('status').textContent !== '');
      assert.equal(await fromDisk.page.textContent('#status'),
        'Opened from a file, this page cannot run: it needs a web server. Run scripts/serve-web and open the ' +
        'address it prints, or put build/web/site on a host with HTTPS.');
      noProblems(fromDisk);

      const named = new URL(plainUrl);
      named.hostname = 'marigold.test';
      const remote = await openSession(t, { url: named.href, viewport: size.viewport, touch: size.touch,
                                            args: [`--host-resolver-rules=MAP marigold.test 127.0.0.1`] });
      await remote.page.goto(named.href);
      await remote.page.waitForFunction(() => document.getElementById('status').textContent !== '');
      assert.equal(await remote.page.textContent('#status'),
        'Served over plain http from marigold.test, this page cannot run: it needs HTTPS or this computer ' +
        '(localhost). Run scripts/serve-web here and open the address it prints, or serve the site over HTTPS.');
      assert.deepEqual(await accessibilityProblems(remote.page), []);
      noProblems(remote);

      // Visited once, then offline: a reload opens it from the cache, and it runs and loads an example.
      const session = await openPage(t, siteUrl, size);
      const { page, context } = session;
      assert.equal(await page.evaluate(async () => {
        await navigator.serviceWorker.ready;
        return (await caches.keys()).filter((name) => name.startsWith('marigold-site-')).length;
      }), 1);
      await context.setOffline(true);
      await page.reload();
      await waitForScreen(page, (s) => s.includes('Ready'), 'the page offline');
      // Offline indeed: what the cache does not hold is not to be had.
      const before = session.problems.length;
      assert.equal(await page.evaluate(() => fetch('not-in-the-cache.txt').then(() => 'fetched', () => 'refused')),
        'refused');
      await page.waitForTimeout(200);
      // The browser logs the refused request; that one is expected.
      const logged = session.problems.splice(before);
      assert.ok(logged.every((problem) => /net::ERR_FAILED/.test(problem)), logged.join('\n'));
      await type(page, '10 print 6*7\nrun\n');
      await waitForScreen(page, (s) => s.endsWith('run\n42\nReady\n'), 'a run offline');
      await page.selectOption('#examples', 'countdown.bas');
      const example = fs.readFileSync(path.join(__dirname, '..', '..', 'examples', 'countdown.bas'), 'latin1');
      await waitForScreen(page, (s) => s.endsWith('list\n' + example + 'Ready\n'), 'the example offline');
      await context.setOffline(false);
      noProblems(session);
    });
}

test('on a host without the isolation headers the page isolates itself and works', { skip: !plainUrl }, async (t) => {
  const session = await openPage(t, plainUrl);
  const { page } = session;
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
  await type(page, '10 print 6*7\nrun\n');
  await waitForScreen(page, (s) => s.endsWith('run\n42\nReady\n'), 'the run');
  noProblems(session);
});

// --- The debugger: the Program and Variables panels -------------------------

// A program with a subroutine and a loop; it prints 6.
const watched = '10 a=1\n20 gosub 100\n30 for i=1 to 3\n40 b=b+i\n50 next i\n60 print b\n70 end\n100 a=a+1\n110 return\n';

// Types `program` and waits until the Program panel lists every line of it.
async function typeProgram(page, program) {
  await type(page, program);
  const count = program.split('\n').filter((line) => line !== '').length;
  await page.waitForFunction((n) => document.querySelectorAll('#program li').length === n, count);
}

// Waits for the pause before `line` and gives what the page shows of it: the
// announcement, the highlighted line, a..z (a star on the changed ones), the
// gosub stack and the open loops.
async function pausedAt(page, line) {
  await page.waitForFunction((n) => document.getElementById('pause-status').textContent.startsWith(`Paused before line ${n},`) &&
    document.getElementById('continue').getAttribute('aria-disabled') === 'false', line);
  return page.evaluate(() => ({
    said: document.getElementById('pause-status').textContent,
    current: [...document.querySelectorAll('#program li.current')].map((li) => [li.dataset.line, li.getAttribute('aria-current')]),
    variables: Object.fromEntries([...document.querySelectorAll('#variables li')].map((li) => {
      const [name, value] = li.textContent.replace(', changed', '').split(' = ');
      return [name, value];
    })),
    gosubs: [...document.querySelectorAll('#gosubs li')].map((li) => li.textContent),
    loops: [...document.querySelectorAll('#loops li')].map((li) => li.textContent),
  }));
}

// The current line shown in the Program panel, within its visible part.
async function currentLineVisible(page) {
  return page.$eval('#program', (list) => {
    const item = list.querySelector('li.current');
    if (item === null) return false;
    const box = list.getBoundingClientRect();
    const at = item.getBoundingClientRect();
    return at.top >= box.top - 1 && at.bottom <= box.bottom + 1;
  });
}

for (const size of Sizes) {
  test(`a breakpoint set by clicking pauses the run; Step twice, Continue to the end; output as unwatched (${size.name})`,
    async (t) => {
      const session = await openPage(t, siteUrl, size);
      const { page } = session;
      // On a phone the panels are a drawer, opened by its button.
      if (await page.isVisible('#debugger-toggle')) {
        assert.equal(await page.isVisible('#program-heading'), false);
        await press(page, '#debugger-toggle');
        assert.equal(await page.getAttribute('#debugger-toggle', 'aria-expanded'), 'true');
      }
      await typeProgram(page, watched);
      // Unwatched (no breakpoint, full speed): what the piped twin prints.
      await press(page, '#run');
      await waitForScreen(page, (s) => s.endsWith('run\n6\nReady\n'), 'the unwatched run');
      const piped = childProcess.spawnSync(process.execPath, [twin], {
        input: watched + 'run\n', cwd: fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'marigold-twin-')),
      });
      assert.equal(piped.stderr.toString(), '');
      assert.ok(piped.stdout.toString('latin1').endsWith('Ready\n6\nReady\n'));
      assert.equal(await page.textContent('#pause-status'), '');

      // A breakpoint on line 100, set by its number.
      await press(page, '#program button[data-line="100"]');
      assert.equal(await page.getAttribute('#program button[data-line="100"]', 'aria-pressed'), 'true');
      await press(page, '#run');
      let paused = await pausedAt(page, 100);
      assert.equal(paused.said, 'Paused before line 100, 2 lines run.');
      assert.deepEqual(paused.current, [['100', 'step']]);
      assert.equal(paused.variables.a, '1');
      assert.equal(Object.keys(paused.variables).join(''), 'abcdefghijklmnopqrstuvwxyz');
      assert.deepEqual(paused.gosubs, ['gosub at line 20']);
      assert.deepEqual(paused.loops, []);
      assert.ok(await currentLineVisible(page));
      assert.deepEqual(await accessibilityProblems(page), []);

      // Step: line 100 runs, a changes.
      const screenshot = !size.touch && process.env.MARIGOLD_WATCHING_SCREENSHOT;
      if (screenshot) await page.setViewportSize({ width: 960, height: 780 });
      await press(page, '#step');
      paused = await pausedAt(page, 110);
      assert.equal(paused.said, 'Paused before line 110, 3 lines run; changed: a = 2.');
      assert.equal(await page.$eval('#variables li.changed', (li) => li.textContent), 'a = 2, changed*');
      assert.ok(await currentLineVisible(page));
      if (screenshot) {
        await page.waitForTimeout(300);
        await page.screenshot({ path: process.env.MARIGOLD_WATCHING_SCREENSHOT });
        await page.setViewportSize(size.viewport);
      }
      // Step: the return goes back after the gosub.
      await press(page, '#step');
      paused = await pausedAt(page, 30);
      assert.deepEqual(paused.gosubs, []);
      assert.deepEqual(paused.current, [['30', 'step']]);
      // Continue: to the end, printing what the unwatched run printed.
      await press(page, '#continue');
      await waitForScreen(page, (s) => s.endsWith('run\n6\nReady\nrun\n6\nReady\n'), 'the watched run');
      await waitForReady(page);
      assert.equal(await page.textContent('#pause-status'), 'The run ended.');
      assert.equal(await page.$$eval('#program li.current', (items) => items.length), 0);
      assert.deepEqual(await accessibilityProblems(page), []);
      noProblems(session);
    });
}

test('a paused run: Stop ends it as Ctrl-C does, the panels keep their place, typing ends it keeping the program',
  async (t) => {
    const session = await openPage(t);
    const { page } = session;
    await typeProgram(page, watched);
    // From the keyboard: past the speed, Tab goes through the line numbers; Space sets a breakpoint.
    await page.focus('#speed');
    for (const line of ['10', '20', '30', '40']) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.line), line);
    }
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#program button[data-line="40"]', 'aria-pressed'), 'true');
    await page.click('#run');
    let paused = await pausedAt(page, 40);
    assert.deepEqual(paused.loops, ['for i to 3 at line 30']);
    assert.equal(paused.variables.i, '1');
    // Other panels open and close; the pause stays where it was.
    await page.click('#reference-toggle');
    await page.click('#reference-toggle');
    assert.deepEqual(await pausedAt(page, 40), paused);
    // Stop: the console's own message; the paused line has not run (the run
    // stops between two lines, where it was held), the program is kept.
    await page.click('#stop');
    await waitForScreen(page, (s) => s.endsWith('run\n^C\nmarigold: stopped before line 40\nReady\n'), 'the stop');
    await waitForReady(page);
    await page.click('#program button[data-line="40"]');
    assert.equal(await page.getAttribute('#program button[data-line="40"]', 'aria-pressed'), 'false');

    // F10 at Ready starts the run paused before its first line; F10 steps, F8 continues.
    await page.keyboard.press('F10');
    paused = await pausedAt(page, 10);
    assert.equal(paused.said, 'Paused before line 10, 0 lines run.');
    await page.keyboard.press('F10');
    await pausedAt(page, 20);
    await page.keyboard.press('F8');
    await waitForScreen(page, (s) => s.endsWith('run\n6\nReady\n'), 'the stepped run');
    await waitForReady(page);

    // Typing while paused ends the run, and the line typed is stored as at Ready.
    await page.keyboard.press('F10');
    await pausedAt(page, 10);
    await type(page, '65 print a\n');
    await page.waitForSelector('#program li[data-line="65"]');
    assert.equal(await page.textContent('#status'), 'The paused run ended so that you can type; the program is kept.');
    assert.ok((await screen(page)).endsWith('run\n^C\nmarigold: stopped before line 10\nReady\n65 print a\nReady\n'));
    await type(page, 'run\n');
    await waitForScreen(page, (s) => s.endsWith('run\n6\n2\nReady\n'), 'the program with its new line');
    noProblems(session);
  });

test('a slowed run shows its line as it goes; Step pauses it and Stop ends it, also a fast watched run', async (t) => {
  const session = await openPage(t);
  const { page } = session;
  await typeProgram(page, '10 a=a+1\n20 goto 10\n30 print a\n');
  // The slider from the keyboard: one place slower than full speed.
  await page.focus('#speed');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute('#speed', 'aria-valuetext'), '200 lines a second');
  await page.click('#run');
  await page.waitForFunction(() => document.querySelector('#program li.current') !== null);
  await page.waitForFunction(() => Number(document.querySelector('#variables li').textContent.split(' = ')[1]) > 2);
  await page.click('#step');
  const paused = await page.waitForFunction(() => {
    const m = /^Paused before line (\d+),/.exec(document.getElementById('pause-status').textContent);
    return m && m[1];
  });
  assert.ok(['10', '20'].includes(await paused.jsonValue()));
  await page.click('#stop');
  await waitForScreen(page, (s) => /\^C\nmarigold: stopped before line (10|20)\nReady\n$/.test(s), 'the stop');
  await waitForReady(page);

  // Full speed with a breakpoint the run never reaches: watched, and Step still pauses it.
  await page.focus('#speed');
  await page.keyboard.press('End');
  assert.equal(await page.getAttribute('#speed', 'aria-valuetext'), 'full speed');
  await page.click('#program button[data-line="30"]');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await page.click('#step');
  await page.waitForFunction(() => /^Paused before line (10|20),/.test(document.getElementById('pause-status').textContent));
  await page.click('#continue');
  await page.waitForFunction(() => document.getElementById('continue').getAttribute('aria-disabled') === 'true');
  await page.click('#stop');
  await waitForScreen(page, (s) => /\^C\nmarigold: stopped before line (10|20)\nReady\n$/.test(s), 'the second stop');
  noProblems(session);
});

test('a link carries breakpoints: opening it sets them; what is no line of the program is ignored', async (t) => {
  const session = await openPage(t);
  const { page, context } = session;
  await typeProgram(page, watched);
  await page.click('#program button[data-line="20"]');
  await page.click('#program button[data-line="100"]');
  await page.click('#share');
  await page.waitForSelector('#share-link:not([hidden])');
  const link = await page.inputValue('#share-url');
  assert.match(link, /#program=[A-Za-z0-9_-]+&break=20,100$/);

  const opened = await context.newPage();
  await opened.goto(link);
  await waitForScreen(opened, (s) => s.endsWith('list\n' + watched + 'Ready\n'), 'the shared program listed');
  const pressed = () => opened.$$eval('#program button[aria-pressed="true"]', (b) => b.map((e) => e.dataset.line));
  await opened.waitForFunction(() => document.querySelectorAll('#program button[aria-pressed="true"]').length === 2);
  assert.deepEqual(await pressed(), ['20', '100']);

  // Values that name no line of the program are left out; &run pauses at the first.
  const odd = link.replace(/&break=.*$/, '&break=0,abc,99999,45,-3,,1e2,100&break=20&run');
  const running = await context.newPage();
  await running.goto(odd);
  await pausedAt(running, 20);
  assert.deepEqual(await running.$$eval('#program button[aria-pressed="true"]', (b) => b.map((e) => e.dataset.line)),
    ['20', '100']);
  await running.click('#continue');
  await pausedAt(running, 100);
  await running.click('#continue');
  await waitForScreen(running, (s) => s.endsWith('run\n6\nReady\n'), 'the run to its end');
  noProblems(session);
});
