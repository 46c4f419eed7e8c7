#!/usr/bin/env bash
# Runs the command line against virtual controllers made through the kernel's
# uhid, and then on a USB bus (a configfs HID gadget on dummy_hcd, usbhid on the
# host side), inside QEMU with Debian's own kernel, so the real backend (hidraw,
# sysfs, udev events) meets a kernel HID device. One boot runs every scenario.
#
# usage: scripts/vm-test.sh [BUILD_DIR [WINDOWS_BUILD_DIR [WEB_BUILD_DIR]]]
#        BUILD_DIR (default build/dev) needs morvane-update, morvane-uhid,
#        morvane-gadget, morvane-hidping and the sample firmware built there.
#        With WINDOWS_BUILD_DIR (or MORVANE_VM_WINDOWS), the same boot then runs
#        morvane-update.exe from it under Wine (scripts/vm/wine-host.sh,
#        scripts/vm/wine-scenarios.sh). With WEB_BUILD_DIR (or MORVANE_VM_WEB),
#        it then runs the page of that build in headless Chromium
#        (scripts/vm/web-host.sh, scripts/vm/web-scenarios.sh). An empty
#        argument is a build not given.
#
# Downloads (the kernel and udev packages, never installed here) are kept in
# BUILD_DIR/vm-cache, so a second run does not fetch again.
#
# MORVANE_VM_ONLY=usb runs the USB path's scenarios alone, MORVANE_VM_ONLY=web
# the page's alone (a quicker turn while working on them; the whole suite is the
# default).
#
# The VM runs beside a CPU load of twice the machine's cores, made here and
# ended with the VM (MORVANE_VM_LOAD=N workers; 0 for a quiet run).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build/dev}")
cache=$build/vm-cache
# scenarios, soak (scripts/vm-soak.sh: many whole updates instead of them), or
# speed (scripts/vm-speed.sh: the measurement of fixed costs instead of them).
suite=${MORVANE_VM_SUITE:-scenarios}
work=$build/vm
[ "$suite" = soak ] && work=$build/vm-soak
[ "$suite" = speed ] && work=$build/vm-speed
vm_timeout=${MORVANE_VM_TIMEOUT:-1800}
windows_build=${2:-${MORVANE_VM_WINDOWS:-}}
[ -z "$windows_build" ] || windows_build=$(realpath "$windows_build")
web_build=${3:-${MORVANE_VM_WEB:-}}
[ -z "$web_build" ] || web_build=$(realpath "$web_build")
if [ "$suite" = scenarios ]; then
  [ -n "$windows_build" ] || echo "vm-test: no Windows build given: the Wine scenarios are skipped"
  [ -n "$web_build" ] || echo "vm-test: no web build given: the page's scenarios are skipped"
fi
vm_cpu=max
vm_memory=256M
vm_args=()

cli=$build/src/cli/morvane-update
uhid=$build/src/tools/uhid/morvane-uhid
sample=$build/samples/sample.dat
# --- The USB path (scripts/vm/usb-scenarios.sh): its tools and kernel modules ---
gadget=$build/src/tools/uhid/morvane-gadget
hidping=$build/src/tools/uhid/morvane-hidping
usb_modules="usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_hid usbhid"
# --- end of the USB path ---
for f in "$cli" "$uhid" "$sample" "$gadget" "$hidping"; do
  [ -e "$f" ] || { echo "vm-test: $f is missing; build first" >&2; exit 2; }
done
for tool in qemu-system-x86_64 busybox cpio; do
  command -v "$tool" >/dev/null || { echo "vm-test: $tool is missing; run scripts/install-deps.sh" >&2; exit 2; }
done
# busybox-static: the initramfs has no libc of its own for busybox.
busybox=$(command -v busybox)
ldd "$busybox" >/dev/null 2>&1 && { echo "vm-test: $busybox is not static (install busybox-static)" >&2; exit 2; }

mkdir -p "$cache"

# --- The kernel and udevd, from Debian's packages -------------------------------
kernel_pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-6/ && !found {print $2; found = 1}')
if [ -z "$kernel_pkg" ]; then
  apt-get update -qq
  kernel_pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-6/ && !found {print $2; found = 1}')
