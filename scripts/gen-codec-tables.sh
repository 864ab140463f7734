#!/usr/bin/env bash
# Regenerates the decoders' code tables (src/codecs/tables/) from the system's iconv (glibc, as
# Debian 12 ships it), or with --check proves that the checked-in tables are what it would write.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-write}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/gen" "$root/tools/codec-tables/GenCodecTables.cpp"
mkdir "$work/out"
"$work/gen" "$work/out"
cp "$root/src/codecs/tables/Grid.hpp" "$work/out/"
case "$mode" in
  write)
    cp "$work"/out/* "$root/src/codecs/tables/"
    echo "wrote $(ls "$work/out" | wc -l) files into src/codecs/tables/" ;;
  --check)
    if ! diff -r "$root/src/codecs/tables" "$work/out" >"$work/diff"; then
      head -40 "$work/diff" >&2
      echo "src/codecs/tables/ is not what scripts/gen-codec-tables.sh makes: run it and commit" >&2
      exit 1
    fi
    echo "src/codecs/tables/ is current" ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
