# shellcheck shell=sh
# The host's own programs in the guest (Wine, Chromium): a small root in tmpfs
# with the host's /usr and /etc, which arrive read-only over virtio-9p, and bin,
# lib, lib64, sbin as links into usr. Made once in a boot; every tier that runs
# the host's programs shares it, since a 9p tag can be mounted only once. Sourced.
R=/host
host_root() {
  [ -e /run/host-root ] && return 0
  for m in $(cat /modules/share/order); do
    insmod /modules/share/$m.ko || { echo "vm: cannot load $m"; return 1; }
  done
  mkdir -p $R
  mount -t tmpfs -o mode=755 hostroot $R || return 1
  mkdir -p $R/usr $R/etc $R/dev $R/proc $R/sys $R/run $R/tmp $R/data $R/opt $R/root
  for link in bin lib lib64 sbin; do ln -s usr/$link $R/$link; done
  p9="trans=virtio,version=9p2000.L,msize=262144,cache=loose,ro"
  mount -t 9p -o "$p9" usr $R/usr && mount -t 9p -o "$p9" etc $R/etc || return 1
  mount -o bind /dev $R/dev && mount -t proc proc $R/proc && mount -t sysfs sys $R/sys &&
    mount -o bind /run $R/run && mount -o bind /data $R/data && mount -t tmpfs -o mode=1777 tmp $R/tmp || return 1
  touch /run/host-root
}
