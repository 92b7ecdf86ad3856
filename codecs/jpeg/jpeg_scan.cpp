// Scan decoding: bands of MCUs, blocks of Huffman-coded coefficients, and the
// rows handed to putRow. Two engines share the band loop:
// - Reference: the plain form, bit-by-bit search on a byte-at-a-time bit
//   reader, coefficients in zigzag order, DequantizeInverseDct;
// - Fast: 11-bit lookup tables built by running the same search (any prefix
//   whose search faults or needs more bits goes to the plain search), bytes
//   pre-loaded from the input buffer, coefficients dequantised as they are
//   decoded, the inverse DCT and placement from the kernel table's row for
//   this processor (jpeg_kernels.h).
// Both consume the same bits, meet markers and the end of the input at the
// same bit, and record the same errors in the same order.
//
// Errors in the scan never change the status. Once one is recorded the block
// in progress is finished with the bits at hand, no further block is decoded,
// and every later MCU is placed again from the last sample blocks, so that
// every row is still delivered; a refused row ends the scan at once.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/jpeg/jpeg_kernels.h"
#include "codecs/jpeg/jpeg_state.h"

namespace jpeg {

void BitReader::RefillBytes()
{
    const uint8_t* buffer = input_.buffer();
    int32_t& pos = input_.pos();
    const int32_t fill = input_.fill();
    while (count_ <= kMostBitsHeld - 8) {
        uint8_t byte;
        if (input_.ended()) {
            byte = 0;
        } else if (pos < fill && buffer[pos] != kMarkerPrefix) {
            byte = buffer[pos++];
        } else if (pos + 1 < fill && buffer[pos + 1] == kStuffedZero) {
            byte = kMarkerPrefix;
            pos += 2;
        } else {
            return;  // buffer used up, or a marker: left to ReadBits
        }
        bits_ = (bits_ << 8) | byte;
        count_ += 8;
    }
}

namespace {

constexpr int32_t kLastPosition = 63;
constexpr uint8_t kRst0 = 0xD0;  // RST0; RST1-RST7 follow
constexpr uint8_t kEoi = 0xD9;
constexpr int32_t kRstMask = 7;
constexpr int32_t kZeroRunLength = 16;

// The natural index of each zigzag position.
constexpr auto kNaturalIndex = [] {
    struct Table {
        uint8_t v[64];
    } table{};
    for (uint8_t i = 0; i < 64; ++i)
        table.v[ZigzagPosition[i]] = i;
    return table;
}();

// A dequantised coefficient beyond what real pictures hold is damage. Both
// engines note it while they decode the block (one compare, no branch) and
// record it once the block is done, unless another error came first.
inline uint32_t OutOfRange(int32_t value, int32_t limit)
{
    const auto bound = static_cast<uint32_t>(limit);
    return static_cast<uint32_t>(value) + bound > 2 * bound ? 1u : 0u;
}

struct ReferenceEngine {
    explicit ReferenceEngine(Decoder&) {}

    void PlaceGrey(const int32_t* block, uint8_t* band, int32_t m, int32_t stride) const
    {
        PlaceGreyBlock(block, band, m, stride);
    }
    void PlaceColour(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr, uint8_t* band,
                     int32_t m, int32_t stride) const
    {
        PlaceColourMcu(y0, y1, cb, cr, band, m, stride);
    }
    void Place420(const int32_t* const y[4], const int32_t* cb, const int32_t* cr, uint8_t* band, int32_t m,
                  int32_t stride) const
    {
        PlaceColourMcu420(y, cb, cr, band, m, stride);
    }
    void Place444(const int32_t* y, const int32_t* cb, const int32_t* cr, uint8_t* band, int32_t m,
                  int32_t stride) const
    {
        PlaceColourMcu444(y, cb, cr, band, m, stride);
    }

