#!/usr/bin/env bash
# Runs norvy-saver itself as a user would: exit statuses, standard output and standard error.
# Usage: program_test.sh PROGRAM [GROUP]; GROUP is "cli" (default) or "pictures" (needs a GPU driver).
set -u
prog=$1
group=${2:-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# expect STATUS STDOUT_PATTERN STDERR_PATTERN -- ARGS...: patterns are grep -E, "" means empty.
expect() {
    local status=$1 out=$2 err=$3
    shift 4
    timeout 60 "$prog" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    local ok=1
    [ "$got" = "$status" ] || ok=0
    if [ -z "$out" ]; then [ ! -s "$work/out" ] || ok=0; else grep -qE -- "$out" "$work/out" || ok=0; fi
    if [ -z "$err" ]; then [ ! -s "$work/err" ] || ok=0; else grep -qE -- "$err" "$work/err" || ok=0; fi
    if [ "$ok" = 1 ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAILED: norvy-saver $* (status $got, wanted $status)"
        sed 's/^/  stdout: /' "$work/out" | head -5
        sed 's/^/  stderr: /' "$work/err" | head -5
    fi
}

check() {  # check DESCRIPTION COMMAND...: a plain assertion
    local what=$1
    shift
    if "$@"; then passes=$((passes + 1)); else failures=$((failures + 1)); echo "FAILED: $what"; fi
}

if [ "$group" = cli ]; then
    expect 0 '^usage: norvy-saver ' '' -- --help
    expect 0 '^usage: norvy-saver ' '' -- --frames 5 -h
    # Exactly thirteen lines, the last one ended by a single newline.
    "$prog" --help >"$work/usage"
    [ "$(wc -l <"$work/usage")" = 13 ] && [ "$(tail -c 1 "$work/usage" | od -An -c | tr -d ' ')" = '\n' ] &&
        passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAILED: usage text is not 13 lines"; }
    expect 2 '' '^norvy-saver: --seed needs a value$' -- --seed
    expect 2 '' '^norvy-saver: -window-id needs a value$' -- --window-id
    expect 2 '' '^norvy-saver: --seed is a whole number$' -- --seed -5
    expect 2 '' '^norvy-saver: unknown option /S$' -- /S
    # Windows' switches: /c says there are no settings; /s and /p do what --saver and -window-id do.
    expect 0 '^Norvy has no settings: the command line is all there is \(norvy-saver --help\)\.$' '' -- /c
    check "/c prints one line" test "$(wc -l <"$work/out")" = 1
    expect 2 '' '^norvy-saver: /p needs a window$' -- /p abc
    expect 2 '' '^norvy-saver: /p needs a value$' -- /p
    same_as() {  # same_as "ARGS" "ARGS": the same status and output without a display
        local a b
        a=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$prog" $1 2>&1; echo "status $?")
        b=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$prog" $2 2>&1; echo "status $?")
        check "$1 does what $2 does" test "$a" = "$b"
    }
    same_as "/s" "--saver"
    same_as "/p:0x1A" "-window-id 0x1A"
    same_as "/p 26" "-window-id 26"
    expect 2 '' '^norvy-saver: --frames needs a value$' -- --help --frames
    expect 2 '' '^norvy-saver: --scene is zen, season, night, calm, dusk, moon or drift$' -- --scene Zen
    # The on-screen modes without an X server (or a Wayland compositor): one line, status 1.
    (
        unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET
        expect 1 '' '^norvy-saver: no X display: DISPLAY is not set$' -- -root
        expect 1 '' '^norvy-saver: no X display: DISPLAY is not set$' -- -window-id ' 0x1A '
        expect 1 '' '^norvy-saver: no X display: DISPLAY is not set$' -- --window
        expect 1 '' '^norvy-saver: no X display: DISPLAY is not set$' -- --saver
        exit $((failures > 0))
    ) || failures=$((failures + 1))
    expect 2 '' '^norvy-saver: --scale is a number above 0$' -- --snapshot "$work/x.png" --scale 0
    expect 2 '' '^norvy-saver: --scale is a number above 0$' -- --bench --scale nan
    expect 2 '' '^norvy-saver: --size is at least 1x1$' -- --snapshot "$work/x.png" --size 0x10
    expect 2 '' '^norvy-saver: --seconds is at most 86400' -- --bench --seconds inf
    expect 2 '' '^norvy-saver: --from is at most 86400' -- --snapshot "$work/x.png" --frames 3 --from 1e12
    expect 2 '' '^norvy-saver: --frames is at most 100000' -- --snapshot "$work/x.png" --frames 100001
    # No finite options make an endless run: (seconds - from) x i once overflowed to infinity.
    expect 2 '' '^norvy-saver: --from is at least -86400$' -- --snapshot "$work/x.png" --frames 3 --from -1.7e308 --seconds 1
    expect 2 '' '^norvy-saver: --seconds is at least -86400$' -- --bench --seconds -1e300
    # Scales whose drawable the show can't lay out.
    expect 2 '' '^norvy-saver: --scale is from 0.5 to 4$' -- --snapshot "$work/x.png" --scale 1e30
    expect 2 '' '^norvy-saver: --scale is from 0.5 to 4$' -- --snapshot "$work/x.png" --scale 100
    expect 2 '' '^norvy-saver: --scale is from 0.5 to 4$' -- --bench --scale 0.01
    expect 2 '' '^norvy-saver: --snapshot needs a file name$' -- --snapshot ''
    # A missing folder is found before the show is played (20000 s would take minutes).
    expect 1 '' '^norvy-saver: No such file or directory$' -- --snapshot "$work/missing/x.png" --seconds 20000
    expect 1 '' '^norvy-saver: No such file or directory$' -- --snapshot "$work/missing/x.png" --frames 3 --seconds 20000
    [ -e "$work/x.png" ] && { failures=$((failures + 1)); echo "FAILED: a refused run wrote a file"; }
fi

if [ "$group" = pictures ]; then
    small=(--size 160x90 --scale 0.5)
    # The same options give the same bytes; another seed gives another picture.
    expect 0 '' '' -- --snapshot "$work/a.png" --seed 42 --seconds 3 "${small[@]}"
    expect 0 '' '' -- --snapshot "$work/b.png" --seed 42 --seconds 3 "${small[@]}"
    expect 0 '' '' -- --snapshot "$work/c.png" --seed 43 --seconds 3 "${small[@]}"
    check "same seed, same bytes" cmp -s "$work/a.png" "$work/b.png"
    check "a picture through /dev/stdout" bash -c \
        "'$prog' --snapshot /dev/stdout --seed 42 --seconds 3 ${small[*]} | cmp -s - '$work/a.png'"
    check "another seed, another picture" bash -c "! cmp -s '$work/a.png' '$work/c.png'"
    check "an 8-bit RGBA PNG of the asked size" bash -c \
        "head -c 26 '$work/a.png' | od -An -tx1 | tr -d ' \n' | grep -q '^89504e470d0a1a0a0000000d49484452000000a00000005a0806'"

    # A sequence: names from the stem, zero-padded, and a path without extension.
    expect 0 '' '' -- --snapshot "$work/seq.png" --frames 3 --from 0 --seconds 2 --seed 1 "${small[@]}"
    check "sequence files" test -f "$work/seq_00.png" -a -f "$work/seq_01.png" -a -f "$work/seq_02.png"
    check "no file at the sequence's own path" test ! -e "$work/seq.png"
    expect 0 '' '' -- --snapshot "$work/shot" --frames 2 --seconds 1 --seed 1 "${small[@]}"
    check "a path without extension" test -f "$work/shot_00.png" -a -f "$work/shot_01.png"
    # Targets 600, 300, 1: the show never goes back, so the later pictures repeat the first moment.
    expect 0 '' '' -- --snapshot "$work/back.png" --frames 3 --from 10 --seconds 0 --seed 1 "${small[@]}"
    check "a target behind shows the same moment" cmp -s "$work/back_00.png" "$work/back_02.png"
    # The moment of a single picture is the moment of the matching sequence picture.
    expect 0 '' '' -- --snapshot "$work/ten.png" --seconds 10 --seed 1 "${small[@]}"
    check "one picture equals the sequence's picture of that moment" cmp -s "$work/ten.png" "$work/back_00.png"

    # The first failure stops the run: one message, status 1, nothing written.
    expect 1 '' '^norvy-saver: No such file or directory$' -- --snapshot "$work/missing/x.png" --frames 4 "${small[@]}"
    check "one message for a failed sequence" test "$(wc -l <"$work/err")" = 1
    # A failed write keeps the file that was there.
    printf 'keep me' >"$work/kept.png"
    expect 1 '' '^norvy-saver: .*larger than the GPU allows' -- --snapshot "$work/kept.png" --size 99999x10
    check "an existing file survives a refused picture" test "$(cat "$work/kept.png")" = "keep me"

    # The benchmark: one line, 6 frames for a short run.
    expect 0 '^160x90: [0-9]+\.[0-9]{2} ms a frame, slowest [0-9]+\.[0-9]{2} ms \([0-9]+ fps at most\)$' '' \
        -- --bench --seconds 0.05 "${small[@]}" --scene drift --hold
    check "bench prints exactly one line" test "$(wc -l <"$work/out")" = 1
    expect 1 '' '^norvy-saver: 99999x10 is larger than the GPU allows' -- --bench --size 99999x10

    # Ctrl-C or SIGTERM during a long run: it stops at once, leaves no temporary file and ends as
    # the signal's default action would (128 + the signal). Job control keeps the background run
    # from starting with SIGINT ignored.
    set -m
    interrupted() {  # interrupted SIGNAL STATUS WAIT_FOR ARGS...: stop the run once WAIT_FOR exists
        local signal=$1 status=$2 wait_for=$3
        shift 3
        "$prog" "$@" >/dev/null 2>"$work/err" &
        local pid=$! i
        for ((i = 0; i < 600; i++)); do
            { [ -z "$wait_for" ] || [ -e "$wait_for" ]; } && break
            sleep 0.1
        done
        [ -z "$wait_for" ] && sleep 1
        kill -s "$signal" "$pid"
        # Ends promptly: within one picture, here well within ten seconds.
        for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
        wait "$pid"
        check "$signal ends $* with status $status" test "$?" = "$status"
    }
    for signal in INT TERM; do
        mkdir "$work/$signal"
        interrupted $signal $((128 + $(kill -l $signal))) "$work/$signal/seq_01.png" \
            --snapshot "$work/$signal/seq.png" --frames 200 --seconds 60 --size 1280x720
        check "SIG$signal leaves no temporary file" test -z "$(ls -A "$work/$signal" | grep -v '^seq_[0-9]*\.png$')"
    done
    interrupted INT 130 "" --bench --seconds 3000 "${small[@]}"
    interrupted TERM 143 "" --bench --seconds 3000 "${small[@]}"
    set +m

    # On a terminal, work of more than a couple of seconds shows one progress line (with the seed
    # when it came from the clock), erased at the end; the output above shows nothing when standard
    # error is not a terminal.
    if command -v script >/dev/null; then
        script -qec "'$prog' --snapshot '$work/tty.png' --frames 40 --size 64x36" /dev/null >"$work/tty" 2>&1
        check "progress on a terminal" grep -qE 'norvy-saver: [0-9]+ of 40 pictures.*, seed [0-9]+' "$work/tty"
        check "the progress line is erased at the end" test "$(tail -c 4 "$work/tty" | od -An -c | tr -d ' \n')" = '\r033[K'
        script -qec "'$prog' --snapshot '$work/tty.png' --frames 40 --size 64x36 --seed 5" /dev/null >"$work/tty" 2>&1
        check "no seed on the line when it was given" bash -c "grep -q ' of 40 pictures' '$work/tty' && ! grep -q seed '$work/tty'"
    fi
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
