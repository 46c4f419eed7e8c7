# shellcheck shell=bash disable=SC2034,SC2154  # sourced: its names are vm-test.sh's
# Sourced by scripts/vm-test.sh when it is given a Windows build, after
# scripts/vm/host-share.sh (the host's /usr and /etc over virtio-9p): what the VM
# needs to run morvane-update.exe under Wine. A Wine prefix made here once
# reaches the guest read-only too; the guest lays a tmpfs over it, so the copy
# cached in the Windows build stays as it was made.
#
# Uses from vm-test.sh: windows_build, root, source_dir.
# Sets: vm_cpu, vm_memory and vm_args (QEMU's extra arguments).

wine_exe=$windows_build/src/cli/morvane-update.exe
[ -e "$wine_exe" ] || { echo "vm-test: $wine_exe is missing; build the windows preset first" >&2; exit 2; }
for tool in wine wineserver; do
  command -v "$tool" >/dev/null || { echo "vm-test: $tool is missing; run scripts/install-deps.sh windows" >&2; exit 2; }
done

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

# --- Into the initramfs: the scenarios and the program --------------------------
mkdir -p "$root/opt/morvane-wine"
cp "$wine_exe" "$root/opt/morvane-wine/"
cp "$source_dir/scripts/vm/wine-scenarios.sh" "$source_dir/scripts/vm/wine-root.sh" "$root/"
chmod 755 "$root/wine-scenarios.sh"

# Wine under emulation needs far more than the Linux scenarios' 256 MiB. QEMU's
# TCG checks the user stack that Wine's iretq (back from its syscall dispatcher
# to user code) reads as if the kernel read it, so with SMAP every Wine process
# dies in a page fault: the guest's CPU goes without SMAP.
vm_cpu=max,-smap
vm_memory=2G
vm_args+=(-virtfs "local,path=$wine_prefix,mount_tag=prefix,security_model=none,readonly=on")
