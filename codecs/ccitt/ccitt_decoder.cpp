// Fax strip decoder: Modified Huffman, Group 3 (T.4) one- and two-dimensional,
// Group 4 (T.6), as TIFF stores them (one strip or tile per call, every strip
// starting afresh with an all-white reference row).
//
// A row is decoded into the list of its changing elements (the positions
// where the colour changes, the first one a change to black), which is also
// the next row's reference; the list is then painted into the packed row.
//
// What is accepted, and nothing else:
// - Modified Huffman: each row starts on a byte boundary; the bits between a
//   row's last code and the next byte boundary must be zero.
// - Group 3: each row is led by an EOL, itself preceded by any number of zero
//   fill bits (T4Options bit 2 says they byte-align the EOL; they are accepted
//   with or without it). In 2-D coding the EOL is followed by the tag bit: 1 a
//   one-dimensional row, 0 a row coded against the row above.
// - Group 4: rows follow each other with no separator.
// - Every row's runs end exactly at the width; a code that matches nothing,
//   a change at or behind the previous one, an empty run other than a row's
//   first or one after the row's end (see ReadRow2D), a pass mode to the
//   row's end, an EOL inside a row and the uncompressed mode are errors, and
//   so is data ending before the last row is complete (a Group 4 EOFB among
//   the rows included).
// - Whatever follows the last row's last code (RTC, EOFB, padding) is not
//   read: the strip holds the rows its image says, and no more is taken.
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/ccitt/ccitt.h"
#include "codecs/ccitt/ccitt_tables.h"

namespace {

using namespace ccitt;
using namespace ccitt::tables;

// Widest row decoded: the two change lists take 8 bytes a pixel.
constexpr uint32_t kMaxWidth = 1u << 20;

constexpr int kEolBits = 12;
constexpr uint32_t kEol = 1;  // 000000000001

// Bytes of `w` with the bit order inside each byte reversed.
constexpr uint64_t ReverseBitsInBytes(uint64_t w)
{
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
    return w;
}

uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}

// Most significant bit first reader over the strip. The next bits sit at the
// top of a 64-bit word; past the end of the input it reads zero bytes and
// counts them, so that a code running past the end is seen as truncation.
template <bool Reversed>
class BitReader {
public:
    BitReader(const uint8_t* input, int32_t length) : start_(input), p_(input), end_(input + length) {}

    // At least 32 bits are available after this.
    void Refill()
    {
        if (end_ - p_ >= 8) {
            uint64_t w = LoadBigEndian64(p_);
            if constexpr (Reversed)
                w = ReverseBitsInBytes(w);
            // Whole bytes are counted; the part of the next byte taken along
            // is the same byte, in the same place, when it is counted.
            bits_ |= w >> count_;
            const int taken = (63 - count_) >> 3;
            p_ += taken;
            count_ += taken * 8;
            return;
        }
        while (count_ <= 56) {
            uint64_t b = 0;
            if (p_ < end_)
                b = Reversed ? ReverseBitsInBytes(*p_++) : *p_++;
            else
                ++zeroBytes_;
            bits_ |= b << (56 - count_);
            count_ += 8;
        }
    }

    void EnsureBits()
    {
        if (count_ < 32)
            Refill();
    }

    // The next n bits, 1 <= n <= 32, once EnsureBits has run.
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    void Skip(int n)
    {
        bits_ <<= n;
        count_ -= n;
    }

    // Bits read so far, counting the zero bits read past the end.
    int64_t Position() const { return (int64_t{p_ - start_} + zeroBytes_) * 8 - count_; }
    bool PastEnd() const { return Position() > int64_t{end_ - start_} * 8; }
    // Whether the next n bits reach past the end of the data.
    bool Overruns(int n) const { return Position() + n > int64_t{end_ - start_} * 8; }

    // Skips to the next byte boundary; false if a skipped bit is 1.
    bool AlignToByteWithZeros()
    {
        const int n = static_cast<int>(Position() & 7);
        if (n == 0)
            return true;
        const int pad = 8 - n;
        EnsureBits();
        const bool zeros = Peek(pad) == 0;
        Skip(pad);
        return zeros;
    }

