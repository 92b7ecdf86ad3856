#!/usr/bin/env bash
# Cross-builds the project for 32-bit Windows and runs its tests under Wine:
# the core suites (label wine) and TavroKX.exe driven through its windows
# (label gui) on a private X server.
#   tools/wine-test.sh [build dir]      default: build-win
# JOBS sets the build's parallelism. NATIVE_BUILD (default: build) is the
# native build whose make_practice, when built, gives the GUI run a sample
# practice with pictures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
jobs=${JOBS:-$(nproc)}
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"

for tool in i686-w64-mingw32-g++-posix wine Xvfb; do
  command -v "$tool" >/dev/null || { echo "wine-test: $tool is missing (tools/install-deps.sh test)" >&2; exit 1; }
done

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_WERROR=ON -DTKX_TESTS=ON -DTKX_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)

# Executables that need a DLL Windows does not have would not start on a
# bare Windows.
bash "$root/tools/check-dlls.sh" "$build"/bin/*.exe "$build"/bin/console/*.exe

trap wine_stop EXIT
wine_prefix_init "$build/wineprefix"
wine_display_start

native=$(realpath -m "${NATIVE_BUILD:-$root/build}")
if [ -x "$native/bin/make_practice" ]; then
  practice="$WINEPREFIX/drive_c/TKXPRACTICE"
  rm -rf "$practice"
  "$native/bin/make_practice" --out "$practice" --patients 8 >/dev/null
  export TKX_PRACTICE='C:\TKXPRACTICE'
  make_long_practice "$native/bin/make_practice" "$WINEPREFIX/drive_c/TKXLONG"
  export TKX_LONG_PRACTICE='C:\TKXLONG'
fi
ctest --test-dir "$build" --output-on-failure -L 'wine|gui' -j "$jobs"
echo "wine-test: build $((built - start)) s, Wine tests $(($(date +%s) - built)) s"
