#!/usr/bin/env node
// marigold, the console, in WebAssembly under Node.js: the same program as the
// native one, on this process's standard streams and files. The console runs
// on this thread (twin.cjs, which says how Ctrl-C reaches a running program).
// A CommonJS file: Node.js starts an ES module through its module loader,
// some 9 ms more of every start (marigold.mjs, kept for the commands that
// name it, is that way in).
'use strict';
require('./twin.cjs').startTwin({ args: process.argv.slice(2) });
