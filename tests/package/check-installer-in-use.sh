#!/usr/bin/env bash
# The installer's guards, silent, under Wine in a fresh prefix of its own: an
# upgrade or an uninstall while an installed program is held open as Windows
# holds a running image (by file_holder, and once by the installed command line
# itself, running) ends non-zero with nothing changed and goes through once it
# is let go; an uninstall that cannot remove a file keeps the uninstaller, the
# shortcuts and the Add/Remove entry; a downgrade is refused unless asked for,
# with versions compared as numbers. Every uninstall is the uninstall key's own
# command, run as a deployment tool runs it (registered_command), whose exit code
# must be the uninstall's. Then the same boxes answered as a user would, by
# window_clicker, on the display the caller gives (xvfb-run).
# usage: check-installer-in-use.sh CMAKE BUILD_DIR VERSION FILE_HOLDER WINDOW_CLICKER SAMPLE_FIRMWARE
#        REGISTERED_COMMAND
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd)
version=$3
holder_exe=$4
clicker_exe=$5
sample=$6
registered_exe=$7

. "$(dirname "$0")/wine-scratch.sh" "$build/installer-in-use"
. "$(dirname "$0")/installer-prefix.sh"

held_pid=""
cleanup() {
  if [ -n "$held_pid" ]; then kill "$held_pid" 2>/dev/null || true; fi
  end_scratch
}
trap cleanup EXIT
fail() { echo "check-installer-in-use: $*" >&2; exit 1; }

fresh_installer_prefix file_holder window_clicker registered_command morvane_sample
cp "$setup" "$drive/setup.exe"
cp "$holder_exe" "$drive/file_holder.exe"
cp "$clicker_exe" "$drive/window_clicker.exe"
cp "$sample" "$drive/sample.dat"
cp "$registered_exe" "$drive/registered_command.exe"
folder='C:\Program Files\Morvane Update'
dir="$drive/Program Files/Morvane Update"
# The uninstall key's UninstallString, shown, for answered: from a batch file,
# since the quotes around the key would not pass through cmd /c unchanged.
printf '@C:\\registered_command.exe "%s" UninstallString 100\r\n@exit /b %%errorlevel%%\r\n' "${key#HKLM\\}" \
  >"$drive/uninstall-shown.bat"

# Every program's own end, then the prefix's: nothing the case started outlives it.
settle() {
  timeout --kill-after=10 120 wineserver -w || fail "the prefix's processes did not end within 120 s"
}
# The setup with /S and the given arguments; prints its exit code.
setup_rc() {
  local rc=0
  timeout --kill-after=10 120 wine cmd /c "C:\\setup.exe /S $*" </dev/null >/dev/null 2>&1 || rc=$?
  echo "$rc"
}
# The uninstall key's QuietUninstallString, run and waited for; prints its exit code.
uninstall_rc() {
  local rc=0
  timeout --kill-after=10 120 wine 'C:\registered_command.exe' "${key#HKLM\\}" QuietUninstallString 100 \
    </dev/null >"$scratch/uninstall.out" 2>&1 || rc=$?
  echo "$rc"
}
# What an upgrade or an uninstall may change: the files, the shortcuts, the entry.
state() {
  local file
  for file in morvane-update.exe morvane-update-gui.exe uninstall.exe uninstall-core.exe; do
    if [ -f "$dir/$file" ]; then echo "$file $(sha256sum <"$dir/$file" | cut -c1-16)"; else echo "$file absent"; fi
  done
  if [ -d "$menu" ]; then ls -A "$menu" | sed 's/^/menu: /'; fi
  if listed; then echo "entry $(reg_value DisplayVersion)"; else echo "no entry"; fi
}
# An earlier version as the setup finds it: other programs, another version in the entry.
make_installed() {
  local program
  for program in morvane-update.exe morvane-update-gui.exe; do
    printf 'an earlier build' >>"$dir/$program"
  done
  timeout --kill-after=10 60 wine reg add "$key" /v DisplayVersion /d "$1" /f /reg:64 </dev/null >/dev/null 2>&1 ||
    fail "cannot set DisplayVersion"
}
is_current() {
  cmp -s "$dir/morvane-update.exe" "$build/src/cli/morvane-update.exe" &&
    cmp -s "$dir/morvane-update-gui.exe" "$build/src/app/windows/morvane-update-gui.exe" &&
    [ "$(reg_value DisplayVersion)" = "$version" ]
}

