#!/usr/bin/env bash
# Runs a Windows program under Wine; CTest's emulator for the cross-compiled tests.
#
#   wine-run.sh PREFIX PROGRAM [ARGS...]   run PROGRAM in the Wine prefix PREFIX
#   wine-run.sh PREFIX --stop              shut down the prefix's Wine server
#
# The first run creates the prefix (wineboot --init, some seconds), later runs find it ready. A
# persistent Wine server is started once, so that a test process does not pay for starting one of
# its own (about 2.5 s each); it and Wine's service processes get /dev/null as their standard
# streams, or CTest would wait for them to close its pipes. As a guard against a run that never
# reaches --stop, the server ends by itself two minutes after the last Wine process.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...] | $0 PREFIX --stop" >&2
  exit 2
fi
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and wineboot would offer to install them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ "$1" = --stop ]; then
  if [ -e "$prefix/.ravelkin-ready" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
# The lock (descriptor 9) must not pass to the processes that stay: it would be held while they live.
{
  flock 9
  if [ ! -e "$prefix/.ravelkin-ready" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
    touch "$prefix/.ravelkin-ready"
  fi
  # Exits at once (status 2) if the prefix's server is already running. A new one gets Wine's
  # own service processes started at once, also away from the caller's streams: the first program
  # of a session starts them, and they live as long as the server.
  if wineserver -p120 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$prefix.lock"

exec wine "$@"
