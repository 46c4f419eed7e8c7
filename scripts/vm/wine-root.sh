# Wine's root in the guest: what the Wine scenarios and the soak share; sourced.
W=/wine
# Inside Wine's root, with nothing of this environment but what Wine needs.
wine_env="PATH=/usr/bin HOME=/root USER=root LANG=C.UTF-8 WINEPREFIX=/prefix WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=mscoree,mshtml="
in_root() { # SECONDS COMMAND...
  bound=$1; shift
  timeout -k 10 "$bound" chroot $W /usr/bin/env -i $wine_env "$@"
}
# Mounts Wine's root and starts the one server every run shares.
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
