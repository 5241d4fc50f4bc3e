#!/bin/bash
# The real window under Xvfb: the program starts in an empty directory, keys
# typed with xdotool take it from the title to the main menu and out through
# the quit confirmation, and it must end with exit code 0.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")

# Title screen -> main menu -> help page -> close confirmation (S) ->
# main menu -> quit confirmation -> end.
KEYS="Return h Escape s Escape Return"

. "$SOURCE_DIR/scripts/xvfb-session"
trap session_cleanup EXIT

xvfb_start || { echo "FAIL: no X server for the window test"; exit 1; }
work="$SESSION_TMP/data"
mkdir -p "$work"
# The D-Bus library SDL uses keeps a buffer to the end; the leak checker is told so.
export LSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
app_start "$work" "$BINARY" --drive-a "$work/none" --drive-b "$work/none"

wid=$(app_window)
if [ -z "$wid" ]; then
    echo "FAIL: no window titled Floppothek appeared"
    exit 1
fi
xdotool windowfocus --sync "$wid"
sleep 0.5
xdotool key --delay 400 $KEYS

if ! app_wait_exit 20; then
    echo "FAIL: the program did not end within 20 s after: $KEYS"
    exit 1
fi
if [ "$APP_EXIT" -ne 0 ]; then
    echo "FAIL: exit code $APP_EXIT (expected 0)"
    exit 1
fi
[ -f "$work/ARCHDSK.DAT" ] || { echo "FAIL: no ARCHDSK.DAT in the start directory"; exit 1; }
echo "window test passed: $KEYS ended the program with exit code 0"
