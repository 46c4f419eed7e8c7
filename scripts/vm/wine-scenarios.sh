#!/bin/sh
# The Windows command line under Wine against uhid controllers, after the Linux
# scenarios of the same boot. Wine is the host's: its /usr and /etc arrive over
# virtio-9p into a small root of their own, with the prefix made on the host
# under a tmpfs overlay. One wineserver, kept alive, serves every run, so Wine's
# start under emulation is paid once; every controller reaches Wine as an
# arrival through its udev bus, as a real one plugged in would.
S='Z:\data\sample.dat'
SCENARIOS=wine
UHID_SECONDS=900
. /common.sh
plug() { plug_uhid "$@"; }
# Wine's udev bus can miss a controller that takes the node of one just removed
# (/dev/hidraw0 again: the two events reach it in either order on a loaded VM),
# and then never shows it. So Wine's server starts anew after each unplug, and the
# next run's HID bus finds the controller already there, as on a PC at boot.
unplug() {
  unplug_uhid
  local rc=$?
  in_root 60 wineserver -k
  in_root 60 wineserver -p
  return $rc
}
. /wine-root.sh

# Runs the .exe with a bound; output in /tmp/out, status in $rc, seconds in $took.
run() {
  start=$(date +%s)
  in_root 600 wine /opt/morvane/morvane-update.exe "$@" >/tmp/out 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  # A Windows console program ends its lines with CR LF.
  sed -i 's/\r$//' /tmp/out
}
show() { sed 's/^/    | /' /tmp/out; sed 's/^/    uhid| /' /tmp/uhid.out; }

if ! setup; then
  fail "Wine's root" "the 9p shares or the overlay could not be mounted"
  exit 1
fi

# --- nothing plugged in; brings Wine up, its services and HID bus included ---
# Nothing is plugged in while Wine first comes up: a controller present then was
# once listed but could not be opened ("Path not found"). The output is shown:
# Wine's own services sometimes fault on this first start (see docs/testing.md).
run list
if [ $rc -eq 1 ] && has "No controller found"; then
  pass "list, nothing plugged in (Wine's start: $took s)"
  sed 's/^/    | /' /tmp/out
else
  fail "list, nothing plugged in" "status $rc after $took s"; show
fi

# --- list: the controller through SetupDi, its report lengths from HidP_GetCaps ---
for pid in 710E 710C; do
  plug --sim-pid=$pid
  # Wine's HID bus hears of the arrival on its own time: on a loaded host the
  # controller can reach Wine well after its node is there.
  run --trace list --wait=300
  # Then the port: what Wine tells, "-" when its devices have no location paths.
  if [ $rc -eq 0 ] && grep -qi "^\\\\\\\\?\\\\hid#vid_3a73&pid_$pid.*  0x$pid  [^ ]*\$" /tmp/out &&
     has "InputReportByteLength:65 OutputReportByteLength:65"; then
    pass "list $pid ($took s)"
    grep -i -e "pid_$pid" -e "ReportByteLength" /tmp/out | sed 's/^/    | /'
  else
    fail "list $pid" "status $rc after $took s"; show
  fi
  unplug
done

# --- flash, some pages already matching: as the Linux scenario, through Wine ---
flash_case() { # NAME PID ERASES SIM-OPTIONS...
  name=$1 pid=$2 erases=$3; shift 3
  plug --sim-pid=$pid "$@" --sim-flash=/data/before-$pid.bin --dump=/tmp/after.bin \
    --expect-erases=$erases --expect-restart=yes
  run flash "$S" --yes --wait=300
  if [ $rc -ne 0 ] || ! has "Updated successful!"; then fail "$name" "status $rc after $took s"; show; unplug; return; fi
  if ! grep -q restarted /tmp/uhid.out; then fail "$name" "no restart"; show; unplug; return; fi
  if ! unplug; then fail "$name" "the wire"; show; return; fi
  if ! cmp /tmp/after.bin /data/expect-$pid.bin; then fail "$name" "flash differs from the file's"; return; fi
  pass "$name ($took s)"
}
flash_case "flash 710E (two sections), 2 pages differ" 710E 0x3000,0x21000
flash_case "flash 710C (whole-number version, section 2), 2 pages differ" 710C 0x9000,0xC000 --sim-version=whole:5

# --- the update log, beside the .exe for a portable copy ---
log=$W/opt/morvane/1.txt
if [ -s "$log" ] && [ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
  pass "update log written beside the .exe"
else
  fail "update log" "no UTF-16LE log beside the .exe"; ls -la $W/opt/morvane
fi

# --- an unplug in the middle of a flash: a failure that names the cause, bounded ---
plug --sim-pid=710E --sim-fault=unplug=40
run flash "$S" --yes --wait=300
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && [ $rc -ne 137 ] && has "Updated failed!" &&
   has "Cause: the controller was unplugged" && [ $took -le 240 ]; then
  pass "unplugged mid-flash: status $rc after $took s"
  grep "Cause:" /tmp/out | sed 's/^/    | /'
else
  fail "unplugged mid-flash" "status $rc after $took s"; show
fi
unplug

in_root 30 wineserver -k
echo "vm: wine: $failures failed"
[ $failures -eq 0 ]
