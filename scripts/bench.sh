#!/usr/bin/env bash
# Benchmarks: the page checksum, one page rewrite, and whole updates against their
# floor (MORVANE_BENCH_LATENCY_MS, default 1 ms per reply); then the peak memory of
# each program through a whole simulated update of the bundled sample. Extra
# arguments go to the benchmark (e.g. --benchmark_filter=WholeUpdate).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target morvane_bench morvane-update morvane-update-shots morvane_sample
./build/release/bench/morvane_bench "$@"

peak() { # label, command...
  local label=$1; shift
  local out
  out=$(mktemp)
  /usr/bin/time -o "$out" -f '%M' "$@" >/dev/null 2>&1
  local kib
  kib=$(tail -n 1 "$out")
  rm -f "$out"
  printf '%-48s %6d KiB peak resident\n' "$label" "$kib"
}
sample=build/release/samples/sample.dat
shots=$(mktemp -d)
peak "morvane-update flash --simulate (sample)" ./build/release/src/cli/morvane-update flash --simulate --yes "$sample"
# The window, driven through the same update by the screenshot program, drawn off screen.
peak "window, whole update (offscreen)" env QT_QPA_PLATFORM=offscreen ./build/release/src/app/morvane-update-shots "$shots"
rm -rf "$shots"
