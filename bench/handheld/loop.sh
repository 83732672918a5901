#!/usr/bin/env bash
# The loop workload typed into Marigold 40 on the simulator, headless, with
# the virtual clock: each library (the PE deliverable and its ELF twin) runs
# it RUNS times, in turn, and the median wall time gives statements per
# second (203N + 5 statements). Start-up and typing the ten lines are included
# (about 40 ms together). Every run's screen is checked for the
# program's two results.
#
#   bench/handheld/loop.sh [-n N] [-r RUNS] [BIN]
#
# BIN is the folder with rimsim and the libraries (default
# build/package/handheld-i386/bin, the release build of the package preset).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
n=50000
runs=5
while getopts "n:r:h" option; do
  case $option in
    n) n=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin="${1:-build/package/handheld-i386/bin}"
[ -x "$bin/rimsim" ] || { echo "loop.sh: no rimsim in $bin" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/store"
# The program's lines as typed keys, with n set.
keys=$(sed "s/^1 n=.*/1 n=$n/" "$here/../compare/programs/loop.marigold.bas" | awk '{printf "%s\\n", $0}')
keys="${keys}run\\n"
statements=$((203 * n + 5))

libraries=(Marigold40.dll Marigold40.so)
declare -A times
for ((run = 0; run < runs; ++run)); do
  for library in "${libraries[@]}"; do
    start=$(date +%s%N)
    "$bin/rimsim" --frontend headless --virtual-clock --store "$scratch/store" --keys "$keys" \
      --dump-text "$scratch/screen" "$bin/$library"
    end=$(date +%s%N)
    if ! grep -qx "10000" "$scratch/screen" || ! grep -qx "$((n + 1))" "$scratch/screen"; then
      echo "loop.sh: $library did not print the loop's results:" >&2
      cat "$scratch/screen" >&2
      exit 1
    fi
    times[$library]+="$(((end - start) / 1000)) "
  done
done

printf '%-16s %8s %12s %12s %s\n' library N "median s" statements/s "runs (s, sorted)"
for library in "${libraries[@]}"; do
  # shellcheck disable=SC2086
  printf '%s\n' ${times[$library]} | sort -n | awk -v lib="$library" -v n="$n" -v s="$statements" '
    { t[NR] = $1 / 1e6; list = list sprintf(" %.3f", $1 / 1e6) }
    END {
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%-16s %8d %12.3f %11.2fM%s\n", lib, n, m, s / m / 1e6, list
    }'
done
