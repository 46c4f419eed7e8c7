# Wine's root in the guest: what the Wine scenarios and the soak share; sourced.
. /host-root.sh
W=$R
# Inside Wine's root, with nothing of this environment but what Wine needs.
wine_env="PATH=/usr/bin HOME=/root USER=root LANG=C.UTF-8 WINEPREFIX=/prefix WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=mscoree,mshtml="
in_root() { # SECONDS COMMAND...
  bound=$1; shift
  timeout -k 10 "$bound" chroot $W /usr/bin/env -i $wine_env "$@"
}
# Mounts Wine's root (the host's, scripts/vm/host-root.sh) and its prefix, and
# starts the one server every run shares.
setup() {
  host_root || return 1
  mkdir -p /wine-prefix /wine-upper $W/prefix $W/opt/morvane
  mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,cache=loose,ro" prefix /wine-prefix || return 1
  # The prefix stays as the host made it; what Wine writes stays in the guest.
  mount -t tmpfs -o mode=755 wineupper /wine-upper && mkdir /wine-upper/upper /wine-upper/work &&
    mount -t overlay -o lowerdir=/wine-prefix,upperdir=/wine-upper/upper,workdir=/wine-upper/work \
      wineprefix $W/prefix || return 1
  cp /opt/morvane-wine/morvane-update.exe $W/opt/morvane/
  # One server for every run; its system processes (the HID bus among them) stay with it.
  in_root 60 wineserver -p
}
