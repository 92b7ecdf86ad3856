// PackBits and Deflate chunk decoders: valid input decodes exactly, and every
// way a stored chunk can disagree with its rows fails. Deflate streams are
// made by zlib's own compress2.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tiff/tiff_decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflated(const Bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

Bytes Pattern(size_t n)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 3));
    return v;
}

struct Case {
    const char* what;
    Bytes in;
    uint32_t outBytes;
    ImageStatus status;
    Bytes expected;  // when the status is 0
};

void Check(ImageStatus (*decode)(const uint8_t*, uint32_t, uint8_t*, uint32_t), const Case& c)
{
    SCOPED_TRACE(c.what);
    // One guard byte after the output: nothing may be written there.
    Bytes out(c.outBytes + 1, 0xEE);
    EXPECT_EQ(decode(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), c.outBytes), c.status);
    EXPECT_EQ(out.back(), 0xEE);
    if (c.status == kImageOk) {
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.expected);
    }
}

TEST(UnpackBits, LiteralsRunsAndEveryShortfall)
{
    const Case cases[] = {
        {"literal then run", {0x02, 'a', 'b', 'c', 0xFE, 'x'}, 6, kImageOk, {'a', 'b', 'c', 'x', 'x', 'x'}},
        {"-128 is skipped", {0x80, 0x00, 'q'}, 1, kImageOk, {'q'}},
        {"longest run and literal", [] {
             Bytes in = {0x81, 'r', 0x7F};
             for (int i = 0; i < 128; ++i)
                 in.push_back(static_cast<uint8_t>(i));
             return in;
         }(),
         256, kImageOk, [] {
             Bytes out(128, 'r');
             for (int i = 0; i < 128; ++i)
                 out.push_back(static_cast<uint8_t>(i));
             return out;
         }()},
        {"bytes after a full output are padding", {0x00, 'a', 0x00, 'b'}, 1, kImageOk, {'a'}},
        {"stored bytes end first", {0x02, 'a'}, 3, kImageUnknownFormat, {}},
        {"run without its byte", {0xFE}, 3, kImageUnknownFormat, {}},
        {"run past the end of the chunk", {0xFD, 'x'}, 2, kImageUnknownFormat, {}},
        {"literal past the end of the chunk", {0x03, 'a', 'b', 'c', 'd'}, 2, kImageUnknownFormat, {}},
        {"nothing stored", {}, 1, kImageUnknownFormat, {}},
    };
    for (const Case& c : cases)
        Check(UnpackBits, c);
}

// One state for every case in turn, as the chunks of one image share it:
// each case must come out as with a fresh state, whatever the last one did.
ImageStatus InflateWithOneState(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes)
{
    static ChunkInflater shared;
    return shared.Inflate(in, inBytes, out, outBytes);
}

TEST(InflateChunk, ExactStreamsOnly)
{
    const Bytes raw = Pattern(5000);
    const Bytes z = Deflated(raw);
    Bytes cut = z;
    cut.resize(z.size() - 6);
    Bytes badChecksum = z;
    badChecksum.back() ^= 1;
    Bytes padded = z;
    padded.insert(padded.end(), {0, 0, 0, 0});
    const Case cases[] = {
        {"whole stream", z, 5000, kImageOk, raw},
        {"stream followed by padding", padded, 5000, kImageOk, raw},
        {"stream that ends early", z, 5001, kImageUnknownFormat, {}},
        {"stream that inflates past the chunk", z, 4999, kImageUnknownFormat, {}},
        {"stored bytes cut short", cut, 5000, kImageUnknownFormat, {}},
        {"damaged checksum", badChecksum, 5000, kImageUnknownFormat, {}},
        {"not a zlib stream", Pattern(300), 5000, kImageUnknownFormat, {}},
        {"nothing stored", {}, 10, kImageUnknownFormat, {}},
        {"empty stream for an empty chunk", Deflated({}), 0, kImageOk, {}},
    };
    for (const Case& c : cases)
        Check(InflateChunk, c);
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            Check(InflateWithOneState, c);
}

}  // namespace
