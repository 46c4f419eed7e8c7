#!/usr/bin/env bash
# The station's board as a terminal shows it: a simulated bench of four ports run in
# a real terminal (tmux), its last screen kept as text (board.txt) and drawn as a
# picture (board.png) in OUTPUT_DIR.
# Usage: scripts/board-picture.sh MORVANE_UPDATE SAMPLE_FIRMWARE OUTPUT_DIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 MORVANE_UPDATE SAMPLE_FIRMWARE OUTPUT_DIR" >&2; exit 2; }
program=$(realpath "$1")
sample=$(realpath "$2")
out=$3
mkdir -p "$out"
# /usr/local/bin may hold a stand-in of the same name.
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "board-picture: needs ImageMagick (./scripts/install-deps.sh tests)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "board-picture: needs tmux (./scripts/install-deps.sh tests)" >&2; exit 1; }

# A server of our own, so a user's tmux is never touched, and ended on every way out.
socket=$(mktemp -u "${TMPDIR:-/tmp}/morvane-board.XXXXXX")
work=$(mktemp -d)
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work" "$socket"' EXIT

# p1 confirms, p2 comes back as its application, p3 never comes back (10 s), p4's
# writes do not stick. The simulated controllers' summary that follows the board
# is left out of the picture.
# The pane stays open after the station's end, for the look at its last screen.
tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 40 -c "$work" \
  "'$program' station --simulate --yes --count 4 --sim-plug=p1@0 --sim-plug=p2@300 --sim-plug=p3@600 \
     --sim-plug=p4@900 --sim-fault=return-app@1 --sim-fault=return-none@2 --sim-fault=no-stick@3 \
     '$sample'; echo \$? >'$work/status'; sleep 120"
# The last visit ends 10 s after p3's restart; a loaded machine gets room besides.
for _ in $(seq 1 600); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
[ -s "$work/status" ] || { echo "board-picture: the station did not end within 60 s" >&2; exit 1; }
status=$(cat "$work/status")
# A failed visit is part of the picture: exit 1 is what this bench must give.
[ "$status" = 1 ] || { echo "board-picture: the station ended with status $status, not 1" >&2; exit 1; }

# From the line that says the station runs to the tally, without the pane's blank rest.
tmux -S "$socket" capture-pane -p | sed -n '/^Station running/,/^confirmed [0-9]/p' >"$out/board.txt"
grep -q '^confirmed [0-9]' "$out/board.txt" || { echo "board-picture: no board on the screen:" >&2; tmux -S "$socket" capture-pane -p >&2; exit 1; }
# The text goes in as an argument (the usual policy refuses label:@FILE); label: reads % and \ as escapes.
text=$(sed 's/\\/\\\\/g; s/%/%%/g' "$out/board.txt")
"$convert" -background '#1d1f21' -fill '#c5c8c6' -font DejaVu-Sans-Mono -pointsize 15 -bordercolor '#1d1f21' \
  -border 14 "label:$text" "$out/board.png"
echo "board-picture: $out/board.png"
