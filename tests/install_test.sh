#!/bin/bash
# The install into a staging folder, checked file by file: the program, its
# title picture, desktop entry, icons, manual page and completion land where
# they belong; the entry is valid, the page renders without warnings, the
# staged program shows the installed title picture (a data directory's own
# picture wins) and --data-home makes and uses ~/.local/share/floppothek.
# Arguments: the program, the source directory.
set -u
BINARY=$(realpath "$1")
SOURCE_DIR=$2
BUILD_DIR=$(dirname "$BINARY")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$tmp/stage" cmake --install "$BUILD_DIR" --prefix /usr >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; fail "cmake --install"; }
root="$tmp/stage/usr"

expected="bin/floppothek
share/applications/floppothek.desktop
share/bash-completion/completions/floppothek
share/doc/floppothek/changelog.gz
share/doc/floppothek/copyright
share/floppothek/flotk.b16"
for size in 16 22 24 32 48 64 128 256; do
    expected+=$'\n'"share/icons/hicolor/${size}x${size}/apps/floppothek.png"
done
expected+=$'\n'"share/man/man1/floppothek.1.gz"
# The window module goes with the program when the build makes one.
for module in "$BUILD_DIR"/*.so; do
    [ -e "$module" ] && expected+=$'\n'"lib/floppothek/$(basename "$module")"
done
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(echo "$expected" | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual"); fail "installed files differ"; }
[ -x "$root/bin/floppothek" ] || fail "the program is not executable"
cmp -s "$root/share/floppothek/flotk.b16" "$BUILD_DIR/flotk.b16" || fail "title picture differs from the build's"

# Icons: PNGs of their stated size.
for size in 16 48 256; do
    png="$root/share/icons/hicolor/${size}x${size}/apps/floppothek.png"
    dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")
    [ "$dims" = "$size $size" ] || fail "icon $size is $dims"
done

desktop-file-validate "$root/share/applications/floppothek.desktop" || fail "desktop entry invalid"
grep -qx 'Exec=floppothek --data-home' "$root/share/applications/floppothek.desktop" || fail "desktop entry Exec"

warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/floppothek.1.gz" 2>&1 >"$tmp/man.txt")
[ -z "$warnings" ] || { echo "$warnings"; fail "manual page warnings"; }
for word in --drive-a --drive-b --printer --scale --renderer --lang --data-home --headless --script --trace-text \
            --dir find list export dupes delete move extract ingest identify render \
            FLOPPOTHEK_LANG ARCHDSK.DAT inh.dat DISK.CFG flotk.b16 floppothek.db; do
    grep -q -- "$word" "$tmp/man.txt" || fail "the manual page does not mention $word"
done

# The completion offers the commands and the options of a command.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    got=$(bash -c '. /usr/share/bash-completion/bash_completion; . "$1"
        COMP_WORDS=(floppothek ex); COMP_CWORD=1; COMP_LINE="floppothek ex"; COMP_POINT=${#COMP_LINE}
        _floppothek floppothek ex floppothek; echo "${COMPREPLY[*]}"
        COMP_WORDS=(floppothek --lang ""); COMP_CWORD=2; COMP_LINE="floppothek --lang "; COMP_POINT=${#COMP_LINE}
        _floppothek floppothek "" --lang; echo "${COMPREPLY[*]}"
        COMP_WORDS=(floppothek export --format ""); COMP_CWORD=3; COMP_LINE="floppothek export --format "
        COMP_POINT=${#COMP_LINE}; _floppothek floppothek "" --format; echo "${COMPREPLY[*]}"' \
        _ "$root/share/bash-completion/completions/floppothek")
    [ "$got" = $'export extract\nde en\ncsv json sqlite' ] || { echo "$got"; fail "completion"; }
fi

# The staged program in an empty data directory shows the installed picture,
# exactly as the build's program does in a directory holding it.
export ASAN_OPTIONS=detect_leaks=0
printf 'shot %s\n' "$tmp/installed.png" > "$tmp/title.script"
mkdir -p "$tmp/empty" "$tmp/own" "$tmp/blank"
cp "$BUILD_DIR/flotk.b16" "$tmp/own/"
(cd "$tmp/empty" && "$root/bin/floppothek" --headless --script "$tmp/title.script" --drive-a none --drive-b none)
[ $? -eq 98 ] || fail "staged program did not reach the title"
printf 'shot %s\n' "$tmp/own.png" > "$tmp/own.script"
(cd "$tmp/own" && "$BINARY" --headless --script "$tmp/own.script" --drive-a none --drive-b none)
cmp -s "$tmp/installed.png" "$tmp/own.png" || fail "installed title picture not shown"
# A data directory's own picture (here one without strips and an all-black
# palette) takes precedence.
head -c 778 /dev/zero > "$tmp/blank/flotk.b16"
printf 'shot %s\n' "$tmp/blank.png" > "$tmp/blank.script"
(cd "$tmp/blank" && "$root/bin/floppothek" --headless --script "$tmp/blank.script" --drive-a none --drive-b none)
[ -f "$tmp/blank.png" ] || fail "no title with the data directory's picture"
cmp -s "$tmp/installed.png" "$tmp/blank.png" && fail "the data directory's picture was not preferred"

# --data-home: the catalogue goes to $HOME/.local/share/floppothek, made on first start.
mkdir -p "$tmp/home" "$tmp/cwd"
(cd "$tmp/cwd" && env -u XDG_DATA_HOME HOME="$tmp/home" "$root/bin/floppothek" --data-home \
    --headless --script "$tmp/title.script" --drive-a none --drive-b none)
[ -f "$tmp/home/.local/share/floppothek/ARCHDSK.DAT" ] || fail "--data-home did not make the data directory"
[ -z "$(ls -A "$tmp/cwd")" ] || fail "--data-home wrote into the start directory"
echo "install: ok"
