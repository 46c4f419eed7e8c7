#!/bin/sh
# The controller on a USB bus: each scenario binds a fresh configfs HID gadget
# (morvane-gadget) to dummy_hcd's device controller, the host enumerates it and
# usbhid gives it a hidraw node, so the command line meets the kernel's whole
# USB stack, a real disconnect and the packaged udev rule. Runs after
# scenarios.sh in the same boot; every wait is bounded.
S=/data/sample.dat
SCENARIOS=usb
. /common.sh

any_hidraw() { node_present; }
phys_of() { sed -n 's/^HID_PHYS=//p' "/sys/class/hidraw/${1##*/}/device/uevent"; }
# The USB interface above a hidraw node, in sysfs; its USB device is the parent.
interface_of() { readlink -f "/sys/class/hidraw/${1##*/}/device/.."; }
# The USB device's sysfs name: the port list must name.
usb_port_of() { basename "$(readlink -f "/sys/class/hidraw/${1##*/}/device/../..")"; }
# The hid device behind a node ("0003:3A73:710E.0005"): a new one at each enumeration.
hid_of() { basename "$(readlink -f "/sys/class/hidraw/${1##*/}/device")"; }
# A controller on the bus that is not the hid device ID: the one back from a restart.
back_since() { # ID
  n=$(usb_nodes | head -n 1)
  [ -n "$n" ] && [ "$(hid_of "$n")" != "$1" ]
}

plug() { plug_with morvane-gadget "usb_count_is 1" "$@"; NODE=$(usb_nodes | head -n 1); }
unplug() { unplug_gadget; }
run() {
  timeout 120 "$@" >/tmp/out 2>&1
  rc=$?
}
show() { sed 's/^/    | /' /tmp/out; sed 's/^/    gadget| /' /tmp/gadget.out; }
tagged() { udevadm info "$1" | grep -q '^E: CURRENT_TAGS=.*:uaccess:'; }

# --- list with each product id; the packaged rule tags both ---
for pid in 710E 710C; do
  plug --sim-pid=$pid
  run morvane-update list
  interface=$(interface_of "$NODE")
  speed=$(cat "$interface/../speed" 2>/dev/null)
  port=$(usb_port_of "$NODE")
  if [ $rc -eq 0 ] && grep -q "^$NODE  0x$pid  $port\$" /tmp/out && echo "$port" | grep -qE '^[0-9]+-[0-9]+$' &&
     phys_of "$NODE" | grep -q '^usb-dummy_hcd' && [ "$speed" = 12 ] && tagged "$NODE"; then
    pass "list $pid (port $port, $(phys_of "$NODE"), $speed Mb/s, tagged uaccess by the packaged rule)"
  else
    fail "list $pid" "status $rc, speed ${speed:-none}, $(udevadm info "$NODE" | grep TAGS | tr '\n' ' ')"; show
  fi
  if [ $pid = 710E ]; then
    # What this kernel's HID function offers: its configfs attributes and the
    # polling interval it gives the endpoints (bInterval in ms at full speed).
    echo "vm: hid function attributes: $(ls /sys/kernel/config/usb_gadget/*/functions/hid.ctl | tr '\n' ' ')"
    for ep in "$interface"/ep_*; do
      echo "vm: endpoint ${ep##*/}: $(cat "$ep/type") $(cat "$ep/direction")," \
        "bInterval $(cat "$ep/bInterval"), wMaxPacketSize $(cat "$ep/wMaxPacketSize")"
    done
  fi
  unplug
done

# --- two at once, each on its own bus, plugged into a chosen port ---
plug_gadget_on 1 "usb_count_is 1" --sim-pid=710E
first=$GADGET_PID
plug_gadget_on 0 "usb_count_is 2" --sim-pid=710C
run morvane-update list
phys=$(for n in $(usb_nodes); do phys_of "$n"; done | sort -u | wc -l)
port0=$(port_of_instance 0) port1=$(port_of_instance 1)
listed0=$(awk '$2 == "0x710C" { print $3 }' /tmp/out) listed1=$(awk '$2 == "0x710E" { print $3 }' /tmp/out)
if [ $rc -eq 0 ] && grep -q '  0x710E' /tmp/out && grep -q '  0x710C' /tmp/out && [ "$phys" -eq 2 ] &&
   [ -n "$port0" ] && [ -n "$port1" ] && [ "$port0" != "$port1" ] && [ "$listed0" = "$port0" ] &&
   [ "$listed1" = "$port1" ]; then
  pass "two controllers at once on two ports ($port0 and $port1, each where it was plugged)"
else
  fail "two controllers at once" "status $rc, $phys phys, ports $port0/$port1, listed $listed0/$listed1"; show
fi
kill -TERM "$first" 2>/dev/null; wait "$first"
unplug

# --- flash, some pages already matching; the flash and the wire checked ---
flash_case() { # NAME PID ERASES SIM-OPTIONS...
  name=$1 pid=$2 erases=$3; shift 3
  plug --sim-pid=$pid "$@" --sim-flash=/data/before-$pid.bin --dump=/tmp/after.bin \
    --expect-erases=$erases --expect-restart=yes
  # Where it is plugged in, before its restart gives it a new hid device.
  before=$(hid_of "$NODE") node_before=$NODE
  run morvane-update list
  port_before=$(listed_port "$NODE")
  run morvane-update flash $S --yes
  if [ $rc -ne 0 ] || ! has "Updated successful!"; then fail "$name" "status $rc"; show; unplug; return; fi
  # The restart is a disconnect and a new enumeration on the bus.
  if ! grep -q restarted /tmp/gadget.out; then fail "$name" "no restart"; show; unplug; return; fi
  if ! wait_for 100 usb_count_is 1; then fail "$name" "not back after the restart"; show; unplug; return; fi
  # The port outlives the restart, whatever its node is now.
  if ! wait_for 100 back_since "$before"; then fail "$name" "no new hid device after the restart"; show; unplug; return; fi
  udevadm settle -t 10
  NODE=$(usb_nodes | head -n 1)
  run morvane-update list
  port_after=$(listed_port "$NODE")
  if [ -z "$port_before" ] || [ "$port_before" = - ] || [ "$port_after" != "$port_before" ] ||
     [ "$port_after" != "$(usb_port_of "$NODE")" ]; then
    fail "$name" "port ${port_before:-none} at $node_before before the restart, ${port_after:-none} at $NODE after"
    show; unplug; return
  fi
  if ! unplug; then fail "$name" "the wire"; show; return; fi
  if ! cmp /tmp/after.bin /data/expect-$pid.bin; then fail "$name" "flash differs from the file's"; return; fi
  pass "$name; port $port_before kept across the restart ($node_before, then $NODE)"
}
log=/opt/morvane/1.txt
rm -f "$log" "$HOME/.local/state/morvane-update/1.txt"
flash_case "flash 710E (two sections), 2 pages differ" 710E 0x3000,0x21000

# --- the update log of that flash ---
[ -e "$log" ] || log=$HOME/.local/state/morvane-update/1.txt
if [ -s "$log" ] && [ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
  pass "update log written ($log)"
else
  fail "update log" "no UTF-16LE log at /opt/morvane/1.txt or under ~/.local/state"
fi

flash_case "flash 710C (whole-number version, section 2), 2 pages differ" 710C 0x9000,0xC000 --sim-version=whole:5

# --- compare: names the differing pages, writes nothing ---
plug --sim-pid=710E --sim-flash=/data/before-710E.bin --expect-erases=none --expect-restart=no
run morvane-update compare $S
if [ $rc -eq 1 ] && has "page 3 at 0x00003000 differs" && has "2 of 15 pages differ" && unplug; then
  pass "compare, 2 pages differ"
else
  fail "compare, 2 pages differ" "status $rc"; show; unplug
fi

# --- --wait started before the controller is plugged in ---
timeout 120 morvane-update flash $S --yes --wait=60 >/tmp/out 2>&1 &
waiter=$!
sleep 2
plug --sim-pid=710E --sim-flash=/data/expect-710E.bin --expect-erases=none --expect-restart=yes
wait $waiter
rc=$?
# Unplugged only once back from its restart, not while the host enumerates it.
wait_for 100 usb_count_is 1
if [ $rc -eq 0 ] && has "Waiting up to 60 s" && has "Updated successful!" && unplug; then
  pass "flash --wait, plugged in afterwards"
else
  fail "flash --wait, plugged in afterwards" "status $rc"; show; unplug
fi

# --- a real disconnect in the middle of a flash: the gadget unbound ---
plug --sim-pid=710E --sim-fault=unplug=40
start=$(date +%s)
run morvane-update flash $S --yes
took=$(($(date +%s) - start))
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && has "Updated failed!" && has "unplugged" && [ $took -le 60 ]; then
  pass "unplugged mid-flash: status $rc after $took s"
else
  fail "unplugged mid-flash" "status $rc after $took s"; show
fi
unplug

# --- a controller that stops answering ---
plug --sim-pid=710E --sim-fault=stall=40
start=$(date +%s)
run morvane-update flash $S --yes
took=$(($(date +%s) - start))
if [ $rc -eq 1 ] && has "Updated failed!" && has "stopped answering"; then
  pass "stalled mid-flash: status $rc after $took s"
else
  fail "stalled mid-flash" "status $rc after $took s"; show
fi
unplug

# --- the station: controllers plugged in one after another on one port, each
# followed across its restart by the port the list shows; its journal checked ---
lines_of() { [ -e "$1" ] && wc -l <"$1" || echo 0; }
has_lines() { [ "$(lines_of "$1")" -ge "$2" ]; }
# The field NAME of journal line N: a string's contents or a bare value.
field() { # FILE N NAME
  sed -n "$2p" "$1" | grep -o "\"$3\":\(\"[^\"]*\"\|[^,}]*\)" | head -n 1 | sed "s/^\"$3\"://; s/^\"//; s/\"\$//"
}
# One flat JSON object a line, the only shape the journal writes; a line that
# is not one (cut short, two objects run together) fails the whole file.
json_lines() { # FILE
  str='"([^"\\]|\\.)*"' num='-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?'
  value="($str|$num|true|false|null)"
  ! grep -vqE "^\{$str:$value(,$str:$value)*\}\$" "$1"
}
sample_sha=$(sha256sum $S | cut -d' ' -f1)
journal_ok() { # FILE VISITS: exactly VISITS lines, each JSON, each naming the sample
  [ "$(lines_of "$1")" -eq "$2" ] && json_lines "$1" || return 1
  i=1
  while [ $i -le "$2" ]; do
    [ "$(field "$1" $i sha256)" = "$sample_sha" ] || return 1
    i=$((i + 1))
  done
}
station_start() { # JOURNAL
  rm -f "$1"
  timeout 300 morvane-update station $S --yes --journal "$1" --count 2 >/tmp/station.out 2>&1 &
  STATION_PID=$!
}
station_end() { # -> rc: its status once it ends by itself within 60 s, else stopped
  i=600
  while [ $i -gt 0 ] && kill -0 "$STATION_PID" 2>/dev/null; do sleep 0.1; i=$((i - 1)); done
  kill -0 "$STATION_PID" 2>/dev/null && kill -TERM "$STATION_PID"
  wait "$STATION_PID"
  rc=$?
  STATION_PID=
}
station_show() {
  sed 's/^/    station| /' /tmp/station.out; sed 's/^/    journal| /' "$1"
  sed 's/^/    first gadget| /' /tmp/gadget-first.out; sed 's/^/    gadget| /' /tmp/gadget.out
}

# The port the list names for instance 0, for what the journal must say.
plug_gadget_on 0 "usb_count_is 1" --sim-pid=710E
run morvane-update list
port_a=$(listed_port "$(usb_nodes | head -n 1)")
unplug
if [ -z "$port_a" ] || [ "$port_a" = - ] || [ "$port_a" != "$(port_of_instance 0)" ]; then
  fail "station" "the list names port ${port_a:-none} for instance 0 ($(port_of_instance 0))"; show
fi

J=/tmp/j.jsonl
station_start $J; rm -f /tmp/after.bin
sleep 2
plug_gadget_on 0 "usb_count_is 1" --sim-pid=710E --sim-flash=/data/before-710E.bin --dump=/tmp/after.bin \
  --expect-erases=0x3000,0x21000 --expect-restart=confirmed
wait_for 2400 has_lines $J 1
first="$(field $J 1 port) $(field $J 1 verdict) $(field $J 1 pagesWritten)"
# Confirmed means back from its restart: the gadget is taken away only then.
wait_for 100 usb_count_is 1
wire=ok; unplug || wire=unsound
cp /tmp/gadget.out /tmp/gadget-first.out
plug_gadget_on 0 "usb_count_is 1" --sim-pid=710E --sim-flash=/data/expect-710E.bin --expect-erases=none \
  --expect-restart=no
wait_for 2400 has_lines $J 2
second="$(field $J 2 port) $(field $J 2 verdict) $(field $J 2 pagesWritten)"
station_end
unplug || wire=unsound
if [ $rc -eq 0 ] && [ "$first" = "$port_a confirmed 2" ] && [ "$second" = "$port_a current 0" ] && [ $wire = ok ] &&
   cmp /tmp/after.bin /data/expect-710E.bin; then
  pass "station: $port_a confirmed after its restart (2 pages written), then another controller there current"
else
  fail "station, one port, two controllers" "status $rc, visits '$first' and '$second', wire $wire"; station_show $J
fi
if journal_ok $J 2; then
  pass "station journal: 2 lines of JSON, each with the sample's SHA-256"
else
  fail "station journal" "$(lines_of $J) lines, sha256 '$(field $J 1 sha256)', want $sample_sha"; station_show $J
fi

# Unplugged mid-flash, then plugged in again on the same port: a new visit finishes it.
J=/tmp/j2.jsonl
station_start $J; rm -f /tmp/after.bin
sleep 2
# Gone after 40 reports: the comparison done, the first differing page being written.
plug_gadget_on 0 "usb_count_is 1" --sim-pid=710E --sim-flash=/data/before-710E.bin --sim-fault=unplug=40
wait_for 2400 has_lines $J 1
first="$(field $J 1 port) $(field $J 1 verdict) $(field $J 1 pagesCompared)"
unplug
cp /tmp/gadget.out /tmp/gadget-first.out
grep -q 'reports received, [1-9][0-9]* pages erased' /tmp/gadget-first.out && first="$first writing"
plug_gadget_on 0 "usb_count_is 1" --sim-pid=710E --sim-flash=/data/before-710E.bin --dump=/tmp/after.bin \
  --expect-erases=0x3000,0x21000 --expect-restart=confirmed
wait_for 2400 has_lines $J 2
second="$(field $J 2 port) $(field $J 2 verdict)"
station_end
wait_for 100 usb_count_is 1
wire=ok; unplug || wire=unsound
# An unplugged visit is the station's worst here: its status says so.
if [ $rc -eq 11 ] && [ "$first" = "$port_a unplugged 15 writing" ] && [ "$second" = "$port_a confirmed" ] && [ $wire = ok ] &&
   cmp /tmp/after.bin /data/expect-710E.bin && journal_ok $J 2; then
  pass "station: unplugged mid-flash on $port_a, plugged in again there and confirmed"
else
  fail "station, unplugged and plugged in again" "status $rc, visits '$first' and '$second', wire $wire"
  station_show $J
fi

# --- the packaged rule: tags only its own product ids; without the seat's ACL
# (logind, absent here) the node stays root's, which the command line explains ---
plug --sim-pid=710E
mode=$(stat -c '%a %U' "$NODE")
run su -s /bin/sh nobody -c "morvane-update list"
if tagged "$NODE" && [ $rc -eq 0 ] && has "permission" && has "udevadm control --reload" && has "udevadm trigger" &&
   has "70-morvane-update.rules"; then
  pass "list as a user: node $mode, tagged uaccess, the refusal explained"
  sed 's/^/    | /' /tmp/out
else
  fail "list as a user" "status $rc, node $mode"; show; udevadm info "$NODE"
fi
run su -s /bin/sh nobody -c "morvane-update flash $S --yes"
if [ $rc -eq 3 ] && has "permission" && has "udevadm trigger"; then
  pass "flash as a user: the refusal explained"
else
  fail "flash as a user" "status $rc"; show
fi
unplug
plug --sim-pid=710E --usb-pid=0x7100
if [ -n "$NODE" ] && [ "$(cat "$(interface_of "$NODE")/../idProduct")" = 7100 ] && ! tagged "$NODE"; then
  pass "another product id (0x7100) is not tagged"
else
  fail "another product id" "$(udevadm info "$NODE" 2>&1 | tr '\n' ' ')"
fi
unplug

# --- the measurement (never asserted): whole updates of the sample, and round
# trips of one report each way, over the USB path and the uhid path ---
now_ms() { awk '{printf "%d", $1 * 1000}' /proc/uptime; }
measure() { # PATH-NAME TOOL WAIT-CONDITION
  label=$1 tool=$2 ready=$3
  for flash in zero expect-710E; do
    plug_with "$tool" "$ready" --sim-pid=710E --sim-flash=/data/$flash.bin
    start=$(now_ms)
    timeout 120 morvane-update flash $S --yes >/tmp/out 2>&1
    rc=$?
    took=$(($(now_ms) - start))
    wait_for 100 $ready
    unplug
    reports=$(sed -n 's/.* \([0-9]*\) reports received.*/\1/p' /tmp/gadget.out)
    [ $flash = zero ] && which="every page differs" || which="no page differs"
    echo "vm: measure $label, $which: $took ms, $reports round trips, status $rc"
  done
  plug_with "$tool" "$ready" --sim-pid=710E
  node=$(ls /dev/hidraw* | head -n 1)
  echo "vm: measure $label ping: $(timeout 60 morvane-hidping "$node" 1000 2>&1)"
  unplug
}
measure usb morvane-gadget "usb_count_is 1"
measure uhid morvane-uhid any_hidraw

echo "vm: usb: $failures failed"
[ $failures -eq 0 ]
