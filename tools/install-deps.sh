#!/usr/bin/env bash
# Installs the Debian packages that `make demo` or `make test` needs, only
# when something is missing. Runs as root (or through sudo when available).
set -euo pipefail
kind=${1:-test}

pkgs=(cmake ninja-build g++ pkg-config zlib1g-dev libtiff-dev libjpeg62-turbo-dev)
if [ "$kind" = dist ]; then
  # The Windows programs only, with their static zlib.
  pkgs=(cmake ninja-build g++-mingw-w64-i686 libz-mingw-w64-dev)
fi
if [ "$kind" = test ]; then
  pkgs+=(libgtest-dev libbenchmark-dev libtiff-tools libjpeg-turbo-progs python3-dbf)
  # The writers' zoo: TIFF files as other programs write them.
  pkgs+=(imagemagick graphicsmagick python3-pil netpbm)
  # The order of the system calls a run makes, seen by the kernel.
  pkgs+=(strace)
  # The Windows build and its tests under Wine on a virtual X server: the
  # 32-bit build under the 32-bit loader, or, on a host that runs no 32-bit
  # code, a 64-bit build under the 64-bit loader (tools/wine-test.sh).
  pkgs+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine32:i386 wine64 xvfb)
  # The sanitizer build and the fuzz targets (libFuzzer runtime).
  pkgs+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
# wine32 is an i386 package.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
