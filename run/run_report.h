// The run report echecs.txt: one report open at a time, held here rather
// than by the callers. Every line is flushed at once, and each "\n" of a
// format is written as CR LF whatever the platform.
#pragma once

#if defined(__GNUC__)
#define TKX_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TKX_PRINTF_LIKE(fmt, args)
#endif

// Creates the report, replacing any file of that name. 0, or -1 when it cannot
// be created: then no report is open and later lines are dropped.
int RunReportOpen(const char* path);
// Formats into the open report and flushes; does nothing without a report.
void RunReportPrintf(const char* format, ...) TKX_PRINTF_LIKE(1, 2);
// Closes the open report, if any.
void RunReportClose();
