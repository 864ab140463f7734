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
printf 'H\xf6he 12 \xb0C\n' >"$dir/doubtful.txt"
printf 'plain\n' >"$dir/utf8.txt"
same() {  # same FILE EXPECTED-PRINTF-FORMAT DESCRIPTION
  if ! cmp -s "$1" <(printf "$2"); then echo "FAIL: $3"; od -c "$1" | head -5; fails=$((fails + 1)); fi
}

expect 0 "help" -- "$tool" --help
for word in "convert" "a2l" "clean" "--check" "--out-dir" "--code-pages" "--report json" "--base" "Exit status"; do
  contains "$dir/out" "$word" "help documents $word"
done
expect 0 "version" -- "$tool" --version
contains "$dir/out" "ravelkin " "version printed"

expect 0 "convert" -- "$tool" convert "$dir/utf8.txt" "$dir/out.txt"
same "$dir/out.txt" '\xef\xbb\xbfplain\r\n' "converted content"
expect 0 "convert verbose" -- "$tool" convert --verbose "$dir/latin1.txt" "$dir/out2.txt"
contains "$dir/err" "GB18030" "verbose names the winning code page"
contains "$dir/err" "line ends: 0 CR LF, 1 LF, 0 CR" "verbose counts line ends"

expect 1 "missing source" -- "$tool" convert "$dir/missing" "$dir/out3.txt"
contains "$dir/err" "FileOpenError: " "diagnostic lines on stderr"
[ "$(grep -c '^FileOpenError: ' "$dir/err")" -eq 13 ] || { echo "FAIL: 13 diagnostic lines expected"; fails=$((fails + 1)); }
[ -e "$dir/out3.txt" ] && { echo "FAIL: target created on failure"; fails=$((fails + 1)); }
expect 1 "quiet" -- "$tool" convert -q "$dir/missing" "$dir/out3.txt"
grep -q "FileOpenError" "$dir/err" && { echo "FAIL: --quiet printed diagnostics"; fails=$((fails + 1)); }

# A Latin-1 file read as GB18030 earns a warning with line and column; other code pages fix it.
expect 0 "doubtful decode" -- "$tool" convert "$dir/doubtful.txt" "$dir/d.txt"
contains "$dir/err" "warning: $dir/doubtful.txt:1:2: read as GB18030" "warning names file, line, column"
expect 0 "code pages" -- "$tool" convert --code-pages utf-8,cp1252 "$dir/doubtful.txt" "$dir/d.txt"
same "$dir/d.txt" '\xef\xbb\xbfH\xc3\xb6he 12 \xc2\xb0C\r\n' "--code-pages reads Latin-1 text"
grep -q "warning" "$dir/err" && { echo "FAIL: warning without GB18030"; fails=$((fails + 1)); }
expect 2 "unknown code page" -- "$tool" convert --code-pages utf-8,klingon a b

# Standard input and output.
printf 'a\rb' | "$tool" convert - - >"$dir/piped" 2>"$dir/err" || { echo "FAIL: convert - -"; fails=$((fails + 1)); }
same "$dir/piped" '\xef\xbb\xbfa\r\nb\r\n' "stdin to stdout"
# Without a usable TMPDIR the message says which temporary file could not be made, and where.
while IFS='|' read -r for source target; do
  TMPDIR=$dir/nonexistent expect 1 "no TMPDIR for $for" -- "$tool" convert "$source" "$target" <"$dir/utf8.txt"
  contains "$dir/err" "ravelkin: cannot make a temporary file for $for in $dir/nonexistent: No such file or directory" "no TMPDIR for $for: message"
done <<EOF
standard input|-|$dir/t.txt
standard output|$dir/utf8.txt|-
EOF
TMPDIR=$dir/nonexistent expect 1 "no TMPDIR for a check" -- "$tool" convert --check "$dir/utf8.txt" "$dir/out.txt"
contains "$dir/err" "cannot make a temporary file for the check of $dir/out.txt in $dir/nonexistent" "no TMPDIR for a check: message"
# Standard input and a staged result are files of the tool's own in TMPDIR, handed to the library
# as /proc/self/fd/N; without /proc (run in a mount namespace with an empty /proc over it, where
# one can be had), as named files. Either way the result is read back and nothing is left.
cat >"$dir/noproc" <<'SH'
#!/bin/sh
exec unshare -rm sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"
SH
chmod +x "$dir/noproc"
launchers=("")
if "$dir/noproc" "$tool" convert - - </dev/null >/dev/null 2>&1; then
  launchers+=("$dir/noproc")
else
  echo "skipped: the tool without /proc (no mount namespace to be had, or the tool needs /proc)"
