#!/usr/bin/env bash
# Builds the release tree twice, in two directories a moment apart, packages
# each, and checks the .deb: the two are the same bytes, lintian and
# hardening-check accept it, it is for the program's architecture and
# depends on libopenal1 and that architecture's libraries, it holds the
# files it always has, its unpacked program plays and its manual page
# renders.
#   package_test.sh SOURCE_DIR                            for this machine
#   package_test.sh SOURCE_DIR TOOLCHAIN_FILE FAKE_OPENAL_DIR EMULATOR...
#                                                         for a cross build's target
set -euo pipefail
source_dir=$1
toolchain=${2:-}
fake_openal_dir=${3:-}
emulator=("${@:4}")
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/support/checks.sh"
source "$tests/support/release_build.sh"
need cmake cpack lintian dpkg-deb readelf hardening-check man

first=$(build_deb "$source_dir" "$work/first-tree" "$toolchain")
sleep 1.1 # a different second for any time stamp that is not the commit's
second=$(build_deb "$source_dir" "$work/second/tree" "$toolchain")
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

# The package's architecture is the program's, as Debian names it, and the
# hardening flags are those Debian gives that architecture.
architecture=$(dpkg-deb -f "$first" Architecture)
machine=$(readelf --file-header "$program" | awk -F': *' '/Machine:/ {print $2}')
case $machine in
  *X86-64) expected_architecture=amd64 arch_flags=(-fstack-clash-protection -fcf-protection) ;;
  AArch64) expected_architecture=arm64 arch_flags=(-fstack-clash-protection -mbranch-protection=standard) ;;
  ARM) expected_architecture=armhf arch_flags=(-fstack-clash-protection) ;;
  *) expected_architecture="a known one, not $machine" arch_flags=() ;;
esac
echo "Architecture: $architecture ($machine)"
check test "$architecture" == "$expected_architecture"

# GCC 12 has no control-flow integrity for x86 to report. Branch protection
# is arm64's, which Debian 13's hardening-check asks of every architecture.
waived=(--nocfprotection)
knows=$(hardening-check --help 2>&1 || true) # its help exits with 1
if grep -q -e --nobranchprotection <<<"$knows" && [[ $architecture != arm64 ]]; then
  waived+=(--nobranchprotection)
fi
hardening-check "${waived[@]}" "$program" 2>/dev/null || true
# hardening-check counts a fortified call only where a copy's destination
# has a size the compiler knows, which no call here has, and it recognises
# stack-clash probes only in the loop GCC emits for frames of many pages; so
# for those two the compile lines must show the flags.
check hardening-check --quiet "${waived[@]}" --nofortify "$program" 2>/dev/null
flags=$(grep -F '"command"' "$work/first-tree/compile_commands.json" | grep -F 'src/main.cpp')
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 "${arch_flags[@]}"; do
  check grep -q -e " $flag " <<<"$flags"
done

depends=$(dpkg-deb -f "$first" Depends)
echo "Depends: $depends"
depended_on=$(sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' <<<"$depends")
for package in libopenal1 libc6 libstdc++6; do
  check grep -q -x -F "$package" <<<"$depended_on"
done

# The same files, with the same modes and owners, on every architecture.
check diff <(dpkg-deb --contents "$first" | awk '{print $1, $2, $NF}') "$tests/data/deb_contents.txt"

if [[ -z $toolchain ]]; then
  out=$(env -i ALSOFT_DRIVERS=null "$program" 1)
  check test "$out" == $'Found device: No Output\nMoving disc size 1/1 from 1 to 3'
else
  # The target's program under the emulator, with the fake for OpenAL.
  out=$(env -i LD_LIBRARY_PATH="$fake_openal_dir" "${emulator[@]}" "$program" 3 2>/dev/null)
  check test "$out" == "Found device: Fake Device
Moving disc size 1/1 from 1 to 3
Moving disc size 2/2 from 1 to 2
Moving disc size 1/1 from 3 to 2
Moving disc size 3/3 from 1 to 3
Moving disc size 1/1 from 2 to 1
Moving disc size 2/2 from 2 to 3
Moving disc size 1/1 from 1 to 3"
fi
check test -s "$work/unpacked/usr/share/doc/hanoi-tones/copyright"
check sh -c "MANWIDTH=80 man -l '$work/unpacked/usr/share/man/man1/hanoi-tones.1.gz' | grep -q 'Tower of Hanoi'"

# cmake --install lays out the same files under /usr/local.
DESTDIR=$work/destdir cmake --install "$work/first-tree" >/dev/null
check test -x "$work/destdir/usr/local/bin/hanoi-tones"
check test -f "$work/destdir/usr/local/share/man/man1/hanoi-tones.1.gz"

report_checks
