#!/usr/bin/env bash
# Holds the man page's list of code pages to the library's: the lines between the list markers of
# docs/man/ravelkin.1, unescaped, must be exactly what `ravelkin --list-code-pages` prints before
# its closing note.
set -euo pipefail
tool=$1
man=$2
from_man=$(sed -n '/^\.\\" code-page list begin$/,/^\.\\" code-page list end$/p' "$man" |
  sed '1d;$d' | sed 's/\\-/-/g; s/\\\\/\\/g')
from_tool=$("$tool" --list-code-pages | head -n -2)
if [ "$from_man" != "$from_tool" ]; then
  diff <(echo "$from_man") <(echo "$from_tool") >&2 || true
  echo "docs/man/ravelkin.1: the CODE PAGES list is not what --list-code-pages prints" >&2
  exit 1
fi
echo "man page code pages ok: $(wc -l <<<"$from_tool") lines"
