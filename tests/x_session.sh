# Sourced by the tests that drive a program on a virtual X server: a work folder, checks and their
# tally, an X server of the test's own, waits for windows and for processes to end, and looks at a
# window's pixels through x_probe (its path in `probe`, set by the test). Everything started is
# recorded in `pids` (and the server in `xpid`) and ended when the test exits.
work=$(mktemp -d)
chmod 755 "$work"
# The program speaks Wayland where a compositor answers: run from a Wayland desktop, these tests
# still meet only their own X server (the Wayland tests name their own compositor).
unset WAYLAND_DISPLAY WAYLAND_SOCKET
passes=0
failures=0
pids=()
xpid=""

end_session() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap end_session EXIT

check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAILED: $what"
    fi
}

fail_now() {
    echo "FAILED: $*"
    failures=$((failures + 1))
    finish
}

finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" = 0 ]
    exit $?
}

start_x() {  # start_x WxH [WxH]: an X server of its own on a free display number (a second size: a second screen)
    local screens=(-screen 0 "$1x24")
    [ -n "${2:-}" ] && screens+=(-screen 1 "$2x24")
    start_xvfb "${screens[@]}"
}

start_x_depth() {  # start_x_depth WxH DEPTH: the same with one screen of that depth
    start_xvfb -screen 0 "$1x$2"
}

start_xvfb() {  # start_xvfb SCREEN_ARGUMENTS...
    rm -f "$work/display"
    local screens=("$@")
    Xvfb -displayfd 5 "${screens[@]}" -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail_now "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
}

# start_xorg_dummy WxH: the X.Org server on its dummy video driver, on a free display number: one
# RandR output, DUMMY0, at that mode, that can be turned off (Xvfb's one output can't), leaving no
# monitor at all. Only root may start it with a configuration of its own; returns 1 otherwise.
start_xorg_dummy() {
    [ "$(id -u)" = 0 ] && [ -x /usr/lib/xorg/Xorg ] || return 1
    cat >"$work/xorg.conf" <<CONF
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
EndSection
Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "card"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 1600 1200
    EndSubSection
EndSection
CONF
    rm -f "$work/display"
    mkdir -p "$work/xorg.d"
    /usr/lib/xorg/Xorg -displayfd 5 -config "$work/xorg.conf" -configdir "$work/xorg.d" \
        -logfile "$work/xorg.log" -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail_now "Xorg did not start: $(tail -n 3 "$work/xorg.log" 2>/dev/null)"
    export DISPLAY=":$(head -n1 "$work/display")"
    xrandr --output DUMMY0 --mode "$1"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The processor time a process has taken, in clock ticks (hundredths of a second).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# check_idle WHAT PID: the process takes under a tenth of the time over 3 s (a frame drawn every
# refresh takes far more on a software GPU).
check_idle() {
    sleep 0.5
    local ticks took start
    ticks=$(cpu_ticks "$2")
    start=$(now_ms)
    sleep 3
    ticks=$(($(cpu_ticks "$2") - ticks))
    took=$(($(now_ms) - start))
    check "$1 takes next to no processor time ($((ticks * 10)) ms in $took ms)" test "$((ticks * 10 * 10))" -lt "$took"
}

# A time limit in milliseconds. Sanitizer builds (their options are set in the environment) run
# every frame several times slower and check the whole heap at exit, so their limits are wider.
slack=1
[ -n "${ASAN_OPTIONS:-}${LSAN_OPTIONS:-}${TSAN_OPTIONS:-}" ] && slack=4
limit() { echo $(($1 * slack)); }

# wait_catching PID SIGNAL: waits up to 5 s until PID has its own handler for SIGNAL (a number).
# A signal sent before that, while the program is still being loaded, ends it the default way,
# which no program can help.
wait_catching() {
    local mask
    for _ in $(seq 250); do
        mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
        [ -n "$mask" ] && (( (16#$mask >> ($2 - 1)) & 1 )) && return 0
        sleep 0.02
    done
    return 1
}

# wait_exit PID MS: waits up to MS milliseconds for PID to end; sets $status (or "running").
wait_exit() {
    local pid=$1 deadline=$(($(now_ms) + $2))
    while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.02; done
    if kill -0 "$pid" 2>/dev/null; then
        status=running
    else
        wait "$pid"
        status=$?
    fi
}

# wait_for_window NAME [SECONDS]: the id of the first window with that name, waiting up to
# SECONDS (15 by default).
wait_for_window() {
    local id=""
    for _ in $(seq $((${2:-15} * 10))); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1)
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}

# look ID: "WIDTH HEIGHT COLOURS MAGENTA BRIGHT" of what the window shows now.
look() { "$probe" look "$1" 2>/dev/null; }

# A picture of the show: many colours, none of the host window's magenta, not all dark.
is_picture() {  # is_picture "LOOK" [WIDTH HEIGHT]
    local w h colours magenta bright
    read -r w h colours magenta bright <<<"$1"
    [ -n "${colours:-}" ] || return 1
    [ -z "${2:-}" ] || { [ "$w" = "$2" ] && [ "$h" = "$3" ]; } || return 1
    awk -v c="$colours" -v m="$magenta" -v b="$bright" 'BEGIN { exit !(c >= 40 && m == 0 && b > 0.002) }'
}

# wait_for_picture ID [WIDTH HEIGHT]: waits up to 20 s for the window to show the show.
wait_for_picture() {
    local seen=""
    for _ in $(seq 100); do
        seen=$(look "$1")
        is_picture "$seen" "${2:-}" "${3:-}" && return 0
        sleep 0.2
    done
    echo "  last look of $1: $seen"
    return 1
}
