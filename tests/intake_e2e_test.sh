#!/bin/bash
# The real window under Xvfb: a 720 KB image made by mtools in drive A:, the
# whole intake typed with xdotool (title, Einlesen, drive A, the form with
# box 12 and every other field kept, save), then out of the program; the
# catalogue files must hold the diskette.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$2

. "$SOURCE_DIR/scripts/xvfb-session"
trap session_cleanup EXIT

xvfb_start || { echo "FAIL: no X server for the window test"; exit 1; }
work="$SESSION_TMP/data"
mkdir -p "$work"
img="$SESSION_TMP/disk.img"
echo hallo > "$SESSION_TMP/readme.txt"
export MTOOLS_SKIP_CHECK=1
mformat -C -f 720 -v E2E -i "$img" :: >/dev/null || { echo "FAIL: mformat"; exit 1; }
mcopy -i "$img" "$SESSION_TMP/readme.txt" ::README.TXT || { echo "FAIL: mcopy"; exit 1; }
mmd -i "$img" ::SUB || { echo "FAIL: mmd"; exit 1; }
mcopy -i "$img" "$SESSION_TMP/readme.txt" ::SUB/INNEN.TXT || { echo "FAIL: mcopy"; exit 1; }

# The sanitizer build finds leaks inside the desktop libraries SDL loads; they are not ours.
app_start "$work" env ASAN_OPTIONS=detect_leaks=0 "$BINARY" --drive-a "$img" --drive-b "$work/none"
wid=$(app_window)
if [ -z "$wid" ]; then
    echo "FAIL: no window titled Floppothek appeared"
    exit 1
fi
xdotool windowfocus --sync "$wid"
sleep 0.5

# Title, Einlesen, drive A; box 12, then Enter keeps the number proposal,
# category, status, name, version, count and both remarks; Enter leaves the
# diskette in the drive; S saves; Esc S closes the intake; Esc Enter ends.
KEYS="Return e a 1 2 Return Return Return Return Return Return Return Return Return Return s Escape s Escape Return"
xdotool key --delay 300 $KEYS

if ! app_wait_exit 30; then
    echo "FAIL: the program did not end within 30 s after: $KEYS"
    exit 1
fi
if [ "$APP_EXIT" -ne 0 ]; then
    echo "FAIL: exit code $APP_EXIT (expected 0)"
    exit 1
fi
size=$(stat -c %s "$work/ARCHDSK.DAT" 2>/dev/null || echo 0)
[ "$size" -eq 222 ] || { echo "FAIL: ARCHDSK.DAT holds $size bytes, not one record"; exit 1; }
# The box and the label stand in the record; four content records: README.TXT, SUB, ".", "..", INNEN.TXT.
head -c 3 "$work/ARCHDSK.DAT" | od -An -tx1 | grep -q "02 31 32" || { echo "FAIL: box 12 not in the record"; exit 1; }
tail -c 13 "$work/ARCHDSK.DAT" | head -c 4 | grep -q "E2E" || { echo "FAIL: label E2E not in the record"; exit 1; }
size=$(stat -c %s "$work/inh.dat" 2>/dev/null || echo 0)
[ "$size" -eq $((5 * 23)) ] || { echo "FAIL: inh.dat holds $size bytes, not five records"; exit 1; }
[ -s "$work/archdsk.tmp" ] && { echo "FAIL: the staging file was not emptied"; exit 1; }
echo "intake window test passed: one diskette with five entries committed"
