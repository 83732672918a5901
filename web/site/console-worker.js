// The worker that runs the console. Its reads wait here (Atomics.wait) for
// what the page sends, so the console reads lines and keys as it does at a
// real terminal; its output goes through a ring that the page empties at the
// terminal's pace, so a program that prints without end never floods the page.
'use strict';
importScripts('latin1.js', 'channel.js', 'marigold.js');

const encoder = new TextEncoder();
const decoder = new TextDecoder();

self.onmessage = (event) => {
  const { shared, files, store } = event.data;
  self.onmessage = null;
  start(shared, files, store);
};

// What the file system asks of a folder's entries (hasOwnProperty), and
// nothing else: no __proto__ or other inherited names.
const FolderEntries = Object.create(null, { hasOwnProperty: { value: Object.prototype.hasOwnProperty } });

function start(shared, files, store) {
  const control = new Int32Array(shared.control);
  const mailbox = new Uint8Array(shared.mailbox);
  const ring = new Uint8Array(shared.ring);
  const debug = new Int32Array(shared.debug);
  let Module = null;
  let FS = null;
  let pending = new Uint8Array(0);  // input taken from a message, not yet read
  let wakeSeen = 0;
  let capture = null;               // output of a quiet command, while it runs
  let lastFiles = '';

  const inRun = () => Atomics.load(control, Channel.STOP_FLAG) !== 0;

  // Output: into the ring, waiting while it is full. Standard error is
  // marked, so that the page shows it apart: a zero byte starts a mark, then
  // 1 (standard error from here), 2 (standard output again) or 0 (a zero byte
  // of the output itself).
  function put(bytes, isError) {
    bytes = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);
    if (capture !== null) {
      // Byte for byte (a listing goes into a download or a link as it is).
      capture[isError ? 'err' : 'out'].push(latin1(bytes));
      return;
    }
    let marked = bytes.length + (isError ? 4 : 0);
    for (const byte of bytes) if (byte === 0) marked += 1;
    if (marked !== bytes.length) {
      const escaped = new Uint8Array(marked);
      let at = 0;
      if (isError) {
        escaped.set([0, 1]);
        at = 2;
      }
      for (const byte of bytes) {
        escaped[at++] = byte;
        if (byte === 0) escaped[at++] = 0;
      }
      if (isError) escaped.set([0, 2], at);
      bytes = escaped;
    }
    putBytes(bytes);
  }

  function putBytes(bytes) {
    let offset = 0;
    while (offset < bytes.length) {
      // A run stopped by Ctrl-C prints nothing more: its output after the
      // key goes where the page dropped what it had not shown (the rest of
      // a line cut there too).
      if (inRun() && Atomics.load(control, Channel.INTERRUPT) !== 0) return;
      const head = Atomics.load(control, Channel.OUT_HEAD);
      const tail = Atomics.load(control, Channel.OUT_TAIL);
      const free = Channel.RING_SIZE - ((head - tail) | 0);
      if (free === 0) {
        Atomics.wait(control, Channel.OUT_TAIL, tail, 100);
        continue;
      }
      const n = Math.min(free, bytes.length - offset);
      for (let i = 0; i < n; i++) ring[(head + i) & (Channel.RING_SIZE - 1)] = bytes[offset + i];
      offset += n;
      Atomics.store(control, Channel.OUT_HEAD, (head + n) | 0);
    }
  }

  // The store: the working folder, told to the page whenever it has changed
  // (the recovery file included: a person types here, as at a terminal).
  // Every file a save can make is kept, whatever its name (`.x` and
  // `__proto__` too): the files are name and text pairs, never an object's
  // properties.
  function reportFiles() {
    const listing = [];
    for (const name of FS.readdir(store).sort()) {
      if (name === '.' || name === '..') continue;
      const stat = FS.stat(`${store}/${name}`);
      if (!FS.isFile(stat.mode)) continue;
      listing.push([name, latin1(FS.readFile(`${store}/${name}`))]);
    }
    const text = JSON.stringify(listing);
    if (text !== lastFiles) {
      lastFiles = text;
      postMessage({ type: 'files', files: listing });
    }
  }

  // Waits for the page's next message: lines, keys, files and the end of input.
  // Ctrl-C gives null during a run.
  function nextMessage(mode) {
    if (capture !== null) {
      // The prompt that follows the command is not part of what it printed.
      const out = capture.out.join('');
      postMessage({ type: 'captured', out: out.endsWith('Ready\n') ? out.slice(0, -6) : out, err: capture.err.join('') });
      capture = null;
    }
    if (!inRun()) reportFiles();
    postMessage({ type: 'want', mode, inRun: inRun() });
    for (;;) {
      if (inRun() && Atomics.exchange(control, Channel.INTERRUPT, 0) !== 0) return null;
      if (Atomics.load(control, Channel.MAIL_FULL) === 1) {
        const length = Atomics.load(control, Channel.MAIL_LENGTH);
        const message = JSON.parse(decoder.decode(mailbox.slice(0, length)));
        Atomics.store(control, Channel.MAIL_FULL, 0);
        if (message.type === 'check') {
          postMessage({ type: 'findings', findings: check(message.text) });
          postMessage({ type: 'want', mode, inRun: inRun() });
          continue;
        }
        if (message.type === 'file' || message.type === 'remove') {
          if (message.type === 'file') writeFile(message.path, message.data);
          else removeFile(message.name);
          if (!inRun()) reportFiles();
          postMessage({ type: 'want', mode, inRun: inRun() });
          continue;
        }
        return message;
      }
      wakeSeen = Atomics.load(control, Channel.WAKE);
      if (Atomics.load(control, Channel.MAIL_FULL) === 1) continue;
      if (inRun() && Atomics.load(control, Channel.INTERRUPT) !== 0) continue;
      Atomics.wait(control, Channel.WAKE, wakeSeen);
    }
  }

  // The page's own files (an upload, a file from another tab) go where the
  // console may not write.
  function writeFile(path, data) {
    FS.ignorePermissions = true;
    try {
      const slash = path.lastIndexOf('/');
      if (slash > 0) FS.mkdirTree(path.slice(0, slash));
      FS.writeFile(path, fromLatin1(data));
    } catch (error) {
      // A name this file system cannot hold is left out.
    } finally {
      FS.ignorePermissions = false;
    }
  }

  // The console's checker (web/CheckExport.cpp) on a program's text: its
  // findings as [line, text] pairs.
  function check(text) {
    const bytes = fromLatin1(text);
    const at = Module._malloc(bytes.length + 1);
    if (at === 0) return [];
    Module.HEAPU8.set(bytes, at);
    const answer = Module._MarigoldCheckProgram(at, bytes.length);
    let end = answer;
    while (Module.HEAPU8[end] !== 0) end++;
    const findings = decoder.decode(Module.HEAPU8.slice(answer, end));
    Module._free(at);
    return findings.split('\n').filter((line) => line !== '').map((line) => {
      const tab = line.indexOf('\t');
      return [Number(line.slice(0, tab)), line.slice(tab + 1)];
    });
  }

  function removeFile(name) {
    try {
      if (!name.includes('/')) FS.unlink(`${store}/${name}`);
    } catch (error) {
      // Gone already.
    }
  }

  function readInput(buffer, offset, length) {
    while (pending.length === 0) {
      const message = nextMessage('line');
      if (message === null) throw new FS.ErrnoError(27);  // EINTR: Ctrl-C
      if (message.type === 'end') return 0;
      if (message.type === 'line' || message.type === 'key') {
        if (message.quiet) capture = { out: [], err: [] };
        pending = encoder.encode(message.text);
      }
    }
    const n = Math.min(length, pending.length);
    buffer.set(pending.subarray(0, n), offset);
    pending = pending.slice(n);
    return n;
  }

  // The page's debugger (console/platform/Web.cpp, PageWatcher): asked as a
  // run starts whether to watch it, and before each line of a watched run
  // whether to show the view there; it pauses at a breakpoint or a step until
  // Continue, Step or Stop, and waits out a slowed run's delay. Each wait is
  // in slices on the control block's WAKE word, which the page bumps with
  // every Step, Continue and Stop, so each answers at once.
  const stopped = () => Atomics.load(control, Channel.INTERRUPT) !== 0;
  const breakAt = (line) => line >= 0 && line < 10000 &&
    (Atomics.load(debug, Channel.BREAKS + (line >> 5)) & (1 << (line & 31))) !== 0;

  function pauseAt(line) {
    Atomics.store(debug, Channel.STEP, 0);
    const resume = Atomics.load(debug, Channel.RESUME);
    Atomics.store(debug, Channel.PAUSED, line);
    postMessage({ type: 'paused', line });
    for (;;) {
      const wake = Atomics.load(control, Channel.WAKE);
      if (stopped() || Atomics.load(debug, Channel.RESUME) !== resume) break;
      Atomics.wait(control, Channel.WAKE, wake, 50);
    }
    Atomics.store(debug, Channel.PAUSED, 0);
    postMessage({ type: 'resumed' });
  }

  const watching = {
    watching: () => Atomics.load(debug, Channel.WATCH) !== 0,
    watchedRun(on) {
      Atomics.store(debug, Channel.PAUSED, 0);
      if (!on) Atomics.store(debug, Channel.STEP, 0);
      postMessage({ type: 'watched', on: on !== 0 });
    },
    lineWanted(line) {
      Atomics.store(debug, Channel.LINE, line);
      if (stopped()) return false;
      return Atomics.load(debug, Channel.STEP) !== 0 || breakAt(line) || Atomics.load(debug, Channel.DELAY) > 0;
    },
    atLine(address, count) {
      const words = Module.HEAP32.subarray(address >> 2, (address >> 2) + count);
      Atomics.store(debug, Channel.VIEW, count);
      debug.set(words, Channel.VIEW + 1);
      Atomics.add(debug, Channel.VIEW_SEQ, 1);
      const line = words[0];
      if (Atomics.load(debug, Channel.STEP) !== 0 || breakAt(line)) {
        pauseAt(line);
        return;
      }
      // A slowed run: the delay, cut short by Stop, changed by the slider,
      // or ended by Step, which pauses here.
      const start = performance.now();
      for (;;) {
        const wake = Atomics.load(control, Channel.WAKE);
        if (stopped()) return;
        if (Atomics.load(debug, Channel.STEP) !== 0) {
          pauseAt(line);
          return;
        }
        const left = start + Atomics.load(debug, Channel.DELAY) - performance.now();
        if (left <= 0) return;
        Atomics.wait(control, Channel.WAKE, wake, Math.min(left, 50));
      }
    },
  };

  const host = {
    ...watching,
    isTerminal: () => false,
    typedInPage: () => true,
    fileMask: () => 0o022,
    hasKeyboard: () => true,
    readKey() {
      if (pending.length > 0) {
        const code = pending[0];
        pending = pending.slice(1);
        return code;
      }
      for (;;) {
        const message = nextMessage('key');
        if (message === null) return -2;
        if (message.type === 'end') return -1;
        const bytes = encoder.encode(message.text);
        if (bytes.length > 0) return bytes[0];
      }
    },
    publishStopFlag(address) {
      Atomics.store(control, Channel.INTERRUPT, 0);
      Atomics.store(control, Channel.STOP_FLAG, address);
      postMessage({ type: 'run', running: address !== 0 });
    },
  };

  createMarigold({
    arguments: [],
    marigoldHost: host,
    // The console ended (quit): the page starts a new one, with the files as
    // they are now (a recovery file written on the way out included).
    onExit: (status) => {
      reportFiles();
      postMessage({ type: 'exited', status });
    },
    print: (text) => put(encoder.encode(text + '\n'), false),
    printErr: (text) => put(encoder.encode(text + '\n'), true),
    preRun: [
      (module) => {
        Module = module;
        FS = module.FS;
        // The folder only this session writes to, as the recovery file asks;
        // the folders outside it are read-only, so that a save there (whose
        // file would not be kept) is refused with the console's message.
        FS.mkdirTree(store);
        FS.mkdirTree('/tmp/incoming');
        FS.chmod(store, 0o700);
        // The in-memory file system keeps a folder's entries as an object's
        // properties, where a file named __proto__ would vanish from the
        // listing: the store's folder gets an object without that property.
        const folder = FS.lookupPath(store).node;
        folder.contents = Object.assign(Object.create(FolderEntries), folder.contents);
        for (const folder of ['/', '/home', '/tmp', '/tmp/incoming', '/home/web_user']) {
          try {
            FS.chmod(folder, 0o555);
          } catch (error) {
            // Not there in this build.
          }
        }
        FS.chdir(store);
        for (const [name, data] of files) {
          try {
            if (!name.includes('/')) FS.writeFile(`${store}/${name}`, fromLatin1(data));
          } catch (error) {
            // A name this file system cannot hold is left out.
          }
        }
      },
    ],
    onRuntimeInitialized() {
      const streams = [FS.getStream(0), FS.getStream(1), FS.getStream(2)];
      streams[0].stream_ops = Object.assign({}, streams[0].stream_ops, {
        read: (stream, buffer, offset, length) => readInput(buffer, offset, length),
      });
      for (const fd of [1, 2]) {
        streams[fd].stream_ops = Object.assign({}, streams[fd].stream_ops, {
          write: (stream, buffer, offset, length) => {
            put(buffer.slice(offset, offset + length), fd === 2);
            return length;
          },
        });
      }
      postMessage({ type: 'memory', buffer: Module.HEAP8.buffer });
    },
  }).then(
    () => {},
    (error) => postMessage({ type: 'failed', message: String(error && error.message ? error.message : error) }),
  );
}
