#!/bin/bash
# The real program killed (SIGKILL) at every write, fsync, truncate, rename
# and removal of saving a diskette it read in: the next start must find the
# catalogue exactly as before the save or exactly as after it, and pressing
# P and S in the save dialog then must not save the diskette a second time.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1 ASAN_OPTIONS=detect_leaks=0

img="$tmp/disk.img"
mformat -C -f 720 -v KILL -i "$img" :: >/dev/null || { echo "FAIL: mformat"; exit 1; }
echo inhalt > "$tmp/f.txt"
for i in 1 2 3 4 5; do mcopy -i "$img" "$tmp/f.txt" "::FILE$i.TXT"; done
mmd -i "$img" ::SUB
mmd -i "$img" ::SUB/DEEP
mcopy -i "$img" "$tmp/f.txt" ::SUB/INNEN.TXT
mcopy -i "$img" "$tmp/f.txt" ::SUB/DEEP/TIEF.TXT

# A catalogue with one diskette to start from.
mkdir "$tmp/start"
printf 'key Enter\nkey e\nkey a\ntype 7\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey s\nkey Esc\nkey s\nkey Esc\nkey Enter\n' > "$tmp/intake.txt"
(cd "$tmp/start" && "$BINARY" --headless --script "$tmp/intake.txt" --drive-a "$img" >/dev/null 2>&1) || { echo "FAIL: first intake"; exit 1; }
rm -f "$tmp/start/floppothek.lock"

# The same intake once more, undisturbed: what "after" looks like.
cp -r "$tmp/start" "$tmp/after"
(cd "$tmp/after" && "$BINARY" --headless --script "$tmp/intake.txt" --drive-a "$img" >/dev/null 2>&1) || { echo "FAIL: second intake"; exit 1; }
cmp -s "$tmp/start/ARCHDSK.DAT" "$tmp/after/ARCHDSK.DAT" && { echo "FAIL: the intake saved nothing"; exit 1; }

# After a kill: start, open the intake, its close confirmation, P, S (nothing
# of this run to save), leave, quit.
printf 'key Enter\nkey e\nkey Esc\nkey p\nkey s\nkey Esc\nkey Esc\nkey Enter\n' > "$tmp/again.txt"

fail=0
killed=0
n=1
while :; do
  rm -rf "$tmp/run"; cp -r "$tmp/start" "$tmp/run"
  rc=$(cd "$tmp/run" && { FLOPPO_KILL_AT_FILEOP=$n "$BINARY" --headless --script "$tmp/intake.txt" --drive-a "$img" >/dev/null 2>&1; echo $?; } 2>/dev/null)
  if [ $rc -eq 0 ]; then break; fi          # past the last file operation: the run went through
  if [ $rc -ne 137 ]; then echo "FAIL: file operation $n: exit $rc, not killed"; fail=1; break; fi
  killed=$((killed + 1))
  (cd "$tmp/run" && "$BINARY" --headless --script "$tmp/again.txt" >/dev/null 2>&1) || { echo "FAIL: restart after kill at $n"; fail=1; }
  state=none
  for s in start after; do
    if cmp -s "$tmp/run/ARCHDSK.DAT" "$tmp/$s/ARCHDSK.DAT" && cmp -s "$tmp/run/inh.dat" "$tmp/$s/inh.dat"; then state=$s; fi
  done
  if [ $state = none ]; then echo "FAIL: killed at file operation $n: the catalogue is neither before nor after"; fail=1; fi
  [ -e "$tmp/run/floppothek.jnl" ] && { echo "FAIL: killed at $n: the journal is still there after a start"; fail=1; }
  n=$((n + 1))
  [ $n -gt 200 ] && { echo "FAIL: the save never went through"; fail=1; break; }
done
[ $killed -lt 5 ] && { echo "FAIL: only $killed kills: the seam did not reach the save"; fail=1; }
[ $fail -eq 0 ] && echo "PASS: killed at each of $killed file operations; before or after every time"
exit $fail
