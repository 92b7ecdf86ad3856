#!/usr/bin/env bash
# Generates sample practices under <builddir>/demo and migrates them with
# tavrokx to the VEXA target and to the DBF target, showing the messages and
# the files produced.
set -euo pipefail
build=${1:?usage: tools/demo.sh <builddir>}
bin="$build/bin"
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"

section() { printf '\n=== %s\n' "$*"; }
# Windows-1252 texts shown as UTF-8: the VEXA file ends its lines with CR,
# the report with CR LF.
show() { iconv -f CP1252 -t UTF-8 < "$1" | sed 's/\r$//' | tr '\r' '\n' | sed -n "1,${2}p" | sed 's/\x1b/^[/g'; }

section "Sample practice"
"$bin/make_practice" --out "$demo" --tricky

section "Transfer to VEXA (Kalvor Gestion)"
target_dir="$demo/KALVOR GESTION"
target="$target_dir/PATIENTS.TXT"
set +e
"$bin/tavrokx" --source "$demo/TAVROW/DATAS/CLIENTS.DAT" --target "$target"
status=$?
set -e
echo "exit status: $status"

section "Files in $target_dir"
# Folder names are UTF-8 on disk; the texts inside the files are Windows-1252.
find "$target_dir" -mindepth 1 -maxdepth 1 -printf '%y %8s  %f\n' | sort -k3
echo "patient picture folders: $(find "$target_dir" -mindepth 2 -maxdepth 2 -type d | wc -l)"

section "First lines of PATIENTS.TXT (ESC shown as ^[)"
show "$target" 40

section "Converted pictures (full image, then reduced image)"
# tiffinfo (libtiff-tools) describes each image when it is installed.
find "$target_dir" -mindepth 3 -type f | sort | while read -r f; do
  command -v tiffinfo >/dev/null || { printf '%s  %s bytes\n' "${f#"$target_dir"/}" "$(stat -c %s "$f")"; continue; }
  images=$(tiffinfo "$f" 2>/dev/null | awk '
    /Image Width:/ { size = $3 "x" $6 }
    /Compression Scheme:/ { sub(/.*Compression Scheme: /, ""); printf "%s%s %s", sep, size, $0; sep = "  +  " }')
  printf '%s\n    %s\n' "${f#"$target_dir"/}" "$images"
done

section "Pictures left in the source (failed, not .tif, or of patients not transferred)"
find "$demo/TAVROW/Xray" "$demo/TAVROW/Image" -type f | sort | sed "s|^$demo/||"

section "echecs.txt"
show "$target_dir/echecs.txt" 40

section "Transfer to DBF (Kalvor Windows), from a second copy of the practice"
"$bin/make_practice" --out "$demo/for-dbf" --tricky
kx_dir="$demo/KX"
set +e
"$bin/tavrokx" --source "$demo/for-dbf/TAVROW/DATAS/CLIENTS.DAT" --target "$kx_dir/PATIENTS.DBF" --format dbf
status=$?
set -e
echo "exit status: $status"

section "Files in $kx_dir"
find "$kx_dir" -mindepth 1 -maxdepth 1 -type f -printf '%8s  %f\n' | sort -k2

section "PATIENTS.DBF as python3-dbf reads it (first records)"
if /usr/bin/python3 -c 'import dbf' 2>/dev/null; then
  /usr/bin/python3 - "$kx_dir/PATIENTS.DBF" <<'PY'
import sys, dbf
table = dbf.Table(sys.argv[1])
table.open(dbf.READ_ONLY)
print("%s, code page %s, %d records" % (dbf.table_type(sys.argv[1])[1], table.codepage.name, len(table)))
for record in table[:8]:
    print(" | ".join((str(record[f]) if record[f] else "").rstrip() for f in ("numero", "nom", "prenom", "date", "rue", "code", "ville", "tel1")))
table.close()
PY
else
  echo "(python3-dbf not installed: make test installs it)"
fi
