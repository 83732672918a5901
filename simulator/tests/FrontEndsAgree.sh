#!/bin/sh
# One key script, one result: the screen Marigold 40 is left with after a key
# script is the same whichever front end runs it. Headless is the reference;
# the terminal front end (in a tmux session) is given the script with --keys,
# and the same keys are also typed at it; the window front end (under Xvfb) is
# given the script. Each case once starting the application (the default) and
# once from the home screen (--home). Skipped (exit 77) without tmux; the
# window is left out without xvfb-run or SDL2.
#   FrontEndsAgree.sh RIMSIM WITH_WINDOW(ON/OFF) LSAN_SUPPRESSIONS
set -u
# Xvfb as xvfb-run starts it, but without the reset it makes when its last
# client leaves: a window opened during that reset finds no display.
xvfb_args="-screen 0 1280x1024x24 -noreset"
rimsim=$1
with_window=$2
# Leaks inside the X and SDL libraries are theirs, not ours (sanitizer builds).
export LSAN_OPTIONS="suppressions=$3:print_suppressions=0"
if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIPPED: tmux is not installed, so the terminal front end is not compared"
    exit 77
fi
work=$(mktemp -d)
socket="$work/tmux"
cleanup() {
    tmux -S "$socket" kill-server >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

# Waits (up to 30 s) for a file to exist.
wait_file() {
    tries=0
    while [ ! -e "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { tmux -S "$socket" capture-pane -p -t "$2"; fail "$2 never ended"; }
        sleep 0.1
    done
}

# Waits (up to 30 s) until the pane shows the text.
wait_for() {
    tries=0
    while ! tmux -S "$socket" capture-pane -p -t "$1" | grep -qF -- "$2"; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { tmux -S "$socket" capture-pane -p -t "$1"; fail "$1 never showed: $2"; }
        sleep 0.1
    done
}

# Runs rimsim in a fresh 80x24 tmux session NAME with the arguments after it.
in_terminal() {
    name=$1
    shift
    printf '%s\n' "$@" > "$work/$name.args"
    tmux -S "$socket" new-session -d -s "$name" -x 80 -y 24 \
        "xargs -d '\n' -a '$work/$name.args' '$rimsim' --frontend terminal; echo \$? > '$work/$name.status'"
}

same() {  # REFERENCE OTHER WHAT
    cmp -s "$1" "$2" || { diff "$1" "$2"; fail "$3 differs from headless"; }
}

# The program typed, listed by the run's output; as a script and as typed lines.
printf '10 for i=1 to 3\n20 print i\n30 next i\nrun\n' > "$work/program"
# From the home screen, Enter opens the application first.
printf '\n10 print 7*6\nrun\n' > "$work/home"

for case in program home; do
    extra=""
    [ "$case" = home ] && extra="--home"
    store="$work/store-$case"
    "$rimsim" --frontend headless $extra --store "$store" --script "$work/$case" --dump-text "$work/$case.headless" ||
        fail "headless run of $case"
    # The reference must show the program's run, not line numbers eaten by a home screen.
    case $case in
    program) grep -qx '3' "$work/$case.headless" || { cat "$work/$case.headless"; fail "headless did not run the loop"; } ;;
    home) grep -qx '42' "$work/$case.headless" || { cat "$work/$case.headless"; fail "headless did not print 42"; } ;;
    esac

    in_terminal "$case-script" $extra --store "$store" --script "$work/$case" --close-after-script \
        --dump-text "$work/$case.terminal-script"
    wait_file "$work/$case-script.status" "$case-script"
    [ "$(cat "$work/$case-script.status")" = 0 ] || fail "terminal with the script: status $(cat "$work/$case-script.status")"
    same "$work/$case.headless" "$work/$case.terminal-script" "the terminal given the script ($case)"

    # The same keys typed, line by line, each once the one before has shown.
    in_terminal "$case-typed" $extra --store "$store" --dump-text "$work/$case.terminal-typed"
    if [ "$case" = home ]; then
        wait_for "$case-typed" "Enter: open  Ctrl-Q: leave"
        tmux -S "$socket" send-keys -t "$case-typed" Enter
    fi
    wait_for "$case-typed" "Ready"
    grep -v '^$' "$work/$case" | while IFS= read -r line; do
        tmux -S "$socket" send-keys -t "$case-typed" -l "$line"
        tmux -S "$socket" send-keys -t "$case-typed" Enter
        wait_for "$case-typed" "$line"
    done
    # The run's last rows, as the text view shows them between its bars.
    want="|$(grep -v '^_*$' "$work/$case.headless" | tail -n 3 | tr '\n' '|')"
    tries=0
    until case "|$(tmux -S "$socket" capture-pane -p -t "$case-typed" | sed 's/^ //; s/ *$//' | grep -v '^$' |
        tr '\n' '|')" in *"$want"*) true ;; *) false ;; esac; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { tmux -S "$socket" capture-pane -p -t "$case-typed"; fail "the run never showed"; }
        sleep 0.1
    done
    tmux -S "$socket" send-keys -t "$case-typed" C-q
    wait_file "$work/$case-typed.status" "$case-typed"
    [ "$(cat "$work/$case-typed.status")" = 0 ] || fail "terminal with the keys typed: status $(cat "$work/$case-typed.status")"
    same "$work/$case.headless" "$work/$case.terminal-typed" "the terminal with the keys typed ($case)"

    if [ "$with_window" = ON ] && command -v xvfb-run >/dev/null 2>&1; then
        SDL_AUDIODRIVER=dummy xvfb-run -a -s "$xvfb_args" "$rimsim" --frontend window $extra --store "$store" --script "$work/$case" \
            --close-after-script --dump-text "$work/$case.window" 2>"$work/window.err" ||
            { cat "$work/window.err"; fail "window run of $case"; }
        same "$work/$case.headless" "$work/$case.window" "the window given the script ($case)"
    fi
done
echo "one key script gave one screen in every front end"
