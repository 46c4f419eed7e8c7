#!/usr/bin/env bash
# The command line on files under a folder whose path passes 260 characters,
# under Wine: info and simulated flashes of the sample there, with the simulated
# flash, the update log (beside a copy of the program there) and a station's
# journal in that folder too. Usage: check-long-paths.sh WINE_RUN EXE SAMPLE WORKDIR
set -euo pipefail
wine_run="$1" exe="$2" sample="$3" work="$4"

failures=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; shift; printf '  %s\n' "$@"; failures=$((failures + 1)); }

rm -rf "$work"
deep="$work"
name="$(printf 'x%.0s' $(seq 40))"
for level in 1 2 3 4 5 6 7 8; do
  [ ${#deep} -gt 300 ] && break
  deep="$deep/level$level-$name"
done
mkdir -p "$deep"
cp "$sample" "$deep/sample.dat"
cp "$exe" "$deep/morvane-update.exe"
echo "folder of ${#deep} characters: $deep"
# Wine's own form of the same folder, with a step up and back for the program to resolve.
windows_deep="Z:$(echo "$deep" | tr / '\\')"
windows_back="$windows_deep\\.\\..\\$(basename "$deep")"

run() { # OUTPUT ARGS...: the copy of the program in the long folder, bounded by wine-run.sh
  local out="$1"
  shift
  set +e
  WINE_TIMEOUT=240 "$wine_run" "$deep/morvane-update.exe" "$@" >"$out" 2>&1
  local code=$?
  set -e
  return $code
}
out="$work/out.txt"

for form in unix windows; do
  file="$deep/sample.dat"
  [ $form = windows ] && file="$windows_back\\sample.dat"
  if run "$out" info "$file" && grep -q "Two-section update (sections 0 and 1): yes" "$out"; then
    pass "info of the sample by its $form path (${#file} characters)"
  else
    fail "info of the sample by its $form path" "$(cat "$out")"
  fi
done

flash="$deep/flash.bin"
for round in first second; do
  if run "$out" flash --simulate --yes "--sim-flash=$flash" "$deep/sample.dat" && grep -q "Updated successful!" "$out" &&
     [ -s "$flash" ]; then
    pass "flash --simulate with --sim-flash in the long folder ($round: $([ $round = first ] && echo created || echo loaded))"
  else
    fail "flash --simulate with --sim-flash ($round)" "$(cat "$out")"
  fi
done
# The log beside the program: UTF-16LE after FF FE.
if [ "$(head -c 2 "$deep/1.txt" 2>/dev/null | od -An -tx1 | tr -d ' ')" = fffe ]; then
  pass "update log 1.txt beside the program in the long folder"
else
  fail "update log beside the program" "$(ls -la "$deep")"
fi
if ! run "$out" flash --simulate --yes "--sim-flash=$windows_back\\sample.dat" "$deep/sample.dat" &&
   grep -q "as the simulated flash: it is the firmware file" "$out"; then
  pass "--sim-flash naming the firmware file by another long name is refused"
else
  fail "--sim-flash naming the firmware file" "$(cat "$out")"
fi

journal="$windows_deep\\journal.jsonl"
if run "$out" station --simulate --yes --count 1 --sim-plug=p1@0 --journal "$journal" "$deep/sample.dat" &&
   [ "$(wc -l <"$deep/journal.jsonl")" -eq 1 ] && grep -q '"verdict":"confirmed"' "$deep/journal.jsonl"; then
  pass "station --journal in the long folder: one confirmed visit"
else
  fail "station --journal" "$(cat "$out")" "$(cat "$deep/journal.jsonl" 2>/dev/null)"
fi

rm -rf "$work"
[ $failures -eq 0 ]
