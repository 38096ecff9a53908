#!/usr/bin/env bash
# scripts/run as a user on a headless machine meets it, with the program of
# the build under test: run_script_test.sh PROGRAM
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
export HANOI_TONES_PROGRAM=$1
source "$(dirname "$0")/support/checks.sh"
is_wav_with_sound() { [[ $(head -c 4 "$1") == RIFF && $(stat -c %s "$1") -gt 10000 ]]; }

# --wav renders to the given file; the program's output and status come through.
out=$("$project/scripts/run" --wav "$work/two.wav" 2 2>"$work/err") && status=0 || status=$?
check test "$status" -eq 0
check test "$(grep -c '^Moving disc size' <<<"$out")" -eq 3
check is_wav_with_sound "$work/two.wav"

# With no sound output at all, plain scripts/run says so and renders to hanoi-tones.wav.
mkdir "$work/headless"
(cd "$work/headless" && env -i PATH="$PATH" HOME="$work/headless" HANOI_TONES_PROGRAM="$HANOI_TONES_PROGRAM" "$project/scripts/run" 1 >"$work/out" 2>"$work/err") &&
  status=0 || status=$?
check test "$status" -eq 0
check grep -q 'no sound output here' "$work/err"
check is_wav_with_sound "$work/headless/hanoi-tones.wav"

# A failing run's status is passed through.
"$project/scripts/run" --wav "$work/bad.wav" ' 3' >/dev/null 2>&1 && status=0 || status=$?
check test "$status" -eq 101

# What it does not understand is refused before anything is played or
# written, with the usage: each case is a line of arguments.
mkdir "$work/refused"
while IFS= read -r arguments; do
  read -r -a words <<<"$arguments"
  (cd "$work/refused" && env -i PATH="$PATH" HOME="$work/refused" HANOI_TONES_PROGRAM="$HANOI_TONES_PROGRAM" \
    "$project/scripts/run" "${words[@]}" >"$work/out" 2>"$work/err") && status=0 || status=$?
  check test "$status" -eq 2
  check grep -q '^usage: scripts/run \[--wav FILE\] \[DISCS\]$' "$work/err"
  check test ! -s "$work/out"
  check test -z "$(ls -A "$work/refused")"
done <<'EOF'
3 --wav out.wav
--wave x.wav 3
3 4
--wav
--volume 3
-h 3
EOF
"$project/scripts/run" --help >"$work/out" 2>"$work/err" && status=0 || status=$?
check test "$status" -eq 0
check grep -q '^usage: scripts/run \[--wav FILE\] \[DISCS\]$' "$work/out"
check test ! -s "$work/err"

report_checks
