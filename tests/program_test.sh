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
    "$prog" "$@" >"$work/out" 2>"$work/err"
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
    expect 2 '' '^norvy-saver: unknown option /s$' -- /s
    expect 2 '' '^norvy-saver: --frames needs a value$' -- --help --frames
    expect 2 '' '^norvy-saver: --scene is zen, season, night, calm, dusk, moon or drift$' -- --scene Zen
    expect 2 '' '^norvy-saver: --scale is a number above 0$' -- --snapshot "$work/x.png" --scale 0
    expect 2 '' '^norvy-saver: --scale is a number above 0$' -- --bench --scale nan
    expect 2 '' '^norvy-saver: --size is at least 1x1$' -- --snapshot "$work/x.png" --size 0x10
    expect 2 '' '^norvy-saver: --seconds is at most 86400' -- --bench --seconds inf
    expect 2 '' '^norvy-saver: --from is at most 86400' -- --snapshot "$work/x.png" --frames 3 --from 1e12
    expect 2 '' '^norvy-saver: --frames is at most 100000' -- --snapshot "$work/x.png" --frames 100001
    [ -e "$work/x.png" ] && { failures=$((failures + 1)); echo "FAILED: a refused run wrote a file"; }
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
