#!/usr/bin/env bash
# Norvy.scr under Wine, run as people and Windows run it: from a console, as a screen saver
# (/s, /c, /p, no arguments), in a window, and against the Linux program's pictures.
# Usage: program_test.sh PREFIX NORVY_SCR LINUX_BUILD PREVIEW_HOST GROUP
#   PREFIX       the Wine prefix (wine.sh makes it)
#   LINUX_BUILD  the Linux build folder (norvy-saver, tests/png_compare, tests/x_probe)
#   GROUP        cli, pictures, console, saver, window or preview
# Each group starts its own X server on a free display and leaves nothing behind.
set -u
prefix=$1
scr=$2
linux=$3
host_exe=$4
group=$5
here=$(cd "$(dirname "$0")" && pwd)
probe=$linux/tests/x_probe
source "$here/../x_session.sh"

needs() {  # needs FILE...: the Linux build's tools; without them the group is skipped
    for f in "$@"; do
        [ -x "$f" ] || { echo "SKIPPED: $f is missing (build the Linux side first)"; exit 77; }
    done
}

# Runs the program under Wine in the test's folder, with its status.
norvy() { (cd "$work" && bash "$here/wine.sh" "$prefix" "$scr" "$@"); }
# A file of the program's text output: Windows ends its lines with CR LF. Wine itself may add a
# "wine client error" line when a process ends while one of its threads still talks to the Wine
# server (seen on a loaded machine); that line is Wine's, not the program's.
text() { tr -d '\r' <"$1" | grep -v '^wine client error:'; }
# What a terminal showed, without the console's escape sequences, returns and spaces (Wine's
# console moves the cursor over some spaces rather than writing them).
shown() { sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1" | tr -d '\r '; }
# A Linux path as the Windows program is given one.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

if [ "$group" = cli ]; then
    start_x 1024x768
    norvy --help >"$work/out" 2>"$work/err"
    status=$?
    check "--help: status 0, the 13 lines of usage on standard output, nothing else (status $status)" \
        test "$status" = 0 -a "$(wc -l <"$work/out")" = 13 -a ! -s "$work/err"
    check "the usage text names Norvy.scr and Windows' switches" grep -q '^usage: Norvy.scr /s  ' <(text "$work/out")
    check "  and nothing of the Linux program or XScreenSaver" test "$(grep -c 'norvy-saver\|-root\|-window-id' <(text "$work/out"))" = 0
    # Norvy.scr copied alone (into System32, say): it still starts, and says what is missing.
    mkdir "$work/alone"
    cp "$scr" "$work/alone/Norvy.scr"
    alone() { (cd "$work" && bash "$here/wine.sh" "$prefix" "$work/alone/Norvy.scr" "$@"); }
    alone --help >"$work/out" 2>"$work/err"
    status=$?
    check "without Dawn's DLL --help still works (status $status)" \
        test "$status" = 0 -a "$(wc -l <"$work/out")" = 13
    alone --snapshot "$(windows_path "$work/alone/x.png")" --size 64x36 >"$work/out" 2>"$work/err"
    status=$?
    check "without Dawn's DLL a picture: status 1 and what is missing ($status: $(text "$work/err"))" \
        test "$status" = 1 -a "$(text "$work/err")" = "norvy-saver: webgpu_wrapper.dll is missing: it belongs beside Norvy.scr, as the Norvy zip holds them (install both, together)"
    check "  and no picture" test ! -e "$work/alone/x.png"

    norvy --seed x >"$work/out" 2>"$work/err"
    status=$?
    check "a bad value: status 2 and the message ($status: $(text "$work/err"))" \
        test "$status" = 2 -a "$(text "$work/err")" = "norvy-saver: --seed is a whole number"
    norvy /p 1234 >"$work/out" 2>"$work/err"
    status=$?
    check "/p of a window that isn't there: status 1 and the message ($status: $(text "$work/err"))" \
        test "$status" = 1 -a "$(text "$work/err")" = "norvy-saver: there is no window 0x4d2"
    norvy --snapshot "$(windows_path "$work/missing/x.png")" >"$work/out" 2>"$work/err"
    status=$?
    check "a missing folder: status 1, one line, nothing drawn ($status: $(cat "$work/err"))" \
        test "$status" = 1 -a "$(text "$work/err" | wc -l)" = 1 -a ! -e "$work/missing"

    # Windows' Settings: Configure runs a saver with no arguments, the Control Panel with /c:ID, and
    # /C too. The answer is a message box; Return closes it and the run ends with 0.
    for args in "" "/c" "/C:4242"; do
        # shellcheck disable=SC2086
        norvy $args >"$work/out" 2>"$work/err" &
        run=$!
        pids+=("$run")
        box=$(wait_for_window Norvy 20)
        check "'$args' shows a message box" test -n "$box"
        # The box is Windows' own (MessageBoxW). Under Wine on a busy machine it may come up without
        # the keyboard, or miss a key sent the moment it gets it, which is no fault of the program's:
        # it is given the keyboard here, and Return is pressed again until the box is gone.
        for _ in 1 2 3 4 5; do
            xdotool windowfocus --sync "$box" 2>/dev/null
            sleep 0.3
            xdotool key Return
            wait_exit "$run" 1000
            [ "$status" = running ] || break
        done
        check "Return closes it and the run ends with 0 ($args: status $status)" test "$status" = 0
        check "and prints nothing ($args)" test ! -s "$work/out" -a ! -s "$work/err"
    done
fi

if [ "$group" = pictures ]; then
    needs "$linux/norvy-saver" "$linux/tests/png_compare"
    # The same seed and steps give the Linux program's picture. Both draw on Mesa's software Vulkan
    # driver, so any difference is the CPU's side (the C libraries' maths): files of identical bytes
    # are what is measured here; a tolerance of at most 0.1 % of the pixels, none by more than 2
    # levels of a channel, stands for another C library's last bits.
    same_picture() {  # same_picture NAME ARGS...
        local name=$1 figures differing largest pixels
        shift
        norvy --snapshot "$(windows_path "$work/$name-windows.png")" "$@" 2>"$work/err"
        "$linux/norvy-saver" --snapshot "$work/$name-linux.png" "$@" 2>>"$work/err"
        if cmp -s "$work/$name-windows.png" "$work/$name-linux.png"; then
            check "$name: the same bytes as on Linux" true
            return
        fi
        figures=$("$linux/tests/png_compare" "$work/$name-windows.png" "$work/$name-linux.png" 2>&1)
        read -r differing largest <<<"$figures"
        pixels=$(file_pixels "$@")
        check "$name: $differing of $pixels pixels differ from Linux's, by at most $largest ($(head -c 300 "$work/err"))" \
            awk -v d="${differing:-x}" -v l="${largest:-x}" -v p="$pixels" \
            'BEGIN { exit !(d ~ /^[0-9]+$/ && d <= p / 1000 && l <= 2) }'
    }
    file_pixels() {  # the pixel count of --size in ARGS
        while [ $# -gt 0 ]; do
            [ "$1" = --size ] && { echo $((${2%x*} * ${2#*x})); return; }
            shift
        done
    }
    start_x 640x480
    same_picture moon --scene moon --hold --seconds 40 --seed 7 --size 640x360
    same_picture night --scene night --hold --seconds 45 --seed 7 --size 640x360
    same_picture dusk --scene dusk --hold --seconds 45 --seed 3 --size 480x270 --scale 0.75
    same_picture season --scene season --season winter --seconds 200 --seed 5 --size 640x360
    same_picture show --seconds 600 --seed 123456789 --size 960x540 --scale 2

    # A sequence names its files from the stem, as on Linux.
    norvy --snapshot "$(windows_path "$work/seq.png")" --frames 3 --seconds 2 --seed 1 --size 160x90 2>"$work/err"
    check "a sequence: seq_00.png to seq_02.png and nothing else ($(ls "$work" | grep seq | tr '\n' ' '))" \
        test "$(ls "$work" | grep -c '^seq')" = 3 -a -f "$work/seq_02.png"

    # An existing picture is replaced whole, with nothing left beside it; a read-only one is kept.
    mkdir "$work/kept"
    printf 'an earlier picture' >"$work/kept/a.png"
    norvy --snapshot "$(windows_path "$work/kept/a.png")" --size 64x36 --seed 2 2>"$work/err"
    check "a picture replaces an existing file, leaving nothing else ($(ls -A "$work/kept" | tr '\n' ' '))" \
        test "$(ls -A "$work/kept")" = a.png -a "$(head -c 4 "$work/kept/a.png" | tail -c 3)" = PNG
    printf 'an earlier picture' >"$work/kept/b.png"
    chmod 444 "$work/kept/b.png"
    norvy --snapshot "$(windows_path "$work/kept/b.png")" --size 64x36 --seed 2 2>"$work/err"
    status=$?
    check "a read-only file is refused with status 1 and kept ($status: $(cat "$work/err"))" \
        test "$status" = 1 -a "$(cat "$work/kept/b.png")" = "an earlier picture"

    # Devices are written straight through, with nothing looked at first.
    norvy --snapshot '\\.\NUL' --size 64x36 --seed 2 >"$work/out" 2>"$work/err"
    status=$?
    check "a picture to the NUL device: status 0 ($status: $(head -c 300 "$work/err"))" test "$status" = 0

    norvy --bench --seconds 0.05 --size 160x90 --scene drift --hold >"$work/out" 2>"$work/err"
    status=$?
    check "--bench prints its one line ($status: $(cat "$work/out") $(head -c 300 "$work/err"))" \
        grep -qE '^160x90: [0-9]+\.[0-9]{2} ms a frame, slowest [0-9]+\.[0-9]{2} ms \([0-9]+ fps at most\)$' <(text "$work/out")
fi

if [ "$group" = console ]; then
    command -v script >/dev/null || { echo "SKIPPED: script (util-linux) is missing"; exit 77; }
    # Started from a console (cmd.exe in a terminal): the GUI program prints there, shows its
    # progress line, and Ctrl-C typed in the console stops it at once without a temporary file.
    start_x 640x480
    # cmd runs under Wine in a terminal of its own. Ctrl-C typed there reaches the programs only
    # as the console's own event (they ignore the terminal's SIGINT), and the terminal stays a few
    # seconds after cmd has gone, as a console window would.
    in_console() {  # in_console COMMAND: at most two minutes
        timeout 120 script -qec "trap '' INT; bash '$here/wine.sh' '$prefix' cmd /c '$1'; sleep 4" /dev/null
    }
    scr_windows=$(windows_path "$scr")
    in_console "$scr_windows --help" </dev/null >"$work/tty" 2>&1
    check "--help from a console is seen there" grep -q 'usage:Norvy.scr/sfullscreenoneverydisplay' <(shown "$work/tty")

    # Without a GPU the console shows the program's one line, and none of the GPU library's (which
    # prints through a C runtime of its own, on the same console).
    VK_DRIVER_FILES=/nonexistent.json VK_ICD_FILENAMES=/nonexistent.json \
        in_console "$scr_windows --snapshot $(windows_path "$work/no-gpu.png") --size 64x36" </dev/null >"$work/tty" 2>&1
    check "without a GPU the console says why" grep -q 'norvy-saver:nographicsadapterfound' <(shown "$work/tty")
    check "  and shows no line of the GPU library's: $(grep -a 'Warning\|Error' "$work/tty" | head -c 300)" \
        test "$(grep -ac 'Warning:\|Error:' <(shown "$work/tty"))" = 0

    mkdir "$work/seq"
    target=$(windows_path "$work/seq/seq.png")
    # The program's own process (its command line starts with its path; cmd's, the shells' and
    # the terminal's start otherwise), writing into this test's folder.
    running() { pgrep -f "^[^ ]*Norvy\\.scr --snapshot [^ ]*$(basename "$work")" >/dev/null; }
    {
        for _ in $(seq 600); do
            [ -e "$work/seq/seq_01.png" ] && break
            sleep 0.1
        done
        sleep 3  # past the progress line's first two seconds
        running && echo yes >"$work/was_running"
        printf '\003'
        stopped=no
        for _ in $(seq 40); do
            sleep 0.1
            running || { stopped=yes; break; }
        done
        echo "$stopped" >"$work/stopped"
    } | in_console "$scr_windows --snapshot $target --frames 200 --seconds 60 --size 1280x720" >"$work/tty" 2>&1
    check "the progress line, with the seed from the clock, is on the console" \
        grep -qE 'norvy-saver:[0-9]+of200pictures.*seed[0-9]+' <(shown "$work/tty")
    check "Ctrl-C ends the run within 4 seconds" test -f "$work/was_running" -a "$(cat "$work/stopped")" = yes
    check "and leaves no temporary file ($(ls -A "$work/seq" | grep -v '^seq_[0-9]*\.png$' | tr '\n' ' '))" \
        test -z "$(ls -A "$work/seq" | grep -v '^seq_[0-9]*\.png$')"
fi

if [ "$group" = saver ]; then
    needs "$probe"
    start_x 1280x1024
    # The pointer rests where the saver's window will appear under it.
    xdotool mousemove 100 100
    norvy /s --seed 3 2>"$work/err" &
    saver=$!
    pids+=("$saver")
    id=$(wait_for_window Norvy 20)
    check "/s makes a window named Norvy" test -n "$id"
    check "/s covers the screen (a screenshot of the whole screen shows the show)" wait_for_picture 0 1280 1024
    sleep 1.5  # past the moment while the windows appear
    xdotool mousemove 105 103
    sleep 1
    check "a move of (5, 3) does not end the saver" kill -0 "$saver"
    xdotool mousemove 105 104
    wait_exit "$saver" 2000
    check "a move of (5, 4) ends the saver with 0 (status $status)" test "$status" = 0
    check "the saver printed nothing: $(head -c 300 "$work/err")" test ! -s "$work/err"

    for input in "key a" "click 1"; do
        xdotool mousemove 300 300
        norvy /S 2>"$work/err" &
        saver=$!
        pids+=("$saver")
        wait_for_window Norvy >/dev/null
        wait_for_picture 0 1280 1024 >/dev/null
        # shellcheck disable=SC2086
        xdotool $input
        wait_exit "$saver" 2000
        check "'xdotool $input' ends the saver with 0 (status $status)" test "$status" = 0
    done

    # No usable GPU: the screen is blanked all the same, and input ends the saver, which then says why.
    xdotool mousemove 300 300
    VK_DRIVER_FILES=/nonexistent.json VK_ICD_FILENAMES=/nonexistent.json norvy /s 2>"$work/err" &
    saver=$!
    pids+=("$saver")
    id=$(wait_for_window Norvy 20)
    check "without a GPU /s still makes its window" test -n "$id"
    seen=""
    for _ in $(seq 50); do
        seen=$(look 0)
        [ "$(echo "$seen" | cut -d' ' -f3)" = 1 ] && break
        sleep 0.2
    done
    check "  and the whole screen is one colour, black ($seen)" test "$(echo "$seen" | cut -d' ' -f3,5)" = "1 0.0000"
    "$probe" look 0 "$work/saver-no-gpu.png" >/dev/null
    xdotool key a
    wait_exit "$saver" 3000
    check "  a key ends it, with 1 (status $status)" test "$status" = 1
    check "  and the one line that says why, no line of the GPU library's: $(text "$work/err" | head -c 300)" \
        test "$(text "$work/err")" = "norvy-saver: no graphics adapter found"

    # Another program had the focus when the saver started: its keys still end the saver.
    (cd "$work" && bash "$here/wine.sh" "$prefix" notepad) >/dev/null 2>&1 &
    pids+=($!)
    notepad=$(wait_for_window ".*Notepad" 30)
    check "Notepad is up" test -n "$notepad"
    xdotool windowactivate --sync "$notepad" 2>/dev/null || xdotool windowfocus --sync "$notepad"
    norvy /s 2>"$work/err" &
    saver=$!
    pids+=("$saver")
    wait_for_window Norvy >/dev/null
    wait_for_picture 0 1280 1024 >/dev/null
    sleep 1
    xdotool key a
    wait_exit "$saver" 2000
    check "a key ends the saver that started over a focused program, with 0 (status $status)" test "$status" = 0
fi

if [ "$group" = window ]; then
    needs "$probe"
    start_x 1600x1000
    norvy --window --fps --scene night 2>"$work/err" &
    window=$!
    pids+=("$window")
    id=$(wait_for_window Norvy 20)
    check "--window makes a window named Norvy" test -n "$id"
    check "which shows the show" wait_for_picture "$id"
    xdotool mousemove --window "$id" 300 300
    xdotool key a b c space Return
    xdotool click 1
    sleep 1
    check "letters, clicks and motion leave the window open" kill -0 "$window"
    for _ in $(seq 150); do
        [ -s "$work/err" ] && break
        sleep 0.1
    done
    check "the --fps line reaches standard error: $(text "$work/err" | head -n1)" \
        grep -qE '^[0-9]+\.[0-9] fps, slowest frame [0-9]+\.[0-9] ms, Night$' <(text "$work/err")
    xdotool key Escape
    wait_exit "$window" 2000
    check "Escape ends the window with 0 (status $status)" test "$status" = 0
fi

if [ "$group" = preview ]; then
    start_x 640x480
    # The host keeps its window for 8 s, then closes it, as the Control Panel does.
    (cd "$work" && bash "$here/wine.sh" "$prefix" "$host_exe" 8 320x200 >"$work/host") &
    host=$!
    pids+=("$host")
    for _ in $(seq 200); do
        [ -s "$work/host" ] && break
        sleep 0.1
    done
    handle=$(head -n1 "$work/host" | tr -d '\r')
    norvy /p "$handle" >"$work/out" 2>"$work/err" &
    preview=$!
    pids+=("$preview")
    while kill -0 "$host" 2>/dev/null && kill -0 "$preview" 2>/dev/null; do sleep 0.1; done
    ended_first=no
    kill -0 "$preview" 2>/dev/null || ended_first=yes
    wait "$host"
    check "/p HWND makes a child of the host's size in the host's window ($(tail -n1 "$work/host" | tr -d '\r'))" \
        test "$(tail -n1 "$work/host" | tr -d '\r')" = "child 320x200"
    wait_exit "$preview" 3000
    if [ "$ended_first" = yes ] && [ "$(text "$work/err")" = "norvy-saver: the screen offers no format" ]; then
        # Wine 8's Vulkan can't present into a child window (its surface offers no format): the
        # run ends there, while the host's window is still up.
        echo "NOTE: this Wine cannot draw through Vulkan into a child window; the preview's picture and its end with the host go untested here"
        check "the failure is reported as one message, status 1 (status $status)" \
            test "$status" = 1 -a "$(grep -c '^norvy-saver: ' "$work/err")" = 1
    else
        check "the preview ends with its host, with 0 and no message (status $status: $(head -c 300 "$work/err"))" \
            test "$status" = 0 -a "$(grep -c '^norvy-saver: ' "$work/err")" = 0
    fi
fi

finish
