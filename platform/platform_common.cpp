// Backend selection, the test date override, the message sink, and the
// name-matching helpers shared by both backends.
#include "platform/platform.h"

#include <cctype>

namespace platform {
namespace {

Backend* g_backend = nullptr;
bool g_fixedToday = false;
Date g_today{};
MessageSink g_sink = nullptr;

}  // namespace

Backend& Current() { return g_backend ? *g_backend : SystemBackend(); }

void SetBackend(Backend* backend) { g_backend = backend; }

Date Today() { return g_fixedToday ? g_today : Current().Today(); }

void SetTodayForTests(const Date* date)
{
    g_fixedToday = date != nullptr;
    if (date)
        g_today = *date;
}

MessageSink SetOwnerlessMessageSink(MessageSink sink)
{
    MessageSink previous = g_sink;
    g_sink = sink;
    return previous;
}

void OwnerlessMessageBox(const char* text, const char* caption)
{
    if (g_sink)
        g_sink(text, caption);
    else
        std::printf("[%s] %s\n", caption, text);
}

bool WildcardMatch(const char* pattern, const char* name)
{
    // Iterative match with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                    std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

uint64_t FoldedHash(const char* text, uint64_t hash)
{
    for (const char* c = text; *c; ++c)
        hash = (hash ^ static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*c)))) * 1099511628211ull;
    return hash;
}

uint16_t MakeDosDate(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t MakeDosTime(int hour, int minute, int second)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace platform
