# Shared by the Wine scripts (sourced): which Windows build this host can
# run, a private Wine prefix with a virtual desktop, and a private X server to
# show it on.
#
#   wine_arch_select       sets WINE_ARCH (i686 or x86_64), WINE (the loader
#                          to call) and WINE_TOOLCHAIN, and says why in a line
#   wine_prefix_init DIR   exports the Wine environment for the prefix DIR and
#                          creates the prefix when it does not exist yet
#   wine_display_start     starts Xvfb on a free display and exports DISPLAY
#   wine_stop              ends the prefix's processes and the X server
#   wine_fail TEXT [LOG]   says what failed (with the end of LOG) and exits 1

WINE_SCREEN=${WINE_SCREEN:-1024x768}
WINE32_LOADER=${WINE32_LOADER:-/usr/lib/wine/wine}
WINE64_LOADER=${WINE64_LOADER:-/usr/lib/wine/wine64}

wine_fail() {
  echo "${0##*/}: FAILED: $1" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    tail -n 15 "$2" | sed 's/^/  | /' >&2
  fi
  exit 1
}

# The product is 32-bit, and it is tested as such wherever the host runs
# 32-bit code. Some hosts run 64-bit user code only (the kernel refuses i386
# programs with "Exec format error"): there the same programs are built for
# 64-bit Windows and run under Wine's 64-bit loader. The plain `wine` script
# takes the 32-bit loader whenever it is installed, so the loader is named
# here and exported as WINELOADER for the programs Wine starts itself.
# TKX_WINE_ARCH=i686|x86_64 forces either way.
wine_arch_select() {
  local why out
  case "${TKX_WINE_ARCH:-}" in
    i686|x86_64)
      WINE_ARCH=$TKX_WINE_ARCH
      why="forced by TKX_WINE_ARCH"
      ;;
    "")
      if [ ! -x "$WINE32_LOADER" ]; then
        WINE_ARCH=x86_64
        why="no 32-bit Wine loader at $WINE32_LOADER"
      elif out=$("$WINE32_LOADER" --version 2>&1); then
        WINE_ARCH=i686
        why="this host runs 32-bit programs ($out)"
      else
        WINE_ARCH=x86_64
        why="this host runs no 32-bit programs: $WINE32_LOADER says \"${out##*: }\""
      fi
      ;;
    *) wine_fail "TKX_WINE_ARCH must be i686 or x86_64, not '$TKX_WINE_ARCH'" ;;
  esac
  if [ "$WINE_ARCH" = i686 ]; then
    WINE=$WINE32_LOADER
  else
    WINE=$WINE64_LOADER
  fi
  [ -x "$WINE" ] || wine_fail "the Wine loader $WINE is missing (tools/install-deps.sh test)"
  export WINELOADER=$WINE
  WINE_TOOLCHAIN=mingw-$WINE_ARCH.cmake
  echo "${0##*/}: Windows build for $WINE_ARCH under $WINE: $why"
}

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
  local log="$WINEPREFIX.log"
  DISPLAY= "$WINE" wineboot -i >"$log" 2>&1 ||
    wine_fail "the Wine prefix $WINEPREFIX could not be made ($WINE wineboot -i, log $log)" "$log"
  # Wine's own fonts where its programs look first: without Marlett the
  # caption buttons show letters instead of their symbols.
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  DISPLAY= "$WINE" regedit /S "$("$WINE" winepath -w "$reg" 2>/dev/null)" >>"$log" 2>&1 ||
    wine_fail "the virtual desktop could not be set in $WINEPREFIX (regedit, log $log)" "$log"
  # The registry files are written when the server ends.
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] ||
    wine_fail "the Wine prefix $WINEPREFIX could not be made: no registry after wineboot (log $log)" "$log"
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
  [ "$DISPLAY" != ":" ] || wine_fail "Xvfb, the virtual X server, did not start"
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
# lasts well over 20 seconds even with 15 workers on a fast machine, from
# little disk: 16 realistic pictures, each linked into the picture folder of
# every one of 300 patients, so that the workers read the next patients'
# names of a file while the run deletes the names it has converted.
make_long_practice() {
  local generator=$1 folder=$2 kind number path
  rm -rf "$folder"
  "$generator" --out "$folder" --patients 300 --bench-xray 12 --bench-image 4 >/dev/null
  for kind in Xray Image; do
    find "$folder/TAVROW/$kind" -type f > "$folder/pictures.txt"
    for number in $(seq 1000 1299); do
      mkdir -p "$folder/TAVROW/$kind/$number"
      while IFS= read -r path; do
        [ -e "$folder/TAVROW/$kind/$number/$(basename "$path")" ] || ln "$path" "$folder/TAVROW/$kind/$number/"
      done < "$folder/pictures.txt"
    done
  done
  rm -f "$folder/pictures.txt"
}
