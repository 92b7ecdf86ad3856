// LZW strip decoder. Every table string is a run of bytes already written to
// the output: entry N is string(P) followed by the first byte of the next
// string, and those two strings lie side by side in the output. So an entry is
// just (where, length), each code is one short block copy, and there is no
// string heap and no allocation. Literal codes point into a constant byte
// table, so they take the same path as strings.
//
// Speed: away from the ends of input and output, every string of up to 16
// bytes is copied as one 16-byte block whatever its length, four codes come
// from each 8-byte load of the input, and runs of codes between two width
// changes go without bounds or width checks, at a width known to the
// compiler. The bytes a block leaves past its string are overwritten by the
// strings that follow; those past the decoded end stay, so the output past
// the returned count is scratch (never past the capacity).
//
// Corrupt code streams follow the same rules as the plain form in
// lzw_reference.cpp, which the tests hold this one to:
// - a code equal to N stands for the previous string followed by its own
//   first byte; a code above N, or any code but Clear and End once the table
//   is full, is damage (lzw::kDamaged);
// - the code that follows a Clear writes its byte and defines nothing; 258
//   or more there is damage; a strip not opened by Clear starts that way;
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

}  // namespace

int32_t LzwDecode(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength)
{
    const uint32_t capacity = outputCapacity < 0 ? 0 : static_cast<uint32_t>(outputCapacity);
    const uint64_t inputBytes = inputLength < 0 ? 0 : static_cast<uint64_t>(inputLength);
    // Reads of 8 whole input bytes at the code's first byte need bitPos below this.
    const uint64_t fastReadLimit = inputBytes >= 8 ? (inputBytes - 7) * 8 : 0;

    // Entries 0..255 are the literals, 256 and 257 have no string, 258..next-1
    // are defined; slot kTableSize absorbs the writes of a full table. The
    // length of every other entry is 0, so that one test on the length
    // tells a short string from an undefined code. No length reaches 65536:
    // each entry is at most one byte longer than an earlier one.
    const uint8_t* start[kTableSize + 1];
    uint16_t length[kTableSize + 1];
    for (int32_t c = 0; c < 256; ++c) {
        start[c] = &kLiterals.value[c];
        length[c] = 1;
    }
    std::memset(length + kClearCode, 0, sizeof length - kClearCode * sizeof length[0]);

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
        start[next] = output + at - prevLength;
        length[next] = static_cast<uint16_t>(prevLength + 1);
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
        prevLength = 1;
        return true;
    };

    int32_t code = read();
    if (code != kEndCode && code != kClearCode && inInput()) {
        if (code > kEndCode)
            return lzw::kDamaged;
        if (!startAfterClear(code))
            return static_cast<int32_t>(capacity);
        code = read();
    }
    while (code != kEndCode && inInput()) {
        // Runs of defined strings of 1..16 bytes well inside input and output,
        // up to the entry that changes the width. A code takes at most 12
        // bits and moves the output on by at most one block, so a budget of
        // codes stands for the bounds checks: the codes that fit from bit
        // `bitsAt` of the input and byte `posAt` of the output.
        const auto budgetAt = [&](uint64_t bitsAt, uint32_t posAt) -> uint64_t {
            if (bitsAt >= fastReadLimit || posAt + kBlock > capacity || next >= widthLimit)
                return 0;
            return std::min({(fastReadLimit - 1 - bitsAt) / 12 + 1, uint64_t{(capacity - posAt) / kBlock},
                             uint64_t(widthLimit - 1 - next)});
        };
        uint64_t budget = budgetAt(bitPos, pos);
        // The width is fixed for the run: each width has its own copy of the
        // loop, where it is a constant.
        const auto run = [&]<uint32_t kWidth>() {
            uint8_t* out = output + pos;
            const uint8_t* prev = out - prevLength;  // string(P)
            uint32_t prevN = prevLength;  // its length, kept apart from the pointers
            auto c = static_cast<uint32_t>(code);
            uint64_t bits = bitPos;
            const auto leave = [&] {
                pos = static_cast<uint32_t>(out - output);
                prevLength = static_cast<uint32_t>(out - prev);
                code = static_cast<int32_t>(c);
                bitPos = bits;
            };
            // Copies the string of code `c` and defines the next entry; false
            // when the code needs the careful path below.
            const auto step = [&] {
                const uint32_t n = length[c];
                if (n - 1 >= kBlock)
                    return false;
                uint8_t block[kBlock];
                std::memcpy(block, start[c], kBlock);
                std::memcpy(out, block, kBlock);
                start[next] = prev;
                length[next] = static_cast<uint16_t>(prevN + 1);
                ++next;
                prev = out;
                prevN = n;
                out += n;
                return true;
            };
            // Four codes from one load: at most 7 + 4 x 12 of its 64 bits.
            // Unrolled, each code's shift is a constant (a fifth faster).
            // A spent budget is taken again from where the run stands: near
            // the end of the output each budget covers less and less of it.
            while (budget >= 4) {
                for (; budget >= 4; budget -= 4) {
                    const uint64_t v = LoadBigEndian64(input + (bits >> 3)) << (bits & 7);
#pragma GCC unroll 4
                    for (uint32_t k = 0; k < 4; ++k) {
                        if (!step()) {
                            bits += k * kWidth;
                            return leave();
                        }
                        c = static_cast<uint32_t>((v << (k * kWidth)) >> (64 - kWidth));
                    }
                    bits += 4 * kWidth;
                }
                budget = budgetAt(bits, static_cast<uint32_t>(out - output));
            }
            for (; budget > 0; --budget) {
                if (!step())
                    break;
                const uint64_t v = LoadBigEndian64(input + (bits >> 3));
                c = static_cast<uint32_t>((v << (bits & 7)) >> (64 - kWidth));
                bits += kWidth;
            }
            leave();
        };
        if (budget > 0) {
            switch (width) {
            case 9: run.operator()<9>(); break;
            case 10: run.operator()<10>(); break;
            case 11: run.operator()<11>(); break;
            default: run.operator()<12>(); break;
            }
        }
        if (code == kEndCode || !inInput())
            break;
        // Once the table is full an encoder must send Clear.
        if (next == kTableSize && code != kClearCode)
            return lzw::kDamaged;
        widen(code);
        if (code == kClearCode) {
            do {
                std::memset(length + kFirstFreeCode, 0, (next - kFirstFreeCode) * sizeof length[0]);
                width = lzw::kMinWidth;
                widthLimit = (1 << width) - 1;
                next = kFirstFreeCode;
                code = read();
            } while (code == kClearCode);
            // The code after a Clear must lie in the input like any other.
            if (code == kEndCode || !inInput())
                break;
            if (code > kEndCode)
                return lzw::kDamaged;
            if (!startAfterClear(code))
                return static_cast<int32_t>(capacity);
        } else if (code < next) {
            const uint8_t* const bytes = start[code];
            const uint32_t n = length[code];
            if (n > capacity - pos) {
                if (capacity > pos)
                    std::memcpy(output + pos, bytes, capacity - pos);
                return static_cast<int32_t>(capacity);
            }
            CopyString(output + pos, bytes, n);
            addEntry(pos);
            pos += n;
            prevLength = n;
        } else {
            // The code being defined: string(P) followed by its own first
            // byte, which is also the new entry. Any higher code is damage.
            if (code > next)
                return lzw::kDamaged;
            const uint32_t length = prevLength + 1;
            const uint32_t from = pos - prevLength;
            if (length > capacity - pos) {
                if (capacity > pos)
                    std::memcpy(output + pos, output + from, capacity - pos);
                return static_cast<int32_t>(capacity);
            }
            CopyString(output + pos, output + from, prevLength);
            output[pos + prevLength] = output[from];
            addEntry(pos);
            pos += length;
            prevLength = length;
        }
        code = read();
    }
    return static_cast<int32_t>(pos);
}
