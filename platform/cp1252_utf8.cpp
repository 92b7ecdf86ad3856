// Bytes below 0x80 and from 0xA0 on are their own code points; 0x80-0x9F map
// through the table, and the five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their own value, as the Windows
// conversion does.
#include "platform/cp1252_utf8.h"

#include <cstdint>

namespace platform {

namespace {

constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The next code point of well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF); false at a malformed sequence.
bool NextCodePoint(const unsigned char*& p, uint32_t* cp)
{
    uint32_t c = *p++;
    int more;
    uint32_t least;
    if (c < 0x80) {
        *cp = c;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F, more = 1, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F, more = 2, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07, more = 3, least = 0x10000;
    } else {
        return false;
    }
    for (; more > 0; --more, ++p) {
        if ((*p & 0xC0) != 0x80)  // also stops at the terminator
            return false;
        c = (c << 6) | (*p & 0x3F);
    }
    *cp = c;
    return c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

std::string Cp1252ToUtf8(const char* text)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint32_t cp = *p;
        if (cp >= 0x80 && cp < 0xA0)
            cp = kHighControls[cp - 0x80];
        AppendUtf8(out, cp);
    }
    return out;
}

bool Utf8ToCp1252(const char* text, std::string* out, char unmappable)
{
    out->clear();
    bool whole = true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const unsigned char* start = p;
        uint32_t cp;
        bool wellFormed = NextCodePoint(p, &cp);
        if (!wellFormed)
            p = start + 1;  // resynchronise on the next byte
        // Between 0x80 and 0x9F, and past 0xFF, only what the table holds.
        if (wellFormed && ((cp >= 0x80 && cp < 0xA0) || cp > 0xFF)) {
            uint32_t i = 0;
            while (i < 32 && kHighControls[i] != cp)
                ++i;
            cp = 0x80 + i;
            wellFormed = i < 32;
        }
        if (!wellFormed) {
            whole = false;
            if (!unmappable)
                return false;
            cp = static_cast<unsigned char>(unmappable);
        }
        *out += static_cast<char>(cp);
    }
    return whole;
}

}  // namespace platform
