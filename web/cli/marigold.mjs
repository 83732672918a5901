#!/usr/bin/env node
// marigold, the console, in WebAssembly under Node.js: the same program as the
// native one, on this process's standard streams and files. The console runs
// in a worker thread, so that Ctrl-C can reach a running program: this thread
// sets the run's stop flag in the shared memory, as the native signal handler
// does. Outside a run, Ctrl-C ends the program, as it does natively.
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
// worker's own console prints (a fault of the runtime) is passed on here with
// plain writes, and a full pipe is waited out here too.
import { writeSync } from 'node:fs';
import { isatty } from 'node:tty';
import { Worker } from 'node:worker_threads';

// A moment's sleep on this thread, for a full pipe to drain.
const pause = new Int32Array(new SharedArrayBuffer(4));

// Writes all of `bytes` to `fd`, whatever the reader's pace.
function writeAll(fd, bytes) {
  let done = 0;
  while (done < bytes.length) {
    try {
      done += writeSync(fd, bytes, done, bytes.length - done);
    } catch (error) {
      if (error.code !== 'EAGAIN' && error.code !== 'EINTR') return;
      if (error.code === 'EAGAIN') Atomics.wait(pause, 0, 0, 5);
    }
  }
}

// Word 0: the address of the current run's stop flag, 0 when there is none.
const control = new Int32Array(new SharedArrayBuffer(16));
let memory = null;

const worker = new Worker(new URL('./twin-worker.cjs', import.meta.url), {
  workerData: {
    control: control.buffer,
    args: process.argv.slice(2),
    terminals: [isatty(0), isatty(1), isatty(2)],
    fileMask: process.umask(),
  },
  // The worker's process.stdout and process.stderr come here, not to this
  // process's streams (which the defaults would open as Node streams).
  stdout: true,
  stderr: true,
});
worker.stdout.on('data', (chunk) => writeAll(1, chunk));
worker.stderr.on('data', (chunk) => writeAll(2, chunk));
worker.on('message', (message) => {
  if (message.type === 'memory') memory = new Int32Array(message.buffer);
});
worker.on('error', (error) => {
  writeAll(2, Buffer.from(`marigold: ${error && error.message ? error.message : error}\n`));
  process.exitCode = 1;
});
worker.on('exit', (code) => {
  if (process.exitCode === undefined) process.exitCode = code;
  process.removeAllListeners('SIGINT');
});

process.on('SIGINT', () => {
  const flag = Atomics.load(control, 0);
  if (memory !== null && flag !== 0) {
    Atomics.store(memory, flag >> 2, 1);
    return;
  }
  // Not in a run: the default action, as natively.
  process.removeAllListeners('SIGINT');
  process.kill(process.pid, 'SIGINT');
});
