#!/usr/bin/env bash
# steps.sh - builds of marigold side by side on the shared workloads and on
# programs that lean on one quiet-loop kind each, with the results checked
# to agree: median processor seconds per program and build, and each build's time
# relative to the first one's.  See "Interpreter-only steps" in ../README.md.
#
# usage: steps.sh [-r RUNS] [-w LIST] LABEL=COMMAND...
#   LABEL=COMMAND  a build to time: COMMAND is run through env(1) with the
#                  program and `run` on its standard input, so it may start
#                  with VAR=value words (e.g. "main=/tmp/main/bin/marigold")
#   -r RUNS        timed runs per build and program (default 5; median quoted)
#   -w LIST        programs, blank-separated (default: all): the shared
#                  workloads loop gosub primes spaced, and opk ifk pow2 while
#                  from programs/ beside this file
#
# Runs are interleaved (every build once, then every build again) so that
# drift of a shared machine hits all alike; times are whole-process processor
# seconds (user and system, start-up included, from /usr/bin/time), which a
# busy machine disturbs less than wall-clock time.

set -u
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
SHARED=$HERE/../compare/programs

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 2; }

RUNS=5
PROGRAMS="loop gosub primes spaced opk ifk pow2 while"
while getopts "r:w:h" opt; do
  case $opt in
    r) RUNS=$OPTARG ;;
    w) PROGRAMS=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage

LABELS=()
COMMANDS=()
for build in "$@"; do
  LABELS+=("${build%%=*}")
  COMMANDS+=("${build#*=}")
done

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# The shared workloads' N (a few thousand, for the peers) scaled up to
# about a second of marigold.
scale_of() {
  case $1 in loop) echo 30 ;; gosub) echo 40 ;; primes) echo 50 ;; spaced) echo 480 ;; *) echo 1 ;; esac
}

for p in $PROGRAMS; do
  if [ -f "$SHARED/$p.marigold.bas" ]; then src=$SHARED/$p.marigold.bas; else src=$HERE/programs/$p.bas; fi
  awk -v s="$(scale_of "$p")" '/^[0-9]+ n=[0-9]+$/ && !done { split($2, a, "="); $2 = "n=" a[2] * s; done = 1 } { print }' \
    "$src" > "$SCRATCH/$p.bas"
  echo run >> "$SCRATCH/$p.bas"
done

# times[label,program] collects the runs.
declare -A TIMES
for ((r = 1; r <= RUNS; r++)); do
  for p in $PROGRAMS; do
    expected=""
    for i in "${!LABELS[@]}"; do
      # shellcheck disable=SC2086
      out=$(/usr/bin/time -o "$SCRATCH/time" -f '%U %S' env ${COMMANDS[$i]} < "$SCRATCH/$p.bas")
      if [ -z "$expected" ]; then
        expected=$out
      elif [ "$out" != "$expected" ]; then
        echo "steps.sh: ${LABELS[$i]} printed something else on $p:" >&2
        diff <(echo "$expected") <(echo "$out") >&2
        exit 1
      fi
      TIMES[${LABELS[$i]},$p]+="$(awk '{ printf "%.3f", $1 + $2 }' "$SCRATCH/time") "
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| program |'
for l in "${LABELS[@]}"; do printf ' %s s |' "$l"; done
for l in "${LABELS[@]:1}"; do printf ' %s/%s |' "$l" "${LABELS[0]}"; done
printf '\n|---|'
for _ in "${LABELS[@]}" "${LABELS[@]:1}"; do printf -- '---|'; done
printf '\n'
for p in $PROGRAMS; do
  printf '| %s |' "$p"
  base=$(echo "${TIMES[${LABELS[0]},$p]}" | median)
  for l in "${LABELS[@]}"; do printf ' %s |' "$(echo "${TIMES[$l,$p]}" | median)"; done
  for l in "${LABELS[@]:1}"; do
    m=$(echo "${TIMES[$l,$p]}" | median)
    printf ' %s |' "$(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.3f", a / b }')"
  done
  printf '\n'
done