# hold NAME [nodelete]: an installed file held open until release, bounded; the
# holder says when it holds it ("nodelete" and "reader" as file_holder takes
# them). "cli" instead runs the installed command line,
# waiting for a controller that never comes.
hold() {
  rm -f "$drive/release" "$scratch/held.out"
  if [ "$1" = cli ]; then
    timeout --kill-after=10 150 wine "$folder\\morvane-update.exe" flash --wait=120 'C:\sample.dat' \
      </dev/null >"$scratch/held.out" 2>&1 &
    held_pid=$!
    wait_for_line "Waiting up to"
  else
    timeout --kill-after=10 150 wine 'C:\file_holder.exe' "$folder\\$1" 'C:\release' 120 ${2:-} \
      </dev/null >"$scratch/held.out" 2>&1 &
    held_pid=$!
    wait_for_line "holding"
  fi
}
wait_for_line() {
  local tries
  for tries in $(seq 300); do
    grep -qF "$1" "$scratch/held.out" 2>/dev/null && return 0
    kill -0 "$held_pid" 2>/dev/null || fail "the holder ended first: $(cat "$scratch/held.out")"
    sleep 0.2
  done
  fail "the holder did not start within 60 s: $(cat "$scratch/held.out")"
}
# The holder must have held to the end: one that gave up early proves nothing.
release() {
  local rc=0
  if grep -qF "Waiting up to" "$scratch/held.out"; then
    kill -0 "$held_pid" 2>/dev/null || fail "the command line ended before it was let go: $(cat "$scratch/held.out")"
    kill "$held_pid"
    wait "$held_pid" || true
  else
    touch "$drive/release"
    wait "$held_pid" || rc=$?
    [ "$rc" = 0 ] || fail "the holder did not hold to the end (exit $rc): $(cat "$scratch/held.out")"
  fi
  held_pid=""
  settle
}

echo "== the first install"
[ "$(setup_rc)" = 0 ] || fail "the first silent install failed"
settle
is_current || fail "the first install is not $version: $(state)"

