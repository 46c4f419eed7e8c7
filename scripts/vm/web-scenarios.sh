#!/bin/sh
# The page in headless Chromium against uhid controllers, after the other
# scenarios of the same boot. Chromium and node are the host's: its /usr and
# /etc arrive over virtio-9p into the root Wine uses too (scripts/vm/host-root.sh).
# An enterprise policy written here grants the page the controllers, so no
# chooser is needed; the page is the build's own folder, served on the loopback.
# One Chromium, started once, runs as an unprivileged user, as a browser does:
# the controller's node is theirs only once the seat's rule makes it so (here a
# rule of the guest's own, as logind's ACL does for the packaged rule's uaccess
# tag, which names USB ids a uhid device lacks). tests/web/vm-page.js drives it.
S=/data/sample.dat
SCENARIOS=web
UHID_SECONDS=1500
. /common.sh
. /web-root.sh
plug() { plug_uhid "$@"; NODE=$(ls /dev/hidraw* 2>/dev/null | head -n 1); }
unplug() { unplug_uhid; }
show() { sed 's/^/    | /' /tmp/answer; sed 's/^/    uhid| /' /tmp/uhid.out; }
# An update on the open tab, checked by the page's ending and then by the
# controller's own checks of the wire and the flash.
update_and_check() { # NAME PID
  name=$1 pid=$2
  if ! ask 9300 '{"do":"update","ending":"Updated successful!"}'; then fail "$name" "the page"; show; unplug; return; fi
  said=$(answer)
  ask 200 '{"do":"close"}'
  if ! grep -q restarted /tmp/uhid.out; then fail "$name" "no restart"; show; unplug; return; fi
  if ! unplug; then fail "$name" "the wire"; show; return; fi
  if ! cmp /tmp/after.bin /data/expect-$pid.bin; then fail "$name" "flash differs from the file's"; return; fi
  pass "$name: $said"
}

if ! setup; then
  fail "the host's root" "the 9p shares, the loopback or the policy could not be set up"
  exit 1
fi
start_driver 3000
if driver_up; then
  pass "$(grep '^web: Chromium up' /tmp/web.out | sed 's/^web: //') (as uid $USER_ID)"
else
  fail "Chromium's start" "no answer within 320 s"; sed 's/^/    | /' /tmp/web.out
  kill $DRIVER_PID 2>/dev/null; exit 1
fi

# --- as the user, without the seat's rule: refused with the page's sentence;
# let in once the rule and its two commands make the node theirs; then found
# at the page's load with no chooser and updated: two sections of a 0x710E ---
name="0x710E, two sections, found at load once let in"
plug --sim-pid=710E --sim-flash=/data/before-710E.bin --dump=/tmp/after.bin \
  --expect-erases=0x3000,0x21000 --expect-restart=yes
mode=$(stat -c '%A %U' "$NODE")
if ask 3200 '{"do":"open"}' && ask 1300 '{"do":"refused"}'; then
  pass "refused on a node not the user's ($mode), with the rule and its two commands"
  sed 's/^/    | /' /tmp/answer
else
  fail "refused on a node not the user's ($mode)" "the page"; show
fi
# The page's two commands, once the rule is there.
seat_rule on && udevadm trigger --subsystem-match=hidraw && udevadm settle -t 10
if ! wait_for 100 node_owner $USER_ID; then
  fail "$name" "the node stayed $(stat -c '%A %U' "$NODE")"; unplug
elif ! ask 3200 '{"do":"open"}'; then
  fail "$name" "the page's reload"; show; unplug
else
  update_and_check "$name (node $(stat -c '%A %U' "$NODE"))" 710E
fi

# --- a granted 0x710C plugged in while the page is open: found with no chooser,
# identified (its version in the title), section 2 alone ---
name="0x710C, section 2, plugged in while the page is open"
if ask 3200 '{"do":"open"}'; then
  plug --sim-pid=710C --sim-version=whole:5 --sim-flash=/data/before-710C.bin --dump=/tmp/after.bin \
    --expect-erases=0x9000,0xC000 --expect-restart=yes
  if ask 1300 '{"do":"found","title":"\\(Device: v[^)]*\\)$"}'; then
    update_and_check "$name, $(answer)" 710C
  else
    fail "$name" "not identified"; show; unplug
  fi
else
  fail "$name" "the page"; show
fi

# --- an unplug in the middle: the page tells the cause the command line gives ---
name="unplugged mid-update"
plug --sim-pid=710E --sim-fault=unplug=40
timeout 120 morvane-update flash $S --yes >/tmp/out 2>&1
unplug
cause=$(sed -n 's/^Cause: \(the controller was unplugged\).*/\1/p' /tmp/out)
if [ -z "$cause" ]; then
  fail "$name" "the command line gave no unplug for a cause"; sed 's/^/    | /' /tmp/out
else
  plug --sim-pid=710E --sim-fault=unplug=40
  if ask 3200 '{"do":"open"}' &&
     ask 9300 "{\"do\":\"update\",\"ending\":\"Updated failed!\",\"cause\":\"$cause\"}"; then
    pass "$name: $(answer); the command line's: \"$(sed -n 's/^Cause: //p' /tmp/out)\""
  else
    fail "$name" "the page"; show
  fi
  ask 200 '{"do":"close"}'
  unplug
fi

seat_rule off
stop_driver
echo "vm: web: $failures failed"
[ $failures -eq 0 ]
