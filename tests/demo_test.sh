#!/bin/bash
# make run without a display: the headless demo works in a folder of its own,
# leaves a catalogue in demo-data/ exactly as it was, and says where its
# printout went.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$(realpath "$2")
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/scripts" "$top/build" "$top/demo-data"
cp "$SOURCE_DIR/scripts/demo" "$top/scripts/demo"
ln -s "$BINARY" "$top/build/floppothek"
# The user's catalogue from earlier windowed runs: five diskettes.
head -c $((5 * 222)) /dev/urandom > "$top/demo-data/ARCHDSK.DAT"
head -c $((9 * 23)) /dev/urandom > "$top/demo-data/inh.dat"
cp "$top/demo-data/ARCHDSK.DAT" "$top/before.dat"
cp "$top/demo-data/inh.dat" "$top/before.inh"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$top" "$top/scripts/demo" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || { echo "FAIL: the demo ended with $rc"; exit 1; }
cmp -s "$top/before.dat" "$top/demo-data/ARCHDSK.DAT" || { echo "FAIL: ARCHDSK.DAT in demo-data changed"; exit 1; }
cmp -s "$top/before.inh" "$top/demo-data/inh.dat" || { echo "FAIL: inh.dat in demo-data changed"; exit 1; }
printout=$(printf '%s\n' "$out" | sed -n 's/^Printout: //p')
[ -n "$printout" ] || { echo "FAIL: the demo does not say where its printout went"; exit 1; }
[ -s "$printout" ] || { echo "FAIL: no printout at $printout"; exit 1; }
echo "PASS"
