// The ImageHeaderBlock of both picture kinds: where the description, the
// Model text, the marker and the date digits land.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "images/image_header.h"
#include "platform/platform.h"

namespace {

std::string Bytes(const ImageHeaderBlock& block) { return std::string(reinterpret_cast<const char*>(block.bytes), static_cast<size_t>(block.size)); }

const uint16_t k5March2001 = platform::MakeDosDate(2001, 3, 5);

TEST(ImageHeaderBlockTest, ModelTextWithoutDescriptionIsSplitOverItsTwoPlaces)
{
    struct Case {
        const ImageHeaderLayout& layout;
        size_t size, date, head, rest;
        std::string marker;
    } cases[] = {
        {kXrayHeaderLayout, 335, 2, 266, 10, "\x06\x54"},
        {kImageHeaderLayout, 289, 16, 24, 32, "\x03\x54"},
    };
    const uint8_t model[] = {'A', 'B', '1', '2', '3', '4'};
    for (const Case& c : cases) {
        ImageHeaderBlock block;
        BuildImageHeaderBlock(c.layout, nullptr, 0, model, 6, k5March2001, &block);
        std::string expected(c.size, '\0');
        expected.replace(0, 2, c.marker);
        expected.replace(c.date, 8, "20010305");
        expected.replace(c.head, 2, "AB");
        expected.replace(c.rest, 4, "1234");
        EXPECT_EQ(Bytes(block), expected) << c.size;
    }
}

TEST(ImageHeaderBlockTest, LongDescriptionFillsTheBlockUnderMarkerAndDate)
{
    uint8_t description[400];
    for (int i = 0; i < 400; ++i)
        description[i] = static_cast<uint8_t>('a' + i % 26);
    const uint8_t model[] = {'I', 'g', 'n', 'o', 'r', 'e', 'd'};
    for (const ImageHeaderLayout* layout : {&kXrayHeaderLayout, &kImageHeaderLayout}) {
        ImageHeaderBlock block;
        BuildImageHeaderBlock(*layout, description, 400, model, 7, k5March2001, &block);
        std::string expected(reinterpret_cast<const char*>(description), static_cast<size_t>(layout->size));
        expected[0] = static_cast<char>(layout->marker & 0xFF);
        expected[1] = static_cast<char>(layout->marker >> 8);
        expected.replace(static_cast<size_t>(layout->dateOffset), 8, "20010305");
        EXPECT_EQ(Bytes(block), expected) << layout->size;
    }
}

TEST(ImageHeaderBlockTest, ModelCutToOneByteKeepsOnlyItsHead)
{
    const uint8_t model[] = {'Z'};
    ImageHeaderBlock block;
    BuildImageHeaderBlock(kXrayHeaderLayout, nullptr, 0, model, 1, k5March2001, &block);
    std::string expected(335, '\0');
    expected.replace(0, 10, "\x06T20010305");
    expected[266] = 'Z';
    EXPECT_EQ(Bytes(block), expected);
}

TEST(ImageHeaderBlockTest, DosDateDigits)
{
    struct Case {
        uint16_t date;
        const char* digits;
    } cases[] = {
        {platform::MakeDosDate(2001, 3, 5), "20010305"},
        {platform::MakeDosDate(1980, 1, 1), "19800101"},
        {platform::MakeDosDate(2099, 12, 31), "20991231"},
        {0xFFFF, "21071531"},  // month 15: the word is printed as it comes
    };
    for (const Case& c : cases) {
        char digits[9] = "########";
        DosDateDigits(c.date, digits);
        EXPECT_STREQ(digits, c.digits);
    }
}

}  // namespace
