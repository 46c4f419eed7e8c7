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

# --- The USB path ---
GADGET_PID=
# hidraw nodes of HID devices on a USB bus (a uhid device has no USB parent).
usb_nodes() {
  for d in /sys/class/hidraw/hidraw*; do
    [ -e "$d/device/uevent" ] && grep -q '^HID_PHYS=usb-' "$d/device/uevent" && echo "/dev/${d##*/}"
  done
}
usb_count_is() { [ "$(usb_nodes | wc -l)" -eq "$1" ]; }
no_hidraw() { ! ls /dev/hidraw* >/dev/null 2>&1; }
# No device on any bus but the root hubs: the last one is gone from the host too.
no_usb_device() {
  for d in /sys/bus/usb/devices/*; do
    case ${d##*/} in usb* | *:*) ;; *) return 1 ;; esac # root hubs and interfaces aside
  done
}
# Starts a virtual controller; its pid in GADGET_PID, its output in /tmp/gadget.out.
plug_with() { # TOOL WAIT-CONDITION options...
  tool=$1 ready=$2; shift 2
  $tool --max-seconds="${GADGET_SECONDS:-180}" "$@" >/tmp/gadget.out 2>&1 &
  GADGET_PID=$!
  wait_for 150 $ready || { echo "vm: no hidraw node appeared"; cat /tmp/gadget.out; }
  udevadm settle -t 10
}
# dummy_hcd is loaded with num=2: two instances, each a bus of its own with one
# port, so a gadget can be plugged into a chosen one of two ports.
# Plugs a gadget into instance N (0 or 1) as plug_with does.
plug_gadget_on() { # N WAIT-CONDITION options...
  n=$1 ready=$2; shift 2
  plug_with morvane-gadget "$ready" --udc=dummy_udc.$n "$@"
}
# The port list names for a device on instance N: "BUS-1", its bus's first port.
port_of_instance() { # N
  hub=$(ls -d /sys/devices/platform/dummy_hcd.$1/usb[0-9]* 2>/dev/null | head -n 1)
  [ -n "$hub" ] && echo "${hub##*/usb}-1"
}
# The port list shows for NODE, from /tmp/out ("-" when it names none).
listed_port() { # NODE
  awk -v node="$1" '$1 == node { print $3; exit }' /tmp/out
}
# Unplugs; true when the virtual controller found the wire sound.
unplug_gadget() {
  [ -n "$GADGET_PID" ] || return 1
  kill -TERM "$GADGET_PID" 2>/dev/null
  wait "$GADGET_PID"
  status=$?
  GADGET_PID=
  wait_for 100 no_hidraw || echo "vm: a hidraw node stayed"
  wait_for 100 no_usb_device || echo "vm: a USB device stayed"
  udevadm settle -t 10
  return $status
}
