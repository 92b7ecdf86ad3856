// The main window of the console front end: message boxes become lines
// "[TITLE] TEXT" on standard output, the progress caption one updating line
// on standard error when that is a terminal (nothing otherwise), followed by
// the estimate of the time left of the run it follows, once there is one.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "run/run_window.h"

class Run;

class ConsoleWindow final : public RunWindow {
public:
    // `progress` false keeps the caption off the error stream (pipes, files).
    ConsoleWindow(std::FILE* out, std::FILE* err, bool progress);

    int MessageBox(const char* text, const char* title, unsigned flags) override;
    void SetCaption(const char* text) override;
    uintptr_t SetWaitCursor() override { return 0; }
    void RestoreCursor(uintptr_t) override {}
    // The run whose time left the progress line shows; null for none.
    void Follow(const Run* run) { run_ = run; }

private:
    void ClearProgress();

    std::FILE* out_;
    std::FILE* err_;
    bool progress_;
    const Run* run_ = nullptr;
    bool shown_ = false;     // a progress line is on screen
    size_t shownWidth_ = 0;  // its width in characters
    std::chrono::steady_clock::time_point lastShown_{};
};
