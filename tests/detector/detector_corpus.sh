#!/usr/bin/env bash
# detector_corpus.sh CORPUS_TOOL WORK_DIR: makes the corpus from the installed manual pages (and
# the committed hard cases), then prints the warning's figures on it.
set -euo pipefail
tool=$1 work=$2
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work"
python3 "$here/make_corpus.py" "${RAVELKIN_MAN_ROOT:-/usr/share/man}" "$work" || exit $?
exec "$tool" "$work"
