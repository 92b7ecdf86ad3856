// LZW strip codec: known streams, the decoding rules for corrupt streams, the
// width switch points, the table reset, partial output, and round trips. Every
// case runs on the fast codec and on the plain reference form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "codecs/lzw/lzw_reference.h"
#include "tests/lzw/lzw_samples.h"

namespace {

using lzw_samples::Bytes;
using lzw_samples::CodeWriter;

constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kGuard = 16;  // bytes after the encoder's area, never to be touched

struct Codec {
    const char* name;
    int32_t (*decode)(uint8_t*, int32_t, const uint8_t*, int32_t);
    int32_t (*encode)(uint8_t*, const uint8_t*, int32_t);
};

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A code stream written code by code: {code, width} pairs.
Bytes Stream(const std::vector<std::pair<uint32_t, int>>& codes)
{
    CodeWriter w;
    for (const auto& [code, width] : codes)
        w.Put(code, width);
    return w.bytes();
}

// Width of the k-th code after a Clear (k from 1, End included) in a strip
// whose codes are all single bytes: the decoder adds entry 256 + k on reading
// code k >= 2, and TIFF readers widen once entries 510, 1022, 2046 exist.
int WidthOfCode(int k)
{
    return k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12;
}

class LzwCodec : public ::testing::TestWithParam<Codec> {
protected:
    struct Decoded {
        int32_t result;
        Bytes bytes;
    };

    // Decodes into an area of exactly `capacity` bytes, so that the sanitizer
    // build sees any write past it.
    Decoded Decode(const Bytes& in, int32_t capacity)
    {
        Bytes out(capacity, kUntouched);
        const int32_t r = GetParam().decode(out.data(), capacity, in.data(), static_cast<int32_t>(in.size()));
        EXPECT_GE(r, 0);
        EXPECT_LE(r, capacity);
        const size_t written = r < 0 ? 0 : static_cast<size_t>(r);
        return {r, Bytes(out.begin(), out.begin() + written)};
    }

    // Encodes into exactly the area the caller must provide, plus a guard
    // that must stay untouched.
    Bytes Encode(const Bytes& in)
    {
        const auto bound = static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(in.size())));
        Bytes out(bound + kGuard, kUntouched);
        const int32_t r = GetParam().encode(out.data(), in.data(), static_cast<int32_t>(in.size()));
        EXPECT_GT(r, 0);
        for (size_t i = bound; i < out.size(); ++i)
            if (out[i] != kUntouched) {
                ADD_FAILURE() << "byte " << i << " touched beyond the area of " << bound;
                break;
            }
        return Bytes(out.begin(), out.begin() + (r < 0 ? 0 : r));
    }
};

const Bytes kAbcStream = {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08};

