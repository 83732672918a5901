#!/bin/sh
# rimsim in WebAssembly under Node.js, started as a program (see rimsim.mjs).
exec node "$(dirname "$0")/rimsim.mjs" "$@"
