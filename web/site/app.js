// The Marigold page: a terminal with the console in a worker, line editing in
// the page, Ctrl-C and Stop, the file store in this browser's storage,
// examples, upload, download and sharing by link.
'use strict';

const encoder = new TextEncoder();
// The file store: one key of localStorage per file, so that pages open in
// several tabs never write over each other's files (the earlier store, one
// key for all, is taken over once).
const FilePrefix = 'marigold.file:';
const OldStoreKey = 'marigold.files';
// This tab's session, kept across a reload (sessionStorage): the program in
// memory, the line history, the terminal's text, the link already opened and
// the name a download takes.
const SessionKeys = {
  program: 'marigold.program', history: 'marigold.history', screen: 'marigold.screen',
  link: 'marigold.link', name: 'marigold.name', breaks: 'marigold.breaks',
};
const ScreenLinesKept = 1000;
const StoreFolder = '/home/marigold';
const HistoryLimit = 1000;
// A shared link may be at most this long; a shared or uploaded program, as text.
const MaxLinkLength = 64 * 1024;
const MaxProgramLength = 1024 * 1024;

const statusLine = document.getElementById('status');
function say(text, problem = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('problem', problem);
}

// --- The terminal -----------------------------------------------------------

// What the console prints is shown, never obeyed: a control character in a
// program's text or output (a loaded, uploaded or shared program may hold
// any) would otherwise move the cursor, clear the screen, hide a line from
// `list` or make a link. Line feeds and tabs act; the other C0 controls and
// DEL are shown in caret notation (ESC as ^[), and C1 controls as U+FFFD, as
// bytes that are not UTF-8 are. Only the page's own line editing writes
// control sequences.
const Controls = /[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]/g;
function shown(text) {
  return text.replace(Controls, (c) => {
    const code = c.charCodeAt(0);
    if (code >= 0x80) return '\ufffd';
    return '^' + String.fromCharCode(code ^ 0x40);
  });
}
function holdsControls(text) {
  return /[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]/.test(text);
}
// The console's standard error (its messages and words for lines that do
// nothing) in a colour of its own; standard output as it is.
const ErrorColour = '\x1b[38;2;255;160;122m';
function asError(text) {
  return text === '' ? '' : ErrorColour + text + '\x1b[39m';
}

// Bytes of the console, as UTF-8 (as a terminal reads them), split at the
// marks the worker puts around standard error (a zero byte, then 1: standard
// error from here, 2: standard output again, 0: a zero byte of the output); a
// character or a mark cut between two chunks is kept for the next.
let outputDecoder = new TextDecoder();
let outputMark = false;
let outputIsError = false;
function resetOutput() {
  outputDecoder = new TextDecoder();
  outputMark = false;
  outputIsError = false;
}
function fromConsole(bytes) {
  let text = '';
  let from = 0;
  const take = (to, flush) => {
    const decoded = outputDecoder.decode(bytes.subarray(from, to), { stream: !flush });
    if (decoded === '') return;
    outputEndsLine = decoded.endsWith('\n');
    logOutput(shown(decoded));
    text += outputIsError ? asError(shown(decoded)) : shown(decoded);
  };
  for (let i = 0; i < bytes.length; i++) {
    if (outputMark) {
      outputMark = false;
      from = i + 1;
      if (bytes[i] === 0) {
        text += outputIsError ? asError('^@') : '^@';
      } else {
        take(i, true);
        outputIsError = bytes[i] === 1;
      }
    } else if (bytes[i] === 0) {
      take(i, false);
      outputMark = true;
    }
  }
  if (!outputMark) take(bytes.length, false);
  return text;
}
function fromUtf8(text) {
  return new TextDecoder().decode(fromLatin1(text));
}

const term = new Terminal({
  convertEol: true,
  scrollback: 5000,  // bounded: a flood of output keeps the last lines only
  cursorBlink: true,
  fontFamily: 'DejaVu Sans Mono, Menlo, Consolas, monospace',
  fontSize: 15,
  // The widget's own screen-reader mode reads every printed line at once,
  // interrupting speech, and its input path drops text a phone keyboard
  // inserts; the page offers the output itself (the log below).
  screenReaderMode: false,
  theme: { background: '#1d1f21', foreground: '#e6e6e6' },
});
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open(document.getElementById('terminal'));
// The widget, for the page's tests (which rows continue a wrapped line).
window.marigoldTerminal = term;

// Tab and Shift-Tab leave the terminal, as they leave any other part of the
// page; Ctrl-I types a tab into a line, as it does at a terminal.
term.attachCustomKeyEventHandler((event) => event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey);

// For screen readers: the rows are a labelled part of the page whose empty
// rows are hidden, and each line the console prints is read once, politely,
// from a log of its own.
const rows = document.querySelector('#terminal .xterm-rows');
rows.setAttribute('role', 'group');
rows.setAttribute('aria-label', 'Terminal screen');
function hideEmptyRows() {
  for (const row of rows.children) {
    if (row.textContent.trim() === '') row.setAttribute('aria-hidden', 'true');
    else row.removeAttribute('aria-hidden');
  }
}
term.onRender(hideEmptyRows);
const outputLog = document.getElementById('output-log');
const LogLinesKept = 100;
let logLine = '';
function logOutput(text) {
  const lines = (logLine + text).split('\n');
  logLine = lines.pop();
  // Of a flood, only the lines the log keeps are made.
  for (const line of lines.slice(-LogLinesKept)) {
    const item = document.createElement('p');
    item.textContent = line === '' ? ' ' : line;
    outputLog.append(item);
  }
  while (outputLog.childElementCount > LogLinesKept) outputLog.firstElementChild.remove();
}
fit.fit();
// The terminal takes the room its box has, whenever that changes (a window
// resized, a status line grown to two lines).
new ResizeObserver(() => fit.fit()).observe(document.getElementById('terminal'));
// Backspace may go back over the end of a wrapped line while a line is edited.
term.write('\x1b[?45h');

// --- The console in its worker ----------------------------------------------

