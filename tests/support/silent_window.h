// A RunWindow that shows nothing, for benchmarks and fuzz targets: it counts
// the message boxes and keeps the last one, for a report when a run fails.
#pragma once

#include <cstdint>
#include <string>

#include "run/run.h"
#include "run/run_window.h"

class SilentWindow final : public RunWindow {
public:
    int MessageBox(const char* text, const char* title, unsigned) override
    {
        ++boxes;
        last = std::string("[") + title + "] " + text;
        return 1;  // IDOK
    }
    void SetCaption(const char*) override {}
    uintptr_t SetWaitCursor() override { return 0; }
    void RestoreCursor(uintptr_t) override {}

    int boxes = 0;
    std::string last;
};
