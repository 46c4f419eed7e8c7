# What every scenario file of the VM shares; sourced, not run. A file sets
# SCENARIOS (its name in PASS and FAIL lines, empty for none) and, for uhid
# controllers, UHID_SECONDS (how long one may live) before it sources this.
failures=0
UHID_PID=

pass() { echo "PASS ${SCENARIOS:+$SCENARIOS: }$1"; }
fail() { echo "FAIL ${SCENARIOS:+$SCENARIOS: }$1: $2"; failures=$((failures + 1)); }

# Bounded wait for a condition, in tenths of a second.
wait_for() { # TENTHS COMMAND...
  n=$1; shift
  while [ "$n" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    n=$((n - 1))
  done
  return 1
}
node_present() { ls /dev/hidraw* >/dev/null 2>&1; }
node_absent() { ! node_present; }
has() { grep -q -- "$1" /tmp/out; }

# A uhid controller: its pid in UHID_PID, its output in /tmp/uhid.out.
plug_uhid() { # morvane-uhid options...
  morvane-uhid --max-seconds="${UHID_SECONDS:-180}" "$@" >/tmp/uhid.out 2>&1 &
  UHID_PID=$!
  wait_for 100 node_present || { echo "vm: no hidraw node appeared"; cat /tmp/uhid.out; }
  udevadm settle -t 10
}
# Unplugs it; true when the virtual controller found the wire sound.
unplug_uhid() {
  [ -n "$UHID_PID" ] || return 1
  kill -TERM "$UHID_PID" 2>/dev/null
  wait "$UHID_PID"
  status=$?
  UHID_PID=
  wait_for 100 node_absent || echo "vm: the hidraw node stayed"
  udevadm settle -t 10
  return $status
}
