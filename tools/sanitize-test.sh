#!/usr/bin/env bash
# The sanitizer pass of `make test`: the native test suite built with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer (-DTKX_SANITIZE=ON),
# together with the fuzz targets (-DTKX_FUZZ=ON), whose short runs over their
# seed corpora are ctest tests of their own (label "fuzz", one at a time).
#
#   tools/sanitize-test.sh <build dir> [jobs] [seconds per fuzz target]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: sanitize-test.sh <build dir> [jobs] [seconds]}
jobs=${2:-$(nproc)}
seconds=${3:-20}

# The compilers are taken when the folder is first configured.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_WERROR=ON \
  -DTKX_TOOLS=ON -DTKX_TESTS=ON -DTKX_SANITIZE=ON -DTKX_FUZZ=ON -DTKX_FUZZ_SECONDS="$seconds"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"