    TKX_JPEG_NOINLINE void DecodeBlock(Decoder& d, const ScanComponent& sc, int32_t* samples)
    {
        const int32_t c = sc.frameIndex;
        int32_t coef[64] = {};
        coef[0] = d.dcPredictor[c];
        SearchFault dcFault = SearchFault::None;
        const int32_t category = SearchSymbol(d.dc[sc.dcTable], d.bits, &dcFault);
        if (dcFault != SearchFault::None)
            d.error.Record(JpegError::NoDcCode);
        if (category != 0)
            coef[0] += Extend(d.bits.ReadBits(category), category);
        d.dcPredictor[c] = coef[0];
        const int32_t* limits = d.dqLimits[d.frame[c].quant];
        uint32_t outOfRange = OutOfRange(coef[0], limits[0]);

        const HuffmanDecodeTable& ac = d.ac[sc.acTable];
        for (int32_t k = 1; k <= kLastPosition;) {
            SearchFault fault = SearchFault::None;
            const int32_t symbol = SearchSymbol(ac, d.bits, &fault);
            if (fault != SearchFault::None) {
                d.error.Record(JpegError::NoAcCode);
                break;
            }
            const int32_t size = symbol & 0x0F;
            if (size == 0) {
                if (symbol != kZeroRun16)
                    break;  // end of block (also 10, 20, ... E0)
                k += kZeroRunLength;
                continue;
            }
            k += symbol >> 4;
            if (k > kLastPosition) {
                d.error.Record(JpegError::RunPastBlock);
                break;
            }
            coef[k] = Extend(d.bits.ReadBits(size), size);
            outOfRange |= OutOfRange(coef[k], limits[k]);
            ++k;
        }
        if (outOfRange)
            d.error.Record(JpegError::CoefficientRange);
        DequantizeInverseDct(coef, d.dq[d.frame[c].quant], samples);
    }
};

// Row bits of a zigzag position for InverseDctFast: its row, its row again
// (shifted by 8) when it lies beyond column 0, and again (shifted by 16)
// beyond column 3.
constexpr auto kRowBits = [] {
    struct Table {
        uint32_t v[64];
    } table{};
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t natural = kNaturalIndex.v[k];
        const int32_t row = natural >> 3;
        const int32_t column = natural & 7;
        table.v[k] = (1u << row) | (column > 0 ? 0x100u << row : 0u) | (column > 3 ? 0x10000u << row : 0u);
    }
    return table;
}();

// The row bits of zigzag positions 0 to p together: what a block whose
// coefficients all lie at or before position p may have in use. The fast
// engine marks rows so, from the last position reached, rather than
// coefficient by coefficient: rows marked and still zero are allowed.
constexpr auto kRowsThrough = [] {
    struct Table {
        uint32_t v[64];
    } table{};
    uint32_t rows = 0;
    for (int32_t p = 0; p < 64; ++p)
        table.v[p] = rows |= kRowBits.v[p];
    return table;
}();

// The scan's next bits at the top of a word and the place in the input
// buffer they were taken up to: the fast engine's view of the bit reader.
struct BitWindow {
    uint64_t bits;  // the held bits at the top; below the count, zeros or the bits that come next
    int32_t count;
    const uint8_t* next;       // the input buffer's position
    const uint8_t* fastLimit;  // below it, eight bytes are buffered from `next` on and none is FF

    // Appends the next buffered bytes below the held bits when none of the
    // next eight is FF, up to 56 to 63 bits held (the bits of one more,
    // partial byte may be set below the count; they are the bits that come
    // next, so set again alike). Returns false, having done nothing,
    // otherwise. No branch on the count: called before every code.
    TKX_JPEG_INLINE bool RefillFast()
    {
        if constexpr (std::endian::native == std::endian::little) {
            if (next >= fastLimit)
                return false;
            uint64_t chunk;
            std::memcpy(&chunk, next, sizeof chunk);
            bits |= __builtin_bswap64(chunk) >> count;
            // Whole bytes up to 56 bits or more: (63 - count) / 8 of them.
            next += (~count >> 3) & 7;
            count |= 56;
            return true;
        }
        return false;
    }
    void Skip(int32_t n)
    {
        bits <<= n;
        count -= n;
    }
};

// The scan's bit reader with its held bits, and its place in the input
// buffer, copied into a window of locals for one block, so that the engine's
// stores of coefficients (32-bit values, like the reader's count and the
// buffer's position) cannot be taken for writes to them and keep them in
// memory. The local copy is aligned to the top of the word: the next bits
// are a shift by a constant away, which shortens the chain from one code to
// the next. Whatever goes back to the reader itself (its refill, a read of
// bits it does not hold) hands the bits over and takes them back.
class LocalBits {
public:
    LocalBits(BitReader& reader, ByteInput& input) : reader_(reader), input_(input) { Take(); }
    ~LocalBits() { Give(); }
    LocalBits(const LocalBits&) = delete;
    LocalBits& operator=(const LocalBits&) = delete;

