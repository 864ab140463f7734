#!/usr/bin/env bash
# Checks ravelkin.dll: it exports the three exports listed in the expected file under their plain
# names and otherwise only names with the extension prefix that the header declares, none of them
# decorated ("_Name@8", "Name@8"); and it imports from system DLLs only, so that no DLL of the
# compiler's runtime has to be shipped with it.
set -euo pipefail
objdump=$1
dll=$2
expected=$3
header=$4
# The dump is parsed: untranslated, whatever the caller's locale.
dump=$(LC_ALL=C "$objdump" -p "$dll")
# The export name table: lines "[   n] Name" after "[Ordinal/Name Pointer] Table".
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^\t\[ *[0-9]+\] / {print $NF; next}
               on {on = 0}' <<<"$dump" | sort -u)
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
status=0
while read -r name; do
  [ -z "$name" ] && continue
  grep -qx "$name" <<<"$exports" || { echo "missing export: $name"; status=1; }
done <"$expected"
while read -r name; do
  [ -z "$name" ] && continue
  case $name in *@*) echo "decorated export: $name"; status=1; continue ;; esac
  grep -qx "$name" "$expected" && continue
  if [[ $name == ravelkin_* ]] && grep -Eq "\\b$name\\(" "$header"; then continue; fi
  echo "unexpected export: $name"
  status=1
done <<<"$exports"
# Windows' own DLLs; the C runtime msvcrt.dll is one of them.
allowed='^(kernel32|advapi32|bcrypt|msvcrt|ntdll|user32|shlwapi|ucrtbase|api-ms-win-.*)\.dll$'
while read -r name; do
  [ -z "$name" ] && continue
  grep -Eq "$allowed" <<<"$name" || { echo "non-system DLL needed: $name"; status=1; }
done <<<"$imports"
[ $status -eq 0 ] && echo "dll ok: $(wc -l <<<"$exports") exports, imports: $(tr '\n' ' ' <<<"$imports")"
exit $status
