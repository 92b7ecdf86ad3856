#!/usr/bin/env bash
# The release package for a technician: the Windows programs (32-bit,
# Release) and their instructions in French, in
#   dist/passerelle-tavro-kx-<version>.zip
# holding passerelle-tavro-kx-<version>/TavroKX.exe, console/tavrokx.exe
# (Windows names ignore case: the two programs cannot share a folder) and
# LISEZMOI.txt (Windows-1252, CR LF, for Notepad).
#   tools/make-dist.sh [build dir]      default: build-dist
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-dist}")
jobs=${JOBS:-$(nproc)}

bash "$root/tools/install-deps.sh" dist
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTKX_TESTS=OFF -DTKX_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target TavroKX tavrokx
bash "$root/tools/check-dlls.sh" --format pei-i386 "$build/bin/TavroKX.exe" "$build/bin/console/tavrokx.exe"

version=$(sed -n 's/^#define TKX_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/tkx_version.h")
[ -n "$version" ] || { echo "make-dist: no version in $build/generated/tkx_version.h" >&2; exit 1; }
name=passerelle-tavro-kx-$version
stage="$build/stage"
rm -rf "$stage"
mkdir -p "$stage/$name/console" "$root/dist"
i686-w64-mingw32-strip -o "$stage/$name/TavroKX.exe" "$build/bin/TavroKX.exe"
i686-w64-mingw32-strip -o "$stage/$name/console/tavrokx.exe" "$build/bin/console/tavrokx.exe"
sed "s/@VERSION@/$version/" "$root/docs/LISEZMOI.txt" | iconv -f UTF-8 -t CP1252 | sed 's/$/\r/' \
  > "$stage/$name/LISEZMOI.txt"

zip="$root/dist/$name.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
echo "make-dist: $zip"
(cd "$stage" && find "$name" -type f -printf '  %-40p %10s bytes\n' | sort)