# Each case: what is held (file_holder's way, or the running command line) and
# the setup's exit code: 3 for a program running, 5 for a file it could not write.
upgrades=(
  "morvane-update-gui.exe|3"
  "morvane-update.exe|3"
  "cli|3"
  "uninstall.exe|5"
  "uninstall-core.exe|5"
)
for case in "${upgrades[@]}"; do
  held=${case%%|*}
  expected=${case#*|}
  echo "== an upgrade from 2.9 with $held held"
  make_installed 2.9
  before=$(state)
  hold "$held"
  rc=$(setup_rc)
  [ "$rc" = "$expected" ] || { release; fail "with $held held the setup's exit code was $rc, not $expected"; }
  after=$(state)
  release
  if [ "$expected" = 3 ]; then
    [ "$after" = "$before" ] || fail "with $held held the setup changed things: $(diff <(echo "$before") <(echo "$after"))"
  else
    # Both programs were written, but the entry, which says what is installed, was not.
    [ "$(reg_value DisplayVersion)" = 2.9 ] || fail "with $held held the entry says $(reg_value DisplayVersion)"
  fi
  rc=$(setup_rc)
  settle
  [ "$rc" = 0 ] || fail "once $held was let go the setup's exit code was $rc"
  is_current || fail "once $held was let go the upgrade did not take: $(state)"
done

# Versions about this one: each installed version, the arguments, the exit code
# (4: a downgrade refused). At 2.16 the last higher and the last lower ones are
# where a comparison of strings goes wrong.
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
downgrades=(
  "$((major + 1))||4"
  "$major.$minor.1||4"
  "$major.$((minor + 1))||4"
  "$major.1${minor//?/0}||4"
  "$major.1${minor//?/0}|/ALLOWDOWNGRADE|0"
  "$version||0"
  "$version.0||0"
  "$((major - 1)).99||0"
)
if [ "$minor" -gt 9 ]; then downgrades+=("$major.9||0"); fi
for case in "${downgrades[@]}"; do
  IFS='|' read -r installed args expected <<<"$case"
  echo "== $version over $installed${args:+ with $args}"
  make_installed "$installed"
  before=$(state)
  rc=$(setup_rc "$args")
  settle
  [ "$rc" = "$expected" ] || fail "$version over $installed${args:+ $args}: exit code $rc, not $expected"
  if [ "$expected" = 4 ]; then
    [ "$(state)" = "$before" ] || fail "the refused downgrade changed things: $(diff <(echo "$before") <(state))"
  else
    is_current || fail "$version over $installed${args:+ $args} did not take: $(state)"
  fi
done

# A program made read-only (by its user, or copied so from read-only media) is
# upgraded all the same, and removed by the last uninstall below: the look for a
# running program opens it for writing, which on Windows a read-only file alone
# fails. Wine run by root opens it all the same, so there this shows only that
# the attribute stops neither; run by another user it shows the open too.
read_only() {
  local program
  for program in morvane-update.exe morvane-update-gui.exe; do
    timeout --kill-after=10 60 wine cmd /c attrib +R "$folder\\$program" </dev/null >/dev/null 2>&1 ||
      fail "cannot make $program read-only"
    # Wine keeps the attribute as the file's lack of write permission.
    [ "$(stat -c %A "$dir/$program" | tr -cd w)" = "" ] || fail "attrib +R left $program writable"
  done
}
echo "== an upgrade from 2.9 with both programs read-only"
make_installed 2.9
read_only
rc=$(setup_rc)
settle
[ "$rc" = 0 ] || fail "with both programs read-only the setup's exit code was $rc"
is_current || fail "with both programs read-only the upgrade did not take: $(state)"

# The uninstall while a program runs, or a reader holds one: 3 and nothing removed.
for held in morvane-update-gui.exe cli "morvane-update.exe reader"; do
  echo "== an uninstall with $held held"
  before=$(state)
  hold $held
  rc=$(uninstall_rc)
  after=$(state)
  release
  [ "$rc" = 3 ] || fail "with $held held the uninstall's exit code was $rc, not 3"
  [ "$after" = "$before" ] || fail "with $held held the uninstall removed things: $(diff <(echo "$before") <(echo "$after"))"
done

# A program that can be written but not deleted, as under a scanner: the other
# goes, the uninstaller, the shortcuts and the entry stay (5), and a second
# uninstall once it is let go takes the rest.
echo "== an uninstall that cannot delete morvane-update-gui.exe"
hold morvane-update-gui.exe nodelete
rc=$(uninstall_rc)
after=$(state)
release
[ "$rc" = 5 ] || fail "with morvane-update-gui.exe undeletable the uninstall's exit code was $rc, not 5"
expected_after="morvane-update.exe absent
$(grep '^morvane-update-gui.exe ' <<<"$before")
$(grep '^uninstall.exe ' <<<"$before")
$(grep '^uninstall-core.exe ' <<<"$before")
menu: Morvane Update.lnk
menu: Uninstall Morvane Update.lnk
entry $version"
[ "$after" = "$expected_after" ] ||
  fail "with morvane-update-gui.exe undeletable: $(diff <(echo "$expected_after") <(echo "$after"))"

# answered COMMAND STEPS...: COMMAND (the setup, or the uninstall key's command) with
# no /S, its windows answered by window_clicker's STEPS; prints its exit code.
# The setup runs in setup_locale when it is set: Wine takes the user interface
# language from it. The clicker stays in UTF-8, which its arguments are in.
answered() {
  local command=$1 rc
  shift
  rm -f "$scratch/answered.rc"
  { rc=0
    env ${setup_locale:+LANG=$setup_locale LC_ALL=$setup_locale} timeout --kill-after=10 120 wine cmd /c "$command" \
      </dev/null >/dev/null 2>&1 || rc=$?
    echo "$rc" >"$scratch/answered.rc"; } &
  local pid=$!
  timeout --kill-after=10 120 wine 'C:\window_clicker.exe' "$@" </dev/null >"$scratch/clicker.out" 2>&1 ||
    fail "$command was not answered: $(cat "$scratch/clicker.out")"
  wait "$pid"
  cat "$scratch/answered.rc"
}
newer="newer than this setup's $version"
folder_page="in the following folder"
finish_page="has been installed on your computer"
in_use="is in use in $folder"

echo "== the setup over 2.100, asked and answered No, then Yes"
make_installed 2.100
before=$(state)
rc=$(answered 'C:\setup.exe' "$newer=7")
settle
[ "$rc" = 4 ] || fail "the downgrade answered No: exit code $rc, not 4"
[ "$(state)" = "$before" ] || fail "the downgrade answered No changed things: $(diff <(echo "$before") <(state))"
rc=$(answered 'C:\setup.exe' "$newer=6" "$folder_page=1" "$finish_page=1")
settle
[ "$rc" = 0 ] || fail "the downgrade answered Yes: exit code $rc"
is_current || fail "the downgrade answered Yes did not take: $(state)"

# The box's language follows the user's, as the window's does.
echo "== the same question in Chinese"
make_installed 2.100
before=$(state)
rc=$(setup_locale=zh_CN.UTF-8 answered 'C:\setup.exe' "比此安装程序的 $version 更新=7")
settle
[ "$rc" = 4 ] || fail "the downgrade answered No in Chinese: exit code $rc, not 4"
[ "$(state)" = "$before" ] || fail "the downgrade answered No in Chinese changed things"

# Retry while the window's file is held asks again; once it is let go, Retry goes on.
echo "== the setup over 2.9 with morvane-update-gui.exe held by a reader, retried"
make_installed 2.9
hold morvane-update-gui.exe reader
rc=$(answered 'C:\setup.exe' "$folder_page=1" "$in_use=4" "$in_use=0" 'touch:C:\release' \
  "writable:$folder\\morvane-update-gui.exe" "$in_use=4" "$finish_page=1")
release
[ "$rc" = 0 ] || fail "the setup retried once the file was let go: exit code $rc"
is_current || fail "the setup retried once the file was let go did not take: $(state)"

echo "== the uninstall with morvane-update-gui.exe held, cancelled"
before=$(state)
hold morvane-update-gui.exe
rc=$(answered 'C:\uninstall-shown.bat' "will be uninstalled from the following folder=1" "$in_use=2" \
  "not completed successfully=2")
after=$(state)
release
[ "$rc" = 3 ] || fail "the uninstall cancelled: exit code $rc, not 3"
[ "$after" = "$before" ] || fail "the uninstall cancelled removed things: $(diff <(echo "$before") <(echo "$after"))"

echo "== the uninstall once nothing is held, both programs read-only"
read_only
rc=$(uninstall_rc)
# Looked at as it returns, before anything it started could finish later.
[ ! -e "$dir" ] || fail "left in the folder once the uninstall returned: $(ls -A "$dir")"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there: $(ls -A "$menu")"
! listed || fail "the uninstall key is still there"
[ "$rc" = 0 ] || fail "the uninstall's exit code was $rc: $(cat "$scratch/uninstall.out")"
settle
echo "check-installer-in-use: ${#upgrades[@]} held upgrades, ${#downgrades[@]} versions, a read-only upgrade, 4 held uninstalls, 5 answered"
