// LZW strip decoder. Every table string is a run of bytes already written to
// the output: entry N is string(P) followed by the first byte of the next
// string, and those two strings lie side by side in the output. So an entry is
// just (offset, length) in the output and each code is one short block copy;
// no string heap, no allocation, and the table needs no clearing because the
// codes 258..N-1 are exactly the defined ones.
//
// Corrupt code streams are decoded without error by the same rules as the
// plain form in lzw_reference.cpp, which the tests hold this one to:
// - a code at or above N stands for the previous string followed by its own
//   first byte, and an undefined previous code for the empty string (whose
//   first byte counts as 0);
// - the code that follows a Clear writes its low byte and defines nothing,
//   even when it is 258 or more; a strip not opened by Clear starts that way;
// - a code read with the top value of the current width raises the width as
//   the table size would (width only grows until the next Clear);
// - input bytes past the end read as 0; a code whose last bit ends at or past
//   the end of the input is not decoded.
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;
using lzw::kTableSize;

struct Span {
    uint32_t offset;  // in the output
    uint32_t length;
};

// Copies a string that lies wholly before `dst` in the output (src + n <= dst).
inline void CopyString(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    if (n <= 16) {
        if (n >= 8) {
            std::memcpy(dst, src, 8);
            std::memcpy(dst + n - 8, src + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(dst, src, 4);
            std::memcpy(dst + n - 4, src + n - 4, 4);
        } else {
            dst[0] = src[0];
            dst[n / 2] = src[n / 2];
            dst[n - 1] = src[n - 1];
        }
    } else {
        std::memcpy(dst, src, n);
    }
}

class BitReader {
public:
    BitReader(const uint8_t* input, int32_t length)
        : in_(input), length_(length < 0 ? 0 : static_cast<uint32_t>(length))
    {
    }

    // The next `width` bits, most significant first; bytes past the end read as 0.
    int32_t Read(int32_t width)
    {
        const uint64_t byte = bitPos_ >> 3;
        uint32_t v;
        if (byte + 4 <= length_) {
            v = uint32_t{in_[byte]} << 24 | uint32_t{in_[byte + 1]} << 16 | uint32_t{in_[byte + 2]} << 8 |
                in_[byte + 3];
        } else {
            v = At(byte) << 24 | At(byte + 1) << 16 | At(byte + 2) << 8;
        }
        bitPos_ += static_cast<uint32_t>(width);
        return static_cast<int32_t>((v << ((bitPos_ - width) & 7)) >> (32 - width));
    }
    // Whether the byte holding the next unread bit lies inside the input.
    bool InInput() const { return (bitPos_ >> 3) < length_; }

private:
    uint32_t At(uint64_t index) const { return index < length_ ? in_[index] : 0; }

    const uint8_t* in_;
    uint64_t length_;
    uint64_t bitPos_ = 0;
};

}  // namespace

int32_t LzwDecode(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength)
{
    const uint32_t capacity = outputCapacity < 0 ? 0 : static_cast<uint32_t>(outputCapacity);
    BitReader bits(input, inputLength);
    Span table[kTableSize];  // entries kFirstFreeCode .. next-1 are defined
    int32_t width = lzw::kMinWidth;
    int32_t widthLimit = (1 << width) - 1;  // a code or table size this high widens
    int32_t next = kFirstFreeCode;
    uint32_t pos = 0;
    uint32_t prevLength = 0;  // length of string(P), the previous code's string

    const auto widen = [&](int32_t code) {
        if (code >= widthLimit) {
            width = lzw::WidthFor(code) > width ? lzw::WidthFor(code) : width;
            widthLimit = width < lzw::kMaxWidth ? (1 << width) - 1 : kTableSize;
        }
    };
    // The code after a Clear: its low byte, no entry. False when the output is full.
    const auto startAfterClear = [&](int32_t code) {
        if (pos == capacity)
            return false;
        output[pos++] = static_cast<uint8_t>(code);
        prevLength = code < 256 ? 1 : 0;
        return true;
    };
    // Entry `next` = string(P) + the first byte of the string just written at `at`.
    const auto addEntry = [&](uint32_t at) {
        if (next < kTableSize) {
            table[next] = {at - prevLength, prevLength + 1};
            ++next;
            widen(next);
        }
    };

    int32_t code = bits.Read(width);
    if (code != kEndCode && code != kClearCode && bits.InInput()) {
        if (!startAfterClear(code))
            return static_cast<int32_t>(capacity);
        code = bits.Read(width);
    }
    while (code != kEndCode && bits.InInput()) {
        widen(code);
        if (code < 256) {
            if (pos == capacity)
                return static_cast<int32_t>(capacity);
            output[pos] = static_cast<uint8_t>(code);
            addEntry(pos);
            pos += 1;
            prevLength = 1;
        } else if (code == kClearCode) {
            do {
                width = lzw::kMinWidth;
                widthLimit = (1 << width) - 1;
                next = kFirstFreeCode;
                code = bits.Read(width);
            } while (code == kClearCode);
            if (code == kEndCode)
                break;
            if (!startAfterClear(code))
                return static_cast<int32_t>(capacity);
        } else if (code < next) {
            const Span s = table[code];
            if (s.length > capacity - pos) {
                std::memcpy(output + pos, output + s.offset, capacity - pos);
                return static_cast<int32_t>(capacity);
            }
            CopyString(output + pos, output + s.offset, s.length);
            addEntry(pos);
            pos += s.length;
            prevLength = s.length;
        } else {
            // Not yet defined: string(P) followed by its own first byte, which
            // is also the new entry.
            const uint32_t length = prevLength + 1;
            const uint32_t from = pos - prevLength;
            if (length > capacity - pos) {
                std::memcpy(output + pos, output + from, capacity - pos);
                return static_cast<int32_t>(capacity);
            }
            if (prevLength > 0) {
                CopyString(output + pos, output + from, prevLength);
                output[pos + prevLength] = output[from];
            } else {
                output[pos] = 0;
            }
            const bool selfReference = code == next;
            table[next] = {from, length};
            ++next;
            widen(next);
            pos += length;
            prevLength = selfReference ? length : 0;
        }
        code = bits.Read(width);
    }
    return static_cast<int32_t>(pos);
}
