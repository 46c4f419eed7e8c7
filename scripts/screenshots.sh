#!/usr/bin/env bash
# Saves PNG pictures of the window under Xvfb, against the simulated controller:
# idle in English and Chinese, the confirmation box, an update in progress, success.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: screenshots/)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots}"
./scripts/install-deps.sh gui tests # the release preset builds the tests too
if ! command -v xvfb-run >/dev/null || ! command -v openbox >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # openbox draws the title bar, so the pictures show the caption as a desktop does.
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends xvfb xauth openbox
fi
cmake --preset release >/dev/null
cmake --build --preset release --target morvane-update-shots
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x768x24" sh -c \
  'openbox >/dev/null 2>&1 & sleep 1; ./build/release/src/app/morvane-update-shots "$0"' "$out"
