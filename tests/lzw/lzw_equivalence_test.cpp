// The fast codec against the plain reference form on many generated inputs:
// every encoded byte, and for valid and corrupt streams every result and
// decoded byte, must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codecs/lzw/lzw.h"
#include "codecs/lzw/lzw_reference.h"
#include "tests/lzw/lzw_samples.h"
#include "tools/practice_hash.h"

namespace {

using lzw_samples::Bytes;
using lzw_samples::CodeWriter;
using lzw_samples::PracticeRows;

constexpr size_t kGuard = 32;  // bytes after the encoder's area

// Sample strips: every shape of data the codec meets or that stresses it.
std::vector<Bytes> SampleStrips()
{
    std::vector<Bytes> strips;
    for (const size_t size : {1, 2, 3, 5, 8, 13, 100, 1000, 4096, 8000, 20000, 70000}) {
        const auto seed = static_cast<uint32_t>(size);
        strips.push_back(Bytes(size, 0));
        strips.push_back(lzw_samples::Noise(size, seed));
        strips.push_back(lzw_samples::Runs(size, seed));
        strips.push_back(lzw_samples::Runs(size, seed + 1, 3, 2));
        strips.push_back(lzw_samples::DistinctPairs(size));
        Bytes rows = lzw_samples::Radiograph(2000, static_cast<int>(size / 2000 + 1), seed);
        lzw_samples::Difference(rows, 2000);
        rows.resize(size);
        strips.push_back(rows);
    }
    return strips;
}

// A code stream of random codes whose widths follow the decoder, so that it
// reaches deep into the table: literals, defined strings, the next free code,
// codes above it, the top code of the width, Clears (single, repeated,
// followed by codes above 257), End early or never, with or without a
// leading Clear, and long stretches that fill the table to 4096.
Bytes RandomCodeStream(uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t clearPerMille = rng() % 3 == 0 ? 0 : rng() % 20;
    const uint32_t endPerMille = rng() % 2 == 0 ? 0 : rng() % 3;
    const uint32_t count = 1 + rng() % 6000;
    CodeWriter w;
    int width = 9;
    int32_t next = lzw::kFirstFreeCode;
    bool afterClear = true;
    if (rng() % 8 != 0)
        w.Put(lzw::kClearCode, width);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pick = rng() % 1000;
        int32_t code;
        if (pick < clearPerMille)
            code = lzw::kClearCode;
        else if (pick < clearPerMille + endPerMille)
            code = lzw::kEndCode;
        else if (pick < 400)
            code = static_cast<int32_t>(rng() % 256);
        else if (pick < 800 && next > lzw::kFirstFreeCode)
            code = lzw::kFirstFreeCode + static_cast<int32_t>(rng() % (next - lzw::kFirstFreeCode));
        else if (pick < 990)
            code = next;
        else if (pick < 995)
            code = next + 1 + static_cast<int32_t>(rng() % 200);
        else
            code = (1 << width) - 1;
        code &= (1 << width) - 1;
        w.Put(static_cast<uint32_t>(code), width);
        if (code == lzw::kClearCode) {
            width = 9;
            next = lzw::kFirstFreeCode;
            afterClear = true;
        } else if (afterClear) {
            afterClear = false;
        } else {
            width = std::max(width, static_cast<int>(lzw::WidthFor(code)));
            if (next < lzw::kTableSize)
                ++next;
            width = std::max(width, static_cast<int>(lzw::WidthFor(next)));
        }
    }
    return w.bytes();
}

// Decodes with both forms into areas of exactly `capacity` bytes; the
// results and the decoded bytes must match.
void ExpectSameDecoding(const Bytes& stream, int32_t capacity, const std::string& what)
{
    Bytes fast(capacity, 0x5A);
    Bytes reference = fast;
    const auto length = static_cast<int32_t>(stream.size());
    const int32_t r1 = LzwDecode(fast.data(), capacity, stream.data(), length);
    const int32_t r2 = LzwDecodeReference(reference.data(), capacity, stream.data(), length);
    ASSERT_EQ(r1, r2) << what << " capacity " << capacity;
    if (r1 >= 0) {
        ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + r1, reference.begin()))
            << what << " capacity " << capacity;
    }
}

