#!/bin/sh
# Smoke test of the window front end under Xvfb: the test application runs
# from a key script, beeps, alerts and prints, and the window closes when the
# script is used up. Skipped (exit 77) where Xvfb is not installed.
set -u
rimsim=$1
app=$2
suppressions=$3
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIPPED: xvfb-run is not installed, so the window front end is not tested"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Leaks inside the X and SDL libraries are theirs, not ours.
LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0" SDL_AUDIODRIVER=dummy \
    xvfb-run -a "$rimsim" --frontend window --start --store "$work/store" --keys 'hbv' --close-after-script \
    --dump-text "$work/text" --events "$work/events" --png "$work/shot.png" "$app" || { echo "rimsim failed"; exit 1; }
grep -q '^HEIGHT 160$' "$work/text" || { echo "the screen lacks HEIGHT 160:"; cat "$work/text"; exit 1; }
grep -q ' beep 440 50 50 100$' "$work/events" || { echo "no beep in the events:"; cat "$work/events"; exit 1; }
grep -q ' alert 1 {32 01 01 01 0a 01 02 02 00}$' "$work/events" || { echo "no alert in the events"; exit 1; }
test -s "$work/shot.png" || { echo "no screenshot"; exit 1; }
echo "window front end ran the test application"
