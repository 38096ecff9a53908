#!/usr/bin/env bash
# Builds the release tree twice, in two directories a moment apart, packages
# each, and checks the .deb: the two are the same bytes, lintian and
# hardening-check accept it, it depends on libopenal1, its unpacked program
# plays one disc and its manual page renders: package_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/support/checks.sh"
source "$(dirname "$0")/support/release_build.sh"

first=$(build_deb "$source_dir" "$work/first-tree")
sleep 1.1 # a different second for any time stamp that is not the commit's
second=$(build_deb "$source_dir" "$work/second/tree")
sha256sum "$first" "$second"
check test "$(sha256sum <"$first")" == "$(sha256sum <"$second")"

# lintian leaves a file (mldbm-elf-XXXXXXXX) in its temporary directory at
# every run: it gets one of its own, which goes with the scratch directory.
mkdir "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --fail-on error,warning --tag-display-limit 0 --display-info --pedantic "$first" 2>&1 |
  grep -v 'running with root privileges' | tee "$work/lintian.txt"
check test "${PIPESTATUS[0]}" -eq 0

dpkg -x "$first" "$work/unpacked"
program=$work/unpacked/usr/bin/hanoi-tones
# GCC 12 has no control-flow integrity for x86 to report. Branch protection
# is arm64's, which Debian 13's hardening-check asks of every architecture.
waived=(--nocfprotection)
knows=$(hardening-check --help 2>&1 || true) # its help exits with 1
if grep -q -e --nobranchprotection <<<"$knows" && [[ $(dpkg --print-architecture) != arm64 ]]; then
  waived+=(--nobranchprotection)
fi
hardening-check "${waived[@]}" "$program" || true
# hardening-check counts a fortified call only where a copy's destination
# has a size the compiler knows, which no call here has, and it recognises
# stack-clash probes only in the loop GCC emits for frames of many pages; so
# for those two the compile lines must show the flags.
check hardening-check --quiet "${waived[@]}" --nofortify "$program"
flags=$(grep -F '"command"' "$work/first-tree/compile_commands.json" | grep -F 'src/main.cpp')
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fstack-clash-protection -fcf-protection; do
  check grep -q -e " $flag " <<<"$flags"
done

depends=$(dpkg-deb -f "$first" Depends)
echo "Depends: $depends"
check grep -q -E '(^|, )libopenal1($|[ ,])' <<<"$depends"

out=$(env -i ALSOFT_DRIVERS=null "$program" 1)
check test "$out" == $'Found device: No Output\nMoving disc size 1/1 from 1 to 3'
check test -s "$work/unpacked/usr/share/doc/hanoi-tones/copyright"
check sh -c "MANWIDTH=80 man -l '$work/unpacked/usr/share/man/man1/hanoi-tones.1.gz' | grep -q 'Tower of Hanoi'"

# cmake --install lays out the same files under /usr/local.
DESTDIR=$work/destdir cmake --install "$work/first-tree" >/dev/null
check test -x "$work/destdir/usr/local/bin/hanoi-tones"
check test -f "$work/destdir/usr/local/share/man/man1/hanoi-tones.1.gz"

report_checks
