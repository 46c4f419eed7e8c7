#!/bin/sh
# Each scenario plugs a fresh virtual controller in through uhid, runs the
# command line against it, unplugs it, and checks what both sides saw. A uhid
# device has no USB parent, and its unplug removes the HID device with no USB
# disconnect: what these keep showing. The rest (the other kind of flash,
# compare, --wait, a stall, permissions) runs on a USB bus in usb-scenarios.sh.
S=/data/sample.dat
SCENARIOS=
. /common.sh
plug() { plug_uhid "$@"; }
unplug() { unplug_uhid; }
# Runs the command line with a bound; output in /tmp/out, status in $rc.
run() {
  timeout 120 "$@" >/tmp/out 2>&1
  rc=$?
}
show() { sed 's/^/    | /' /tmp/out; sed 's/^/    uhid| /' /tmp/uhid.out; }

# --- list ---
run morvane-update list
if [ $rc -eq 1 ] && has "No controller found"; then pass "list, nothing plugged in"; else fail "list, nothing plugged in" "status $rc"; show; fi

# A uhid device has no USB port: the phys its maker gives stands for one.
for pid in 710E 710C; do
  plug --sim-pid=$pid --phys=vm-port-$pid/input0
  run morvane-update list
  if [ $rc -eq 0 ] && grep -q "^/dev/hidraw[0-9]*  0x$pid  vm-port-$pid\$" /tmp/out; then
    pass "list $pid (port vm-port-$pid)"
  else
    fail "list $pid" "status $rc"; show
  fi
  if [ $pid = 710C ]; then
    run morvane-update list --json
    if [ $rc -eq 0 ] && grep -q '"port": "vm-port-710C"' /tmp/out; then
      pass "list --json names the port"
    else
      fail "list --json names the port" "status $rc"; show
    fi
  fi
  unplug
done

# --- flash, some pages already matching ---
flash_case() { # NAME PID ERASES SIM-OPTIONS...
  name=$1 pid=$2 erases=$3; shift 3
  plug --sim-pid=$pid "$@" --sim-flash=/data/before-$pid.bin --dump=/tmp/after.bin \
    --expect-erases=$erases --expect-restart=yes
  run morvane-update flash $S --yes
  if [ $rc -ne 0 ] || ! has "Updated successful!"; then fail "$name" "status $rc"; show; unplug; return; fi
  # The restart takes the device away and brings it back.
  if ! grep -q restarted /tmp/uhid.out; then fail "$name" "no restart"; show; unplug; return; fi
  if ! unplug; then fail "$name" "the wire"; show; return; fi
  if ! cmp /tmp/after.bin /data/expect-$pid.bin; then fail "$name" "flash differs from the file's"; return; fi
  pass "$name"
}
flash_case "flash 710E (two sections), 2 pages differ" 710E 0x3000,0x21000

# --- the update log of the two-section flash above ---
log=/opt/morvane/1.txt
[ -e "$log" ] || log=$HOME/.local/state/morvane-update/1.txt
if [ -s "$log" ] && [ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
  pass "update log written ($log)"
else
  fail "update log" "no UTF-16LE log at /opt/morvane/1.txt or under ~/.local/state"
fi

# --- an unplug in the middle of a flash ---
plug --sim-pid=710E --sim-fault=unplug=40
start=$(date +%s)
run morvane-update flash $S --yes
took=$(($(date +%s) - start))
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && has "Updated failed!" && [ $took -le 60 ]; then
  pass "unplugged mid-flash: status $rc after $took s"
else
  fail "unplugged mid-flash" "status $rc after $took s"; show
fi
unplug

# --- three controllers at once, one of which stalls mid-flash ---
# Each is a morvane-uhid of its own; the two sound ones must be updated and keep a
# sound wire whatever the third does, and the table must say which failed and why.
count_nodes() { [ "$(ls /dev/hidraw* 2>/dev/null | wc -l)" -eq "$1" ]; }
morvane-uhid --max-seconds=180 --sim-pid=710E --dump=/tmp/all-a.bin --expect-restart=yes >/tmp/uhid-a.out 2>&1 &
a=$!
morvane-uhid --max-seconds=180 --sim-pid=710E --sim-fault=stall=40 >/tmp/uhid-b.out 2>&1 &
b=$!
morvane-uhid --max-seconds=180 --sim-pid=710E --dump=/tmp/all-c.bin --expect-restart=yes >/tmp/uhid-c.out 2>&1 &
c=$!
wait_for 100 count_nodes 3 || echo "vm: not three hidraw nodes"
udevadm settle -t 10
start=$(date +%s)
run morvane-update flash --all $S --yes
took=$(($(date +%s) - start))
for p in $a $b $c; do kill -TERM $p 2>/dev/null; done
wait $a; wire_a=$?
wait $b
wait $c; wire_c=$?
wait_for 100 node_absent || echo "vm: hidraw nodes stayed"
udevadm settle -t 10
succeeded=$(grep -cE '^/dev/hidraw[0-9]+ +- +two-section +success$' /tmp/out)
stalled=$(grep -cE '^/dev/hidraw[0-9]+ +- +two-section +failed +the controller stopped answering\.$' /tmp/out)
if [ $rc -eq 11 ] && [ "$succeeded" -eq 2 ] && [ "$stalled" -eq 1 ] && [ $wire_a -eq 0 ] && [ $wire_c -eq 0 ] &&
   cmp -s /tmp/all-a.bin /data/expect-710E.bin && cmp -s /tmp/all-c.bin /data/expect-710E.bin; then
  pass "flash --all, three controllers, one stalls: status $rc after $took s"
else
  fail "flash --all, three controllers, one stalls" "status $rc, $succeeded succeeded, $stalled stalled, wires $wire_a/$wire_c"
  sed 's/^/    | /' /tmp/out; cat /tmp/uhid-a.out /tmp/uhid-b.out /tmp/uhid-c.out | sed 's/^/    uhid| /'
fi

echo "vm: $failures failed"
[ $failures -eq 0 ]
