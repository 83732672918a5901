#!/bin/sh
# Smoke test of the window front end. Without a display it says so in one line
# and exits with status 1. Under Xvfb the test application runs from a key
# script, beeps, alerts and prints, and the window closes when the script is
# used up; without a sound device one line says so and the run goes on; the
# title names a beep ("Beep 440 Hz") and the alert ("Alert") in plain words,
# both when they come together, and is cleared when they end. The Xvfb part is skipped (exit 77) where Xvfb
# is not installed.
set -u
rimsim=$1
app=$2
suppressions=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Leaks inside the X and SDL libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"

# Checks that a file holds exactly one line, matching the pattern.
one_line() {
    if [ "$(wc -l < "$1")" -ne 1 ] || ! grep -q -- "$2" "$1"; then
        echo "expected one line matching '$2' on standard error, got:"
        cat "$1"
        exit 1
    fi
}

# No display: no variable, and a variable naming a display nobody serves.
for display in unset :4093; do
    if [ "$display" = unset ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY "$rimsim" --frontend window --start --store "$work/store" "$app" \
            >"$work/out" 2>"$work/err"
    else
        env -u WAYLAND_DISPLAY DISPLAY="$display" "$rimsim" --frontend window --start --store "$work/store" "$app" \
            >"$work/out" 2>"$work/err"
    fi
    status=$?
    [ "$status" -eq 1 ] || { echo "no display ($display): exit status $status, not 1"; cat "$work/err"; exit 1; }
    one_line "$work/err" '^rimsim: no display to open a window on'
done

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIPPED: xvfb-run is not installed, so the window front end is not tested on a display"
    exit 77
fi

# Xvfb as xvfb-run starts it, but without the reset it makes when its last
# client leaves: a window opened during that reset finds no display.
xvfb_args="-screen 0 1280x1024x24 -noreset"

# A whole run: the screen, the events and a screenshot.
SDL_AUDIODRIVER=dummy \
    xvfb-run -a -s "$xvfb_args" "$rimsim" --frontend window --start --store "$work/store" --keys 'hbv' --close-after-script \
    --dump-text "$work/text" --events "$work/events" --png "$work/shot.png" "$app" || { echo "rimsim failed"; exit 1; }
grep -q '^HEIGHT 160$' "$work/text" || { echo "the screen lacks HEIGHT 160:"; cat "$work/text"; exit 1; }
grep -q ' beep 440 50 50 100$' "$work/events" || { echo "no beep in the events:"; cat "$work/events"; exit 1; }
grep -q ' alert 1 {32 01 01 01 0a 01 02 02 00}$' "$work/events" || { echo "no alert in the events"; exit 1; }
test -s "$work/shot.png" || { echo "no screenshot"; exit 1; }

# No sound device: one line, then the run goes on with silent beeps.
SDL_AUDIODRIVER=nothing-here \
    xvfb-run -a -s "$xvfb_args" "$rimsim" --frontend window --start --store "$work/store" --keys 'hb' --close-after-script \
    --events "$work/events" "$app" >"$work/out" 2>"$work/err" || { echo "rimsim failed without sound"; cat "$work/err"; exit 1; }
one_line "$work/err" '^rimsim: no sound device (.*); beeps are silent$'
grep -q ' beep 440 50 50 100$' "$work/events" || { echo "no beep without sound:"; cat "$work/events"; exit 1; }

# The title while a beep or the alert lasts, and after. The window stays open
# (no --close-after-script) until the check is done.
if command -v xwininfo >/dev/null 2>&1; then
    cat >"$work/title.sh" <<SCRIPT
#!/bin/sh
# Waits (up to 10 s) for a window with the title \$1.
wait_title() {
    tries=0
    until xwininfo -root -tree | grep -qF "\"\$1\": ("; do
        tries=\$((tries + 1))
        [ "\$tries" -le 100 ] || { echo "no window titled '\$1':"; xwininfo -root -tree | grep -i rimsim; return 1; }
        sleep 0.1
    done
}
for case in "b|rimsim - Beep 440 Hz" "v|rimsim - Alert" "bv|rimsim - Beep 440 Hz  Alert"; do
    keys=\${case%%|*}
    title=\${case#*|}
    SDL_AUDIODRIVER=dummy '$rimsim' --frontend window --start --store '$work/store' --keys "\$keys" '$app' &
    pid=\$!
    wait_title "\$title" && wait_title rimsim
    found=\$?
    kill \$pid
    wait \$pid
    [ \$found -eq 0 ] || exit 1
done
SCRIPT
    xvfb-run -a -s "$xvfb_args" sh "$work/title.sh" || exit 1
else
    echo "xwininfo is not installed: the window's title is not checked"
fi
echo "window front end ran the test application"
