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
./scripts/fuzz.sh
