#!/bin/sh
# The page's measurement in the VM (scripts/vm-speed.sh with a web build): whole
# updates of the sample by the page in headless Chromium and by the command line,
# alternating on the same kind of uhid controller, every reply 0-1 ms late; and
# round trips of one report each way through hidraw (morvane-hidping) and
# through Chromium's WebHID from a dedicated worker, as the page's core makes
# them. Lines as scripts/vm/speed.sh's, for scripts/vm/speed-table.sh: the
# controller's timeline, and for the page the time around the driver's
# command (from the click to the ending seen) and the CPU of the user's
# processes (Chromium's and the driver's). Nothing is asserted; every wait is bounded.
S=/data/sample.dat
SCENARIOS=
UHID_SECONDS=900
. /common.sh
. /speed.conf
. /web-root.sh
plug() { plug_uhid "$@"; NODE=$(ls /dev/hidraw* 2>/dev/null | head -n 1); }
now_us() { awk '{ printf "%.0f", $1 * 1000000 }' /proc/uptime; }
# Clock ticks of user and system time of the user's processes, "USER SYSTEM".
user_ticks() {
  for status in /proc/[0-9]*/status; do
    grep -q "^Uid:[[:space:]]*$USER_ID[[:space:]]" "$status" 2>/dev/null && cat "${status%/status}/stat" 2>/dev/null
  done | awk '{ sub(/^.*\) /, ""); u += $12; s += $13 } END { printf "%d %d", u, s }'
}
PINGS=${SPEED_PINGS:-200} # from speed.conf

run_cli() { # PID FLASH
  pid=$1 flash=$2
  plug --sim-pid=$pid $version --sim-flash=/data/$flash.bin --reply-delay=1 --timeline=yes
  timeout 120 morvane-timeit /opt/morvane/morvane-update flash $S --yes >/tmp/out 2>/tmp/err
  rc=$?
  unplug_uhid
  timing=$(sed -n 's/^timeit: start \([0-9]*\) us, end \([0-9]*\) us, user \([0-9]*\) us, system \([0-9]*\) us.*/\1 \3 \4 \2/p' /tmp/err)
  report uhid ours "$flash" "$pid" "$timing"
}
run_page() { # PID FLASH
  pid=$1 flash=$2
  plug --sim-pid=$pid $version --sim-flash=/data/$flash.bin --reply-delay=1 --timeline=yes
  rc=1
  if ask 3200 '{"do":"open"}'; then
    before=$(user_ticks)
    start=$(now_us)
    ask 9300 '{"do":"update","ending":"Updated successful!","measure":true}' && rc=0
    end=$(now_us)
    cat /tmp/answer >/tmp/out
    said=$(answer)
    after=$(user_ticks)
    ask 200 '{"do":"close"}'
    set -- $before $after
    # Clock ticks of 10 ms.
    timing="$start $((($3 - $1) * 10000)) $((($4 - $2) * 10000)) $end"
  else
    cat /tmp/answer >/tmp/out
    timing="0 0 0 0"
  fi
  unplug_uhid
  report uhid page "$flash" "$pid" "$timing"
  [ $rc -ne 0 ] || echo "speed-page: $flash pid=$pid $(echo "$said" | sed 's/; \[.*"\]; ""//')"
}
report() { # PATH LABEL FLASH PID "START USER SYSTEM END"
  line="speed: $1 $2 $3 pid=$4"
  marks=$(sed -n 's/.*timeline: first report \([0-9]*\) us, first command \([0-9]*\) us, restart \([0-9]*\) us.*/\1 \2 \3/p' /tmp/uhid.out)
  reports=$(sed -n 's/.* \([0-9]*\) reports received.*/\1/p' /tmp/uhid.out)
  set -- $5
  start=${1:-0} user=${2:-0} system=${3:-0} end=${4:-0}
  set -- $marks
  echo "$line start=$start first=${1:-0} command=${2:-0} restart=${3:-0} end=$end user=$user system=$system status=$rc reports=${reports:-0}"
  [ $rc -eq 0 ] || { sed 's/^/    | /' /tmp/out /tmp/err 2>/dev/null; sed 's/^/    tool| /' /tmp/uhid.out; }
}

if ! setup; then
  echo "vm: speed: web: the host's root could not be set up"
  exit 1
fi
seat_rule on
start_driver 5400
if ! driver_up; then
  echo "vm: speed: web: Chromium did not come up"; sed 's/^/    | /' /tmp/web.out
  exit 1
fi
grep '^web: Chromium up' /tmp/web.out | sed 's/^web:/vm: speed: web:/'
begin=$(date +%s)
# Round trips, each way once: through hidraw, and through Chromium from a worker.
plug --sim-pid=710E
echo "speed-ping: hidraw $(timeout 120 morvane-hidping "$NODE" "$PINGS" 2>&1)"
unplug_uhid
plug --sim-pid=710E
ask 9000 "{\"do\":\"ping\",\"count\":$PINGS}"
echo "speed-ping: chromium $(answer)"
unplug_uhid
for pid in $SPEED_PIDS; do
  version=
  [ "$pid" = 710C ] && version=--sim-version=whole:5
  round=0
  while [ $round -lt "$SPEED_RUNS" ]; do
    for flash in zero expect-$pid; do
      run_cli $pid $flash
      run_page $pid $flash
    done
    round=$((round + 1))
  done
done
seat_rule off
stop_driver
echo "vm: speed: web: done in $(($(date +%s) - begin)) s"
