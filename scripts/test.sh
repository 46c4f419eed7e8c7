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
# The Windows programs, cross-built once: the VM runs the command line too.
echo "== windows build =="
cmake --preset windows >/dev/null
cmake --build --preset windows
# The page, built before the VM boots, which runs it too.
echo "== web build =="
cmake --preset web >/dev/null
cmake --build --preset web
# The real backend against virtual controllers through the kernel, in a VM; the
# same boot then runs the Windows command line under Wine and the page in
# headless Chromium against them.
echo "== vm =="
./scripts/vm-test.sh build/dev build/windows build/web
# The Windows programs tested under Wine in a fresh prefix of the build's own
# (every Wine run is bounded by scripts/wine-run.sh).
echo "== windows =="
if [ -d build/windows/wine ]; then WINEPREFIX="$PWD/build/windows/wine" timeout 30 wineserver -k 2>/dev/null || true; fi
rm -rf build/windows/wine
ctest --preset windows
# The Windows dialog's pictures: the screenshot script still works, and the
# README's pictures still show the program (sizes and texts).
./scripts/screenshots-windows.sh build/windows/screenshots
tests/windows/check-screenshots.sh build/windows/screenshots docs/screenshots/windows
# The page: the same core in WebAssembly, driven in headless Chromium through
# its own controls against the simulated controller, each case held to the
# command line's result from the dev build above.
echo "== web =="
ctest --preset web
# A bounded run of every fuzz target (about a minute).
echo "== fuzz =="
./scripts/fuzz.sh