let shared = null;
let control = null;
let worker = null;
let heap = null;
let want = null;          // what the console waits for: {mode, inRun}, or null while it works
let running = false;      // a program runs
const outbox = [];        // messages for the console, sent one at a time when it waits
let typeahead = '';       // keys typed while the console was busy
const quietWaiters = [];  // quiet commands sent, in order, waiting for their output
let files = loadStore();
let ready = null;         // resolves at the first prompt
// Until the session kept across a reload (and a link's program) is restored,
// what is typed waits, so that it runs on the restored program, not before it.
let restoring = true;
const firstReady = new Promise((resolve) => { ready = resolve; });

function startConsole() {
  shared = Channel.create();
  control = new Int32Array(shared.control);
  debug = new Int32Array(shared.debug);
  writeDebugSettings();
  taken = 0;
  resetOutput();
  writing = false;
  want = null;
  running = false;
  worker = new Worker('console-worker.js');
  worker.onmessage = (event) => onWorkerMessage(event.data);
  worker.onerror = (event) => say(`The console failed: ${event.message}`, true);
  worker.postMessage({ shared, files: [...files], store: StoreFolder });
}

function onWorkerMessage(message) {
  switch (message.type) {
  case 'memory':
    heap = new Int32Array(message.buffer);
    break;
  case 'want':
    drainOutput(true);
    want = { mode: message.mode, inRun: message.inRun };
    if (!message.inRun) setRunning(false);
    if (!message.inRun && programMayHaveChanged && outbox.length === 0) keepProgram();
    sendNext();
    if (want !== null) startEditing();
    if (!message.inRun && ready !== null) {
      ready();
      ready = null;
    }
    break;
  case 'run':
    setRunning(message.running);
    break;
  case 'files':
    saveStore(new Map(message.files));
    showFiles();
    break;
  case 'findings':
    showFindings(message.findings);
    break;
  case 'watched':
    onWatchedRun(message.on);
    break;
  case 'paused':
    onPaused(message.line);
    break;
  case 'resumed':
    debugView.paused = 0;
    updateDebugButtons();
    break;
  case 'captured':
    quietWaiters.shift()(message);
    break;
  case 'exited':
    // After quit, a new console: the program is gone, as it is natively.
    drainOutput(true);
    worker.terminate();
    outbox.length = 0;
    quietWaiters.length = 0;
    editing = null;
    startConsole();
    break;
  case 'failed':
    say(`The console could not start: ${message.message}`, true);
    break;
  }
}

// Hands the next queued message to the console when it waits for one.
// Commands of the buttons wait for the prompt; a running program's input
// takes only what is typed.
function sendNext() {
  if (want === null) return;
  const index = outbox.findIndex((m) => !want.inRun || !m.atPrompt);
  if (index < 0) return;
  const [message] = outbox.splice(index, 1);
  const bytes = encoder.encode(JSON.stringify(message));
  if (bytes.length > Channel.MAILBOX_SIZE) {
    say('That is too large to hand to the console.', true);
    return;
  }
  new Uint8Array(shared.mailbox).set(bytes);
  Atomics.store(control, Channel.MAIL_LENGTH, bytes.length);
  Atomics.store(control, Channel.MAIL_FULL, 1);
  // One message at a time: the next waits until the console asks again.
  want = null;
  // A line the person sees typed ends the line being edited; the page's own
  // messages (quiet commands, files) leave it as it is.
  if (message.type === 'line' ? !message.quiet : !['file', 'remove', 'check'].includes(message.type)) {
    if (message.echo !== undefined) {
      if (editing !== null) editing.replace('');
      term.write(message.echo + '\r\n');
    }
    editing = null;
  }
  Atomics.add(control, Channel.WAKE, 1);
  Atomics.notify(control, Channel.WAKE);
}

function send(message) {
  if (message.type === 'line' && !message.quiet && !running) noteCommand(message.text.replace(/\n$/, ''));
  outbox.push(message);
  sendNext();
}

// After a command typed at the prompt, the program may have changed: once the
// console is back at its prompt, its listing is kept for a reload. Load and
// save name the file a download is named after.
let programMayHaveChanged = false;
let downloadName = sessionValue(SessionKeys.name, 'program.bas');
function noteCommand(line) {
  programMayHaveChanged = true;
  if ((line.startsWith('lo') || line.startsWith('s')) && line.length > 5) nameDownload(line.slice(5));
}
function nameDownload(name) {
  const base = name.split('/').pop().trim();
  if (base === '' || base === '.' || base === '..') return;
  downloadName = base;
  keepInSession(SessionKeys.name, base);
}
async function keepProgram() {
  programMayHaveChanged = false;
  const text = await listing();
  keepInSession(SessionKeys.program, text);
  showProgram(text);
  send({ type: 'check', text });
  return text;
}

// The Checker panel: what marigold --check says of the program in memory,
// each finding naming its line, kept current as lines are stored.
function showFindings(findings) {
  const list = document.getElementById('findings');
  list.replaceChildren();
  for (const [, text] of findings) {
    const item = document.createElement('li');
    item.textContent = shown(text);
    list.append(item);
  }
  document.getElementById('findings-none').hidden = findings.length > 0;
  debugView.findings = findings;
  renderProgram();
}

// A command the person does not see: its output comes back instead of going
// to the terminal. Only at the prompt.
function quiet(text) {
  return new Promise((resolve) => {
    quietWaiters.push(resolve);
    send({ type: 'line', text: text + '\n', quiet: true, atPrompt: true });
  });
}

// Types a command into the terminal, as if the person had, when the console
// asks for its next line.
function typeCommand(text) {
  send({ type: 'line', text: text + '\n', echo: text, atPrompt: true });
}

// Ctrl-C and Stop: the run's stop flag, set in the console's own memory.
function interrupt() {
  const flag = Atomics.load(control, Channel.STOP_FLAG);
  typeahead = '';
  if (flag === 0 || heap === null) return false;
  Atomics.store(heap, flag >> 2, 1);
  Atomics.store(control, Channel.INTERRUPT, 1);
  // What the run printed and the terminal has not shown yet is dropped, as a
  // terminal drops its output queue on Ctrl-C.
  taken = Atomics.load(control, Channel.OUT_HEAD);
  resetOutput();
  Atomics.store(control, Channel.OUT_TAIL, taken);
  Atomics.notify(control, Channel.OUT_TAIL);
  Atomics.add(control, Channel.WAKE, 1);
  Atomics.notify(control, Channel.WAKE);
  return true;
}