    // Skips zero fill bits and an EOL; returns the zero bits read before the
    // EOL's closing 1 (at least 11 for an EOL), or -1 if the data ends first.
    int64_t SkipZerosAndOne()
    {
        int64_t zeros = 0;
        for (;;) {
            EnsureBits();
            // Only the top 32 bits are known to be read from the stream.
            const int z = std::countl_zero(static_cast<uint32_t>(bits_ >> 32));
            if (z < 32) {
                Skip(z + 1);
                return PastEnd() ? -1 : zeros + z;
            }
            Skip(32);
            zeros += 32;
            if (PastEnd())
                return -1;
        }
    }

private:
    const uint8_t* start_;
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    int count_ = 0;
    int64_t zeroBytes_ = 0;
};

// Changing elements of one row: positions strictly increasing, all below the
// width, the first a change to black; then sentinels equal to the width, so
// that b1 and b2 past the last change are the width (T.4 4.2.1.3.4).
struct ChangeList {
    int32_t* at;
    int32_t count = 0;

    // A change right of the previous one; one at the width ends the row and
    // is not a change.
    void Add(int32_t position, int32_t width)
    {
        if (position < width)
            at[count++] = position;
    }
    void Close(int32_t width)
    {
        at[count] = width;
        at[count + 1] = width;
        at[count + 2] = width;
    }
};
constexpr int32_t kSentinels = 3;

// A row being painted: 64 pixels a word, the first pixel in the word's most
// significant bit, so that a run is one or two masks and whole words between.
class RowPainter {
public:
    RowPainter(uint64_t* words, int32_t width) : words_(words), wordCount_((width + 63) >> 6) {}

    // Paints the black runs of `changes` and stores the row packed, most
    // significant bit first, padding bits 0.
    void Paint(const ChangeList& changes, int32_t width, uint8_t* row, int32_t rowBytes)
    {
        std::memset(words_, 0, static_cast<size_t>(wordCount_) * sizeof(uint64_t));
        int32_t i = 0;
        for (; i + 1 < changes.count; i += 2)
            PaintBlack(changes.at[i], changes.at[i + 1]);
        if (i < changes.count)
            PaintBlack(changes.at[i], width);
        const int32_t whole = rowBytes >> 3;
        for (int32_t w = 0; w < whole; ++w)
            StoreBigEndian64(row + 8 * w, words_[w]);
        if (whole < wordCount_) {
            uint8_t last[8];
            StoreBigEndian64(last, words_[whole]);
            std::memcpy(row + 8 * whole, last, static_cast<size_t>(rowBytes - 8 * whole));
        }
    }

private:
    static void StoreBigEndian64(uint8_t* p, uint64_t w)
    {
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        std::memcpy(p, &w, sizeof w);
    }

    // Pixels [from, to), from < to.
    void PaintBlack(int32_t from, int32_t to)
    {
        const int32_t first = from >> 6;
        const int32_t last = (to - 1) >> 6;
        const uint64_t head = ~uint64_t{0} >> (from & 63);
        const uint64_t tail = ~uint64_t{0} << (63 - ((to - 1) & 63));
        if (first == last) {
            words_[first] |= head & tail;
            return;
        }
        words_[first] |= head;
        for (int32_t w = first + 1; w < last; ++w)
            words_[w] = ~uint64_t{0};
        words_[last] = tail;
    }

    uint64_t* words_;
    int32_t wordCount_;
};

// One run of the given colour: make-up codes, then a terminating code. Adds
// it to `position`, which may not pass the width.
template <bool Reversed>
[[gnu::always_inline]] inline int32_t ReadRun(BitReader<Reversed>& in, bool black, int32_t width, int32_t& position)
{
    const RunEntry* table = black ? kBlackTable.data() : kWhiteTable.data();
    const int bits = black ? kBlackBits : kWhiteBits;
    for (;;) {
        in.EnsureBits();
        const RunEntry entry = table[in.Peek(bits)];
        const int length = entry & 15;
        const int32_t run = entry >> 4;
        if (length == 0)
            return in.Overruns(bits) ? kTruncated : kBadCode;
        if (run >= kUncompressedRun) {
            if (run == kUncompressedRun)
                return kUncompressedMode;
            return in.Overruns(length) ? kTruncated : kBadRowLength;  // an EOL cuts the row short
        }
        in.Skip(length);
        if (run > width - position)
            return kBadRowLength;
        position += run;
        if (run < kFirstMakeupRun)
            return kOk;
    }
}

