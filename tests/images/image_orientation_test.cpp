// Pictures stored under each of the eight orientations, written by libtiff,
// converted: every target holds the picture as libtiff shows its source
// (read back through libtiff and tiffdump), and the eight targets of one
// picture are the same file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "tests/images/image_test_support.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

using imagetest::Report;
using targetcheck::OrientedPage;
using targetcheck::Raster;

constexpr PictureDate kDate{2001, 3, 5};

// A picture no flip or turn leaves the same: gray or colour levels, or
// black and white (0 and 255) for a bilevel page.
Raster Asymmetric(int32_t w, int32_t h, int channels, bool bilevel)
{
    Raster r{w, h, channels, {}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = x * (5 + 2 * c) + y * 3 + (x * y) % (17 + c);
                r.bytes.push_back(static_cast<uint8_t>(bilevel ? ((v / 7) % 3 == 0 ? 0 : 255) : v));
            }
    return r;
}

// What the target of one page must hold: libtiff's rendering of the
// source's directory, gray for a radiograph.
targetcheck::ExpectedTarget Expected(bool radiograph, const std::string& source, int directory)
{
    targetcheck::Rendering shown;
    std::string error;
    EXPECT_TRUE(targetcheck::Render(source, directory, &shown, &error)) << error;
    EXPECT_EQ(shown.messages, "");
    targetcheck::Source decoded;
    decoded.raster = shown.rgb;
    if (radiograph) {
        EXPECT_TRUE(targetcheck::GrayOf(shown.rgb, &decoded.raster)) << source;
    }
    const std::string block = targetcheck::ExpectedBlock(radiograph, decoded, kDate.year, kDate.month, kDate.day);
    return targetcheck::Expect(radiograph, decoded, block);
}

// Writes the source, converts it, and checks every page's target against
// the judge, or against `upright` when given. The targets' paths, page 1
// first.
std::vector<std::string> ConvertChecked(const std::string& dir, const std::string& name, bool radiograph,
                                        const std::vector<OrientedPage>& pages,
                                        const targetcheck::ExpectedTarget* upright = nullptr,
                                        const std::string& reportNote = "")
{
    const std::string source = dir + name, target = dir + (radiograph ? "R" : "S") + name;
    std::string error;
    EXPECT_TRUE(targetcheck::WriteOriented(source, pages, &error)) << error;
    EXPECT_TRUE(SetPictureDate(source, kDate));
    std::vector<targetcheck::ExpectedTarget> expected;
    for (size_t k = 0; k < pages.size(); ++k)
        expected.push_back(upright ? *upright : Expected(radiograph, source, static_cast<int>(k)));

    Report report(dir);
    const int result = radiograph ? ConvertXrayFile(report.run, source.c_str(), target.c_str())
                                  : ConvertImageFile(report.run, source.c_str(), target.c_str());
    EXPECT_EQ(result, kConvertDone) << name;
    EXPECT_EQ(report.Text(), reportNote.empty() ? "" : source + reportNote);
    EXPECT_FALSE(FileExists(source));
    std::vector<std::string> targets;
    for (size_t k = 0; k < pages.size(); ++k) {
        char path[platform::kMaxPath];
        EXPECT_TRUE(PageTargetPath(target.c_str(), static_cast<int32_t>(k + 1), path));
        targets.push_back(path);
        targetcheck::CheckTarget(path, expected[k], name + " page " + std::to_string(k + 1));
    }
    return targets;
}

