#!/usr/bin/env bash
# Builds the .deb from a build tree, checks its control file, unpacks it into
# a temporary root and runs the unpacked program: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/hanoi-tones_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libopenal1* ]] || { echo "the package does not depend on libopenal1" >&2; exit 1; }
[[ -n $(dpkg-deb -f "$deb" Version) ]]
dpkg-deb -f "$deb" Description | grep -q 'Tower of Hanoi'

dpkg -x "$deb" "$root/unpacked"
test -f "$root/unpacked/usr/share/man/man1/hanoi-tones.1"*
out=$(env -i ALSOFT_DRIVERS=null "$root/unpacked/usr/bin/hanoi-tones" 1)
expected=$'Found device: No Output\nMoving disc size 1/1 from 1 to 3'
[[ $out == "$expected" ]] || { echo "unexpected output: $out" >&2; exit 1; }
# cmake --install puts the program and its manual page under /usr/local.
DESTDIR=$root/destdir cmake --install "$build" >/dev/null
test -x "$root/destdir/usr/local/bin/hanoi-tones"
test -f "$root/destdir/usr/local/share/man/man1/hanoi-tones.1"
echo "1 passed, 0 failed"
