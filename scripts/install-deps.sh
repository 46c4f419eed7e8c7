#!/usr/bin/env bash
# Installs build and test dependencies from Debian's packages, by set:
#   cli      the command line and the simulated controller (what the demo needs)
#   gui      the Qt window
#   tests    the test suites, benchmarks and the package checks (systemd: its
#            verifier and sysusers for the station's service unit)
#   fuzz     the libFuzzer targets (clang)
#   vm       the kernel scenarios in QEMU, and the load they run beside
#   windows  the cross-built Windows programs, Wine to test them and the fonts
#            its prefixes name (scripts/wine-fonts.sh); the installer (NSIS),
#            signing (osslsigncode; openssl makes the signing test's certificates)
#            and rsvg-convert for scripts/make-windows-icon.py
#   web      the page: emscripten (with binaryen's optimiser) builds the core to
#            WebAssembly; headless Chromium runs the page's tests
# With no set named, every set.
set -euo pipefail

declare -A sets=(
  [cli]="build-essential cmake ninja-build pkg-config libhidapi-dev libudev-dev libsystemd-dev nlohmann-json3-dev nettle-dev"
  [gui]="qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 fonts-arphic-gbsn00lp"
  [tests]="libgtest-dev libgmock-dev googletest libbenchmark-dev lintian appstream desktop-file-utils xvfb xauth time dbus-daemon python3-dbusmock tmux imagemagick fonts-dejavu-core systemd"
  [fuzz]="clang libclang-rt-14-dev"
  [vm]="qemu-system-x86 busybox-static cpio xz-utils stress-ng"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine fonts-arphic-gbsn00lp fonts-arphic-uming xvfb xauth zip nsis osslsigncode openssl librsvg2-bin"
  [web]="emscripten binaryen chromium"
)
order=(cli gui tests fuzz vm windows web)
defaults=(cli gui tests fuzz vm windows web)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${defaults[@]}")
packages=()
for name in "${wanted[@]}"; do
  if [ -z "${sets[$name]+set}" ]; then
    echo "install-deps: no set '$name' (sets: ${order[*]})" >&2
    exit 2
  fi
  # Every set builds on the command line's tool chain.
  read -r -a listed <<<"${sets[cli]} ${sets[$name]}"
  packages+=("${listed[@]}")
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
