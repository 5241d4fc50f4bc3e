#!/bin/bash
# Every option the program and its commands take (as their --help lists
# them) is known to the bash completion and described in the man page, and
# every command is completed. Arguments: the program, the source tree.
set -u
bin=$1
src=$2
completion="$src/assets/floppothek.bash-completion"
man="$src/doc/floppothek.1"
fail=0
missing() { echo "FAIL: $1"; fail=1; }

options_of() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
known() {  # option, where: the completion has it as a word, the man page as \-\-name
    grep -qw -- "$1" "$completion" || missing "$1 ($2) is not in the bash completion"
    grep -qF -- "$(printf '%s' "$1" | sed 's/-/\\-/g')" "$man" || missing "$1 ($2) is not in the man page"
}

for o in $("$bin" --help | sed '/^Commands/,$d' | options_of); do known "$o" "window"; done
commands=$("$bin" --help | sed -n '/^Commands/,$p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || missing "no commands listed by --help"
for c in $commands; do
    grep -q "local commands=.*\b$c\b" "$completion" || missing "command $c is not completed"
    grep -q "^\.BR $c\b\|^\.BI \"$c\b\|^\.B $c\$" "$man" || missing "command $c is not in the man page"
    for o in $("$bin" "$c" --help | options_of); do known "$o" "$c"; done
done
[ $fail = 0 ] && echo "every option is completed and described"
exit $fail
