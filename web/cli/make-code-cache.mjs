// Run by the build: makes marigold-wasm.cache, the V8 code cache of the
// runtime's JavaScript that the twin compiles from (twin.cjs).
//   node make-code-cache.mjs make CLI_DIR
// It starts the twin as marigold.cjs does, on a short session typed on
// standard input (a line stored, run, listed), so the cache holds what a
// start-up, a read, a run and a write compile; the twin writes it as it
// ends. The session runs in a child process whose standard input is that
// text and whose output goes nowhere, so the build's own streams are left
// alone.
import { spawnSync } from 'node:child_process';
import { renameSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [mode, given] = process.argv.slice(2);
const dir = resolve(given ?? '');
const cache = join(dir, 'marigold-wasm.cache');

if (mode === 'session') {
  createRequire(import.meta.url)(join(dir, 'twin.cjs')).startTwin({
    args: [],
    terminals: [false, false, false],
    makeCodeCache: `${cache}.new`,
  });
} else if (mode === 'make' && given !== undefined && process.argv.length === 4) {
  rmSync(`${cache}.new`, { force: true });
  const session = spawnSync(process.execPath, [fileURLToPath(import.meta.url), 'session', dir], {
    input: '10 print 1\nrun\nlist\n',
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  if (session.status !== 0) {
    console.error(`make-code-cache: the session ended with status ${session.status ?? session.signal}`);
    process.exit(1);
  }
  renameSync(`${cache}.new`, cache);
} else {
  console.error('usage: node make-code-cache.mjs make CLI_DIR');
  process.exit(2);
}
