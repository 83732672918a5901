// The handheld page: the device runs in a worker (handheld-worker.js); this
// draws its frames on the canvas, plays its speaker through Web Audio, shows
// its alert, sends it the keys, and keeps its store in this browser.
'use strict';

const StoreKey = 'marigold.handheld.store';
const Ink = [0x20, 0x28, 0x18];
const Paper = [0xc8, 0xd0, 0xb0];
const AlertMilliseconds = 600;
// The largest file an upload puts in the store.
const MaxUploadLength = 1024 * 1024;
// Below this width (in CSS pixels, as handheld.css says) the store goes under the device.
const NarrowScreen = 700;

const canvas = document.getElementById('display');
const context = canvas.getContext('2d');
const deviceBox = document.getElementById('device');
const alertBox = document.getElementById('alert');
const statusLine = document.getElementById('status');
const fileList = document.getElementById('files');
const screenText = document.getElementById('screen-text');

// What the tests (and anyone curious) can read: the keys sent and the ones
// the device has taken, and whether it now waits for the next.
const handheld = {
  keysSent: 0,
  keysTaken: 0,
  waiting: false,
  running: false,
  frames: 0,
  alerts: 0,
  scale: 1,
  idle() {
    return this.waiting && this.keysTaken === this.keysSent;
  },
};
window.marigoldHandheld = handheld;

function say(text, problem = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('problem', problem);
}

// The device itself failed: said on the page and logged as an error.
function deviceFailed(text) {
  say(`The device stopped: ${text}`, true);
  console.error(`The device stopped: ${text}`);
}

// ---- The display ----------------------------------------------------------

// The largest whole number of screen pixels per device pixel that fits.
// On a narrow screen (a phone) the store goes below the device, so the display
// may take the width.
function chooseScale(width, height) {
  const beside = window.innerWidth > NarrowScreen ? 320 : 40;
  const room = Math.min(window.innerWidth - beside, window.innerHeight - 200);
  return Math.max(1, Math.min(6, Math.floor(room / Math.max(width, height))));
}

let lastFrame = null;
function draw(frame) {
  lastFrame = frame;
  const { pixels, width, height } = frame;
  const scale = chooseScale(width, height);
  if (canvas.width !== width * scale || canvas.height !== height * scale) {
    canvas.width = width * scale;
    canvas.height = height * scale;
  }
  handheld.scale = scale;
  const image = context.createImageData(width * scale, height * scale);
  const data = image.data;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const colour = pixels[y * width + x] ? Ink : Paper;
      for (let dy = 0; dy < scale; dy++) {
        let at = ((y * scale + dy) * width * scale + x * scale) * 4;
        for (let dx = 0; dx < scale; dx++, at += 4) {
          data[at] = colour[0];
          data[at + 1] = colour[1];
          data[at + 2] = colour[2];
          data[at + 3] = 255;
        }
      }
    }
  }
  context.putImageData(image, 0, 0);
  handheld.frames++;
}
window.addEventListener('resize', () => {
  if (lastFrame !== null) draw(lastFrame);
});

// ---- Speaker and alert ----------------------------------------------------

let audio = null;
let audioFree = 0;  // when the tones already asked for end, in the context's time

// Browsers start sound only after a person's gesture: the first key makes the context.
function ensureAudio() {
  if (audio === null && typeof AudioContext === 'function') audio = new AudioContext();
  if (audio !== null && audio.state === 'suspended') audio.resume();
}

// One tone: on for `on` ms at `hz`, then `off` ms of quiet; tones follow each other.
function beep(hz, on, off, volume) {
  ensureAudio();
  if (audio === null) return;
  const start = Math.max(audio.currentTime, audioFree);
  audioFree = start + (on + off) / 1000;
  if (on <= 0 || hz <= 0) return;
  const oscillator = audio.createOscillator();
  oscillator.type = 'square';
  oscillator.frequency.value = hz;
  const gain = audio.createGain();
  gain.gain.value = 0.15 * (volume / 100);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(start);
  oscillator.stop(start + on / 1000);
}

let alertTimer = 0;
function showAlert() {
  handheld.alerts++;
  alertBox.hidden = false;
  deviceBox.classList.add('alerting');
  if (typeof navigator.vibrate === 'function') navigator.vibrate(200);
  clearTimeout(alertTimer);
  alertTimer = setTimeout(() => {
    alertBox.hidden = true;
    deviceBox.classList.remove('alerting');
  }, AlertMilliseconds);
}

// ---- Keys -----------------------------------------------------------------

let worker = null;
const encoder = new TextEncoder();

