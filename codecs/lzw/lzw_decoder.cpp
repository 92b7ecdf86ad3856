// LZW strip decoder. Every table string is a run of bytes already written to
// the output: entry N is string(P) followed by the first byte of the next
// string, and those two strings lie side by side in the output. So an entry is
// just (where, length), each code is one short block copy, there is no string
// heap and no allocation, and the table needs no clearing because the codes
// 258..N-1 are exactly the defined ones. Literal codes point into a constant
// byte table, so they take the same path as strings.
//
// Speed: away from the ends of input and output, a string of up to 16 bytes is
// copied as a block of 8 or 16 bytes whatever its length, and codes are read
// 8 input bytes at a time without bounds checks. The bytes a block leaves past
// the string are overwritten by the strings that follow; the few left past the
// decoded end are put back as the caller had them (Tail), so the output past
// the returned count is never changed.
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
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;
using lzw::kTableSize;

constexpr uint32_t kBlock = 16;  // the longest string copied as a block

struct Span {
    const uint8_t* bytes;
    uint32_t length;  // 0 for Clear and End
};

// The strings of the literal codes, padded so a block copy may read past 255.
struct LiteralBytes {
    uint8_t value[256 + kBlock];
    constexpr LiteralBytes() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = static_cast<uint8_t>(i);
    }
};
constexpr LiteralBytes kLiterals;

uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// Copies a string that lies wholly before `dst` (src + n <= dst), exactly.
void CopyString(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    if (n >= 8 && n <= 16) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n < 4) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    } else {
        std::memcpy(dst, src, n);
    }
}

// The caller's bytes beneath the scratch that block copies leave past the
// decoded end. Before each block store at `pos`, the untouched bytes up to
// pos + kBlock are saved in 16-byte chunks; at the end they are put back from
// the decoded end on. Every byte at or past `end_` is still the caller's.
class Tail {
public:
    explicit Tail(uint8_t* out) : out_(out) {}

    // Needs pos + 2 * kBlock <= capacity.
    void BeforeBlock(uint32_t pos)
    {
        if (end_ < pos)
            end_ = pos & ~(kBlock - 1);  // bytes below pos are final anyway
        while (end_ < pos + kBlock) {
            std::memcpy(saved_ + (end_ & (sizeof saved_ - 1)), out_ + end_, kBlock);
            end_ += kBlock;
        }
    }
    void Restore(uint32_t pos)
    {
        for (uint32_t i = pos; i < end_; ++i)
            out_[i] = saved_[i & (sizeof saved_ - 1)];
    }

private:
    uint8_t* out_;
    uint32_t end_ = 0;
    uint8_t saved_[4 * kBlock];
};

}  // namespace

