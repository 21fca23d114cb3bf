#!/usr/bin/env bash
# norvy-saver on a real X server (Xvfb), driven with xdotool and looked at through screenshots.
# Usage: screen_test.sh PROGRAM X_PROBE GROUP, GROUP being saver, window, hack or install.
# Each run starts its own X server on a free display and leaves nothing behind.
set -u
prog=$1
probe=$2
group=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/tests/x_session.sh"

# check_paced WHAT: the second --fps line in $work/err (the first of a whole period at this size)
# shows no more frames than a 60 Hz display gives, with room for timing.
check_paced() {
    for _ in $(seq 150); do
        [ "$(grep -c fps "$work/err")" -ge 2 ] && break
        sleep 0.1
    done
    local fps
    fps=$(sed -n 2p "$work/err" | cut -d' ' -f1)
    check "$1 draws no faster than the display refreshes (${fps:-no} fps)" \
        awk -v f="${fps:-1000}" 'BEGIN { exit !(f <= 75) }'
}


# probe_held FILE ARGS...: x_probe ARGS in the background, its pid in $probe_pid, once it has
# written its first line to FILE.
probe_held() {
    local file=$1
    shift
    rm -f "$file"
    "$probe" "$@" >"$file" &
    probe_pid=$!
    pids+=($probe_pid)
    for _ in $(seq 100); do
        [ -s "$file" ] && break
        sleep 0.05
    done
}

# A plain window of another program, magenta until something draws in it; its id in $host_id.
host_window() {  # host_window WxH
    probe_held "$work/host_id" window "$1"
    host_pid=$probe_pid
    host_id=$(head -n1 "$work/host_id")
}

# start_saver ARGS...: the saver in the background (pid in $saver, standard error in $work/err);
# the id of its first window in $id, once that shows the show.
start_saver() {
    "$prog" "$@" 2>"$work/err" &
    saver=$!
    pids+=($saver)
    id=$(wait_for_window Norvy)
    [ -n "$id" ] && wait_for_picture "$id" >/dev/null
}

# The X server's own screen-saver timeout, as `xset q` shows it.
ss_timeout() { xset q | awk '/timeout:/ { print $2; exit }'; }

# on_display DISPLAY COMMAND...: the command with that display.
on_display() {
    local DISPLAY=$1
    export DISPLAY
    shift
    "$@"
}

pointer_at() { [ "$(xdotool getmouselocation | cut -d' ' -f1-2)" = "x:$1 y:$2" ]; }

# The windows named Norvy as "WxH+X+Y" lines, sorted.
norvy_windows() {
    for w in $(xdotool search --name '^Norvy$' 2>/dev/null); do
        xwininfo -id "$w" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
            /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {print w "x" h "+" x "+" y}'
    done | sort
}

# wait_for_geometry ID X Y W H: waits up to 5 s for the window to lie there.
wait_for_geometry() {
    local want="$2,$3 $4x$5" seen=""
    for _ in $(seq 50); do
        seen=$(xdotool getwindowgeometry "$1" 2>/dev/null |
            awk '/Position:/ { split($2, p, ","); pos = p[1] "," p[2] } /Geometry:/ { print pos, $2 }')
        [ "$seen" = "$want" ] && return 0
        sleep 0.1
    done
    echo "  geometry of $1: $seen"
    return 1
}

# wait_for_windows "LIST": waits up to 20 s for the saver's windows to be exactly those.
wait_for_windows() {
    for _ in $(seq 100); do
        [ "$(norvy_windows | tr '\n' ' ')" = "$1" ] && return 0
        sleep 0.2
    done
    echo "  windows: $(norvy_windows | tr '\n' ' ')"
    return 1
}