// Bits that match nothing in a look-up of `bits` bits: truncation if the
// look-up reached past the end of the data.
template <bool Reversed>
int32_t CodeError(const BitReader<Reversed>& in, int bits)
{
    return in.Overruns(bits) ? kTruncated : kBadCode;
}

template <bool Reversed>
class Decoder {
public:
    Decoder(const Params& params, const uint8_t* input, int32_t length)
        : scheme_(params.scheme), width_(static_cast<int32_t>(params.width)), in_(input, length)
    {
    }

    // A one-dimensional row: runs from white on, alternating colours.
    int32_t ReadRow1D(ChangeList& current)
    {
        BitReader<Reversed> in = in_;  // in registers for the row
        current.count = 0;
        int32_t position = 0;
        bool black = false;
        int32_t status = kOk;
        do {
            const int32_t start = position;
            status = ReadRun(in, black, width_, position);
            if (status != kOk)
                break;
            if (position == start && current.count > 0) {
                status = kBadRowLength;  // an empty run inside the row (see ReadRow2D)
                break;
            }
            current.Add(position, width_);
            black = !black;
        } while (position < width_);
        in_ = in;
        return status;
    }

    // A two-dimensional row coded against `reference` (T.4 4.2, T.6 2.2).
    int32_t ReadRow2D(const ChangeList& reference, ChangeList& current)
    {
        BitReader<Reversed> in = in_;  // in registers for the row
        const int32_t width = width_;
        const int32_t* ref = reference.at;
        current.count = 0;
        int32_t a0 = -1;  // the imaginary white element before the row
        bool black = false;
        int32_t b = 0;    // index of b1 in the reference list
        int32_t status = kOk;
        while (a0 < width) {
            // b1: the first change right of a0 to the colour opposite a0's,
            // i.e. at an even index when a0 is white. The previous b1's
            // predecessor may lie right of a new a0 after a left vertical
            // mode; nothing before it can.
            if (b > 0)
                --b;
            while (ref[b] <= a0)
                ++b;
            b += (b & 1) ^ static_cast<int32_t>(black);
            const int32_t b1 = ref[b];

            in.EnsureBits();
            const ModeEntry mode = kModeTable[in.Peek(kModeBits)];
            if (mode.mode == Mode::Vertical) {
                in.Skip(mode.length);
                const int32_t a1 = b1 + mode.delta;
                if (a1 <= a0 || a1 > width) {
                    status = kBadRowLength;
                    break;
                }
                current.Add(a1, width);
                a0 = a1;
                black = !black;
            } else if (mode.mode == Mode::Horizontal) {
                // An empty run is taken only where a coder must write one:
                // first, for a row starting black, and second, after a first
                // run reaching the row's end. Anywhere else it marks a change
                // that is none; libtiff keeps such a change for the next row
                // to refer to, where T.4 has no changing element, so the two
                // readings of the next row differ: refused.
                in.Skip(mode.length);
                int32_t position = a0 < 0 ? 0 : a0;
                status = ReadRun(in, black, width, position);
                if (status != kOk)
                    break;
                if (position == a0) {
                    status = kBadRowLength;
                    break;
                }
                current.Add(position, width);
                const int32_t a1 = position;
                status = ReadRun(in, !black, width, position);
                if (status != kOk)
                    break;
                if (position == a1 && a1 < width) {
                    status = kBadRowLength;
                    break;
                }
                current.Add(position, width);
                a0 = position;
            } else if (mode.mode == Mode::Pass) {
                in.Skip(mode.length);
                const int32_t b2 = ref[b + 1];
                // b2 is left of a1, hence left of the width.
                if (b2 >= width) {
                    status = kBadCode;
                    break;
                }
                a0 = b2;
            } else {
                status = BadMode(in, mode.mode, a0);
                break;
            }
        }
        in_ = in;
        return status;
    }

