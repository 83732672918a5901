// The twin: the console's module on Node's main thread, with Node's files
// and streams (NODERAWFS) and the host functions console/platform/Web.cpp
// calls. marigold.mjs starts it; make-code-cache.mjs starts it too, to make
// the code cache.
//
// Ctrl-C: during a run (and at a terminal's prompt) the console publishes
// the address of its stop flag, and a SIGINT listener is on that sets the
// flag to 1, as the native signal handler does. Node runs the listener only
// between events, so a run pauses every so many lines and, when a few
// milliseconds have passed since the last, gives the event loop a turn
// (takeTurn: the module's stack is put aside by Asyncify and taken up again
// on setImmediate); after each read of standard input the flag is set to 2,
// which asks for a turn before the next line, so a Ctrl-C typed while the
// run waited stops it once the read is over. Outside those times no listener
// is on, and Ctrl-C ends the process by its default action, as natively; a
// signal caught while a listener was on is dropped with it (Node runs a
// listener only for the signals caught while it was on).
//
// V8 compiles each function of the module first with its baseline compiler
// and compiles the ones that run often again, optimised, in the background;
// a function goes over to the optimised code at its next call. The core's run
// loop calls its inner loop anew every so many lines, so a long run gets there
// too, without the start-up paying for optimising everything it calls once.
//
// The standard streams are never opened as Node streams (process.stdout and
// the like): Node would make a pipe behind one non-blocking, for every process
// that shares it, and a write to a full pipe would fail. The console writes
// them itself and waits out a full pipe (platform/PosixFiles.cpp); what the
// runtime itself prints (a fault) goes out here with plain writes, and a full
// pipe is waited out here too.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// Whether `fd` is a terminal. Node's tty module loads its stream classes and
// the net module with it (2.6 ms and 1.6 MiB of every start here), so the
// binding under it answers where this Node.js has it.
function terminalTest() {
  const quiet = process.noDeprecation;
  try {
    process.noDeprecation = true;
    const { isTTY } = process.binding('tty_wrap');
    if (typeof isTTY === 'function') return (fd) => isTTY(fd);
  } catch {
    // another Node.js: the module's answer
  } finally {
    process.noDeprecation = quiet;
  }
  return require('node:tty').isatty;
}

// The runtime looks at the `performance` and `crypto` globals as it loads,
// and Node makes each (perf_hooks, Web Crypto: a few milliseconds) on first
// touch. It calls neither while the console starts (its clock is
// process.hrtime; the random device is read only when a program opens it),
// so here they are made when first called.
function lazyGlobals() {
  Object.defineProperty(globalThis, 'performance', {
    value: { now: () => require('node:perf_hooks').performance.now() },
    configurable: true,
    writable: true,
  });
  Object.defineProperty(globalThis, 'crypto', {
    value: { getRandomValues: (array) => require('node:crypto').webcrypto.getRandomValues(array) },
    configurable: true,
    writable: true,
  });
}

// A moment's sleep, for a full pipe to drain.
const pause = new Int32Array(new SharedArrayBuffer(4));

// Writes all of `bytes` to `fd`, whatever the reader's pace.
function writeAll(fd, bytes) {
  let done = 0;
  while (done < bytes.length) {
    try {
      done += fs.writeSync(fd, bytes, done, bytes.length - done);
    } catch (error) {
      if (error.code !== 'EAGAIN' && error.code !== 'EINTR') return;
      if (error.code === 'EAGAIN') Atomics.wait(pause, 0, 0, 5);
    }
  }
}

function printLine(fd) {
  return (text) => writeAll(fd, Buffer.from(`${text}\n`));
}

// The runtime's JavaScript (marigold-wasm.js), run as Node runs a CommonJS
// file, but compiled from the V8 code cache the build made beside it
// (make-code-cache.mjs), which holds the functions a start-up runs: parsing
// and compiling them is most of loading it. The cache file begins with the
// text it was made from (its length in 4 bytes, then the text), and is used
// only for that very text: V8 checks no more than the text's length, and a
// cache of other text would run other functions. Without the cache, when it
// is of other text, or when this Node.js refuses it (another version, other
// V8 flags), V8 compiles the text as before.
const runtimeFile = path.join(__dirname, 'marigold-wasm.js');
const codeCacheFile = path.join(__dirname, 'marigold-wasm.cache');

// The V8 data in `cache` when it was made from `text` (a Buffer), else undefined.
function codeCacheOf(cache, text) {
  if (cache.length < 4) return undefined;
  const length = cache.readUInt32LE(0);
  if (length !== text.length || cache.length < 4 + length) return undefined;
  return cache.subarray(4, 4 + length).equals(text) ? cache.subarray(4 + length) : undefined;
}