fi
mkdir -p "$dir/scratch"
for launch in "${launchers[@]}"; do
  while IFS='|' read -r status what args; do
    what="$what${launch:+ without /proc}"
    # shellcheck disable=SC2086
    TMPDIR=$dir/scratch expect "$status" "$what" -- ${launch:+"$launch"} "$tool" $args <"$dir/latin1.txt"
    [ -z "$(ls -A "$dir/scratch")" ] || { echo "FAIL: $what left files in TMPDIR"; ls -A "$dir/scratch"; fails=$((fails + 1)); }
  done <<EOF
0|convert of stdin to stdout|convert - -
0|check of stdin|convert --check - $dir/out2.txt
1|check of stdin, stale|convert --check - $dir/out.txt
0|a2l of stdin to stdout|a2l - -
EOF
  cmp -s "$dir/out" "$dir/out2.txt" || { echo "FAIL: a2l of stdin to stdout${launch:+ without /proc} differs from convert of the file"; fails=$((fails + 1)); }
done

# --check writes nothing and tells whether the target is up to date.
expect 0 "check up to date" -- "$tool" convert --check "$dir/utf8.txt" "$dir/out.txt"
expect 1 "check stale" -- "$tool" convert --check "$dir/latin1.txt" "$dir/out.txt"
contains "$dir/err" "would change" "check says why"
same "$dir/out.txt" '\xef\xbb\xbfplain\r\n' "check wrote nothing"
expect 1 "check missing" -- "$tool" convert --check "$dir/utf8.txt" "$dir/nothing.txt"
[ -e "$dir/nothing.txt" ] && { echo "FAIL: check created the target"; fails=$((fails + 1)); }

# a2l and clean, with a JSON report.
mkdir -p "$dir/a2l"
printf '/begin PROJECT P ""\n/include "sub.a2l"\n/* note */ /begin IF_DATA X /end IF_DATA\nECU_ADDRESS 0x\n/end PROJECT\n' >"$dir/a2l/main.a2l"
printf 'SUB \xc4\xe3\n' >"$dir/a2l/sub.a2l"
expect 0 "a2l" -- "$tool" a2l --report json "$dir/a2l/main.a2l" "$dir/a2l.out"
same "$dir/a2l.out" '\xef\xbb\xbf/begin PROJECT P ""\r\nSUB \xe4\xbd\xa0\r\n \r\nECU_ADDRESS 0 \r\n/end PROJECT\r\n' "a2l result"
if ! python3 - "$dir/out" <<'PY'
import json, sys
r = json.loads(open(sys.argv[1]).read())
assert r["job"] == "a2l" and r["ok"] is True and r["code_page"] == 65001, r
inc = r["includes"]
assert len(inc) == 1 and inc[0]["merged"] and inc[0]["code_page"] == 54936 and inc[0]["path"].endswith("/sub.a2l"), inc
assert r["cleanup"] == {"a2ml_blocks_removed": 0, "comments_removed": 1, "if_data_blocks_removed": 1, "hex_zero_fixes": 1}, r["cleanup"]
assert r["line_ends"]["lf"] == 5 and len(r["diagnostics"]) == 1, r
PY
then echo "FAIL: a2l JSON report"; cat "$dir/out"; fails=$((fails + 1)); fi
# --check answers what a2l would write, also when an include names the target (it reads what the
# first stage wrote, not the old target).
mkdir -p "$dir/self"
printf 'A\n/include "out.a2l"\n' >"$dir/self/main.a2l"
expect 0 "a2l including its target" -- "$tool" a2l "$dir/self/main.a2l" "$dir/self/out.a2l"
same "$dir/self/out.a2l" '\xef\xbb\xbfA\r\nA\r\n/include "out.a2l"\r\n' "a2l including its target: result"
expect 0 "check of a2l including its target" -- "$tool" a2l --check "$dir/self/main.a2l" "$dir/self/out.a2l"
expect 1 "check of a2l including its stale target" -- "$tool" a2l --check "$dir/a2l/main.a2l" "$dir/self/out.a2l"
same "$dir/self/out.a2l" '\xef\xbb\xbfA\r\nA\r\n/include "out.a2l"\r\n' "check of a2l wrote nothing"
expect 0 "clean" -- "$tool" clean "$dir/a2l.out" "$dir/clean.out"
same "$dir/clean.out" '\xef\xbb\xbf/begin PROJECT P ""\r\nSUB \xe4\xbd\xa0\r\n \r\nECU_ADDRESS 0 \r\n/end PROJECT\r\n' "clean keeps a clean file"
expect 1 "clean of non-UTF-8" -- "$tool" clean "$dir/latin1.txt" "$dir/clean2.out"

