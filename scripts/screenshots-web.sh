#!/usr/bin/env bash
# Saves PNG pictures of the page in headless Chromium against the simulated
# controller, as scripts/screenshots.sh does for the window: idle in English and
# Chinese, an update in progress; shots.txt beside them gives each picture's
# size and what the page shows there (the test web.pictures holds the committed
# ones to it).
# Usage: scripts/screenshots-web.sh [OUTPUT_DIR]   (default: screenshots/web/)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots/web}"
./scripts/install-deps.sh web
# The sample firmware comes from the host build, as the page's tests take it.
cmake --preset dev >/dev/null
cmake --build --preset dev --target morvane_sample
cmake --preset web >/dev/null
cmake --build --preset web
node tests/web/shots.js build/web/site build/web/standin build/dev/samples/sample.dat "$out"
