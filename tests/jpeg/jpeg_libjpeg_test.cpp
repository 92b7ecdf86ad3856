// Our decoder against libjpeg-turbo on streams that cjpeg makes at test time
// from generated pictures: grey, and colour sampled 2x1,1x1,1x1, at several
// qualities and awkward sizes, with the standard Huffman tables and with
// tables optimised for the picture. Our pixels must stay within 40 dB PSNR of
// `djpeg -dct int -nosmooth` (nearest chroma upsampling, like ours); both our
// engines must agree, also on the same streams cut short or damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/jpeg/jpeg_samples.h"
#include "tests/jpeg/jpeg_test_support.h"

using namespace jpegtest;
namespace fs = std::filesystem;

namespace {

using jpeg_samples::MakePicture;
using jpeg_samples::Picture;

void WritePnm(const fs::path& path, const Picture& p)
{
    std::ofstream out(path, std::ios::binary);
    out << (p.channels == 1 ? "P5" : "P6") << "\n" << p.width << " " << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.pixels.data()), static_cast<std::streamsize>(p.pixels.size()));
}

Picture ReadPnm(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    Picture p{width, height, magic == "P5" ? 1 : 3, {}};
    p.pixels.resize(static_cast<size_t>(width) * height * p.channels);
    in.read(reinterpret_cast<char*>(p.pixels.data()), static_cast<std::streamsize>(p.pixels.size()));
    if (!in || maxValue != 255)
        p.pixels.clear();
    return p;
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool RunCommand(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Appended piece by piece: "'" + s + "'" trips GCC 12's -Wrestrict false
// alarm at -O3.
std::string Quoted(const fs::path& path)
{
    std::string quoted = "'";
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

// PSNR of our rows (blue, green, red for colour) against djpeg's RGB output.
double Psnr(const Decoded& ours, const Picture& theirs)
{
    double squares = 0;
    size_t count = 0;
    for (int32_t y = 0; y < theirs.height; ++y)
        for (int32_t x = 0; x < theirs.width; ++x)
            for (int32_t c = 0; c < theirs.channels; ++c) {
                const int32_t ourChannel = theirs.channels == 3 ? 2 - c : 0;
                const int32_t a = ours.rows[y][static_cast<size_t>(x) * theirs.channels + ourChannel];
                const int32_t b = theirs.pixels[(static_cast<size_t>(y) * theirs.width + x) * theirs.channels + c];
                squares += (a - b) * (a - b);
                ++count;
            }
    if (squares == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 * count / squares);
}

class JpegAgainstLibjpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = fs::current_path() / "scratch_jpeg";
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // cjpeg's stream for the picture and djpeg's decoding of it; `optimize`
    // has cjpeg build Huffman tables from the picture's statistics.
    // `sample` is cjpeg's -sample for colour (2x1 when empty); `restart`, when
    // not empty, its -restart interval.
    bool Encode(const Picture& p, int32_t quality, bool optimize, Bytes* stream, Picture* decoded,
                const std::string& sample = "", const std::string& restart = "")
    {
        const fs::path source = scratch_ / (p.channels == 1 ? "in.pgm" : "in.ppm");
        const fs::path jpeg = scratch_ / "out.jpg";
        const fs::path back = scratch_ / "back.pnm";
        WritePnm(source, p);
        std::ostringstream cjpeg;
        cjpeg << TKX_CJPEG << " -quality " << quality << " -baseline -dct int" << (optimize ? " -optimize" : "")
              << (p.channels == 3 ? " -sample " + (sample.empty() ? "2x1" : sample) + ",1x1,1x1" : "")
              << (restart.empty() ? "" : " -restart " + restart) << " -outfile " << Quoted(jpeg) << " "
              << Quoted(source);
        const std::string djpeg =
            std::string(TKX_DJPEG) + " -dct int -nosmooth -pnm -outfile " + Quoted(back) + " " + Quoted(jpeg);
        if (!RunCommand(cjpeg.str()) || !RunCommand(djpeg))
            return false;
        *stream = ReadFile(jpeg);
        *decoded = ReadPnm(back);
        return !stream->empty() && !decoded->pixels.empty();
    }

    fs::path scratch_;
};

TEST_F(JpegAgainstLibjpeg, PixelsWithin40DbOfDjpeg)
{
    // Colour is sampled 2x1 unless `sample` says otherwise; `restart` is
    // cjpeg's restart interval (rows of MCUs, or MCUs with B).
    const struct {
        int32_t width, height, channels;
        const char* sample;
        const char* restart;
    } sizes[] = {
        {1, 1, 1, "", ""},      {7, 5, 1, "", ""},      {8, 8, 1, "", ""},       {17, 9, 1, "", ""},
        {64, 64, 1, "", ""},    {100, 75, 1, "", ""},   {257, 130, 1, "", ""},   {640, 483, 1, "", ""},
        {1, 1, 3, "", ""},      {15, 7, 3, "", ""},     {16, 8, 3, "", ""},      {17, 9, 3, "", ""},
        {33, 10, 3, "", ""},    {100, 75, 3, "", ""},   {257, 131, 3, "", ""},   {640, 483, 3, "", ""},
        // 2x2 and 1x1 luminance sampling; an edge MCU cut in both directions.
        {1, 1, 3, "2x2", ""},   {17, 9, 3, "2x2", ""},  {33, 17, 3, "2x2", ""},  {257, 131, 3, "2x2", ""},
        {640, 483, 3, "2x2", ""}, {15, 7, 3, "1x1", ""}, {100, 75, 3, "1x1", ""}, {257, 131, 3, "1x1", ""},
        // Restart intervals: every row of MCUs, every few MCUs (the RSTn
        // numbers wrap past 7), one MCU.
        {100, 75, 1, "", "1"},  {257, 131, 3, "", "3B"}, {640, 483, 3, "2x2", "1"}, {33, 17, 3, "1x1", "1B"},
        {64, 64, 1, "", "1B"},
    };
    // Optimised tables at two qualities: their DC code lengths do not follow
    // the category order, and unused categories have no code.
    const struct {
        int32_t quality;
        bool optimize;
    } encodings[] = {{30, false}, {50, false}, {75, false}, {90, false}, {100, false}, {50, true}, {90, true}};
    double worst = 1e9;
    int32_t pictures = 0;
    std::printf("%-6s %-3s %-3s %9s %7s %9s %8s %8s\n", "kind", "Y", "DRI", "size", "quality", "tables", "bytes",
                "PSNR dB");
    for (size_t s = 0; s < std::size(sizes); ++s) {
        const auto& size = sizes[s];
        const Picture picture = MakePicture(size.width, size.height, size.channels, static_cast<uint32_t>(s));
        for (const auto& [quality, optimize] : encodings) {
            Bytes stream;
            Picture expected;
            ASSERT_TRUE(Encode(picture, quality, optimize, &stream, &expected, size.sample, size.restart))
                << size.width << "x" << size.height;
            const Decoded fast = Decode(stream, {.engine = JpegEngine::Fast});
            const Decoded reference = Decode(stream, {.engine = JpegEngine::Reference});
            ASSERT_EQ(fast.status, kJpegOk);
            ASSERT_EQ(fast.error, JpegError::None);
            ASSERT_EQ(fast.width, size.width);
            ASSERT_EQ(fast.height, size.height);
            ASSERT_EQ(fast.components, size.channels);
            ASSERT_EQ(fast.rows.size(), static_cast<size_t>(size.height));
            EXPECT_TRUE(fast == reference) << size.width << "x" << size.height << " q" << quality << " " << optimize;
            const double psnr = Psnr(fast, expected);
            std::printf("%-6s %-3s %-3s %4dx%-4d %7d %9s %8zu %8.2f\n", size.channels == 1 ? "grey" : "colour",
                        size.sample, size.restart, size.width, size.height, quality,
                        optimize ? "optimised" : "standard", stream.size(), psnr);
            EXPECT_GE(psnr, 40.0) << size.width << "x" << size.height << " q" << quality << " " << optimize;
            worst = std::min(worst, psnr);
            ++pictures;
        }
    }
    std::printf("%d pictures, lowest PSNR %.2f dB\n", pictures, worst);
}

// Saturated colours with sharp edges at a low quality: the inverse
// transform's values overshoot 0..255 in every component. djpeg clamps each
// component before the colour conversion, as every JPEG reader does; so
// must we, or the overshooting pixels come out tens of levels apart. What
// is left is the two decoders' arithmetic: a few levels a pixel.
TEST_F(JpegAgainstLibjpeg, ComponentsClampedBeforeTheColourConversion)
{
    Picture saturated{48, 40, 3, {}};
    const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 255}};
    for (int32_t y = 0; y < saturated.height; ++y)
        for (int32_t x = 0; x < saturated.width; ++x) {
            const uint8_t* c = colours[(x / 3 + 2 * (y / 5)) % std::size(colours)];
            saturated.pixels.insert(saturated.pixels.end(), c, c + 3);
        }
    for (const char* sample : {"1x1", "2x1", "2x2"})
        for (const int32_t quality : {30, 75}) {
            SCOPED_TRACE(std::string(sample) + " q" + std::to_string(quality));
            Bytes stream;
            Picture expected;
            ASSERT_TRUE(Encode(saturated, quality, false, &stream, &expected, sample));
            const Decoded ours = Decode(stream, {.engine = JpegEngine::Fast});
            ASSERT_EQ(ours.status, kJpegOk);
            ASSERT_EQ(ours.rows.size(), static_cast<size_t>(saturated.height));
            int32_t farthest = 0;
            for (int32_t y = 0; y < saturated.height; ++y)
                for (int32_t i = 0; i < 3 * saturated.width; ++i) {
                    const int32_t theirs = expected.pixels[static_cast<size_t>(y) * 3 * saturated.width + i];
                    const int32_t mine = ours.rows[y][static_cast<size_t>(i - i % 3 + 2 - i % 3)];
                    farthest = std::max(farthest, std::abs(mine - theirs));
                }
            EXPECT_LE(farthest, 6);
            EXPECT_GE(Psnr(ours, expected), 40.0);
        }
}

