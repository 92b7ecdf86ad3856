// JPEG tables: the zigzag order of an 8x8 block and the Huffman tables in the
// three forms the decoder uses (as a DHT segment carries them, as per-symbol
// codes, and as the min/max code table searched bit by bit), plus the 11-bit
// lookup tables of the fast entropy decoder, built by running that same
// search so that both decoders agree on every table, valid or not.
#pragma once

#include <concepts>
#include <cstdint>

// For the natural index 8 * row + column of a coefficient, its position in
// zigzag order (T.81 Figure A.6).
inline constexpr uint8_t ZigzagPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

namespace jpeg {

inline constexpr int32_t kMaxCodeLength = 16;
inline constexpr int32_t kMaxHuffmanValues = 256;
inline constexpr int32_t kDcSlots = 16;   // DC categories 0..15
inline constexpr int32_t kAcSlots = 256;  // AC run/size bytes 0..255
inline constexpr uint8_t kEndOfBlock = 0x00;
inline constexpr uint8_t kZeroRun16 = 0xF0;

}  // namespace jpeg

// One Huffman table as a DHT segment carries it (T.81 BITS and HUFFVAL).
struct HuffmanSpec {
    uint8_t Counts[jpeg::kMaxCodeLength];  // Counts[L - 1]: codes of length L
    int32_t ValueCount;                    // sum of Counts, at most 256
    uint8_t Values[jpeg::kMaxHuffmanValues];
};

// Canonical code of every symbol value; Length 0 means the symbol has none.
// DC tables use the first 16 slots only.
struct HuffmanCodeTable {
    int32_t Code[jpeg::kAcSlots];
    uint8_t Length[jpeg::kAcSlots];
};

// The decoding table of T.81 Figure F.15, indexed by code length L = 1..16
// (index 0 unused), used for DC and AC tables alike. MaxCode is -1 for
// lengths without codes. The all-ones code, which no table assigns, matches
// no symbol: damage, as any other code that matches none.
struct HuffmanDecodeTable {
    int32_t MinCode[jpeg::kMaxCodeLength + 1];
    int32_t MaxCode[jpeg::kMaxCodeLength + 1];
    int32_t ValPtr[jpeg::kMaxCodeLength + 1];
    uint8_t Values[jpeg::kMaxHuffmanValues + 1];  // padded with zeros
};

// Canonical code assignment (T.81 Annex C) over `slotCount` symbol slots (16
// for a DC table, 256 for an AC table). Returns false, leaving `table`
// unspecified, when the counts do not add up to ValueCount, ValueCount is
// above 256, a symbol value has no slot, or the codes of a length would
// reach its all-ones code (an over-full table).
bool BuildHuffmanCodes(const HuffmanSpec& def, int32_t slotCount, HuffmanCodeTable* table);

// Decoding tables; both take a table definition that BuildHuffmanCodes
// accepted, and give each listed value the code of its place in the list (a
// value listed twice has two codes, as other decoders read it). An AC table
// from its definition (the codes built from it are not needed).
void BuildHuffmanDecodeTable(const HuffmanSpec& def, const HuffmanCodeTable& codes, HuffmanDecodeTable* table);
// A DC table, its codes assigned length by length in list order. Searched by
// code length, it takes tables whose lengths do not follow the symbol order,
// such as the optimised tables encoders build from a picture's statistics
// (categories missing, the most frequent first).
void BuildDcDecodeTable(const HuffmanSpec& def, HuffmanDecodeTable* table);

