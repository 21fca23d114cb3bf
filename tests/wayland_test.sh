#!/usr/bin/env bash
# norvy-saver on a Wayland compositor (a headless sway with two outputs and no X server), driven
# with a virtual keyboard and pointer and looked at through screenshots.
# Usage: wayland_test.sh PROGRAM WL_INPUT PNG_COMPARE
set -u
prog=$1
wl_input=$2
png_compare=$3
source "$(dirname "$0")/wayland_session.sh"


# A picture of the show: many colours, and not the white of a window or sway's plain grey.
is_show() {  # is_show "W H COLOURS BRIGHT" [W H]
    local w h colours bright
    read -r w h colours bright _ <<<"$1"
    [ -n "${bright:-}" ] || return 1
    [ -z "${2:-}" ] || { [ "$w" = "$2" ] && [ "$h" = "$3" ]; } || return 1
    awk -v c="$colours" -v b="$bright" 'BEGIN { exit !(c >= 40 && b < 0.95) }'
}

# wait_for_show OUTPUT W H [FILE]: up to 20 s for the output to show the show (kept in FILE).
wait_for_show() {
    local file=${4:-$work/shot.png} seen=""
    for _ in $(seq 200); do
        shot "$1" "$file" 2>/dev/null && seen=$(picture_stats "$file")
        is_show "$seen" "$2" "$3" && return 0
        sleep 0.1
    done
    echo "  last look of $1: $seen"
    return 1
}

# start_saver ARGS...: the saver in the background ($saver; standard error in $work/err), once
# both outputs show it.
start_saver() {
    "$prog" "$@" 2>"$work/err" &
    saver=$!
    pids+=("$saver")
    wait_for_show HEADLESS-1 1280 720 && wait_for_show HEADLESS-2 800 600
}

start_sway 2
start_input
start_key_window

# The saver: both outputs covered, the keys kept from the window that had the focus.
start=$(now_ms)
"$prog" --scene zen 2>"$work/err" &
saver=$!
pids+=("$saver")
check "the saver covers the first output" wait_for_show HEADLESS-1 1280 720 "$work/saver-1.png"
echo "(first picture after $(($(now_ms) - start)) ms)"
check "  and the second" wait_for_show HEADLESS-2 800 600 "$work/saver-2.png"
# Zen's board is teal: green and blue well over red (red and blue swapped in the shared memory's
# byte order would make it brown).
read -r _ _ _ _ red green blue <<<"$(picture_stats "$work/saver-1.png")"
check "  in the scene's colours (mean red $red, green $green, blue $blue)" \
    awk -v r="$red" -v g="$green" -v b="$blue" "BEGIN { exit !(g > 1.5 * r && b > 1.5 * r) }"
sleep 1
ticks=$(cpu_ticks "$saver")
sleep 3
echo "(processor time drawing both outputs: $((($(cpu_ticks "$saver") - ticks) * 10)) ms in 3 s)"
input key a
wait_exit "$saver" "$(limit 1000)"
check "a key ends it with 0 (status $status): $(head -c 200 "$work/err")" test "$status" = 0 -a ! -s "$work/err"
sleep 0.3
check "  and never reaches the window that had the focus: $(window_keys | tr '\n' ' ')" test -z "$(window_keys)"
check "  which has it again" window_has_focus
input key b
sleep 0.3
check "  (keys reach that window once the saver is gone: $(window_keys | tr '\n' ' '))" test "$(window_keys)" = b

# The pointer: 5 pixels are not a move, 20 are.
start_saver
sleep 1.2
input move 1 0
input move 5 0
sleep 0.5
check "a 5-pixel move does not end the saver" kill -0 "$saver"
input move 20 0
wait_exit "$saver" "$(limit 1000)"
check "a 20-pixel move ends it with 0 (status $status)" test "$status" = 0

for action in click wheel; do
    start_saver
    input "$action"
    wait_exit "$saver" "$(limit 1000)"
    check "a $action ends the saver with 0 (status $status)" test "$status" = 0
done

# --fps reports here too; a closed standard error loses only the lines.
start_saver --fps
for _ in $(seq 150); do
    grep -q ' fps, slowest frame ' "$work/err" && break
    sleep 0.1
