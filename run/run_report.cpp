// The run report stream. It is opened in binary mode on every platform and
// the CR LF line ends are written here, so the file is the same on POSIX
// (which has no text mode) and on Windows.
#include "run/run_report.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "platform/platform.h"

// Formats report lines and sends them to a file or to a string, never both, since each opening
// first closes what was open. Printf expands the format and hands the text to WriteWithCrLf, which
// turns each LF into CR LF for either destination. ReportSize stands apart and only builds a size
// text.
std::string ReportSize(uint64_t bytes)
{
    const char* units[] = {"octets", "Ko", "Mo", "Go", "To"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit, so larger sizes stay in To; 1536 bytes pass once and give "1,5 Ko".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return std::to_string(bytes) + " octets";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    for (char* c = text; *c; ++c)
        if (*c == '.')
            *c = ',';
    return text;
}

void RunReport::WriteWithCrLf(const char* text, size_t length)
{
    const char* end = text + length;
    if (inMemory_) {
        for (; text < end; ++text) {
            if (*text == '\n')
                text_ += '\r';
            text_ += *text;
        }
        return;
    }
    // Writes whole stretches between LFs: "a\nb" goes out as a, CR LF, b.
    while (text < end) {
        const char* lf = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
        const char* stop = lf ? lf : end;
        std::fwrite(text, 1, static_cast<size_t>(stop - text), file_);
        if (!lf)
            break;
        std::fwrite("\r\n", 1, 2, file_);
        text = lf + 1;
    }
}

int RunReport::Open(const char* path)
{
    Close();
    file_ = platform::Current().OpenStream(path, "wb");
    return file_ ? 0 : -1;
}

void RunReport::OpenInMemory()
{
    Close();
    text_.clear();
    inMemory_ = true;
}

void RunReport::Printf(const char* format, ...)
{
    if (!IsOpen())
        return;
    char small[512];
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0)
        return;
    // vsnprintf returns the full length without the terminating NUL, so 511 characters still fit
    // and 512 need the larger buffer.
    if (static_cast<size_t>(length) < sizeof small) {
        WriteWithCrLf(small, static_cast<size_t>(length));
    } else {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        // The first vsnprintf used up args, so the list must be started again.
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        WriteWithCrLf(large.data(), static_cast<size_t>(length));
    }
    if (file_)
        std::fflush(file_);
}

void RunReport::Close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    // text_ is kept for Text() after closing; OpenInMemory empties it.
    inMemory_ = false;
}