// --- Output: from the ring to the terminal at the terminal's pace -----------

let taken = 0;        // bytes of the ring handed to the terminal, in all
let outputEndsLine = true;  // the console's last output ended its line
let writing = false;  // the terminal still takes in the last chunk
function drainOutput(all) {
  if (control === null || (writing && !all)) return;
  const ring = new Uint8Array(shared.ring);
  const head = Atomics.load(control, Channel.OUT_HEAD);
  const n = (head - taken) | 0;
  if (n <= 0) return;
  const chunk = new Uint8Array(n);
  for (let i = 0; i < n; i++) chunk[i] = ring[(taken + i) & (Channel.RING_SIZE - 1)];
  taken = head;
  const release = () => {
    // The ring has room again once the terminal has taken the chunk in (a
    // Ctrl-C may have emptied it meanwhile).
    if (((head - Atomics.load(control, Channel.OUT_TAIL)) | 0) > 0) {
      Atomics.store(control, Channel.OUT_TAIL, head);
      Atomics.notify(control, Channel.OUT_TAIL);
    }
  };
  const text = fromConsole(chunk);
  if (all) {
    term.write(text);
    release();
    return;
  }
  writing = true;
  term.write(text, () => {
    writing = false;
    release();
  });
}
setInterval(() => drainOutput(false), 8);

// --- Line editing in the page -----------------------------------------------

let editing = null;
const lineHistory = (() => {
  try {
    const kept = JSON.parse(sessionValue(SessionKeys.history, '[]'));
    return Array.isArray(kept) ? kept.filter((line) => typeof line === 'string').slice(-HistoryLimit) : [];
  } catch (error) {
    return [];
  }
})();

class LineEdit {
  constructor(forCommand) {
    this.text = '';
    this.pos = 0;
    this.forCommand = forCommand;
    this.historyAt = lineHistory.length;
  }
  back(n) { return '\b'.repeat(n); }
  insert(chars) {
    const rest = this.text.slice(this.pos);
    this.text = this.text.slice(0, this.pos) + chars + rest;
    this.pos += chars.length;
    term.write(chars + rest + this.back(rest.length));
  }
  erase(before) {
    if (before ? this.pos === 0 : this.pos === this.text.length) return;
    if (before) {
      this.pos -= 1;
      term.write('\b');
    }
    const rest = this.text.slice(this.pos + 1);
    this.text = this.text.slice(0, this.pos) + rest;
    term.write(rest + ' ' + this.back(rest.length + 1));
  }
  move(to) {
    to = Math.max(0, Math.min(this.text.length, to));
    if (to < this.pos) term.write(this.back(this.pos - to));
    else term.write(this.text.slice(this.pos, to));
    this.pos = to;
  }
  replace(text) {
    const old = this.text.length;
    this.move(0);
    const pad = Math.max(0, old - text.length);
    term.write(text + ' '.repeat(pad) + this.back(pad));
    this.text = text;
    this.pos = text.length;
  }
  recall(step) {
    const at = this.historyAt + step;
    if (at < 0 || at > lineHistory.length) return;
    if (this.historyAt === lineHistory.length) this.draft = this.text;
    this.historyAt = at;
    this.replace(at === lineHistory.length ? this.draft || '' : lineHistory[at]);
  }
  finish() {
    this.move(this.text.length);
    term.write('\r\n');
    if (this.forCommand && this.text !== '' && lineHistory[lineHistory.length - 1] !== this.text) {
      lineHistory.push(this.text);
      if (lineHistory.length > HistoryLimit) lineHistory.shift();
      keepInSession(SessionKeys.history, JSON.stringify(lineHistory));
    }
    return this.text;
  }
}

function startEditing() {
  if (want.mode === 'line' && editing === null) editing = new LineEdit(!want.inRun);
  if (restoring) return;
  const keys = typeahead;
  typeahead = '';
  if (keys !== '') onKeys(keys);
}

const KeySequences = {
  '\x1b[D': (e) => e.move(e.pos - 1),
  '\x1b[C': (e) => e.move(e.pos + 1),
  '\x1b[H': (e) => e.move(0),
  '\x1bOH': (e) => e.move(0),
  '\x1b[1~': (e) => e.move(0),
  '\x1b[F': (e) => e.move(e.text.length),
  '\x1bOF': (e) => e.move(e.text.length),
  '\x1b[4~': (e) => e.move(e.text.length),
  '\x1b[A': (e) => e.recall(-1),
  '\x1b[B': (e) => e.recall(1),
  '\x1b[3~': (e) => e.erase(false),
};

function onKeys(data) {
  if (data === '\x03') {
    onCtrlC();
    return;
  }
  // Typing while a run is paused ends the run, as Stop does; what is typed
  // goes to the prompt that follows, as at Ready.
  if (debugView.paused !== 0 && !data.startsWith('\x1b')) {
    debugView.paused = 0;
    updateDebugButtons();
    onCtrlC();
    typeahead = data;
    say('The paused run ended so that you can type; the program is kept.');
    return;
  }
  if (want === null || restoring) {
    typeahead += data;
    return;
  }
  if (want.mode === 'key') {
    // A key that sends several codes gives its first; Enter gives a line feed,
    // as a terminal's keyboard does.
    send({ type: 'key', text: data[0] === '\r' ? '\n' : data[0] });
    if (data.length > 1 && data[0] !== '\x1b') typeahead += data.slice(1);
    return;
  }
  if (editing === null) editing = new LineEdit(!want.inRun);
  if (data.startsWith('\x1b')) {
    const action = KeySequences[data];
    if (action) action(editing);
    return;
  }
  for (let i = 0; i < data.length; i++) {
    const c = data[i];
    if (c === '\r' || c === '\n') {
      if (c === '\n' && i > 0 && data[i - 1] === '\r') continue;
      const line = editing.finish();
      editing = null;
      send({ type: 'line', text: line + '\n' });
      const rest = data.slice(i + 1);
      if (rest !== '') {
        if (want === null) typeahead += rest;
        else onKeys(rest);
      }
      return;
    }
    if (c === '\x7f' || c === '\b') editing.erase(true);
    else if (c === '\x01') editing.move(0);
    else if (c === '\x05') editing.move(editing.text.length);
    else if (c === '\x15') editing.replace('');
    else if (c >= ' ' || c === '\t') {
      let j = i;
      while (j < data.length && data[j] >= ' ' && data[j] !== '\x7f') j++;
      if (j === i) j = i + 1;
      editing.insert(data.slice(i, j));
      i = j - 1;
    }
  }
}

