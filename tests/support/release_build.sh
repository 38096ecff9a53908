# Sourced by the package tests: `build_deb SOURCE_DIR BUILD_DIR [TOOLCHAIN_FILE]`
# configures and builds a release tree (for the toolchain's target, where
# one is named), packages it and prints the .deb's path.
build_deb() {
  local source=$1 build=$2 toolchain=()
  [[ -n ${3:-} ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$3")
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHANOI_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${toolchain[@]}" >/dev/null
  cmake --build "$build" >/dev/null
  (cd "$build" && cpack -G DEB -B "$build/out" >/dev/null)
  ls "$build"/out/hanoi-tones_*.deb
}
