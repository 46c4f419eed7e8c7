#!/usr/bin/env bash
# The main job: installs what is missing, builds, and flashes the bundled sample
# firmware into the simulated controller with the command-line front end.
# Extra arguments go to morvane-update (for example --trace or --sim-fault=no-stick).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/src/cli/morvane-update flash --simulate --yes "$@" build/release/samples/sample.dat