// Full, tight and short output areas for a stream.
void ExpectSameDecodingAtCapacities(const Bytes& stream, uint32_t seed, const std::string& what)
{
    std::mt19937 rng(seed);
    const auto full = static_cast<int32_t>(stream.size() * 8 + 64);
    ExpectSameDecoding(stream, full, what);
    Bytes probe(full);
    const int32_t produced = LzwDecodeReference(probe.data(), full, stream.data(), static_cast<int32_t>(stream.size()));
    if (produced < 0)
        return;  // damaged: the full area already compared the results
    ExpectSameDecoding(stream, produced, what);
    ExpectSameDecoding(stream, 0, what);
    if (produced > 1)
        ExpectSameDecoding(stream, static_cast<int32_t>(rng() % produced), what);
}

// Encodes with both forms into areas of the bound plus a guard, filled
// alike: the results and every byte, guard included, must match.
void ExpectSameEncoding(const Bytes& strip, const std::string& what)
{
    const auto length = static_cast<int32_t>(strip.size());
    Bytes fast(static_cast<size_t>(lzw::EncodeBound(length)) + kGuard, 0x5A);
    Bytes reference = fast;
    const int32_t r1 = LzwEncode(fast.data(), strip.data(), length);
    const int32_t r2 = LzwEncodeReference(reference.data(), strip.data(), length);
    ASSERT_EQ(r1, r2) << what << " length " << length;
    ASSERT_TRUE(fast == reference) << what << " length " << length;
}

// Cuts `data` into strips of `stripBytes` (the last may be shorter).
std::vector<Bytes> Cut(const Bytes& data, size_t stripBytes)
{
    std::vector<Bytes> strips;
    for (size_t at = 0; at < data.size(); at += stripBytes)
        strips.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + stripBytes));
    return strips;
}

TEST(LzwEquivalence, EncoderMatchesReferenceByteForByte)
{
    for (const Bytes& strip : SampleStrips())
        ExpectSameEncoding(strip, "sample");
}

// The pictures the transfer converts most: a 2000 x 1500 radiograph with
// Predictor 2 in 4-row strips and a 1600 x 1200 colour picture in 2-row
// strips, as our TIFF writer cuts them, and each picture as one strip, which
// resets the table hundreds of times.
TEST(LzwEquivalence, EncoderMatchesReferenceOnPracticePictures)
{
    const Bytes xray = PracticeRows(2000, 1500, PicturePixels::Gray8, true, Mix(0));
    const Bytes colour = PracticeRows(1600, 1200, PicturePixels::Rgb24, false, Mix(7777));
    for (const Bytes& strip : Cut(xray, 8000))
        ExpectSameEncoding(strip, "radiograph strip");
    for (const Bytes& strip : Cut(colour, 9600))
        ExpectSameEncoding(strip, "colour strip");
    ExpectSameEncoding(xray, "whole radiograph");
    ExpectSameEncoding(colour, "whole colour picture");
}

// Strips that end just before, at and just after each point where the code
// width grows (entries 512, 1024, 2048) and where the table resets (code
// 4093 given out), in the first, second and third table; then every length
// up to 300 bytes. A DistinctPairs strip of n bytes creates n - 1 entries.
TEST(LzwEquivalence, EncoderMatchesReferenceAtEveryWidthChangeAndReset)
{
    constexpr int32_t kEntriesPerTable = lzw::kLastEncoderCode + 1 - lzw::kFirstFreeCode;
    for (int32_t table = 0; table < 3; ++table) {
        for (const int32_t entry : {512, 1024, 2048, lzw::kLastEncoderCode + 1}) {
            for (int32_t d = -2; d <= 2; ++d) {
                const int32_t length = table * kEntriesPerTable + entry - lzw::kFirstFreeCode + 1 + d;
                ExpectSameEncoding(lzw_samples::DistinctPairs(static_cast<size_t>(length)), "distinct pairs");
            }
        }
    }
    for (size_t length = 0; length <= 300; ++length) {
        const auto seed = static_cast<uint32_t>(length);
        ExpectSameEncoding(lzw_samples::Noise(length, seed), "noise");
        ExpectSameEncoding(lzw_samples::Runs(length, seed, 5, 3), "runs");
        ExpectSameEncoding(Bytes(length, 0xFF), "one value");
    }
}

