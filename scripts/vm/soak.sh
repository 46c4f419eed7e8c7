#!/bin/sh
# Whole updates one after another, each of a fresh, working virtual controller
# whose replies come late (a drawn share of them held back 0..SOAK_DELAY ms),
# through uhid, through the USB gadget and through the Windows command line
# under Wine. Every update must end in success with the flash as the file wants
# it and a sound wire; anything else is a spurious failure and is counted, with
# its cause. Run by scripts/vm-soak.sh instead of the scenarios; /soak.conf
# gives SOAK_UHID, SOAK_USB, SOAK_WINE, SOAK_DELAY, SOAK_SHARE and SOAK_BUDGET
# (seconds after which no update starts).
S=/data/sample.dat
SCENARIOS=
UHID_SECONDS=900
GADGET_SECONDS=900
. /common.sh
. /soak.conf

updates=0
successes=0
failed=0

# One update of a fresh controller: mostly a flash that already matches (every
# page checked, none written), every fourth with two pages to write; the kinds
# alternate. The seed makes the controller's delays repeatable.
# (common.sh's wait_for takes n for its own count: the soak counts in k.)
soak_one() { # PATH K
  path=$1 k=$2
  if [ $((k % 2)) -eq 0 ]; then pid=710E version= erase=0x3000,0x21000; else pid=710C version=--sim-version=whole:5 erase=0x9000,0xC000; fi
  if [ $((k % 4)) -eq 3 ]; then flash=before; else flash=expect erase=none; fi
  seed=$((k * 7919 + ${#path}))
  set -- --sim-pid=$pid $version --sim-flash=/data/$flash-$pid.bin --dump=/tmp/after.bin --expect-erases=$erase \
    --expect-restart=yes --reply-delay="$SOAK_DELAY" --reply-delay-share="$SOAK_SHARE" --reply-delay-seed=$seed
  start=$(date +%s)
  case $path in
    usb) plug_with morvane-gadget "usb_count_is 1" "$@"; out=/tmp/gadget.out ;;
    *) plug_uhid "$@"; out=/tmp/uhid.out ;;
  esac
  case $path in
    wine) in_root 600 wine /opt/morvane/morvane-update.exe flash 'Z:\data\sample.dat' --yes --wait=300 >/tmp/out 2>&1 ;;
    *) timeout 300 morvane-update flash $S --yes >/tmp/out 2>&1 ;;
  esac
  rc=$?
  sed -i 's/\r$//' /tmp/out
  verdict=success
  if [ $rc -ne 0 ] || ! has "Updated successful!"; then
    verdict="status $rc: $(grep -m 1 'Cause:' /tmp/out || grep -m 1 -E 'answer|stopped|failed|rror' /tmp/out ||
      tail -n 1 /tmp/out)"
  elif ! grep -q restarted $out; then
    verdict="no restart"
  elif [ $path = usb ] && ! wait_for 150 usb_count_is 1; then
    verdict="not back after the restart"
  fi
  # The wire is judged when the controller is unplugged.
  case $path in
    usb) unplug_gadget ;;
    *) unplug_uhid ;;
  esac
  wire=$?
  [ "$verdict" != success ] || [ $wire -eq 0 ] || verdict="the wire: $(grep -m 1 'wire:' $out)"
  [ "$verdict" != success ] || cmp -s /tmp/after.bin /data/expect-$pid.bin || verdict="the flash differs from the file's"
  updates=$((updates + 1))
  if [ "$verdict" = success ]; then
    successes=$((successes + 1))
  else
    failed=$((failed + 1))
    eval "failed_$path=\$((\${failed_$path:-0} + 1))"
  fi
  echo "soak: $path $k ($pid, $flash flash, seed $seed): $verdict after $(($(date +%s) - start)) s"
  if [ "$verdict" != success ]; then sed 's/^/    | /' /tmp/out; sed 's/^/    tool| /' $out; fi
}

begin=$(date +%s)
echo "vm: soak: $SOAK_UHID updates over uhid, $SOAK_USB over USB, $SOAK_WINE under Wine;" \
  "${SOAK_SHARE}% of the replies held back 0 to $SOAK_DELAY ms; none started after $SOAK_BUDGET s"
# Wine's few first (a minute each), then uhid and USB in turn, until done or
# the time is spent; what was not run is reported, not counted as failed.
if [ "$SOAK_WINE" -gt 0 ]; then
  . /wine-root.sh
  if setup; then
    # Wine comes up with nothing plugged in, as in the scenarios: a controller
    # present at its very first start could be listed but not opened.
    in_root 600 wine /opt/morvane/morvane-update.exe list >/dev/null 2>&1
    i=0
    while [ $i -lt "$SOAK_WINE" ]; do soak_one wine $i; i=$((i + 1)); done
    in_root 30 wineserver -k
  else
    echo "vm: soak: Wine's root could not be set up"
    failed=$((failed + 1))
  fi
fi
i=0
while [ $i -lt "$SOAK_UHID" ] || [ $i -lt "$SOAK_USB" ]; do
  if [ $(($(date +%s) - begin)) -ge "$SOAK_BUDGET" ]; then
    echo "vm: soak: the time is spent; $((SOAK_UHID + SOAK_USB + SOAK_WINE - updates)) updates not run"
    break
  fi
  [ $i -ge "$SOAK_UHID" ] || soak_one uhid $i
  [ $i -ge "$SOAK_USB" ] || soak_one usb $i
  i=$((i + 1))
done
for path in uhid usb wine; do eval "echo \"vm: soak: $path failures: \${failed_$path:-0}\""; done
echo "vm: soak: $updates updates, $successes succeeded, $failed failed, in $(($(date +%s) - begin)) s"
[ $failed -eq 0 ]
