# Sourced by the tests that drive a program on a virtual X server: a work folder, checks and their
# tally, an X server of the test's own, and waits for windows and for processes to end. Everything
# started is recorded in `pids` (and the server in `xpid`) and ended when the test exits.
work=$(mktemp -d)
chmod 755 "$work"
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

start_x() {  # start_x WxH: an X server of its own on a free display number
    rm -f "$work/display"
    Xvfb -displayfd 5 -screen 0 "$1x24" -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail_now "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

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
