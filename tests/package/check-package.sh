#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a scratch folder,
# and checks what a user's system would get from it.
# usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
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
actual=$(cd "$scratch/root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "package layout differs:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# Dependencies come from the binaries, not from a hand-kept list.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libhidapi-hidraw0 libudev1 libsystemd0 libqt6widgets6 libstdc++6 libc6; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done

postinst=$scratch/control/postinst
[ -x "$postinst" ] || fail "no executable postinst"
grep -q 'udevadm control --reload' "$postinst" && grep -q 'udevadm trigger' "$postinst" ||
  fail "postinst does not reload and re-trigger udev"
grep -q 'systemd-sysusers morvane-update.conf' "$postinst" || fail "postinst does not make the station's user"
# Where udevd does not run (a chroot, this check), it must do nothing and succeed.
PATH=/nonexistent /bin/sh "$postinst" configure || fail "postinst fails without udev"

for page in morvane-update morvane-update-gui; do
  head=$(gzip -dc "$scratch/root/usr/share/man/man1/$page.1.gz" | head -n 1)
  [[ $head == ".TH ${page^^} 1 "* ]] || fail "$page.1.gz is not its manual page: $head"
  bash -n "$scratch/root/usr/share/bash-completion/completions/$page" || fail "completion for $page does not parse"
  grep -q "complete -F .* $page\$" "$scratch/root/usr/share/bash-completion/completions/$page" ||
    fail "completion file does not complete $page"
done
grep -q 'TAG+="uaccess"' "$scratch/root/usr/lib/udev/rules.d/70-morvane-update.rules" || fail "udev rule lacks uaccess"
grep -q '^Exec=morvane-update-gui$' "$scratch/root/usr/share/applications/morvane-update.desktop" ||
  fail "desktop entry does not start morvane-update-gui"

# The unpacked programs run.
help=$("$scratch/root/usr/bin/morvane-update" --help) || fail "morvane-update --help failed"
[[ $help == "Usage: morvane-update COMMAND"* ]] || fail "unexpected --help: $help"
"$scratch/root/usr/bin/morvane-update-gui" --help | grep -q '^Usage: morvane-update-gui' ||
  fail "morvane-update-gui --help failed"

# lintian: errors and warnings fail; the info tags left are explained in
# packaging/Package.cmake. Missing, it is a failure, not a check passed unseen.
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh tests installs it"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
rm -rf "$scratch"
echo "check-package: $(basename "$deb") is complete"