# Every line on standard error is printable, whatever bytes the names in it hold: a control
# character (C0, DEL, C1) or a byte that is not UTF-8 is written as \xNN, by the rule of the
# warnings, in the library's diagnostic lines and the tool's own lines alike.
printable() {  # printable FILE DESCRIPTION: valid UTF-8 with no control character but line breaks
  if ! python3 - "$1" <<'PY'
import sys
text = open(sys.argv[1], 'rb').read().decode('utf-8')  # fails on a byte that is not UTF-8
sys.exit(any(c != '\n' and (c < ' ' or '\x7f' <= c <= '\x9f') for c in text))
PY
  then echo "FAIL: $2: a raw control character or a byte that is not UTF-8 on stderr"; od -c "$1" | head -8; fails=$((fails + 1)); fi
}
escaped() {  # escaped STATUS DESCRIPTION ESCAPED-TEXT -- COMMAND...: stderr printable, with that text
  local want=$1 what=$2 text=$3
  shift 3
  expect "$want" "$what" "$@"
  printable "$dir/err" "$what"
  contains "$dir/err" "$text" "$what: escaped name"
}
mkdir -p "$dir/names"
printf '/include "a\x1b[31mb\x07.a2l"\nX\n' >"$dir/names/main.a2l"
ctl="$dir/names/"$'ctl\e]0;title\a\xc2\x9b.txt'  # ESC, BEL and the C1 control U+009B
bad="$dir/names/"$'bad\xff.txt'                  # not UTF-8
cp "$dir/doubtful.txt" "$ctl"
escaped 0 "include name in diagnostics" 'a\x1B[31mb\x07.a2l' -- "$tool" a2l "$dir/names/main.a2l" "$dir/names/out"
escaped 0 "source name in warning and summary" 'ctl\x1B]0;title\x07\x9B.txt' -- "$tool" convert -v "$ctl" "$dir/names/out"
contains "$dir/err" "warning: $dir/names/"'ctl\x1B]0;title\x07\x9B.txt:1:2:' "escaped warning"
contains "$dir/err" 'ctl\x1B]0;title\x07\x9B.txt: converted as GB18030' "escaped summary"
escaped 1 "source name in diagnostics and failure" 'bad\xFF.txt: no code page could convert' -- "$tool" convert "$bad" "$dir/names/out"
escaped 1 "target name of a check" 'bad\xFF.txt: is missing' -- "$tool" convert --check "$dir/utf8.txt" "$bad"
escaped 2 "directory name of a usage error" 'ctl\x1B]0;title\x07\x9B.txt' -- "$tool" convert --out-dir "$ctl" "$dir/utf8.txt"
escaped 2 "unknown option" "'--x\\x1B[2J'" -- "$tool" convert $'--x\e[2J' a b
# The progress line of a large file on a terminal redraws itself with its own CR and erase-line;
# the name in it is escaped.
if command -v script >/dev/null; then
  truncate -s 64M "$dir/names/"$'big\e[2J.txt'
  RK_TOOL=$tool RK_SOURCE="$dir/names/"$'big\e[2J.txt' \
    script -qec '"$RK_TOOL" convert "$RK_SOURCE" /dev/null' /dev/null >"$dir/tty" 2>&1
  rm -f "$dir/names/"$'big\e[2J.txt'
  LC_ALL=C sed -e 's/\r//g' -e 's/\x1b\[K//g' "$dir/tty" >"$dir/err"
  printable "$dir/err" "progress line"
  contains "$dir/err" 'big\x1B[2J.txt: 100%' "progress line names the file, escaped"
else
  echo "skipped: the progress line (no script(1) for a terminal)"
fi

# Many files into one directory.
mkdir -p "$dir/many" "$dir/outdir"
for i in 1 2 3 4 5; do printf 'file %s\n' "$i" >"$dir/many/f$i.txt"; done
expect 0 "out-dir" -- "$tool" convert -j 3 --out-dir "$dir/outdir" "$dir"/many/f*.txt
[ "$(ls "$dir/outdir" | wc -l)" -eq 5 ] || { echo "FAIL: out-dir file count"; fails=$((fails + 1)); }
same "$dir/outdir/f4.txt" '\xef\xbb\xbffile 4\r\n' "out-dir content"
expect 1 "out-dir with a missing file" -- "$tool" convert --out-dir "$dir/outdir" "$dir/many/f1.txt" "$dir/missing"
expect 2 "out-dir clash" -- "$tool" convert --out-dir "$dir/outdir" "$dir/many/f1.txt" "$dir/outdir/f1.txt"

expect 2 "no command" -- "$tool"
contains "$dir/err" "--help" "usage error carries a hint"
expect 2 "unknown command" -- "$tool" frobnicate
expect 2 "unknown option" -- "$tool" convert --nope a b
expect 2 "missing argument" -- "$tool" convert "$dir/utf8.txt"
expect 2 "base outside a2l" -- "$tool" convert --base x a b