function onCtrlC() {
  if (interrupt()) {
    if (editing !== null) editing.move(editing.text.length);
    // A flood stopped in the middle of a line: ^C on a line of its own, not
    // inside a number.
    else if (!outputEndsLine) term.write('\r\n');
    editing = null;
    outputEndsLine = true;
    term.write('^C\r\n');
    return;
  }
  // At the prompt: the typed line is dropped.
  if (editing !== null) {
    editing.move(editing.text.length);
    term.write('^C\r\n');
    editing = new LineEdit(editing.forCommand);
  }
}

term.onData(onKeys);

function setRunning(on) {
  running = on;
  document.getElementById('stop').disabled = !on;
  document.getElementById('run').disabled = on;
  document.body.dataset.state = on ? 'running' : 'ready';
  updateDebugButtons();
}

// The buttons act only at the prompt, never in the middle of a run; what
// they type waits while the console still works on a command.
function atPrompt() {
  if (!running && (want === null || !want.inRun)) return true;
  say('Stop the program first (Stop or Ctrl-C).', true);
  return false;
}

// --- Phones -----------------------------------------------------------------

// The Files drawer of narrow screens.
const filesToggle = document.getElementById('files-toggle');
filesToggle.addEventListener('click', () => {
  const open = document.getElementById('files-panel').classList.toggle('open');
  filesToggle.setAttribute('aria-expanded', String(open));
});

// The Program and Variables drawer of narrow screens; a pause opens it.
const debuggerToggle = document.getElementById('debugger-toggle');
function openDebugger(open) {
  document.getElementById('debugger').classList.toggle('open', open);
  debuggerToggle.setAttribute('aria-expanded', String(open));
}
debuggerToggle.addEventListener('click', () => {
  openDebugger(!document.getElementById('debugger').classList.contains('open'));
});

// --- The Reference panel -------------------------------------------------------

// Made from docs/reference.txt (reference.js, written at build time), the one
// source that the manual page and docs/language.md carry too. An example's
// button types new and the example's lines as a person would, so what it
// prints is the console's own.
function showReference() {
  const reference = self.MarigoldReference || [];
  const statements = document.getElementById('reference-statements');
  for (const record of reference.filter((r) => r.kind === 'statement')) {
    const item = document.createElement('article');
    item.className = 'statement';
    const form = document.createElement('h4');
    form.textContent = record.form;
    const says = document.createElement('p');
    says.textContent = record.says;
    const example = document.createElement('div');
    example.className = 'example';
    const typed = document.createElement('pre');
    typed.textContent = record.example.join('\n');
    const prints = document.createElement('pre');
    prints.className = 'prints';
    prints.textContent = record.output.length > 0 ? record.output.join('\n') : '(nothing)';
    const label = document.createElement('span');
    label.className = 'hint';
    label.textContent = 'prints';
    const tryIt = document.createElement('button');
    tryIt.type = 'button';
    tryIt.textContent = 'Try';
    tryIt.setAttribute('aria-label', `Try the ${record.name} example: types new and its lines`);
    tryIt.addEventListener('click', () => tryExample(record.example));
    example.append(typed, label, prints, tryIt);
    item.append(form, says, example);
    statements.append(item);
  }
  for (const [kind, list, term] of [['command', 'reference-commands', 'form'], ['key', 'reference-keys', 'name'],
    ['limit', 'reference-limits', 'name']]) {
    const entries = document.getElementById(list);
    for (const record of reference.filter((r) => r.kind === kind)) {
      const name = document.createElement('dt');
      name.textContent = record[term];
      const says = document.createElement('dd');
      says.textContent = record.says;
      entries.append(name, says);
    }
  }
}
showReference();

// At the prompt only, as the toolbar's buttons: what is being typed is
// replaced, and the lines go in as typed keys (an answer to input or key
// after run included).
function tryExample(lines) {
  if (!atPrompt()) return;
  if (editing !== null) editing.replace('');
  term.focus();
  onKeys(['new', ...lines].join('\r') + '\r');
}

const referenceToggle = document.getElementById('reference-toggle');
referenceToggle.addEventListener('click', () => {
  const panel = document.getElementById('reference-panel');
  panel.hidden = !panel.hidden;
  referenceToggle.setAttribute('aria-expanded', String(!panel.hidden));
  term.focus();
});

// The keys a phone keyboard lacks. Pressing one keeps the focus (and the
// phone's keyboard) in the terminal.
const ExtraKeys = { esc: '\x1b', up: '\x1b[A', down: '\x1b[B', tab: '\t' };
for (const button of document.querySelectorAll('#keys button')) {
  button.addEventListener('pointerdown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    const key = button.dataset.key;
    if (key === 'ctrl-c') onCtrlC();
    else onKeys(ExtraKeys[key]);
    term.focus();
  });
}

// --- The file store ---------------------------------------------------------

function sessionValue(key, fallback) {
  try {
    const value = sessionStorage.getItem(key);
    return value === null ? fallback : value;
  } catch (error) {
    return fallback;
  }
}

function keepInSession(key, value) {
  try {
    sessionStorage.setItem(key, value);
  } catch (error) {
    // Too large for this tab's storage: a reload then starts without it.
  }
}

function loadStore() {
  const stored = new Map();
  try {
    const old = localStorage.getItem(OldStoreKey);
    if (old !== null) {
      const parsed = JSON.parse(old);
      if (parsed !== null && typeof parsed === 'object') {
        for (const name of Object.keys(parsed)) {
          if (typeof parsed[name] === 'string' && localStorage.getItem(FilePrefix + name) === null) {
            localStorage.setItem(FilePrefix + name, parsed[name]);
          }
        }
      }
      localStorage.removeItem(OldStoreKey);
    }
  } catch (error) {
    // An unreadable old store is left as it is.
  }
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key.startsWith(FilePrefix)) stored.set(key.slice(FilePrefix.length), localStorage.getItem(key));
    }
  } catch (error) {
    say('This browser keeps no files for this page: its storage is switched off.', true);
  }
  return stored;
}

