# shellcheck shell=bash disable=SC2034,SC2154  # sourced: its names are vm-test.sh's
# Sourced by scripts/vm-test.sh when it is given a web build, after
# scripts/vm/host-share.sh (the host's /usr and /etc over virtio-9p): the page's
# folder as the build made it, the driver of headless Chromium, and the tier's
# scenarios (scripts/vm/web-scenarios.sh) or, in the speed suite, its
# measurement (scripts/vm/web-speed.sh). Chromium and node are the host's.
#
# Uses from vm-test.sh: web_build, root, source_dir, suite, vm_memory.
# Sets: vm_memory.

site=$web_build/site
for f in index.html worker.js morvane-core.js morvane-core.wasm; do
  [ -e "$site/$f" ] || { echo "vm-test: $site/$f is missing; build the web preset first" >&2; exit 2; }
done
node_js=$(command -v node || true)
[ -n "$node_js" ] || { echo "vm-test: node is missing; run scripts/install-deps.sh web" >&2; exit 2; }
node_js=$(realpath "$node_js")
command -v chromium >/dev/null || { echo "vm-test: chromium is missing; run scripts/install-deps.sh web" >&2; exit 2; }
# The guest has the host's /usr alone.
case $node_js in /usr/*) ;; *) echo "vm-test: $node_js is not under /usr, which is all the VM has of the host" >&2; exit 2 ;; esac
[ -x /usr/bin/setpriv ] || { echo "vm-test: /usr/bin/setpriv (util-linux) is missing" >&2; exit 2; }

mkdir -p "$root/opt/morvane-web"
cp -r "$site" "$root/opt/morvane-web/site"
cp "$source_dir/tests/web/browser.js" "$source_dir/tests/web/vm-page.js" "$root/opt/morvane-web/"
echo "$node_js" >"$root/opt/morvane-web/node-path"
cp "$source_dir/scripts/vm/web-root.sh" "$root/"
# The scenarios, or in the speed suite the page's measurement.
case $suite in
  scenarios) cp "$source_dir/scripts/vm/web-scenarios.sh" "$root/" && chmod 755 "$root/web-scenarios.sh" ;;
  speed) cp "$source_dir/scripts/vm/web-speed.sh" "$root/" && chmod 755 "$root/web-speed.sh" ;;
esac

# Chromium under emulation: 640 MiB was enough and 448 MiB made no progress; a
# gigabyte leaves room beside the page's and the server's own.
memory_mib() { case $1 in *G) echo $((${1%G} * 1024)) ;; *M) echo "${1%M}" ;; esac; }
[ "$(memory_mib "$vm_memory")" -ge 1024 ] || vm_memory=1G
