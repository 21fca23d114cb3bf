# shellcheck shell=bash disable=SC2154  # wl_input and png_compare are set by the test
# Sourced by the tests that drive a program on a Wayland compositor of their own: everything
# x_session.sh gives (the work folder, check, finish, fail_now, wait_exit, `pids` ended at exit),
# plus a headless sway, a keyboard and pointer to drive it with, screenshots of its outputs and
# their make-up, and an ordinary window that records what it is given.
# The test sets `wl_input` and `png_compare` to those programs' paths (the build's tests/ has both).
# shellcheck source=tests/x_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"

swaypid=""
input_to=""
input_from=""
inputpid=""
windowpid=""

# wl_input and the window are ended before sway (wev outlives the compositor it was connected to),
# and quietly: the test's output is its checks.
end_wayland_session() {
    [ -n "$input_to" ] && exec {input_to}>&-
    [ -n "$input_from" ] && exec {input_from}<&-
    local p
    for p in $windowpid $inputpid $swaypid; do
        kill -TERM "$p" 2>/dev/null && wait_exit "$p" 3000 2>/dev/null
    done
    end_session
}
trap end_wayland_session EXIT

# start_sway [OUTPUTS]: a headless sway (software rendering, no input devices) with one output,
# HEADLESS-1 at 1280x720, or two (HEADLESS-2 at 800x600 to its right). sway won't run as root, so
# it runs as nobody, who owns its runtime folder; root's clients can still connect. Exports
# WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK, and unsets DISPLAY, so that nothing falls back to X.
start_sway() {
    local outputs=${1:-1} run=$work/sway-run socket="" ipc=""
    unset DISPLAY
    mkdir -m 700 "$run"
    chown 65534:65534 "$run"
    # The outputs' places are set here as well as below: whichever comes first, they end up there.
    cat >"$work/sway.conf" <<'CONF'
xwayland disable
focus_follows_mouse no
mouse_warping none
output HEADLESS-1 mode 1280x720 position 0 0
output HEADLESS-2 mode 800x600 position 1280 0
CONF
    env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK XDG_RUNTIME_DIR="$run" HOME="$run" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$work/sway.conf" \
        >"$work/sway.log" 2>&1 &
    swaypid=$!
    pids+=("$swaypid")
    for _ in $(seq 200); do
        socket=$(cd "$run" && find . -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -n1)
        ipc=$(find "$run" -maxdepth 1 -type s -name 'sway-ipc.*.sock' | head -n1)
        [ -n "$socket" ] && [ -n "$ipc" ] && break
        kill -0 "$swaypid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$socket" ] || [ -z "$ipc" ]; then fail_now "sway did not start: $(tail -n 3 "$work/sway.log")"; fi
    export XDG_RUNTIME_DIR=$run WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
    swaymsg -q output HEADLESS-1 mode 1280x720 position 0 0 || fail_now "sway took no output settings"
    if [ "$outputs" = 2 ]; then
        swaymsg -q create_output || fail_now "sway made no second output"
        swaymsg -q output HEADLESS-2 mode 800x600 position 1280 0 || fail_now "sway has no HEADLESS-2"
    fi
    [ "$(output_names | wc -l)" = "$outputs" ] || fail_now "sway has outputs $(output_names | tr '\n' ' ')"
}

# output_names: the compositor's active outputs, one a line.
output_names() {
    swaymsg -t get_outputs -r | grep -o '"name": "[^"]*"' | cut -d'"' -f4
}

# start_input: the seat's keyboard and pointer, held by wl_input until the test ends, driven
# through `input`. Before anything that should see a keyboard starts: a client that finds none
# waits for one.
start_input() {
    mkfifo "$work/input.to" "$work/input.from"
    "$wl_input" <"$work/input.to" >"$work/input.from" 2>"$work/wl_input.log" &
    inputpid=$!
    pids+=("$inputpid")
    exec {input_to}>"$work/input.to" {input_from}<"$work/input.from"
    local reply=""
    read -r -t 5 -u "$input_from" reply || true
    [ "$reply" = ok ] || fail_now "wl_input did not start: $(cat "$work/wl_input.log")"
}

# input COMMAND...: `input key a`, `input key Escape`, `input move 20 0`, `input click`,
# `input wheel`; returns once the compositor has handled it (at most 5 s), 1 when it couldn't.
input() {
    local reply=""
    echo "$*" >&"$input_to"
    read -r -t 5 -u "$input_from" reply || true
    [ "$reply" = ok ] && return 0
    echo "  input $*: ${reply:-no answer} $(cat "$work/wl_input.log")" >&2
    return 1
}

# shot OUTPUT FILE: a PNG of what the output shows now.
shot() { grim -o "$1" "$2"; }

# picture_stats FILE: "WIDTH HEIGHT COLOURS BRIGHT RED GREEN BLUE" of a PNG (distinct colours,
# the share of bright pixels, the mean of each channel).
picture_stats() { "$png_compare" look "$1"; }

# start_key_window: an ordinary window (wev) that sway maps and focuses; what it receives is
# written to $work/window.log. Returns once it has keyboard focus (at most 5 s); needs start_input
# first, for a keyboard to focus.
start_key_window() {
    : >"$work/window.log"
    # Line by line: the log is read while the window lives.
    stdbuf -oL wev >"$work/window.log" 2>&1 &
    windowpid=$!
    pids+=("$windowpid")
    for _ in $(seq 100); do
        grep -q 'wl_keyboard] enter' "$work/window.log" && return 0
        sleep 0.05
    done
    fail_now "the key window got no keyboard focus: $(tail -n 3 "$work/window.log")"
}

# window_keys: the keysyms of the keys the window has seen pressed, in order, one a line.
window_keys() {
    awk '/wl_keyboard\] key: .*\(pressed\)/ { getline; if ($1 == "sym:") print $2 }' "$work/window.log"
}

# window_has_focus: whether the window has the keyboard now (its last enter is after its last leave).
window_has_focus() {
    awk '/wl_keyboard\] enter/ { f = 1 } /wl_keyboard\] leave/ { f = 0 } END { exit !f }' "$work/window.log"
}
