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
# Deflate and Predictor 2. The colour pictures are also run once as JPEG:
# libtiff's own JPEG compression (tiffcp -c jpeg:85 -r 16: YCbCr 2x2, strips of
# 16 rows), which both sides read, the peer with libtiff's defaults
# (libjpeg-turbo, smooth chroma upsampling).
#
# The build should be a Release build with -DTKX_BENCH=ON -DTKX_TOOLS=ON.
# Prints, per picture kind and storage, the best wall time and the best processor time
# (user + system) of each side and their ratios ours / peer (ours with its
# default workers, one per processor: target at most 0.35 of the peer's wall
# time on two cores; on a busy machine the processor time is the steadier
# figure), then
# the added cost of reading every target back before its source goes (at most
# 10 %; bench_images_verify, whole runs and pairs of single conversions), then
# the speed-up of two workers over one with the peak memory of the whole run
# against workers x 1.1 x the picture's raster + 8 MiB, then the run on a
# slow-flushing disk against the run on this one (at most 1.3), then the
# analysis's (--dry-run) wall time against the run's (at most 0.35), then each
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
# A fresh copy of a practice to run on, written out to disk before the run:
# otherwise the copy's writeback would fall into the first run that forces
# files to disk (ours does, the peer does not).
fresh_copy() {  # <practice> <copy>
  rm -rf "$2"
  cp -a "$1" "$2"
  sync
}

# A practice of `count` realistic pictures (or as many as given):
# make_src <kind> <storage> <folder> [pictures], kind xray, image, jpeg (colour
# pictures in libtiff's JPEG) or single (colour pictures spread over as many
# patients: folders of one or two pictures).
make_src() {
  local kind=$1 storage=$2 out=$3 n=${4:-$count}
  if [ "$kind" = single ]; then
    "$bin/make_practice" --out "$out" --patients "$n" --bench-image "$n" >/dev/null
  elif [ "$kind" = jpeg ]; then
    "$bin/make_practice" --out "$out" --patients 2 --bench-image "$n" >/dev/null
    find "$out" -name '*.TIF' -path '*/Image/*' | while read -r f; do
      tiffcp -c jpeg:85 -r 16 "$f" "$f.jpeg.tif" && touch -r "$f" "$f.jpeg.tif" && mv "$f.jpeg.tif" "$f"
    done
  else
    "$bin/make_practice" --out "$out" --patients 2 "--bench-$kind" "$n" --bench-storage "$storage" >/dev/null
  fi
}
label_of() {  # <kind> [pictures]
  local n=${2:-$count}
  case $1 in
    xray) echo "$n radiographs";;
    image) echo "$n colour";;
    jpeg) echo "$n colour JPEG";;
    single) echo "$n colour, 1-2 a folder";;
  esac
}
# Bytes of the picture in memory: rows padded to 4 bytes.
raster_of() {  # <kind>
  case $1 in
    xray) echo $(( (2000 + 3) / 4 * 4 * 1500 ));;
    *) echo $(( (3 * 1600 + 3) / 4 * 4 * 1200 ));;
  esac
}

ours() {  # <practice copy> [tavrokx options]
  local copy=$1
  shift
  measure "$bin/tavrokx" --source "$copy/TAVROW/DATAS/CLIENTS.DAT" --target "$copy/KX/PATIENTS.TXT" "$@"
}
peer() {  # <practice copy>
  measure "$bin/bench_images_peer" "$1/TAVROW" "$1/PEER"
}

