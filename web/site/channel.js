// The shared memory between the page and the worker that runs the console:
// the words of the control block, the mailbox that carries the page's
// messages to the waiting worker, and the ring that carries the console's
// output to the page. Loaded by both sides.
'use strict';

const Channel = {
  // Words of the control block (Int32Array).
  STOP_FLAG: 0,  // the address of the running program's stop flag; 0 outside a run
  WAKE: 1,       // bumped by the page with each message or Ctrl-C; the worker waits on it
  MAIL_FULL: 2,  // 1 while the mailbox holds a message the worker has not taken
  MAIL_LENGTH: 3,
  INTERRUPT: 4,  // Ctrl-C, for a run that waits for input
  OUT_HEAD: 5,   // bytes the worker has put in the output ring, in all
  OUT_TAIL: 6,   // bytes the page has taken from it, in all
  WORDS: 8,

  // Words of the debugger's block (Int32Array), written by the page but for
  // the marked ones: what the page's debugger asks of a run, and where the
  // worker shows it.
  WATCH: 0,      // 1: watch the runs that start (breakpoints set, a step asked for, a slowed speed)
  DELAY: 1,      // milliseconds between two lines of a slowed run; 0: full speed
  STEP: 2,       // 1: pause before the next line (taken back by the worker as it pauses)
  RESUME: 3,     // bumped by the page with each Step or Continue of a paused run
  PAUSED: 4,     // worker: the line the run is paused before; 0 when it is not paused
  LINE: 5,       // worker: the line a watched run is at
  VIEW_SEQ: 6,   // worker: bumped with each view written
  BREAKS: 16,    // a bit for each line number 0..9999 with a breakpoint
  VIEW: 16 + 320,  // worker: the run's view (console/platform/Web.cpp, PageWatcher), its length first
  VIEW_WORDS: 2056,

  MAILBOX_SIZE: 1 << 20,
  // Small, so that what a stopped run had printed is gone at once and the
  // worker never runs far ahead of the terminal.
  RING_SIZE: 1 << 14,

  create() {
    return {
      control: new SharedArrayBuffer(Channel.WORDS * 4),
      mailbox: new SharedArrayBuffer(Channel.MAILBOX_SIZE),
      ring: new SharedArrayBuffer(Channel.RING_SIZE),
      debug: new SharedArrayBuffer((Channel.VIEW + 1 + Channel.VIEW_WORDS) * 4),
    };
  },
};

if (typeof module !== 'undefined') module.exports = Channel;
