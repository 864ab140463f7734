#!/usr/bin/env bash
# auto_corpus.sh CORPUS_TOOL WORK_DIR: makes the held-out corpus from the installed manual pages
# and catalogs, then prints the detector's figures on it.
set -euo pipefail
tool=$1 work=$2
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work"
python3 "$here/make_auto_corpus.py" "$work" >"$work/languages.txt" || exit $?
exec "$tool" "$work"
