#!/usr/bin/env bash
# The measurement of fixed costs through the kernel's path: whole updates of the
# sample by the program beside the least client of the boot loader
# (src/tools/uhid/BareClient.cpp), alternating in one boot over the USB gadget
# and over uhid, and the medians per phase: start to the first report,
# identification, the update (first command to the restart's acknowledgement),
# the restart to the program's end, and the CPU per run. Nothing is asserted;
# not part of scripts/test.sh. See docs/speed.md.
#
# usage: scripts/vm-speed.sh [BUILD_DIR [WEB_BUILD_DIR]]      (default build/release)
#   SPEED_RUNS (3) rounds; SPEED_PIDS (710E) the controllers, "710E 710C" for
#   both (a 0x710C is identified, a 0x710E is not); SPEED_BEFORE=PATH of an
#   earlier build's morvane-update to run beside them in the same boot;
#   MORVANE_VM_LOAD as vm-test.sh's (0 here by default: a quiet run).
#   With WEB_BUILD_DIR, the page in headless Chromium against the command line
#   over uhid as well (scripts/vm/web-speed.sh), and SPEED_ONLY=web for that
#   alone; SPEED_PINGS (200) round trips each way.
# The console is kept in BUILD_DIR/vm-speed/console.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
export MORVANE_VM_SUITE=speed MORVANE_SPEED_RUNS=${SPEED_RUNS:-3} MORVANE_VM_LOAD=${MORVANE_VM_LOAD:-0}
export MORVANE_SPEED_PIDS=${SPEED_PIDS:-710E} MORVANE_SPEED_PINGS=${SPEED_PINGS:-200}
export MORVANE_VM_TIMEOUT=${MORVANE_VM_TIMEOUT:-2400}
[ -z "${SPEED_BEFORE:-}" ] || export MORVANE_SPEED_BEFORE=$(realpath "$SPEED_BEFORE")
[ "${SPEED_ONLY:-}" != web ] || export MORVANE_VM_ONLY=web
./scripts/vm-test.sh "$build" "" "${2:-}" || true
console=$build/vm-speed/console.log
[ -e "$console" ] || { echo "vm-speed: no console at $console" >&2; exit 1; }
scripts/vm/speed-table.sh "$console"