function sendKey(code) {
  ensureAudio();
  handheld.keysSent++;
  handheld.waiting = false;
  worker.postMessage({ type: 'key', code });
}

// As the simulator's window maps them: text as its bytes, Enter, Backspace,
// Escape and Tab as their codes, the cursor keys for the home screen.
const NamedKeys = { Enter: 13, Backspace: 8, Escape: 27, Tab: 9, ArrowUp: -1, ArrowDown: -2 };
document.addEventListener('keydown', (event) => {
  const target = event.target;
  if (target !== typeField &&
      (target instanceof HTMLInputElement || target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement ||
       target.tagName === 'SUMMARY')) {
    if (event.key === 'Enter' || event.key === ' ' || event.key === 'Tab') return;
  }
  // Ctrl-C and Ctrl-Q leave the device, as they leave the simulator; the page starts it again.
  if (event.ctrlKey && !event.altKey && !event.metaKey && ['c', 'q'].includes(event.key.toLowerCase()) && worker !== null) {
    event.preventDefault();
    stopDevice();
    return;
  }
  // The text field: what it inserts goes as its bytes (the input event
  // below); Enter, Backspace and Escape as their codes.
  if (target === typeField) {
    if (worker !== null && (event.key === 'Enter' || event.key === 'Backspace' || event.key === 'Escape')) {
      sendKey(NamedKeys[event.key]);
      event.preventDefault();
    }
    return;
  }
  if (event.ctrlKey || event.metaKey || event.altKey || worker === null) return;
  if (event.key in NamedKeys) {
    sendKey(NamedKeys[event.key]);
  } else if (event.key.length === 1 || (event.key.length === 2 && event.key.codePointAt(0) > 0xffff)) {
    for (const byte of encoder.encode(event.key)) sendKey(byte);
  } else {
    return;
  }
  event.preventDefault();
});
// A phone's keyboard inserts text without key events: the field passes what
// it gets on and stays empty.
const typeField = document.getElementById('type-here');
typeField.addEventListener('input', () => {
  const text = typeField.value;
  typeField.value = '';
  if (worker !== null) for (const byte of encoder.encode(text)) sendKey(byte);
});
for (const button of document.querySelectorAll('#keys button')) {
  button.addEventListener('click', () => {
    if (worker !== null) sendKey(Number(button.dataset.key));
    canvas.focus();
  });
}

// ---- The store ------------------------------------------------------------

function storedFiles() {
  try {
    const files = JSON.parse(localStorage.getItem(StoreKey) || '{}');
    return files !== null && typeof files === 'object' ? files : {};
  } catch (error) {
    return {};
  }
}

function showFiles(files) {
  fileList.replaceChildren();
  for (const name of Object.keys(files).sort()) {
    const item = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = name;
    const download = document.createElement('button');
    download.type = 'button';
    download.textContent = 'Download';
    download.title = `Download ${name}`;
    download.addEventListener('click', () => {
      const bytes = Uint8Array.from(files[name], (c) => c.charCodeAt(0) & 0xff);
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    });
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Delete';
    remove.title = `Delete ${name} from the store`;
    remove.setAttribute('aria-label', `Delete ${name}`);
    remove.addEventListener('click', () => {
      if (worker !== null && window.confirm(`Delete ${name} from the store? It cannot be brought back.`)) {
        worker.postMessage({ type: 'remove', name });
        say(`${name} is deleted.`);
      }
      canvas.focus();
    });
    download.setAttribute('aria-label', `Download ${name}`);
    item.append(label, download, remove);
    fileList.append(item);
  }
}

