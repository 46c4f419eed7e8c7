# shellcheck shell=sh
# The page's root in the guest: what the page's scenarios and its measurement
# share; sourced. Chromium and node are the host's, in its root
# (scripts/vm/host-root.sh); the policy that grants the page the controllers is
# written here; tests/web/vm-page.js drives one headless Chromium, as the user,
# through commands on a FIFO.
. /host-root.sh
WEB=/opt/morvane-web
PORT=8080
USER_ID=65534
SEAT_RULE=/etc/udev/rules.d/73-vm-seat.rules

setup() {
  host_root || return 1
  ip addr add 127.0.0.1/8 dev lo 2>/dev/null; ip link set lo up || return 1
  mkdir -p $R$WEB && cp -r $WEB/. $R$WEB/ || return 1
  mkdir -p $R/dev/shm && mount -t tmpfs -o mode=1777 shm $R/dev/shm || return 1
  # The policy, in a tmpfs over the host's /etc/chromium (kept as it was there).
  mkdir -p /tmp/chromium-etc && cp -r $R/etc/chromium/. /tmp/chromium-etc/ 2>/dev/null
  mount -t tmpfs -o mode=755 chromium-etc $R/etc/chromium && cp -r /tmp/chromium-etc/. $R/etc/chromium/ || return 1
  mkdir -p $R/etc/chromium/policies/managed
  printf '{"WebHidAllowDevicesForUrls": [{"devices": [{"vendor_id": %d}], "urls": ["http://localhost:%d"]}]}\n' \
    0x3A73 $PORT >$R/etc/chromium/policies/managed/morvane.json
}

# The driver, as the user, for the whole tier.
start_driver() { # SECONDS
  rm -f /tmp/web.in && mkfifo /tmp/web.in
  timeout -k 10 "$1" chroot $R /usr/bin/setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups \
    /usr/bin/env -i PATH=/usr/bin HOME=/tmp LANG=C.UTF-8 TMPDIR=/tmp \
    "$(cat $WEB/node-path)" $WEB/vm-page.js $WEB/site $PORT $S </tmp/web.in >/tmp/web.out 2>&1 &
  DRIVER_PID=$!
  exec 3>/tmp/web.in
}
asked=0
# One command; true when it went as it must. Its answer in /tmp/answer.
ask() { # TENTHS JSON
  asked=$((asked + 1))
  echo "$asked $2" >&3
  if ! wait_for "$1" grep -q "^$asked \(ok\|fail\) " /tmp/web.out; then
    { echo "no answer within $(($1 / 10)) s to $2"; tail -n 30 /tmp/web.out; } >/tmp/answer
    return 1
  fi
  # The answer's line, and the lines that go on from it.
  awk -v id="$asked" 'index($0, id " ") == 1 { on = 1; sub(/^[0-9]+ (ok|fail) /, ""); print; next }
    on && /^    / { print; next } { on = 0 }' /tmp/web.out >/tmp/answer
  grep -q "^$asked ok " /tmp/web.out
}
answer() { head -n 1 /tmp/answer; }
# Until the driver has Chromium up; bounded.
driver_up() {
  wait_for 3200 grep -q '^web: Chromium up' /tmp/web.out
}
stop_driver() {
  echo '0 {"do":"quit"}' >&3
  exec 3>&-
  wait $DRIVER_PID
}
node_owner() { [ "$(stat -c %u "$NODE" 2>/dev/null)" = "$1" ]; }
# The seat's user gets the node, as logind's ACL gives it where the packaged
# rule's uaccess tag applies (which names USB ids that a uhid device lacks).
seat_rule() { # on or off
  if [ "$1" = on ]; then
    echo 'KERNEL=="hidraw*", KERNELS=="0003:3A73:710[CE].*", OWNER="nobody"' >$SEAT_RULE
  else
    rm -f $SEAT_RULE
  fi
  udevadm control --reload
}
