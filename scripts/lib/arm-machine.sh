# Sourced by the scripts that boot a whole emulated Debian 12 ARM machine:
# which qemu and kernel serve an architecture, the machine's initrd, booting
# it, and its system image, made once per machine (arm-machine-image.sh).

ARM_MACHINE_PACKAGES=(qemu-system-arm debootstrap wget e2fsprogs cpio xz-utils kmod dpkg-dev)
ARM_MACHINE_CACHE=/var/cache/hanoi-tones/arm-machine
source "$(dirname "${BASH_SOURCE[0]}")/arm-machine-image.sh"

# arm_machine_for arm64|armhf: sets $arch, $qemu, $cpu and $kernel_package;
# stops with a word where there is no such machine or no root.
arm_machine_for() {
  arch=$1
  case $arch in
    arm64) qemu=qemu-system-aarch64 cpu=(-cpu max,pauth-impdef=on) kernel_package=linux-image-arm64 ;;
    armhf) qemu=qemu-system-arm cpu=(-cpu cortex-a15) kernel_package=linux-image-armmp-lpae ;;
    *)
      echo "${0##*/}: give the machine's architecture, arm64 or armhf" >&2
      exit 2
      ;;
  esac
  if ((EUID != 0)); then
    echo "${0##*/}: debootstrap needs root" >&2
    exit 1
  fi
}

# The initrd's /init: the few modules that reach the disks; the root disk
# (read-only unless the command line says rw) and, where there is one, the
# data disk at /mnt, each found by its label; then the program named by
# hanoi.init= as PID 1. Whatever fails powers the machine off, with the
# reason on the console. Busybox runs the applet named by the name it was
# started under, so it is always started as busybox.
write_initrd_init() {
  cat >"$1" <<'EOF'
#!/bin/busybox sh
b=/bin/busybox
fail() {
  echo "initrd: $*"
  $b poweroff -f
}
$b mount -t proc proc /proc
$b mount -t sysfs sysfs /sys
$b mount -t devtmpfs devtmpfs /dev
for module in $($b cat /modules/order); do
  $b insmod "/modules/$module" || fail "cannot load $module"
done
waited=0
until root=$($b findfs LABEL=hanoi-root 2>/dev/null); do
  [ $waited -lt 200 ] || fail "no disk labelled hanoi-root"
  $b sleep 0.05
  waited=$((waited + 1))
done
init=$($b sed -n 's/.*hanoi\.init=\([^ ]*\).*/\1/p' /proc/cmdline)
mode=ro
if $b grep -q -w rw /proc/cmdline; then mode=rw; fi
$b mount -t ext4 -o "$mode" "$root" /newroot || fail "cannot mount $root"
if data=$($b findfs LABEL=hanoi-data 2>/dev/null); then
  $b mount -t ext4 "$data" /newroot/mnt || fail "cannot mount $data"
fi
$b umount /proc /sys
$b mount --move /dev /newroot/dev
exec $b switch_root /newroot "$init"
EOF
  chmod 755 "$1"
}

# boot_machine ROOT_IMAGE DATA_IMAGE ro|rw INIT LIMIT_SECONDS CONSOLE_LOG
# [QEMU_ARGUMENT...]: boots the machine until it powers off, at most
# LIMIT_SECONDS. The root disk is a snapshot unless it is booted rw.
# Without further arguments it has 2 GiB and no network.
boot_machine() {
  local root=$1 data=$2 mode=$3 init=$4 limit=$5 console=$6 snapshot=on
  shift 6
  [[ $mode == rw ]] && snapshot=off
  local initrd
  initrd=$(mktemp -d)
  cp -r "$image/initrd/." "$initrd"
  mkdir -p "$initrd"/{dev,proc,sys,newroot}
  write_initrd_init "$initrd/init"
  (cd "$initrd" && find . | cpio --quiet -o -H newc | gzip) >"$initrd.img"
  rm -rf "$initrd"
  local disks=(-drive "if=none,file=$root,format=raw,snapshot=$snapshot,id=root" -device virtio-blk-device,drive=root)
  [[ -n $data ]] && disks+=(-drive "if=none,file=$data,format=raw,id=data" -device virtio-blk-device,drive=data)
  local status=0
  local memory=(-m 2048)
  [[ " $* " == *" -m "* ]] && memory=()
  timeout --kill-after=10 "$limit" "$qemu" -M virt "${cpu[@]}" -smp "$(($(nproc) < 4 ? $(nproc) : 4))" \
    "${memory[@]}" -nodefaults -display none -serial "file:$console" -no-reboot \
    -kernel "$image/vmlinuz" -initrd "$initrd.img" \
    -append "console=ttyAMA0 $mode hanoi.init=$init" "${disks[@]}" "$@" || status=$?
  rm -f "$initrd.img"
  if ((status == 124 || status == 137)); then
    echo "the machine did not power off within $limit s; its console:" >&2
    tail -n 30 "$console" >&2
    return 1
  fi
  return "$status"
}

# find_or_make_arm_image: sets $image to the folder of this architecture's
# image, made first when this machine has none of this key. The key is the
# architecture, the Debian archive and the text of arm-machine-image.sh.
find_or_make_arm_image() {
  mirror=$(debian_mirror)
  local key
  key=$(printf '%s\n' "$arch" "$mirror" "$(cat "$(dirname "${BASH_SOURCE[0]}")/arm-machine-image.sh")" |
    sha256sum | cut -c1-16)
  image=$ARM_MACHINE_CACHE/$arch-$key
  [[ -f $image/root.img ]] && return 0
  mkdir -p "$ARM_MACHINE_CACHE"
  rm -rf "$ARM_MACHINE_CACHE/$arch"-* # an image of another key is out of date
  # Kept in a global, for the trap that removes a half-made image.
  arm_image_making=$(mktemp -d "$ARM_MACHINE_CACHE/making-$arch-XXXXXX")
  trap 'rm -rf --one-file-system "$arm_image_making"' EXIT
  image=$arm_image_making
  make_arm_image "$arm_image_making"
  image=$ARM_MACHINE_CACHE/$arch-$key
  mv "$arm_image_making" "$image"
  trap - EXIT
}