// Many generated strips of random length: noise, runs, a few byte values in
// random order, radiograph and colour rows of random width, and strips that
// switch from one kind to another part way.
TEST(LzwEquivalence, EncoderMatchesReferenceOnGeneratedStrips)
{
    std::mt19937 rng(14);
    const auto makeKind = [&](size_t size, uint32_t seed) {
        switch (rng() % 5) {
        case 0:
            return lzw_samples::Noise(size, seed);
        case 1:
            return lzw_samples::Runs(size, seed, 1 + rng() % 400, 1 + rng() % 20);
        case 2: {
            Bytes b = lzw_samples::Noise(size, seed);
            const uint32_t values = 2 + rng() % 14;
            for (uint8_t& v : b)
                v = static_cast<uint8_t>(v % values * 17);
            return b;
        }
        case 3: {
            const int width = 1 + static_cast<int>(rng() % 3000);
            Bytes b = lzw_samples::Radiograph(width, static_cast<int>(size / width + 1), seed);
            lzw_samples::Difference(b, width);
            b.resize(size);
            return b;
        }
        default: {
            const int width = 1 + static_cast<int>(rng() % 2000);
            Bytes b = PracticeRows(width, static_cast<int>(size / (3 * width) + 1), PicturePixels::Rgb24,
                                   rng() % 2 == 0, seed);
            b.resize(size);
            return b;
        }
        }
    };
    for (uint32_t seed = 0; seed < 300; ++seed) {
        const size_t size = 1 + rng() % 30000;
        Bytes strip = makeKind(size, seed);
        if (seed % 3 == 0) {
            const Bytes tail = makeKind(1 + rng() % 20000, seed + 1000);
            strip.insert(strip.end(), tail.begin(), tail.end());
        }
        ExpectSameEncoding(strip, "generated " + std::to_string(seed));
    }
}

TEST(LzwEquivalence, DecoderMatchesReferenceOnValidTruncatedAndDamagedStreams)
{
    uint32_t seed = 1;
    for (const Bytes& strip : SampleStrips()) {
        Bytes stream(static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(strip.size()))));
        stream.resize(LzwEncodeReference(stream.data(), strip.data(), static_cast<int32_t>(strip.size())));
        ExpectSameDecodingAtCapacities(stream, ++seed, "valid");

        // Every cut of a short stream, random ones of longer streams (fewer
        // of the longest, whose decoding dominates the run time).
        std::mt19937 rng(seed);
        const bool longest = strip.size() > 10000;
        const size_t cuts = std::min<size_t>(stream.size(), longest ? 8 : 40);
        for (size_t i = 0; i < cuts; ++i) {
            const size_t cut = stream.size() <= 40 ? i : rng() % stream.size();
            ExpectSameDecodingAtCapacities(Bytes(stream.begin(), stream.begin() + cut), ++seed, "truncated");
        }
        for (int i = 0; i < (longest ? 5 : 20); ++i) {
            Bytes damaged = stream;
            for (uint32_t flips = 1 + rng() % 8; flips > 0; --flips)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << rng() % 8);
            ExpectSameDecodingAtCapacities(damaged, ++seed, "bit flips");
        }
    }
}

TEST(LzwEquivalence, DecoderMatchesReferenceOnRandomCodesAndBytes)
{
    for (uint32_t seed = 0; seed < 600; ++seed) {
        ExpectSameDecodingAtCapacities(RandomCodeStream(seed), seed, "random codes");
        Bytes noise = lzw_samples::Noise(1 + seed * 7 % 3000, seed);
        ExpectSameDecodingAtCapacities(noise, seed, "random bytes");
        noise[0] = 0x80;  // a Clear first, then noise
        noise.insert(noise.begin() + 1, 0x00);
        ExpectSameDecodingAtCapacities(noise, seed, "Clear then random bytes");
    }
}

}  // namespace
