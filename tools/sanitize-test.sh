#!/usr/bin/env bash
# The sanitizer pass of `make test`: the native test suite built with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer (-DTKX_SANITIZE=ON),
# together with the fuzz targets (-DTKX_FUZZ=ON), whose short runs over their
# seed corpora are ctest tests of their own (label "fuzz", one at a time).
#
#   tools/sanitize-test.sh <build dir> [jobs] [seconds per fuzz target] [fuzz target]
#
# With a fuzz target's short name (libtiff_diff, say) only that target runs,
# for the seconds given, over its seeds and the corpus kept in the build
# folder, on past any finding (tools/fuzz.sh --keep-going prints its
# executions and findings); the tests do not.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: sanitize-test.sh <build dir> [jobs] [seconds]}
jobs=${2:-$(nproc)}
seconds=${3:-20}
target=${4:-}

# The compilers are taken when the folder is first configured.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_WERROR=ON \
  -DTKX_TOOLS=ON -DTKX_TESTS=ON -DTKX_SANITIZE=ON -DTKX_FUZZ=ON -DTKX_FUZZ_SECONDS="$seconds"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
if [ -n "$target" ]; then
  exec bash "$root/tools/fuzz.sh" --build "$build" --seconds "$seconds" --keep-going "$target"
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