printf '%-28s %9s %9s %6s   %9s %9s %6s\n' "pictures" "wall ours" "peer" "ratio" "cpu ours" "peer" "ratio"
# Two patients share the pictures, several in each folder, as in a practice;
# then the colour pictures spread one or two a patient: the run prepares the
# next patients' pictures while a folder ends, so the ratio should stay
# within 5 % of the colour one's.
for kind in xray image jpeg single; do
 kind_storages=$storages
 [ $kind = jpeg ] || [ $kind = single ] && kind_storages=lzw
 for storage in $kind_storages; do
  src="$work/src-$kind-$storage"
  make_src $kind "$storage" "$src"
  : > "$work/ours.txt"
  : > "$work/peer.txt"
  for ((i = 0; i < reps; i++)); do
    for side in ours peer; do
      fresh_copy "$src" "$work/run"
      "$side" "$work/run" >> "$work/$side.txt"
    done
  done
  w_ours=$(best 1 < "$work/ours.txt")
  w_peer=$(best 1 < "$work/peer.txt")
  c_ours=$(best 2 < "$work/ours.txt")
  c_peer=$(best 2 < "$work/peer.txt")
  label="$(label_of $kind)"
  [ $kind = jpeg ] || label="$label $storage"
  printf '%-28s %9.3f %9.3f %6.2f   %9.3f %9.3f %6.2f\n' "$label" "$w_ours" "$w_peer" "$(ratio "$w_ours" "$w_peer")" \
    "$c_ours" "$c_peer" "$(ratio "$c_ours" "$c_peer")"
  # What reading every target back before deleting its source costs (once a kind).
  if [ "$storage" = lzw ] && [ $kind != jpeg ]; then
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
printf '%-28s %9s %9s %8s   %12s %12s\n' "whole run" "--jobs 1" "--jobs 2" "speed-up" "RSS KiB ($workers)" "limit KiB"
for kind in xray image jpeg single; do
  src="$work/src-$kind-lzw"
  [ -d "$src" ] || make_src $kind lzw "$src"
  : > "$work/jobs1.txt"
  : > "$work/jobs2.txt"
  : > "$work/jobsN.txt"
  for ((i = 0; i < reps; i++)); do
    for jobs in 1 2 N; do
      fresh_copy "$src" "$work/run"
      if [ $jobs = N ]; then ours "$work/run"; else ours "$work/run" --jobs $jobs; fi >> "$work/jobs$jobs.txt"
    done
  done
  raster=$(raster_of $kind)
  label="$(label_of $kind)"
  w1=$(best 1 < "$work/jobs1.txt")
  w2=$(best 1 < "$work/jobs2.txt")
  rss=$(best 3 < "$work/jobsN.txt")
  limit=$(( (workers * raster * 11 / 10 + 8 * 1024 * 1024) / 1024 ))
  printf '%-28s %9.3f %9.3f %8.2f   %12d %12d\n' "$label" "$w1" "$w2" "$(ratio "$w1" "$w2")" "$rss" "$limit"
done

# A slow-flushing disk (a hard disk, a network share): every fsync and
# fdatasync 8 ms slower, the flush still made (bench_slow_flush through
# LD_PRELOAD). The run with 4 workers on it against the same run on this
# disk: at most 1.3. The pictures of a folder that are ready together share
# one folder flush and one journal flush on the run's thread, each target
# being forced to disk by its worker; a folder of one or two pictures still
# costs its two flushes.
echo
flushed=$((6 * count))
printf '%-28s %9s %9s %6s\n' "slow flush 8 ms, --jobs 4" "fast" "slow" "ratio"
for kind in image single; do
  src="$work/flush-$kind"
  make_src $kind lzw "$src" $flushed
  : > "$work/fast.txt"
  : > "$work/slow.txt"
  for ((i = 0; i < reps; i++)); do
    fresh_copy "$src" "$work/run"
    ours "$work/run" --jobs 4 >> "$work/fast.txt"
    fresh_copy "$src" "$work/run"
    LD_PRELOAD="$bin/libbench_slow_flush.so" ours "$work/run" --jobs 4 >> "$work/slow.txt"
  done
  wf=$(best 1 < "$work/fast.txt")
  ws=$(best 1 < "$work/slow.txt")
  printf '%-28s %9.3f %9.3f %6.2f\n' "$(label_of $kind $flushed)" "$wf" "$ws" "$(ratio "$ws" "$wf")"
  rm -rf "$src"
done

# The analysis (--dry-run) against the run it foretells, both with the
# default workers: at most 0.35 of the run's wall time. The inverse of the
# ratio is the factor the analysis's duration estimate uses
# (kRunToAnalysisTime in patients/transfer_analysis.h).
echo
printf '%-28s %9s %9s %6s\n' "analysis" "dry run" "run" "ratio"
for kind in xray image jpeg; do
  src="$work/src-$kind-lzw"
  [ -d "$src" ] || make_src $kind lzw "$src"
  : > "$work/dry.txt"
  : > "$work/real.txt"
  for ((i = 0; i < reps; i++)); do
    fresh_copy "$src" "$work/run"
    ours "$work/run" --dry-run >> "$work/dry.txt"
    ours "$work/run" >> "$work/real.txt"
  done
  wd=$(best 1 < "$work/dry.txt")
  wr=$(best 1 < "$work/real.txt")
  printf '%-28s %9.3f %9.3f %6.2f\n' "$(label_of $kind)" "$wd" "$wr" "$(ratio "$wd" "$wr")"
done

echo
printf '%-28s %12s %12s\n' "single-picture run" "peak RSS KiB" "limit KiB"
for kind in xray image; do
  src="$work/one-$kind"
  "$bin/make_practice" --out "$src" --patients 1 "--bench-$kind" 1 >/dev/null
  rss=$(ours "$src" | cut -d' ' -f3)
  raster=$(raster_of $kind)
  case $kind in
    xray) label="radiograph 2000x1500";;
    image) label="colour 1600x1200";;
  esac
  limit=$(( (raster * 11 / 10 + 8 * 1024 * 1024) / 1024 ))
  printf '%-28s %12d %12d\n' "$label" "$rss" "$limit"
done
