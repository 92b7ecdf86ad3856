// The progress panel shown in the main window's client area during a run:
// source and target, patients done out of those in the file, pictures
// converted and failed, a progress bar, the elapsed time and, once it means
// something, an estimate of the time left (run/time_left.h); and the
// "Arrêter" button.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/win32.h"

class Run;

class CPanneauTransfert {
public:
    CPanneauTransfert() = default;
    ~CPanneauTransfert();
    CPanneauTransfert(const CPanneauTransfert&) = delete;
    CPanneauTransfert& operator=(const CPanneauTransfert&) = delete;

    // Creates the panel's controls, hidden, in `parent`.
    void Create(HWND parent);
    // Shows the panel for a run (or an analysis) that starts now.
    void Start(const char* source, const char* target, bool analysis = false);
    // Brings the figures up to date from the run.
    void Update(const Run& run);
    // The run asked to stop: the button goes grey and says so.
    void StopAsked();
    // The run is over: the title gives the outcome, the button goes.
    void Finish(const Run& run, bool interrupted);
    // Hides the whole panel: the window is blank again.
    void Hide();
    // Places the controls in a client area of that size, at the window's
    // scale: lengths are given for 96 DPI, the font is the dialogs' font at
    // the window's DPI, made again when that changes.
    void Layout(int width, int height);

private:
    HWND Item(int id) const;
    void Show(int command);
    void SetText(int id, const std::string& text);

    void UseFont(UINT dpi);

    HWND parent_ = nullptr;
    DWORD startTick_ = 0;
    bool analysis_ = false;
    HFONT font_ = nullptr;
    UINT fontDpi_ = 0;
};
