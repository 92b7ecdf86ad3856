// The Windows headers as the shell uses them. <windows.h> turns names such as
// MessageBox and CreateDirectory into macros for their ANSI or wide entry
// points; the shell calls the ANSI ones by name (its texts are Windows-1252
// bytes), so the macros go, and members of those names elsewhere keep theirs.
#pragma once

#include <windows.h>
#include <shlobj.h>

#undef MessageBox
#undef CreateDirectory
