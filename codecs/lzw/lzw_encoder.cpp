// LZW strip encoder, one table at a time in two passes. Within a table (from
// a Clear to the reset after code 4093, or to the end of the strip), the code
// written when entry k is created is the prefix of entry k's pair, and its
// width depends on k alone: 9 bits for entries 258-511, then 10, 11 and 12
// from 512, 1024 and 2048. So the byte loop only finds strings and records
// the pairs of the entries it creates, and the codes are then packed in runs
// of one width, whose flushes come at a fixed rhythm.
//
// The dictionary maps (prefix code, byte) to a code:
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
//   - `keyOf`, the (prefix, byte) pair of each entry, which tells a hit from
//     another pair in the same slot and gives the codes to write.
// At most 3836 pairs live at once, so the first slot probed almost always
// decides; a table reset clears `codeAt` only.
//
// The byte loop has no branch that depends on whether the pair is known: a
// hit and a miss run the same instructions, the miss's effects (new entry,
// code count) masked to nothing on a hit. On image data about half the bytes
// are hits, in no order a branch predictor can learn, and the mispredictions
// would cost more than the masked work.
//
// The stream and the bytes touched are those of the plain form in
// lzw_reference.cpp: a Clear first, a 12-bit Clear right after code 4093 is
// given out, End last, and the up to two bytes after the strip that the
// plain bit writer clears are cleared here too.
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
// pairs take 20 bits, the prefix above the byte.
constexpr uint32_t kNoPair = ~0u;
constexpr uint32_t kPairPrefixShift = 8;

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

// Width of the code written when entry `entry` is created (or would be).
constexpr uint32_t WidthAtEntry(uint32_t entry)
{
    return entry >= 2048 ? 12 : entry >= 1024 ? 11 : entry >= 512 ? 10 : 9;
}

// Hides a value from the optimiser, so that selects on it stay selects
// instead of becoming the data-dependent branches the byte loop avoids.
inline uint32_t Opaque(uint32_t value)
{
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
    return value;
}

// `value` if `test` is not 0, else `otherwise`, as a conditional move: a
// branch here would be mispredicted on every other byte of image data, and
// some optimisation levels turn a plain ?: into one.
inline uint32_t IfNonZero(uint32_t test, uint32_t value, uint32_t otherwise)
{
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(otherwise) : "r"(test), "r"(value) : "cc");
    return otherwise;
#else
    return test != 0 ? value : otherwise;
#endif
}

class BitSink {
public:
    explicit BitSink(uint8_t* out) : out_(out), at_(out) {}

    void Put(uint32_t code, uint32_t width)
    {
        acc_ = acc_ << width | code;
        pending_ += width;
        if (pending_ >= 32)
            Flush();
    }

    // The prefixes of `count` pairs, each written with `Width` bits.
    template <uint32_t Width>
    void PutPrefixes(const uint32_t* pairs, uint32_t count)
    {
        for (uint32_t k = 0; k < count; ++k)
            Put(pairs[k] >> kPairPrefixShift, Width);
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
    // Writes the 32 oldest pending bits, most significant first.
    void Flush()
    {
        pending_ -= 32;
        const auto word = static_cast<uint32_t>(acc_ >> pending_);
        at_[0] = static_cast<uint8_t>(word >> 24);
        at_[1] = static_cast<uint8_t>(word >> 16);
        at_[2] = static_cast<uint8_t>(word >> 8);
        at_[3] = static_cast<uint8_t>(word);
        at_ += 4;
    }

    uint8_t* out_;
    uint8_t* at_;
    uint64_t acc_ = 0;  // the low `pending_` bits are still to be written
    uint32_t pending_ = 0;
};

// Writes the codes of entries kFirstFreeCode..next-1, each the prefix of the
// entry's pair, in runs of one width.
void PutTableCodes(BitSink& sink, const uint32_t* keyOf, uint32_t next)
{
    const auto run = [next](uint32_t from, uint32_t to) { return next > from ? (next < to ? next : to) - from : 0u; };
    sink.PutPrefixes<9>(keyOf + kFirstFreeCode, run(kFirstFreeCode, 512));
    sink.PutPrefixes<10>(keyOf + 512, run(512, 1024));
    sink.PutPrefixes<11>(keyOf + 1024, run(1024, 2048));
    sink.PutPrefixes<12>(keyOf + 2048, run(2048, lzw::kTableSize));
}

}  // namespace

int32_t LzwEncode(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    BitSink sink(output);
    sink.Put(kClearCode, lzw::kMinWidth);
    if (inputLength <= 0) {
        sink.Put(kEndCode, lzw::kMinWidth);
        return sink.Finish(lzw::kMinWidth);
    }

    alignas(64) uint16_t codeAt[kSlots];
    uint32_t keyOf[lzw::kTableSize];
    keyOf[0] = kNoPair;
    const uint8_t* in = input + 1;
    const uint8_t* const end = input + inputLength;
    uint32_t prefix = input[0];
    uint32_t next;
    for (;;) {
        std::memset(codeAt, 0, sizeof codeAt);
        next = kFirstFreeCode;
        // The home slot of (prefix, next byte) and its code. Inside the loop
        // both candidates for the byte after, with the string extended or
        // restarted, are loaded before knowing which one counts: the loads
        // then wait on nothing but the previous one.
        uint32_t slot = 0;
        uint32_t code = 0;
        if (in != end) {
            slot = prefix ^ kByteMix.offset[*in];
            code = codeAt[slot];
        }
        while (in != end && next <= lzw::kLastEncoderCode) {
            const uint32_t byte = *in++;
            const uint32_t key = prefix << kPairPrefixShift | byte;
            if (Opaque((code != 0) & (keyOf[code] != key))) [[unlikely]] {
                do {
                    slot = (slot + kProbeStep) & kSlotMask;
                    code = codeAt[slot];
                } while ((code != 0) & (keyOf[code] != key));
            }
            code = Opaque(code);
            // All ones when the pair is new: it becomes entry `next`.
            const uint32_t miss = 0u - (code == 0);
            codeAt[slot] = static_cast<uint16_t>(code | (next & miss));
            keyOf[next] = key;  // harmless on a hit: `next` is in no slot yet
            next -= miss;
            prefix = IfNonZero(code, code, byte);

            const uint32_t after = in != end ? *in : 0;
            const uint32_t extendedSlot = code ^ kByteMix.offset[after];
            const uint32_t restartedSlot = byte ^ kByteMix.offset[after];
            const uint32_t extendedCode = codeAt[extendedSlot];
            const uint32_t restartedCode = codeAt[restartedSlot];
            slot = IfNonZero(code, extendedSlot, restartedSlot);
            code = IfNonZero(code, extendedCode, restartedCode);
        }
        PutTableCodes(sink, keyOf, next);
        if (next <= lzw::kLastEncoderCode)
            break;
        sink.Put(kClearCode, lzw::kMaxWidth);
    }
    // The string still pending, as if it created entry `next`, then End.
    uint32_t width = WidthAtEntry(next);
    sink.Put(prefix, width);
    width = WidthAtEntry(next + 1);
    sink.Put(kEndCode, width);
    return sink.Finish(width);
}
