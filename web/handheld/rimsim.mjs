#!/usr/bin/env node
// rimsim in WebAssembly under Node.js: the native program's main() with the
// same options, running Marigold 40 (linked into the module) headless on this
// process's files and standard streams.
//
//   node build/web/cli/rimsim.mjs [rimsim options] [--keys TEXT | --script FILE]
//
// Without a library argument it runs the linked application, through the name
// file beside this script. Front end: headless unless one is asked for (the
// module cannot tell a terminal from a pipe, and has no window).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const createRimsim = require('./rimsim-wasm.js');

// rimsim's options that take a value: what follows them is not the library.
const withValue = new Set([
  '--frontend', '--height', '--store', '--keys', '--script', '--view', '--budget', '--ticks',
  '--trace', '--events', '--dump-text', '--dump-pixels', '--png', '--scale', '--report',
]);
const args = process.argv.slice(2);
let library = false;
let frontend = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--frontend') frontend = true;
  if (withValue.has(args[i])) i++;
  else if (!args[i].startsWith('-')) library = true;
}
if (!frontend) args.unshift('--frontend', 'headless');
if (!library) args.push(path.join(here, 'Marigold40.so'));

createRimsim({
  arguments: args,
  wasmBinary: readFileSync(path.join(here, 'rimsim-wasm.wasm')),
  // The store's default folder follows the person's own environment.
  preRun: [
    (module) => {
      for (const name of ['HOME', 'XDG_DATA_HOME']) {
        if (process.env[name] !== undefined) module.ENV[name] = process.env[name];
        else delete module.ENV[name];
      }
    },
  ],
});
