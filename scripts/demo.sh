#!/usr/bin/env bash
# Installs what is missing, builds, and flashes the simulated controller.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/src/morvane-demo --simulate "$@"
