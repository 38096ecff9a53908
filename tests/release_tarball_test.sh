#!/usr/bin/env bash
# A release is a tarball of one commit, built where there is no .git. From a
# fresh clone of SOURCE_DIR's HEAD: two source packages are the same bytes,
# hold exactly what git tracks and know the commit's time; and the .deb built
# from the unpacked tarball, with SOURCE_DATE_EPOCH unset, is byte for byte
# the one built from the clone. Skipped (77) outside a git checkout.
#   release_tarball_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/support/checks.sh"
need git tar cmake cpack
if ! commit=$(git -C "$source_dir" rev-parse --verify -q HEAD 2>/dev/null); then
  echo "not a git checkout: there is no commit to make a release of"
  exit 77
fi
source "$(dirname "$0")/support/release_build.sh"
unset SOURCE_DATE_EPOCH

checkout=$work/checkout
git clone -q "$source_dir" "$checkout"
git -C "$checkout" checkout -q --detach "$commit"
mkdir "$work/a" "$work/b" "$work/release"
tarball=$("$checkout/scripts/source-package" "$work/a")
"$checkout/scripts/source-package" "$work/b" >/dev/null
check cmp "$tarball" "$work/b/${tarball##*/}"

prefix=$(basename "$tarball" .tar.gz)
check test "$prefix" == "hanoi-tones-$(sed -n 's/^project(hanoi-tones VERSION \([0-9.]*\).*/\1/p' "$checkout/CMakeLists.txt")"
tar -tzf "$tarball" | grep -v '/$' | sed "s|^$prefix/||" | sort >"$work/packed.txt"
git -C "$checkout" ls-files | sort >"$work/tracked.txt"
check diff "$work/tracked.txt" "$work/packed.txt"

tar -xzf "$tarball" -C "$work/release"
release=$work/release/$prefix
check test ! -e "$release/.git"
check test "$(cat "$release/packaging/commit_time")" == "$(git -C "$checkout" log -1 --format=%ct)"

from_checkout=$(build_deb "$checkout" "$work/checkout-build")
from_release=$(build_deb "$release" "$work/release-build")
sha256sum "$from_checkout" "$from_release"
check test "$(sha256sum <"$from_checkout")" == "$(sha256sum <"$from_release")"

report_checks