namespace jpeg {

// Bits pulled by the plain Huffman search; the caller decides where they
// come from (the scan's bit reader, or a fixed bit string in a lookup build).
// Its functions may record errors; the search never looks at them.
template <class BitSource>
concept HuffmanBits = requires(BitSource& b, int32_t n) {
    { b.ReadBits(n) } -> std::same_as<int32_t>;
    { b.ReadBit() } -> std::same_as<int32_t>;
};

// Always inlined: the fast decoder keeps its bit buffer in registers only
// while no call takes it by reference.
#if defined(__GNUC__)
#define TKX_JPEG_INLINE inline __attribute__((always_inline))
#define TKX_JPEG_NOINLINE __attribute__((noinline))
#define TKX_JPEG_INLINE_LAMBDA __attribute__((always_inline))
#else
#define TKX_JPEG_INLINE_LAMBDA
#define TKX_JPEG_INLINE inline
#define TKX_JPEG_NOINLINE
#endif

// Outcome of one plain search: the symbol, or a fault the caller records.
enum class SearchFault : uint8_t { None, NoCode };

// Symbol search (T.81 Figure F.16), for DC categories and AC symbols: one bit
// more until the code is within MaxCode of its length; signed compares skip
// lengths without codes (-1). A code longer than 16 bits, or one whose slot
// falls outside the value list (possible only with over-full counts), is a
// fault and gives 0 (category 0, or end of block).
template <HuffmanBits Bits>
TKX_JPEG_INLINE int32_t SearchSymbol(const HuffmanDecodeTable& table, Bits& bits, SearchFault* fault)
{
    int32_t code = bits.ReadBit();
    int32_t length = 1;
    while (code > table.MaxCode[length]) {
        if (length == kMaxCodeLength) {
            *fault = SearchFault::NoCode;
            return kEndOfBlock;
        }
        code = (code << 1) | bits.ReadBit();
        ++length;
    }
    const int32_t slot = table.ValPtr[length] + code - table.MinCode[length];
    if (slot < 0 || slot > kMaxHuffmanValues) {
        *fault = SearchFault::NoCode;
        return kEndOfBlock;
    }
    return table.Values[slot];
}

// Sign extension of a magnitude category: `size` bits whose highest bit is 0
// stand for a negative value, v - (2^size - 1).
inline int32_t Extend(int32_t v, int32_t size)
{
    return v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
}

// Lookup tables of the fast decoder, indexed by the next 11 bits of the scan
// and filled by running the plain search on the prefixes (once for all the
// prefixes that share the bits it read). An entry gives the search's result
// (DC category or AC symbol) and the bits its code and the magnitude bits
// that follow it (the category, or the symbol's low four bits) take
// together, and the magnitude's value as far as the prefix holds it: the
// sign-extended value with any bits beyond the prefix taken as 0, which
// adding those bits completes (LookupValue). Left to the plain search, with
// a total length of kSlowPath (more than any count of bits held): prefixes
// whose search faults or needs more bits, codes of all 11 bits followed by
// a magnitude (its sign lies beyond the prefix), and magnitudes wider than
// the table is built for.
inline constexpr int32_t kLookupBits = 11;
inline constexpr uint8_t kSlowPath = 0xFF;
inline constexpr int32_t kMostMagnitudeBits = 15;

struct LookupEntry {
    uint8_t totalLength;  // code and magnitude bits; kSlowPath: use the plain search
    uint8_t result;
    int16_t base;  // the value with the magnitude's bits beyond the prefix 0
};

// The sign-extended magnitude of entry `e`, for the scan's next bits held at
// the top of `top` (at least e.totalLength of them): the base plus the bits
// from the 12th to the last of the entry's (none when it ends within the
// prefix). 0 when the size is 0.
TKX_JPEG_INLINE int32_t LookupValue(uint64_t top, const LookupEntry& e)
{
    constexpr uint64_t kBeyondPrefix = ~uint64_t{0} >> kLookupBits;
    return e.base + static_cast<int32_t>((top & kBeyondPrefix) >> (64 - e.totalLength));
}

struct HuffmanLookup {
    LookupEntry Entry[1 << kLookupBits];
};

// Magnitudes of more than `mostMagnitudeBits` (at most 15) are left to the
// plain search.
void BuildDcLookup(const HuffmanDecodeTable& table, int32_t mostMagnitudeBits, HuffmanLookup* lookup);
void BuildAcLookup(const HuffmanDecodeTable& table, int32_t mostMagnitudeBits, HuffmanLookup* lookup);

}  // namespace jpeg