    BitWindow& window() { return w_; }
    int32_t Held() const { return w_.count; }
    // Next `n` held bits, 1 <= n <= Held() (or, past Held(), bits that are
    // zeros or come next).
    uint32_t Peek(int32_t n) const { return static_cast<uint32_t>(w_.bits >> (64 - n)); }

    // Refills as the reader would when the fast way cannot and fewer than
    // `wanted` bits are held: byte by byte up to a marker or the end of the
    // buffer, with no read.
    void Refill(int32_t wanted)
    {
        if (w_.RefillFast() || w_.count >= wanted)
            return;
        Give();
        reader_.Refill();
        Take();
    }
    int32_t ReadBits(int32_t n)
    {
        if (w_.count >= n) {
            const auto v = static_cast<int32_t>(Peek(n));
            w_.Skip(n);
            return v;
        }
        Give();
        const int32_t v = reader_.ReadBits(n);
        Take();
        return v;
    }
    int32_t ReadBit() { return ReadBits(1); }

private:
    void Take()
    {
        uint64_t bits;
        reader_.Save(&bits, &w_.count);
        w_.bits = w_.count > 0 ? bits << (64 - w_.count) : 0;
        const uint8_t* buffer = input_.buffer();
        w_.next = buffer + input_.pos();
        w_.fastLimit = buffer + (input_.ended() ? 0 : std::max(0, input_.PlainEnd() - 7));
    }
    void Give()
    {
        reader_.Restore(w_.count > 0 ? w_.bits >> (64 - w_.count) : 0, w_.count);
        input_.pos() = static_cast<int32_t>(w_.next - input_.buffer());
    }

    BitReader& reader_;
    ByteInput& input_;
    BitWindow w_;
};

// Bits a code and its magnitude take at most: 16 and 15. The plain search
// and the magnitude read take bits from the reader only past these.
constexpr int32_t kLongestCoefficient = kMaxCodeLength + 15;

class FastEngine {
public:
    explicit FastEngine(Decoder& d) : kernels_(ChosenKernels())
    {
        bool dcBuilt[kTableSlots] = {};
        bool acBuilt[kTableSlots] = {};
        for (int32_t i = 0; i < d.scanCount; ++i) {
            const ScanComponent& sc = d.scan[i];
            if (!dcBuilt[sc.dcTable])
                BuildDcLookup(d.dc[sc.dcTable], kMostMagnitudeBits, &dc_[sc.dcTable]);
            if (!acBuilt[sc.acTable])
                BuildAcLookup(d.ac[sc.acTable], kBlockCheckedBits, &ac_[sc.acTable]);
            dcBuilt[sc.dcTable] = acBuilt[sc.acTable] = true;
        }
        for (int32_t q = 0; q < kTableSlots; ++q)
            for (int32_t k = 0; k < 64; ++k)
                dq_[q][k] = d.dq[q].Values[kNaturalIndex.v[k]];
    }

    void PlaceGrey(const int32_t* block, uint8_t* band, int32_t m, int32_t stride) const
    {
        kernels_.placeGrey(block, band, m, stride);
    }
    void PlaceColour(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr, uint8_t* band,
                     int32_t m, int32_t stride) const
    {
        kernels_.placeColour(y0, y1, cb, cr, band, m, stride);
    }
    void Place420(const int32_t* const y[4], const int32_t* cb, const int32_t* cr, uint8_t* band, int32_t m,
                  int32_t stride) const
    {
        kernels_.place420(y, cb, cr, band, m, stride);
    }
    void Place444(const int32_t* y, const int32_t* cb, const int32_t* cr, uint8_t* band, int32_t m,
                  int32_t stride) const
    {
        kernels_.place444(y, cb, cr, band, m, stride);
    }

