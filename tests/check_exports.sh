#!/usr/bin/env bash
# Checks that the shared library exports exactly the public names: the three exports listed in
# the expected file, and otherwise only names with the extension prefix that the header declares.
set -euo pipefail
lib=$1
expected=$2
header=$3
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
status=0
while read -r name; do
  [ -z "$name" ] && continue
  if ! grep -qx "$name" <<<"$actual"; then echo "missing export: $name"; status=1; fi
done <"$expected"
while read -r name; do
  [ -z "$name" ] && continue
  if grep -qx "$name" "$expected"; then continue; fi
  if [[ $name == ravelkin_* ]] && grep -Eq "\\b$name\\(" "$header"; then continue; fi
  echo "unexpected export: $name"
  status=1
done <<<"$actual"
[ $status -eq 0 ] && echo "exports ok: $(wc -l <<<"$actual") names"
exit $status
