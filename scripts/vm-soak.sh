#!/usr/bin/env bash
# Many whole updates through the kernel's path, on a busy machine, each of a
# working virtual controller whose replies come late: the uhid controller, the
# USB gadget, and a few through the Windows command line under Wine (about a
# minute each under emulation). A drawn share of the replies is held back 0 to
# SOAK_DELAY ms, so replies later than a read's 200 ms come in every update. Any
# update that does not end in success with the flash as the file wants it is a
# spurious failure: the run fails and the console names each with its cause.
# Not part of scripts/test.sh.
#
# usage: scripts/vm-soak.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#   SOAK_UHID (200), SOAK_USB (100), SOAK_WINE (2, with a Windows build),
#   SOAK_DELAY (600 ms), SOAK_SHARE (20 %) and SOAK_SECONDS (3600, the bound of
#   the whole VM; no update starts in its last 600 s, and those not run are
#   reported); the load is vm-test.sh's (MORVANE_VM_LOAD, twice the cores).
# The console is kept in BUILD_DIR/vm-soak/console.log.
set -euo pipefail
cd "$(dirname "$0")/.."
export MORVANE_VM_SUITE=soak
export MORVANE_SOAK_UHID=${SOAK_UHID:-200} MORVANE_SOAK_USB=${SOAK_USB:-100} MORVANE_SOAK_WINE=${SOAK_WINE:-2}
export MORVANE_SOAK_DELAY=${SOAK_DELAY:-600} MORVANE_SOAK_SHARE=${SOAK_SHARE:-20}
export MORVANE_VM_TIMEOUT=${SOAK_SECONDS:-3600}
export MORVANE_SOAK_BUDGET=$((MORVANE_VM_TIMEOUT > 1200 ? MORVANE_VM_TIMEOUT - 600 : MORVANE_VM_TIMEOUT / 2))
exec ./scripts/vm-test.sh "$@"
