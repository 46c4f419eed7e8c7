#!/usr/bin/env bash
# The README's pictures still show the program: each committed picture has the
# size its line in shots.txt gives, and the program, drawn again now, gives the
# same line (size, caption and every text), whatever the pixels.
# usage: check-screenshots.sh SHOTS_PROGRAM PICTURES_DIR
set -euo pipefail
program=$1
pictures=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-shots-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-screenshots: $*" >&2; exit 1; }

# A PNG's width and height: big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

QT_QPA_PLATFORM=offscreen timeout 120 "$program" "$scratch" >/dev/null || fail "the pictures could not be made"
[ -s "$pictures/shots.txt" ] || fail "no shots.txt in $pictures"
while IFS= read -r line; do
  name=${line%% *}
  size=${line#* }
  size=${size%%:*}
  [ -f "$pictures/$name" ] || fail "$name is listed but not there"
  [ "$(png_size "$pictures/$name")" = "$size" ] || fail "$name is $(png_size "$pictures/$name"), its line says $size"
  grep -qxF -- "$line" "$scratch/shots.txt" ||
    fail "$name no longer shows the program; now: $(grep -F "$name " "$scratch/shots.txt" || echo nothing)
(make the pictures again: QT_QPA_PLATFORM=offscreen morvane-update-shots DIR, and copy them with their lines)"
done <"$pictures/shots.txt"
echo "check-screenshots: $(wc -l <"$pictures/shots.txt") pictures match the program"