    TKX_JPEG_NOINLINE void DecodeBlock(Decoder& d, const ScanComponent& sc, int32_t* samples)
    {
        const int32_t c = sc.frameIndex;
        const int32_t* dq = dq_[d.frame[c].quant];
        const int32_t* limits = d.dqLimits[d.frame[c].quant];
        LocalBits bits(d.bits, d.input);

        d.dcPredictor[c] += DecodeDcDifference(d, bits, sc.dcTable);
        uint32_t outOfRange = OutOfRange(d.dcPredictor[c], limits[0]);
        t_[0] = (dq[0] * d.dcPredictor[c]) >> 12;

        // The common codes go in one loop, the others one at a time by the
        // plain search.
        int32_t k = 1;  // past every coefficient stored, once the block ends
        for (;;) {
            const int32_t reached = DecodeCommonCodes(bits.window(), ac_[sc.acTable].Entry, dq, t_, k);
            k = reached & kPositionMask;
            if (reached & kRunPastBlock) {
                d.error.Record(JpegError::RunPastBlock);
                break;
            }
            if (reached & kBlockEnded)
                break;
            bits.Refill(kLongestCoefficient);
            if (!PlainCoefficient(d, sc, bits, &k, &outOfRange) || k > kLastPosition)
                break;
        }
        // The values of the common codes are checked on the dequantised
        // block, by rows: far cheaper than one by one, and with AVX2 on the
        // transform's own loads.
        const uint32_t rowsInUse = kRowsThrough.v[std::min(k - 1, kLastPosition)];
        bool inRange;
        kernels_.inverseDct(t_, rowsInUse, samples, &inRange);
        if (outOfRange || !inRange)
            d.error.Record(JpegError::CoefficientRange);
        for (int32_t row = 0; row < 8; ++row)
            if (rowsInUse & (1u << row))
                std::memset(t_ + 8 * row, 0, 8 * sizeof t_[0]);
    }

private:
    // Magnitudes of up to 9 bits (at most 511) are common codes: for them
    // DequantisedInRange is exact.
    static constexpr int32_t kBlockCheckedBits = 9;
    static constexpr int32_t kPositionMask = 0xFF;
    static constexpr int32_t kBlockEnded = 0x100;
    static constexpr int32_t kRunPastBlock = 0x200;
    // Positions a run may reach past the block: stores there go to t_[64].
    static constexpr int32_t kReachable = 64 + 15;

    // Where coefficient k goes in t_: its natural index, and beyond the
    // block a slot that is never read.
    static constexpr auto kStoreIndex = [] {
        struct Table {
            uint8_t v[kReachable];
        } table{};
        for (int32_t k = 0; k < kReachable; ++k)
            table.v[k] = k < 64 ? kNaturalIndex.v[k] : 64;
        return table;
    }();

    static void Store(const int32_t* dq, int32_t* t, int32_t k, int32_t value)
    {
        t[kStoreIndex.v[k]] = (dq[k] * value) >> 12;
    }

    // Decodes AC codes from position k on while each is a common one: found
    // by the lookup with its magnitude in the bits held (magnitudes of 1 to
    // 9 bits), an end of block, or sixteen zeros. Returns the position
    // reached, with kBlockEnded when the block is done, kRunPastBlock when
    // a run went past it (its value was stored past the block, its bits
    // taken, as nothing reads them after that error); at any other code it
    // stops before it, for the plain search. Its window in locals, so that
    // they stay in registers.
    TKX_JPEG_INLINE static int32_t DecodeCommonCodes(BitWindow& window, const LookupEntry* lookup,
                                                     const int32_t* dq, int32_t* t, int32_t k)
    {
        BitWindow w = window;
        // One code; false when the loop stops. A refill leaves at least 56
        // bits, enough for two common codes (at most 20 bits each), so one
        // refill serves two steps; each still checks the bits it takes are
        // held, as a refill may not have been possible.
        const auto step = [&]() TKX_JPEG_INLINE_LAMBDA {
            const LookupEntry e = lookup[w.bits >> (64 - kLookupBits)];
            if (e.totalLength > w.count)
                return false;
            if ((e.result & 0x0F) == 0) {
                w.Skip(e.totalLength);
                if (e.result != kZeroRun16) {
                    k |= kBlockEnded;
                    return false;
                }
                k += kZeroRunLength;
                if (k > kLastPosition) {
                    k |= kBlockEnded;
                    return false;
                }
                return true;
            }
            k += e.result >> 4;
            Store(dq, t, k, LookupValue(w.bits, e));
            w.Skip(e.totalLength);
            if (++k > kLastPosition) {
                k |= k > kLastPosition + 1 ? kRunPastBlock : kBlockEnded;
                return false;
            }
            return true;
        };
        for (;;) {
            w.RefillFast();
            if (!step() || !step())
                break;
        }
        window = w;
        return k;
    }