// The runtime's factory, its `require` giving it `runtimeFs` for node:fs;
// with `makeCodeCache`, the cache of this start-up is written there as the
// process ends.
function loadRuntime(runtimeFs, makeCodeCache) {
  const text = fs.readFileSync(runtimeFile);
  let cachedData;
  if (makeCodeCache === undefined) {
    try {
      cachedData = codeCacheOf(fs.readFileSync(codeCacheFile), text);
    } catch {
      cachedData = undefined;
    }
  }
  const wrapped = `(function (exports, require, module, __filename, __dirname) {${text.toString('utf8')}\n})`;
  const script = new vm.Script(wrapped, { filename: runtimeFile, cachedData });
  const loaded = { exports: {} };
  // The runtime loads worker_threads for the threads it could start; it
  // starts none (its pool is empty, and the console makes no thread), and
  // the module costs 2 ms and 1.6 MiB of every start.
  const runtimeRequire = (name) => {
    if (name === 'fs') return runtimeFs;
    if (name === 'worker_threads') return {};
    return require(name);
  };
  script.runInThisContext()(loaded.exports, runtimeRequire, loaded, runtimeFile, __dirname);
  if (makeCodeCache !== undefined) {
    process.on('exit', () => {
      const length = Buffer.alloc(4);
      length.writeUInt32LE(text.length, 0);
      fs.writeFileSync(makeCodeCache, Buffer.concat([length, text, script.createCachedData()]));
    });
  }
  return loaded.exports;
}

// A turn for the event loop is due when a run has gone on this long since the last.
const turnMilliseconds = 10;

function milliseconds() {
  const [seconds, nanoseconds] = process.hrtime();
  return seconds * 1e3 + nanoseconds / 1e6;
}

// Runs the console with `args`. `terminals` (for make-code-cache.mjs)
// replaces the answers of isatty for descriptors 0, 1 and 2.
function startTwin({ args, terminals, makeCodeCache }) {
  lazyGlobals();
  if (terminals === undefined) {
    const isatty = terminalTest();
    terminals = [isatty(0), isatty(1), isatty(2)];
  }
  let heap = null; // the module's memory, as words
  let flag = 0; // the address of the published stop flag; 0: none
  let lastTurn = milliseconds();

  const interrupt = () => {
    if (flag !== 0) Atomics.store(heap, flag >> 2, 1);
  };
  // After a read of standard input: a turn before the next line.
  const askForTurn = () => {
    if (flag !== 0) Atomics.compareExchange(heap, flag >> 2, 0, 2);
  };
  const runtimeFs = Object.create(fs);
  runtimeFs.readSync = (fd, ...rest) => {
    try {
      return fs.readSync(fd, ...rest);
    } finally {
      if (fd === 0) askForTurn();
    }
  };

  const createMarigold = loadRuntime(runtimeFs, makeCodeCache);
  const fileMask = process.umask();
  const fatal = (error) => {
    writeAll(2, Buffer.from(`marigold: ${error && error.message ? error.message : error}\n`));
    process.exit(1);
  };
  try {
    createMarigold({
      arguments: args,
      print: printLine(1),
      printErr: printLine(2),
      marigoldHost: {
        isTerminal: (fd) => Boolean(terminals[fd]),
        fileMask: () => fileMask,
        hasKeyboard: () => Boolean(terminals[0]),
        // A key at a terminal: the terminal's own line mode stays, so the key
        // arrives with Enter; the rest of what was typed goes with it.
        readKey() {
          const bytes = Buffer.alloc(256);
          try {
            const n = runtimeFs.readSync(0, bytes, 0, bytes.length, null);
            return n > 0 ? bytes[0] : -1;
          } catch (error) {
            return error.code === 'EINTR' ? -2 : -1;
          }
        },
        // A standard stream that another process left non-blocking is full:
        // the console writes again after a moment (Node cannot wait on a
        // descriptor without giving up this thread).
        waitUntilWritable() {
          Atomics.wait(pause, 0, 0, 5);
          return true;
        },
        publishStopFlag(address) {
          if (address !== 0 && flag === 0) process.on('SIGINT', interrupt);
          if (address === 0 && flag !== 0) process.removeListener('SIGINT', interrupt);
          flag = address;
        },
        turnDue: () => milliseconds() - lastTurn >= turnMilliseconds,
        takeTurn(wakeUp) {
          setImmediate(() => {
            lastTurn = milliseconds();
            wakeUp();
          });
        },
      },
      // The state folder (history, recovery file) where the person's
      // environment puts it, as for the native console (the runtime's own
      // environment would name a made-up home); and the switch for compiled code.
      preRun: [
        (module) => {
          for (const name of ['HOME', 'XDG_STATE_HOME', 'MARIGOLD_NATIVE']) {
            if (process.env[name] !== undefined) module.ENV[name] = process.env[name];
            else delete module.ENV[name];
          }
        },
      ],
      onRuntimeInitialized() {
        heap = new Int32Array(this.HEAP8.buffer);
      },
    });
  } catch (error) {
    if (error && error.name === 'ExitStatus') return;
    fatal(error);
  }
  // A fault after a turn (the runtime's own handlers would give Node's
  // report and another status); the end of the program is no fault.
  process.removeAllListeners('uncaughtException');
  process.removeAllListeners('unhandledRejection');
  process.on('uncaughtException', (error) => {
    if (!(error && error.name === 'ExitStatus')) fatal(error);
  });
  process.on('unhandledRejection', fatal);
}

module.exports = { startTwin };
