#!/usr/bin/env bash
# A short, bounded fuzz run of every target: each for FUZZ_SECONDS (default 20)
# from its committed seeds, copied to a scratch folder so that fuzz/corpus/ is
# never written. A finding fails the run; the input that shows it is kept in the
# scratch folder, named in the output. Long runs: see docs/testing.md ("Fuzzing").
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

nice cmake --preset fuzz >/dev/null
nice cmake --build --preset fuzz

scratch="$(mktemp -d "${TMPDIR:-/tmp}/morvane-fuzz.XXXXXX")"
for target in fuzz_firmware fuzz_update fuzz_version; do
  echo "== $target: ${seconds} s =="
  mkdir -p "$scratch/$target"
  cp fuzz/corpus/"$target"/* "$scratch/$target/"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1
           -artifact_prefix="$scratch/$target-")
  # The identification starts a caption thread whose teardown outlives the run
  # of one input; leak checks per input would only ever see that.
  if [ "$target" != fuzz_firmware ]; then options+=(-detect_leaks=0); fi
  if ! nice "build/fuzz/fuzz/$target" "${options[@]}" "$scratch/$target" >"$scratch/$target.log" 2>&1; then
    tail -n 40 "$scratch/$target.log"
    echo "fuzz: $target found a problem; input and log kept in $scratch" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$scratch/$target.log" || true
done
rm -rf "$scratch"