    // One AC code and its magnitude by the plain search, for what the common
    // loop does not take. Returns false when the block ends.
    bool PlainCoefficient(Decoder& d, const ScanComponent& sc, LocalBits& bits, int32_t* k, uint32_t* outOfRange)
    {
        SearchFault fault = SearchFault::None;
        const int32_t symbol = SearchSymbol(d.ac[sc.acTable], bits, &fault);
        if (fault != SearchFault::None) {
            d.error.Record(JpegError::NoAcCode);
            return false;
        }
        const int32_t size = symbol & 0x0F;
        if (size == 0) {
            if (symbol != kZeroRun16)
                return false;
            *k += kZeroRunLength;
            return true;
        }
        *k += symbol >> 4;
        if (*k > kLastPosition) {
            d.error.Record(JpegError::RunPastBlock);
            return false;
        }
        const int32_t value = Extend(bits.ReadBits(size), size);
        const int32_t q = d.frame[sc.frameIndex].quant;
        *outOfRange |= OutOfRange(value, d.dqLimits[q][*k]);
        Store(dq_[q], t_, (*k)++, value);
        return true;
    }

    int32_t DecodeDcDifference(Decoder& d, LocalBits& bits, int32_t table)
    {
        bits.Refill(kLongestCoefficient);
        BitWindow& w = bits.window();
        const LookupEntry& e = dc_[table].Entry[bits.Peek(kLookupBits)];
        if (e.totalLength <= w.count) {
            const int32_t value = LookupValue(w.bits, e);
            w.Skip(e.totalLength);
            return value;
        }
        SearchFault fault = SearchFault::None;
        const int32_t category = SearchSymbol(d.dc[table], bits, &fault);
        if (fault != SearchFault::None)
            d.error.Record(JpegError::NoDcCode);
        return category ? Extend(bits.ReadBits(category), category) : 0;
    }