int32_t LzwDecode(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength)
{
    const uint32_t capacity = outputCapacity < 0 ? 0 : static_cast<uint32_t>(outputCapacity);
    const uint64_t inputBytes = inputLength < 0 ? 0 : static_cast<uint64_t>(inputLength);
    // Reads of 8 whole input bytes at the code's first byte need bitPos below this.
    const uint64_t fastReadLimit = inputBytes >= 8 ? (inputBytes - 7) * 8 : 0;

    // Entries 0..255 are the literals, 256 and 257 have no string, 258..next-1
    // are defined; slot kTableSize absorbs the writes of a full table.
    Span table[kTableSize + 1];
    for (int32_t c = 0; c < 256; ++c)
        table[c] = {&kLiterals.value[c], 1};
    table[kClearCode] = table[kEndCode] = {nullptr, 0};

    Tail tail(output);
    uint64_t bitPos = 0;
    int32_t width = lzw::kMinWidth;
    int32_t widthLimit = (1 << width) - 1;  // a code or table size this high widens
    int32_t next = kFirstFreeCode;
    uint32_t pos = 0;
    uint32_t prevLength = 0;  // length of string(P), the previous code's string

    // The next `width` bits, most significant first; bytes past the end read as 0.
    const auto read = [&] {
        const uint64_t byte = bitPos >> 3;
        uint64_t v;
        if (byte + 8 <= inputBytes) {
            v = LoadBigEndian64(input + byte);
        } else {
            v = 0;
            for (uint64_t i = byte; i < byte + 3 && i < inputBytes; ++i)
                v |= uint64_t{input[i]} << (56 - 8 * (i - byte));
        }
        const auto code = static_cast<int32_t>((v << (bitPos & 7)) >> (64 - width));
        bitPos += static_cast<uint32_t>(width);
        return code;
    };
    // Whether the byte holding the next unread bit lies inside the input.
    const auto inInput = [&] { return (bitPos >> 3) < inputBytes; };
    const auto widen = [&](int32_t code) {
        if (code >= widthLimit) {
            width = lzw::WidthFor(code) > width ? lzw::WidthFor(code) : width;
            widthLimit = width < lzw::kMaxWidth ? (1 << width) - 1 : kTableSize + 1;
        }
    };
    // Entry `next` = string(P) + the first byte of the string just written at `at`.
    const auto addEntry = [&](uint32_t at) {
        table[next] = {output + at - prevLength, prevLength + 1};
        if (next < kTableSize) {
            ++next;
            widen(next);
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
    const auto finish = [&](uint32_t written) {
        tail.Restore(written);
        return static_cast<int32_t>(written);
    };

    int32_t code = read();
    if (code != kEndCode && code != kClearCode && inInput()) {
        if (!startAfterClear(code))
            return finish(capacity);
        code = read();
    }
    while (code != kEndCode && inInput()) {
        // Runs of defined strings of 1..16 bytes well inside input and output.
        // A code takes at most 12 bits and writes at most one block, so a
        // budget of codes stands for the bounds checks; a block needs room for
        // itself and for the Tail's save beyond it.
        uint64_t budget = 0;
        if (bitPos < fastReadLimit && pos + 2 * kBlock <= capacity)
            budget = std::min((fastReadLimit - 1 - bitPos) / 12, uint64_t{(capacity - 2 * kBlock - pos) / kBlock}) + 1;
        for (; budget > 0; --budget) {
            const Span s = table[code];
            if (code >= next || s.length - 1 >= kBlock)
                break;
            tail.BeforeBlock(pos);
            uint64_t head;
            std::memcpy(&head, s.bytes, 8);
            if (s.length > 8) {
                uint64_t rest;
                std::memcpy(&rest, s.bytes + 8, 8);
                std::memcpy(output + pos + 8, &rest, 8);
            }
            std::memcpy(output + pos, &head, 8);
            addEntry(pos);
            pos += s.length;
            prevLength = s.length;
            const uint64_t v = LoadBigEndian64(input + (bitPos >> 3));
            code = static_cast<int32_t>((v << (bitPos & 7)) >> (64 - width));
            bitPos += static_cast<uint32_t>(width);
        }
        if (code == kEndCode || !inInput())
            break;
        const Span s = table[code];
        widen(code);
        if (code == kClearCode) {
            do {
                width = lzw::kMinWidth;
                widthLimit = (1 << width) - 1;
                next = kFirstFreeCode;
                code = read();
            } while (code == kClearCode);
            if (code == kEndCode)
                break;
            if (!startAfterClear(code))
                return finish(capacity);
        } else if (code < next) {
            if (s.length > capacity - pos) {
                if (capacity > pos)
                    std::memcpy(output + pos, s.bytes, capacity - pos);
                return finish(capacity);
            }
            CopyString(output + pos, s.bytes, s.length);
            addEntry(pos);
            pos += s.length;
            prevLength = s.length;
        } else {
            // Not yet defined: string(P) followed by its own first byte, which
            // is also the new entry.
            const uint32_t length = prevLength + 1;
            const uint32_t from = pos - prevLength;
            if (length > capacity - pos) {
                if (capacity > pos)
                    std::memcpy(output + pos, output + from, capacity - pos);
                return finish(capacity);
            }
            if (prevLength > 0) {
                CopyString(output + pos, output + from, prevLength);
                output[pos + prevLength] = output[from];
            } else {
                output[pos] = 0;
            }
            const bool selfReference = code == next;
            addEntry(pos);
            pos += length;
            prevLength = selfReference ? length : 0;
        }
        code = read();
    }
    return finish(pos);
}
