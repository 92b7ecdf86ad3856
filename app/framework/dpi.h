// The scale of a window (dots per inch, 96 at 100 %) and what follows from
// it: lengths given for 96 DPI, and the dialog font at that scale.
// The per-window call exists from Windows 10 on only: it is looked up at run
// time, and on older systems the scale of the whole screen stands in.
#pragma once

#include "app/framework/win32.h"

inline constexpr UINT kBaseDpi = 96;

// The DPI the window is drawn at: GetDpiForWindow where the system has it,
// else the screen's (LOGPIXELSY).
UINT WindowDpi(HWND hwnd);

// A length given for 96 DPI, at `dpi`.
inline int Scaled(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), kBaseDpi); }

// The system's dialog font ("MS Shell Dlg", which Windows maps to its
// current one), 8 points at `dpi`: the font of the dialogs, for windows built
// by hand. The caller deletes it. Never null: the stock GUI font at worst.
HFONT CreateDialogFont(UINT dpi);