done
check "--fps writes its lines: $(head -n 1 "$work/err")" grep -Eq '^[0-9.]+ fps, slowest frame [0-9.]+ ms, ' "$work/err"
input key a
wait_exit "$saver" "$(limit 1000)"
check "  and a key ends it with 0 (status $status)" test "$status" = 0
"$prog" --fps 2>&- &
saver=$!
pids+=("$saver")
wait_for_show HEADLESS-2 800 600 >/dev/null
sleep 5.5
input key a
wait_exit "$saver" "$(limit 1000)"
check "with standard error closed the saver runs and ends with 0 (status $status)" test "$status" = 0

start_saver
kill -TERM "$saver"
wait_exit "$saver" 2000
check "SIGTERM ends the saver with 0 (status $status), nothing printed: $(head -c 200 "$work/err")" \
    test "$status" = 0 -a ! -s "$work/err"

# The window: a toplevel titled Norvy that draws, ended by Escape and by the compositor's close.
window_up() {
    for _ in $(seq 150); do
        swaymsg -t get_tree | grep -q '"name": "Norvy"' && return 0
        sleep 0.1
    done
    return 1
}
"$prog" --window --scene night 2>"$work/err" &
window=$!
pids+=("$window")
check "--window opens a window titled Norvy" window_up
check "  that draws" wait_for_show HEADLESS-1 "" "" "$work/window.png"
# Out of sight (on another workspace) the compositor asks for no frame, and none is drawn.
swaymsg -q workspace 9
sleep 0.5
check_idle "  out of sight it" "$window"
swaymsg -q workspace 1
check "  and draws again when it is back" wait_for_show HEADLESS-1 "" ""
input key Escape
wait_exit "$window" "$(limit 1000)"
check "Escape ends it with 0 (status $status): $(head -c 200 "$work/err")" test "$status" = 0 -a ! -s "$work/err"

"$prog" --window 2>"$work/err" &
window=$!
pids+=("$window")
window_up
wait_for_show HEADLESS-1 "" "" >/dev/null
input key a
sleep 0.5
check "another key leaves the window open" kill -0 "$window"
# Made smaller (floating, 700x400 at 100,100, its title bar above), it draws the show at its new size.
# (sway may drop a resize that comes while the window still answers the change to floating: it is
# asked again each second until it holds.)
swaymsg -q '[title="^Norvy$"] floating enable'
resized=""
beside=""
for round in $(seq 100); do
    if [ $((round % 10)) = 1 ]; then
        swaymsg -q '[title="^Norvy$"] resize set width 700 px height 400 px'
        swaymsg -q '[title="^Norvy$"] move position 100 100'
    fi
    grim -g "110,135 680x350" "$work/resized.png" 2>/dev/null && resized=$(picture_stats "$work/resized.png")
    grim -g "820,200 300x300" "$work/beside.png" 2>/dev/null && beside=$(picture_stats "$work/beside.png")
    is_show "$resized" 680 350 && ! is_show "$beside" && break
    sleep 0.1
done
check "  resized, it draws the show inside its new bounds ($resized)" is_show "$resized" 680 350
check "  and nothing of it is left beside them ($beside)" eval '! is_show "$beside"'
swaymsg -q '[title="^Norvy$"] kill'
wait_exit "$window" "$(limit 1000)"
check "closing it ends it with 0 (status $status)" test "$status" = 0

# An output that comes while the saver runs gets a surface of its own. (sway 1.7 can't take an
# output away: a disabled one stays announced, and asked to draw, until sway ends.)
start_saver
swaymsg -q create_output
swaymsg -q output HEADLESS-3 mode 640x480 position 2080 0
check "an output that comes is covered too" wait_for_show HEADLESS-3 640 480 "$work/saver-3.png"
check "  and the others stay covered" wait_for_show HEADLESS-2 800 600
input key a
wait_exit "$saver" "$(limit 1000)"
check "a key still ends it with 0 (status $status): $(head -c 200 "$work/err")" test "$status" = 0 -a ! -s "$work/err"

# The compositor gone: one line, status 1.
start_saver
kill -KILL "$swaypid"
wait "$swaypid" 2>/dev/null
wait_exit "$saver" 3000
check "a lost compositor ends the saver with 1 (status $status)" test "$status" = 1
check "  and says so in one line: $(cat "$work/err")" \
    test "$(cat "$work/err")" = "norvy-saver: the connection to the Wayland compositor was lost"

[ -n "${SCREEN_TEST_KEEP:-}" ] && cp "$work"/saver-*.png "$work"/window.png "$SCREEN_TEST_KEEP"/
finish