// The console's folder as it is now: what changed is written, what this tab
// had and the folder no longer holds is removed; other tabs' files stay.
function saveStore(now) {
  try {
    for (const [name, data] of now) {
      if (files.get(name) !== data) localStorage.setItem(FilePrefix + name, data);
    }
    for (const name of files.keys()) {
      if (!now.has(name)) localStorage.removeItem(FilePrefix + name);
    }
  } catch (error) {
    say('This browser would not keep the files: its storage is full or switched off.', true);
  }
  files = now;
}

// Another tab saved or deleted a file: this tab's console gets it too.
window.addEventListener('storage', (event) => {
  if (event.storageArea !== localStorage || event.key === null || !event.key.startsWith(FilePrefix)) return;
  const name = event.key.slice(FilePrefix.length);
  if (event.newValue === null) {
    files.delete(name);
    send({ type: 'remove', name });
  } else {
    files.set(name, event.newValue);
    send({ type: 'file', path: `${StoreFolder}/${name}`, data: event.newValue });
  }
  showFiles();
});

function showFiles() {
  const list = document.getElementById('files');
  list.replaceChildren();
  for (const name of [...files.keys()].sort()) {
    const item = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = name;
    const load = document.createElement('button');
    load.type = 'button';
    load.textContent = 'load';
    load.title = `Type load ${name}`;
    load.setAttribute('aria-label', `load ${name}`);
    load.addEventListener('click', () => {
      if (atPrompt()) typeCommand(`load ${name}`);
      term.focus();
    });
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'delete';
    remove.title = `Delete ${name} from this browser`;
    remove.setAttribute('aria-label', `delete ${name}`);
    remove.addEventListener('click', () => {
      if (window.confirm(`Delete ${name} from this browser? It cannot be brought back.`)) {
        try {
          localStorage.removeItem(FilePrefix + name);
        } catch (error) {
          // The console's report removes it again.
        }
        files.delete(name);
        send({ type: 'remove', name });
        showFiles();
        say(`${name} is deleted.`);
      }
      term.focus();
    });
    item.append(label, load, remove);
    list.append(item);
  }
}

// --- Programs in and out ----------------------------------------------------

// Replaces the program with `text` through the console's own load, and lists
// it. Returns the console's complaints about the program, or null when the
// program in memory could not be replaced; with `strict`, a program it
// complains about is not kept.
async function loadProgram(text, name, strict, shownAs = name) {
  const path = `/tmp/incoming/${name}`;
  // The console's messages name the file as the person knows it.
  const named = (message) => message.split(path).join(shownAs);
  send({ type: 'file', path, data: text, atPrompt: true });
  // An unsaved program is kept in the recovery file first, and the console
  // says so; where it cannot be, new refuses once, and nothing is loaded.
  const cleared = await quiet('new');
  if (cleared.err !== '') term.write(asError(shown(fromUtf8(cleared.err))));
  if ((await listing()) !== '') return null;
  const loaded = await quiet(`load ${path}`);
  if (strict && loaded.err !== '') {
    await quiet('new');
    return named(loaded.err);
  }
  if (loaded.err !== '') term.write(asError(shown(fromUtf8(named(loaded.err)))));
  typeCommand('list');
  return '';
}

// The numbers of the program's lines that hold control characters, which
// the terminal shows rather than obeys: what a person should look at before
// running a program from elsewhere.
async function linesWithControls() {
  const numbers = [];
  for (const line of (await listing()).split('\n')) {
    const match = /^(\d+) (.*)$/s.exec(line);
    if (match !== null && holdsControls(fromUtf8(match[2]))) numbers.push(match[1]);
  }
  return numbers;
}

// One sentence on a program from elsewhere: what happened, and the lines
// holding control characters, if any.
async function loadedNotice(what) {
  const numbers = await linesWithControls();
  if (numbers.length === 0) return { text: what, problem: false };
  const lines = numbers.length === 1 ? `line ${numbers[0]} holds` : `lines ${numbers.join(', ')} hold`;
  return {
    text: `${what} Its ${lines} control characters, shown as ^[ and the like and never obeyed: look at them with list before running it.`,
    problem: true,
  };
}

const NotReplaced = 'the program in memory is not saved and could not be kept (see the terminal); save it, or choose again to drop it.';

async function listing() {
  const result = await quiet('list');
  return result.out;
}

document.getElementById('run').addEventListener('click', () => {
  if (atPrompt()) typeCommand('run');
  term.focus();
});
document.getElementById('stop').addEventListener('click', () => {
  onCtrlC();
  term.focus();
});

document.getElementById('upload').addEventListener('click', () => {
  if (atPrompt()) document.getElementById('upload-file').click();
  else term.focus();
});
document.getElementById('upload-file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file || !atPrompt()) return;
  if (file.size > MaxProgramLength) {
    say(`${file.name} is over 1 MiB: nothing was loaded.`, true);
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  // A program is text: a file with zero bytes (a picture, an archive, a
  // program of the computer) is not.
  if (bytes.includes(0)) {
    say(`${file.name} is not a text file, so it is no program: nothing was loaded.`, true);
    term.focus();
    return;
  }
  if ((await loadProgram(latin1(bytes), 'upload.bas', false, file.name)) === null) {
    say(`${file.name} was not loaded: ${NotReplaced}`, true);
    return;
  }
  nameDownload(file.name);
  const notice = await loadedNotice(`Loaded ${file.name}.`);
  say(notice.text, notice.problem);
  term.focus();
});

document.getElementById('download').addEventListener('click', async () => {
  if (!atPrompt()) return;
  const text = await listing();
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([fromLatin1(text)], { type: 'text/plain' }));
  link.download = downloadName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  term.focus();
});

