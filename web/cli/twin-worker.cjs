// The twin's worker thread: the console's module with Node's files and
// streams (NODERAWFS), and the host functions platform/Web.cpp calls.
'use strict';
const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');
const createMarigold = require('./marigold-wasm.js');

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