# A killed tool leaves nothing in TMPDIR, and the target as it was or complete. Standard input and
# a staged standard output have no name there, so even kill -9 leaves nothing; without /proc they
# have one, and the handler of SIGINT, SIGTERM and SIGHUP removes it before the tool ends with the
# signal's status. Each case is killed while the tool still reads its input (from a FIFO), and
# twice after a random delay, at any point of the conversion or after it.
if env --default-signal true 2>/dev/null; then
  head -c 16M /dev/urandom >"$dir/big.in"
  "$tool" convert -q - "$dir/big.out" <"$dir/big.in" || { echo "FAIL: convert of the large input"; fails=$((fails + 1)); }
  k=$dir/kill
  killed() {  # killed SIGNAL WHEN TARGET LAUNCHER...: WHEN is "reading" or a delay; $launch as above
    local signal=$1 when=$2 target=$3 what="kill -$1 ($2) of convert - $3${launch:+ without /proc}" pid status
    shift 3
    rm -rf "$k" && mkdir -p "$k/tmp" && printf 'old\n' >"$k/target" && mkfifo "$k/in"
    [ "$target" = file ] && target=$k/target
    if [ "$when" = reading ]; then
      "$@" TMPDIR="$k/tmp" "$tool" convert -q - "$target" <"$k/in" >"$k/stdout" 2>"$k/err" &
      pid=$!
      exec 3>"$k/in"
      head -c 8M "$dir/big.in" >&3  # written once the tool has read all but a pipe's worth
      kill -s "$signal" "$pid"
      tail -c +$((8 * 1048576 + 1)) "$dir/big.in" >&3 2>/dev/null  # the rest, if it lives on
      exec 3>&-
    else
      "$@" TMPDIR="$k/tmp" "$tool" convert -q - "$target" <"$dir/big.in" >"$k/stdout" 2>"$k/err" &
      pid=$!
      sleep "$when"
      kill -s "$signal" "$pid" 2>/dev/null
    fi
    wait "$pid"
    status=$?
    # Killed while it reads, the tool ends with the signal's status (unless it ignores the
    # signal, and completes); later it may have completed first.
    local want=$((128 + $(kill -l "$signal")))
    [ "$when" = reading ] && [[ " $* " == *" --ignore-signal=$signal "* ]] && want=0
    if [ "$status" -ne "$want" ] && { [ "$when" = reading ] || [ "$status" -ne 0 ]; }; then
      echo "FAIL: $what: exit $status, expected $want"; cat "$k/err"; fails=$((fails + 1))
    fi
    # Without /proc the staged output is a named file in TMPDIR, and the library's new file
    # beside it (.rk*.tmp) is left by a kill until the library makes that one unnamed too.
    local left
    left=$(ls -A "$k/tmp" | { if [ -n "$launch" ]; then grep -v '^\.rk.*\.tmp$'; else cat; fi; })
    [ -z "$left" ] || { echo "FAIL: $what left in TMPDIR: $left"; fails=$((fails + 1)); }
    if [ "$target" = - ]; then
      cmp -s -n "$(stat -c %s "$k/stdout")" "$k/stdout" "$dir/big.out" || { echo "FAIL: $what: standard output is not a prefix of the result"; fails=$((fails + 1)); }
    elif ! cmp -s "$k/target" <(printf 'old\n') && ! cmp -s "$k/target" "$dir/big.out"; then
      echo "FAIL: $what: the target is neither the old one nor the complete result"; fails=$((fails + 1))
    fi
  }
  delay() { printf '0.%03d' $((RANDOM % 500)); }
  for launch in "${launchers[@]}"; do
    signals="KILL TERM INT HUP"
    [ -n "$launch" ] && signals="TERM INT HUP"  # a named file cannot outlive a kill -9
    for signal in $signals; do
      for target in file -; do
        for when in reading "$(delay)" "$(delay)"; do
          killed "$signal" "$when" "$target" ${launch:+"$launch"} env --default-signal
        done
      done
    done
  done
  # A signal the caller ignores stays ignored: the tool reads on and completes.
  launch=""
  killed HUP reading file env --default-signal --ignore-signal=HUP
  cmp -s "$k/target" "$dir/big.out" || { echo "FAIL: an ignored SIGHUP ended the tool"; fails=$((fails + 1)); }
else
  echo "skipped: the tool killed by signals (env --default-signal is missing)"
fi

if [ $fails -eq 0 ]; then echo "cli tests: all passed"; exit 0; fi
echo "cli tests: $fails failed"; exit 1
