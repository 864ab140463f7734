#!/usr/bin/env bash
# The manual page against the tool: it renders without warnings, names the tool's version, and
# describes every command and every option that `ravelkin --help` lists, and the exit statuses.
#
#   man_page.sh TOOL MAN_PAGE
#
# Exit status: 0 passed, 1 failed, 2 usage, 77 skipped (groff is missing).
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
[ $# -eq 2 ] || { echo "usage: $0 TOOL MAN_PAGE" >&2; exit 2; }
tool=$1
page=$2
command -v groff >/dev/null || { echo "skipped: groff is not installed (Debian: groff-base)"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravelkin-man-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Rendered as plain text with long lines and no hyphenation, so that every name appears whole;
# minus signs and hyphens made ASCII.
LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -ww -rHY=0 -rLL=250n "$page" >"$scratch/page.txt" \
  2>"$scratch/warnings" || fail "groff cannot render $page"
[ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings"; fail "groff warns about $page"; }
LC_ALL=C sed -e 's/\xE2\x88\x92/-/g' -e 's/\xE2\x80\x90/-/g' "$scratch/page.txt" >"$scratch/text"

"$tool" --help >"$scratch/help" || fail "$tool --help"
version=$("$tool" --version) || fail "$tool --version"
grep -q "^\.TH RAVELKIN 1 .*\"$version\"" "$page" || fail "the page's title line does not say '$version'"

# The commands: the lines of the "Commands:" section; the options: every -x and --name at the
# start of a line of the help (and after a comma, "-j, --jobs").
commands=$(sed -n '/^Commands:/,/^$/p' "$scratch/help" | sed -n 's/^  \([a-z0-9]\{1,\}\)  .*/\1/p')
options=$(grep -oE '^  (-[A-Za-z0-9]|--[a-z][a-z0-9-]*)(, --[a-z][a-z0-9-]*)?' "$scratch/help" \
          | tr ',' '\n' | tr -d ' ')
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options found in the help"

missing=()
section() { sed -n "/^$1\$/,/^[A-Z][A-Z ]*\$/p" "$scratch/text"; }
commands_text=$(section COMMANDS)
synopsis_text=$(section SYNOPSIS)
options_text=$(section OPTIONS)
exit_text=$(section 'EXIT STATUS')
for c in $commands; do
  # A tagged paragraph's tag: on a line of its own, or followed by its text after two spaces.
  grep -qE "^ {7}$c( {2,}|\$)" <<<"$commands_text" || missing+=("command $c")
  grep -qw -- "$c" <<<"$synopsis_text" || missing+=("command $c in the synopsis")
done
for o in $options; do
  grep -qE -- "^ {7}([^ ].*, )?$o( |,|\$)" <<<"$options_text" || missing+=("option $o")
done
# Option values named in the help ("--report json") are named in the page too.
for v in $(grep -oE '^  --[a-z-]+ [a-z]+ ' "$scratch/help" | awk '{print $1 "=" $2}'); do
  grep -qF -- "${v%%=*} ${v#*=}" "$scratch/text" || missing+=("option value ${v/=/ }")
done
for s in 0 1 2; do
  grep -qE "^ {7}$s( {2,}|\$)" <<<"$exit_text" || missing+=("exit status $s")
done
for s in NAME SYNOPSIS DESCRIPTION 'WHAT A CONVERSION DOES' EXAMPLES; do
  grep -qx "$s" "$scratch/text" || missing+=("section $s")
done
[ ${#missing[@]} -eq 0 ] || fail "the manual page lacks: $(printf '%s; ' "${missing[@]}")"
echo "the manual page describes $(echo $commands | wc -w) commands and $(echo $options | wc -w) options"
