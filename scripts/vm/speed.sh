#!/bin/sh
# The VM's measurement of fixed costs (scripts/vm-speed.sh): whole updates of
# the sample by the program and by the least client of the boot loader
# (morvane-bare), and by an earlier build of the program when one was given,
# alternating on the same virtual controller, over the USB gadget and over
# uhid, every reply 0-1 ms late. One line per run, in microseconds on
# CLOCK_MONOTONIC: when it started, when the controller received its first
# report, when the restart's acknowledgement went out, when it had ended, and
# its CPU. Nothing is asserted; every wait is bounded.
S=/data/sample.dat
SCENARIOS=
UHID_SECONDS=300
GADGET_SECONDS=300
. /common.sh
. /speed.conf

programs="ours bare"
[ -x /opt/morvane/before/morvane-update ] && programs="before ours bare"

command_of() { # LABEL
  case $1 in
    ours) echo "/opt/morvane/morvane-update flash $S --yes" ;;
    before) echo "/opt/morvane/before/morvane-update flash $S --yes" ;;
    bare) echo "morvane-bare $S" ;;
  esac
}

run_one() { # PATH LABEL FLASH
  path=$1 label=$2 flash=$3
  set -- --sim-pid=710E --sim-flash=/data/$flash.bin --reply-delay=1 --timeline=yes
  case $path in
    usb) plug_with morvane-gadget "usb_count_is 1" "$@"; out=/tmp/gadget.out ;;
    uhid) plug_uhid "$@"; out=/tmp/uhid.out ;;
  esac
  # shellcheck disable=SC2046
  timeout 120 morvane-timeit $(command_of "$label") >/tmp/out 2>/tmp/err
  rc=$?
  case $path in
    usb) unplug_gadget ;;
    uhid) unplug_uhid ;;
  esac
  timing=$(sed -n 's/^timeit: start \([0-9]*\) us, end \([0-9]*\) us, user \([0-9]*\) us, system \([0-9]*\) us.*/\1 \3 \4 \2/p' /tmp/err)
  marks=$(sed -n 's/.*timeline: first report \([0-9]*\) us, restart \([0-9]*\) us.*/\1 \2/p' $out)
  set -- $timing
  start=${1:-0} user=${2:-0} system=${3:-0} end=${4:-0}
  set -- $marks
  echo "speed: $path $label $flash start=$start first=${1:-0} restart=${2:-0} end=$end user=$user system=$system status=$rc"
  [ $rc -eq 0 ] || { sed 's/^/    | /' /tmp/out /tmp/err; sed 's/^/    tool| /' $out; }
}

begin=$(date +%s)
echo "vm: speed: $SPEED_RUNS rounds of $programs, over USB and uhid"
for path in usb uhid; do
  round=0
  while [ $round -lt "$SPEED_RUNS" ]; do
    for flash in zero expect-710E; do
      for label in $programs; do run_one $path $label $flash; done
    done
    round=$((round + 1))
  done
done
echo "vm: speed: done in $(($(date +%s) - begin)) s"
