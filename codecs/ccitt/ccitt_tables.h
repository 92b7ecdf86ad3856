// Code tables of the fax decoder, built at compile time from the code lists
// of ITU-T T.4 (tables 1, 2, 3 and 4; T.6 uses the same codes): terminating
// and make-up run codes for white and black, the make-up codes above 1728
// shared by both colours, and the two-dimensional mode codes.
//
// Run tables are indexed by the next kWhiteBits (white) or kBlackBits (black)
// bits of the stream, most significant first: every code of that colour is at
// most that long, so one look-up gives the code's length and run. Mode tables
// are indexed by the next kModeBits bits.
#pragma once

#include <array>
#include <cstdint>

namespace ccitt::tables {

struct Code {
    const char* bits;
    uint16_t run;
};

// Runs with a special meaning in the run tables.
inline constexpr uint16_t kEolRun = 4095;           // 000000000001
inline constexpr uint16_t kUncompressedRun = 4094;  // 000000001111, entry to 1-D uncompressed mode
inline constexpr uint16_t kFirstMakeupRun = 64;     // runs from here on are make-up codes
inline constexpr uint16_t kMaxMakeupRun = 2560;

inline constexpr Code kWhiteCodes[] = {
    // Terminating codes, runs 0..63.
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5}, {"1110", 6},
    {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11}, {"001000", 12}, {"000011", 13},
    {"110100", 14}, {"110101", 15}, {"101010", 16}, {"101011", 17}, {"0100111", 18}, {"0001100", 19},
    {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25},
    {"0010011", 26}, {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36}, {"00010110", 37},
    {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43},
    {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55},
    {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    // Make-up codes, runs 64..1728.
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320}, {"00110111", 384},
    {"01100100", 448}, {"01100101", 512}, {"01101000", 576}, {"01100111", 640}, {"011001100", 704},
    {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

inline constexpr Code kBlackCodes[] = {
    // Terminating codes, runs 0..63.
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5}, {"0010", 6}, {"00011", 7},
    {"000101", 8}, {"000100", 9}, {"0000100", 10}, {"0000101", 11}, {"0000111", 12}, {"00000100", 13},
    {"00000111", 14}, {"000011000", 15}, {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18},
    {"00001100111", 19}, {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27}, {"000011001100", 28},
    {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32},
    {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35}, {"000011010100", 36},
    {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39}, {"000001101100", 40},
    {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43}, {"000001010100", 44},
    {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47}, {"000001100100", 48},
    {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51}, {"000000100100", 52},
    {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55}, {"000000101000", 56},
    {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59}, {"000000101100", 60},
    {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    // Make-up codes, runs 64..1728.
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of both colours, runs 1792..2560, and the two codes that end
// a row's runs early: EOL and the entry to uncompressed mode.
inline constexpr Code kSharedCodes[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}, {"000000000001", kEolRun}, {"000000001111", kUncompressedRun},
};

enum class Mode : uint8_t {
    Invalid,
    Pass,        // 0001
    Horizontal,  // 001
    Vertical,    // V0 1, VR1..3 011 000011 0000011, VL1..3 010 000010 0000010
    Extension,   // 0000001xxx: 111 enters uncompressed mode, the others are not defined
    Zeros,       // 0000000: the start of an EOL (or of nothing valid)
};

struct ModeCode {
    const char* bits;
    Mode mode;
    int8_t delta;  // a1 - b1 for vertical modes
};

inline constexpr ModeCode kModeCodes[] = {
    {"0001", Mode::Pass, 0},        {"001", Mode::Horizontal, 0},  {"1", Mode::Vertical, 0},
    {"011", Mode::Vertical, 1},     {"000011", Mode::Vertical, 2}, {"0000011", Mode::Vertical, 3},
    {"010", Mode::Vertical, -1},    {"000010", Mode::Vertical, -2}, {"0000010", Mode::Vertical, -3},
    {"0000001", Mode::Extension, 0}, {"0000000", Mode::Zeros, 0},
};

inline constexpr int kWhiteBits = 12;
inline constexpr int kBlackBits = 13;
inline constexpr int kModeBits = 7;

// A run-table entry: code length in the low 4 bits (0: no code matches), the
// run (or kEolRun, kUncompressedRun) above.
using RunEntry = uint16_t;

constexpr int CodeLength(const char* bits)
{
    int n = 0;
    while (bits[n] != '\0')
        ++n;
    return n;
}

constexpr uint32_t CodeValue(const char* bits)
{
    uint32_t v = 0;
    for (int i = 0; bits[i] != '\0'; ++i)
        v = v * 2 + static_cast<uint32_t>(bits[i] - '0');
    return v;
}

// Fills every index whose leading bits are the code's with its entry; false
// if one of them was taken already (two codes where one is a prefix of the other).
template <size_t N>
constexpr bool Place(std::array<RunEntry, N>& table, int indexBits, const Code& code)
{
    const int length = CodeLength(code.bits);
    const uint32_t first = CodeValue(code.bits) << (indexBits - length);
    const uint32_t count = 1u << (indexBits - length);
    bool free = true;
    for (uint32_t i = 0; i < count; ++i) {
        free = free && table[first + i] == 0;
        table[first + i] = static_cast<RunEntry>(code.run << 4 | length);
    }
    return free;
}

template <int IndexBits, size_t M>
constexpr std::array<RunEntry, size_t{1} << IndexBits> BuildRunTable(const Code (&codes)[M], bool* prefixFree = nullptr)
{
    std::array<RunEntry, size_t{1} << IndexBits> table{};
    bool free = true;
    for (const Code& code : codes)
        free = Place(table, IndexBits, code) && free;
    for (const Code& code : kSharedCodes)
        free = Place(table, IndexBits, code) && free;
    if (prefixFree)
        *prefixFree = free;
    return table;
}

template <int IndexBits, size_t M>
constexpr bool PrefixFree(const Code (&codes)[M])
{
    bool free = false;
    BuildRunTable<IndexBits>(codes, &free);
    return free;
}
static_assert(PrefixFree<kWhiteBits>(kWhiteCodes) && PrefixFree<kBlackBits>(kBlackCodes),
              "a code is the prefix of another");

inline constexpr auto kWhiteTable = BuildRunTable<kWhiteBits>(kWhiteCodes);
inline constexpr auto kBlackTable = BuildRunTable<kBlackBits>(kBlackCodes);

// A mode-table entry: the mode, its code length and, for vertical modes, a1 - b1.
struct ModeEntry {
    Mode mode;
    uint8_t length;
    int8_t delta;
};

constexpr std::array<ModeEntry, size_t{1} << kModeBits> BuildModeTable()
{
    std::array<ModeEntry, size_t{1} << kModeBits> table{};
    for (const ModeCode& code : kModeCodes) {
        const int length = CodeLength(code.bits);
        const uint32_t first = CodeValue(code.bits) << (kModeBits - length);
        for (uint32_t i = 0; i < (1u << (kModeBits - length)); ++i)
            table[first + i] = {code.mode, static_cast<uint8_t>(length), code.delta};
    }
    return table;
}

inline constexpr auto kModeTable = BuildModeTable();

}  // namespace ccitt::tables
