# Sourced by scripts/test-on-arm-machine: makes the system image of a whole
# emulated Debian 12 ARM machine, the kernel it boots, and what its initrd
# is made of. This file's text is part of the image cache's key: change it,
# and the next run makes the image anew.

IMAGE_RELEASE=bookworm
# The sound servers of a Raspberry Pi OS desktop (PipeWire, WirePlumber,
# pipewire-pulse on a session bus), and PulseAudio with its tools, which the
# test binary's sound-server cases start.
IMAGE_PACKAGES=libopenal1,alsa-utils,busybox-static,pipewire,pipewire-bin,pipewire-pulse,wireplumber,dbus-daemon,pulseaudio,pulseaudio-utils
IMAGE_SIZE=3G
SECOND_STAGE_LIMIT_SECONDS=5400

# PID 1 of the boot that runs debootstrap's second stage in the machine: the
# image keeps what it installs. /proc is mounted before / is remounted
# read-only at the end; without it a root came back needing repair.
write_second_stage() {
  cat >"$1" <<'EOF'
#!/hanoi/busybox sh
b=/hanoi/busybox
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
$b mount -t proc proc /proc
$b mount -t sysfs sysfs /sys
if /debootstrap/debootstrap --second-stage >/hanoi/second-stage.log 2>&1; then
  apt-get clean
  echo done >/hanoi/second-stage-done
fi
$b sync
$b mount -o remount,ro /
$b poweroff -f
EOF
  chmod 755 "$1"
}

# The kernel's modules that the initrd loads, each after what it depends on.
modules_in_load_order() { # MODULES_DIR MODULE...
  local dir=$1 module file dependency
  shift
  for module in "$@"; do
    file=$(find "$dir" -name "$module.ko*" -print -quit)
    [[ -n $file ]] || continue # built into the kernel
    for dependency in $(modinfo -F depends "$file" | tr ',' ' '); do
      modules_in_load_order "$dir" "$dependency"
    done
    echo "${file#"$dir"/}"
  done
}

# fetch_kernel_deb ROOT DEB: the .deb of the kernel that $kernel_package
# names, fetched to DEB and checked against the package index that
# debootstrap's first stage fetched into ROOT and checked.
fetch_kernel_deb() {
  local index package file sum
  index=$(ls "$1"/var/lib/apt/lists/*_binary-"$arch"_Packages)
  package=$(awk -v want="$kernel_package" '$1 == "Package:" {name = $2}
    name == want && $1 == "Depends:" {print $2; exit}' "$index")
  read -r file sum < <(awk -v want="$package" '$1 == "Package:" {name = $2}
    name == want && $1 == "Filename:" {file = $2} name == want && $1 == "SHA256:" {print file, $2; exit}' "$index")
  [[ -n $file && -n $sum ]] || {
    echo "the package index has no $package, which $kernel_package depends on" >&2
    return 1
  }
  wget -q -O "$2" "$mirror/$file"
  sha256sum --check --quiet <<<"$sum  $2"
}

# make_arm_image DIR: DIR/root.img, DIR/vmlinuz, and in DIR/initrd the
# busybox and the modules (listed in load order in modules/order) of the
# initrd. Needs $arch, $kernel_package, $mirror and boot_machine (the main
# script's).
make_arm_image() {
  local dir=$1 root=$1/root archives version modules
  echo "== a Debian $IMAGE_RELEASE $arch system image: debootstrap's first stage" >&2
  debootstrap --foreign --arch="$arch" --variant=minbase --include="$IMAGE_PACKAGES" \
    "$IMAGE_RELEASE" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 || {
    tail -n 20 "$dir/debootstrap.log" >&2
    return 1
  }
  archives=$root/var/cache/apt/archives
  fetch_kernel_deb "$root" "$dir/kernel.deb"
  dpkg-deb -x "$dir/kernel.deb" "$dir/kernel"
  dpkg-deb -x "$(ls "$archives"/busybox-static_*_"$arch".deb)" "$dir/busybox"
  version=$(ls "$dir/kernel/lib/modules")
  cp "$dir/kernel/boot/vmlinuz-$version" "$dir/vmlinuz"
  # The kernel is not installed in the machine, only its modules put in
  # place, here: unpacked under emulation, its 300 MB and the initramfs
  # tools that it needs took about a third of the second stage.
  cp -a "$dir/kernel/lib/modules" "$root/lib/"
  depmod -b "$root" "$version"

  local initrd=$dir/initrd
  mkdir -p "$initrd"/{bin,modules}
  cp "$dir/busybox/bin/busybox" "$initrd/bin/busybox"
  modules=$dir/kernel/lib/modules/$version
  : >"$initrd/modules/order"
  # busybox's insmod takes a module as it is: a compressed one is unpacked.
  for module in $(modules_in_load_order "$modules" virtio_mmio virtio_blk crc32c_generic ext4 | awk '!seen[$0]++'); do
    local name
    name=$(basename "$module")
    case $name in
      *.xz) xz -dc "$modules/$module" >"$initrd/modules/${name%.xz}" ;;
      *) cp "$modules/$module" "$initrd/modules/" ;;
    esac
    echo "${name%.xz}" >>"$initrd/modules/order"
  done

  mkdir -p "$root/hanoi"
  cp "$dir/busybox/bin/busybox" "$root/hanoi/busybox"
  write_second_stage "$root/hanoi/second-stage"
  # The first stage leaves /proc a link to itself, which only the second
  # replaces: the machine's PID 1 mounts its /proc on a directory.
  rm "$root/proc"
  mkdir "$root/proc"
  mkdir -p "$root/mnt"
  mke2fs -q -t ext4 -L hanoi-root -d "$root" "$dir/root.img" "$IMAGE_SIZE"
  rm -rf --one-file-system "$root" "$dir/kernel" "$dir/kernel.deb" "$dir/busybox"

  echo "== debootstrap's second stage, in the emulated machine (several minutes)" >&2
  boot_machine "$dir/root.img" "" rw /hanoi/second-stage "$SECOND_STAGE_LIMIT_SECONDS" "$dir/second-stage.console"
  if [[ $(debugfs -R "cat /hanoi/second-stage-done" "$dir/root.img" 2>/dev/null) != done ]]; then
    echo "the second stage did not finish; its log:" >&2
    debugfs -R "cat /hanoi/second-stage.log" "$dir/root.img" 2>/dev/null | tail -n 30 >&2
    tail -n 30 "$dir/second-stage.console" >&2
    return 1
  fi
}
