# Shared by the Wine scripts (sourced): a private Wine prefix with a virtual
# desktop, and a private X server to show it on.
#
#   wine_prefix_init DIR   exports the Wine environment for the prefix DIR and
#                          creates the prefix when it does not exist yet
#   wine_display_start     starts Xvfb on a free display and exports DISPLAY
#   wine_stop              ends the prefix's processes and the X server

WINE_SCREEN=${WINE_SCREEN:-1024x768}

wine_prefix_init() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  # No .NET or Gecko installers when the prefix is made.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # ANSI code page 1252: the program's texts are Windows-1252.
  export LC_ALL=C.UTF-8
  if [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.tkx-desktop" ]; then
    return 0
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Without a window manager a maximised window keeps its default size;
  # inside a Wine virtual desktop it gets the whole work area.
  local reg="$WINEPREFIX/desktop.reg"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="Default"\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="%s"\n' \
    "$WINE_SCREEN" > "$reg"
  DISPLAY= wineboot -i >/dev/null 2>&1
  # Wine's own fonts where its programs look first: without Marlett the
  # caption buttons show letters instead of their symbols.
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  DISPLAY= wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tkx-desktop"
}

WINE_XVFB_PID=

wine_display_start() {
  local out
  out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${WINE_SCREEN}x24" -nolisten tcp 3>"$out" >/dev/null 2>&1 &
  WINE_XVFB_PID=$!
  local i
  for i in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$out")"
  rm -f "$out"
  [ "$DISPLAY" != ":" ] || { echo "Xvfb did not start" >&2; return 1; }
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  if [ -n "$WINE_XVFB_PID" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
    WINE_XVFB_PID=
  fi
}

# make_long_practice <make_practice> <folder>: a practice whose whole run
# lasts well over 20 seconds, from little disk: 16 realistic pictures, each
# linked into the picture folder of every one of 100 patients. No folder
# holds one file twice: the pictures of a folder are converted several at
# once, and a file held open under one name cannot be opened under another.
make_long_practice() {
  local generator=$1 folder=$2 kind number path
  rm -rf "$folder"
  "$generator" --out "$folder" --patients 100 --bench-xray 12 --bench-image 4 >/dev/null
  for kind in Xray Image; do
    find "$folder/TAVROW/$kind" -type f > "$folder/pictures.txt"
    for number in $(seq 1000 1099); do
      mkdir -p "$folder/TAVROW/$kind/$number"
      while IFS= read -r path; do
        [ -e "$folder/TAVROW/$kind/$number/$(basename "$path")" ] || ln "$path" "$folder/TAVROW/$kind/$number/"
      done < "$folder/pictures.txt"
    done
  done
  rm -f "$folder/pictures.txt"
}
