// Conversions of pictures written by libtiff, read back through libtiff and
// tiffdump: the worked examples of a small, a doubled and a colour picture,
// the header block examples, a gray picture in a colour folder, and JPEG
// streams whose component count disagrees with BitsPerSample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "images/image_convert.h"
#include "tests/images/image_test_support.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

using imagetest::Report;
using targetcheck::CheckTarget;

class LibtiffConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ScratchDir(std::string("libtiff_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Writes the picture `def` with libtiff, converts it, and checks the target against
    // libtiff's decoding of the source. Returns tiffdump's directories.
    std::vector<targetcheck::DumpedDirectory> Convert(const PictureSpec& def)
    {
        const bool radiograph = def.folder == PictureFolder::Xray;
        const std::string source = dir_ + def.name, target = dir_ + (radiograph ? "R" : "S") + def.name;
        std::string error;
        EXPECT_TRUE(WritePicture(source, def, &error)) << error;
        targetcheck::Source decoded;
        EXPECT_TRUE(targetcheck::ReadSource(source, &decoded, &error)) << error;
        const std::string block =
            targetcheck::ExpectedBlock(radiograph, decoded, def.date.year, def.date.month, def.date.day);

        Report report(dir_);
        const int result = radiograph ? ConvertXrayFile(report.run, source.c_str(), target.c_str())
                                      : ConvertImageFile(report.run, source.c_str(), target.c_str());
        EXPECT_EQ(result, kConvertDone) << def.name;
        EXPECT_EQ(report.Text(), "");
        EXPECT_FALSE(FileExists(source));
        CheckTarget(target, targetcheck::Expect(radiograph, decoded, block), def.name);
        return targetcheck::Dump(target, &error);
    }

    std::string dir_;
};

PictureSpec MakePicture(const std::string& name, PictureFolder folder, int32_t w, int32_t h, PicturePixels pixels,
                 PictureStorage storage)
{
    PictureSpec s{};
    s.name = name;
    s.folder = folder;
    s.width = w;
    s.height = h;
    s.pixels = pixels;
    s.storage = storage;
    s.date = {2001, 3, 5};
    s.seed = 42;
    return s;
}

TEST_F(LibtiffConvertTest, WorkedExamples)
{
    // 200 x 100 radiograph, factor 1: one uncompressed image.
    auto dirs = Convert(MakePicture("small.tif", PictureFolder::Xray, 200, 100, PicturePixels::Gray8, PictureStorage::Lzw));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0][259].values, "1");

    // 60 x 100 radiograph: doubled to 120 x 200 (factor 2), LZW with
    // Predictor 2, and a 60 x 100 uncompressed reduced image.
    dirs = Convert(MakePicture("double.tif", PictureFolder::Xray, 60, 100, PicturePixels::Gray8, PictureStorage::None));
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0][256].values + "x" + dirs[0][257].values, "120x200");
    EXPECT_EQ(dirs[0][259].values + "/" + dirs[0][317].values, "5/2");
    EXPECT_EQ(dirs[1][256].values + "x" + dirs[1][257].values + "/" + dirs[1][259].values, "60x100/1");

    // 200 x 100 colour picture: LZW image, then an uncompressed full-size copy of subfile type 1.
    dirs = Convert(MakePicture("photo.tif", PictureFolder::Image, 200, 100, PicturePixels::Rgb24, PictureStorage::LzwPredictor));
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0][259].values + "/" + dirs[0][317].values, "5/1");
    EXPECT_EQ(dirs[1][254].values + "/" + dirs[1][256].values + "x" + dirs[1][257].values + "/" + dirs[1][259].values,
              "1/200x100/1");
}

