#!/bin/bash
# The real window under Xvfb (no window manager): the title bar names the
# drives' sources; a real WM_DELETE_WINDOW close request at the main screen
# opens the quit confirmation and in the data form leads to the form's loss
# message, the program running on; SIGTERM then ends it cleanly with whole
# records; Alt+Enter covers the screen and back puts the window where it was.
# Arguments: the program, the source directory. SEND_WM_DELETE: the helper.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
SEND=${SEND_WM_DELETE:-$(dirname "$BINARY")/tests/send_wm_delete}

. "$SOURCE_DIR/scripts/xvfb-session"
trap session_cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

xvfb_start || fail "no X server for the window test"
export LSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export MTOOLS_SKIP_CHECK=1
close_window() { ASAN_OPTIONS=detect_leaks=0 "$SEND" "$1" || fail "the close request could not be sent"; }
# Waits until the trace shows a text (a line ending in it).
wait_text() {
    for _ in $(seq 50); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
    return 1
}
# Starts the program in a fresh directory $SESSION_TMP/NAME with a newly
# formatted IMAGE there in drive A: and nothing in drive B:; sets work and wid,
# or fails with the message given when no window comes.
# Arguments: NAME IMAGE MESSAGE.
start_run() {
    work="$SESSION_TMP/$1"
    mkdir -p "$work"
    mformat -C -f 1440 -i "$work/$2" :: || fail "mformat"
    app_start "$work" "$BINARY" --drive-a "$work/$2" --drive-b "$work/none" --trace-text "$work/trace"
    wid=$(app_window)
    [ -n "$wid" ] || fail "$3"
}

# --- run 1: title bar, Alt+Enter, close at the main screen -----------------------
start_run one spiele.img "no window titled Floppothek appeared"
title=$(xdotool getwindowname "$wid")
[ "$title" = "Floppothek – A: spiele.img – B: none" ] || fail "title bar: $title"

xdotool windowfocus --sync "$wid"
sleep 0.3
before=$(xdotool getwindowgeometry "$wid" | tail -n 2)
xdotool key alt+Return
sleep 0.5
full=$(xdotool getwindowgeometry "$wid" | tail -n 1)
[ "$full" = "  Geometry: 1600x1200" ] || fail "Alt+Enter did not cover the 1600x1200 screen: $full"
xdotool key alt+Return
sleep 0.5
after=$(xdotool getwindowgeometry "$wid" | tail -n 2)
[ "$before" = "$after" ] || fail "Alt+Enter twice moved the window: $before -> $after"

xdotool key Return               # title -> main screen
wait_text "$work/trace" "Bitte wählen Sie eine Funktion  !" || fail "no main screen"
close_window "$wid"
wait_text "$work/trace" "Programm-Ende" || fail "the close request opened no quit confirmation"
kill -0 "$APP_PID" 2>/dev/null || fail "the close request ended the program at the main screen"
xdotool key Return
app_wait_exit 20 || fail "the quit confirmation did not end the program"
[ "$APP_EXIT" -eq 0 ] || fail "exit code $APP_EXIT after the quit confirmation"

# --- run 2: close in the data form, then SIGTERM ------------------------------------
start_run two a.img "no window in the second run"
xdotool windowfocus --sync "$wid"
sleep 0.3
xdotool key --delay 200 Return e a 1 2 Return Return
wait_text "$work/trace" "Bitte Art des Programms eingeben Space - ändern    ENTER - Übernahme" ||
    fail "the data form did not come"
close_window "$wid"
wait_text "$work/trace" "Ihre Daten gehen verloren !!!" || fail "the close request did not leave the form by its own way"
kill -0 "$APP_PID" 2>/dev/null || fail "the close request ended the program in the data form"
kill -TERM "$APP_PID"
app_wait_exit 10 || fail "SIGTERM did not end the program within 10 s"
[ "$APP_EXIT" -eq 0 ] || fail "exit code $APP_EXIT after SIGTERM"
size=$(stat -c %s "$work/ARCHDSK.DAT")
[ $((size % 222)) -eq 0 ] || fail "ARCHDSK.DAT is $size bytes, not whole records"
echo "window close test passed"
