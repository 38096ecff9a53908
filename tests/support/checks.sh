# Sourced by the shell tests: a scratch directory removed on exit, and
# `check COMMAND...`, which counts a passed or failed check and goes on;
# `report_checks` ends the test with the counts.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $*" >&2; fi
}
report_checks() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