fi
[ -n "$kernel_pkg" ] || { echo "vm-test: no linux-image-amd64 in apt's lists" >&2; exit 2; }
fetch() { # package name -> path of its .deb in the cache
  local deb
  deb=$(ls "$cache/$1"_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    # Stale lists name versions the mirror no longer has: refreshed once.
    (cd "$cache" && apt-get download -q "$1" >/dev/null 2>&1) ||
      (apt-get update -qq && cd "$cache" && apt-get download -q "$1" >/dev/null 2>&1) ||
      { echo "vm-test: cannot download $1" >&2; exit 2; }
    deb=$(ls "$cache/$1"_*.deb | head -n 1)
  fi
  echo "$deb"
}
kernel_dir=$cache/$kernel_pkg
kernel_modules="hid hid-generic uhid $usb_modules"
module_missing() {
  for m in $kernel_modules; do [ -e "$kernel_dir/modules/$m.ko" ] || return 0; done
  return 1
}
if [ ! -e "$kernel_dir/vmlinux" ] || module_missing; then
  rm -rf "$kernel_dir.tmp" && mkdir -p "$kernel_dir.tmp"
  dpkg-deb -x "$(fetch "$kernel_pkg")" "$kernel_dir.tmp/pkg"
  vmlinuz=$(ls "$kernel_dir.tmp"/pkg/boot/vmlinuz-*)
  # The bzImage carries the kernel as an xz stream; the bare ELF inside boots
  # through its PVH entry with -kernel.
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | sed -n 1p | cut -d: -f1)
  tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$kernel_dir.tmp/vmlinux" 2>/dev/null || true
  [ "$(head -c 4 "$kernel_dir.tmp/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
    { echo "vm-test: no kernel in $vmlinuz" >&2; exit 2; }
  mkdir -p "$kernel_dir.tmp/modules"
  for m in $kernel_modules; do
    ko=$(find "$kernel_dir.tmp/pkg/lib/modules" -name "$m.ko" -o -name "$m.ko.xz" | head -n 1)
    case $ko in
      *.xz) xz -dc "$ko" >"$kernel_dir.tmp/modules/$m.ko" ;;
      *) cp "$ko" "$kernel_dir.tmp/modules/$m.ko" ;;
    esac
  done
  rm -rf "$kernel_dir.tmp/pkg" "$kernel_dir"
  mv "$kernel_dir.tmp" "$kernel_dir"
  rm -f "$cache/$kernel_pkg"_*.deb # 70 MB no longer needed: the kernel is unpacked

fi
udev_dir=$cache/udev
if [ ! -e "$udev_dir/bin/udevadm" ]; then
  rm -rf "$udev_dir" && dpkg-deb -x "$(fetch udev)" "$udev_dir"
fi

# --- Fixtures: what each flash must leave, made by the in-process simulator -----
rm -rf "$work" && mkdir -p "$work/data"
data=$work/data
cp "$sample" "$data/sample.dat"
expected() { # PID VERSION-OPTION... -> expect-PID.bin
  local pid=$1; shift
  "$cli" --simulate --sim-pid="$pid" "$@" --sim-flash="$data/expect-$pid.bin" flash "$data/sample.dat" --yes >/dev/null
}
expected 710E
expected 710C --sim-version=whole:5
spoil() { # FILE PAGE-ADDRESS...: pages that no longer match the firmware
  local file=$1; shift
  for address in "$@"; do
    head -c 4096 /dev/zero | dd of="$file" bs=4096 seek=$((address / 4096)) conv=notrunc status=none
  done
}
cp "$data/expect-710E.bin" "$data/before-710E.bin" && spoil "$data/before-710E.bin" 0x3000 0x21000
cp "$data/expect-710C.bin" "$data/before-710C.bin" && spoil "$data/before-710C.bin" 0x9000 0xC000
# The measurement's flash where every page differs from the file's.
head -c 262144 /dev/zero >"$data/zero.bin"

