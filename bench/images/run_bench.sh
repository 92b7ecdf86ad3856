#!/usr/bin/env bash
# Whole transfer runs on practices of realistic pictures, side by side with a
# libtiff pipeline doing the same work per picture (bench_images_peer), and
# the peak memory of single-picture runs.
#
#   bench/images/run_bench.sh <builddir> [pictures per kind (10)] [repetitions (3)] [storages]
#
# storages (default "lzw default packbits zip"): how the pictures are stored,
# as make_practice --bench-storage takes it: today's LZW layouts, or
# libtiff's default strips of about 8 KiB uncompressed, with PackBits, or with
# Deflate and Predictor 2.
#
# The build should be a Release build with -DTKX_BENCH=ON -DTKX_TOOLS=ON.
# Prints, per picture kind and storage, the best wall time and the best processor time
# (user + system) of each side and their ratios ours / peer (ours with its
# default workers, one per processor: target at most 0.35 of the peer's wall
# time on two cores; on a busy machine the processor time is the steadier
# figure), then
# the added cost of reading every target back before its source goes (at most
# 20 %; bench_images_verify, whole runs and pairs of single conversions), then
# the speed-up of two workers over one with the peak memory of the whole run
# against workers x 1.1 x the picture's raster + 8 MiB, then each
# single-picture run's peak RSS against 1.1 x the picture's raster + 8 MiB.
set -euo pipefail
build=${1:?usage: bench/images/run_bench.sh <builddir> [count] [repetitions]}
count=${2:-10}
reps=${3:-3}
storages=${4:-lzw default packbits zip}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() { "$bin/bench_images_measure" "$@"; }
# Best (lowest) value of field $1 of several "wall cpu rss" lines.
best() { cut -d' ' -f"$1" | sort -n | head -1; }
ratio() { echo "$1 / $2" | bc -l; }

ours() {  # <practice copy> [tavrokx options]
  local copy=$1
  shift
  measure "$bin/tavrokx" --source "$copy/TAVROW/DATAS/CLIENTS.DAT" --target "$copy/KX/PATIENTS.TXT" "$@"
}
peer() {  # <practice copy>
  measure "$bin/bench_images_peer" "$1/TAVROW" "$1/PEER"
}

printf '%-28s %9s %9s %6s   %9s %9s %6s\n' "pictures" "wall ours" "peer" "ratio" "cpu ours" "peer" "ratio"
# Two patients share the pictures, several in each folder, as in a practice.
for kind in xray image; do
 for storage in $storages; do
  src="$work/src-$kind-$storage"
  "$bin/make_practice" --out "$src" --patients 2 "--bench-$kind" "$count" --bench-storage "$storage" >/dev/null
  : > "$work/ours.txt"
  : > "$work/peer.txt"
  for ((i = 0; i < reps; i++)); do
    for side in ours peer; do
      rm -rf "$work/run"
      cp -a "$src" "$work/run"
      "$side" "$work/run" >> "$work/$side.txt"
    done
  done
  w_ours=$(best 1 < "$work/ours.txt")
  w_peer=$(best 1 < "$work/peer.txt")
  c_ours=$(best 2 < "$work/ours.txt")
  c_peer=$(best 2 < "$work/peer.txt")
  case $kind in
    xray) label="$count radiographs $storage";;
    image) label="$count colour $storage";;
  esac
  printf '%-28s %9.3f %9.3f %6.2f   %9.3f %9.3f %6.2f\n' "$label" "$w_ours" "$w_peer" "$(ratio "$w_ours" "$w_peer")" \
    "$c_ours" "$c_peer" "$(ratio "$c_ours" "$c_peer")"
  # What reading every target back before deleting its source costs (once a kind).
  if [ "$storage" = lzw ]; then
    echo "  read-back of the targets:"
    "$bin/bench_images_verify" "$src" "$((reps < 9 ? 9 : reps))"
  fi
 done
done

# The speed-up of N workers over one (tavrokx --jobs), and the peak memory of
# the whole run with the default workers (one per processor) against
# workers x (1.1 x the picture's raster) + 8 MiB.
echo
workers=$(nproc)
printf '%-28s %9s %9s %8s   %12s %12s\n' "whole run, LZW" "--jobs 1" "--jobs 2" "speed-up" "RSS KiB ($workers)" "limit KiB"
for kind in xray image; do
  src="$work/src-$kind-lzw"
  [ -d "$src" ] || "$bin/make_practice" --out "$src" --patients 2 "--bench-$kind" "$count" >/dev/null
  : > "$work/jobs1.txt"
  : > "$work/jobs2.txt"
  : > "$work/jobsN.txt"
  for ((i = 0; i < reps; i++)); do
    for jobs in 1 2 N; do
      rm -rf "$work/run"
      cp -a "$src" "$work/run"
      if [ $jobs = N ]; then ours "$work/run"; else ours "$work/run" --jobs $jobs; fi >> "$work/jobs$jobs.txt"
    done
  done
  case $kind in
    xray) raster=$(( (2000 + 3) / 4 * 4 * 1500 )); label="$count radiographs";;
    image) raster=$(( (3 * 1600 + 3) / 4 * 4 * 1200 )); label="$count colour";;
  esac
  w1=$(best 1 < "$work/jobs1.txt")
  w2=$(best 1 < "$work/jobs2.txt")
  rss=$(best 3 < "$work/jobsN.txt")
  limit=$(( (workers * raster * 11 / 10 + 8 * 1024 * 1024) / 1024 ))
  printf '%-28s %9.3f %9.3f %8.2f   %12d %12d\n' "$label" "$w1" "$w2" "$(ratio "$w1" "$w2")" "$rss" "$limit"
done

echo
printf '%-28s %12s %12s\n' "single-picture run" "peak RSS KiB" "limit KiB"
for kind in xray image; do
  src="$work/one-$kind"
  "$bin/make_practice" --out "$src" --patients 1 "--bench-$kind" 1 >/dev/null
  rss=$(ours "$src" | cut -d' ' -f3)
  # The picture in memory: rows padded to 4 bytes.
  case $kind in
    xray) raster=$(( (2000 + 3) / 4 * 4 * 1500 )); label="radiograph 2000x1500";;
    image) raster=$(( (3 * 1600 + 3) / 4 * 4 * 1200 )); label="colour 1600x1200";;
  esac
  limit=$(( (raster * 11 / 10 + 8 * 1024 * 1024) / 1024 ))
  printf '%-28s %12d %12d\n' "$label" "$rss" "$limit"
done
