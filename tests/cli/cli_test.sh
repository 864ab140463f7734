#!/usr/bin/env bash
# The tool's commands, exit codes and messages.
set -uo pipefail
tool=$1
examples=$(cd "$(dirname "$0")/../../examples/a2l" && pwd)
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

# What the user sees, case by case. A row: STATUS | COMMAND | STDOUT | STDERR | FILES LEFT.
#   COMMAND  run by eval in $dir/t (fresh for each row), with $tool; a trailing "<FILE" feeds it.
#   STDOUT, STDERR  "-": empty; "*": anything; else checks joined by " && ": "TEXT" must be in
#            it, "!TEXT" must not, "#N" it has N lines, "=FILE" it equals FILE (bytes).
#   FILES    checks joined by " && ": "NAME" exists, "!NAME" does not, "NAME=FILE" equals FILE.
# The fixtures live in $dir/fx; $fx/NAME.want is the converted form of $fx/NAME.
fx=$dir/fx
mkdir -p "$fx/inc"
printf 'Gr\xfc\xdfe\n' >"$fx/latin1.txt"
printf '\xef\xbb\xbfGr\xee\x8f\xaae\r\n' >"$fx/latin1.want"  # read as GB18030
printf '\xef\xbb\xbfGr\xc3\xbc\xc3\x9fe\r\n' >"$fx/latin1.auto"  # read as the content says
printf 'Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1\n' >"$fx/cp1250.txt"  # Polish
printf '\xef\xbb\xbfZa\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84\r\n' >"$fx/cp1250.auto"
printf 'plain\n' >"$fx/utf8.txt"
printf '\xef\xbb\xbfplain\r\n' >"$fx/utf8.want"
printf 'H\xf6he 12 \xb0C\n' >"$fx/doubtful.txt"
printf '\xff\xfeA\0\xe4\0\n\0' >"$fx/utf16le.txt"
printf '\xfe\xff\0A\0\xe4\0\n' >"$fx/utf16be.txt"
printf '\xef\xbb\xbfA\xc3\xa4\r\n' >"$fx/utf16.want"
printf '\xff\xfe\0\0A\0\0\0\xe4\0\0\0\n\0\0\0' >"$fx/utf32le.txt"
printf '\0\0\xfe\xff\0\0\0A\0\0\0\xe4\0\0\0\n' >"$fx/utf32be.txt"
printf 'ELF\0\0\0text\n' >"$fx/binary.bin"
for i in $(seq 1 12); do printf '/include "gone%02d.a2l"\n' "$i"; done >"$fx/inc/dropping.a2l"
printf 'X\n' >>"$fx/inc/dropping.a2l"
mkdir -p "$fx/ro" && printf 'old\n' >"$fx/ro/old.txt"
# A2L files in UTF-16LE and UTF-32BE whose includes may or may not start with a mark.
le16() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf '%s\0' "${s:i:1}"; done; }
be32() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf '\0\0\0%s' "${s:i:1}"; done; }
{ printf '\xff\xfe'; le16 $'A\n/include "w1.a2l"\n/include "w2.a2l"\n'; } >"$fx/inc/wide16.a2l"
{ printf '\xff\xfe'; le16 $'B\n'; } >"$fx/inc/w1.a2l"
le16 $'C\n' >"$fx/inc/w2.a2l"
{ printf '\0\0\xfe\xff'; be32 $'A\n/include "w3.a2l"\n/include "w4.a2l"\n'; } >"$fx/inc/wide32.a2l"
{ printf '\0\0\xfe\xff'; be32 $'B\n'; } >"$fx/inc/w3.a2l"
printf '\xef\xbb\xbfC\n' >"$fx/inc/w4.a2l"
printf '\xef\xbb\xbfA\r\nB\r\nC\r\n' >"$fx/inc/wide.want"
# An A2L file with a GB18030 include, an include without quotes and one inside a comment.
printf 'SUB \xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7\xa1\xa3\n' >"$fx/inc/gb.a2l"  # GB18030 Chinese
printf 'A\n/include "gb.a2l"\n/include gb.a2l\nx // /include "gb.a2l"\n' >"$fx/inc/notes.a2l"
printf 'plain\n' >"$fx/utf8.lf"
table() {
  local row=0 status cmd want_out want_err want_files
  while IFS='|' read -r status cmd want_out want_err want_files; do
    status=$(echo $status); [ -z "$status" ] && continue
    [ "${status:0:1}" = "#" ] && continue
    row=$((row + 1))
    rm -rf "$dir/t" && mkdir -p "$dir/t"
    (cd "$dir/t" && eval "$cmd") >"$dir/out" 2>"$dir/err"
    local got=$? what="row $row:$cmd"
    [ "$got" -eq "$status" ] || { echo "FAIL: $what: exit $got, expected $status"; cat "$dir/err"; fails=$((fails + 1)); }
    streamCheck "$dir/out" "$want_out" "$what: stdout"
    streamCheck "$dir/err" "$want_err" "$what: stderr"
    local check
    while read -r check; do
      [ -z "$check" ] && continue
      case $check in
        !*) [ -e "$dir/t/${check:1}" ] && { echo "FAIL: $what: ${check:1} left"; fails=$((fails + 1)); } ;;
        *=*) cmp -s "$dir/t/${check%%=*}" "$(expand "${check#*=}")" || { echo "FAIL: $what: ${check%%=*} is not ${check#*=}"; od -c "$dir/t/${check%%=*}" | head -4; fails=$((fails + 1)); } ;;
        *) [ -e "$dir/t/$check" ] || { echo "FAIL: $what: $check missing"; fails=$((fails + 1)); } ;;
      esac
    done < <(echo "$want_files" | sed 's/ && /\n/g; s/^ *//; s/ *$//')
  done
}
expand() { local text=${1//\$fx/$fx}; echo "${text//\$dir/$dir}"; }  # only these two
streamCheck() {  # streamCheck FILE CHECKS DESCRIPTION
  local checks check
  checks=$(echo "$2" | sed 's/^ *//; s/ *$//')
  [ "$checks" = "*" ] && return
  if [ "$checks" = "-" ]; then
    [ -s "$1" ] && { echo "FAIL: $3: not empty"; head -5 "$1"; fails=$((fails + 1)); }
    return
  fi
  while read -r check; do
    [ -z "$check" ] && continue
    check=$(expand "$check")
    case $check in
      !*) grep -qF -- "${check:1}" "$1" && { echo "FAIL: $3: has '${check:1}'"; cat "$1"; fails=$((fails + 1)); } ;;
      \#*) [ "$(wc -l <"$1")" -eq "${check:1}" ] || { echo "FAIL: $3: $(wc -l <"$1") lines, expected ${check:1}"; cat "$1"; fails=$((fails + 1)); } ;;
      =*) cmp -s "$1" "${check:1}" || { echo "FAIL: $3: differs from ${check:1}"; od -c "$1" | head -4; fails=$((fails + 1)); } ;;
      *) grep -qF -- "$check" "$1" || { echo "FAIL: $3: no '$check'"; cat "$1"; fails=$((fails + 1)); } ;;
    esac
  done < <(echo "$checks" | sed 's/ && /\n/g')
}
table <<'ROWS'
# A file that converts prints nothing; its failed attempts are for -v and the report.
0 | $tool convert $fx/latin1.txt o | - | #1 && read as GB18030, but it looks like Windows-1252 German text (here: "Grüße"); convert it with --code-pages auto | o=$fx/latin1.want
0 | $tool convert $fx/cp1250.txt o | - | #2 && cp1250.txt:1:9: read as GB18030, but it looks like Windows-1250 Polish text (here: "Zażółć gęślą jaźń"); convert it with --code-pages auto && !list entry | o
# auto reads them as their content says, without a warning.
0 | $tool convert --code-pages auto $fx/latin1.txt o | - | - | o=$fx/latin1.auto
0 | $tool convert --code-pages auto $fx/cp1250.txt o | - | - | o=$fx/cp1250.auto
0 | $tool convert -v $fx/latin1.txt o | - | #3 && EncodingError: cannot decode && converted as GB18030 (code page 54936, attempt 2) && read as GB18030 | o
0 | $tool convert --report json $fx/latin1.txt o | "diagnostics":["EncodingError: | #1 && read as GB18030 | o
# A file that fails says why in one line: the reason all its attempts shared, with or without -q.
# A source that cannot be opened is said so once, in plain words, with or without -q and -v.
1 | $tool convert $fx/missing o | - | #1 && ravelkin: cannot open '$fx/missing': No such file or directory | !o
1 | $tool convert -q $fx/missing o | - | #1 && ravelkin: cannot open '$fx/missing': No such file or directory | !o
1 | mkdir d && $tool convert d o | - | #1 && ravelkin: cannot read 'd': Is a directory | !o
1 | $tool convert -q $fx/latin1.txt nodir/o | - | #1 && FileOpenError: cannot create "nodir/o": No such file or directory | !nodir
1 | mkdir d && $tool convert -q $fx/latin1.txt d | - | #1 && "d": Is a directory | d
1 | $tool convert -q $fx/latin1.txt /dev/full | - | #1 && "/dev/full": No space left on device |
1 | $tool convert -v $fx/missing o | - | #1 && cannot open '$fx/missing': No such file or directory | !o
1 | $tool a2l --report json $fx/missing o | "ok":false && "error":"cannot open '$fx/missing': No such file or directory" | #1 | !o
# Attempts that fail for different reasons: each is shown, then the last one's; -q shows the last.
1 | $tool convert --code-pages utf-8,1234 $fx/latin1.txt o | - | #3 && as UTF-8 && convert the file: CodePageError: code page 1234 is not available | !o
1 | $tool convert -q --code-pages utf-8,1234 $fx/latin1.txt o | - | #1 && convert the file: CodePageError: code page 1234 | !o
# The report never shares a stream with the text: on standard error when TARGET is -, or in a file.
0 | $tool convert --report json $fx/utf8.txt - | =$fx/utf8.want | #1 && "target":"-" |
0 | $tool convert --report-file r.json $fx/utf8.txt - | =$fx/utf8.want | - | r.json
0 | $tool convert --report-file r.json $fx/utf8.txt - && grep -q '"source":"' r.json && grep -q '"code_page":65001' r.json | =$fx/utf8.want | - |
2 | $tool convert --report-file= $fx/utf8.txt - | - | needs a file name |
0 | $tool convert --report-file r.json -j2 --out-dir . $fx/latin1.txt $fx/utf8.txt && test "$(grep -c '^{"job":"convert"' r.json)" = 2 | - | #1 && read as GB18030 | latin1.txt=$fx/latin1.want
1 | $tool convert --report-file nodir/r $fx/utf8.txt o | - | cannot write the report to nodir/r | !o
# Standard input is "-" in every message and in the report.
0 | $tool convert -v --report json - o <$fx/doubtful.txt | "source":"-" && !/proc/self && !ravelkin- | warning: -:1:2: read as GB18030 && ravelkin: -: converted as && !/proc/self | o
1 | $tool convert -q --code-pages utf-8 - o <$fx/latin1.txt | - | #1 && ravelkin: -: no code page && cannot decode "-" as UTF-8 && !/proc/self | !o
0 | $tool convert --check --report json - $fx/utf8.want <$fx/utf8.txt | "source":"-","target":"$fx/utf8.want" && !/proc/self | - |
# Help, version and the list of code pages fail when they cannot be written.
1 | $tool --help >/dev/full | - | cannot write standard output |
1 | $tool --version >/dev/full | - | cannot write standard output |
1 | $tool --list-code-pages >/dev/full | - | cannot write standard output |
1 | $tool convert --report json $fx/utf8.txt o >/dev/full | - | cannot write standard output | o
0 | $tool convert --help | Usage: ravelkin convert [OPTIONS] [SOURCE [TARGET]] && !Usage: ravelkin COMMAND && fixed order && --code-pages | - |
0 | $tool a2l -h | Usage: ravelkin a2l && /include && --base | - |
0 | $tool --list-code-pages | 65001  UTF-8 && 1200  UTF-16LE && 0  BOM && cp1252 | - |
# Short options combine.
0 | $tool convert -qv $fx/latin1.txt o | - | #2 && converted as GB18030 && read as GB18030 | o
0 | $tool convert -vj2 --out-dir . $fx/latin1.txt $fx/utf8.txt | - | #4 | latin1.txt=$fx/latin1.want && utf8.txt=$fx/utf8.want
0 | $tool convert -j1 --in-place $fx/utf8.want --check | - | - |
2 | $tool convert -qx a b | - | unknown option '-x' in '-qx' |
2 | $tool convert -j0 --in-place a | - | --jobs needs a number |
# Several files in place.
# With the built-in list a file whose reading is doubtful is left as it was, and says what to pass.
1 | cp $fx/latin1.txt a && cp $fx/utf8.txt b && $tool convert --in-place a b | - | #2 && a:1:3: read as GB18030 && (here: "Grüße") && ravelkin: a: left as it was: && pass --code-pages auto && or --force | a=$fx/latin1.txt && b=$fx/utf8.want
0 | cp $fx/latin1.txt a && cp $fx/utf8.txt b && $tool convert --in-place --force a b | - | #1 && a:1:3: read as GB18030 && !left as it was | a=$fx/latin1.want && b=$fx/utf8.want
0 | cp $fx/cp1250.txt a && $tool convert --in-place --code-pages auto a | - | - | a=$fx/cp1250.auto
1 | cp $fx/cp1250.txt a && $tool a2l --in-place a | - | #3 && Windows-1250 Polish && ravelkin: a: left as it was: | a=$fx/cp1250.txt
0 | cp $fx/inc/gb.a2l a && $tool a2l --in-place a | - | - | a
2 | $tool convert --force a | - | --force applies to --in-place only |
# A warning is about the bytes the conversion read, not the file rewritten since: ECU.a2l includes
# measurements.a2l (GB18030 text, no sign of Latin-1), which its own job rewrites after it. One
# job at a time: with several, an include rewritten between two of its attempts is read as it is
# then (the library test of an include rewritten during the call covers the quote).
0 | cp $examples/*.a2l . && $tool a2l -j1 --in-place ECU.a2l characteristics.a2l measurements.a2l | - | - | ECU.a2l
1 | cp $fx/utf8.txt b && $tool convert -q --in-place missing b | - | #1 && cannot open 'missing' | b=$fx/utf8.want && !missing
2 | $tool convert --in-place a a | - | 'a' is named twice |
2 | $tool convert --in-place - | - | takes files, not standard input |
2 | $tool convert --in-place --out-dir . a | - | exclude each other |
# NUL bytes that no UTF-16 or UTF-32 reading explains.
0 | $tool convert $fx/binary.bin o | - | #1 && warning: $fx/binary.bin: looks binary (a NUL byte at offset 3) | o
0 | $tool convert $fx/utf16le.txt o | - | #1 && warning: $fx/utf16le.txt: starts with a UTF-16LE byte-order mark but was read as && --code-pages bom && !looks binary && !65001,1252 | o
0 | $tool convert - o <$fx/utf16le.txt | - | #1 && warning: -: starts with a UTF-16LE byte-order mark && !65001,1252 | o
1 | $tool convert $fx/utf8.txt - >/dev/full | - | #1 && cannot write standard output: No space left on device |
# A UTF-16 entry of the list skips the file's own mark; the mark's choice is named.
0 | $tool convert --code-pages utf-16le $fx/utf16le.txt o | - | - | o=$fx/utf16.want
0 | $tool convert --code-pages 1201 $fx/utf16be.txt o | - | - | o=$fx/utf16.want
0 | $tool convert -v --report json --code-pages utf-8,utf-16le $fx/utf16le.txt o | "code_page":1200,"encoding":"UTF-16LE","byte_order_mark":true | converted as UTF-16LE (code page 1200, attempt 2, its byte-order mark skipped) | o=$fx/utf16.want
0 | $tool convert -v --report json --code-pages bom $fx/utf16be.txt o | "byte_order_mark":"UTF-16BE" | converted as UTF-16BE by its byte-order mark (code page 0, attempt 1) | o=$fx/utf16.want
0 | $tool convert --code-pages utf-32le $fx/utf32le.txt o | - | - | o=$fx/utf16.want
0 | $tool convert -v --report json --code-pages utf-8,1234,utf-32be,cp1252 $fx/utf32be.txt o | "code_page":12001,"encoding":"UTF-32BE","byte_order_mark":true,"attempts":3 && CodePageError | #3 && converted as UTF-32BE (code page 12001, attempt 3, its byte-order mark skipped) && !ravelkin- && !/proc/self | o=$fx/utf16.want
0 | $tool convert -v --code-pages cp1252,utf-32le $fx/utf32le.txt o | - | converted as WINDOWS-1252 (code page 1252, attempt 1) && warning: $fx/utf32le.txt: starts with a UTF-32LE byte-order mark but was read as WINDOWS-1252; --code-pages UTF-32LE reads it | o
0 | $tool convert --code-pages utf-32le - - <$fx/utf32le.txt | =$fx/utf16.want | - |
0 | $tool convert -v --code-pages bom $fx/utf8.txt o | - | converted as WINDOWS-1252, without a byte-order mark (code page 0 | o=$fx/utf8.want
# So do those of a2l, in the main file and in each include that has one.
0 | $tool a2l --code-pages utf-16le $fx/inc/wide16.a2l o | - | - | o=$fx/inc/wide.want
0 | $tool a2l -v --report json --code-pages 1234,utf-16le $fx/inc/wide16.a2l o | "code_page":1200,"encoding":"UTF-16LE","byte_order_mark":true,"attempts":2 && "merged":true,"code_page":1200 | converted as UTF-16LE (code page 1200, attempt 2, its byte-order mark skipped) && includes merged: 2, dropped: 0 | o=$fx/inc/wide.want
0 | $tool a2l -v --code-pages utf-8,utf-32be $fx/inc/wide32.a2l o | - | converted as UTF-32BE (code page 12001, attempt 2, its byte-order mark skipped) && includes merged: 2, dropped: 0 | o=$fx/inc/wide.want
0 | $tool a2l --base $fx/inc/wide16.a2l --code-pages utf-16le - - <$fx/inc/wide16.a2l | =$fx/inc/wide.want | - |
# Dropped includes: one line each, named with its reason; ten without -v, a count under -q.
0 | $tool a2l $fx/inc/dropping.a2l o | - | #11 && dropped include $fx/inc/gone01.a2l: FileOpenError: cannot open "$fx/inc/gone01.a2l" && !gone11 && 12 include(s) could not be read and were dropped (2 more not named | o
0 | $tool a2l -v $fx/inc/dropping.a2l o | - | dropped include $fx/inc/gone12.a2l && (13 attempts) && includes merged: 0, dropped: 12 && !more not named | o
0 | $tool a2l -q $fx/inc/dropping.a2l o | - | #1 && 12 include(s) could not be read and were dropped | o
# Without TARGET, or without either operand, a filter; a third operand is refused.
0 | $tool convert <$fx/latin1.txt | =$fx/latin1.want | #1 && warning: -:1:3 |
0 | $tool convert $fx/utf8.txt | =$fx/utf8.want | - |
2 | $tool convert $fx/utf8.txt o extra | - | extra operand 'extra' | !o
0 | $tool convert --out-dir new/sub $fx/utf8.txt | - | - | new/sub/utf8.txt=$fx/utf8.want
# Long options by unique prefix, a hint for near misses, each command's own help.
0 | $tool convert --verb --code-page utf-8,cp1252 $fx/latin1.txt o | - | converted as WINDOWS-1252 | o
2 | $tool convert --json $fx/utf8.txt o | - | unknown option '--json'; did you mean '--report json'? |
2 | $tool convert --code-pgaes utf-8 $fx/utf8.txt o | - | did you mean '--code-pages'? |
2 | $tool convert --re json $fx/utf8.txt o | - | option '--re' is ambiguous; it may be --report or --report-file |
2 | $tool covnert a b | - | unknown command 'covnert'; did you mean 'convert'? |
0 | $tool help a2l | Usage: ravelkin a2l && --base && /include | - |
0 | $tool convert --help | --code-pages && !--base | - |
0 | $tool clean --help | !--base && !--code-pages && --check | - |
2 | $tool convert --base x a b | - | --base applies to a2l only |
# -v: each include with the code page that read it, its failed attempts under its own name.
0 | $tool a2l -v $fx/inc/notes.a2l o | - | include $fx/inc/gb.a2l: converted as GB18030 (code page 54936, attempt 2) && ravelkin: $fx/inc/gb.a2l: failed attempt: EncodingError && !notes.a2l: failed attempt | o
# Replacement characters: a warning, the summary, the JSON.
0 | $tool convert -v --report json --code-pages ascii $fx/latin1.txt o | "replacement_characters":2 | #2 && warning: $fx/latin1.txt: 2 replacement character(s) (U+FFFD) written for bytes US-ASCII could not map && replacement characters: 2 | o
# --check's report says whether the target would change; --report-file - is standard output,
# except where TARGET is; a report on standard error has nothing else with it.
1 | $tool convert --check --report json $fx/latin1.txt $fx/utf8.want | "would_change":true && "ok":false | would change |
0 | $tool convert --check --report json $fx/utf8.txt $fx/utf8.want | "would_change":false && "ok":true | - |
0 | $tool convert --report-file - $fx/latin1.txt o | "source":"$fx/latin1.txt" && #1 | #1 && read as GB18030 | o
2 | $tool convert --report-file - $fx/utf8.txt - | - | would share standard output with TARGET |
0 | $tool convert --report json $fx/latin1.txt - | =$fx/latin1.want | #1 && "warnings":["$fx/latin1.txt:1:3: read as GB18030 && !ravelkin: warning |
# In place, the originals kept as sed -i.bak keeps them.
0 | cp $fx/latin1.txt a && $tool convert -q --in-place --force --backup a | - | * | a=$fx/latin1.want && a.orig=$fx/latin1.txt
0 | cp $fx/latin1.txt a && cp $fx/utf8.txt b && $tool convert -q --in-place --force --backup=.bak a b | - | * | a.bak=$fx/latin1.txt && b.bak=$fx/utf8.txt && b=$fx/utf8.want && !a.orig
2 | $tool convert --backup $fx/utf8.txt o | - | --backup applies to --in-place only | !o
# The target's form, for hosts that want LF and no mark.
0 | $tool convert --line-ends lf --no-bom $fx/utf8.txt o | - | - | o=$fx/utf8.lf
0 | $tool a2l --line-ends=lf --no-bom $fx/utf8.txt - | =$fx/utf8.lf | - |
2 | $tool convert --line-ends cr $fx/utf8.txt o | - | takes 'lf' or 'crlf' |
# Include lines read otherwise than they look: a warning naming the line.
0 | $tool a2l $fx/inc/notes.a2l o | - | #2 && warning: $fx/inc/notes.a2l:3:1: /include without a file name in double quotes && warning: $fx/inc/notes.a2l:4:6: /include inside a comment | o
ROWS
# Targets and sources the user may not touch, as an unprivileged user (for root every file is
# writable): under -q too, the one line says why.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$dir" "$fx" && chmod 644 "$fx"/*.txt
  # The tool and its library go where the other user reaches them, whatever the build tree's
  # permissions (a clone in a directory of its owner's only).
  mkdir "$dir/bin"
  cp "$tool" "$dir/bin/ravelkin"
  ldd "$tool" | awk '$1 ~ /^libravelkin/ {print $1, $3}' | while read -r name path; do
    cp "$path" "$dir/bin/$name"
  done
  chmod -R a+rX "$dir/bin"
  nobody="setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH=$dir/bin $dir/bin/ravelkin"
  table <<'ROWS'
1 | chmod 777 . && printf 'old\n' >ro && chmod 444 ro && $nobody convert -q $fx/utf8.txt ro | - | #1 && no code page could convert the file: FileOpenError: cannot open "ro": Permission denied | ro=$fx/ro/old.txt
1 | chmod 777 . && printf 'old\n' >theirs && $nobody convert -q $fx/utf8.txt theirs | - | #1 && "theirs": Permission denied | theirs=$fx/ro/old.txt
1 | chmod 777 . && printf 'x\n' >secret && chmod 600 secret && $nobody convert secret o | - | #1 && ravelkin: cannot open 'secret': Permission denied | !o
ROWS
else
  echo "skipped: targets of another user (not root, or no setpriv)"
fi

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

# a2l onto a target that cannot take the merged text, though it would take the first stage's
# (half as long): exit 1 at one line naming the cause, the report "ok":false with the error, and
# the old target as it was. Past RLIMIT_FSIZE (no privileges needed), on a full tmpfs and on a
# read-only mount (where this run may mount one).
mkdir -p "$dir/big"
head -c 40000 /dev/zero | tr '\0' 'm' | fold -w 99 >"$dir/big/inc.a2l"
{ printf '/include "inc.a2l"\n'; cat "$dir/big/inc.a2l"; } >"$dir/big/main.a2l"
head -c 100000 /dev/zero | tr '\0' 'o' >"$dir/big/old"
unwritable() {  # unwritable DESCRIPTION TARGET CAUSE [LAUNCHER...]
  local what="a2l onto $1" target=$2 cause=$3
  shift 3
  "$@" "$tool" a2l --report json "$dir/big/main.a2l" "$target" >"$dir/out" 2>"$dir/err"
  local got=$?
  [ "$got" -eq 1 ] || { echo "FAIL: $what: exit $got, expected 1"; cat "$dir/err"; fails=$((fails + 1)); }
  streamCheck "$dir/err" "#1 && ravelkin: $dir/big/main.a2l: the merged text could not be made or written, so $target was left as it was: && $cause" "$what: stderr"
  streamCheck "$dir/out" '"ok":false && "second_stage_error":"File && '"$cause"'" && "code_page":65001' "$what: report"
  cmp -s "$target" "$dir/big/old" || { echo "FAIL: $what: the old target changed"; ls -l "$target"; fails=$((fails + 1)); }
}
cp "$dir/big/old" "$dir/big/target"
unwritable "a file size limit" "$dir/big/target" "File too large" bash -c 'ulimit -f 64 && trap "" XFSZ && exec "$@"' bash
mounted=()
trap 'for m in "${mounted[@]}"; do umount "$m"; done; rm -rf "$dir"' EXIT
mountSmall() {  # mountSmall DIR SIZE: a tmpfs of SIZE at DIR, if this run may mount one
  mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1" 2>"$dir/mount.err" && mounted+=("$1")
}
if mountSmall "$dir/full" 256k; then
  cp "$dir/big/old" "$dir/full/target"
  dd if=/dev/zero of="$dir/full/filler" bs=1k count=100 2>/dev/null  # about 56 KB stay free
  unwritable "a full tmpfs" "$dir/full/target" "No space left on device"
  [ "$(ls "$dir/full")" = "$(printf 'filler\ntarget')" ] || { echo "FAIL: a2l onto a full tmpfs left files"; ls -a "$dir/full"; fails=$((fails + 1)); }
  mountSmall "$dir/ro" 256k && cp "$dir/big/old" "$dir/ro/target" && mount -o remount,ro "$dir/ro" &&
    unwritable "a read-only mount" "$dir/ro/target" "Read-only file system"
else
  echo "skipped: a2l onto a full tmpfs and a read-only mount (cannot mount a tmpfs here: $(cat "$dir/mount.err"))"
fi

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
escaped 1 "source name in the failure" "bad\\xFF.txt': No such file" -- "$tool" convert "$bad" "$dir/names/out"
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

# With -j, the messages come in the order of the files, whatever finishes first: a large file
# first, whose warning comes last to be found.
mkdir -p "$dir/order"
{ head -c 30000000 /dev/zero | tr '\0' 'a'; printf '\nH\xf6he\n'; } >"$dir/order/big.txt"
cp "$dir/doubtful.txt" "$dir/order/small.txt"
expect 0 "-j in the order of the files" -- "$tool" convert -j2 --no-sync --out-dir "$dir/order/out" "$dir/order/big.txt" "$dir/order/small.txt"
{ head -1 "$dir/err" | grep -q "big.txt:2:2:" && tail -1 "$dir/err" | grep -q "small.txt:1:2:"; } || { echo "FAIL: -j out of order"; cat "$dir/err"; fails=$((fails + 1)); }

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
expect 2 "extra operand" -- "$tool" convert "$dir/utf8.txt" a b
contains "$dir/err" "extra operand 'b'" "extra operand named"
expect 2 "base outside a2l" -- "$tool" convert --base x a b

# A killed tool leaves nothing in TMPDIR, and the target as it was or complete. Standard input and
# a staged standard output have no name there, so even kill -9 leaves nothing; without /proc they
# have one, and the handler of SIGINT, SIGTERM and SIGHUP removes it before the tool ends with the
# signal's status. Each case is killed while the tool still reads its input (from a FIFO), and
# twice after a random delay, at any point of the conversion or after it.
if env --default-signal true 2>/dev/null; then
  head -c 16M /dev/urandom >"$dir/big.in"
  "$tool" convert -q - "$dir/big.out" <"$dir/big.in" 2>/dev/null || { echo "FAIL: convert of the large input"; fails=$((fails + 1)); }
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

# Past the file size limit (ulimit -f) the write fails with EFBIG and the tool says so, instead of
# being ended by SIGXFSZ; the old target stays. --no-sync converts all the same.
printf 'old\n' >"$dir/limited.txt"
head -c 300000 /dev/zero | tr '\0' 'a' >"$dir/large.txt"
expect 1 "a target past the file size limit" -- bash -c 'ulimit -f 100; exec "$0" convert "$1" "$2"' \
  "$tool" "$dir/large.txt" "$dir/limited.txt"
contains "$dir/err" "File too large" "a target past the file size limit is named so"
same "$dir/limited.txt" 'old\n' "a target past the file size limit keeps its old content"
expect 0 "convert --no-sync" -- "$tool" convert --no-sync "$dir/utf8.txt" "$dir/nosync.txt"
same "$dir/nosync.txt" '\xef\xbb\xbfplain\r\n' "--no-sync converts all the same"

# The shell completions know every long option the help lists.
completion=$(cd "$(dirname "$0")/../../packaging/completion" && pwd)
"$tool" --help >"$dir/help"
for option in $(grep -oE '^  (-[A-Za-z], )?--[a-z][a-z-]*' "$dir/help" | grep -oE -- '--[a-z-]+'); do
  for file in ravelkin.bash _ravelkin; do
    grep -qE -- "$option([^a-z-]|$)" "$completion/$file" || { echo "FAIL: $file lacks $option"; fails=$((fails + 1)); }
  done
done

if [ $fails -eq 0 ]; then echo "cli tests: all passed"; exit 0; fi
echo "cli tests: $fails failed"; exit 1
