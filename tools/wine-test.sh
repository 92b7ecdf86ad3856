#!/usr/bin/env bash
# Cross-builds the project for Windows and runs its tests under Wine: the
# core suites (label wine) and TavroKX.exe driven through its windows (label
# gui) on a private X server, then the native build's tests of the Windows
# console program (label wine there), which judge its targets with libtiff.
#
# The product is 32-bit and is always built, with its DLL and PE format
# checks. Where the host runs 32-bit programs the tests run on that build.
# Where it does not (see wine_arch_select in tools/wine-env.sh), the same
# programs and tests are built a second time for 64-bit Windows and run under
# Wine's 64-bit loader. TKX_WINE_ARCH=i686|x86_64 forces either way.
#
#   tools/wine-test.sh [build dir]      default: build-win
# The 64-bit build goes to <build dir>64. JOBS sets the build's parallelism.
# NATIVE_BUILD (default: build) is the native build whose make_practice,
# when built, gives the GUI run a sample practice with pictures, and whose
# wine-labelled tests run the Windows tavrokx.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build32=$(realpath -m "${1:-$root/build-win}")
jobs=${JOBS:-$(nproc)}
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"

wine_arch_select
tools=(i686-w64-mingw32-g++-posix Xvfb)
[ "$WINE_ARCH" = x86_64 ] && tools+=(x86_64-w64-mingw32-g++-posix)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || wine_fail "$tool is missing (tools/install-deps.sh test)"
done

# configure_and_build <arch> <dir> [target...]: a build with the tests, all
# of it or the targets named.
configure_and_build() {
  local arch=$1 dir=$2 log
  shift 2
  mkdir -p "$dir"
  log="$dir/configure.log"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_WERROR=ON -DTKX_TESTS=ON -DTKX_TOOLS=OFF >"$log" 2>&1 ||
    wine_fail "configuring the $arch Windows build in $dir" "$log"
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}" ||
    wine_fail "building the $arch Windows programs in $dir"
}

start=$(date +%s)
if [ "$WINE_ARCH" = i686 ]; then
  configure_and_build i686 "$build32"
  build=$build32
else
  configure_and_build i686 "$build32" TavroKX tavrokx
  build=${build32}64
  configure_and_build x86_64 "$build"
fi
built=$(date +%s)

# The product must start on a bare 32-bit Windows: no DLL that Windows does
# not have, and the 32-bit PE format.
bash "$root/tools/check-dlls.sh" --format pei-i386 "$build32/bin/TavroKX.exe" "$build32/bin/console/tavrokx.exe" ||
  wine_fail "the 32-bit programs' DLL or PE format check"
# ... and that check sees the large-address flag: a copy with it cleared fails.
unflagged=$(mktemp -d)
cp "$build32/bin/console/tavrokx.exe" "$unflagged/"
python3 "$root/tools/pe_flag.py" clear-large-address "$unflagged/tavrokx.exe"
if bash "$root/tools/check-dlls.sh" --format pei-i386 "$unflagged/tavrokx.exe" 2>/dev/null; then
  wine_fail "the PE check took a 32-bit program that is not large-address aware"
fi
rm -rf "$unflagged"
bash "$root/tools/check-dlls.sh" "$build"/bin/*.exe "$build"/bin/console/*.exe ||
  wine_fail "the DLL check of the test programs in $build"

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
# The GUI's long run writes about 2 GiB of targets: on a fuller disk its
# pictures fail to convert, and the test cannot tell why.
free_kib=$(df -Pk "$WINEPREFIX" | awk 'NR == 2 {print $4}')
[ "${free_kib:-0}" -ge $((3 * 1024 * 1024)) ] ||
  wine_fail "only $((${free_kib:-0} / 1024)) MiB free beside $WINEPREFIX: the Windows tests need 3 GiB"
ctest --test-dir "$build" --output-on-failure -L 'wine|gui' -j "$jobs" ||
  wine_fail "the Windows tests ($WINE_ARCH, under $WINE) in $build"
windows=$(date +%s)

# Native tests of the Windows console program (label wine): they write their
# pictures and judge the targets with libtiff, which only the native build
# has, and run $build's tavrokx.exe under $WINE on them.
# A test that skips here has not run the program: that fails too.
native_wine=skipped
listed=$( [ -f "$native/CTestTestfile.cmake" ] && ctest --test-dir "$native" -N -L wine || true)
if grep -q 'Total Tests: [1-9]' <<<"$listed"; then
  log="$native/wine-tests.log"
  TKX_WINE_TAVROKX="$build/bin/console/tavrokx.exe" TKX_WINE="$WINE" \
    ctest --test-dir "$native" --output-on-failure -L wine -j "$jobs" 2>&1 | tee "$log" ||
    wine_fail "the native tests of the Windows console program ($WINE_ARCH, under $WINE) in $native"
  ! grep -q '\*\*\*Skipped' "$log" ||
    wine_fail "a native test of the Windows console program skipped instead of running (see $log)"
  native_wine="$(($(date +%s) - windows)) s"
else
  echo "wine-test: no native tests of the Windows console program in $native (a native build with TKX_TESTS=ON has them)"
fi
echo "wine-test: $WINE_ARCH build $((built - start)) s, Wine tests $((windows - built)) s," \
  "native tests of tavrokx.exe $native_wine"
