# shellcheck shell=bash disable=SC2034,SC2154  # sourced: its names are vm-test.sh's
# Sourced by scripts/vm-test.sh when it is given a Windows build: what the VM
# needs to run morvane-update.exe under Wine. The host's /usr and /etc reach the
# guest read-only over virtio-9p (nothing of Wine goes into the initramfs), and
# so does a Wine prefix made here once; the guest lays a tmpfs over that prefix,
# so the copy cached in the Windows build stays as it was made.
#
# Uses from vm-test.sh: windows_build, cache, kernel_pkg, fetch, root.
# Sets: vm_cpu, vm_memory and vm_args (QEMU's extra arguments).

wine_exe=$windows_build/src/cli/morvane-update.exe
[ -e "$wine_exe" ] || { echo "vm-test: $wine_exe is missing; build the windows preset first" >&2; exit 2; }
for tool in wine wineserver; do
  command -v "$tool" >/dev/null || { echo "vm-test: $tool is missing; run scripts/install-deps.sh windows" >&2; exit 2; }
done

# --- virtio-9p and overlayfs, from the same kernel package ---------------------
# The package has no modules.dep: each module's depends= field gives the order.
wine_modules=$cache/$kernel_pkg.wine-modules
if [ ! -s "$wine_modules/order" ]; then
  rm -rf "$wine_modules.tmp" && mkdir -p "$wine_modules.tmp"
  dpkg-deb -x "$(fetch "$kernel_pkg")" "$wine_modules.tmp/pkg"
  module_file() { find "$wine_modules.tmp/pkg/lib/modules" \( -name "$1.ko" -o -name "$1.ko.xz" \) | head -n 1; }
  add_module() { # NAME: its dependencies first, each once
    local name=$1 ko dep
    grep -qx "$name" "$wine_modules.tmp/order" 2>/dev/null && return 0
    ko=$(module_file "$name")
    [ -n "$ko" ] || { echo "vm-test: no module $name in $kernel_pkg" >&2; exit 2; }
    case $ko in
      *.xz) xz -dc "$ko" >"$wine_modules.tmp/$name.ko" ;;
      *) cp "$ko" "$wine_modules.tmp/$name.ko" ;;
    esac
    for dep in $(tr '\0' '\n' <"$wine_modules.tmp/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
      add_module "$dep"
    done
    echo "$name" >>"$wine_modules.tmp/order"
  }
  for m in virtio_pci 9pnet_virtio 9p overlay; do add_module "$m"; done
  rm -rf "$wine_modules.tmp/pkg" "$wine_modules"
  mv "$wine_modules.tmp" "$wine_modules"
  rm -f "$cache/$kernel_pkg"_*.deb
fi

# --- The Wine prefix, made once and kept while Wine's version is the same -------
# Wine in the guest reads hidraw through its udev bus, which starts only with the
# SDL bus off; and services start so slowly under emulation that the default
# pipe time-out fails them.
wine_prefix=$windows_build/vm-wine-prefix
wine_stamp="$(wine --version 2>/dev/null) sdl-off pipe-300000"
wine_prefix_sound() {
  [ "$(cat "$wine_prefix/.vm-ready" 2>/dev/null)" = "$wine_stamp" ] &&
    grep -q '^"Enable SDL"=dword:00000000' "$wine_prefix/system.reg" &&
    grep -q '^"ServicesPipeTimeout"=dword:000493e0' "$wine_prefix/system.reg"
}
if ! wine_prefix_sound; then
  echo "vm-test: making the Wine prefix for the VM ($wine_prefix)"
  WINEPREFIX=$wine_prefix timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$wine_prefix"
  (
    export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    timeout --kill-after=10 300 wineboot -i >/dev/null 2>&1
    timeout --kill-after=10 120 wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
      /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
    timeout --kill-after=10 120 wine reg add 'HKLM\System\CurrentControlSet\Control' \
      /v ServicesPipeTimeout /t REG_DWORD /d 300000 /f >/dev/null 2>&1
    # The registry reaches system.reg only when the server ends.
    timeout 60 wineserver -w
  ) || { echo "vm-test: wineboot or reg failed for $wine_prefix" >&2; exit 2; }
  echo "$wine_stamp" >"$wine_prefix/.vm-ready"
  wine_prefix_sound || { echo "vm-test: the Wine prefix lacks its registry settings" >&2; exit 2; }
fi

# --- Into the initramfs: the modules, the scenarios and the program -------------
mkdir -p "$root/modules/wine" "$root/opt/morvane-wine"
cp "$wine_modules"/*.ko "$wine_modules/order" "$root/modules/wine/"
cp "$wine_exe" "$root/opt/morvane-wine/"
cp "$source_dir/scripts/vm/wine-scenarios.sh" "$source_dir/scripts/vm/wine-root.sh" "$root/"
chmod 755 "$root/wine-scenarios.sh"

# Wine under emulation needs far more than the Linux scenarios' 256 MiB. QEMU's
# TCG checks the user stack that Wine's iretq (back from its syscall dispatcher
# to user code) reads as if the kernel read it, so with SMAP every Wine process
# dies in a page fault: the guest's CPU goes without SMAP.
vm_cpu=max,-smap
vm_memory=2G
for share in usr:/usr etc:/etc prefix:"$wine_prefix"; do
  vm_args+=(-virtfs "local,path=${share#*:},mount_tag=${share%%:*},security_model=none,readonly=on")
done
