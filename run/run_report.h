// The run report echecs.txt. The run owns one; every line is flushed at once,
// and each "\n" of a format is written as CR LF whatever the platform. An
// analysis keeps the same bytes in memory instead of a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define TKX_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TKX_PRINTF_LIKE(fmt, args)
#endif

// A size as the report and the analysis write it: "12,3 Mo", with the
// French decimal comma, in units of 1024 as the system shows sizes.
std::string ReportSize(uint64_t bytes);

class RunReport {
public:
    RunReport() = default;
    ~RunReport() { Close(); }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Creates the report, replacing any file of that name. 0, or -1 when it
    // cannot be created: then no report is open and later lines are dropped.
    int Open(const char* path);
    // Formats into the open report and flushes; does nothing without a report.
    void Printf(const char* format, ...) TKX_PRINTF_LIKE(2, 3);
    // Opens a report held in memory, empty: the lines go to Text() with the
    // bytes the file would hold. Closing keeps the text.
    void OpenInMemory();
    // Closes the open report, if any.
    void Close();
    bool IsOpen() const { return file_ != nullptr || inMemory_; }
    // The lines written to a report held in memory.
    const std::string& Text() const { return text_; }

private:
    void WriteWithCrLf(const char* text, size_t length);

    std::FILE* file_ = nullptr;
    bool inMemory_ = false;
    std::string text_;
};
