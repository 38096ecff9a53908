# Shared by the scripts: where the project is, and installing Debian packages.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Where apt-get's own output goes: the error stream, unless a script keeps
# it in a log of its own (which it then shows when apt-get fails).
apt_output=/dev/stderr

# Runs apt-get as root, directly or through sudo; false when neither can.
as_root() {
  if ((EUID == 0)); then
    DEBIAN_FRONTEND=noninteractive "$@"
  elif command -v sudo >/dev/null; then
    sudo DEBIAN_FRONTEND=noninteractive "$@"
  else
    return 1
  fi
}

# How long apt may wait for another apt or dpkg to let go of its lock (a new
# desktop's unattended-upgrades, say): apt's own wait for dpkg's lock, and as
# long for the package lists, which apt-get update does not wait for.
APT_LOCK_WAIT_SECONDS=600

# apt-get as root, waiting for dpkg's lock as apt does (it says what holds it).
apt_get() {
  as_root apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT_SECONDS" "$@"
}

# apt-get update, waiting while another apt holds the package lists' lock.
update_package_lists() {
  local waited=0 out
  until out=$(apt_get update -qq 2>&1); do
    if [[ $out != *"Could not get lock"* ]] || ((waited >= APT_LOCK_WAIT_SECONDS)); then
      printf '%s\n' "$out" >&2
      return 1
    fi
    if ((waited == 0)); then
      echo "Waiting for another apt or dpkg to finish (at most $APT_LOCK_WAIT_SECONDS s): ${out%%$'\n'*}" >&2
    fi
    sleep 5
    waited=$((waited + 5))
  done
  [[ -z $out ]] || printf '%s\n' "$out" >>"$apt_output"
}

# The Debian archive that this machine's apt uses for its own release: the
# first URI of a "deb" source for its codename, in either format of source list.
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  {
    [[ -f /etc/apt/sources.list ]] && awk -v codename="$codename" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) ++i; ++i } if ($(i + 1) == codename) print $i }' \
      /etc/apt/sources.list
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v codename="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = ""
        for (i = 1; i <= NF; ++i) {
          if ($i ~ /^Types:/) types = " " substr($i, 7) " "
          if ($i ~ /^URIs:/) { uris = substr($i, 6); sub(/^ +/, "", uris); sub(/ .*/, "", uris) }
          if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
        }
        if (types ~ / deb / && suites ~ (" " codename " ")) print uris
      }'
  } | head -n 1 | grep . || {
    echo "no Debian archive for $codename in this machine's apt sources" >&2
    return 1
  }
}