const examples = document.getElementById('examples');
function listExamples() {
  fetch('examples/index.json')
    .then((response) => response.json())
    .then((names) => {
      for (const name of names) {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name;
        examples.append(option);
      }
    }, () => say('The list of examples could not be fetched.', true));
}
examples.addEventListener('change', async () => {
  const name = examples.value;
  examples.value = '';
  if (name === '' || !atPrompt()) return;
  const response = await fetch(`examples/${encodeURIComponent(name)}`);
  const text = latin1(new Uint8Array(await response.arrayBuffer()));
  if ((await loadProgram(text, name, false)) === null) {
    say(`${name} was not loaded: ${NotReplaced}`, true);
    return;
  }
  nameDownload(name);
  say(`Example ${name} loaded: Run runs it.`);
  term.focus();
});

// --- Sharing by link --------------------------------------------------------

function toBase64Url(bytes) {
  return btoa(latin1(bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  return fromLatin1(atob(text.replace(/-/g, '+').replace(/_/g, '/')));
}

async function transform(bytes, stream, limit) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      reader.cancel();
      throw new Error('too long');
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

document.getElementById('share').addEventListener('click', async () => {
  if (!atPrompt()) return;
  const text = await listing();
  const packed = await transform(fromLatin1(text), new CompressionStream('deflate-raw'), Infinity);
  const breaks = [...debugView.breaks].sort((a, b) => a - b);
  const fragment = `program=${toBase64Url(packed)}${breaks.length > 0 ? `&break=${breaks.join(',')}` : ''}`;
  if (fragment.length > MaxLinkLength) {
    say('The program is too long for a link.', true);
    return;
  }
  history.replaceState(null, '', `#${fragment}`);
  const url = document.getElementById('share-url');
  url.value = window.location.href;
  document.getElementById('share-link').hidden = false;
  url.select();
  say(`The link to this program${breaks.length > 0 ? ' and its breakpoints' : ''} is in the address bar and below; add &run to run it on opening.`);
  term.focus();
});

// Why a link was refused, one sentence each.
const LinkRefused = {
  foreign: 'This address is not a Marigold program link (those end in #program= and the program); nothing was loaded.',
  large: 'This link is too large: a link holds at most 64 KiB, its program at most 1 MiB; nothing was loaded.',
  damaged: 'This link is damaged (cut short or changed on the way): its program cannot be read; nothing was loaded.',
};

// A shared program from the page address: loaded and listed, and run with &run.
async function openLink() {
  const fragment = window.location.hash.slice(1);
  // A link this tab opened already (a reload): the program as it was left,
  // edits included, is back, and a &run does not run it again.
  if (fragment === '' || fragment === sessionValue(SessionKeys.link, '')) return;
  const fields = fragment.split('&');
  const field = fields.find((f) => f.startsWith('program='));
  if (field === undefined || fields.some((f) => f !== 'run' && !f.startsWith('program=') && !f.startsWith('break=')) ||
      fields.filter((f) => f.startsWith('program=')).length > 1) {
    say(LinkRefused.foreign, true);
    return;
  }
  if (fragment.length > MaxLinkLength) {
    say(LinkRefused.large, true);
    return;
  }
  let text;
  try {
    const packed = fromBase64Url(field.slice('program='.length));
    text = latin1(await transform(packed, new DecompressionStream('deflate-raw'), MaxProgramLength));
  } catch (error) {
    say(error.message === 'too long' ? LinkRefused.large : LinkRefused.damaged, true);
    return;
  }
  // The console's own load is the judge: a program it complains about is not
  // kept, and its first complaint says why.
  const complaint = await loadProgram(text, 'shared.bas', true);
  if (complaint === null) {
    say(`The program from the link was not loaded: ${NotReplaced}`, true);
    return;
  }
  if (complaint !== '') {
    const reason = shown(fromUtf8(complaint.split('\n')[0])).replace(/^marigold: /, '');
    say(`This link is damaged: its program cannot be loaded (${reason}); nothing was loaded.`, true);
    return;
  }
  keepInSession(SessionKeys.link, fragment);
  // The Program panel shows the program before a run starts, with the
  // link's breakpoints on lines it has.
  const listed = await keepProgram();
  setBreaks(breaksOfLink(fields));
  showProgram(listed);
  const notice = await loadedNotice('The program from the link is loaded.');
  // A program with lines that hide what they hold is not run unasked.
  if (fields.includes('run') && !notice.problem) typeCommand('run');
  say(notice.text, notice.problem);
}

// --- Watching a run: the Program and Variables panels ----------------------

// The speed slider's places: milliseconds between two lines and what a screen
// reader says; the last is full speed, for which no run is watched.
const Speeds = [
  [1000, '1 line a second'], [333, '3 lines a second'], [100, '10 lines a second'],
  [33, '30 lines a second'], [5, '200 lines a second'], [0, 'full speed'],
];
const LastProgramLine = 9998;
const MaxBreakpoints = 1000;
const Letters = 'abcdefghijklmnopqrstuvwxyz';
const debugView = {
  breaks: new Set(),  // the lines with a breakpoint
  watched: false,     // a watched run goes on
  paused: 0,          // the line the run is paused before; 0: none
  lines: [],          // the program as list gives it: [number, text]
  findings: [],       // the checker's: [line, text]
  current: 0,         // the line highlighted; 0: none (line 0 never runs)
  lastPause: null,    // a..z at this run's last pause
  changed: new Set(), // the variables changed between the last two pauses
  seq: -1,            // the last view shown of a slowed run
};
let debug = null;     // the debugger's words in the shared memory (channel.js)
const programList = document.getElementById('program');
const speed = document.getElementById('speed');
const stepButton = document.getElementById('step');
const continueButton = document.getElementById('continue');
const pauseStatus = document.getElementById('pause-status');

function speedDelay() {
  return Speeds[Number(speed.value)][0];
}

// What the worker reads: the breakpoints, the delay and whether to watch.
function writeDebugSettings() {
  if (debug === null) return;
  const words = new Int32Array(320);
  for (const line of debugView.breaks) words[line >> 5] |= 1 << (line & 31);
  for (let i = 0; i < words.length; i++) Atomics.store(debug, Channel.BREAKS + i, words[i]);
  Atomics.store(debug, Channel.DELAY, speedDelay());
  updateWatch();
}
function updateWatch() {
  const watch = debugView.breaks.size > 0 || speedDelay() > 0 || Atomics.load(debug, Channel.STEP) !== 0;
  Atomics.store(debug, Channel.WATCH, watch ? 1 : 0);
}
function wakeConsole() {
  Atomics.add(control, Channel.WAKE, 1);
  Atomics.notify(control, Channel.WAKE);
}

function setBreaks(lines) {
  debugView.breaks = new Set(lines);
  breaksChanged();
  renderProgram();
}
function breaksChanged() {
  writeDebugSettings();
  keepInSession(SessionKeys.breaks, [...debugView.breaks].join(','));
}

// The breakpoints of a link's break= fields (`break=20,40`): line numbers of
// a program, 1 to 9998; anything else is left out.
function breaksOfLink(fields) {
  const lines = new Set();
  for (const field of fields.filter((f) => f.startsWith('break='))) {
    for (const item of field.slice('break='.length).split(',')) {
      if (!/^\d{1,4}$/.test(item)) continue;
      const line = Number(item);
      if (line >= 1 && line <= LastProgramLine && lines.size < MaxBreakpoints) lines.add(line);
    }
  }
  return lines;
}

// The program in memory, from its listing; breakpoints on lines it no longer
// has go.
function showProgram(text) {
  debugView.lines = [];
  for (const line of text.split('\n')) {
    const match = /^(\d+) (.*)$/s.exec(line);
    if (match !== null) debugView.lines.push([Number(match[1]), match[2]]);
  }
  const numbers = new Set(debugView.lines.map(([number]) => number));
  const kept = [...debugView.breaks].filter((line) => numbers.has(line));
  if (kept.length !== debugView.breaks.size) {
    debugView.breaks = new Set(kept);
    breaksChanged();
  }
  renderProgram();
}

function renderProgram() {
  const focused = document.activeElement;
  const focusedLine = focused && focused.classList.contains('line-number') ? focused.dataset.line : null;
  const findingsAt = new Map();
  for (const [line, text] of debugView.findings) {
    if (!findingsAt.has(line)) findingsAt.set(line, []);
    findingsAt.get(line).push(text);
  }
  programList.replaceChildren();
  for (const [number, text] of debugView.lines) {
    const item = document.createElement('li');
    item.dataset.line = String(number);
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'line-number';
    toggle.dataset.line = String(number);
    toggle.textContent = String(number);
    toggle.title = `Pause a run before line ${number}`;
    toggle.setAttribute('aria-label', `Breakpoint at line ${number}`);
    toggle.setAttribute('aria-pressed', String(debugView.breaks.has(number)));
    toggle.addEventListener('click', () => toggleBreak(number, toggle));
    const code = document.createElement('code');
    code.textContent = shown(fromUtf8(text));
    item.append(toggle, code);
    for (const finding of findingsAt.get(number) || []) {
      const note = document.createElement('span');
      note.className = 'finding';
      note.textContent = shown(finding);
      item.append(note);
    }
    programList.append(item);
  }
  document.getElementById('program-empty').hidden = debugView.lines.length > 0;
  markCurrent(debugView.current, false);
  if (focusedLine !== null) {
    const again = programList.querySelector(`button[data-line="${focusedLine}"]`);
    if (again) again.focus();
  }
}

function toggleBreak(number, button) {
  if (debugView.breaks.has(number)) debugView.breaks.delete(number);
  else if (debugView.breaks.size < MaxBreakpoints) debugView.breaks.add(number);
  button.setAttribute('aria-pressed', String(debugView.breaks.has(number)));
  breaksChanged();
}

// The line about to run, highlighted and, when asked, scrolled into view
// within the Program panel.
function markCurrent(line, scroll) {
  debugView.current = line;
  for (const item of programList.querySelectorAll('li.current')) {
    item.classList.remove('current');
    item.removeAttribute('aria-current');
  }
  if (line === 0) return;
  const item = programList.querySelector(`li[data-line="${line}"]`);
  if (item === null) return;
  item.classList.add('current');
  item.setAttribute('aria-current', 'step');
  if (!scroll) return;
  const top = item.offsetTop;
  if (top < programList.scrollTop || top + item.offsetHeight > programList.scrollTop + programList.clientHeight) {
    programList.scrollTop = Math.max(0, top - programList.clientHeight / 3);
  }
}

// The view the worker wrote (console/platform/Web.cpp, PageWatcher).
function readView() {
  const count = Math.min(Atomics.load(debug, Channel.VIEW), Channel.VIEW_WORDS);
  if (count < 32) return null;
  const words = debug.slice(Channel.VIEW + 1, Channel.VIEW + 1 + count);
  let at = 0;
  const line = words[at++];
  const steps = (words[at++] >>> 0) + (words[at++] >>> 0) * 2 ** 32;
  at++;  // the random state
  const variables = Array.from(words.subarray(at, at + 26));
  at += 26;
  const gosubCount = Math.max(0, Math.min(words[at++], count - at));
  const gosubs = Array.from(words.subarray(at, at + gosubCount));
  at += gosubCount;
  const loops = [];
  const loopCount = at < count ? words[at++] : 0;
  for (let i = 0; i < loopCount && at + 4 <= count; i++, at += 4) {
    loops.push({ variable: words[at], limit: words[at + 1], step: words[at + 2], line: words[at + 3] });
  }
  return { line, steps, variables, gosubs, loops };
}

function showView(view) {
  const variables = document.getElementById('variables');
  variables.replaceChildren();
  view.variables.forEach((value, i) => {
    const item = document.createElement('li');
    item.textContent = `${Letters[i]} = ${value}`;
    if (debugView.changed.has(i)) {
      item.className = 'changed';
      const mark = document.createElement('span');
      mark.className = 'visually-hidden';
      mark.textContent = ', changed';
      const star = document.createElement('span');
      star.setAttribute('aria-hidden', 'true');
      star.textContent = '*';
      item.append(mark, star);
    }
    variables.append(item);
  });
  const gosubs = document.getElementById('gosubs');
  gosubs.replaceChildren(...view.gosubs.map((line) => {
    const item = document.createElement('li');
    item.textContent = `gosub at line ${line}`;
    return item;
  }));
  document.getElementById('gosubs-none').hidden = view.gosubs.length > 0;
  const loops = document.getElementById('loops');
  loops.replaceChildren(...view.loops.map((loop) => {
    const item = document.createElement('li');
    const name = shown(String.fromCharCode(loop.variable & 0xff));
    item.textContent = `for ${name} to ${loop.limit} at line ${loop.line}`;
    return item;
  }));
  document.getElementById('loops-none').hidden = view.loops.length > 0;
}

function onWatchedRun(on) {
  debugView.watched = on;
  debugView.paused = 0;
  if (on) {
    debugView.lastPause = null;
    debugView.changed = new Set();
    debugView.seq = -1;
  } else {
    markCurrent(0, false);
    if (debugView.lastPause !== null) pauseStatus.textContent = 'The run ended.';
    updateWatch();
  }
  updateDebugButtons();
}

function onPaused(line) {
  debugView.paused = line;
  const view = readView();
  let said = `Paused before line ${line}.`;
  if (view !== null) {
    debugView.changed = new Set();
    if (debugView.lastPause !== null) {
      view.variables.forEach((value, i) => {
        if (value !== debugView.lastPause[i]) debugView.changed.add(i);
      });
    }
    debugView.lastPause = view.variables;
    debugView.seq = Atomics.load(debug, Channel.VIEW_SEQ);
    showView(view);
    const changed = [...debugView.changed].map((i) => `${Letters[i]} = ${view.variables[i]}`);
    said = `Paused before line ${line}, ${view.steps} ${view.steps === 1 ? 'line' : 'lines'} run` +
      (changed.length > 0 ? `; changed: ${changed.join(', ')}.` : '.');
  }
  openDebugger(true);
  markCurrent(line, true);
  pauseStatus.textContent = said;
  updateDebugButtons();
}

// A slowed run: the line it is at and its variables, as it goes.
setInterval(() => {
  if (debug === null || !debugView.watched || debugView.paused !== 0 || speedDelay() === 0) return;
  const line = Atomics.load(debug, Channel.LINE);
  if (line !== debugView.current) markCurrent(line, true);
  const seq = Atomics.load(debug, Channel.VIEW_SEQ);
  if (seq !== debugView.seq) {
    debugView.seq = seq;
    const view = readView();
    if (view !== null) showView(view);
  }
}, 50);

// Step and Continue stay in the tab order when they cannot act, so that the
// focus stays where it was.
function updateDebugButtons() {
  stepButton.setAttribute('aria-disabled', String(running && !debugView.watched));
  continueButton.disabled = false;
  continueButton.setAttribute('aria-disabled', String(debugView.paused === 0));
}

// Step: from Ready, a run paused before its first line; in a watched run,
// one line and a pause (a run going on pauses before its next line).
function step() {
  if (debug === null) return;
  if (!running) {
    if (!atPrompt()) return;
    Atomics.store(debug, Channel.STEP, 1);
    updateWatch();
    typeCommand('run');
    return;
  }
  if (!debugView.watched) {
    say('This run started at full speed with no breakpoint, so it cannot be stepped: Stop it, then Step.', true);
    return;
  }
  Atomics.store(debug, Channel.STEP, 1);
  if (debugView.paused !== 0) Atomics.add(debug, Channel.RESUME, 1);
  wakeConsole();
}

function continueRun() {
  if (debug === null || debugView.paused === 0) return;
  Atomics.store(debug, Channel.STEP, 0);
  Atomics.add(debug, Channel.RESUME, 1);
  wakeConsole();
}

stepButton.addEventListener('click', step);
continueButton.addEventListener('click', continueRun);
function speedChanged() {
  speed.setAttribute('aria-valuetext', Speeds[Number(speed.value)][1]);
  if (debug === null) return;
  Atomics.store(debug, Channel.DELAY, speedDelay());
  updateWatch();
  wakeConsole();
}
speed.addEventListener('input', speedChanged);
speed.setAttribute('aria-valuetext', Speeds[Number(speed.value)][1]);

// F10 steps and F8 continues, wherever the focus is.
document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
  if (event.key !== 'F10' && event.key !== 'F8') return;
  event.preventDefault();
  event.stopPropagation();
  if (event.key === 'F10') step();
  else continueRun();
}, true);

