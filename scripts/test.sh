#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the warnings-as-errors
# build, then the same tests under the address and undefined-behaviour sanitizers,
# then a short bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
for preset in dev asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The real backend against virtual controllers through the kernel, in a VM (about a minute).
echo "== vm =="
./scripts/vm-test.sh build/dev
# The Windows programs, cross-built once and tested under Wine in a fresh prefix
# of the build's own (every Wine run is bounded by scripts/wine-run.sh).
echo "== windows =="
if [ -d build/windows/wine ]; then WINEPREFIX="$PWD/build/windows/wine" timeout 30 wineserver -k 2>/dev/null || true; fi
rm -rf build/windows/wine
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
# The Windows dialog's pictures, as a check that the screenshot script still works.
./scripts/screenshots-windows.sh build/windows/screenshots
# A bounded run of every fuzz target (about a minute).
echo "== fuzz =="
./scripts/fuzz.sh