# --- The initramfs ---------------------------------------------------------------
root=$work/root
mkdir -p "$root"/{bin,sbin,dev,proc,sys,run,tmp,etc/udev/rules.d,lib/systemd,opt/morvane,modules}
cp "$busybox" "$root/bin/busybox"
cp "$cli" "$root/opt/morvane/morvane-update"
cp "$uhid" "$root/bin/morvane-uhid"
cp "$gadget" "$root/bin/morvane-gadget" && cp "$hidping" "$root/bin/morvane-hidping"
cp "$udev_dir/bin/udevadm" "$root/bin/udevadm"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp "$source_dir/packaging/70-morvane-update.rules" "$root/etc/udev/rules.d/"
cp "$kernel_dir"/modules/*.ko "$root/modules/"
cp -r "$data" "$root/data"
for binary in "$cli" "$uhid" "$gadget" "$hidping" "$udev_dir/bin/udevadm"; do
  ldd "$binary" | awk '/=> \// {print $3} /^\t\// {print $1}' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
# What the program loads only once it needs it (nettle for the station's digest,
# libsystemd for the inhibitor): named in it for dlopen, taken from where the
# loader finds it, with what it links.
for soname in $(strings "$cli" | grep -xE 'lib(nettle|systemd)\.so\.[0-9]+' | sort -u); do
  # awk reads to the end: leaving early would kill ldconfig with SIGPIPE, which
  # pipefail makes this script's end.
  lib=$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ && !found {print $NF; found = 1}')
  [ -n "$lib" ] || { echo "vm-test: $soname, which $cli loads, is missing" >&2; exit 2; }
  for f in "$lib" $(ldd "$lib" | awk '/=> \// {print $3}'); do
    mkdir -p "$root$(dirname "$f")"
    cp -L "$f" "$root$f"
  done
done
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
cp "$source_dir/scripts/vm/init" "$root/init"
cp "$source_dir/scripts/vm/scenarios.sh" "$root/scenarios.sh"
cp "$source_dir/scripts/vm/common.sh" "$root/common.sh"
cp "$source_dir/scripts/vm/usb-scenarios.sh" "$root/usb-scenarios.sh"
chmod 755 "$root/init" "$root/scenarios.sh" "$root/usb-scenarios.sh"
# MORVANE_VM_ONLY=usb: the uhid scenarios skipped, for a quicker turn on the USB
# path; MORVANE_VM_ONLY=web: the page's scenarios alone.
case ${MORVANE_VM_ONLY:-} in
  usb) touch "$root/only-usb" ;;
  web) [ -n "$web_build" ] || { echo "vm-test: MORVANE_VM_ONLY=web needs a web build" >&2; exit 2; }
    touch "$root/only-web" ;;
esac
if [ "$suite" = soak ]; then
  cp "$source_dir/scripts/vm/soak.sh" "$root/soak.sh" && chmod 755 "$root/soak.sh"
  [ -n "$windows_build" ] || MORVANE_SOAK_WINE=0
  printf 'SOAK_UHID=%d\nSOAK_USB=%d\nSOAK_WINE=%d\nSOAK_DELAY=%d\nSOAK_SHARE=%d\nSOAK_BUDGET=%d\n' \
    "${MORVANE_SOAK_UHID:-0}" "${MORVANE_SOAK_USB:-0}" "${MORVANE_SOAK_WINE:-0}" "${MORVANE_SOAK_DELAY:-0}" \
    "${MORVANE_SOAK_SHARE:-100}" "${MORVANE_SOAK_BUDGET:-$((vm_timeout / 2))}" >"$root/soak.conf"
fi
if [ "$suite" = speed ]; then
  # The least client, the timer, and an earlier build of the program when given
  # (MORVANE_SPEED_BEFORE), each with its libraries.
  speed_tools="$build/src/tools/uhid/morvane-bare $build/src/tools/uhid/morvane-timeit"
  for f in $speed_tools ${MORVANE_SPEED_BEFORE:-}; do
    [ -e "$f" ] || { echo "vm-test: $f is missing; build first" >&2; exit 2; }
  done
  cp $speed_tools "$root/bin/"
  if [ -n "${MORVANE_SPEED_BEFORE:-}" ]; then
    mkdir -p "$root/opt/morvane/before" && cp "$MORVANE_SPEED_BEFORE" "$root/opt/morvane/before/morvane-update"
  fi
  for binary in $speed_tools ${MORVANE_SPEED_BEFORE:-}; do
    ldd "$binary" | awk '/=> \// {print $3} /^\t\// {print $1}' | while read -r lib; do
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  done
  cp "$source_dir/scripts/vm/speed.sh" "$root/speed.sh" && chmod 755 "$root/speed.sh"
  printf 'SPEED_RUNS=%d\nSPEED_PIDS="%s"\nSPEED_PINGS=%d\n' "${MORVANE_SPEED_RUNS:-3}" "${MORVANE_SPEED_PIDS:-710E}" \
    "${MORVANE_SPEED_PINGS:-200}" >"$root/speed.conf"
fi
# --- The host's own programs in the guest: Wine with a Windows build, Chromium with a web build ---
[ -z "$windows_build$web_build" ] || source "$source_dir/scripts/vm/host-share.sh"
[ -z "$windows_build" ] || [ -e "$root/only-web" ] || source "$source_dir/scripts/vm/wine-host.sh"
[ -z "$web_build" ] || source "$source_dir/scripts/vm/web-host.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# --- One boot, beside the load -----------------------------------------------------
source "$source_dir/scripts/vm/host-load.sh"
trap stop_load EXIT
echo "vm-test: booting $kernel_pkg under QEMU (TCG)"
start_load $((vm_timeout + 30))
start=$(date +%s)
status=0
timeout "$vm_timeout" qemu-system-x86_64 -machine pc -accel tcg -cpu "$vm_cpu" -m "$vm_memory" -nodefaults -display none \
  -no-reboot -serial stdio -kernel "$kernel_dir/vmlinux" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet" -device isa-debug-exit,iobase=0xf4,iosize=0x04 "${vm_args[@]}" \
  </dev/null >"$work/console.log" 2>&1 || status=$?
elapsed=$(($(date +%s) - start))
stop_load
echo "vm-test: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -E '^(PASS|FAIL|vm:)' "$work/console.log" || true
# The guest writes 0 (all passed) or 1 to the exit port; QEMU exits with 2 * value + 1.
case $status in
  1) echo "vm-test: all scenarios passed in ${elapsed} s"; exit 0 ;;
  3) echo "vm-test: scenarios failed (${elapsed} s); the whole console is in $work/console.log" >&2 ;;
  124) echo "vm-test: the VM did not finish within ${vm_timeout} s" >&2 ;;
  *) echo "vm-test: QEMU ended with status $status" >&2 ;;
esac
tail -n 60 "$work/console.log" >&2
exit 1
