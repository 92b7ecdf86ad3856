// The window's DPI through GetProcAddress, so that the program still starts
// on Windows 7, whose user32 lacks GetDpiForWindow; the dialog font at a DPI.
#include "app/framework/dpi.h"

namespace {

template <class Function>
Function User32Function(const char* name)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

UINT ScreenDpi()
{
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

}  // namespace

UINT WindowDpi(HWND hwnd)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    UINT dpi = getDpiForWindow && hwnd ? getDpiForWindow(hwnd) : 0;
    return dpi ? dpi : ScreenDpi();
}

HFONT CreateDialogFont(UINT dpi)
{
    constexpr int kPoints = 8, kPointsPerInch = 72;
    LOGFONTA face = {};
    face.lfHeight = -MulDiv(kPoints, static_cast<int>(dpi), kPointsPerInch);
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(face.lfFaceName, "MS Shell Dlg", LF_FACESIZE);
    HFONT font = CreateFontIndirectA(&face);
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}
