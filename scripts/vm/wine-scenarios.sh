#!/bin/sh
# The Windows command line under Wine against uhid controllers, after the Linux
# scenarios of the same boot. Wine is the host's: its /usr and /etc arrive over
# virtio-9p into a small root of their own, with the prefix made on the host
# under a tmpfs overlay. One wineserver, kept alive, serves every run, so Wine's
# start under emulation is paid once; every controller reaches Wine as an
# arrival through its udev bus, as a real one plugged in would.
S='Z:\data\sample.dat'
W=/wine
SCENARIOS=wine
UHID_SECONDS=360
. /common.sh
plug() { plug_uhid "$@"; }
unplug() { unplug_uhid; }

# Inside Wine's root, with nothing of this environment but what Wine needs.
wine_env="PATH=/usr/bin HOME=/root USER=root LANG=C.UTF-8 WINEPREFIX=/prefix WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=mscoree,mshtml="
in_root() { # SECONDS COMMAND...
  bound=$1; shift
  timeout -k 10 "$bound" chroot $W /usr/bin/env -i $wine_env "$@"
}
# Runs the .exe with a bound; output in /tmp/out, status in $rc, seconds in $took.
run() {
  start=$(date +%s)
  in_root 300 wine /opt/morvane/morvane-update.exe "$@" >/tmp/out 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  # A Windows console program ends its lines with CR LF.
  sed -i 's/\r$//' /tmp/out
}
show() { sed 's/^/    | /' /tmp/out; sed 's/^/    uhid| /' /tmp/uhid.out; }

# --- Wine's root ---
setup() {
  for m in $(cat /modules/wine/order); do
    insmod /modules/wine/$m.ko || { echo "vm: cannot load $m"; return 1; }
  done
  mkdir -p $W /wine-prefix /wine-upper
  mount -t tmpfs -o mode=755 wineroot $W || return 1
  mkdir -p $W/usr $W/etc $W/dev $W/proc $W/sys $W/run $W/tmp $W/data $W/prefix $W/opt/morvane $W/root
  for link in bin lib lib64 sbin; do ln -s usr/$link $W/$link; done
  p9="trans=virtio,version=9p2000.L,msize=262144,cache=loose,ro"
  mount -t 9p -o "$p9" usr $W/usr && mount -t 9p -o "$p9" etc $W/etc &&
    mount -t 9p -o "$p9" prefix /wine-prefix || return 1
  # The prefix stays as the host made it; what Wine writes stays in the guest.
  mount -t tmpfs -o mode=755 wineupper /wine-upper && mkdir /wine-upper/upper /wine-upper/work &&
    mount -t overlay -o lowerdir=/wine-prefix,upperdir=/wine-upper/upper,workdir=/wine-upper/work \
      wineprefix $W/prefix || return 1
  mount -o bind /dev $W/dev && mount -t proc proc $W/proc && mount -t sysfs sys $W/sys &&
    mount -o bind /run $W/run && mount -o bind /data $W/data && mount -t tmpfs -o mode=1777 tmp $W/tmp || return 1
  cp /opt/morvane-wine/morvane-update.exe $W/opt/morvane/
  # One server for every run; its system processes (the HID bus among them) stay with it.
  in_root 60 wineserver -p
}

if ! setup; then
  fail "Wine's root" "the 9p shares or the overlay could not be mounted"
  exit 1
fi

# --- nothing plugged in; brings Wine up, its services and HID bus included ---
# Nothing is plugged in while Wine first comes up: a controller present then was
# once listed but could not be opened ("Path not found"). The output is shown:
# Wine's own services sometimes fault on this first start (see the README).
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
  run --trace list
  if [ $rc -eq 0 ] && grep -qi "^\\\\\\\\?\\\\hid#vid_3a73&pid_$pid.*  0x$pid\$" /tmp/out &&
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
  run flash "$S" --yes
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
run flash "$S" --yes
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && [ $rc -ne 137 ] && has "Updated failed!" &&
   has "Cause: the controller was unplugged" && [ $took -le 60 ]; then
  pass "unplugged mid-flash: status $rc after $took s"
  grep "Cause:" /tmp/out | sed 's/^/    | /'
else
  fail "unplugged mid-flash" "status $rc after $took s"; show
fi
unplug

in_root 30 wineserver -k
echo "vm: wine: $failures failed"
[ $failures -eq 0 ]
