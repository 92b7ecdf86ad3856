// A RunWindow for tests: keeps every message box and caption in order, and
// the cursor state, so a test can compare what the operator would have seen.
// Tests build a Run over it (run/run.h, included here for them).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/run_window.h"

struct RecordedBox {
    std::string text;
    std::string title;
    unsigned flags;

    bool operator==(const RecordedBox&) const = default;
};

class RecordingWindow : public RunWindow {
public:
    static constexpr uintptr_t kArrowCursor = 1;
    static constexpr uintptr_t kWaitCursor = 2;

    int MessageBox(const char* text, const char* title, unsigned flags) override
    {
        boxes.push_back({text, title, flags});
        return answer;
    }
    void SetCaption(const char* text) override
    {
        captions.emplace_back(text);
        if (onCaption)
            onCaption(text);
    }
    uintptr_t SetWaitCursor() override
    {
        uintptr_t previous = cursor;
        cursor = kWaitCursor;
        return previous;
    }
    void RestoreCursor(uintptr_t previous) override { cursor = previous; }

    // Called with each caption the run shows, on the run's thread; empty for none.
    std::function<void(const char*)> onCaption;

    // Forgets what was recorded, as a window just made.
    void Clear()
    {
        boxes.clear();
        captions.clear();
        cursor = kArrowCursor;
    }

    int answer = 1;  // the button every box returns: IDOK unless a test answers otherwise
    std::vector<RecordedBox> boxes;
    std::vector<std::string> captions;
    uintptr_t cursor = kArrowCursor;
};
