#!/usr/bin/env bash
# The desktop entry and the AppStream metadata, as software centres read them:
# each passes its own validator, and the metadata names the desktop entry, both
# programs and the two controllers of the udev rule.
# usage: check-metadata.sh PACKAGING_DIR
set -euo pipefail
dir=$1
metainfo=$dir/com.morvane.update.metainfo.xml
fail() { echo "check-metadata: $*" >&2; exit 1; }

desktop-file-validate "$dir/morvane-update.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the metadata does not validate"

grep -q '<launchable type="desktop-id">morvane-update.desktop</launchable>' "$metainfo" ||
  fail "the metadata does not launch the desktop entry"
for program in morvane-update morvane-update-gui; do
  grep -q "<binary>$program</binary>" "$metainfo" || fail "the metadata does not provide $program"
done
# Every controller the udev rule opens to the user, and no other.
rule_ids=$(grep -o 'ATTRS{idProduct}=="[0-9a-f]*"' "$dir/70-morvane-update.rules" | grep -o '[0-9a-f]\{4\}' | sort)
meta_ids=$(grep -o '<modalias>usb:v3A73p[0-9A-F]*d\*</modalias>' "$metainfo" | sed 's/.*p\([0-9A-F]*\)d.*/\1/' |
  tr 'A-F' 'a-f' | sort)
[ -n "$rule_ids" ] && [ "$rule_ids" = "$meta_ids" ] ||
  fail "the metadata's controllers ($meta_ids) are not the udev rule's ($rule_ids)"
echo "check-metadata: the desktop entry and the metadata are sound"
