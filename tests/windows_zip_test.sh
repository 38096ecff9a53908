#!/usr/bin/env bash
# The Windows zip as a user gets it: made by cpack from BUILD_DIR, unzipped
# into a fresh folder, run there under a fresh wine prefix with the DLL it
# ships, through OpenAL Soft's wave writer; the tone of one disc must be in
# the WAV. Skipped (77) when the build has no OpenAL Soft to ship.
#   windows_zip_test.sh BUILD_DIR WINE_RUN
set -euo pipefail
build_dir=$1 wine_run=$2
if ! grep -q '^HANOI_OPENAL_SOFT_ARCHIVE:FILEPATH=..*' "$build_dir/CMakeCache.txt"; then
  echo "OpenAL Soft was not built: configure with HANOI_OPENAL_SOFT_ARCHIVE naming its release source"
  exit 77
fi
source "$(dirname "$0")/support/checks.sh"
need cpack sox
prefix=$work/wine-prefix
trap '"$wine_run" "$prefix" --stop; rm -rf "$work"' EXIT

(cd "$build_dir" && cpack -G ZIP -B "$work/made" >/dev/null)
zip=$(ls "$work"/made/hanoi-tones-*-win64.zip)
ls -l "$zip"
mkdir "$work/user"
(cd "$work/user" && cmake -E tar xf "$zip")
folder=$work/user/$(basename "$zip" .zip)
check test "$(cd "$folder" && ls | tr '\n' ' ')" == "LICENSE.txt OpenAL-Soft-COPYING.txt OpenAL32.dll README.txt hanoi-tones.exe "
check grep -q "OpenAL Soft [0-9]" "$folder/OpenAL-Soft-COPYING.txt"

# Windows paths for OpenAL Soft: wine sees / as Z:\.
windows() { printf 'Z:%s' "${1//\//\\}"; }
printf '[general]\r\ndrivers=wave\r\nsample-type=int16\r\nchannels=mono\r\n[wave]\r\nfile=%s\r\n' "$(windows "$work/one.wav")" >"$work/alsoft.ini"
status=0
(cd "$work" && ALSOFT_CONF=$(windows "$work/alsoft.ini") "$wine_run" "$prefix" "$folder/hanoi-tones.exe" 1 \
  >"$work/out.txt") || status=$?
check test "$status" -eq 0
check test "$(cat "$work/out.txt")" == $'Found device: OpenAL Soft on Wave File Writer\nMoving disc size 1/1 from 1 to 3'

# One disc is one tone of 329.63 Hz for 75 ms.
# 50 ms of it, from where the sound starts.
stats=$(sox "$work/one.wav" -n silence 1 0.001 1% trim 0 0.05 stat 2>&1 || true)
echo "$stats"
amplitude=$(awk -F: '/^Maximum amplitude/ {print $2}' <<<"$stats")
frequency=$(awk -F: '/^Rough   frequency/ {print $2}' <<<"$stats")
check awk -v a="$amplitude" 'BEGIN {exit !(a > 0.1)}'
check awk -v f="$frequency" 'BEGIN {exit !(f > 326 && f < 333)}'

report_checks
