// A small driver for a Windows program's windows, used from another process:
// it starts the program, finds its windows by title and its controls by id,
// reads texts with WM_GETTEXT and presses buttons with BM_CLICK. Every wait
// has a deadline, so a window that never comes fails the test instead of
// hanging it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace gui {

inline constexpr DWORD kPatience = 20000;  // ms allowed for a window to appear or go
// The workers of a started program's runs (TKX_WORKERS) unless a test says
// otherwise: what a test sees does not depend on the machine's processors.
inline constexpr int kWorkers = 4;

// A started program; ended by force if the test leaves it running.
class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts `exe`; with showCommand >= 0 the system passes it that show
    // command (STARTF_USESHOWWINDOW), as a shortcut set to it would. Its
    // runs convert `workers` pictures at once.
    bool Start(const std::string& exe, int showCommand = -1, int workers = kWorkers);
    DWORD Pid() const { return info_.dwProcessId; }
    // True when the program ended within `ms`; its exit code in `code`.
    bool WaitExit(DWORD ms, DWORD* code);

private:
    PROCESS_INFORMATION info_ = {};
};

// The folder of the running test executable, with a trailing backslash.
std::string ExeFolder();

// Polls `ready` every 50 ms until it is true or `ms` have passed.
template <class Ready>
bool WaitUntil(Ready ready, DWORD ms = kPatience)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (ready())
            return true;
        if (GetTickCount() - start > ms)
            return false;
        Sleep(50);
    }
}

// A visible top-level window of process `pid` whose caption is `title` and,
// when `className` is given, of that class; null when there is none.
HWND FindTopWindow(DWORD pid, const std::string& title, const char* className = nullptr);
// The same, waited for.
HWND WaitTopWindow(DWORD pid, const std::string& title, const char* className = nullptr, DWORD ms = kPatience);
// A dialog of process `pid` owned by `owner` (a folder browser, a message
// box over a dialog), waited for.
HWND WaitOwnedDialog(DWORD pid, HWND owner, DWORD ms = kPatience);
// Waits until `hwnd` no longer exists.
bool WaitGone(HWND hwnd, DWORD ms = kPatience);

// The caption of a top-level window, read without a message (safe while the
// program is busy).
std::string Caption(HWND hwnd);
// A control's text through WM_GETTEXT.
std::string Text(HWND hwnd);
std::string ItemText(HWND dialog, int id);
bool SetItemText(HWND dialog, int id, const std::string& text);
// BM_GETCHECK of a check or radio button.
int CheckState(HWND dialog, int id);
// Non-empty texts of the static controls of a dialog, in z-order (a message
// box's text, an about box's lines).
std::vector<std::string> StaticTexts(HWND dialog);

// BM_CLICK, waited for: for buttons whose handler returns at once.
bool Click(HWND dialog, int id);
// BM_CLICK posted: for buttons that open a modal window or start the run.
bool ClickLater(HWND dialog, int id);
// WM_COMMAND posted to `window`, as a menu item sends it.
bool Command(HWND window, int id);
// Chooses `folder` in an open folder browser (BFFM_SETSELECTION with the
// path copied into the browser's process), then presses its OK.
bool ChooseFolder(HWND browser, const std::string& folder);

// Characters typed into a control (WM_CHAR each), waited for.
bool Type(HWND dialog, int id, const std::string& text);

}  // namespace gui
