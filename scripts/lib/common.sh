# Shared by the scripts: where the project is, and installing Debian packages.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Installs the Debian packages that are missing: directly as root, else
# through sudo, else prints the command to run and stops.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0

  local install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if ((EUID == 0)); then
    echo "Installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive "${install[@]}" >&2
  elif command -v sudo >/dev/null; then
    echo "Installing ${missing[*]} with sudo" >&2
    sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    sudo DEBIAN_FRONTEND=noninteractive "${install[@]}" >&2
  else
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them as root with:  apt-get update && ${install[*]}" >&2
    exit 1
  fi
}

# Configures a CMake preset when it has no build yet or when the presets or
# a CMake file changed since, then brings its build up to date.
build_preset() {
  local preset=$1 ninja=$project_root/build/$1/build.ninja
  if [[ ! -f $ninja || -n $(find "$project_root" -path "$project_root/build" -prune -o \
    \( -name CMakePresets.json -o -name CMakeLists.txt \) -newer "$ninja" -print -quit) ]]; then
    cmake --preset "$preset" -S "$project_root" >&2
  fi
  cmake --build "$project_root/build/$preset" >&2
}

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libopenal-dev)
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev libsndfile1-dev libpulse-dev libpipewire-0.3-dev pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon dpkg-dev
  groff-base man-db valgrind lintian devscripts g++-mingw-w64-x86-64-posix wine wine64 sox)
