#!/usr/bin/env bash
# Runs a Windows program of the tests under Wine: wine.sh PREFIX PROGRAM [ARGS...], with its
# status. PREFIX is the Wine prefix, made once by `wine.sh PREFIX --make-prefix`. Unless DISPLAY
# is set, the run gets a virtual X server of its own: Wine reaches the Vulkan driver (Mesa's
# software one here) through X, and without it Dawn finds no adapter. A crash ends the program
# with an error status instead of waiting in Wine's debugger.
set -u
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No debugger on a crash; no .NET or HTML engine to offer to download when the prefix is made.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=d"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)

if [ "${1:-}" = --make-prefix ]; then
    [ -f "$prefix/.norvy-ready" ] && exit 0
    echo "wine.sh: making the Wine prefix $prefix (once per build folder)"
    rm -rf "$prefix"
    env -u DISPLAY "$wine" wineboot --init >/dev/null 2>&1
    # There is no window manager under the tests' X servers: Wine then places its windows and gives
    # them the keyboard itself, as Windows does.
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || exit 1
    "$wineserver" -w
    touch "$prefix/.norvy-ready"
    exit 0
fi

xpid=""
child=""
stop() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
}
trap stop EXIT
# (Not on SIGINT: Ctrl-C typed in a terminal is the program's to handle, as a console's.)
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ]; then
    fd_file=$(mktemp)
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$fd_file" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do
        [ -s "$fd_file" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$fd_file")"
    rm -f "$fd_file"
fi

"$wine" "$@" &
child=$!
wait "$child"
status=$?
child=""
exit "$status"
