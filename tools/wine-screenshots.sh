#!/usr/bin/env bash
# Screenshots of TavroKX.exe under Wine for the README: the main window, the
# transfer dialog, the final message of a run on a generated practice, the
# about box, and the progress panel of a longer run, during the run and once
# stopped, as PNG files, at 96 and at 144 DPI (100 % and 150 %): <name>-96dpi.png
# and <name>-144dpi.png. Wine takes the scale from HKCU\Control Panel\Desktop,
# value LogPixels, when a program starts; the prefix's value is put back at
# the end.
#   tools/wine-screenshots.sh [windows build dir] [output dir]
# defaults: build-win and docs/screenshots. NATIVE_BUILD (default: build)
# gives make_practice for a practice with pictures. On a host that runs no
# 32-bit code the pictures come from the 64-bit build in <build dir>64, as in
# tools/wine-test.sh (TKX_WINE_ARCH forces either way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
out=$(realpath -m "${2:-$root/docs/screenshots}")
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"

wine_arch_select
[ "$WINE_ARCH" = i686 ] || build=${build}64
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$WINE_TOOLCHAIN" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_TESTS=ON -DTKX_TOOLS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target TavroKX gui_screenshots

wine_prefix_init "$build/wineprefix"
desktop='HKCU\Control Panel\Desktop'
saved=$("$WINE" reg query "$desktop" /v LogPixels 2>/dev/null | sed -n 's/.*REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p' | tr -d '\r')
restore_scale() {
  if [ -n "$saved" ]; then
    "$WINE" reg add "$desktop" /v LogPixels /t REG_DWORD /d $((16#$saved)) /f >/dev/null 2>&1 || true
  else
    "$WINE" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true
  fi
  wine_stop
}
trap restore_scale EXIT
wine_display_start
mkdir -p "$out"

native=$(realpath -m "${NATIVE_BUILD:-$root/build}")
if [ -x "$native/bin/make_practice" ]; then
  # A run long enough to show its progress panel.
  make_long_practice "$native/bin/make_practice" "$WINEPREFIX/drive_c/TKXLONG"
fi

for dpi in 96 144; do
  "$WINE" reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    wine_fail "cannot set LogPixels to $dpi in $WINEPREFIX"
  # Each pass converts (and so removes) the practice's pictures: a new one.
  rm -rf "$WINEPREFIX/drive_c/TAVROW" "$WINEPREFIX/drive_c/KX"
  if [ -x "$native/bin/make_practice" ]; then
    "$native/bin/make_practice" --out "$WINEPREFIX/drive_c" --patients 8 >/dev/null
  fi
  coproc SHOTS { "$WINE" "$build/bin/gui_screenshots.exe" 2>/dev/null; }
  pid=$SHOTS_PID
  exec {from}<&"${SHOTS[0]}" {to}>&"${SHOTS[1]}"
  while IFS= read -r line <&"$from"; do
    line=${line%$'\r'}
    case $line in
      "SHOT "*)
        file="$out/${line#SHOT }-${dpi}dpi.png"
        import -window root "$file"
        echo "screenshot: $file"
        echo ok >&"$to"
        ;;
      *) echo "$line" ;;
    esac
  done
  wait "$pid"
  exec {from}<&- {to}>&-
done
