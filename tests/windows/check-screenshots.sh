#!/usr/bin/env bash
# The README's Windows pictures still show the program: each committed picture
# has the size its line in shots.txt gives, and the pictures made now (by
# scripts/screenshots-windows.sh) give the same line: size, caption and every
# text, whatever the pixels.
# usage: check-screenshots.sh FRESH_DIR COMMITTED_DIR
set -euo pipefail
fresh=$1
committed=$2
fail() { echo "check-screenshots: $*" >&2; exit 1; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

[ -s "$committed/shots.txt" ] || fail "no shots.txt in $committed"
[ -s "$fresh/shots.txt" ] || fail "no shots.txt in $fresh: were the pictures made?"
while IFS= read -r line; do
  name=${line%% *}
  size=${line#* }
  size=${size%%:*}
  [ -f "$committed/$name" ] || fail "$name is listed but not there"
  [ "$(png_size "$committed/$name")" = "$size" ] || fail "$name is $(png_size "$committed/$name"), its line says $size"
  grep -qxF -- "$line" "$fresh/shots.txt" ||
    fail "$name no longer shows the program; now: $(grep -F "$name " "$fresh/shots.txt" || echo nothing)
(make the pictures again with scripts/screenshots-windows.sh DIR, and copy them with their lines)"
done <"$committed/shots.txt"
echo "check-screenshots: $(wc -l <"$committed/shots.txt") Windows pictures match the program"
