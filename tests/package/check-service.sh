#!/usr/bin/env bash
# The station's service as a system would take it: the template unit checked by
# systemd's own verifier for a firmware file's instance, in a scratch root that
# holds the program where the unit names it; the user and group made by
# systemd-sysusers from the packaged file; and the udev rule giving the
# controllers to that group.
# usage: check-service.sh PROGRAM PACKAGING_DIR
set -euo pipefail
program=$1
packaging=$2
fail() { echo "check-service: $*" >&2; exit 1; }
for tool in systemd-analyze systemd-sysusers systemd-escape; do
  command -v $tool >/dev/null || fail "$tool is missing: scripts/install-deps.sh tests installs systemd"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

unit=$packaging/systemd/morvane-station@.service
units=$scratch/usr/lib/systemd/system
mkdir -p "$scratch/usr/bin" "$units" "$scratch/etc"
cp "$program" "$scratch/usr/bin/morvane-update"
cp "$unit" "$units/"
# The targets every service is ordered against, as this system has them.
cp -L /usr/lib/systemd/system/*.target "$units/"

instance=$(systemd-escape --path /srv/firmware/pad.dat)
# A warning (an unknown key, a value that does not parse) leaves the status 0: any word is a fault.
if ! report=$(systemd-analyze verify --root="$scratch" --man=no "morvane-station@$instance.service" 2>&1) ||
   [ -n "$report" ]; then
  fail "systemd-analyze verify: $report"
fi

setting() { sed -n "s/^$1=//p" "$unit"; }
[ "$(setting Type)" = notify ] || fail "Type is not notify"
[ "$(setting NotifyAccess)" = main ] || fail "NotifyAccess is not main"
[ -n "$(setting WatchdogSec)" ] || fail "no WatchdogSec"
[ "$(setting Restart)" = on-failure ] || fail "Restart is not on-failure"
[[ $(setting ExecStart) == "/usr/bin/morvane-update station --yes --journal "*" %f" ]] ||
  fail "ExecStart does not run the station on the instance's file: $(setting ExecStart)"
[[ " $(setting SuccessExitStatus) " == *" 143 "* ]] || fail "a stop (143) would count as a failure"

user=$(setting User)
group=$(setting Group)
[ -n "$user" ] && [ "$user" != root ] || fail "the station runs as root"
# As the package's postinst runs it, on the file where the package puts it.
mkdir -p "$scratch/usr/lib/sysusers.d"
cp "$packaging/systemd/morvane-update.conf" "$scratch/usr/lib/sysusers.d/"
made=$(systemd-sysusers --root="$scratch" morvane-update.conf 2>&1) ||
  fail "systemd-sysusers refused morvane-update.conf: $made"
uid=$(awk -F: -v u="$user" '$1 == u { print $3 }' "$scratch/etc/passwd")
[ -n "$uid" ] && [ "$uid" != 0 ] || fail "sysusers makes no system user $user"
members=$(awk -F: -v g="$group" '$1 == g { print $4 }' "$scratch/etc/group")
[[ ",$members," == *",$user,"* ]] || fail "$user is not in group $group (members: $members)"
rules=$packaging/70-morvane-update.rules
ruled=$(grep -c "GROUP=\"$group\", MODE=\"0660\"" "$rules" || true)
[ "$ruled" = "$(grep -c '^KERNEL==' "$rules")" ] || fail "not every line of the udev rule gives the node to $group"
echo "check-service: morvane-station@$instance.service verifies; it runs as $user (uid $uid) in $group"
