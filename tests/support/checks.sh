# Sourced by the shell tests: a scratch directory removed on exit;
# `need TOOL...`, which fails the test at once when a tool it runs is not
# installed, so that no check passes for want of it; `check COMMAND...`,
# which counts a passed or failed check and goes on; and `report_checks`,
# which ends the test with the counts.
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
need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "FAILED: $tool is not installed (scripts/test installs it)" >&2
      exit 1
    fi
  done
}
