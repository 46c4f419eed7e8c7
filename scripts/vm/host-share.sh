# shellcheck shell=bash disable=SC2034,SC2154  # sourced: its names are vm-test.sh's
# Sourced by scripts/vm-test.sh when a tier runs the host's own programs in the
# guest (Wine, Chromium): the host's /usr and /etc reach the guest read-only over
# virtio-9p, so nothing of them goes into the initramfs. The guest mounts them
# once into a root of their own (scripts/vm/host-root.sh), which every such tier
# shares: a 9p tag can be mounted only once.
#
# Uses from vm-test.sh: cache, kernel_pkg, fetch, root, source_dir.
# Adds to vm_args (QEMU's extra arguments).

# --- virtio-9p and overlayfs, from the same kernel package ---------------------
# The package has no modules.dep: each module's depends= field gives the order.
share_modules=$cache/$kernel_pkg.wine-modules
if [ ! -s "$share_modules/order" ]; then
  rm -rf "$share_modules.tmp" && mkdir -p "$share_modules.tmp"
  dpkg-deb -x "$(fetch "$kernel_pkg")" "$share_modules.tmp/pkg"
  module_file() { find "$share_modules.tmp/pkg/lib/modules" \( -name "$1.ko" -o -name "$1.ko.xz" \) | head -n 1; }
  add_module() { # NAME: its dependencies first, each once
    local name=$1 ko dep
    grep -qx "$name" "$share_modules.tmp/order" 2>/dev/null && return 0
    ko=$(module_file "$name")
    [ -n "$ko" ] || { echo "vm-test: no module $name in $kernel_pkg" >&2; exit 2; }
    case $ko in
      *.xz) xz -dc "$ko" >"$share_modules.tmp/$name.ko" ;;
      *) cp "$ko" "$share_modules.tmp/$name.ko" ;;
    esac
    for dep in $(tr '\0' '\n' <"$share_modules.tmp/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
      add_module "$dep"
    done
    echo "$name" >>"$share_modules.tmp/order"
  }
  for m in virtio_pci 9pnet_virtio 9p overlay; do add_module "$m"; done
  rm -rf "$share_modules.tmp/pkg" "$share_modules"
  mv "$share_modules.tmp" "$share_modules"
  rm -f "$cache/$kernel_pkg"_*.deb
fi

mkdir -p "$root/modules/share"
cp "$share_modules"/*.ko "$share_modules/order" "$root/modules/share/"
cp "$source_dir/scripts/vm/host-root.sh" "$root/"
for share in usr:/usr etc:/etc; do
  vm_args+=(-virtfs "local,path=${share#*:},mount_tag=${share%%:*},security_model=none,readonly=on")
done
