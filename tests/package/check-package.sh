#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a scratch folder,
# and checks what a user's system would get from it.
# usage: check-package.sh BUILD_DIR [PAGE_DIR]
# PAGE_DIR: the page's folder the build installs; without it the package holds no page.
set -euo pipefail
build=$1
page_dir=${2:-}
scratch=$build/package-check
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/out/morvane-update_*_amd64.deb)
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

# Exactly these files, nothing of the test tools.
expected="usr/bin/morvane-update
usr/bin/morvane-update-gui
usr/lib/systemd/system/morvane-station@.service
usr/lib/sysusers.d/morvane-update.conf
usr/lib/udev/rules.d/70-morvane-update.rules
usr/share/applications/morvane-update.desktop
usr/share/bash-completion/completions/morvane-update
usr/share/bash-completion/completions/morvane-update-gui
usr/share/doc/morvane-update/changelog.gz
usr/share/doc/morvane-update/copyright
usr/share/icons/hicolor/scalable/apps/morvane-update.svg
usr/share/man/man1/morvane-update-gui.1.gz
usr/share/man/man1/morvane-update.1.gz
usr/share/metainfo/com.morvane.update.metainfo.xml"
web=usr/share/morvane-update/web
page_files="hid-glue.js icon.svg index.html morvane-core.js morvane-core.wasm page.css page.js worker.js"
if [ -n "$page_dir" ]; then
  expected=$( (echo "$expected"; for f in $page_files; do echo "$web/$f"; done) | LC_ALL=C sort)
fi
actual=$(cd "$scratch/root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "package layout differs:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# Dependencies come from the binaries, and from the sonames of what they load
# when needed (libsystemd, nettle), not from a hand-kept list.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libhidapi-hidraw0 libudev1 libsystemd0 libnettle8 libqt6widgets6 libstdc++6 libc6; do
  [[ $depends == *"$lib "* || $depends == *"$lib,"* || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done

postinst=$scratch/control/postinst
[ -x "$postinst" ] || fail "no executable postinst"
grep -q 'udevadm control --reload' "$postinst" && grep -q 'udevadm trigger' "$postinst" ||
  fail "postinst does not reload and re-trigger udev"
grep -q 'systemd-sysusers morvane-update.conf' "$postinst" || fail "postinst does not make the station's user"
# Where udevd does not run (a chroot, this check), it must do nothing and succeed.
PATH=/nonexistent /bin/sh "$postinst" configure || fail "postinst fails without udev"

for page in morvane-update morvane-update-gui; do
  head=$(gzip -dc "$scratch/root/usr/share/man/man1/$page.1.gz" | sed -n 1p)
  [[ $head == ".TH ${page^^} 1 "* ]] || fail "$page.1.gz is not its manual page: $head"
  bash -n "$scratch/root/usr/share/bash-completion/completions/$page" || fail "completion for $page does not parse"
  grep -q "complete -F .* $page\$" "$scratch/root/usr/share/bash-completion/completions/$page" ||
    fail "completion file does not complete $page"
done
grep -q 'TAG+="uaccess"' "$scratch/root/usr/lib/udev/rules.d/70-morvane-update.rules" || fail "udev rule lacks uaccess"
grep -q '^Exec=morvane-update-gui$' "$scratch/root/usr/share/applications/morvane-update.desktop" ||
  fail "desktop entry does not start morvane-update-gui"

if [ -n "$page_dir" ]; then
  # The folder as the build made it, read-only data for everyone.
  for f in $page_files; do
    cmp -s "$page_dir/$f" "$scratch/root/$web/$f" || fail "$web/$f differs from the build's $page_dir/$f"
  done
  modes=$(dpkg-deb -c "$deb" | awk -v dir="./$web/" 'index($6, dir) == 1 && $6 != dir { print $1, $2 }' | sort -u)
  [ "$modes" = "-rw-r--r-- root/root" ] || fail "the page's files are not root's 0644: $modes"
  grep -q "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';" "$scratch/root/$web/index.html" ||
    fail "the page's index.html lacks its Content-Security-Policy"
  # Served as the README tells users to, from the installed folder: every file
  # whole, with the type the browser insists on (a worker's scripts are refused
  # as anything but JavaScript; WebAssembly compiles as it arrives only as application/wasm).
  python3 -u -m http.server --bind 127.0.0.1 --directory "$scratch/root/$web" 0 >"$scratch/server.log" 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$scratch/server.log")
    [ -n "$port" ] && break
    kill -0 $server 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$scratch/server.log"; fail "python3 -m http.server did not start"; }
  python3 - "$port" "$scratch/root/$web" $page_files <<'PY' || fail "the installed page is not served whole"
import pathlib, sys, urllib.request
port, folder, names = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
types = {".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css",
         ".svg": "image/svg+xml"}
bad = []
for name in ["", *names]:
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/{name}", timeout=10) as answer:
        body = answer.read()
        kind = answer.headers.get_content_type()
    want = (folder / (name or "index.html")).read_bytes()
    expected = types[pathlib.Path(name or "index.html").suffix]
    if body != want or kind != expected:
        bad.append(f"/{name}: {len(body)} bytes of {kind}, the file {len(want)} bytes of {expected}")
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
  kill $server
  wait $server 2>/dev/null || true
  trap - EXIT
fi

# The unpacked programs run.
help=$("$scratch/root/usr/bin/morvane-update" --help) || fail "morvane-update --help failed"
[[ $help == "Usage: morvane-update COMMAND"* ]] || fail "unexpected --help: $help"
gui_help=$("$scratch/root/usr/bin/morvane-update-gui" --help) || fail "morvane-update-gui --help failed"
[[ $gui_help == "Usage: morvane-update-gui"* ]] ||
  fail "unexpected morvane-update-gui --help: $gui_help"

# lintian: errors and warnings fail; the info tags left are explained in
# packaging/Package.cmake. Missing, it is a failure, not a check passed unseen.
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh tests installs it"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
rm -rf "$scratch"
echo "check-package: $(basename "$deb") is complete"
