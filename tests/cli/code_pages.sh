#!/usr/bin/env bash
# The tool's code-page names against the library's list: the man page's list (the lines between
# the list markers of docs/man/ravelkin.1, unescaped) is exactly what `ravelkin --list-code-pages`
# prints before its closing note; --code-pages accepts every name of that list and reads a file
# with it; an unknown name is a usage error that names the closest known names.
set -euo pipefail
tool=$1
man=$2
status=0
from_man=$(sed -n '/^\.\\" code-page list begin$/,/^\.\\" code-page list end$/p' "$man" |
  sed '1d;$d' | sed 's/\\-/-/g; s/\\\\/\\/g')
from_tool=$("$tool" --list-code-pages | head -n -2)
if [ "$from_man" != "$from_tool" ]; then
  diff <(echo "$from_man") <(echo "$from_tool") >&2 || true
  echo "docs/man/ravelkin.1: the CODE PAGES list is not what --list-code-pages prints" >&2
  status=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'plain text\n' >"$work/in.txt"
names=0
# Every name (the second column and the comma-separated ones after the script) of every entry.
while IFS= read -r line; do
  number=$(cut -c5-13 <<<"$line" | tr -d ' ')
  name=$(cut -c16-28 <<<"$line" | tr -d ' ')
  aliases=$(cut -c53- <<<"$line")
  for n in "$name" ${aliases//,/}; do
    names=$((names + 1))
    if ! out=$("$tool" convert -v --code-pages "$n" "$work/in.txt" "$work/out.txt" 2>&1); then
      echo "--code-pages $n (code page $number) was refused: $out" >&2
      status=1
    elif ! grep -q "code page $number, attempt 1" <<<"$out"; then
      echo "--code-pages $n did not read the file as code page $number: $out" >&2
      status=1
    fi
  done
done < <(tail -n +2 <<<"$from_tool")

for unknown in "cp1215:cp1255" "shiftjis:shift_jis" "latin-2:latin2" "koi8_r:koi8-r"; do
  set +e
  out=$("$tool" convert --code-pages "${unknown%%:*}" "$work/in.txt" "$work/out.txt" 2>&1)
  code=$?
  set -e
  if [ $code -ne 2 ] || ! grep -q "unknown code page '${unknown%%:*}' (closest: [^)]*${unknown#*:}" <<<"$out"; then
    echo "--code-pages ${unknown%%:*}: exit $code, expected 2 naming ${unknown#*:}: $out" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "code pages ok: $(wc -l <<<"$from_tool") lines, $names names accepted"
exit $status
