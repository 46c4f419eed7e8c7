#!/usr/bin/env bash
# The board's picture in the docs still shows the station: the bench of
# scripts/board-picture.sh, run again now, ends on the very screen kept beside the
# picture (board.txt), and the committed picture has the size that screen draws.
# usage: check-board.sh MORVANE_UPDATE SAMPLE_FIRMWARE PICTURES_DIR
set -euo pipefail
program=$1
sample=$2
pictures=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-board-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-board: $*" >&2; exit 1; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

"$top/scripts/board-picture.sh" "$program" "$sample" "$scratch" >/dev/null || fail "the board could not be drawn"
diff -u "$pictures/board.txt" "$scratch/board.txt" >&2 ||
  fail "the board no longer ends as board.txt says (make it again: scripts/board-picture.sh PROGRAM SAMPLE docs/screenshots)"
[ "$(png_size "$pictures/board.png")" = "$(png_size "$scratch/board.png")" ] ||
  fail "board.png is $(png_size "$pictures/board.png"), the board draws $(png_size "$scratch/board.png")"
echo "check-board: the board's picture matches the station"
