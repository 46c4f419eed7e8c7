#!/usr/bin/env bash
# The main job: installs what the command line needs, builds it and the bundled
# sample firmware alone, and flashes the sample into the simulated controller.
# Extra arguments go to morvane-update (for example --trace or --sim-fault=no-stick).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh cli
cmake --preset demo >/dev/null
cmake --build --preset demo
./build/demo/src/cli/morvane-update flash --simulate --yes "$@" build/demo/samples/sample.dat
