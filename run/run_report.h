// The run report echecs.txt. The run owns one; every line is flushed at once,
// and each "\n" of a format is written as CR LF whatever the platform.
#pragma once

#include <cstdio>

#if defined(__GNUC__)
#define TKX_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TKX_PRINTF_LIKE(fmt, args)
#endif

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
    // Closes the open report, if any.
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

private:
    void WriteWithCrLf(const char* text, size_t length);

    std::FILE* file_ = nullptr;
};
