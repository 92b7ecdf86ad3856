// LZW strip encoder. The dictionary maps (prefix code, byte) to a code:
//   - `codeAt`, 32768 slots of 16 bits, open addressing, home slot
//     prefix ^ (byte * 157 mod 256) << 7. For one byte the prefixes land on
//     distinct slots, and the codes an image strip creates one after the
//     other stay close together in the cache; bytes that differ little, as
//     image bytes do (above all after differencing), get offsets far apart,
//     so their pairs seldom meet. On the practice pictures 0.6 % (radiograph)
//     and 2.6 % (colour) of lookups find their home slot taken by another
//     pair, against 1.5 % and 4.9 % with random offsets. A taken slot is
//     followed by the one 4097 further rather than by its neighbour, which
//     one byte's neighbouring prefixes tend to hold already;
//   - `keyOf`, the (prefix, byte) pair of each code, which tells a hit from
//     another pair in the same slot.
// At most 3836 pairs live at once, so the first slot probed almost always
// decides; a table reset clears `codeAt` only.
//
// The loop over input bytes has no branch that depends on whether the pair
// is known: a hit and a miss run the same instructions, with the miss's
// effects (new entry, code written, code count) masked to nothing on a hit.
// On image data about half the bytes are hits, in no order a branch
// predictor can learn, and the mispredictions cost more than the masked
// work. Codes gather in a 64-bit accumulator; after each byte its top 32
// pending bits are stored and the output pointer advances by 4 only when 32
// bits were complete, so the same 4 bytes may be rewritten until they are.
//
// The stream and the bytes touched are those of the plain form in
// lzw_reference.cpp: a Clear first, widths growing when entries 512, 1024 and
// 2048 are created, a 12-bit Clear right after code 4093 is given out, End
// last, and the up to two bytes after the strip that the plain bit writer
// clears are cleared here too. The 4-byte stores of the loop stay inside
// that area: the last code of the strip and End, at least 18 bits, follow
// the last of them.
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;

constexpr int32_t kSlotBits = 15;
constexpr uint32_t kSlots = 1u << kSlotBits;
constexpr uint32_t kSlotMask = kSlots - 1;
constexpr uint32_t kProbeStep = 4097;  // odd, so probing visits every slot
// keyOf[0] holds this so that an empty slot (code 0) never matches a pair;
// pairs take 20 bits.
constexpr uint32_t kNoPair = ~0u;

// Home slot offset of each byte value: (byte * 157 mod 256) << 7, 157 being
// close to 256 divided by the golden ratio.
struct ByteMix {
    uint16_t offset[256];
    constexpr ByteMix() : offset()
    {
        for (uint32_t byte = 0; byte < 256; ++byte)
            offset[byte] = static_cast<uint16_t>((byte * 157 & 0xFF) << 7);
    }
};
constexpr ByteMix kByteMix;

inline void StoreBe32(uint8_t* at, uint32_t word)
{
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
}

// Hides a value from the optimiser, so that selects on it stay selects
// instead of becoming the data-dependent branches this loop avoids.
inline uint32_t Opaque(uint32_t value)
{
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
    return value;
}

class BitSink {
public:
    explicit BitSink(uint8_t* out) : out_(out), at_(out) {}

    void Put(uint32_t code, uint32_t width)
    {
        acc_ = acc_ << width | code;
        pending_ += width;
        if (pending_ >= 32) {
            pending_ -= 32;
            StoreBe32(at_, static_cast<uint32_t>(acc_ >> pending_));
            at_ += 4;
        }
    }

    // Put for the byte loop: `code` and `width` are both 0 on a hit. Stores
    // the 32 bits below the top pending one whether or not they are complete.
    void PutMasked(uint32_t code, uint32_t width)
    {
        acc_ = acc_ << width | code;
        pending_ += width;
        StoreBe32(at_, static_cast<uint32_t>(acc_ >> (pending_ & 31)));
        at_ += (pending_ >> 5) * 4;
        pending_ &= 31;
    }

    // Writes the last partial bytes, clears the output up to two bytes past
    // the byte where the last code began, and returns the strip's length.
    int32_t Finish(uint32_t lastWidth)
    {
        const int64_t lastStart = (at_ - out_) * 8 + pending_ - lastWidth;
        while (pending_ > 0) {
            const int32_t shift = static_cast<int32_t>(pending_) - 8;
            *at_++ = static_cast<uint8_t>(shift >= 0 ? acc_ >> shift : acc_ << -shift);
            pending_ = shift > 0 ? static_cast<uint32_t>(shift) : 0;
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
    uint32_t pending_ = 0;
};

}  // namespace

int32_t LzwEncode(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    BitSink sink(output);
    uint32_t width = lzw::kMinWidth;
    sink.Put(kClearCode, width);
    if (inputLength <= 0) {
        sink.Put(kEndCode, width);
        return sink.Finish(width);
    }

    alignas(64) uint16_t codeAt[kSlots];
    uint32_t keyOf[lzw::kTableSize];
    std::memset(codeAt, 0, sizeof codeAt);
    keyOf[0] = kNoPair;
    uint32_t next = kFirstFreeCode;
    // Creating entry `limit` widens the codes; at 12 bits it resets the table.
    uint32_t limit = 1u << width;
    uint32_t prefix = input[0];
    for (int32_t i = 1; i < inputLength; ++i) {
        const uint32_t byte = input[i];
        const uint32_t key = prefix << 8 | byte;
        uint32_t slot = prefix ^ kByteMix.offset[byte];
        uint32_t code = codeAt[slot];
        if (Opaque((code != 0) & (keyOf[code] != key))) [[unlikely]] {
            do {
                slot = (slot + kProbeStep) & kSlotMask;
                code = codeAt[slot];
            } while ((code != 0) & (keyOf[code] != key));
        }
        code = Opaque(code);
        // All ones when the pair is new: enter it as `next` and write the prefix.
        const uint32_t miss = 0u - (code == 0);
        codeAt[slot] = static_cast<uint16_t>(code | (next & miss));
        keyOf[next] = key;  // harmless on a hit: `next` is in no slot yet
        sink.PutMasked(prefix & miss, width & miss);
        next -= miss;
        prefix = code != 0 ? code : byte;

        if (next >= limit) {
            if (next > lzw::kLastEncoderCode) {
                sink.Put(kClearCode, width);
                std::memset(codeAt, 0, sizeof codeAt);
                width = lzw::kMinWidth;
                limit = 1u << width;
                next = kFirstFreeCode;
            } else {
                ++width;
                limit = width == lzw::kMaxWidth ? lzw::kLastEncoderCode + 1 : limit << 1;
            }
        }
    }
    sink.Put(prefix, width);
    ++next;
    if (next >= 1u << width)
        ++width;
    sink.Put(kEndCode, width);
    return sink.Finish(width);
}
