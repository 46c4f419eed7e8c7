#!/usr/bin/env bash
# Builds the Windows installer of a build folder and runs it silently under Wine
# in a fresh prefix of its own: what lands where, what the installed command
# line does and where it keeps its log, and that the uninstall key's command,
# run as a deployment tool runs it, takes it all away before it returns 0. Once
# into the default folder (its QuietUninstallString), once into one chosen with
# /D= (its UninstallString with /S added, as tools add it).
# usage: check-installer.sh CMAKE BUILD_DIR VERSION SAMPLE_FIRMWARE REGISTERED_COMMAND
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd)
version=$3
sample=$4
registered_exe=$5

. "$(dirname "$0")/wine-scratch.sh" "$build/installer-check"
. "$(dirname "$0")/installer-prefix.sh"

cleanup() {
  end_scratch
}
trap cleanup EXIT
fail() { echo "check-installer: $*" >&2; exit 1; }

fresh_installer_prefix morvane_sample registered_command
cp "$setup" "$drive/morvane-update-setup.exe"
cp "$registered_exe" "$drive/registered_command.exe"

# A program in the prefix, bounded as scripts/wine-run.sh bounds it.
run() {
  timeout --kill-after=10 120 wine "$@"
}
# The Unix path of a folder under C:.
unix_path() {
  local rest=${1#C:\\}
  echo "$drive/${rest//\\//}"
}

# The uninstall key's command run by registered_command, then the deletions the
# next restart is to make, in one session of the prefix: a prefix's first
# process after its server ended runs them as a restart would.
printf '%s\r\n' '@C:\registered_command.exe "%~1" %2 100 %3' '@set rc=%errorlevel%' \
  '@reg query "HKLM\System\CurrentControlSet\Control\Session Manager" /v PendingFileRenameOperations' \
  '@exit /b %rc%' >"$drive/uninstall-as-tool.bat"

# Each case: the installer's arguments after /S, the folder it must use, and the
# uninstall key's value a tool runs with what it adds.
cases=(
  "|C:\\Program Files\\Morvane Update|QuietUninstallString|"
  "/D=C:\\Program Files\\Morvane Tools|C:\\Program Files\\Morvane Tools|UninstallString|/S"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args folder uninstall_value uninstall_extra <<<"$case"
  dir=$(unix_path "$folder")
  echo "== setup /S $args"

  rm -rf "$drive"/users/*/AppData/Local/morvane-update
  # Through cmd, as typed: /D= must stand last and unquoted, spaces and all, which
  # wine's own quoting of an argument would break. The server's end is the install's.
  run cmd /c "C:\\morvane-update-setup.exe /S $args" || fail "the silent install failed"
  timeout --kill-after=10 120 wineserver -w || fail "the install did not end within 120 s"

  for program in morvane-update morvane-update-gui; do
    [ -f "$dir/$program.exe" ] || fail "$program.exe is not in $folder"
  done
  cmp -s "$dir/morvane-update.exe" "$build/src/cli/morvane-update.exe" ||
    fail "the installed morvane-update.exe is not the one built"
  cmp -s "$dir/morvane-update-gui.exe" "$build/src/app/windows/morvane-update-gui.exe" ||
    fail "the installed morvane-update-gui.exe is not the one built"
  [ -f "$dir/uninstall.exe" ] || fail "no uninstall command in $folder"
  [ -f "$dir/uninstall-core.exe" ] || fail "no uninstaller in $folder"
  [ -f "$menu/Morvane Update.lnk" ] || fail "no Start-menu entry for the window"
  grep -aqF 'morvane-update-gui.exe' "$menu/Morvane Update.lnk" ||
    fail "the Start-menu entry does not start the window"

  listed || fail "no uninstall key"
  [ "$(reg_value DisplayName)" = "Morvane Update" ] || fail "DisplayName: '$(reg_value DisplayName)'"
  [ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion: '$(reg_value DisplayVersion)'"
  [ "$(reg_value Publisher)" = "Morvane" ] || fail "Publisher: '$(reg_value Publisher)'"
  [ "$(reg_value InstallLocation)" = "$folder" ] || fail "InstallLocation: '$(reg_value InstallLocation)'"
  [ "$(reg_value UninstallString)" = "\"$folder\\uninstall.exe\"" ] ||
    fail "UninstallString: '$(reg_value UninstallString)'"
  quiet=$(reg_value QuietUninstallString)
  [ "$quiet" = "\"$folder\\uninstall.exe\" /S" ] || fail "QuietUninstallString: '$quiet'"
  size=$(reg_value EstimatedSize)
  if ! [[ $size =~ ^0x[0-9a-f]+$ ]] || [ $((size)) -le 1000 ]; then fail "EstimatedSize (KB): '$size'"; fi

  shown=$(run "$folder\\morvane-update.exe" --version | tr -d '\r') ||
    fail "the installed morvane-update.exe --version failed"
  [ "$shown" = "morvane-update $version" ] || fail "--version said: $shown"
  run "$folder\\morvane-update.exe" flash --simulate --yes "$sample" ||
    fail "a simulated update with the installed program failed"
  # Under Program Files the log goes to the user's %LOCALAPPDATA%, never beside the program.
  logs=("$drive"/users/*/AppData/Local/morvane-update/1.txt)
  [ -s "${logs[0]}" ] || fail "no update log in %LOCALAPPDATA%\\morvane-update"
  [ "$(head -c 2 "${logs[0]}" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "the update log is not UTF-16LE"
  [ ! -e "$dir/1.txt" ] || fail "the update log was written in $folder"

  # What a deployment tool runs, as it runs it; by the time it returns 0 all is
  # gone, with nothing left to wait for.
  rc=0
  out=$(run cmd /c 'C:\uninstall-as-tool.bat' "${key#HKLM\\}" "$uninstall_value" $uninstall_extra </dev/null | tr -d '\r') ||
    rc=$?
  grep -E '^(running|exit)' <<<"$out"
  [ "$rc" = 0 ] || fail "the uninstall key's $uninstall_value ended with $rc: $out"
  [ ! -e "$dir" ] || fail "$folder is still there once the uninstall returned: $(ls -A "$dir")"
  [ ! -e "$menu" ] || fail "the Start-menu folder is still there: $(ls -A "$menu")"
  ! listed || fail "the uninstall key is still there"
  # The uninstall command, running to the end, left the folder by renaming itself
  # into the temporary folder, which the system empties of it at the next restart.
  grep -q 'PendingFileRenameOperations.*Temp\\morvane-uninstall-[0-9-]*\.exe' <<<"$out" ||
    fail "the uninstall command is not to be deleted at the next restart: $out"
done
# The restart then takes that too: nothing of ours is left anywhere in the prefix.
timeout --kill-after=10 120 wineboot -r >/dev/null 2>&1 || fail "the prefix did not restart"
timeout --kill-after=10 120 wineserver -w || fail "the restart did not end within 120 s"
left=$(find "$drive/Program Files" "$(dirname "$menu")" "$drive/users" "$drive/windows/temp" \
  \( -iname 'morvane-uninstall-*' -o -iname 'uninstall*.exe' -o -iname 'Morvane *' \) -print)
[ -z "$left" ] || fail "left after the restart: $left"
echo "check-installer: installed, ran and uninstalled $(basename "$setup") ($(stat -c %s "$setup") bytes)"
