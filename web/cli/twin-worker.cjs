// The twin's worker thread: the console's module with Node's files and
// streams (NODERAWFS), and the host functions platform/Web.cpp calls.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { parentPort, workerData } = require('node:worker_threads');

// The runtime looks at the `performance` and `crypto` globals as it loads,
// and Node makes each (perf_hooks, Web Crypto: a few milliseconds) on first
// touch. It calls neither while the console starts (its clock is
// process.hrtime; the random device is read only when a program opens it),
// so here they are made when first called.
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

function loadRuntime() {
  const text = fs.readFileSync(runtimeFile);
  let cachedData;
  if (workerData.makeCodeCache === undefined) {
    try {
      cachedData = codeCacheOf(fs.readFileSync(codeCacheFile), text);
    } catch {
      cachedData = undefined;
    }
  }
  const wrapped = `(function (exports, require, module, __filename, __dirname) {${text.toString('utf8')}\n})`;
  const script = new vm.Script(wrapped, { filename: runtimeFile, cachedData });
  const loaded = { exports: {} };
  script.runInThisContext()(loaded.exports, require, loaded, runtimeFile, __dirname);
  // The build's run (make-code-cache.mjs) keeps what this start-up compiled.
  if (workerData.makeCodeCache !== undefined) {
    process.on('exit', () => {
      const length = Buffer.alloc(4);
      length.writeUInt32LE(text.length, 0);
      fs.writeFileSync(workerData.makeCodeCache, Buffer.concat([length, text, script.createCachedData()]));
    });
  }
  return loaded.exports;
}
const createMarigold = loadRuntime();

const control = new Int32Array(workerData.control);
const terminals = workerData.terminals;
// A moment's sleep, for a full pipe to drain.
const pause = new Int32Array(new SharedArrayBuffer(4));

createMarigold({
  arguments: workerData.args,
  marigoldHost: {
    isTerminal: (fd) => Boolean(terminals[fd]),
    fileMask: () => workerData.fileMask,
    hasKeyboard: () => Boolean(terminals[0]),
    // A key at a terminal: the terminal's own line mode stays, so the key
    // arrives with Enter; the rest of what was typed goes with it.
    readKey() {
      const bytes = Buffer.alloc(256);
      try {
        const n = fs.readSync(0, bytes, 0, bytes.length, null);
        return n > 0 ? bytes[0] : -1;
      } catch (error) {
        return error.code === 'EINTR' ? -2 : -1;
      }
    },
    // A standard stream that another process left non-blocking is full: the
    // console writes again after a moment (Node cannot wait on a descriptor
    // without giving up this thread).
    waitUntilWritable() {
      Atomics.wait(pause, 0, 0, 5);
      return true;
    },
    publishStopFlag(address) {
      Atomics.store(control, 0, address);
    },
  },
  // The state folder (history, recovery file) where the person's environment
  // puts it, as for the native console (the runtime's own environment would
  // name a made-up home); and the switch for compiled code.
  preRun: [
    (module) => {
      for (const name of ['HOME', 'XDG_STATE_HOME', 'MARIGOLD_NATIVE']) {
        if (process.env[name] !== undefined) module.ENV[name] = process.env[name];
        else delete module.ENV[name];
      }
    },
  ],
  onRuntimeInitialized() {
    parentPort.postMessage({ type: 'memory', buffer: this.HEAP8.buffer });
  },
});
