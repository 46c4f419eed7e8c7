#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the warnings-as-errors
# build, then the same tests under the address and undefined-behaviour sanitizers.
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
