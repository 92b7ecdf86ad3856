// Directory model: sorted insertion, entry sizes, lookups, bit depths.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_directory.h"

namespace {

using tifftest::ScratchPath;
using tifftest::TiffBytes;

// Walks the whole entries array rather than stopping at entryCount, so an unused slot shows up as
// tag 0. The sorting test needs this to see that slot 3 is still empty after three insertions.
std::vector<uint16_t> SlotTags(const TiffDirectory& d)
{
    std::vector<uint16_t> tags;
    for (const auto& e : d.entries)
        tags.push_back(e.tag);
    return tags;
}

TEST(TiffKnownTagTable, AscendingWithRowLookup)
{
    // Each row is compared with the one before it, and the comparison is strict, so a duplicate
    // tag fails as well as a misplaced one.
    for (int row = 1; row < kTiffMaxEntries; ++row)
        EXPECT_LT(TiffKnownTags[row - 1].tag, TiffKnownTags[row].tag);
    EXPECT_EQ(TiffKnownTagRow(254), 0);
    EXPECT_EQ(TiffKnownTagRow(273), 9);
    EXPECT_EQ(TiffKnownTagRow(32956), kTiffMaxEntries - 1);
    // 255 falls between two tags by number but is not in the table: the lookup gives -1, not the
    // nearest row.
    EXPECT_EQ(TiffKnownTagRow(255), -1);
}

TEST(TiffSetEntry, KeepsSlotsSortedAndReplacesInPlace)
{
    TiffDirectory d{};
    // 256 goes in first, so 254 has to push it up one slot while 257 goes behind it.
    TiffSetEntry(&d, 256, 1, 100);
    TiffSetEntry(&d, 254, 1, 0);
    TiffSetEntry(&d, 257, 1, 50);
    EXPECT_EQ(d.entryCount, 3);
    EXPECT_EQ(SlotTags(d)[0], 254);
    EXPECT_EQ(SlotTags(d)[1], 256);
    EXPECT_EQ(SlotTags(d)[2], 257);
    EXPECT_EQ(SlotTags(d)[3], 0);

    // Setting 259 twice takes one slot: the count goes from 3 to 4 once, the value ends as 1, and
    // the entry sits in slot 3 behind 254, 256 and 257.
    TiffSetEntry(&d, 259, 1, 5);
    TiffSetEntry(&d, 259, 1, 1);
    EXPECT_EQ(d.entryCount, 4);
    EXPECT_EQ(TiffGetValue(d, 259), 1u);
    EXPECT_EQ(TiffFindEntry(d, 259), &d.entries[3]);

    // No type is passed, so it has to come from the tag. 270 arrives after 273 and is slotted in
    // before it; its 335 characters exceed the four bytes of the value field, so 1000 is stored as
    // an offset.
    TiffSetEntry(&d, 273, 1, 0);
    TiffSetEntry(&d, 270, 335, 1000);
    TiffSetEntry(&d, 40000, 1, 7);  // unknown tag: LONG
    EXPECT_EQ(TiffFindEntry(d, 273)->type, kTiffLong);
    const TiffEntry* text = TiffFindEntry(d, 270);
    EXPECT_EQ(text->type, kTiffAscii);
    EXPECT_EQ(text->count, 335u);
    EXPECT_TRUE(TiffEntryIsExternal(*text));
    EXPECT_EQ(TiffFindEntry(d, 40000)->type, kTiffLong);
    // TiffGetValue gives 0 for an absent tag, the same as for 254, which is stored with value 0.
    // TiffFindEntry tells the two apart.
    EXPECT_EQ(TiffGetValue(d, 258), 0u);
    EXPECT_EQ(TiffFindEntry(d, 258), nullptr);
}

TEST(TiffSetEntry, FullDirectoryRefusesNewTagsButReplaces)
{
    TiffDirectory d{};
    // Steps of two leave odd gaps, so 1001 below is a new tag that would land between the first
    // two.
    for (int i = 0; i < kTiffMaxEntries; ++i)
        ASSERT_TRUE(TiffSetEntry(&d, static_cast<uint16_t>(1000 + 2 * i), 1, i));
    EXPECT_FALSE(TiffSetEntry(&d, 1001, 1, 99));  // would push the last entry out
    EXPECT_FALSE(TiffSetEntry(&d, 2000, 1, 99));
    EXPECT_EQ(d.entryCount, kTiffMaxEntries);
    EXPECT_EQ(d.entries[kTiffMaxEntries - 1].tag, 1000 + 2 * (kTiffMaxEntries - 1));
    // 1010 was set with value 5 when i was 5, so this needs no new slot and works in a full
    // directory.
    EXPECT_TRUE(TiffSetEntry(&d, 1010, 1, 42));
    EXPECT_EQ(TiffGetValue(d, 1010), 42u);
}

// Up to four bytes fit in the entry itself: four ASCII characters stay inline, five are external.
// An unknown type has size 0 and counts as inline. For the huge LONG count, 0x40000001 * 4 is
// 0x100000004, which cut to 32 bits would be 4 and pass for inline.
TEST(TiffEntrySizes, DataSizeAndExternalByType)
{
    struct Case {
        uint16_t type;
        uint32_t count;
        uint32_t size;
        bool external;
    } cases[] = {
        {kTiffShort, 2, 4, false},   {kTiffRational, 1, 8, true}, {kTiffUndefined, 10, 10, true},
        {6, 10, 0, false},
        {kTiffAscii, 4, 4, false},   {kTiffAscii, 5, 5, true},    {kTiffLong, 1, 4, false},
        {kTiffByte, 3, 3, false},    {99, 1, 0, false},
        // A count whose product would wrap 32 bits stays huge and external.
        {kTiffLong, 0x40000001, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        const TiffEntry e{300, c.type, c.count, 0};
        EXPECT_EQ(TiffEntryDataSize(e), c.size) << c.type << "x" << c.count;
        EXPECT_EQ(TiffEntryIsExternal(e), c.external) << c.type << "x" << c.count;
    }
    EXPECT_EQ(TiffTypeSize(0), 0u);
    EXPECT_EQ(TiffTypeSize(6), 0u);

    TiffDirectory d{};
    d.entryCount = 17;
    // 2 bytes of entry count, 17 entries of 12 bytes and 4 bytes for the next offset: 2 + 204 + 4
    // = 210.
    EXPECT_EQ(TiffDirectorySize(d), 210u);
}

TEST(TiffDirectoryOffset, HeaderThenLinks)
{
    TiffFileOwner file(TiffAllocFile());
    ASSERT_TRUE(file);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. Each later offset
    // comes from the directory before it, so index 2, one past the last image, is still answered
    // from directories[1]. Index 3 and -1 have no such link and give 0.
    StoreLe32(file->header + 4, 8);
    file->imageCount = 2;
    file->directories[0].nextOffset = 500;
    file->directories[1].nextOffset = 900;
    EXPECT_EQ(TiffDirectoryOffset(file.get(), 0), 8u);
    EXPECT_EQ(TiffDirectoryOffset(file.get(), 1), 500u);
    EXPECT_EQ(TiffDirectoryOffset(file.get(), 2), 900u);
    EXPECT_EQ(TiffDirectoryOffset(file.get(), 3), 0u);
    EXPECT_EQ(TiffDirectoryOffset(file.get(), -1), 0u);
    EXPECT_EQ(TiffClose(nullptr), kImageOk);
}

TEST(TiffGetBitsPerSample, AcceptedDepthsOnly)
{
    // Three-sample values live in the file: 8,8,8 / 5,6,5 / 16,16,16, then
    // an offset past the end of the file.
    TiffBytes bytes;
    const uint32_t rgb = bytes.AppendShorts({8, 8, 8});
    const uint32_t rgb565 = bytes.AppendShorts({5, 6, 5});
    const uint32_t rgb48 = bytes.AppendShorts({16, 16, 16});
    const std::string path = ScratchPath("bps.bin");
    tifftest::WriteBytes(path, bytes.bytes());
    TiffFileOwner file(TiffAllocFile());
    // Opens just the handle, with no directory read: the three-sample cases fetch their SHORTs
    // through it at the offset in the entry.
    ASSERT_EQ(FileOpenRead(path.c_str(), &file->handle), kImageOk);

    // The expected bits are per pixel, and 0 means refused. 0x80008 is two SHORTs of 8 packed in
    // the value field; 5,6,5 adds up to 16.
    struct Case {
        uint16_t type;
        uint32_t count;
        uint32_t value;
        int32_t bits;
    } cases[] = {
        {kTiffShort, 1, 8, 8},        {kTiffShort, 1, 6, 6},       {kTiffShort, 1, 12, 12},
        {kTiffShort, 1, 16, 16},      {kTiffShort, 1, 1, 0},       {kTiffShort, 1, 4, 0},
        {kTiffShort, 1, 24, 0},       {kTiffShort, 2, 0x80008, 0}, {kTiffShort, 3, rgb, 24},
        {kTiffShort, 3, rgb565, 16},  {kTiffShort, 3, rgb48, 0},   {kTiffShort, 3, 100000, 0},
        {kTiffLong, 3, rgb, 0},  // three LONGs would be 12 bytes: not the layout read
    };
    for (const auto& c : cases) {
        TiffDirectory d{};
        // The slot is filled directly and entryCount stays 0, so a lookup that stopped at
        // entryCount would find nothing and the accepted depths would fail.
        d.entries[3] = {kTagBitsPerSample, c.type, c.count, c.value};
        EXPECT_EQ(TiffGetBitsPerSample(file.get(), d), c.bits) << c.count << " @" << c.value;
    }
    TiffDirectory none{};
    EXPECT_EQ(TiffGetBitsPerSample(file.get(), none), 0);
}

}  // namespace
