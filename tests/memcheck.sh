#!/usr/bin/env bash
# Runs a program under valgrind memcheck and checks both its exit status and
# that memcheck found no error and no definite or indirect leak:
#   memcheck.sh EXPECTED_STATUS PROGRAM [ARGS...]
set -uo pipefail
expected=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --log-file="$log" "$@" >/dev/null 2>&1
status=$?
cat "$log"
if ((status != expected)); then
  echo "exit status $status, expected $expected (99: memcheck found errors)"
  exit 1
fi
if [[ -s $log ]]; then
  echo "memcheck reported the above"
  exit 1
fi
echo "1 passed, 0 failed"
