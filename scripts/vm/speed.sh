#!/bin/sh
# The VM's measurement of fixed costs (scripts/vm-speed.sh): whole updates of
# the sample by the program and by the least client of the boot loader
# (morvane-bare), and by an earlier build of the program when one was given,
# alternating on the same virtual controller, over the USB gadget and over
# uhid, every reply 0-1 ms late. One line per run, in microseconds on
# CLOCK_MONOTONIC: when it started, when the controller received its first
# report, its first that is no identification (the update's own first command),
# when the restart's acknowledgement went out, when it had ended, and its CPU;
# first, each program started and left with nothing to do. Nothing is
# asserted; every wait is bounded.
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

run_one() { # PATH LABEL PID FLASH
  path=$1 label=$2 pid=$3 flash=$4
  # A 0x710C is identified (its version chooses the sections); the whole-number reply of the fixtures.
  version=
  [ "$pid" = 710C ] && version=--sim-version=whole:5
  set -- --sim-pid=$pid $version --sim-flash=/data/$flash.bin --reply-delay=1 --timeline=yes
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
  marks=$(sed -n 's/.*timeline: first report \([0-9]*\) us, first command \([0-9]*\) us, restart \([0-9]*\) us.*/\1 \2 \3/p' $out)
  set -- $timing
  start=${1:-0} user=${2:-0} system=${3:-0} end=${4:-0}
  set -- $marks
  echo "speed: $path $label $flash pid=$pid start=$start first=${1:-0} command=${2:-0} restart=${3:-0} end=$end user=$user system=$system status=$rc"
  [ $rc -eq 0 ] || { sed 's/^/    | /' /tmp/out /tmp/err; sed 's/^/    tool| /' $out; }
}

# What loading and leaving cost alone: the program's --version, the least
# client's usage error, each with nothing to find.
start_one() { # LABEL
  name=$1
  case $name in
    ours) set -- /opt/morvane/morvane-update --version ;;
    before) set -- /opt/morvane/before/morvane-update --version ;;
    bare) set -- morvane-bare ;;
  esac
  timeout 60 morvane-timeit "$@" >/dev/null 2>/tmp/err
  sed -n "s/^timeit: start \([0-9]*\) us, end \([0-9]*\) us, user \([0-9]*\) us, system \([0-9]*\) us.*/speed-start: $name start=\1 end=\2 user=\3 system=\4/p" /tmp/err
}

begin=$(date +%s)
round=0
while [ $round -lt "$SPEED_RUNS" ]; do
  for label in $programs; do start_one $label; done
  round=$((round + 1))
done
echo "vm: speed: $SPEED_RUNS rounds of $programs on $SPEED_PIDS, over USB and uhid"
for path in usb uhid; do
  for pid in $SPEED_PIDS; do
    round=0
    while [ $round -lt "$SPEED_RUNS" ]; do
      for flash in zero expect-$pid; do
        for label in $programs; do run_one $path $label $pid $flash; done
      done
      round=$((round + 1))
    done
  done
done
echo "vm: speed: done in $(($(date +%s) - begin)) s"