// PSNR of two pictures of one size.
double PicturePsnr(const Picture& a, const Picture& b)
{
    double squares = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        squares += (a.pixels[i] - b.pixels[i]) * (a.pixels[i] - b.pixels[i]);
    return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / squares);
}

int32_t IgnoreRow(void*, int32_t, uint8_t*)
{
    return 0;
}

// The spread our decoder measures between repeated and interpolated chroma
// is libjpeg's own: djpeg's interpolated decoding against its nearest one,
// within a dB (their clamping and colour rounding aside), from smooth
// colours to squares of two pixels.
TEST_F(JpegAgainstLibjpeg, UpsamplingSpreadIsLibjpegsOwn)
{
    Picture squares{57, 41, 3, {}};
    for (int32_t y = 0; y < squares.height; ++y)
        for (int32_t x = 0; x < squares.width; ++x) {
            const bool red = (x / 2 + y / 2) % 2 != 0;
            squares.pixels.insert(squares.pixels.end(), {static_cast<uint8_t>(red ? 230 : 20),
                                                         static_cast<uint8_t>(red ? 30 : 200), 40});
        }
    const Picture pictures[] = {MakePicture(100, 75, 3, 7), MakePicture(257, 131, 3, 8), squares};
    for (const Picture& picture : pictures)
        for (const char* sample : {"2x1", "2x2"})
            for (const int32_t quality : {75, 95}) {
                SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " + sample +
                             " q" + std::to_string(quality));
                Bytes stream;
                Picture nearest;
                ASSERT_TRUE(Encode(picture, quality, false, &stream, &nearest, sample));
                const fs::path jpeg = scratch_ / "out.jpg";
                const fs::path smooth = scratch_ / "smooth.pnm";
                ASSERT_TRUE(RunCommand(std::string(TKX_DJPEG) + " -dct int -pnm -outfile " + Quoted(smooth) + " " +
                                       Quoted(jpeg)));
                const Picture interpolated = ReadPnm(smooth);
                ASSERT_EQ(interpolated.pixels.size(), nearest.pixels.size());
                struct Input {
                    const Bytes& bytes;
                    size_t at = 0;
                } input{stream};
                const JpegCallbacks callbacks{&input, nullptr,
                                              [](void* c, uint8_t* buffer, int32_t wanted) {
                                                  auto& in = *static_cast<Input*>(c);
                                                  const size_t n = std::min(static_cast<size_t>(wanted),
                                                                            in.bytes.size() - in.at);
                                                  std::copy_n(in.bytes.begin() + static_cast<long>(in.at), n, buffer);
                                                  in.at += n;
                                                  return static_cast<int32_t>(n);
                                              },
                                              nullptr, nullptr, IgnoreRow, nullptr};
                JpegError error = JpegError::None;
                double spread = 0;
                ASSERT_EQ(JpegDecodeWith(callbacks, JpegEngine::Fast, &error, JpegColour::YCbCr, &spread), kJpegOk);
                ASSERT_EQ(error, JpegError::None);
                EXPECT_NEAR(spread, PicturePsnr(interpolated, nearest), 1.0);
            }
}

