// LZW strip encoder. The dictionary maps (prefix code, byte) to a code through
// one open-addressing hash table of 8192 slots in the call's own storage (at
// most 3836 pairs live at once, so it stays under half full); a table reset
// is one block clear. Codes gather in a 64-bit accumulator and leave it four
// whole bytes at a time.
//
// The stream and the bytes touched are those of the plain form in
// lzw_reference.cpp: a Clear first, widths growing when entries 512, 1024 and
// 2048 are created, a 12-bit Clear right after code 4093 is given out, End
// last, and the up to two bytes after the strip that the plain bit writer
// clears are cleared here too.
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;

constexpr int32_t kHashBits = 13;
constexpr uint32_t kHashSlots = 1u << kHashBits;
constexpr uint32_t kHashMask = kHashSlots - 1;
constexpr int32_t kCodeBits = 12;
constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;

// Slot layout: key (prefix << 8 | byte, 20 bits) above the 12-bit code; 0 is
// an empty slot since codes given out start at 258.
inline uint32_t Hash(uint32_t key)
{
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
}

class BitSink {
public:
    explicit BitSink(uint8_t* out) : out_(out), at_(out) {}

    void Put(uint32_t code, int32_t width)
    {
        acc_ = acc_ << width | code;
        pending_ += width;
        if (pending_ >= 32) {
            pending_ -= 32;
            const auto word = static_cast<uint32_t>(acc_ >> pending_);
            at_[0] = static_cast<uint8_t>(word >> 24);
            at_[1] = static_cast<uint8_t>(word >> 16);
            at_[2] = static_cast<uint8_t>(word >> 8);
            at_[3] = static_cast<uint8_t>(word);
            at_ += 4;
        }
    }
    int64_t BitCount() const { return (at_ - out_) * 8 + pending_; }

    // Writes the last partial bytes, clears the output up to two bytes past
    // the byte where the last code began, and returns the strip's length.
    int32_t Finish(int32_t lastWidth)
    {
        const int64_t lastStart = BitCount() - lastWidth;
        while (pending_ > 0) {
            const int32_t shift = pending_ - 8;
            *at_++ = static_cast<uint8_t>(shift >= 0 ? acc_ >> shift : acc_ << -shift);
            pending_ = shift > 0 ? shift : 0;
        }
        const int64_t length = at_ - out_;
        const int64_t touched = lastStart / 8 + 3;
        if (touched > length)
            std::memset(at_, 0, static_cast<size_t>(touched - length));
        return static_cast<int32_t>(length);
    }

private:
    uint8_t* out_;
    uint8_t* at_;
    uint64_t acc_ = 0;  // the low `pending_` bits are still to be written
    int32_t pending_ = 0;
};

}  // namespace

int32_t LzwEncode(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    BitSink sink(output);
    int32_t width = lzw::kMinWidth;
    sink.Put(kClearCode, width);
    if (inputLength <= 0) {
        sink.Put(kEndCode, width);
        return sink.Finish(width);
    }

    uint32_t slots[kHashSlots];
    std::memset(slots, 0, sizeof slots);
    uint32_t next = kFirstFreeCode;
    uint32_t widthLimit = 1u << width;  // creating this entry widens the codes
    uint32_t prefix = input[0];
    for (int32_t i = 1; i < inputLength; ++i) {
        const uint32_t key = prefix << 8 | input[i];
        uint32_t h = Hash(key);
        uint32_t slot;
        while ((slot = slots[h]) != 0 && slot >> kCodeBits != key)
            h = (h + 1) & kHashMask;
        if (slot != 0) {
            prefix = slot & kCodeMask;
            continue;
        }
        slots[h] = key << kCodeBits | next;
        if (next >= widthLimit) {
            ++width;
            widthLimit <<= 1;
        }
        sink.Put(prefix, width);
        ++next;
        prefix = input[i];
        if (next > lzw::kLastEncoderCode) {
            sink.Put(kClearCode, width);
            std::memset(slots, 0, sizeof slots);
            width = lzw::kMinWidth;
            widthLimit = 1u << width;
            next = kFirstFreeCode;
        }
    }
    if (next >= widthLimit) {
        ++width;
        widthLimit <<= 1;
    }
    sink.Put(prefix, width);
    ++next;
    if (next >= widthLimit)
        ++width;
    sink.Put(kEndCode, width);
    return sink.Finish(width);
}