TEST_F(LibtiffConvertTest, HeaderBlockFromModelOrDescriptionAndDate)
{
    PictureSpec model = MakePicture("model.tif", PictureFolder::Xray, 640, 480, PicturePixels::Gray8, PictureStorage::None);
    model.model = "AB1234";
    auto dirs = Convert(model);
    ASSERT_FALSE(dirs.empty());
    std::string block(335, '\0');
    block.replace(0, 10, "\x06T20010305");
    block.replace(10, 4, "1234");
    block.replace(266, 2, "AB");
    EXPECT_EQ(dirs[0][270].values, targetcheck::TiffdumpText(block));

    PictureSpec described = MakePicture("desc.tif", PictureFolder::Image, 300, 300, PicturePixels::Gray8, PictureStorage::Lzw);
    described.description = std::string(399, 'x');
    described.model = "ignored";
    dirs = Convert(described);
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs[0][270].values, targetcheck::TiffdumpText("\x03Txxxxxxxxxxxxxx20010305" + std::string(289 - 24, 'x')));
}

// cjpeg's stream of a `w` x `h` picture of gradients, colour sampled 2x1 as
// the decoder places it, or gray.
std::vector<uint8_t> CjpegStream(const std::string& dir, bool colour, int w, int h)
{
    const std::string pnm = dir + "in.pnm", jpeg = dir + "in.jpg";
    std::string header = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                         "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int i = 0; i < w * h * (colour ? 3 : 1); ++i)
        bytes.push_back(static_cast<uint8_t>(i * 5));
    tifftest::WriteBytes(pnm, bytes);
    const std::string sampling = colour ? " -sample 2x1,1x1,1x1" : "";
    if (std::system(("\"" TKX_CJPEG "\"" + sampling + " -outfile \"" + jpeg + "\" \"" + pnm + "\"").c_str()) != 0)
        return {};
    return tifftest::ReadBytes(jpeg);
}

// The entries of an old-style JPEG picture whose stream is at `at`.
std::vector<TiffEntry> OldJpegEntries(tifftest::TiffBytes& t, int w, int h, const std::vector<uint32_t>& bits,
                                      uint32_t at, uint32_t length)
{
    return {
        {kTagImageWidth, kTiffLong, 1, static_cast<uint32_t>(w)},
        {kTagImageLength, kTiffLong, 1, static_cast<uint32_t>(h)},
        bits.size() == 1 ? TiffEntry{kTagBitsPerSample, kTiffShort, 1, 8}
                         : TiffEntry{kTagBitsPerSample, kTiffShort, 3, t.AppendShorts(bits)},
        {kTagCompression, kTiffShort, 1, kCompressionOldJpeg},
        {kTagPhotometricInterpretation, kTiffShort, 1, bits.size() == 3 ? 6u : 1u},
        {kTagSamplesPerPixel, kTiffShort, 1, static_cast<uint32_t>(bits.size())},
        {kTagJpegProc, kTiffShort, 1, 1},
        {kTagJpegInterchangeFormat, kTiffLong, 1, at},
        {kTagJpegInterchangeFormatLength, kTiffLong, 1, length},
    };
}

