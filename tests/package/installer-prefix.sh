# Sourced by the installer's checks, after wine-scratch.sh and once `cmake`, `build`,
# `version`, `fail` and `cleanup` are set: the installer built and a fresh prefix
# to run it in, and the uninstall key it writes.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane Update'

# Builds the installer and the given targets; sets `setup`, and `drive` and `menu`
# in a prefix made anew.
fresh_installer_prefix() {
  "$cmake" --build "$build" --target windows-installer "$@" || fail "building the installer failed"
  setup=$build/morvane-update-$version-windows-x64-setup.exe
  [ -f "$setup" ] || fail "no $setup"
  cleanup
  mkdir -p "$scratch"
  timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || fail "the prefix was not set up"
  drive=$WINEPREFIX/drive_c
  menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Morvane Update"
}

# One value of the uninstall key in the 64-bit view, as `reg query` prints it;
# empty when missing, for the caller to say which.
reg_value() {
  { timeout --kill-after=10 60 wine reg query "$key" /v "$1" /reg:64 2>/dev/null </dev/null || true; } |
    tr -d '\r' | sed -n "s/^ *$1 \+REG_[A-Z_]\+ \+//p"
}
# Whether the 64-bit view lists the uninstall key among its siblings; a failed
# query is a failure, not an absent key.
listed() {
  local keys
  keys=$(timeout --kill-after=10 60 wine reg query "${key%\\*}" /reg:64 </dev/null | tr -d '\r') ||
    fail "cannot list ${key%\\*}"
  grep -qxF "HKEY_LOCAL_MACHINE${key#HKLM}" <<<"$keys"
}
