#!/usr/bin/env bash
# The page's benchmark: a whole update through the page in headless Chromium
# against the command line's on the same simulated controller and --sim-*
# options (release build), the folder's sizes with gzip -9, and the time to the
# page's first paint on the loopback. The argument is the runs of each (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh cli tests web
cmake --preset release >/dev/null
cmake --build --preset release --target morvane-update morvane_sample
cmake --preset web >/dev/null
cmake --build --preset web
NODE_PATH=/usr/share/nodejs node bench/page-bench.js build/web/site build/web/standin \
  build/release/src/cli/morvane-update build/release/samples/sample.dat "${1:-5}"
