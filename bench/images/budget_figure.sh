#!/usr/bin/env bash
# The memory budget on large colour pictures: 16 pictures of 8000 x 8000
# (a raster of 183 MiB each) through the console program with 15 workers,
# (1) under the budget drawn from this machine, (2) under the budget a
# 32-bit program would draw from the 2 GiB address space it has without the
# large-address flag, (3) under the one of a large-address-aware 32-bit
# program on 64-bit Windows (4 GiB), and (4) with the 64-bit Windows build
# under Wine when one is given. Prints per run: pictures converted and
# failed, the peak resident memory (/usr/bin/time -v) and the budget, which
# the analysis (--dry-run) reports with the memory of the largest picture.
#
#   bench/images/budget_figure.sh <native build dir> [x86_64 Windows build dir]
#
# The Windows run needs Wine's 64-bit loader (tools/wine-env.sh). The host
# cannot run 32-bit programs: the 32-bit budgets are given to the native
# program through TAVROKX_MEMORY_BUDGET, as the 32-bit program would draw
# them (platform/memory_budget.cpp: the address space left less 256 MiB or
# an eighth of it).
set -euo pipefail
build=$(cd "${1:?usage: bench/images/budget_figure.sh <native build dir> [windows build dir]}" && pwd)
winbuild=${2:+$(cd "$2" && pwd)}
root=$(cd "$(dirname "$0")/../.." && pwd)
pictures=16
side=8000
jobs=15
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The practice: two patients, 16 colour pictures replaced by 8000 x 8000
# ones (a smooth pattern with some texture, LZW in strips of 16 rows).
"$build/bin/make_practice" --out "$work/src" --patients 2 --bench-image "$pictures" >/dev/null
python3 - "$work/big.rgb" "$side" <<'PY'
import sys
path, side = sys.argv[1], int(sys.argv[2])
base = bytes(((x * 7) // 3 + (x * x) % 13) & 0xFF for x in range(6 * side))
with open(path, "wb") as out:
    for y in range(side):
        at = (y * 11) % (3 * side)
        out.write(base[at:at + 3 * side])
PY
find "$work/src" -path '*/Image/*' -name '*.TIF' | while read -r f; do
  raw2tiff -w "$side" -l "$side" -b 3 -d byte -i pixel -p rgb -c lzw -r 16 "$work/big.rgb" "$f.new"
  touch -r "$f" "$f.new" && mv "$f.new" "$f"
done
rm -f "$work/big.rgb"
[ "$(find "$work/src" -path '*/Image/*' -name '*.TIF' | wc -l)" -eq "$pictures" ]

mib() { echo $(($1 / 1048576)); }
# run <label> <env assignments...> -- <program...>: one run on a fresh copy.
run() {
  local label=$1
  shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  rm -rf "$work/run" && cp -a "$work/src" "$work/run" && sync
  local source="$work/run/TAVROW/DATAS/CLIENTS.DAT" target="$work/run/KX/PATIENTS.TXT"
  if [ -n "${WINE_FOR_BENCH:-}" ]; then
    source="Z:${source//\//\\}"
    target="Z:${target//\//\\}"
  fi
  local analysis
  analysis=$(env "${envs[@]}" "$@" --dry-run --jobs "$jobs" --source "$source" --target "$target" 2>/dev/null |
    tr -d '\r' | grep 'moire de travail' || true)
  env "${envs[@]}" /usr/bin/time -v -o "$work/time.txt" "$@" --jobs "$jobs" --source "$source" --target "$target" \
    >"$work/out.txt" 2>/dev/null || true
  local rss converted failed
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  converted=$(find "$work/run/KX" -name 'S*.TIF' | wc -l)
  left=$(find "$work/run/TAVROW" -path '*/Image/*' -name '*.TIF' | wc -l)
  failed=$(tr -d '\r' <"$work/run/KX/echecs.txt" | LC_ALL=C sed -n 's/^ *.checs *= //p')
  printf '%-44s targets %2d, sources left %2d, failed %s, peak RSS %5d MiB\n    %s\n' "$label" "$converted" \
    "$left" "$failed" "$((rss / 1024))" "$analysis"
}

budget32() {  # <address space> <taken>: the budget a 32-bit program draws
  local free=$(($1 - $2)) margin
  margin=$((free / 8 > 268435456 ? free / 8 : 268435456))
  echo $((free - margin))
}
# What a 32-bit program has taken of its space before the pictures: its
# code, heap and 16 threads' stacks, about 64 MiB.
taken=$((64 * 1048576))
b2=$(budget32 $((2 * 1073741824)) $taken)
b4=$(budget32 $((4 * 1073741824)) $taken)

echo "16 colour pictures of ${side} x ${side}, --jobs $jobs:"
run "native, the budget of this machine" -- "$build/bin/tavrokx"
run "native, a 2 GiB 32-bit budget ($(mib "$b2") MiB)" TAVROKX_MEMORY_BUDGET=$b2 \
  TAVROKX_MEMORY_LIMIT=$((2 * 1073741824 - taken)) -- "$build/bin/tavrokx"
run "native, a 4 GiB 32-bit budget ($(mib "$b4") MiB)" TAVROKX_MEMORY_BUDGET=$b4 \
  TAVROKX_MEMORY_LIMIT=$((4 * 1073741824 - taken)) -- "$build/bin/tavrokx"
if [ -n "$winbuild" ]; then
  # shellcheck source=tools/wine-env.sh
  source "$root/tools/wine-env.sh"
  WINE_ARCH=x86_64
  wine_arch_select
  wine_prefix_init "$work/wineprefix"
  WINE_FOR_BENCH=1 run "Windows x86_64 under Wine" -- "$WINE" "$winbuild/bin/console/tavrokx.exe"
  wine_stop
fi
