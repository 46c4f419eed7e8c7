#!/usr/bin/env bash
# The desktop entry and the AppStream metadata, as software centres read them:
# each passes its own validator, and the metadata names the desktop entry, both
# programs and the two controllers of the udev rule. The metadata is written
# both ways the build may write it: without a web address for the pictures (no
# screenshots) and with one (each screenshot a picture of docs/screenshots, at
# that picture's size).
# usage: check-metadata.sh PACKAGING_DIR PICTURES_DIR CMAKE
set -euo pipefail
dir=$1 pictures=$2 cmake=$3
fail() { echo "check-metadata: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media=https://media.example.org/morvane-update/2.16
write() {  # OUT [MEDIA_URL]
  "$cmake" -DIN="$dir/com.morvane.update.metainfo.xml.in" -DOUT="$1" -DPICTURES="$pictures" \
    -DMEDIA_URL="${2:-}" -P "$dir/Metainfo.cmake"
}
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

desktop-file-validate "$dir/morvane-update.desktop" || fail "the desktop entry does not validate"

write "$work/plain.xml" || fail "the metadata cannot be written without an address"
appstreamcli validate --no-net --pedantic "$work/plain.xml" || fail "the metadata without screenshots does not validate"
! grep -q '<screenshot' "$work/plain.xml" || fail "without an address the metadata still names screenshots"

write "$work/shots.xml" "$media/" || fail "the metadata cannot be written with an address"
appstreamcli validate --no-net --pedantic "$work/shots.xml" || fail "the metadata with screenshots does not validate"
images=$(grep -c '<image ' "$work/shots.xml") || fail "with an address the metadata names no screenshot"
grep -A3 '<screenshot type="default">' "$work/shots.xml" | grep -F ">$media/idle-en.png</image>" >/dev/null ||
  fail "the default screenshot is not the English window"
while read -r width height url; do
  picture=${url#"$media/"}
  [ "$picture" != "$url" ] && [ "${picture#*/}" = "$picture" ] || fail "$url is not a picture under $media"
  [ -f "$pictures/$picture" ] || fail "$picture is not in $pictures"
  [ "$(png_size "$pictures/$picture")" = "$width $height" ] ||
    fail "$picture is $(png_size "$pictures/$picture"), the metadata says $width $height"
done < <(sed -n 's/.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">\([^<]*\)<\/image>.*/\1 \2 \3/p' \
           "$work/shots.xml")
[ "$(sed -n 's/.*<image type="source" width="[0-9]*" height="[0-9]*">[^<]*<\/image>.*/x/p' "$work/shots.xml" | wc -l)" = "$images" ] ||
  fail "a screenshot's image lacks its size"
# The address is written into XML as it stands: anything but a plain web
# address is refused, and nothing is written.
for bad in 'ftp://media.example.org' 'https://media.example.org/a b' 'https://x/"><x>' 'https://x/a&b' 'https://x/a<b' 'javascript:alert(1)'; do
  ! write "$work/bad.xml" "$bad" 2>/dev/null || fail "the address '$bad' was taken"
  [ ! -e "$work/bad.xml" ] || fail "the address '$bad' left a file"
done

metainfo=$work/shots.xml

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
