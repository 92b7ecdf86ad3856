#!/usr/bin/env bash
# Runs the fuzz targets of a build configured with -DTKX_FUZZ=ON (clang), one
# after the other, each for a given time over its seed corpus, and prints per
# target the executions, the corpus size, the coverage and the findings.
#
#   tools/fuzz.sh [--build DIR] [--seconds N] [--seed N] [--seeds-only] [--keep-going] [target...]
#
#   --build DIR   build folder (default build-fuzz); executables in DIR/bin
#   --seconds N   time per target (default 60)
#   --seed N      libFuzzer's random seed, so that a short run from the same
#                 seeds tries the same inputs each time (default: a new one
#                 each run)
#   --seeds-only  (re)make the seed corpora and stop
#   --keep-going  run on past a finding for the whole time (libFuzzer's fork
#                 mode with one child at a time), every finding kept
#   target        short names (tiff_reader lzw ccitt jpeg patients convert
#                 libtiff_diff);
#                 default: every fuzz_* executable of the build
#
# Seeds go to DIR/fuzz-seeds/<target> (made by tools/fuzz_seeds.py when
# missing, from the sample practice when make_practice is built); what a run
# adds goes to DIR/fuzz-corpus/<target>, kept from one run to the next;
# crashes, leaks, timeouts and out-of-memory inputs go to
# DIR/fuzz-findings/<target>. The exit status is 1 when any target had a
# finding. Reproduce one with: DIR/bin/fuzz_<target> <finding file>.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

build=build-fuzz
seconds=60
seeds_only=0
keep_going=()
seed=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --seed) seed=(-seed="$2"); shift 2 ;;
    --seeds-only) seeds_only=1; shift ;;
    --keep-going) keep_going=(-fork=1 -ignore_crashes=1); shift ;;
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 64 ;;
    *) targets+=("$1"); shift ;;
  esac
done
build="$(cd "$build" && pwd)"
seeds="$build/fuzz-seeds"

make_seeds() {
  local practice=()
  [ -x "$build/bin/make_practice" ] && practice=(--make-practice "$build/bin/make_practice")
  /usr/bin/python3 "$here/fuzz_seeds.py" --out "$seeds" "${practice[@]}"
}
if [ "$seeds_only" = 1 ]; then
  make_seeds
  exit 0
fi
[ -d "$seeds" ] || make_seeds

if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/bin/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz_* executable in $build/bin" >&2; exit 1; }

# Longest input tried per target: room for a few strips, streams, pictures or
# patients, no more (longer inputs only slow the search down).
max_len() {
  case "$1" in
    patients) echo 8192 ;;
    lzw|jpeg|ccitt) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

failed=0
printf '%-12s %10s %8s %10s %8s %8s  %s\n' target executions exec/s corpus cov ft findings
for t in "${targets[@]}"; do
  exe="$build/bin/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz.sh: $exe not built" >&2; failed=1; continue; }
  corpus="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  log="$build/fuzz-findings/$t.log"
  mkdir -p "$corpus" "$findings" "$seeds/$t"
  before=$(find "$findings" -type f | wc -l)
  status=0
  # One fuzzing process at a time (in fork mode, one child at a time).
  "$exe" "${keep_going[@]}" "${seed[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$t" >"$log" 2>&1 || status=$?
  after=$(find "$findings" -type f | wc -l)

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # Fork mode prints its progress lines only: the last one's count.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  [ -n "$rate" ] || [ -z "$runs" ] || rate=$((runs / seconds))
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sk "$corpus" | cut -f1)
  found=$((after - before))
  note="$found"
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=1
    note="$found (exit $status, see $log)"
    grep -E 'ERROR: |SUMMARY: |runtime error|==ERROR|Test unit written' "$log" | head -5 | sed 's/^/    /' >&2 || true
  fi
  printf '%-12s %10s %8s %10s %8s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${files}f/${bytes}K" \
    "${cov:-?}" "${ft:-?}" "$note"
done
exit "$failed"
