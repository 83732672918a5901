#!/usr/bin/env node
// The twin (marigold.cjs) started as an ES module, for the commands that name
// this file: the same program, but Node.js's ES module loader makes each
// start some 9 ms longer.
import { createRequire } from 'node:module';

createRequire(import.meta.url)('./twin.cjs').startTwin({ args: process.argv.slice(2) });
