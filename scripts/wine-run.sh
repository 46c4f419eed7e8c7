#!/usr/bin/env bash
# Runs one cross-built Windows program under Wine, in a prefix of the build's own
# (WINEPREFIX, default: a wine/ folder beside the program's build tree), bounded
# in time. Usage: scripts/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
program="$1"
shift
if [ -z "${WINEPREFIX:-}" ]; then
  dir="$(cd "$(dirname "$program")" && pwd)"
  # The build tree's top holds CMakeCache.txt; the prefix lives beside it.
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
  [ "$dir" = / ] && dir="$(cd "$(dirname "$program")" && pwd)"
  export WINEPREFIX="$dir/wine"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
fonts="$(cd "$(dirname "$0")" && pwd)/wine-fonts.sh"
if [ ! -f "$WINEPREFIX/.fonts-set" ]; then
  # Set up once, even when several tests start together; the dialog's fonts
  # named (scripts/wine-fonts.sh), so its metrics are the same on every machine.
  flock "$WINEPREFIX/.setup.lock" sh -c '[ -f "$WINEPREFIX/.fonts-set" ] ||
    { timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1; "$1" && touch "$WINEPREFIX/.fonts-set"; }' \
    setup "$fonts" || true
fi
# A program shown on a display must not join a desktop that a run without one
# left behind (Wine keeps its server and desktop a moment after the last program):
# its windows would never appear there. Wait for that server to end first.
if [ -n "${DISPLAY:-}" ]; then timeout 60 wineserver -w 2>/dev/null || true; fi
exec timeout --kill-after=10 "${WINE_TIMEOUT:-300}" wine "$program" "$@"
