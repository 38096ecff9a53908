#!/usr/bin/env bash
# Runs a Windows program under wine with its own prefix:
#   wine_run.sh PREFIX PROGRAM [ARGUMENTS...]
# The build's emulator for its Windows programs (CMAKE_CROSSCOMPILING_EMULATOR).
# The wineserver is started first, on its own with its streams on /dev/null:
# a wine that starts the server hands it its own streams, and a runner that
# captures a test's output (ctest does) would then wait for the server, not
# for the test. It stays up for a minute after its last program has ended, so
# that each later start takes milliseconds; the tests' cleanup ends it.
#   wine_run.sh PREFIX --start   only starts the server and makes the prefix;
#   wine_run.sh PREFIX --stop    ends the server and removes the prefix.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
shift
lock=$WINEPREFIX.lock

if [[ ${1-} == --stop ]]; then
  exec 9>"$lock"
  flock -w 60 9
  if [[ -d $WINEPREFIX ]]; then
    wineserver -k 9>&- </dev/null >/dev/null 2>&1 || true
    timeout 30 wineserver -w 9>&- </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  rm -f "$lock"
  exit 0
fi

mkdir -p "$WINEPREFIX"
exec 9>"$lock"
flock -w 120 9
# What is started here outlives this script: it must not hold the lock (9).
wineserver -p60 9>&- </dev/null >/dev/null 2>&1 || true # refuses to start a second one
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  timeout 120 wine wineboot -i 9>&- </dev/null >/dev/null 2>&1
fi
exec 9>&-
[[ ${1-} == --start ]] && exit 0
status=0
wine "$@" || status=$?
# A wine that fails before the program starts says nothing of its own.
((status == 0)) || echo "wine_run.sh: wine $1 ended with status $status" >&2
exit "$status"
