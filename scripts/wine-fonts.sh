#!/usr/bin/env bash
# Gives the Wine prefix WINEPREFIX the same fonts on every machine, whatever
# else the machine has, by naming them in the prefix's font replacements:
#   宋体 (the dialog template's font)        AR PL SungtiL GB  (fonts-arphic-gbsn00lp)
#   SimSun, NSimSun (what Wine's Chinese     AR PL UMing CN    (fonts-arphic-uming:
#     locale gives "MS Shell Dlg": the          Latin and Chinese, as SimSun has)
#     caption, the message boxes)
#   Arial (where Wine looks when a face      Tahoma            (Wine's own, fonts-wine)
#     lacks a request's character set)
# Without them Wine took the first face it found for SimSun, and the Chinese
# window's caption, hence its size, followed the machine's fonts. Replacements,
# unlike FontSubstitutes, survive Wine's rewrite of the substitutes when the
# prefix first starts in another locale. The packages are in
# scripts/install-deps.sh's windows set.
# Usage: WINEPREFIX=DIR scripts/wine-fonts.sh   (after wineboot -i)
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the prefix}"
for font in /usr/share/wine/fonts/tahoma.ttf /usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf \
  /usr/share/fonts/truetype/arphic/uming.ttc; do
  [ -e "$font" ] || { echo "wine-fonts: $font is missing; run scripts/install-deps.sh windows" >&2; exit 2; }
done
replace() { # FACE REPLACEMENT
  timeout --kill-after=10 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$1" /d "$2" /f >/dev/null 2>&1
}
replace 宋体 "AR PL SungtiL GB"
for face in SimSun NSimSun 新宋体; do replace "$face" "AR PL UMing CN"; done
replace Arial Tahoma
# Wine's own faces (Tahoma, the caption buttons' Marlett) as Windows has them.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# The registry reaches the prefix's files only when the server ends.
timeout 60 wineserver -w || true
grep -q '^"SimSun"="AR PL UMing CN"' "$WINEPREFIX/user.reg" ||
  { echo "wine-fonts: the replacements did not reach $WINEPREFIX" >&2; exit 1; }
