#!/usr/bin/env bash
# Fails when a Windows executable needs a DLL that a bare Windows does not
# have: the MinGW runtime must be linked in.
#   tools/check-dlls.sh <exe>...
set -euo pipefail
for exe in "$@"; do
  extra=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|shell32|ole32|msvcrt|advapi32|comctl32|comdlg32|shlwapi|oleaut32|ws2_32|version)\.dll$' || true)
  [ -z "$extra" ] || { echo "check-dlls: $(basename "$exe") needs $extra" >&2; exit 1; }
done
