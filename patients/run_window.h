// The main window as the transfer run and the picture walk see it: owner of
// message boxes, carrier of the progress caption and the wait cursor, holder
// of the two picture counters. The Windows frame, the console front end and
// the tests' recorder each implement it.
#pragma once

#include <cstdint>

inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbIconStop = 0x10;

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

    int32_t ImagesConverted = 0;
    int32_t ImagesFailed = 0;
};
