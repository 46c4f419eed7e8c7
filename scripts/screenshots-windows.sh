#!/usr/bin/env bash
# Saves PNG pictures of the Windows dialog under Wine on a virtual display, as
# scripts/screenshots.sh does for the Qt one: idle in English and Chinese, the
# confirmation box, an update in progress, the success box and the finished state.
# Wine draws the frames itself (a Wine desktop), as Windows would.
# Usage: scripts/screenshots-windows.sh [OUTPUT_DIR]   (default: screenshots/windows/)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots/windows}"
./scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target morvane-update-gui gui_driver morvane_sample
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out/shots.txt" # each picture adds its line
build=build/windows
export WINEPREFIX="$PWD/$build/wine-shots"
export WINEDEBUG=-all
# A fresh prefix; a server left from an earlier run of it goes first.
[ -d "$WINEPREFIX" ] && { timeout 30 wineserver -k 2>/dev/null || true; }
rm -rf "$WINEPREFIX"
timeout 180 wineboot -i >/dev/null 2>&1 || true
# The same fonts on every machine, whatever else it has.
./scripts/wine-fonts.sh

shoot() { # LANG, then the driver's arguments
  local lang="$1"
  shift
  LANG="$lang" LC_ALL="$lang" xvfb-run -a -s "-screen 0 1024x768x24" \
    timeout --kill-after=10 300 wine explorer /desktop=shots,800x600 \
    "$build/tests/windows/gui_driver.exe" "$build/src/app/windows/morvane-update-gui.exe" \
    "$build/samples/sample.dat" --shots "$out" "$@"
}
shoot en_US.UTF-8
shoot zh_CN.UTF-8 --idle-only idle-zh.png --language zh
ls "$out"
