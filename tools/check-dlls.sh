#!/usr/bin/env bash
# Fails when a Windows executable needs a DLL that a bare Windows does not
# have (the MinGW runtime must be linked in), when it imports a function
# that Windows 7 lacks (those are looked up at run time, with a fallback, or
# the program would not start there), or, with --format, when it is not of
# that PE format (pei-i386 for the 32-bit product, pei-x86-64); a 32-bit
# program must also be large-address aware (4 GiB of address space on 64-bit
# Windows rather than 2).
#   tools/check-dlls.sh [--format pei-i386|pei-x86-64] <exe>...
set -euo pipefail
format=
if [ "${1:-}" = --format ]; then
  format=$2
  shift 2
fi
# The 64-bit binutils read both formats; the 32-bit ones read only theirs.
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || objdump=i686-w64-mingw32-objdump
# The scale functions of Windows 8.1 and 10 the shell may want.
after7='GetDpiForWindow|GetDpiForSystem|GetSystemMetricsForDpi|SystemParametersInfoForDpi|AdjustWindowRectExForDpi'
after7+='|EnableNonClientDpiScaling|SetProcessDpiAwarenessContext|SetThreadDpiAwarenessContext|GetDpiForMonitor'
after7+='|SetProcessDpiAwareness|GetWindowDpiAwarenessContext|GetThreadDpiAwarenessContext'
for exe in "$@"; do
  if [ -n "$format" ]; then
    got=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
    [ "$got" = "$format" ] || { echo "check-dlls: $(basename "$exe") is $got, not $format" >&2; exit 1; }
    if [ "$format" = pei-i386 ]; then
      "$objdump" -p "$exe" | sed -n '/^Characteristics /,/^$/p' | grep -q 'large address aware' ||
        { echo "check-dlls: $(basename "$exe") is not large-address aware" >&2; exit 1; }
    fi
  fi
  extra=$("$objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|shell32|ole32|msvcrt|advapi32|comctl32|comdlg32|shlwapi|oleaut32|ws2_32|version)\.dll$' || true)
  [ -z "$extra" ] || { echo "check-dlls: $(basename "$exe") needs $extra" >&2; exit 1; }
  newer=$("$objdump" -p "$exe" | grep -oE "\<($after7)\>" | sort -u | tr '\n' ' ' || true)
  [ -z "$newer" ] || { echo "check-dlls: $(basename "$exe") imports $newer(not on Windows 7)" >&2; exit 1; }
done
