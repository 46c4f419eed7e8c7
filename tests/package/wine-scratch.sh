# Sourced by the installer's and the signing's checks: a Wine prefix of their own
# in a scratch folder, and its end. Sets WINEPREFIX and the quiet Wine settings.
# usage: . wine-scratch.sh SCRATCH_DIR
scratch=$1
export WINEPREFIX=$scratch/wine
export WINEDEBUG=-all
# No Mono or Gecko prompts, and no menu entries written into the real desktop's menus.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# Ends the prefix's server and removes the scratch folder.
end_scratch() {
  if [ -d "$WINEPREFIX" ]; then timeout 30 wineserver -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