    // The status for a mode code other than pass, horizontal or vertical.
    int32_t BadMode(const BitReader<Reversed>& in, Mode mode, int32_t a0) const
    {
        if (mode == Mode::Extension)
            return in.Peek(kModeBits + 3) == 0b0000001111 ? kUncompressedMode : CodeError(in, kModeBits + 3);
        if (mode == Mode::Zeros) {
            if (in.Peek(kEolBits) != kEol)
                return CodeError(in, kEolBits);
            if (in.Overruns(kEolBits))
                return kTruncated;
            // An EOL where a row starts ends a Group 4 block (EOFB): the data
            // holds fewer rows than asked. Anywhere else it cuts a row short.
            return scheme_ == Scheme::Group4 && a0 < 0 ? kTruncated : kBadRowLength;
        }
        return CodeError(in, kModeBits);
    }

    int32_t Decode(const Params& params, uint8_t* output, int32_t rows)
    {
        // Two change lists and the row being painted.
        const size_t listSize = static_cast<size_t>(width_) + kSentinels;
        const size_t words = (static_cast<size_t>(width_) + 63) / 64;
        std::unique_ptr<uint64_t[]> row(new (std::nothrow) uint64_t[words]);
        std::unique_ptr<int32_t[]> lists(new (std::nothrow) int32_t[2 * listSize]);
        if (!row || !lists)
            return kNoMemory;
        RowPainter painter(row.get(), width_);
        ChangeList reference{lists.get()};
        ChangeList current{lists.get() + listSize};
        reference.Close(width_);  // all white above the first row

        const int32_t rowBytes = static_cast<int32_t>(RowBytes(params.width));
        const bool twoD = params.scheme == Scheme::Group3 && (params.t4Options & kT4TwoDimensional) != 0;
        for (int32_t row = 0; row < rows; ++row) {
            int32_t status = kOk;
            switch (params.scheme) {
            case Scheme::ModifiedHuffman:
                status = ReadRow1D(current);
                if (status == kOk && !in_.AlignToByteWithZeros())
                    status = kBadCode;
                break;
            case Scheme::Group3: {
                const int64_t zeros = in_.SkipZerosAndOne();
                if (zeros < 0)
                    return kTruncated;
                if (zeros < 11)
                    return kMissingEol;
                bool oneD = true;
                if (twoD) {
                    in_.EnsureBits();
                    oneD = in_.Peek(1) == 1;
                    in_.Skip(1);
                }
                status = oneD ? ReadRow1D(current) : ReadRow2D(reference, current);
                break;
            }
            case Scheme::Group4:
                status = ReadRow2D(reference, current);
                break;
            }
            if (in_.PastEnd())
                return kTruncated;
            if (status != kOk)
                return status;
            current.Close(width_);
            painter.Paint(current, width_, output + int64_t{row} * rowBytes, rowBytes);
            std::swap(reference, current);
        }
        return kOk;
    }

private:
    Scheme scheme_;
    int32_t width_;
    BitReader<Reversed> in_;
};

}  // namespace

int32_t CcittDecode(const Params& params, const uint8_t* input, int32_t inputLength, uint8_t* output,
                    int32_t rows)
{
    if (params.width == 0 || params.width > kMaxWidth || inputLength < 0 || rows < 0 ||
        (input == nullptr && inputLength > 0) || (output == nullptr && rows > 0))
        return kBadParams;
    switch (params.scheme) {
    case Scheme::ModifiedHuffman:
        break;
    case Scheme::Group3:
        if ((params.t4Options & kT4Uncompressed) != 0)
            return kUncompressedMode;
        break;
    case Scheme::Group4:
        if ((params.t6Options & kT6Uncompressed) != 0)
            return kUncompressedMode;
        break;
    default:
        return kBadParams;
    }
    if (params.reversedBits)
        return Decoder<true>(params, input, inputLength).Decode(params, output, rows);
    return Decoder<false>(params, input, inputLength).Decode(params, output, rows);
}