const uploadInput = document.getElementById('upload-file');
document.getElementById('upload').addEventListener('click', () => uploadInput.click());
uploadInput.addEventListener('change', async () => {
  for (const file of uploadInput.files) {
    if (file.size > MaxUploadLength) {
      say(`${file.name} is over 1 MiB: it was not put in the store.`, true);
      continue;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    worker.postMessage({ type: 'file', name: file.name, data: text });
  }
  uploadInput.value = '';
  canvas.focus();
});

// ---- Stop -----------------------------------------------------------------

// Stop (and Ctrl-C, Ctrl-Q): the device ends at once, as the simulator does
// when a person leaves it, whatever its application is doing; the store is
// as the device last reported it at rest, and a fresh device starts on the
// home screen.
function stopDevice() {
  if (worker === null) return;
  worker.terminate();
  worker = null;
  handheld.keysSent = 0;
  handheld.keysTaken = 0;
  handheld.waiting = false;
  handheld.running = false;
  start();
  say('The device was stopped and started again; the store is kept.');
}
document.getElementById('stop').addEventListener('click', stopDevice);

// ---- Watching a run ---------------------------------------------------------

// Off by default: the application's hook is then empty, and a run is as fast
// as unwatched. On, each frame brings the lines run since the last (kept to
// TraceShown characters, the latest) and the view before the latest line.
const TraceShown = 4000;
const watchBox = document.getElementById('watch-box');
const watchPanels = document.getElementById('watch-panels');
const traceBox = document.getElementById('trace');
const watchLine = document.getElementById('watch-line');
const variablesList = document.getElementById('variables');
const gosubList = document.getElementById('gosub');
const loopsList = document.getElementById('loops');
const Names = 'abcdefghijklmnopqrstuvwxyz';
// The variables when the device last waited (for a key, an input line or the
// next command): what differs from them is marked as changed.
let shownVariables = null;
let pausedVariables = null;

// The 26 variables as name and value pairs, each value with a hidden word for
// screen readers when it changed since the panel last showed it.
const variableCells = [];
for (const name of Names) {
  const term = document.createElement('dt');
  term.textContent = name;
  const value = document.createElement('dd');
  value.textContent = '0';
  variablesList.append(term, value);
  variableCells.push(value);
}

function showView(view) {
  watchLine.textContent = `Before line ${view.line}, after ${view.steps} lines run.`;
  view.variables.forEach((value, i) => {
    const changed = pausedVariables !== null && pausedVariables[i] !== value;
    const cell = variableCells[i];
    cell.textContent = String(value);
    cell.classList.toggle('changed', changed);
    if (changed) {
      const word = document.createElement('span');
      word.className = 'visually-hidden';
      word.textContent = ' (changed)';
      cell.append(word);
    }
  });
  shownVariables = view.variables;
  const items = (list, texts) => {
    list.replaceChildren(...texts.map((text) => {
      const item = document.createElement('li');
      item.textContent = text;
      return item;
    }));
  };
  items(gosubList, view.gosub.length === 0 ? [] : view.gosub.map((line) => `from line ${line}`));
  items(loopsList, view.loops.map(([name, limit, step, line]) => `${name} to ${limit} step ${step}, for on line ${line}`));
}

function watched(trace, view) {
  let text = traceBox.textContent + trace;
  if (text.length > TraceShown) text = text.slice(text.indexOf('[', text.length - TraceShown));
  traceBox.textContent = text;
  traceBox.scrollTop = traceBox.scrollHeight;
  showView(view);
}

watchBox.addEventListener('change', () => {
  watchPanels.hidden = !watchBox.checked;
  if (worker !== null) worker.postMessage({ type: 'watch', on: watchBox.checked });
});

// ---- Start ----------------------------------------------------------------

function start() {
  const files = storedFiles();
  showFiles(files);
  worker = new Worker('handheld-worker.js');
  worker.onmessage = (event) => {
    const message = event.data;
    switch (message.type) {
      case 'frame':
        draw(message);
        break;
      case 'waiting':
        if (message.waiting) pausedVariables = shownVariables;
        handheld.waiting = message.waiting;
        handheld.keysTaken = message.keys;
        handheld.running = message.running;
        break;
      case 'text':
        // Screen readers hear the display's text when it changes, politely.
        if (screenText.textContent !== message.text) screenText.textContent = message.text;
        break;
      case 'watched':
        if (watchBox.checked) watched(message.trace, message.view);
        break;
      case 'beep':
        beep(message.hz, message.on, message.off, message.volume);
        break;
      case 'alert':
        showAlert();
        break;
      case 'files':
        try {
          localStorage.setItem(StoreKey, JSON.stringify(message.files));
        } catch (error) {
          say('This browser would not keep the store: its storage is full or switched off.', true);
        }
        showFiles(message.files);
        break;
      case 'refused':
        say(`The store cannot hold a file named ${message.name}.`, true);
        break;
      case 'problem':
        deviceFailed(message.text);
        break;
      default:
        break;
    }
  };
  worker.onerror = (event) => deviceFailed(event.message);
  worker.postMessage({ type: 'watch', on: watchBox.checked });
  worker.postMessage({ type: 'start', files });
  canvas.focus();
}

if (window.marigoldWaitsForIsolation) {
  say('Preparing the page…');
  window.marigoldIsolationFailed = () => say(marigoldWhatThePageNeeds(), true);
} else if (!window.crossOriginIsolated) {
  say(marigoldWhatThePageNeeds(), true);
} else {
  start();
}