TEST_P(LzwCodec, DecodesKnownStreams)
{
    const struct {
        Bytes stream;
        int32_t capacity;
        Bytes expected;
    } cases[] = {
        {{0x80, 0x18, 0x60, 0x20}, 64, Text("a")},                    // Clear, 97, End
        {kAbcStream, 64, Text("abc")},                                // Clear, a, b, c, End
        {{0x80, 0x18, 0x60, 0x46, 0x18, 0x08}, 64, Text("aaaa")},     // 258 used before it is defined
        {{0x80, 0x18, 0x4C, 0x50, 0x28, 0x21, 0x8A, 0x02}, 64, Text("abababab")},
        {kAbcStream, 2, Text("ab")},  // output full: as much as fits, result = capacity
        {kAbcStream, 0, Text("")},
        {{}, 64, Text("")},
    };
    for (const auto& c : cases) {
        const Decoded d = Decode(c.stream, c.capacity);
        EXPECT_EQ(d.result, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(d.bytes, c.expected);
    }
}

TEST_P(LzwCodec, EncodesKnownStrips)
{
    const struct {
        std::string text;
        Bytes expected;
    } cases[] = {
        {"a", {0x80, 0x18, 0x60, 0x20}},
        {"abc", {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}},
        {"aaaa", {0x80, 0x18, 0x60, 0x46, 0x18, 0x08}},
        {"abababab", {0x80, 0x18, 0x4C, 0x50, 0x28, 0x21, 0x8A, 0x02}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(Text(c.text)), c.expected) << c.text;
}

// Unusual streams an encoder may still write decode by fixed rules, without
// error; a code that refers to no entry yet is damage, whatever came before.
TEST_P(LzwCodec, DecodesUnusualStreamsAndStopsAtDamage)
{
    const uint32_t kClear = lzw::kClearCode;
    const uint32_t kEnd = lzw::kEndCode;
    const struct {
        const char* what;
        Bytes stream;
        Bytes expected;
    } cases[] = {
        {"no leading Clear: starts as if after one", Stream({{'a', 9}, {'b', 9}, {258, 9}, {kEnd, 9}}),
         Text("abab")},
        {"repeated Clear", Stream({{kClear, 9}, {'a', 9}, {kClear, 9}, {kClear, 9}, {'b', 9}, {kEnd, 9}}),
         Text("ab")},
        {"codes after End are ignored", Stream({{kClear, 9}, {'a', 9}, {kEnd, 9}, {'b', 9}, {kEnd, 9}}),
         Text("a")},
        {"no End: the code ending on the last input byte is dropped",
         Stream({{kClear, 9}, {'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {'e', 9}, {'f', 9}, {'g', 9}}),
         Text("abcdef")},
        {"no End: a code ending inside the last byte is decoded",
         Stream({{kClear, 9}, {'a', 9}, {'b', 9}, {'c', 9}, {'d', 9}, {'e', 9}, {'f', 9}, {'g', 9}, {0, 8}}),
         Text("abcdefg")},
        {"no End: the code after a last Clear runs past the input and is dropped",
         Stream({{kClear, 9}, {'a', 9}, {'b', 9}, {kClear, 9}}), Text("ab")},
    };
    for (const auto& c : cases) {
        const Decoded d = Decode(c.stream, 64);
        EXPECT_EQ(d.bytes, c.expected) << c.what;
        EXPECT_EQ(d.result, static_cast<int32_t>(c.expected.size())) << c.what;
    }

    const struct {
        const char* what;
        Bytes stream;
    } damaged[] = {
        {"code above 257 right after Clear", Stream({{kClear, 9}, {300, 9}, {kEnd, 9}})},
        {"code above 257 opening a strip without Clear", Stream({{258, 9}, {'a', 9}, {kEnd, 9}})},
        {"code one above the next free one", Stream({{kClear, 9}, {'a', 9}, {'b', 9}, {260, 9}, {kEnd, 9}})},
        {"top code of the width", Stream({{kClear, 9}, {'a', 9}, {511, 9}, {'b', 10}, {kEnd, 10}})},
        {"code beyond the table after a second Clear",
         Stream({{kClear, 9}, {'a', 9}, {'b', 9}, {258, 9}, {kClear, 9}, {'c', 9}, {259, 9}, {kEnd, 9}})},
    };
    for (const auto& c : damaged) {
        Bytes out(64, kUntouched);
        EXPECT_EQ(GetParam().decode(out.data(), 64, c.stream.data(), static_cast<int32_t>(c.stream.size())),
                  lzw::kDamaged)
            << c.what;
    }

    // 3839 single-byte codes after Clear fill the table to 4096 entries: End
    // may follow, any other code is damage (an encoder must send Clear).
    const auto filled = [&](bool oneMore) {
        CodeWriter w;
        w.Put(kClear, 9);
        int k = 1;
        for (; k <= 3839; ++k)
            w.Put(static_cast<uint32_t>(k % 251), WidthOfCode(k));
        if (oneMore)
            w.Put(7, WidthOfCode(k++));
        w.Put(kEnd, WidthOfCode(k));
        return w.bytes();
    };
    Bytes out(4000, kUntouched);
    const Bytes full = filled(false), beyond = filled(true);
    EXPECT_EQ(GetParam().decode(out.data(), 4000, full.data(), static_cast<int32_t>(full.size())), 3839);
    EXPECT_EQ(GetParam().decode(out.data(), 4000, beyond.data(), static_cast<int32_t>(beyond.size())), lzw::kDamaged);
}

// Strips of single-byte codes around the points where the code width grows:
// the encoder's stream is fixed code by code, and decodes back.
TEST_P(LzwCodec, WidensCodesAtTheTiffSwitchPoints)
{
    for (const size_t length : {253, 254, 255, 765, 766, 767, 1789, 1790, 1791, 3000}) {
        const Bytes input = lzw_samples::DistinctPairs(length);
        CodeWriter expected;
        expected.Put(lzw::kClearCode, 9);
        for (size_t k = 1; k <= length; ++k)
            expected.Put(input[k - 1], WidthOfCode(static_cast<int>(k)));
        expected.Put(lzw::kEndCode, WidthOfCode(static_cast<int>(length) + 1));

        EXPECT_EQ(Encode(input), expected.bytes()) << length;
        const Decoded d = Decode(expected.bytes(), static_cast<int32_t>(length + 8));
        EXPECT_EQ(d.bytes, input) << length;
    }
}

// Right after code 4093 is given out the encoder writes a 12-bit Clear and
// starts again at 9 bits and code 258.
TEST_P(LzwCodec, ResetsTheTableAfterCode4093)
{
    constexpr size_t kCodesBeforeReset = 4093 - 258 + 1;
    for (const size_t after : {1, 2, 300}) {
        const Bytes input = lzw_samples::DistinctPairs(kCodesBeforeReset + after);
        CodeWriter expected;
        expected.Put(lzw::kClearCode, 9);
        for (size_t k = 1; k <= kCodesBeforeReset; ++k)
            expected.Put(input[k - 1], WidthOfCode(static_cast<int>(k)));
        expected.Put(lzw::kClearCode, 12);
        for (size_t k = 1; k <= after; ++k)
            expected.Put(input[kCodesBeforeReset + k - 1], WidthOfCode(static_cast<int>(k)));
        expected.Put(lzw::kEndCode, WidthOfCode(static_cast<int>(after) + 1));

        EXPECT_EQ(Encode(input), expected.bytes()) << after;
        const Decoded d = Decode(expected.bytes(), static_cast<int32_t>(input.size() + 8));
        EXPECT_EQ(d.bytes, input) << after;
    }
}

TEST_P(LzwCodec, StopsWithAFullOutputAtAnyCapacity)
{
    Bytes data = lzw_samples::Runs(1500, 7, 40);
    const Bytes noise = lzw_samples::Noise(1500, 8);
    data.insert(data.end(), noise.begin(), noise.end());
    const Bytes stream = Encode(data);
    for (size_t capacity = 0; capacity <= data.size() + 1; ++capacity) {
        const Decoded d = Decode(stream, static_cast<int32_t>(capacity));
        const size_t expected = std::min(capacity, data.size());
        ASSERT_EQ(d.result, static_cast<int32_t>(expected)) << capacity;
        ASSERT_EQ(d.bytes, Bytes(data.begin(), data.begin() + expected)) << capacity;
    }
}

TEST_P(LzwCodec, RoundTripsGeneratedStrips)
{
    const struct {
        const char* kind;
        Bytes (*make)(size_t size, uint32_t seed);
    } kinds[] = {
        {"zeros", [](size_t size, uint32_t) { return Bytes(size, 0); }},
        {"noise", lzw_samples::Noise},
        {"runs", [](size_t size, uint32_t seed) { return lzw_samples::Runs(size, seed); }},
        {"two values",
         [](size_t size, uint32_t seed) {
             Bytes b = lzw_samples::Noise(size, seed);
             for (auto& x : b)
                 x &= 1;
             return b;
         }},
        {"distinct pairs", [](size_t size, uint32_t) { return lzw_samples::DistinctPairs(size); }},
        {"radiograph rows",
         [](size_t size, uint32_t seed) {
             Bytes b = lzw_samples::Radiograph(2000, static_cast<int>(size / 2000 + 1), seed);
             lzw_samples::Difference(b, 2000);
             b.resize(size);
             return b;
         }},
    };
    for (const auto& kind : kinds) {
        for (const size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 9, 17, 255, 256, 257, 4095, 8000, 65536, 300000}) {
            const Bytes input = kind.make(size, static_cast<uint32_t>(size));
            const Bytes stream = Encode(input);
            const Decoded d = Decode(stream, static_cast<int32_t>(size + 8));
            ASSERT_EQ(d.result, static_cast<int32_t>(size)) << kind.kind << " " << size;
            ASSERT_EQ(d.bytes, input) << kind.kind << " " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, LzwCodec,
                         ::testing::Values(Codec{"Fast", LzwDecode, LzwEncode},
                                           Codec{"Reference", LzwDecodeReference, LzwEncodeReference}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