// Real encoder output, then damaged: both engines must still agree on every
// call, row, status and error.
TEST_F(JpegAgainstLibjpeg, EnginesAgreeOnDamagedStreams)
{
    std::mt19937 rng(99);
    int32_t compared = 0;
    const struct {
        int32_t channels;
        const char* sample;
        const char* restart;
    } kinds[] = {{1, "", ""}, {3, "", ""}, {3, "2x2", ""}, {3, "1x1", "2B"}, {1, "", "1"}};
    for (const auto& [channels, sample, restart] : kinds) {
        for (const auto& [quality, optimize] : {std::pair{40, false}, {85, false}, {100, false}, {85, true}}) {
            const Picture picture = MakePicture(90, 37, channels, static_cast<uint32_t>(quality));
            Bytes stream;
            Picture unused;
            ASSERT_TRUE(Encode(picture, quality, optimize, &stream, &unused, sample, restart));
            for (int32_t round = 0; round < 100; ++round) {
                Bytes damaged = stream;
                const size_t at = rng() % damaged.size();
                switch (round % 4) {
                case 0:
                    damaged.resize(at);
                    break;
                case 1:
                    damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2:
                    for (int32_t i = 0; i < 8; ++i)
                        damaged[damaged.size() / 2 + rng() % (damaged.size() / 2)] = static_cast<uint8_t>(rng());
                    break;
                default:
                    damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 2 + at / 2),
                                   {0xFF, static_cast<uint8_t>(rng())});
                    break;
                }
                const int32_t chunk = round % 3 == 0 ? 1 + static_cast<int32_t>(rng() % 100) : 1024;
                const Decoded fast = Decode(damaged, {.engine = JpegEngine::Fast, .chunk = chunk});
                const Decoded reference = Decode(damaged, {.engine = JpegEngine::Reference, .chunk = chunk});
                ASSERT_TRUE(fast == reference) << "channels " << channels << " quality " << quality << " round "
                                               << round;
                ++compared;
            }
        }
    }
    std::printf("compared %d damaged streams\n", compared);
}

}  // namespace