    const JpegKernels& kernels_;
    HuffmanLookup dc_[kTableSlots];
    HuffmanLookup ac_[kTableSlots];
    int32_t dq_[kTableSlots][kReachable] = {};  // the dequantisers in zigzag order
    int32_t t_[64 + 1] = {};  // dequantised coefficients, zero between blocks; then the slot past the block
};

// Blocks go by frame component: Y0, Y1 for the first row of blocks of
// component 0, Y2, Y3 for its second, Cb and Cr for components 1 and 2.
inline int32_t* TargetBlock(Decoder& d, int32_t component, int32_t h, int32_t v)
{
    switch (component) {
    case 0: {
        int32_t* const y[4] = {d.y0, d.y1, d.y2, d.y3};
        return y[2 * v + h];
    }
    case 1:
        return d.cb;
    default:
        return d.cr;
    }
}

// A restart marker is due before this MCU: the bits held are padding, the
// DC predictions start again from 0, and the input must hold RSTn with n
// counting 0 to 7 round. Bytes before the marker (other than fill FFs) are
// damage and recorded; the fast engine may already hold some of them as
// whole bytes, the plain one never holds a whole byte here, so both record
// the same error after reading up to the same byte.
void Restart(Decoder& d)
{
    const bool extraBits = d.bits.Held() >= 8;
    d.bits.Discard();
    bool extraBytes = false;
    for (;;) {
        const uint8_t byte = d.input.Read();
        if (d.error.Any())
            return;  // the input ended
        if (byte != kMarkerPrefix) {
            extraBytes = true;
            continue;
        }
        uint8_t code = d.input.Read();
        while (code == kMarkerPrefix && !d.error.Any())
            code = d.input.Read();
        if (d.error.Any())
            return;
        if (code == kStuffedZero) {
            extraBytes = true;
            continue;
        }
        if (extraBits || extraBytes || code != kRst0 + (d.restartsSeen & kRstMask))
            return d.error.Record(JpegError::MarkerInScan);
        break;
    }
    ++d.restartsSeen;
    for (int32_t& prediction : d.dcPredictor)
        prediction = 0;
}

template <class Engine>
void DecodeMcu(Decoder& d, Engine& engine)
{
    if (d.restartInterval > 0 && d.mcuCounter > 0 && d.mcuCounter % d.restartInterval == 0 && !d.error.Any())
        Restart(d);
    for (int32_t i = 0; i < d.scanCount && !d.error.Any(); ++i) {
        const ScanComponent& sc = d.scan[i];
        const FrameComponent& f = d.frame[sc.frameIndex];
        for (int32_t v = 0; v < f.v && !d.error.Any(); ++v)
            for (int32_t h = 0; h < f.h && !d.error.Any(); ++h)
                engine.DecodeBlock(d, sc, TargetBlock(d, sc.frameIndex, h, v));
    }
    const int32_t m = d.mcuCounter % d.band.McusPerRow;
    if (d.measureChroma)
        d.chroma.TakeMcu(m, d.cb, d.cr);
    switch (d.layout) {
    case McuLayout::Grey:
        engine.PlaceGrey(d.y0, d.band.Data, m, d.band.Stride);
        break;
    case McuLayout::H2V1:
        engine.PlaceColour(d.y0, d.y1, d.cb, d.cr, d.band.Data, m, d.band.Stride);
        break;
    case McuLayout::H2V2: {
        const int32_t* const y[4] = {d.y0, d.y1, d.y2, d.y3};
        engine.Place420(y, d.cb, d.cr, d.band.Data, m, d.band.Stride);
        break;
    }
    case McuLayout::H1V1:
        engine.Place444(d.y0, d.cb, d.cr, d.band.Data, m, d.band.Stride);
        break;
    case McuLayout::Rgb:
        PlaceRgbMcu(d.y0, d.cb, d.cr, d.band.Data, m, d.band.Stride);
        break;
    }
    ++d.mcuCounter;
}

// After the scan's last MCU: the bits left are padding, and the stream
// goes on with EOI, fill FFs and restart markers allowed before it. Whole
// bytes held or read before a marker, another marker, or the end of the
// input are damage.
void ReadEndOfImage(Decoder& d)
{
    // The fast engine may hold whole bytes here, the plain one never does:
    // both record the same error, the plain one after reading that byte.
    const bool extraBits = d.bits.Held() >= 8;
    d.bits.Discard();
    if (extraBits)
        return d.error.Record(JpegError::ExtraneousBytes);
    for (;;) {
        const uint8_t byte = d.input.Read();
        if (d.error.Any())
            return;  // the input ended
        if (byte != kMarkerPrefix)
            return d.error.Record(JpegError::ExtraneousBytes);
        uint8_t code = d.input.Read();
        while (code == kMarkerPrefix && !d.error.Any())
            code = d.input.Read();
        if (d.error.Any())
            return;
        if (code == kStuffedZero)
            return d.error.Record(JpegError::ExtraneousBytes);
        if (code == kEoi)
            return;
        if ((code & ~kRstMask) != kRst0)
            return d.error.Record(JpegError::NoEndOfImage);
    }
}

template <class Engine>
void DecodeBands(Decoder& d)
{
    Engine engine(d);
    const JpegCallbacks& cb = d.callbacks;
    const int32_t mcuRows = d.layout == McuLayout::H2V2 ? 16 : 8;
    for (int32_t top = 0; top < d.height; top += mcuRows) {
        for (int32_t i = 0; i < d.band.McusPerRow; ++i)
            DecodeMcu(d, engine);
        if (d.measureChroma)
            d.chroma.EndMcuRow();
        const int32_t end = top + mcuRows < d.height ? top + mcuRows : d.height;
        for (int32_t row = top; row < end; ++row) {
            if (cb.putRow(cb.context, row, d.band.Data + (row - top) * d.band.Stride) < 0) {
                d.error.Record(JpegError::RowRefused);
                return;
            }
        }
    }
    if (d.measureChroma && !d.error.Any())
        d.chroma.Finish();
    if (!d.error.Any())
        ReadEndOfImage(d);
}

}  // namespace

void DecodeScan(Decoder& d, JpegEngine engine)
{
    if (engine == JpegEngine::Reference)
        DecodeBands<ReferenceEngine>(d);
    else
        DecodeBands<FastEngine>(d);
}

}  // namespace jpeg
