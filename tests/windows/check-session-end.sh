#!/usr/bin/env bash
# The command line as Wine ends a session (wineboot --end-session asks every
# top-level window, then tells them the answer), in a prefix of its own, on the
# display the caller gives (xvfb-run): refused while a flash writes, which then
# goes on to its end; let through while a station waits between visits, which
# then stops as after Ctrl+C, with exit code 0. Every wait is bounded.
# usage: check-session-end.sh EXE SAMPLE SCRATCH_DIR
set -euo pipefail
exe=$1
sample=$2
. "$(dirname "$0")/../package/wine-scratch.sh" "$3"

cli_pid=""
cleanup() {
  if [ -n "$cli_pid" ]; then kill "$cli_pid" 2>/dev/null || true; fi
  end_scratch
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$WINEPREFIX"
timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || fail "the prefix was not made"
drive=$WINEPREFIX/drive_c
cp "$exe" "$drive/morvane-update.exe"
cp "$sample" "$drive/sample.dat"
out=$scratch/cli.out

# start ARGS...: the command line in the background, bounded; waits for TEXT=$1 in its output.
start() {
  local text=$1 tries
  shift
  { rc=0; timeout --kill-after=10 150 wine 'C:\morvane-update.exe' "$@" </dev/null >"$out" 2>&1 || rc=$?
    echo "exit $rc" >>"$out"; } &
  cli_pid=$!
  for tries in $(seq 600); do
    grep -qF -- "$text" "$out" 2>/dev/null && return 0
    kill -0 "$cli_pid" 2>/dev/null || fail "it ended before \"$text\": $(cat "$out")"
    sleep 0.2
  done
  fail "no \"$text\" within 120 s: $(cat "$out")"
}
end_session() {
  local rc=0
  timeout --kill-after=10 60 wineboot --end-session >/dev/null 2>&1 || rc=$?
  echo "$rc"
}
# Sets code to its exit code once it has ended (within start's bound); here, not
# in a subshell, which could not wait for it.
finish() {
  wait "$cli_pid" || true
  cli_pid=""
  code=$(sed -n 's/^exit //p' "$out" | tail -n 1)
}

echo "== a flash, the session ended while it writes"
# Each erase a second: still writing when asked, done well within the bound.
start "%" flash --simulate --yes --sim-fault=slow-erase=1000 'C:\sample.dat'
rc=$(end_session)
[ "$rc" != 0 ] || fail "the session's end was let through while the flash wrote"
finish
[ "$code" = 0 ] || fail "the flash refused the session's end, then ended with $code: $(cat "$out")"
grep -qF "Updated successful!" "$out" || fail "the flash did not go on to its end: $(cat "$out")"
echo "PASS: refused while writing, and the flash went on: $(grep -c progress "$out") progress lines"

echo "== a station between visits, the session ended"
start "Station running" station --simulate --yes --sim-plug=p1@600000 'C:\sample.dat'
rc=$(end_session)
[ "$rc" = 0 ] || fail "the session's end was refused by a station that wrote nothing"
finish
[ "$code" = 0 ] || fail "the station ended with $code, not 0: $(cat "$out")"
echo "PASS: let through between visits, and the station stopped"
