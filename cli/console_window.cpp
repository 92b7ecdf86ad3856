// Console rendering of the run's window.
#include "cli/console_window.h"

#include <cstring>

#include "platform/cp1252_utf8.h"
#include "run/time_left.h"

namespace {

constexpr int kIdOk = 1;
// The caption changes for every patient and picture; a terminal is redrawn
// at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

size_t Utf8Width(const std::string& s)
{
    size_t width = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++width;
    return width;
}

}  // namespace

ConsoleWindow::ConsoleWindow(std::FILE* out, std::FILE* err, bool progress)
    : out_(out), err_(err), progress_(progress)
{
}

int ConsoleWindow::MessageBox(const char* text, const char* title, unsigned)
{
    ClearProgress();
    std::fprintf(out_, "[%s] %s\n", platform::Cp1252ToUtf8(title).c_str(), platform::Cp1252ToUtf8(text).c_str());
    std::fflush(out_);
    return kIdOk;
}

void ConsoleWindow::SetCaption(const char* text)
{
    if (!progress_)
        return;
    // Going back to the frame's own caption ends the progress display.
    if (std::strcmp(text, kFrameCaption) == 0) {
        ClearProgress();
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastShown_ < kRedrawInterval)
        return;
    lastShown_ = now;
    std::string caption = text;
    if (run_) {
        const std::string left = TimeLeftText(*run_);
        if (!left.empty())
            caption += "     " + left;
    }
    std::string line = platform::Cp1252ToUtf8(caption.c_str());
    size_t width = Utf8Width(line);
    if (width < shownWidth_)
        line.append(shownWidth_ - width, ' ');  // blanks over the longer previous text
    std::fprintf(err_, "\r%s", line.c_str());
    std::fflush(err_);
    shown_ = true;
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
}

void ConsoleWindow::ClearProgress()
{
    if (!shown_)
        return;
    std::fprintf(err_, "\r%*s\r", static_cast<int>(shownWidth_), "");
    std::fflush(err_);
    shown_ = false;
    shownWidth_ = 0;
}