// This tab's breakpoints, kept across a reload.
setBreaks(breaksOfLink([`break=${sessionValue(SessionKeys.breaks, '')}`]));
updateDebugButtons();

// --- A reload loses nothing -------------------------------------------------

// The terminal's text, kept when the page goes away and shown again above the
// new console's banner.
function keepScreen() {
  const buffer = term.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; i++) {
    const row = buffer.getLine(i);
    const text = row.translateToString(true);
    if (i > 0 && row.isWrapped) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  keepInSession(SessionKeys.screen, lines.slice(-ScreenLinesKept).join('\n'));
}
window.addEventListener('pagehide', keepScreen);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') keepScreen();
});

function restoreScreen() {
  const text = sessionValue(SessionKeys.screen, '');
  if (text !== '') term.write(shown(text) + '\n');
}

// The program in memory before the reload, loaded quietly. Unless a file of
// the store holds it as it is, it must count as not saved, so that new or a
// stray line keeps it in the recovery file: a load into an empty program
// counts as saved, a load merged into a changed one does not, so a line is
// stored first (the last line number) and taken out again unless the program
// has its own.
async function restoreProgram() {
  const text = sessionValue(SessionKeys.program, '');
  if (text === '') return;
  const saved = [...files.values()].includes(text);
  send({ type: 'file', path: '/tmp/incoming/session.bas', data: text, atPrompt: true });
  if (!saved) await quiet('9998 rem');
  await quiet('load /tmp/incoming/session.bas');
  if (!saved && !/(^|\n)9998 /.test(text)) await quiet('9998');
  programMayHaveChanged = true;
}

// --- Start ------------------------------------------------------------------

if (window.marigoldWaitsForIsolation) {
  say('Preparing the page…');
  window.marigoldIsolationFailed = () => say(marigoldWhatThePageNeeds(), true);
} else if (!window.crossOriginIsolated) {
  say(marigoldWhatThePageNeeds(), true);
} else {
  showFiles();
  listExamples();
  restoreScreen();
  startConsole();
  firstReady.then(restoreProgram).then(openLink).finally(() => {
    restoring = false;
    if (want !== null) startEditing();
  });
  term.focus();
}
