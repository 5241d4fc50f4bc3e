#!/bin/bash
# The real window under Xvfb: text typed into the label address of the setup
# screen with xdotool arrives as code page 437 bytes. A character typed with
# right Alt (AltGr on X11 comes that way) is the character the layout gives,
# right Alt with a key that gives its own letter stays Alt+key (nothing for
# the editor), and a character without a code page 437 form types nothing.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")

. "$SOURCE_DIR/scripts/xvfb-session"
trap session_cleanup EXIT

xvfb_start || { echo "FAIL: no X server for the window test"; exit 1; }
work="$SESSION_TMP/data"
mkdir -p "$work"
app_start "$work" env ASAN_OPTIONS=detect_leaks=0 "$BINARY" --drive-a "$work/none" --drive-b "$work/none"
wid=$(app_window)
if [ -z "$wid" ]; then
    echo "FAIL: no window titled Floppothek appeared"
    exit 1
fi
xdotool windowfocus --sync "$wid"
sleep 0.5

# Title, setup, Space opens the address for editing.
xdotool key --delay 300 Return t space a
# Right Alt + Shift + 2 gives "@" here: the layout's character, not Alt+2.
xdotool keydown ISO_Level3_Shift key --delay 300 at keyup ISO_Level3_Shift
sleep 0.3
# Right Alt + q gives "q" here: the key's own letter, so Alt+Q.
xdotool keydown ISO_Level3_Shift key --delay 300 q keyup ISO_Level3_Shift
sleep 0.3
xdotool type --delay 300 "€ä"
# b, Enter ends the entry; the setup stores it when it shows the screen again.
xdotool key --delay 300 b Return
sleep 1
stored=$(head -c 5 "$work/DISK.CFG" 2>/dev/null | od -An -tx1 | tr -s ' ')
expected=" 04 61 40 84 62"   # length 4, "a@äb" in code page 437
xdotool key --delay 300 Return Escape Return
if ! app_wait_exit 20; then
    echo "FAIL: the program did not end"
    exit 1
fi
if [ "$stored" != "$expected" ]; then
    echo "FAIL: DISK.CFG begins with$stored, expected$expected"
    exit 1
fi
[ "$APP_EXIT" -eq 0 ] || { echo "FAIL: exit code $APP_EXIT (expected 0)"; exit 1; }
echo "window text test passed: the address a@äb arrived as code page 437 bytes"
