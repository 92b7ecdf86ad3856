// The judge itself: libtiff's rendering of one picture stored in each of the
// eight orientations TIFF 6.0 defines is the one upright picture.
#include <gtest/gtest.h>

#include <string>

#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"

namespace {

using targetcheck::Raster;

// An upright picture taller than wide whose every pixel differs from the
// others, so that any flip or turn shows.
Raster Upright(int channels)
{
    Raster r{5, 7, channels, {}};
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int c = 0; c < channels; ++c)
                r.bytes.push_back(static_cast<uint8_t>(channels == 1 ? 7 * (y * r.width + x) : 40 * x + 90 * c + 3 * y));
    return r;
}

TEST(RenderingJudge, EveryOrientationRendersTheUprightPicture)
{
    const std::string dir = ScratchDir("rendering_judge");
    for (int channels : {1, 3}) {
        const Raster upright = Upright(channels);
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(channels) + " channel(s), orientation " + std::to_string(orientation));
            const std::string path = dir + "o" + std::to_string(orientation) + ".tif";
            std::string error;
            targetcheck::OrientedPage page{upright, orientation};
            page.rowsPerStrip = 2;
            ASSERT_TRUE(targetcheck::WriteOriented(path, {page}, &error)) << error;
            targetcheck::Rendering seen;
            ASSERT_TRUE(targetcheck::Render(path, 0, &seen, &error)) << error;
            EXPECT_EQ(seen.orientation, orientation);
            EXPECT_EQ(seen.messages, "");
            Raster shown = seen.rgb;
            EXPECT_EQ(targetcheck::GrayOf(seen.rgb, &shown), channels == 1);
            EXPECT_EQ(shown.width, upright.width);
            EXPECT_EQ(shown.height, upright.height);
            EXPECT_EQ(shown.channels, channels);
            EXPECT_EQ(shown.bytes, upright.bytes);
        }
    }
}

}  // namespace