if [ "$group" = saver ]; then
    start_x 1280x1024
    # A smaller mode to switch to, as a monitor's settings would.
    xrandr --newmode 1024x576 0 1024 0 0 0 576 0 0 0 && xrandr --addmode screen 1024x576 ||
        fail_now "Xvfb takes no new modes"
    xset s 600 600
    xdotool mousemove 100 100
    start_saver --seed 3
    check "the saver makes a window named Norvy" test -n "$id"
    check "the saver covers the screen" wait_for_picture "$id" 1280 1024
    "$probe" look "$id" "$work/saver.png" >/dev/null
    check "the pointer was not moved: $(xdotool getmouselocation)" pointer_at 100 100
    check "the server's screen-saver timer is left as it was (timeout $(ss_timeout))" test "$(ss_timeout)" = 600
    # At once, with no time to settle: the pointer rests where it really is.
    xdotool mousemove_relative 1 0
    xdotool mousemove 105 103
    sleep 1
    check "moves within 8 pixels of where the pointer rests do not end the saver" kill -0 "$saver"
    xdotool mousemove 105 104
    wait_exit "$saver" "$(limit 1000)"
    check "a move of (5, 4) ends the saver with 0 within a second (status $status)" test "$status" = 0
    check "the saver printed nothing" test ! -s "$work/err"

    # A move to the window's corner (0, 0), which the window library takes for one of its own.
    xdotool mousemove 600 500
    start_saver
    xdotool mousemove 0 0
    wait_exit "$saver" "$(limit 1000)"
    check "a move to the corner ends the saver with 0 (status $status)" test "$status" = 0

    start_saver
    xdotool key a
    wait_exit "$saver" "$(limit 1000)"
    check "a key ends the saver with 0 within a second (status $status)" test "$status" = 0

    start_saver
    xdotool click 1
    wait_exit "$saver" "$(limit 1000)"
    check "a click ends the saver with 0 within a second (status $status)" test "$status" = 0

    # Another program unmaps the saver's window: it is shown again, and still holds the keyboard.
    start_saver
    xdotool windowunmap "$id"
    check "a saver window unmapped by another program is shown again" wait_for_picture "$id" 1280 1024
    xdotool key a
    wait_exit "$saver" "$(limit 1000)"
    check "  and a key still ends it with 0 (status $status)" test "$status" = 0

    # Every stop signal is a clean end; whatever ends it, the server's settings stay as they were.
    for signal in HUP INT QUIT TERM USR1 USR2 ALRM KILL; do
        start_saver --scene zen
        kill -"$signal" "$saver"
        wait_exit "$saver" "$(limit 2000)"
        expected=0
        [ "$signal" = KILL ] && expected=137
        check "SIG$signal ends the saver with $expected (status $status), nothing printed: $(head -c 200 "$work/err")" \
            test "$status" = "$expected" -a ! -s "$work/err"
        check "  and the server's screen-saver timeout is still 600 ($(ss_timeout))" test "$(ss_timeout)" = 600
    done

    # A key typed at the saver reaches no other program, even the one that had the focus.
    xev -geometry 300x200+10+10 >"$work/xev" 2>&1 &
    xev_pid=$!
    pids+=($xev_pid)
    xev_id=$(wait_for_window "Event Tester")
    xdotool windowfocus --sync "$xev_id"
    xdotool key x
    sleep 0.5
    before=$(grep -c '^KeyPress' "$work/xev")
    check "the other program gets keys while the saver is not running ($before)" test "$before" -ge 1
    start_saver
    xdotool keydown s
    wait_exit "$saver" "$(limit 1000)"
    check "a key ends the saver with 0 (status $status)" test "$status" = 0
    check "and the program that had the focus got no key press" test "$(grep -c '^KeyPress' "$work/xev")" = "$before"
    xdotool keyup s
    xdotool key y
    sleep 0.5
    check "  and still has the focus once the saver is gone" test "$(grep -c '^KeyPress' "$work/xev")" -gt "$before"
    # The grab is the root window's, which no program can unmap: keys typed while another program
    # unmaps the saver's window reach no one else either.
    for _ in 1 2 3; do
        before=$(grep -c '^KeyPress' "$work/xev")
        start_saver
        xdotool windowunmap "$id" key --delay 5 a b c
        wait_exit "$saver" "$(limit 1000)"
        check "keys typed as its window is unmapped end the saver with 0 (status $status)" test "$status" = 0
        sleep 0.3
        check "  and reach no other program ($(grep -c '^KeyPress' "$work/xev") against $before)" \
            test "$(grep -c '^KeyPress' "$work/xev")" = "$before"
    done
    kill "$xev_pid"

    # Windows opened over the saver in quick succession, raised twice, or mapped seconds later are
    # covered again and stay covered; another program moving or resizing the saver's window is
    # undone.
    host_window 400x300
    first=$host_id
    hosts=($host_pid)
    host_window 300x200
    second=$host_id
    hosts+=($host_pid)
    xdotool windowunmap --sync "$first" windowunmap --sync "$second"
    start_saver
    wait_for_picture 0 1280 1024 >/dev/null
    xdotool windowmap "$first" sleep 0.05 windowmap "$second"
    check "two windows opened 50 ms apart over the saver are covered again" wait_for_picture 0 1280 1024
    sleep 2
    check "  and stay covered" is_picture "$(look 0)" 1280 1024
    xdotool windowraise "$first" sleep 0.1 windowraise "$first"
    check "a window raised twice is covered again" wait_for_picture 0 1280 1024
    sleep 2
    host_window 200x100
    hosts+=($host_pid)
    check "a window opened seconds later is covered again" wait_for_picture 0 1280 1024
    kill "${hosts[@]}"
    xdotool windowmove "$id" 100 100
    check "a saver window moved by another program is put back" wait_for_geometry "$id" 0 0 1280 1024
    xdotool windowsize "$id" 300 200
    check "  and one resized is too" wait_for_geometry "$id" 0 0 1280 1024
    check "  and shows the show again" wait_for_picture 0 1280 1024

    # The X server's own screen saver: nothing is drawn behind it, and it is left to do its work.
    xset s activate
    check "the saver runs on under the server's own screen saver" kill -0 "$saver"
    check_idle "the saver behind the server's own screen saver" "$saver"
    xset s reset
    check "  draws again once the server's saver is off" wait_for_picture 0 1280 1024
    check "  and the server's screen-saver timeout is still 600 ($(ss_timeout))" test "$(ss_timeout)" = 600
    xdotool key a
    wait_exit "$saver" "$(limit 1000)"
    check "  a key ends it with 0 (status $status)" test "$status" = 0

    # The keyboard held by another program (an open menu, a locker): the saver does not start.
    probe_held "$work/grab" grab
    "$prog" >"$work/out" 2>"$work/err"
    status=$?
    check "with the keyboard held elsewhere the saver ends with 1 (status $status)" test "$status" = 1
    check "  and says why in one line: $(cat "$work/err")" \
        test "$(cat "$work/err")" = "norvy-saver: the keyboard is held by another program"
    check "  and leaves no window" test -z "$(norvy_windows)"
    kill "$probe_pid"

    # The monitors change under it: every one stays covered, at its current mode.
    xrandr --output screen --mode 1024x576
    start_saver
    check "the saver covers a 1024x576 screen" wait_for_picture "$id" 1024 576
    xrandr --output screen --mode 1280x1024
    check "and follows it up to 1280x1024" wait_for_picture "$id" 1280 1024
    check "  the whole screen shows the show" wait_for_picture 0 1280 1024
    xrandr --output screen --mode 1024x576
    check "and down to 1024x576" wait_for_picture "$id" 1024 576
    xrandr --output screen --off 2>/dev/null
    sleep 1
    check "turning the only output off does not end the saver" kill -0 "$saver"
    xrandr --output screen --mode 1280x1024
    check "the output turned on again is covered again" wait_for_picture 0 1280 1024
    "$probe" look 0 "$work/saver-back.png" >/dev/null
    # Two monitors on the one output, then one (RandR tells of them with the next mode change).
    xrandr --setmonitor left 640/0x1024/0+0+0 screen && xrandr --setmonitor right 640/0x1024/0+640+0 none
    xrandr --output screen --mode 1024x576 && xrandr --output screen --mode 1280x1024
    check "a monitor that comes gets a window of its own" wait_for_windows "640x1024+0+0 640x1024+640+0 "
    check "  both show the show" wait_for_picture 0 1280 1024
    "$probe" look 0 "$work/saver-two.png" >/dev/null
    xrandr --delmonitor right && xrandr --output screen --mode 1024x576
    check "a monitor that goes takes its window with it" wait_for_windows "640x1024+0+0 "
    xrandr --delmonitor left && xrandr --output screen --mode 1280x1024
    check "the one left follows the output" wait_for_windows "1280x1024+0+0 "
    xdotool key a
    wait_exit "$saver" "$(limit 1000)"
    check "a key still ends it with 0 (status $status): $(head -c 200 "$work/err")" \
        test "$status" = 0 -a ! -s "$work/err"

    # Under a window manager: a window that opens over the saver is covered again.
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    start_saver
    check "under a window manager the saver covers the screen" wait_for_picture 0 1280 1024
    host_window 400x300
    check "a window opened over it is covered again" wait_for_picture 0 1280 1024
    "$probe" look 0 "$work/saver-wm.png" >/dev/null
    xdotool key a
    wait_exit "$saver" "$(limit 1000)"
    check "a key ends it with 0 (status $status)" test "$status" = 0

    # A display of two X screens (:N.0 and :N.1): both are covered, and input on either counts.
    kill "$xpid"
    wait "$xpid" 2>/dev/null
    start_x 800x600 640x480
    second_screen="${DISPLAY%.*}.1"
    xdotool mousemove --screen 1 100 100
    start_saver
    check "on a display of two screens the saver covers the first" wait_for_picture "$id" 800 600
    check "  and the second" on_display "$second_screen" wait_for_picture 0 640 480
    DISPLAY="$second_screen" "$probe" look 0 "$work/saver-screen1.png" >/dev/null
    xdotool mousemove --screen 1 104 104
    sleep 1
    check "  a small move on the second screen does not end it" kill -0 "$saver"
    xdotool mousemove --screen 1 120 104
    wait_exit "$saver" "$(limit 1000)"
    check "  a real move there ends it with 0 (status $status)" test "$status" = 0
    for action in "key a" "click 1" "mousemove --screen 0 100 100"; do
        xdotool mousemove --screen 1 300 200
        start_saver
        sleep 0.5
        check "  the saver runs with the pointer on the second screen" kill -0 "$saver"
        # shellcheck disable=SC2086
        xdotool $action
        wait_exit "$saver" "$(limit 1000)"
        check "  with the pointer on the second screen, xdotool $action ends it with 0 (status $status)" \
            test "$status" = 0
    done

    # Every monitor off. Xvfb's one output can't be turned off; X.Org's dummy driver's can, and then
    # RandR lists no monitor at all. The saver waits, drawing nothing, still ending on input, and
    # covers a monitor that comes back.
    kill "$xpid"
    wait "$xpid" 2>/dev/null
    if start_xorg_dummy 1024x768; then
        start_saver
        check "on X.Org's dummy driver the saver covers the monitor" wait_for_picture "$id" 1024 768
        xrandr --output DUMMY0 --off
        check "xrandr turns every monitor off ($(xrandr --listmonitors | head -n1))" \
            test "$(xrandr --listmonitors | head -n1)" = "Monitors: 0"
        check_idle "with every monitor off, the saver" "$saver"
        check "  and it goes on waiting" kill -0 "$saver"
        xrandr --output DUMMY0 --mode 800x600
        check "the monitor turned on again is covered again" wait_for_picture 0 800 600
        "$probe" look 0 "$work/saver-monitor-back.png" >/dev/null
        xdotool key a
        wait_exit "$saver" "$(limit 1000)"
        check "a key ends it with 0 (status $status): $(head -c 200 "$work/err")" \
            test "$status" = 0 -a ! -s "$work/err"

        # The saver started with every monitor off, given the time to set up.
        start_in_the_dark() {
            xrandr --output DUMMY0 --off
            "$prog" 2>"$work/err" &
            saver=$!
            pids+=($saver)
            sleep "$(limit "$1")"
        }
        start_in_the_dark 3
        check "started with every monitor off, the saver waits" kill -0 "$saver"
        check_idle "  drawing nothing:" "$saver"
        xdotool key a
        wait_exit "$saver" "$(limit 1000)"
        check "  a key ends it with 0 (status $status): $(head -c 200 "$work/err")" \
            test "$status" = 0 -a ! -s "$work/err"
        start_in_the_dark 2
        xrandr --output DUMMY0 --mode 1024x768
        check "  and a monitor turned on then is covered" wait_for_picture 0 1024 768
        kill -TERM "$saver"
        wait_exit "$saver" 2000
        check "  SIGTERM ends it with 0 (status $status), nothing printed: $(head -c 200 "$work/err")" \
            test "$status" = 0 -a ! -s "$work/err"
    else
        echo "(skipped: the checks with every monitor off start X.Org's dummy driver, which takes root)"
    fi
    [ -n "${SCREEN_TEST_KEEP:-}" ] && cp "$work"/*.png "$SCREEN_TEST_KEEP"/
fi

if [ "$group" = window ]; then
    start_x 1600x1000
    "$prog" --window --fps --scene night 2>"$work/err" &
    window=$!
    pids+=($window)
    id=$(wait_for_window Norvy)
    check "the window is made" test -n "$id"
    check "the window is 1280 x 720 and shows the show" wait_for_picture "$id" 1280 720
    "$probe" look "$id" "$work/window.png" >/dev/null
    [ -n "${SCREEN_TEST_KEEP:-}" ] && cp "$work"/*.png "$SCREEN_TEST_KEEP"/
    xdotool mousemove --window "$id" 300 300
    xdotool key a b c q x space Return
    xdotool click 1 click 3
    xdotool mousemove --window "$id" 900 600
    sleep 1
    check "letters, clicks and motion leave the window open" kill -0 "$window"
    # The --fps line, every five seconds.
    for _ in $(seq 150); do
        [ -s "$work/err" ] && break
        sleep 0.1
    done
    check "the --fps line: $(head -n1 "$work/err")" \
        grep -qE '^[0-9]+\.[0-9] fps, slowest frame [0-9]+\.[0-9] ms, Night$' "$work/err"
    check "nothing but --fps lines on standard error" \
        test "$(grep -cvE '^[0-9]+\.[0-9] fps, slowest frame [0-9]+\.[0-9] ms, [A-Z][a-z]+$' "$work/err")" = 0
    xdotool key Escape
    wait_exit "$window" "$(limit 1000)"
    check "Escape ends the window with 0 (status $status)" test "$status" = 0

    "$prog" --window 2>"$work/err" &
    window=$!
    pids+=($window)
    id=$(wait_for_window Norvy)
    wait_for_picture "$id" >/dev/null
    xdotool windowsize "$id" 500 300
    check "a resized window is drawn at its new size" wait_for_picture "$id" 500 300
    "$probe" close "$id"
    wait_exit "$window" "$(limit 1000)"
    check "closing the window ends the run with 0 (status $status)" test "$status" = 0

    # A keyboard remapped so that another key gives Escape: that key closes the window, and the
    # key that gave Escape before no longer does.
    "$prog" --window 2>"$work/err" &
    window=$!
    pids+=($window)
    id=$(wait_for_window Norvy)
    wait_for_picture "$id" >/dev/null
    escape_code=$(xmodmap -pke | awk '$4 == "Escape" { print $2; exit }')
    a_code=$(xmodmap -pke | awk '$4 == "a" { print $2; exit }')
    xmodmap -e "keycode $escape_code = a" -e "keycode $a_code = Escape"
    xdotool key a  # now on the old Escape key
    sleep 1
    check "the key that gave Escape before leaves the window open" kill -0 "$window"
    xdotool key Escape  # now on the old a key
    wait_exit "$window" "$(limit 1000)"
    check "the key that gives Escape now ends the window with 0 (status $status)" test "$status" = 0
    xmodmap -e "keycode $escape_code = Escape" -e "keycode $a_code = a A"

    # A window that can't be seen takes no time; a tiny one draws no faster than the display.
    # Appended to, so that the file can be emptied under it.
    : >"$work/err"
    "$prog" --window --fps 2>>"$work/err" &
    window=$!
    pids+=($window)
    id=$(wait_for_window Norvy)
    wait_for_picture "$id" >/dev/null
    xdotool windowunmap --sync "$id"
    check_idle "an unmapped window" "$window"
    xdotool windowmap "$id"
    check "and draws again once mapped" wait_for_picture "$id" 1280 720
    host_window 1600x1000
    check_idle "a window fully covered by another" "$window"
    kill "$host_pid"
    check "and draws again once uncovered" wait_for_picture "$id" 1280 720
    xdotool windowsize "$id" 1 1
    : >"$work/err"
    check_paced "a 1x1 window"
    # Wider than the GPU's largest texture (16384 on this driver): drawn at what it can, quietly.
    xdotool windowsize "$id" 17000 300
    sleep 2
    xdotool windowsize "$id" 600 300
    check "a window wider than the GPU draws comes back to drawing" wait_for_picture "$id" 600 300
    kill -TERM "$window"
    wait_exit "$window" "$(limit 1000)"
    check "ends with 0 ($status), nothing but --fps lines on standard error: $(grep -v fps "$work/err" | head -c 300)" \
        test "$status" = 0 -a "$(grep -cv ' fps, ' "$work/err")" = 0

    # Standard error closed: the lines are lost, the X connection is not written into.
    "$prog" --window --fps 2>&- &
    window=$!
    pids+=($window)
    wait_for_window Norvy >/dev/null
    sleep 6
    check "with standard error closed the window keeps running past its first --fps line" kill -0 "$window"
    kill -TERM "$window"
    wait_exit "$window" "$(limit 1000)"
    check "  and ends with 0 (status $status)" test "$status" = 0
    # Standard error a pipe whose reader went away: no SIGPIPE.
    mkfifo "$work/pipe"
    "$prog" --window --fps 2>"$work/pipe" &
    window=$!
    pids+=($window)
    head -c 1 "$work/pipe" >/dev/null
    sleep 6
    check "with standard error's reader gone the window keeps running" kill -0 "$window"
    kill -TERM "$window"
    wait_exit "$window" "$(limit 1000)"
    check "  and ends with 0 (status $status)" test "$status" = 0

    # Without a usable GPU driver: the program's own line alone.
    VK_DRIVER_FILES=/nonexistent.json VK_ICD_FILENAMES=/nonexistent.json "$prog" --window >"$work/out" 2>"$work/err"
    status=$?
    check "without a GPU: status 1 (got $status)" test "$status" = 1
    check "without a GPU: one line, the program's own: $(head -c 400 "$work/err")" \
        test "$(cat "$work/err")" = "norvy-saver: no graphics adapter found"

    # The X server going away under the window and under the saver: one line of ours.
    for mode in --window --saver; do
        "$prog" "$mode" 2>"$work/err" &
        window=$!
        pids+=($window)
        id=$(wait_for_window Norvy)
        wait_for_picture "$id" >/dev/null
        kill "$xpid"
        wait "$xpid" 2>/dev/null
        xpid=""
        wait_exit "$window" "$(limit 3000)"
        check "$mode with the X server gone: status 1 (got $status)" test "$status" = 1
        check "  and one line of ours: $(head -c 300 "$work/err")" \
            test "$(cat "$work/err")" = "norvy-saver: the connection to the X server was lost"
        start_x 1600x1000
    done

    unset DISPLAY
    "$prog" --window >"$work/out" 2>"$work/err"
    status=$?
    check "without a display: status 1 (got $status)" test "$status" = 1
    check "without a display: one line of error ($(cat "$work/err"))" \
        test "$(wc -l <"$work/err")" = 1 -a "$(grep -c '^norvy-saver: ' "$work/err")" = 1
fi

if [ "$group" = hack ]; then
    start_x 800x600
    mkdir -p "$work/run"
    host_window 320x200
    check "the host window exists" test -n "$host_id"
    check "the host window starts magenta" test "$(look "$host_id" | cut -d' ' -f4)" = 1.0000

    (cd "$work/run" && TMPDIR="$work/run" exec "$prog" --window-id "$host_id" 2>"$work/err") &
    hack=$!
    pids+=($hack)
    check "--window-id draws the show in the other program's window" wait_for_picture "$host_id" 320 200
    xdotool windowsize "$host_id" 480 300
    check "the picture follows the window's new size" wait_for_picture "$host_id" 480 300
    "$probe" look "$host_id" "$work/hack.png" >/dev/null
    [ -n "${SCREEN_TEST_KEEP:-}" ] && cp "$work"/*.png "$SCREEN_TEST_KEEP"/
    # The daemon's window hidden (the settings dialog's preview on another page): no time taken.
    xdotool windowunmap --sync "$host_id"
    check_idle "the hack in an unmapped window" "$hack"
    xdotool windowmap "$host_id"
    check "and it draws again once the window shows" wait_for_picture "$host_id" 480 300
    children=$(pgrep -P "$hack" | wc -l)
    start=$(now_ms)
    kill -TERM "$hack"
    wait_exit "$hack" 2000
    took=$(($(now_ms) - start))
    check "SIGTERM ends the hack with 0 (status $status)" test "$status" = 0
    check "within half a second (${took} ms)" test "$took" -le "$(limit 500)"
    check "no child processes, no files left behind" test "$children" = 0 -a -z "$(ls -A "$work/run")"
    check "nothing on standard error: $(head -c 300 "$work/err")" test ! -s "$work/err"

    # -root draws where the XScreenSaver daemon says.
    kill "$host_pid"
    host_window 300x240
    XSCREENSAVER_WINDOW="$host_id" "$prog" -root 2>"$work/err" &
    hack=$!
    pids+=($hack)
    check "-root draws on the window named by XSCREENSAVER_WINDOW" wait_for_picture "$host_id" 300 240
    start=$(now_ms)
    kill -INT "$hack"
    wait_exit "$hack" 2000
    took=$(($(now_ms) - start))
    check "SIGINT ends it with 0 within half a second (status $status, ${took} ms)" \
        test "$status" = 0 -a "$took" -le "$(limit 500)"

    # -root without the daemon draws on the root window.
    "$prog" --root --scene zen 2>"$work/err" &
    hack=$!
    pids+=($hack)
    check "--root alone draws on the root window" wait_for_picture 0 800 600
    kill -TERM "$hack"
    wait_exit "$hack" 2000
    check "and ends with 0 (status $status)" test "$status" = 0

    # A window that goes away under the hack ends it with one message and status 1.
    kill "$host_pid"
    host_window 200x200
    "$prog" -window-id "$host_id" 2>"$work/err" &
    hack=$!
    pids+=($hack)
    wait_for_picture "$host_id" >/dev/null
    kill "$host_pid"
    wait_exit "$hack" 3000
    check "a window that is gone: status 1 (got $status)" test "$status" = 1
    check "one message for it: $(head -c 300 "$work/err")" \
        test "$(wc -l <"$work/err")" = 1 -a "$(cat "$work/err")" = "norvy-saver: the window $host_id is gone"

    # A small window (the settings dialog's preview) is drawn no faster than the display refreshes.
    kill "$host_pid"
    host_window 160x100
    "$prog" -window-id "$host_id" --fps 2>"$work/err" &
    hack=$!
    pids+=($hack)
    check_paced "a hack in a 160x100 window"
    kill -TERM "$hack"
    wait_exit "$hack" 2000

    # The daemon's way of stopping a hack: SIGTERM, then its window destroyed at once. Whichever the
    # hack sees first, the end is status 0 with nothing printed.
    for round in 1 2 3; do
        kill "$host_pid" 2>/dev/null
        host_window 200x150
        "$prog" -window-id "$host_id" 2>"$work/err" &
        hack=$!
        pids+=($hack)
        wait_for_picture "$host_id" >/dev/null
        kill -TERM "$hack"
        kill "$host_pid"
        wait_exit "$hack" 3000
        check "SIGTERM with the window destroyed right after, round $round: status 0 ($status), nothing printed: $(head -c 200 "$work/err")" \
            test "$status" = 0 -a ! -s "$work/err"
    done

    "$prog" --window-id 0x7ffff1 >"$work/out" 2>"$work/err"
    status=$?
    check "a window that never existed: status 1 (got $status)" test "$status" = 1
    check "one message: $(cat "$work/err")" test "$(cat "$work/err")" = "norvy-saver: there is no window 0x7ffff1"
    XSCREENSAVER_WINDOW=nonsense "$prog" -root >"$work/out" 2>"$work/err"
    check "a daemon's window id that is no window: $(cat "$work/err")" \
        test "$(cat "$work/err")" = "norvy-saver: XSCREENSAVER_WINDOW is not a window: nonsense"

    # Windows that can't be drawn in: one clear line of ours and status 1, never a stream of the GPU
    # library's own lines. (Each run is cut off after 10 s: a run that draws on never ends by itself.)
    "$prog" --window-id 0 >"$work/out" 2>"$work/err"
    status=$?
    check "window 0 is no window, as XSCREENSAVER_WINDOW=0 isn't: status 1 ($status), $(cat "$work/err")" \
        test "$status" = 1 -a "$(cat "$work/err")" = "norvy-saver: there is no window 0x0"
    XSCREENSAVER_WINDOW=0 "$prog" -root >"$work/out" 2>"$work/err"
    status=$?
    check "XSCREENSAVER_WINDOW=0: status 1 ($status), $(cat "$work/err")" \
        test "$status" = 1 -a "$(cat "$work/err")" = "norvy-saver: XSCREENSAVER_WINDOW is not a window: 0"
    for target in "320x200 argb" "320x200 input-only" "32000x32000"; do
        kill "$host_pid" 2>/dev/null
        probe_held "$work/host_id" window $target
        host_pid=$probe_pid
        host_id=$(head -n1 "$work/host_id")
        timeout 10 "$prog" -window-id "$host_id" >"$work/out" 2>"$work/err"
        status=$?
        check "a $target window: status 1 ($status), one line of ours: $(head -c 300 "$work/err")" \
            test "$status" = 1 -a "$(wc -l <"$work/err")" = 1 -a "$(grep -c '^norvy-saver: ' "$work/err")" = 1
    done

    # The window destroyed while the hack is still setting up its drawing (the daemon deactivating
    # at once): the message of a window that is gone (or, destroyed before the hack even looked at
    # it, of one that isn't there), or, after a stop signal, 0 and nothing.
    for delay in 0.05 0.1 0.2 0.3; do
        kill "$host_pid" 2>/dev/null
        host_window 200x150
        "$prog" -window-id "$host_id" 2>"$work/err" &
        hack=$!
        pids+=($hack)
        sleep "$delay"
        kill "$host_pid"
        wait_exit "$hack" 3000
        check "destroyed after ${delay}s: status 1 ($status), $(head -c 300 "$work/err")" \
            test "$status" = 1 -a \( "$(cat "$work/err")" = "norvy-saver: the window $host_id is gone" -o \
            "$(cat "$work/err")" = "norvy-saver: there is no window $host_id" \)
        host_window 200x150
        "$prog" -window-id "$host_id" 2>"$work/err" &
        hack=$!
        pids+=($hack)
        wait_catching "$hack" 15
        sleep "$delay"
        kill -TERM "$hack"
        kill "$host_pid"
        wait_exit "$hack" 3000
        check "  and after a SIGTERM: status 0 ($status), nothing printed: $(head -c 300 "$work/err")" \
            test "$status" = 0 -a ! -s "$work/err"
    done

    # Screens of other depths: whatever the GPU makes of them, only Norvy's own lines.
    for depth in 8 16 30; do
        kill "$xpid"
        wait "$xpid" 2>/dev/null
        start_x_depth 640x480 "$depth"
        timeout 10 "$prog" -root >"$work/out" 2>"$work/err"
        status=$?
        check "a screen of depth $depth: status 1 ($status), one line of ours: $(head -c 300 "$work/err")" \
            test "$status" = 1 -a "$(wc -l <"$work/err")" = 1 -a "$(grep -c '^norvy-saver: ' "$work/err")" = 1
    done
fi

if [ "$group" = install ]; then
    build_dir=$(dirname "$prog")
    prefix="$work/prefix"
    manifest="$build_dir/install_manifest.txt"
    [ -f "$manifest" ] && cp "$manifest" "$work/manifest.saved"
    cmake --install "$build_dir" --prefix "$prefix" >/dev/null || fail_now "cmake --install failed"
    installed=$(cd "$prefix" && find . -type f -o -type l | sort)
    check "installs the program, Dawn beside it and the settings description: $(echo $installed)" \
        test "$(echo $installed)" = "./bin/norvy-saver ./lib/norvy/libwebgpu_wrapper.so ./share/xscreensaver/config/norvy-saver.xml"
    check "the settings description names the program and its --root command" \
        grep -q '<screensaver name="norvy-saver" _label="Norvy">' "$prefix/share/xscreensaver/config/norvy-saver.xml"
    check "every scene is in its menu" test "$(grep -c 'arg-set="--scene [a-z]* --hold"' \
        "$prefix/share/xscreensaver/config/norvy-saver.xml")" = 7

    # Another account, with nothing of the build tree or of root's environment.
    mkdir -m 777 "$work/out"
    start_x 640x480
    # Only what a desktop session would give it, and the sanitizers' settings in their builds.
    keep=("DISPLAY=$DISPLAY" PATH=/usr/bin:/bin)
    for v in VK_DRIVER_FILES ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
        [ -n "${!v:-}" ] && keep+=("$v=${!v}")
    done
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i "${keep[@]}")
    "${as_nobody[@]}" "$prefix/bin/norvy-saver" --snapshot "$work/out/nobody.png" --size 96x64 --seed 5 \
        2>"$work/err"
    status=$?
    check "the installed program draws for another user (status $status): $(head -c 300 "$work/err")" \
        test "$status" = 0 -a -s "$work/out/nobody.png"
    host_window 200x150
    "${as_nobody[@]}" "$prefix/bin/norvy-saver" --window-id "$host_id" 2>"$work/err" &
    hack=$!
    pids+=($hack)
    check "and draws in a window for that user" wait_for_picture "$host_id" 200 150
    kill -TERM "$hack"
    wait_exit "$hack" 2000
    check "and ends with 0 (status $status)" test "$status" = 0

    # The XScreenSaver daemon itself, run as that user with Norvy as its one hack (it runs no hack
    # as root), started and stopped a few times.
    mkdir -m 777 "$work/home"
    printf '%s\n' 'mode: one' 'selected: 0' 'lock: False' 'splash: False' 'fade: False' 'unfade: False' \
        'timeout: 0:30:00' 'programs: "Norvy" norvy-saver --root \n\' >"$work/home/.xscreensaver"
    chmod 666 "$work/home/.xscreensaver"
    as_user=("${as_nobody[@]}" "HOME=$work/home" "PATH=$prefix/bin:/usr/bin:/bin")
    "${as_user[@]}" xscreensaver -no-splash >"$work/daemon.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        "${as_user[@]}" xscreensaver-command -time >/dev/null 2>&1 && break
        sleep 0.1
    done
    # wait_for_hacks N: up to 10 s for N copies of the hack to run as that user.
    wait_for_hacks() {
        for _ in $(seq 100); do
            [ "$(pgrep -u nobody -x norvy-saver | wc -l)" = "$1" ] && return 0
            sleep 0.1
        done
        return 1
    }
    for round in 1 2 3; do
        "${as_user[@]}" xscreensaver-command -activate >/dev/null 2>&1
        check "the daemon runs the hack, round $round" wait_for_hacks 1
        check "  which covers the screen" wait_for_picture 0 640 480
        [ "$round" = 1 ] && "$probe" look 0 "$work/daemon.png" >/dev/null
        "${as_user[@]}" xscreensaver-command -deactivate >/dev/null 2>&1
        check "  and stops it when deactivated" wait_for_hacks 0
    done
    check "the hack said nothing to the daemon: $(grep norvy-saver: "$work/daemon.log" | head -c 300)" \
        test "$(grep -c 'norvy-saver:' "$work/daemon.log")" = 0
    "${as_user[@]}" xscreensaver-command -exit >/dev/null 2>&1
    [ -n "${SCREEN_TEST_KEEP:-}" ] && cp "$work"/*.png "$SCREEN_TEST_KEEP"/

    cmake -DMANIFEST="$manifest" -P "$source_dir/cmake/Uninstall.cmake" >/dev/null
    left=$(cd "$prefix" && find . -type f -o -type l)
    check "uninstall removes every installed file: $left" test -z "$left"
    check "and the program's own folder" test ! -e "$prefix/lib/norvy"
    if [ -f "$work/manifest.saved" ]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
fi

finish
