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

  MAILBOX_SIZE: 1 << 20,
  // Small, so that what a stopped run had printed is gone at once and the
  // worker never runs far ahead of the terminal.
  RING_SIZE: 1 << 14,

  create() {
    return {
      control: new SharedArrayBuffer(Channel.WORDS * 4),
      mailbox: new SharedArrayBuffer(Channel.MAILBOX_SIZE),
      ring: new SharedArrayBuffer(Channel.RING_SIZE),
    };
  },
};

if (typeof module !== 'undefined') module.exports = Channel;
