#!/bin/sh
# Smoke test of the terminal front end in an 80x24 tmux session: the screen
# shows as text (the braille picture needs 82x41), the home screen (--home)
# says how to go on and starts the test application with Enter, a beep shows
# on the status line in plain words, and a beep and an alert together side by side,
# cursor keys do not arrive as Escape (which would quit the application), the
# view follows the terminal's size (picture, a one-line message, text again),
# and Ctrl-Q leaves with the terminal restored. Skipped (exit 77) without tmux.
set -u
rimsim=$1
app=$2
if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIPPED: tmux is not installed, so the terminal front end is not tested"
    exit 77
fi
work=$(mktemp -d)
session="rimsim-smoke-$$"
socket="$work/tmux"
cleanup() {
    tmux -S "$socket" kill-server >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# Waits (up to 30 s) until the pane shows the text.
wait_for() {
    tries=0
    while ! tmux -S "$socket" capture-pane -p -t "$session" | grep -qF -- "$1"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ]; then
            echo "the terminal never showed: $1"
            tmux -S "$socket" capture-pane -p -t "$session"
            exit 1
        fi
        sleep 0.1
    done
}

# Waits (up to 10 s) until the pane no longer shows the text.
wait_gone() {
    tries=0
    while tmux -S "$socket" capture-pane -p -t "$session" | grep -qF -- "$1"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "the terminal still shows: $1"
            tmux -S "$socket" capture-pane -p -t "$session"
            exit 1
        fi
        sleep 0.1
    done
}

resize() {
    tmux -S "$socket" resize-window -t "$session" -x "$1" -y "$2"
}

braille_blank=$(printf '\342\240\200')  # U+2800, the picture's empty cell

tmux -S "$socket" new-session -d -s "$session" -x 80 -y 24 \
    "'$rimsim' --frontend terminal --home --store '$work/store' --events '$work/events' '$app'; echo EXIT=\$?; sleep 60"
wait_for "Enter: open  Ctrl-Q: leave"
wait_for "HOME"
tmux -S "$socket" send-keys -t "$session" Enter
wait_for "Ctrl-Q leaves the simulator"
# Enter starts the application before the next key is read, so the keys below go to it.
tmux -S "$socket" send-keys -t "$session" Up Down Left Right
tmux -S "$socket" send-keys -t "$session" h
wait_for "HEIGHT 160"
tmux -S "$socket" send-keys -t "$session" b
wait_for "Beep 440 Hz"
if tmux -S "$socket" capture-pane -p -t "$session" | grep -qF -- "$braille_blank"; then
    echo "the picture was drawn in a terminal too small for it"
    exit 1
fi
wait_gone "Beep 440 Hz"
tmux -S "$socket" send-keys -t "$session" b v
wait_for "Beep 440 Hz  Alert"
wait_gone "Alert"
resize 100 50
wait_for "$braille_blank"
wait_gone "HEIGHT 160"
resize 30 10
wait_for "Too small: 42x2 needed"
resize 80 24
wait_for "HEIGHT 160"
wait_gone "Too small"
tmux -S "$socket" send-keys -t "$session" C-q
wait_for "EXIT=0"
grep -q ' start "TestApp"' "$work/events" || { echo "the application did not start"; cat "$work/events"; exit 1; }
if grep -q ' closing' "$work/events"; then
    echo "a cursor key arrived as Escape and quit the application"
    cat "$work/events"
    exit 1
fi
echo "terminal front end ran the test application"