// One picture in each of the eight orientations: every target is libtiff's
// rendering of its source, and the eight are one file. Layouts with a rule
// of their own rather than libtiff's rendering (16-bit gray stretched from
// its own range, alpha composited over white) are held to libtiff's
// decoding of the picture stored upright, by that rule.
TEST(OrientationConversion, EveryOrientationGivesTheUprightTarget)
{
    const std::string dir = ScratchDir("orientation");
    struct Case {
        const char* what;
        bool radiograph;
        OrientedPage page;
        bool byRule = false;
        const char* note = "";  // the report's line after the source's path
    };
    const Case cases[] = {
        // Deflate with Predictor 2, factor 2: LZW and a reduced image.
        {"gray", true, {Asymmetric(300, 200, 1, false), 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8, 16}},
        // Fewer than 8192 pixels, uncompressed: doubled after the turn.
        {"small", true, {Asymmetric(70, 50, 1, false), 1, COMPRESSION_NONE, PREDICTOR_NONE, 8, 7}},
        // Turned, fewer stored rows than a block of turned rows.
        {"narrow", true, {Asymmetric(9, 300, 1, false), 1, COMPRESSION_PACKBITS, PREDICTOR_NONE, 8, 4}},
        {"colour", false, {Asymmetric(240, 160, 3, false), 1, COMPRESSION_LZW, PREDICTOR_NONE, 8, 16}},
        // Group 4 in one strip, as fax pictures are.
        {"bilevel", true, {Asymmetric(321, 203, 1, true), 1, COMPRESSION_CCITTFAX4, PREDICTOR_NONE, 1, 1000}},
        {"bilevel colour", false, {Asymmetric(123, 77, 1, true), 1, COMPRESSION_CCITTFAX4, PREDICTOR_NONE, 1, 1000}},
        {"deep", true, {Asymmetric(200, 150, 1, false), 1, COMPRESSION_LZW, PREDICTOR_NONE, 16, 16}, true,
         " : converti en 8 bits (16 bits \xE0 l'origine)\r\n"},
        {"alpha", false, {Asymmetric(120, 90, 4, false), 1, COMPRESSION_NONE, PREDICTOR_NONE, 8, 16}, true},
    };
    for (const Case& c : cases) {
        targetcheck::ExpectedTarget byRule;
        if (c.byRule) {
            const std::string reference = dir + c.what + "-upright.tif";
            std::string error;
            ASSERT_TRUE(targetcheck::WriteOriented(reference, {c.page}, &error)) << error;
            targetcheck::Source decoded;
            ASSERT_TRUE(targetcheck::ReadSource(reference, &decoded, &error)) << error;
            byRule = targetcheck::Expect(c.radiograph, decoded,
                                         targetcheck::ExpectedBlock(c.radiograph, decoded, kDate.year, kDate.month, kDate.day));
        }
        std::string upright;
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(orientation));
            OrientedPage page = c.page;
            page.orientation = orientation;
            const std::string name = std::string(c.what) + "-o" + std::to_string(orientation) + ".tif";
            const std::vector<std::string> targets =
                ConvertChecked(dir, name, c.radiograph, {page}, c.byRule ? &byRule : nullptr, c.note);
            const std::string bytes = ReadWholeFile(targets[0]);
            if (orientation == 1)
                upright = bytes;
            EXPECT_TRUE(bytes == upright) << targets[0] << " differs from the target of orientation 1";
        }
    }
}

TEST(OrientationConversion, EachPageTurnsByItsOwnOrientation)
{
    const std::string dir = ScratchDir("orientation_pages");
    const Raster picture = Asymmetric(150, 110, 1, false);
    std::vector<OrientedPage> pages;
    for (uint16_t orientation : {1, 6, 3, 8})
        pages.push_back({picture, orientation, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 8, 16});
    const std::vector<std::string> targets = ConvertChecked(dir, "pages.tif", true, pages);
    for (const std::string& target : targets)
        EXPECT_TRUE(ReadWholeFile(target) == ReadWholeFile(targets[0])) << target;
}

// Orientation values TIFF does not define: libtiff says the value is bad
// (and goes on as if it were 1); such a picture is taken as damaged and
// stays where it is.
TEST(OrientationConversion, UndefinedOrientationIsDamage)
{
    const std::string dir = ScratchDir("orientation_undefined");
    for (uint16_t value : {0, 9, 65535}) {
        SCOPED_TRACE(value);
        const std::string source = dir + "o" + std::to_string(value) + ".tif", target = dir + "R.tif";
        std::string error;
        ASSERT_TRUE(targetcheck::WriteOriented(source, {{Asymmetric(40, 30, 1, false)}}, &error)) << error;
        // The Orientation entry's value, in the little-endian file libtiff wrote here.
        std::string bytes = ReadWholeFile(source);
        ASSERT_EQ(bytes.substr(0, 2), "II");
        const auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = n - 1; i >= 0; --i)
                v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
            return v;
        };
        const uint32_t ifd = le(4, 4);
        bool patched = false;
        for (uint32_t k = 0; k < le(ifd, 2); ++k) {
            const size_t entry = ifd + 2 + 12 * size_t{k};
            if (le(entry, 2) == TIFFTAG_ORIENTATION) {
                bytes[entry + 8] = static_cast<char>(value & 0xFF);
                bytes[entry + 9] = static_cast<char>(value >> 8);
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;

        targetcheck::Rendering shown;
        ASSERT_TRUE(targetcheck::Render(source, 0, &shown, &error)) << error;
        EXPECT_EQ(shown.orientation, 1);
        EXPECT_NE(shown.messages.find("Bad value " + std::to_string(value) + " for \"Orientation\" tag"),
                  std::string::npos)
            << shown.messages;

        Report report(dir);
        EXPECT_EQ(ConvertXrayFile(report.run, source.c_str(), target.c_str()), kConvertFailed);
        EXPECT_EQ(report.Text(), source + " : Image endommag\xE9" "e\r\n");
        EXPECT_EQ(ReadWholeFile(source), bytes);
        EXPECT_FALSE(FileExists(target));
    }
}

}  // namespace