# The newest LLVM, 16 or later, that apt knows of on this system (what is
# installed counts too). Its clang, clang-tidy and compiler-rt go by
# versioned names, and no one version serves every Debian release: 12 has up
# to 16, 13 has 17 to 19. A new system's package lists may still be empty.
llvm_version() {
  local versions
  versions=$(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p')
  if [[ -z $versions ]]; then
    update_package_lists || true
    versions=$(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p')
  fi
  versions=$(sort -n <<<"$versions" | awk '$1 >= 16' | tail -n 1)
  if [[ -z $versions ]]; then
    echo "no clang of version 16 or later is known to apt here" >&2
    return 1
  fi
  echo "$versions"
}

# The extra arguments that clang of `version` needs for libstdc++'s
# std::expected, which the header offers only where __cpp_concepts reports
# 202002L: clang 16 implements what it needs but reports 201907L. Asked of
# the compiler itself.
concepts_arguments() {
  local reported
  reported=$(clang++-"$1" -std=c++2b -dM -E -x c++ /dev/null | awk '$2 == "__cpp_concepts" {print $3}')
  if ((${reported%L} < 202002)); then
    echo "-U__cpp_concepts -D__cpp_concepts=202002L"
  fi
}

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
  if ((EUID == 0)) || command -v sudo >/dev/null; then
    echo "Installing ${missing[*]}" >&2
    update_package_lists
    if ! apt_get "${install[@]:1}" >>"$apt_output" 2>&1; then
      [[ $apt_output == /dev/stderr ]] || cat "$apt_output" >&2
      echo "apt-get could not install ${missing[*]}" >&2
      exit 1
    fi
  else
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them as root with:  apt-get update && ${install[*]}" >&2
    exit 1
  fi
}

# Each step of a script: its header, and when the next one begins (or the
# script ends, at end_step), how long it took, so that a slow machine's log
# says where the time went.
step_started=
begin_step() { # WHAT...
  end_step
  echo "== $*" >&2
  step_started=$SECONDS
}
end_step() {
  [[ -n $step_started ]] && echo "   took $((SECONDS - step_started)) s" >&2
  step_started=
}

# Configures a CMake preset when it has no build yet or when the presets or
# a CMake file changed since. Arguments after the preset go to the configure
# step.
configure_preset() {
  local preset=$1
  shift
  local built=$project_root/build/default/openal-soft/build
  # OpenAL Soft is built without the sanitizers, the same as for the plain
  # build: the sanitized build takes that one where it is there.
  if [[ $preset == sanitize && -f $built/libopenal.so.1 ]]; then
    set -- -DHANOI_OPENAL_SOFT_BUILT_DIR="$built" "$@"
  fi
  if preset_needs_configure "$preset"; then
    cmake --preset "$preset" -S "$project_root" "$@" >&2
  fi
}
preset_needs_configure() { # PRESET
  local ninja=$project_root/build/$1/build.ninja
  [[ ! -f $ninja || -n $(find "$project_root" -path "$project_root/build" -prune -o \
    \( -name CMakePresets.json -o -name CMakeLists.txt -o -name '*.cmake' \) -newer "$ninja" -print -quit) ]]
}

# True when a preset's build is configured and has nothing to do.
preset_is_current() { # PRESET
  ! preset_needs_configure "$1" && ninja -C "$project_root/build/$1" -n 2>/dev/null | grep -q -x 'ninja: no work to do.'
}

# configure_preset, then brings the preset's build up to date.
build_preset() {
  configure_preset "$@"
  cmake --build "$project_root/build/$1" >&2
}

# Lets apt install the packages of Debian architectures other than this
# machine's beside its own (multiarch): the ARM packages' Depends are
# computed from those architectures' C and C++ libraries.
ensure_architectures() {
  local added=0 architecture
  for architecture in "$@"; do
    if [[ $architecture != "$(dpkg --print-architecture)" ]] &&
      ! dpkg --print-foreign-architectures | grep -q -x -F "$architecture"; then
      echo "Adding the $architecture architecture to dpkg" >&2
      as_root dpkg --add-architecture "$architecture" || {
        echo "Add it as root with:  dpkg --add-architecture $architecture && apt-get update" >&2
        exit 1
      }
      added=1
    fi
  done
  if ((added)); then
    update_package_lists
  fi
}

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libopenal-dev)
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" googletest libgtest-dev libgmock-dev libsndfile1-dev libpulse-dev libpipewire-0.3-dev pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon dpkg-dev
  groff-base man-db valgrind lintian devscripts sox)
# The Windows build: mingw-w64, and wine to run what it builds.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64)

# The Windows and ARM cross builds are made and run on an x86-64 machine:
# wine runs only x86 programs, and an ARM machine's own suite is the ARM
# one. Where they cannot, this says why.
HOST_ARCHITECTURE=$(dpkg --print-architecture)
if [[ $HOST_ARCHITECTURE == amd64 ]]; then
  CROSS_BUILDS_SKIPPED=
else
  CROSS_BUILDS_SKIPPED="this machine is $HOST_ARCHITECTURE: wine runs Windows programs on x86-64 only, and the ARM cross builds are tested by this machine's own suites"
fi

# The ARM builds: cross compilers, qemu's user-mode emulation, and each
# architecture's own runtime libraries, which its package depends on.
ARM_ARCHITECTURES=(arm64 armhf)
# qemu's static user-mode emulators are qemu-user-static's up to Debian 12,
# and qemu-user's from 13 (where the other is a transitional package).
if (($(. /etc/os-release && echo "${VERSION_ID%%.*}") >= 13)); then
  static_qemu=qemu-user
else
  static_qemu=qemu-user-static
fi
ARM_PACKAGES=(crossbuild-essential-arm64 crossbuild-essential-armhf "$static_qemu")
for architecture in "${ARM_ARCHITECTURES[@]}"; do
  ARM_PACKAGES+=(libc6:"$architecture" libstdc++6:"$architecture" libgcc-s1:"$architecture")
done
