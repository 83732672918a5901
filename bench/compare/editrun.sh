#!/usr/bin/env bash
# editrun.sh - what compiling costs on short runs of a big program: the
# program bigprogram writes (9,998 lines) loaded and run as a user would,
# with native code and with MARIGOLD_NATIVE=off, paired run by run
# (farm-bench --vs), median processor seconds of the whole process.
#
# usage: editrun.sh [-n RUNS] [-c CASES] MARIGOLD
#   -n RUNS   paired runs per case (default 11)
#   -c CASES  blank-separated (default: all):
#               load    the lines typed in, no run (the floor of the others)
#               once    load, run
#               twice   load, run, run
#               edit    load, run, one line changed, run
#               edits   load, run, then ten times: one line changed, run
#               rounds  load, run, then 200 times: one line changed, run (memory under edits)
#               long    bigprogram 500 (the body 500 times), load, run
#
# The cost of a case over its floor is what a user waits for beyond typing
# the program in: `twice` - `load`, `edit` - `once` (the edit and the second
# run), and so on; the last column gives native code's extra time over the
# interpreter alone for the case, then each setting's peak memory (the
# largest process's, MiB). MARIGOLD may be a script that starts the Node.js
# twin (exec node build/web/cli/marigold.cjs), to measure the WebAssembly
# build the same way. Each case's output with native code is
# checked to be the interpreter alone's, byte for byte, before it is timed.

set -u
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 2; }

RUNS=11
CASES="load once twice edit edits rounds long"
while getopts "n:c:h" opt; do
  case $opt in
    n) RUNS=$OPTARG ;;
    c) CASES=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
BIN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$BIN" ] || { echo "editrun.sh: $1 is not an executable" >&2; exit 2; }
command -v farm-bench >/dev/null || { echo "editrun.sh: farm-bench is not on PATH" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$HERE/bigprogram" 1 > "$WORK/big1.bas"
"$HERE/bigprogram" 500 > "$WORK/big500.bas"

# An edit: line 5003 (inside the body, `m=m+71`) given another constant;
# the program's printed numbers change, and a plain run says which.
edit_line() { echo "5003 m=m+$((71 + $1 % 2))"; }

input() {
  case $1 in
    load) cat "$WORK/big1.bas" ;;
    once) cat "$WORK/big1.bas"; echo run ;;
    twice) cat "$WORK/big1.bas"; echo run; echo run ;;
    edit) cat "$WORK/big1.bas"; echo run; edit_line 1; echo run ;;
    edits) cat "$WORK/big1.bas"; echo run; for e in 1 2 3 4 5 6 7 8 9 10; do edit_line "$e"; echo run; done ;;
    rounds) cat "$WORK/big1.bas"; echo run; for e in $(seq 1 200); do edit_line "$e"; echo run; done ;;
    long) cat "$WORK/big500.bas"; echo run ;;
  esac
}

cpu_median() { awk -v who="$1" '$1 == who && $2 == "cpu" && $3 == "s" { print $5 }' "$2"; }
peak_median() { awk -v who="$1" '$1 == who && $2 == "peak" && $3 == "MiB" { print $5 }' "$2"; }

printf '%-6s %10s %10s %8s %12s %11s %8s\n' case native_ms off_ms ratio extra_ms native_MiB off_MiB
for c in $CASES; do
  input "$c" > "$WORK/$c.in"
  # Both settings must print the same; with the interpreter alone as the reference.
  MARIGOLD_NATIVE=off "$BIN" < "$WORK/$c.in" > "$WORK/$c.off" 2>&1
  "$BIN" < "$WORK/$c.in" > "$WORK/$c.native" 2>&1
  if ! cmp -s "$WORK/$c.off" "$WORK/$c.native"; then
    echo "editrun.sh: $c: native code printed something else than the interpreter alone" >&2
    exit 1
  fi
  farm-bench -n "$RUNS" --timeout 600 \
    --vs "sh -c 'MARIGOLD_NATIVE=off exec $BIN < $WORK/$c.in > /dev/null'" \
    -- sh -c "exec $BIN < $WORK/$c.in > /dev/null" > "$WORK/$c.bench" 2>&1
  a=$(cpu_median A "$WORK/$c.bench")
  b=$(cpu_median B "$WORK/$c.bench")
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "editrun.sh: $c: no figures from farm-bench:" >&2
    cat "$WORK/$c.bench" >&2
    exit 1
  fi
  awk -v c="$c" -v a="$a" -v b="$b" -v pa="$(peak_median A "$WORK/$c.bench")" -v pb="$(peak_median B "$WORK/$c.bench")" 'BEGIN {
    printf "%-6s %10.1f %10.1f %8.2f %12.1f %11.1f %8.1f\n", c, a * 1000, b * 1000, (b > 0 ? a / b : 0), (a - b) * 1000, pa, pb }'
done
