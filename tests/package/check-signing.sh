#!/usr/bin/env bash
# Configures a build of its own that signs, with throw-away certificates, and
# checks the signature on every file the build signs: both programs, the
# uninstall command, the setup, and the uninstaller the setup writes (the setup run silently under Wine in a
# prefix of its own). Once with osslsigncode and a certificate whose key has a
# password, once through a signing command of the packager's; and that BUILD_DIR,
# when it is not told to sign, signed nothing.
# usage: check-signing.sh CMAKE SOURCE_DIR BUILD_DIR VERSION BUILD_DIR_SIGNS
set -euo pipefail
cmake=$1
source=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
version=$4
build_signs=$5

. "$(dirname "$0")/wine-scratch.sh" "$build/signing-check"
tree=$scratch/build

cleanup() {
  end_scratch
}
trap cleanup EXIT
fail() { echo "check-signing: $*" >&2; exit 1; }

programs=(src/cli/morvane-update.exe src/app/windows/morvane-update-gui.exe src/uninstall/windows/uninstall.exe)
setup=morvane-update-$version-windows-x64-setup.exe

# FILE is signed, the signature matches its contents, and its signer is the one
# certificate CERT (the only root the check trusts).
signed_by() {
  local cert=$1 file=$2 out
  out=$(osslsigncode verify -CAfile "$cert" -in "$file" 2>&1) ||
    fail "$file is not signed by $(openssl x509 -noout -subject -in "$cert"):"$'\n'"$out"
  echo "signed: $(basename "$file"), $(grep -m1 'Subject:' <<<"$out" | sed 's/^[[:space:]]*//')"
}
not_signed_by() {
  ! osslsigncode verify -CAfile "$1" -in "$2" >/dev/null 2>&1 || fail "$2 still carries $1's signature"
}

if [ "$build_signs" = OFF ]; then
  for program in "${programs[@]}"; do
    out=$(osslsigncode verify -in "$build/$program" 2>&1 || true)
    grep -q "No signature found" <<<"$out" || fail "$program of a build not told to sign is signed:"$'\n'"$out"
  done
  echo "unsigned: the programs of $build"
fi

cleanup
mkdir -p "$scratch"
# A: osslsigncode's own, its key behind a password that only a file holds.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$password" >"$scratch/a.pass"
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Morvane signing test A/O=Morvane test" \
  -keyout "$scratch/a.key" -passout "file:$scratch/a.pass" -out "$scratch/a.pem" 2>/dev/null ||
  fail "cannot make certificate A"
# B: the packager's command's.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Morvane signing test B/O=Morvane test" \
  -keyout "$scratch/b.key" -out "$scratch/b.pem" 2>/dev/null || fail "cannot make certificate B"
cat >"$scratch/sign-b.sh" <<EOF
#!/bin/sh
# usage: sign-b.sh LOG FILE; signs FILE in place with B, and notes its name in LOG.
set -e
basename "\$2" >>"\$1"
osslsigncode sign -h sha256 -certs "$scratch/b.pem" -key "$scratch/b.key" -in "\$2" -out "\$2.b" >/dev/null
mv "\$2.b" "\$2"
EOF
chmod +x "$scratch/sign-b.sh"

build_signed() {
  "$cmake" --build "$tree" -j4 --target morvane-update morvane-update-gui morvane-uninstall windows-installer \
    >"$scratch/build.log" 2>&1 ||
    fail "the signing build failed:"$'\n'"$(tail -n 40 "$scratch/build.log")"
}

echo "== osslsigncode, certificate A"
configured=$("$cmake" -S "$source" -B "$tree" -G Ninja --toolchain "$source/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF \
  -DMORVANE_SIGN_CERT="$scratch/a.pem" -DMORVANE_SIGN_KEY="$scratch/a.key" \
  -DMORVANE_SIGN_PASS_FILE="$scratch/a.pass" 2>&1) || fail "configuring the signing build failed:"$'\n'"$configured"
grep -F -- "-- Signing: " <<<"$configured"
# Without a time stamp URL the signatures end with the certificate: said once, not per file.
[ "$(grep -c "will not outlive the certificate" <<<"$configured")" -eq 1 ] ||
  fail "signing without a time stamp did not say once that the signatures end with the certificate:"$'\n'"$configured"
build_signed
for file in "${programs[@]}" "$setup"; do signed_by "$scratch/a.pem" "$tree/$file"; done
! grep -rqF -- "$password" "$tree" || fail "the key's password is written in the build tree"

# The uninstaller exists only once the setup has written it.
timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || fail "the prefix was not set up"
drive=$WINEPREFIX/drive_c
cp "$tree/$setup" "$drive/setup.exe"
timeout --kill-after=10 120 wine cmd /c "C:\\setup.exe /S" || fail "the silent install failed"
timeout --kill-after=10 120 wineserver -w || fail "the install did not end within 120 s"
installed="$drive/Program Files/Morvane Update"
for file in uninstall.exe uninstall-core.exe; do
  [ -f "$installed/$file" ] || fail "the setup wrote no $file"
  signed_by "$scratch/a.pem" "$installed/$file"
done

echo "== the packager's command, certificate B"
log=$scratch/signed.log
configured=$("$cmake" -S "$source" -B "$tree" -UMORVANE_SIGN_CERT -UMORVANE_SIGN_KEY -UMORVANE_SIGN_PASS_FILE \
  -DMORVANE_SIGN_COMMAND="\"$scratch/sign-b.sh\" \"$log\"" 2>&1) || fail "configuring the command failed:"$'\n'"$configured"
grep -F -- "-- Signing: " <<<"$configured"
# A packager's command may time-stamp as it signs: nothing is said about it.
! grep -q "will not outlive the certificate" <<<"$configured" ||
  fail "a signing command of the packager's was warned about time stamps"
build_signed
for file in "${programs[@]}" "$setup"; do
  signed_by "$scratch/b.pem" "$tree/$file"
  not_signed_by "$scratch/a.pem" "$tree/$file"
done
# Each file once, and one more: the uninstaller, under the name makensis gave it.
[ "$(wc -l <"$log")" -eq 5 ] || fail "the command signed other than five files:"$'\n'"$(cat "$log")"
for name in morvane-update.exe morvane-update-gui.exe uninstall.exe "$setup"; do
  [ "$(grep -cxF -- "$name" "$log")" -eq 1 ] || fail "the command did not sign $name once:"$'\n'"$(cat "$log")"
done
echo "the command signed: $(tr '\n' ' ' <"$log")"
echo "check-signing: the programs, the uninstall command, the setup and its uninstaller signed, both ways"