// A JPEG stream from cjpeg wrapped as Compression 6 with BitsPerSample that
// does not match its components: whatever the reader's JPEG support, such a
// picture must never be converted, and its source stays.
TEST_F(LibtiffConvertTest, JpegStreamDisagreeingWithBitsPerSampleIsRefused)
{
    const int w = 32, h = 16;
    struct Case {
        const char* what;
        bool colourStream;
        bool radiograph;
        std::vector<uint32_t> bits;
    } cases[] = {
        {"colour stream marked 8-bit gray", true, true, {8}},
        {"gray stream marked 24-bit colour", false, false, {8, 8, 8}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = CjpegStream(dir_, c.colourStream, w, h);
        ASSERT_GT(stream.size(), 100u);
        tifftest::TiffBytes t;
        const uint32_t at = t.Append(stream);
        t.SetFirstDirectory(t.AppendDirectory(OldJpegEntries(t, w, h, c.bits, at, static_cast<uint32_t>(stream.size()))));
        const std::string source = dir_ + "J.tif", target = dir_ + "XJ.tif";
        tifftest::WriteBytes(source, t.bytes());

        Report report(dir_);
        const int result = c.radiograph ? ConvertXrayFile(report.run, source.c_str(), target.c_str())
                                        : ConvertImageFile(report.run, source.c_str(), target.c_str());
        EXPECT_EQ(result, kConvertFailed) << c.what;
        EXPECT_EQ(tifftest::ReadBytes(source), t.bytes()) << c.what;
        EXPECT_FALSE(FileExists(target)) << c.what;
        EXPECT_EQ(report.Text(), source + " : Format d'image inconnu\r\n") << c.what;
    }
}

// Old-style JPEG is read from the stream JPEGInterchangeFormat points at,
// not through its strips; but libtiff reads the strip tables with the
// directory and shows nothing when their values lie past the end of the
// file. Such a picture stays; with its tables in the file it converts as
// libtiff shows it.
TEST_F(LibtiffConvertTest, OldJpegWithStripTablesPastTheEndOfTheFileStays)
{
    const int w = 32, h = 16;
    const std::vector<uint8_t> stream = CjpegStream(dir_, true, w, h);
    ASSERT_GT(stream.size(), 100u);
    constexpr uint32_t kPastTheEnd = 0x100000;
    const struct {
        const char* what;
        std::vector<TiffEntry> strips;  // at 0: the stream's offset; at 1: its length
        const char* libtiff;             // a piece of libtiff's messages when it shows nothing
    } cases[] = {
        {"one strip: the stream", {{kTagStripOffsets, kTiffLong, 1, 0}, {kTagStripByteCounts, kTiffLong, 1, 1}},
         nullptr},
        {"no StripOffsets, two strips counted past the end",
         {{kTagRowsPerStrip, kTiffLong, 1, 8}, {kTagStripByteCounts, kTiffLong, 2, kPastTheEnd}}, "StripOffsets"},
        {"two strips placed past the end",
         {{kTagRowsPerStrip, kTiffLong, 1, 8}, {kTagStripOffsets, kTiffLong, 2, kPastTheEnd},
          {kTagStripByteCounts, kTiffLong, 2, 2}},
         "IO error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool converts = c.libtiff == nullptr;
        tifftest::TiffBytes t;
        const uint32_t at = t.Append(stream);
        const auto length = static_cast<uint32_t>(stream.size());
        std::vector<TiffEntry> e = OldJpegEntries(t, w, h, {8, 8, 8}, at, length);
        for (TiffEntry strip : c.strips) {
            if (strip.value == 2)  // two counts inside the file
                strip.value = t.AppendLongs({length / 2, length - length / 2});
            else if (strip.count == 1 && strip.tag != kTagRowsPerStrip)
                strip.value = strip.value == 0 ? at : length;
            e.push_back(strip);
        }
        std::sort(e.begin(), e.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        t.SetFirstDirectory(t.AppendDirectory(e));
        const std::string source = dir_ + "J.tif", target = dir_ + "SJ.tif";
        tifftest::WriteBytes(source, t.bytes());
        std::filesystem::remove(target);
        targetcheck::Rendering shown;
        std::string error;
        const bool rendered = targetcheck::Render(source, 0, &shown, &error);
        EXPECT_EQ(rendered, converts) << shown.messages << error;

        Report report(dir_);
        const int result = ConvertImageFile(report.run, source.c_str(), target.c_str());
        EXPECT_EQ(result, converts ? kConvertDone : kConvertFailed) << report.Text();
        EXPECT_EQ(FileExists(target), converts);
        if (!converts) {
            EXPECT_NE((shown.messages + error).find(c.libtiff), std::string::npos) << shown.messages << error;
            EXPECT_EQ(tifftest::ReadBytes(source), t.bytes());
            EXPECT_EQ(report.Text(), source + " : Erreur en lecture\r\n");
            continue;
        }
        targetcheck::Rendering converted;
        ASSERT_TRUE(targetcheck::Render(target, 0, &converted, &error)) << error;
        EXPECT_GE(targetcheck::Psnr(converted.rgb, shown.rgb), 40.0);
    }
}

}  // namespace
