#!/usr/bin/env bash
# Runs a Windows program under wine with its own prefix:
#   wine_run.sh PREFIX PROGRAM [ARGUMENTS...]
# The build's emulator for its Windows programs (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Whatever wine starts on its own must have its streams on /dev/null: a
# process that holds a test's output open makes the runner (ctest) wait for
# it, not for the test. That is the wineserver, and the system processes
# (services.exe and the rest) that the first program of a session would
# otherwise start with its own streams. So they are all started here, under a
# lock: the server, then a boot of the prefix (made the first time). The
# server stays up a minute after its last program, so each later start takes
# milliseconds; the tests' cleanup ends it.
#   wine_run.sh PREFIX --start   only starts the server and boots the prefix;
#   wine_run.sh PREFIX --stop    ends the server and everything it runs.
# The prefix stays in the build tree for the next run: a new prefix is slow
# to settle, and while it settles each program starts a services.exe of its own.
#
# wine runs with Linux's address-space randomisation off (setarch -R, which
# its children inherit): with it on, about one start in a few thousand dies
# before the program does, with "failed to map the shared user data", when
# something was placed where wine must map Windows' fixed shared page.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
# wine makes its server's folder in TMPDIR (wine-XXXXXX), and leaves it:
# beside the prefix, and removed with the server, it leaves nothing in /tmp.
export TMPDIR=$WINEPREFIX.tmp
no_randomisation=(setarch "$(uname -m)" -R)
shift
lock=$WINEPREFIX.lock
mkdir -p "$WINEPREFIX" "$TMPDIR"
exec 9>"$lock"
flock -w 120 9

if [[ ${1-} == --stop ]]; then
  wineserver -k 9>&- </dev/null >/dev/null 2>&1 || true
  if timeout 30 wineserver -w 9>&- </dev/null >/dev/null 2>&1; then
    rm -rf "$TMPDIR"
  fi
  exit 0
fi

# What is started here outlives this script: it must not hold the lock (9).
# wineserver exits with 0 only when it has started a new server.
if wineserver -p60 9>&- </dev/null >/dev/null 2>&1; then
  boot=()
  [[ -f $WINEPREFIX/system.reg ]] || boot=(--init)
  timeout 120 "${no_randomisation[@]}" wine wineboot "${boot[@]}" 9>&- </dev/null >/dev/null 2>&1
fi
exec 9>&-
[[ ${1-} == --start ]] && exit 0
status=0
"${no_randomisation[@]}" wine "$@" || status=$?
# A wine that fails before the program starts says nothing of its own.
((status == 0)) || echo "wine_run.sh: wine $1 ended with status $status" >&2
exit "$status"
