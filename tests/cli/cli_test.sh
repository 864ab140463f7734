#!/usr/bin/env bash
# The tool's commands, exit codes and messages.
set -uo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
expect() {  # expect STATUS DESCRIPTION -- COMMAND...
  local want=$1 what=$2
  shift 3
  "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"; cat "$dir/err"; fails=$((fails + 1))
  fi
}
contains() {  # contains FILE TEXT DESCRIPTION
  if ! grep -qF -- "$2" "$1"; then echo "FAIL: $3: '$2' not in $(basename "$1")"; cat "$1"; fails=$((fails + 1)); fi
}

printf 'Gr\xfc\xdfe\n' >"$dir/latin1.txt"
printf 'plain\n' >"$dir/utf8.txt"

expect 0 "help" -- "$tool" --help
contains "$dir/out" "convert SOURCE TARGET" "help lists convert"
contains "$dir/out" "Exit status" "help documents exit codes"
expect 0 "version" -- "$tool" --version
contains "$dir/out" "ravelkin " "version printed"

expect 0 "convert" -- "$tool" convert "$dir/utf8.txt" "$dir/out.txt"
if ! cmp -s "$dir/out.txt" <(printf '\xef\xbb\xbfplain\r\n'); then echo "FAIL: converted content"; fails=$((fails + 1)); fi
expect 0 "convert verbose" -- "$tool" convert --verbose "$dir/latin1.txt" "$dir/out2.txt"
contains "$dir/err" "GB18030" "verbose names the winning code page"

expect 1 "missing source" -- "$tool" convert "$dir/missing" "$dir/out3.txt"
contains "$dir/err" "FileOpenError: " "diagnostic lines on stderr"
[ "$(grep -c '^FileOpenError: ' "$dir/err")" -eq 13 ] || { echo "FAIL: 13 diagnostic lines expected"; fails=$((fails + 1)); }
[ -e "$dir/out3.txt" ] && { echo "FAIL: target created on failure"; fails=$((fails + 1)); }

expect 2 "no command" -- "$tool"
contains "$dir/err" "--help" "usage error carries a hint"
expect 2 "unknown command" -- "$tool" frobnicate
expect 2 "unknown option" -- "$tool" convert --nope a b
expect 2 "missing argument" -- "$tool" convert "$dir/utf8.txt"

if [ $fails -eq 0 ]; then echo "cli tests: all passed"; exit 0; fi
echo "cli tests: $fails failed"; exit 1
