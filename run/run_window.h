// The main window as a run sees it: owner of message boxes, carrier of the
// progress caption and the wait cursor. The Windows frame, the console front
// end and the tests' recorder each implement it. The run's progress, its
// counters and its stop request are on the Run (run/run.h).
#pragma once

#include <cstdint>

inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbYesNo = 0x04;
inline constexpr unsigned kMbIconStop = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
// The button a box returns for "Oui".
inline constexpr int kIdYes = 6;

inline constexpr const char kAppTitle[] = "Passerelle Tavro -> KX";
inline constexpr const char kFrameCaption[] = "Passerelle Pellumar vers Kalvor Windows / Kalvor Gestion";

class RunWindow {
public:
    virtual ~RunWindow() = default;

    // A message box owned by the main window; returns the button pressed.
    virtual int MessageBox(const char* text, const char* title, unsigned flags) = 0;
    // Sets the caption of the main window's parent frame.
    virtual void SetCaption(const char* text) = 0;
    // Shows the hourglass and returns a token for the cursor it replaced.
    virtual uintptr_t SetWaitCursor() = 0;
    virtual void RestoreCursor(uintptr_t previous) = 0;
};
