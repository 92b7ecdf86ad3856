#!/usr/bin/env bash
# Screenshots of TavroKX.exe under Wine for the README: the main window, the
# transfer dialog, the final message of a run on a generated practice, the
# about box, and the progress panel of a longer run, during the run and once
# stopped, as PNG files.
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

trap wine_stop EXIT
wine_prefix_init "$build/wineprefix"
wine_display_start
mkdir -p "$out"

rm -rf "$WINEPREFIX/drive_c/TAVROW" "$WINEPREFIX/drive_c/KX"
native=$(realpath -m "${NATIVE_BUILD:-$root/build}")
if [ -x "$native/bin/make_practice" ]; then
  "$native/bin/make_practice" --out "$WINEPREFIX/drive_c" --patients 8 >/dev/null
  # A run long enough to show its progress panel.
  make_long_practice "$native/bin/make_practice" "$WINEPREFIX/drive_c/TKXLONG"
fi

coproc SHOTS { "$WINE" "$build/bin/gui_screenshots.exe" 2>/dev/null; }
pid=$SHOTS_PID
exec {from}<&"${SHOTS[0]}" {to}>&"${SHOTS[1]}"
while IFS= read -r line <&"$from"; do
  line=${line%$'\r'}
  case $line in
    "SHOT "*)
      import -window root "$out/${line#SHOT }.png"
      echo "screenshot: $out/${line#SHOT }.png"
      echo ok >&"$to"
      ;;
    *) echo "$line" ;;
  esac
done
wait "$pid"
