// Scan decoding: bands of MCUs, blocks of Huffman-coded coefficients, and the
// rows handed to putRow. Two engines share the band loop:
// - Reference: the plain form, bit-by-bit searches on a byte-at-a-time bit
//   reader, coefficients in zigzag order, DequantizeInverseDct;
// - Fast: 9-bit lookup tables built by running the same searches (any prefix
//   whose search faults or needs more bits goes to the plain search), bytes
//   pre-loaded from the input buffer, coefficients dequantised as they are
//   decoded, and the regrouped inverse DCT.
// Both consume the same bits, meet markers and the end of the input at the
// same bit, and record the same errors in the same order.
//
// Errors in the scan never change the status. Once one is recorded the block
// in progress is finished with the bits at hand, no further block is decoded,
// and every later MCU is placed again from the last sample blocks, so that
// every row is still delivered; a refused row ends the scan at once.
#include <cstring>

#include "codecs/jpeg/jpeg_state.h"

namespace jpeg {

void BitReader::Refill()
{
    const uint8_t* buffer = input_.buffer();
    int32_t& pos = input_.pos();
    const int32_t fill = input_.fill();
    while (count_ <= 56) {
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

// Sign extension of a magnitude category: `size` bits whose highest bit is 0
// stand for a negative value, v - (2^size - 1).
inline int32_t Extend(int32_t v, int32_t size)
{
    return v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
}

struct ReferenceEngine {
    explicit ReferenceEngine(Decoder&) {}

    void DecodeBlock(Decoder& d, const ScanComponent& sc, int32_t* samples)
    {
        const int32_t c = sc.frameIndex;
        int32_t coef[64] = {};
        coef[0] = d.dcPredictor[c];
        SearchFault dcFault = SearchFault::None;
        const int32_t category = SearchDcCategory(d.dc[sc.dcTable], d.bits, &dcFault);
        if (dcFault != SearchFault::None)
            d.error.Record(JpegError::DcLengthsDecrease);
        if (category != 0)
            coef[0] += Extend(d.bits.ReadBits(category), category);
        d.dcPredictor[c] = coef[0];

        const HuffmanDecodeTable& ac = d.ac[sc.acTable];
        for (int32_t k = 1; k <= kLastPosition;) {
            SearchFault fault = SearchFault::None;
            const int32_t symbol = SearchAcSymbol(ac, d.bits, &fault);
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
            coef[k++] = Extend(d.bits.ReadBits(size), size);
        }
        DequantizeInverseDct(coef, d.dq[d.frame[c].quant], samples);
    }
};

class FastEngine {
public:
    explicit FastEngine(Decoder& d)
    {
        for (int32_t i = 0; i < d.scanCount; ++i) {
            BuildDcLookup(d.dc[d.scan[i].dcTable], &dc_[d.scan[i].dcTable]);
            BuildAcLookup(d.ac[d.scan[i].acTable], &ac_[d.scan[i].acTable]);
        }
    }

    void DecodeBlock(Decoder& d, const ScanComponent& sc, int32_t* samples)
    {
        const int32_t c = sc.frameIndex;
        const int32_t* dq = d.dq[d.frame[c].quant].Values;
        BitReader& bits = d.bits;
        int32_t t[64];
        std::memset(t, 0, sizeof t);

        const int32_t category = DecodeDc(d, sc.dcTable);
        int32_t dc = d.dcPredictor[c];
        if (category != 0)
            dc += Extend(ReadBits(bits, category), category);
        d.dcPredictor[c] = dc;
        t[0] = (dq[0] * dc) >> 12;
        uint32_t rowsInUse = 1;

        for (int32_t k = 1; k <= kLastPosition;) {
            const int32_t symbol = DecodeAc(d, sc.acTable);
            if (symbol < 0)
                break;
            const int32_t size = symbol & 0x0F;
            if (size == 0) {
                if (symbol != kZeroRun16)
                    break;
                k += kZeroRunLength;
                continue;
            }
            k += symbol >> 4;
            if (k > kLastPosition) {
                d.error.Record(JpegError::RunPastBlock);
                break;
            }
            const int32_t natural = kNaturalIndex.v[k++];
            t[natural] = (dq[natural] * Extend(ReadBits(bits, size), size)) >> 12;
            const int32_t row = natural >> 3;
            rowsInUse |= (1u << row) | ((natural & 7) ? 0x100u << row : 0u);
        }
        InverseDctFast(t, rowsInUse, samples);
    }

private:
    static int32_t ReadBits(BitReader& bits, int32_t n)
    {
        if (bits.Held() < n)
            bits.Refill();
        if (bits.Held() >= n) {
            const int32_t v = static_cast<int32_t>(bits.Peek(n));
            bits.Skip(n);
            return v;
        }
        return bits.ReadBits(n);
    }

    // Looks the next 9 bits up; kSlowPath entries and a short supply of bits
    // go to the plain search.
    static bool LookUp(BitReader& bits, const uint16_t* entries, int32_t* result)
    {
        if (bits.Held() < kLookupBits)
            bits.Refill();
        if (bits.Held() < kLookupBits)
            return false;
        const uint16_t entry = entries[bits.Peek(kLookupBits)];
        if (entry == kSlowPath)
            return false;
        bits.Skip(entry >> 8);
        *result = entry & 0xFF;
        return true;
    }

    int32_t DecodeDc(Decoder& d, int32_t table)
    {
        int32_t category;
        if (LookUp(d.bits, dc_[table].Entry, &category))
            return category;
        SearchFault fault = SearchFault::None;
        category = SearchDcCategory(d.dc[table], d.bits, &fault);
        if (fault != SearchFault::None)
            d.error.Record(JpegError::DcLengthsDecrease);
        return category;
    }

    // The symbol, or -1 after recording a code that matches nothing.
    int32_t DecodeAc(Decoder& d, int32_t table)
    {
        int32_t symbol;
        if (LookUp(d.bits, ac_[table].Entry, &symbol))
            return symbol;
        SearchFault fault = SearchFault::None;
        symbol = SearchAcSymbol(d.ac[table], d.bits, &fault);
        if (fault == SearchFault::None)
            return symbol;
        d.error.Record(JpegError::NoAcCode);
        return -1;
    }

    DcLookup dc_[kTableSlots];
    AcLookup ac_[kTableSlots];
};

// Blocks go by frame component: Y0 for the first block of component 0, Y1
// for its second, Cb and Cr for components 1 and 2.
inline int32_t* TargetBlock(Decoder& d, int32_t component, int32_t h)
{
    switch (component) {
    case 0:
        return h == 0 ? d.y0 : d.y1;
    case 1:
        return d.cb;
    default:
        return d.cr;
    }
}

template <class Engine>
void DecodeMcu(Decoder& d, Engine& engine)
{
    for (int32_t i = 0; i < d.scanCount && !d.error.Any(); ++i) {
        const ScanComponent& sc = d.scan[i];
        const FrameComponent& f = d.frame[sc.frameIndex];
        for (int32_t v = 0; v < f.v && !d.error.Any(); ++v)
            for (int32_t h = 0; h < f.h && !d.error.Any(); ++h)
                engine.DecodeBlock(d, sc, TargetBlock(d, sc.frameIndex, h));
    }
    const int32_t m = d.mcuCounter % d.band.McusPerRow;
    if (d.scanCount == 1)
        PlaceGreyBlock(d.y0, d.band.Data, m, d.band.Stride);
    else
        PlaceColourMcu(d.y0, d.y1, d.cb, d.cr, d.band.Data, m, d.band.Stride);
    ++d.mcuCounter;
}

template <class Engine>
void DecodeBands(Decoder& d)
{
    Engine engine(d);
    const JpegCallbacks& cb = d.callbacks;
    for (int32_t top = 0; top < d.height; top += 8) {
        for (int32_t i = 0; i < d.band.McusPerRow; ++i)
            DecodeMcu(d, engine);
        const int32_t end = top + 8 < d.height ? top + 8 : d.height;
        for (int32_t row = top; row < end; ++row) {
            if (cb.putRow(cb.context, row, d.band.Data + (row % 8) * d.band.Stride) < 0) {
                d.error.Record(JpegError::RowRefused);
                return;
            }
        }
    }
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
