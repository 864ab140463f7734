#!/usr/bin/env bash
# Builds the Free Pascal host (host.pas) with the Pascal declarations of HOST-DECLARATIONS.txt as
# they stand there, links it against the shared library of this build and runs it.
# Usage: run_pascal_host.sh FPC LIBRARY DECLARATIONS-FILE HOST-SOURCE SCRATCH-DIRECTORY
# FPC may be empty (or CMake's *-NOTFOUND): the test is then skipped (exit status 77).
set -euo pipefail
fpc=$1 library=$2 declarations=$3 host_source=$4 scratch=$5

if [ -z "$fpc" ] || [[ $fpc == *-NOTFOUND ]] || ! command -v "$fpc" >/dev/null; then
  echo "skipped: Free Pascal (fpc) is not installed; scripts/install-deps.sh installs it"
  exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch/build" "$scratch/lib" "$scratch/files"

# The indented block under the "Delphi" heading, up to the next unindented line.
awk '/^Delphi/ {on = 1; next} on && /^[^ ]/ {exit} on {print}' "$declarations" \
  >"$scratch/build/declarations.inc"
grep -q "function ConvertToUtf8(" "$scratch/build/declarations.inc" || {
  echo "no Pascal declarations found in $declarations" >&2
  exit 1
}

# The declarations name 'ravelkin.dll', which the linker looks for as libravelkin.dll.so. The
# program records the library's soname and finds it beside the library at run time.
library=$(realpath "$library")
ln -s "$library" "$scratch/lib/libravelkin.dll.so"

# -Sew: warnings are errors; -vwn shows warnings and notes.
"$fpc" -Mdelphi -Sew -vwn -l- -FE"$scratch/build" -Fi"$scratch/build" -Fl"$scratch/lib" \
  -k"-rpath=$(dirname "$library")" -o"$scratch/build/host" "$host_source"

# A sanitizer build of the library needs its runtime loaded first, which a program that is not
# built with the sanitizer only gets by preloading it.
preload=$(ldd "$library" | awk '$1 ~ /^(lib(a|t|ub)san\.so|libclang_rt\.[a-z_]*san)/ {print $3}' \
  | paste -sd:)
LD_PRELOAD=$preload exec "$scratch/build/host" "$scratch/files" "$library"
