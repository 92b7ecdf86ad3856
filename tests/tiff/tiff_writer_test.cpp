// TIFF writer: the file layout byte by byte, strip sizing, predictor bytes,
// argument checks and write failures.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "platform/work_pool.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_writer.h"

namespace {

using tifftest::ReadBytes;
using tifftest::ScratchPath;

// Rows of a synthetic picture: a function of row and byte position.
struct PatternSource {
    uint32_t rowBytes;
    uint32_t seed;
    static void Fill(void* context, uint16_t row, uint8_t* buffer)
    {
        auto* self = static_cast<PatternSource*>(context);
        for (uint32_t j = 0; j < self->rowBytes; ++j)
            buffer[j] = static_cast<uint8_t>((j * 7 + row * 13 + self->seed) ^ (j / 5));
    }
    std::vector<uint8_t> Row(uint16_t row)
    {
        std::vector<uint8_t> r(rowBytes);
        Fill(this, row, r.data());
        return r;
    }
};

// Rows given literally.
struct LiteralSource {
    std::vector<std::vector<uint8_t>> rows;
    static void Fill(void* context, uint16_t row, uint8_t* buffer)
    {
        const auto& r = static_cast<LiteralSource*>(context)->rows[row];
        std::copy(r.begin(), r.end(), buffer);
    }
};

std::vector<uint8_t> Description(size_t length)
{
    std::vector<uint8_t> d(length);
    for (size_t i = 0; i < length; ++i)
        d[i] = static_cast<uint8_t>(i * 31 + 1);
    return d;
}

struct ParsedEntry {
    uint16_t tag, type;
    uint32_t count, value;
    bool operator==(const ParsedEntry&) const = default;
};

std::vector<ParsedEntry> ParseDirectory(const std::vector<uint8_t>& file, uint32_t offset, uint32_t* next)
{
    std::vector<ParsedEntry> entries;
    const uint16_t n = LoadLe16(&file[offset]);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* p = &file[offset + 2 + 12 * i];
        entries.push_back({LoadLe16(p), LoadLe16(p + 2), LoadLe32(p + 4), LoadLe32(p + 8)});
    }
    *next = LoadLe32(&file[offset + 2 + 12 * n]);
    return entries;
}

uint32_t Value(const std::vector<ParsedEntry>& entries, uint16_t tag)
{
    for (const auto& e : entries)
        if (e.tag == tag)
            return e.value;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

const ParsedEntry* Find(const std::vector<ParsedEntry>& entries, uint16_t tag)
{
    for (const auto& e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// The file's bytes so far, read through the writer's own handle (a file being
// written cannot be opened again); the position goes back to the end offset.
std::vector<uint8_t> BytesSoFar(TiffFile* file)
{
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    EXPECT_EQ(FileSeek(0, file->handle), 0u);
    int32_t n;
    while ((n = FileRead(buf, sizeof buf, file->handle)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    EXPECT_EQ(FileSeek(file->endOffset, file->handle), file->endOffset);
    return bytes;
}

ImageStatus WriteOne(const std::string& path, int32_t w, int32_t h, int32_t bits, uint16_t compression,
                     uint16_t predictor, TiffRowSource source, void* context, size_t descriptionLength = 335)
{
    TiffFile* raw = nullptr;
    ImageStatus status = TiffCreate(path.c_str(), &raw);
    if (status != kImageOk)
        return status;
    TiffFileOwner file(raw);
    const auto description = Description(descriptionLength);
    return TiffWriteImage(file.get(), w, h, bits, description.data(), static_cast<int32_t>(description.size()), 0,
                          compression, predictor, source, context);
}

// Stored bytes of one LZW strip, as LzwDecode gives them back.
std::vector<uint8_t> DecodeStrip(const std::vector<uint8_t>& file, uint32_t offset, uint32_t count, uint32_t rawBytes)
{
    std::vector<uint8_t> out(rawBytes);
    const int32_t n = LzwDecode(out.data(), static_cast<int32_t>(rawBytes), &file[offset], static_cast<int32_t>(count));
    EXPECT_EQ(n, static_cast<int32_t>(rawBytes));
    return out;
}

TEST(TiffWriter, WorkedExampleLayoutToTheByteThenSecondImageLinked)
{
    const std::string path = ScratchPath("worked.tif");
    TiffFile* raw = nullptr;
    ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    const auto description = Description(335);
    PatternSource full{1000, 0};
    ASSERT_EQ(TiffWriteImage(file.get(), 1000, 800, 8, description.data(), 335, 0, 5, 2, &PatternSource::Fill, &full),
              kImageOk);
    EXPECT_EQ(file->imageCount, 1);

    auto bytes = BytesSoFar(file.get());
    ASSERT_GT(bytes.size(), 1357u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x49, 0x49, 42, 0, 8, 0, 0, 0}));
    uint32_t next = 1;
    const auto entries = ParseDirectory(bytes, 8, &next);
    const std::vector<ParsedEntry> expected = {
        {254, 4, 1, 0},      {256, 4, 1, 1000},  {257, 4, 1, 800},   {258, 3, 1, 8},
        {259, 3, 1, 5},      {262, 3, 1, 1},     {270, 2, 335, 206}, {273, 4, 100, 541},
        {277, 3, 1, 1},      {278, 4, 1, 8},     {279, 4, 100, 941}, {282, 5, 1, 1341},
        {283, 5, 1, 1349},   {284, 3, 1, 1},     {296, 3, 1, 2},     {317, 3, 1, 2},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 206, bytes.begin() + 541), description);
    for (uint32_t at : {1341u, 1349u}) {
        EXPECT_EQ(LoadLe32(&bytes[at]), 768u);
        EXPECT_EQ(LoadLe32(&bytes[at + 4]), 8u);
    }
    // Strips follow the value area back to back, and each holds 8 differenced rows.
    uint32_t expectedOffset = 1357;
    for (uint32_t s = 0; s < 100; ++s) {
        const uint32_t offset = LoadLe32(&bytes[541 + 4 * s]);
        const uint32_t count = LoadLe32(&bytes[941 + 4 * s]);
        ASSERT_EQ(offset, expectedOffset) << s;
        expectedOffset += count;
        if (s == 0 || s == 99) {
            const auto strip = DecodeStrip(bytes, offset, count, 8000);
            for (uint16_t i = 0; i < 8; ++i) {
                const auto row = full.Row(static_cast<uint16_t>(8 * s + i));
                for (uint32_t j = 0; j < 1000; ++j)
                    ASSERT_EQ(strip[i * 1000 + j], static_cast<uint8_t>(row[j] - (j ? row[j - 1] : 0))) << s;
            }
        }
    }
    ASSERT_EQ(bytes.size(), expectedOffset);
    EXPECT_EQ(file->endOffset, expectedOffset);

    // The second image starts at the old end, and only the link changes before it.
    PatternSource reduced{111, 5};
    ASSERT_EQ(TiffWriteImage(file.get(), 111, 88, 8, description.data(), 335, 1, 1, 2, &PatternSource::Fill, &reduced),
              kImageOk);
    EXPECT_EQ(file->imageCount, 2);
    auto two = BytesSoFar(file.get());
    ASSERT_GT(two.size(), bytes.size());
    EXPECT_EQ(LoadLe32(&two[202]), expectedOffset);
    StoreLe32(&two[202], 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), two.begin()));
    const auto second = ParseDirectory(two, expectedOffset, &next);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(Value(second, 254), 1u);
    EXPECT_EQ(Value(second, 259), 1u);
    EXPECT_EQ(Find(second, 317), nullptr);  // no predictor without LZW
    EXPECT_EQ(Value(second, 270), expectedOffset + TiffDirectorySize(file->directories[1]));
}

TEST(TiffWriter, StripSizingAndValueAreaByShape)
{
    const auto description = Description(335);
    struct Case {
        int32_t w, h, bits;
        uint16_t compression, predictor;
        uint32_t rowsPerStrip, strips;
        uint16_t photometric, samples;
        uint32_t valueLength;
        bool predictorEntry;
    } cases[] = {
        {1000, 800, 8, 5, 2, 8, 100, 1, 1, 335 + 800 + 16, true},
        {100, 100, 8, 1, 0, 81, 2, 1, 1, 335 + 16 + 16, false},
        {50, 20, 8, 1, 0, 20, 1, 1, 1, 335 + 16, false},
        {3000, 2000, 24, 1, 0, 2, 1000, 2, 3, 6 + 335 + 8000 + 16, false},
        {300, 200, 24, 5, 1, 9, 23, 2, 3, 6 + 335 + 184 + 16, true},
        {10, 65535, 8, 1, 0, 819, 81, 1, 1, 335 + 648 + 16, false},
        {1, 65535, 8, 1, 0, 8192, 8, 1, 1, 335 + 64 + 16, false},
        {9000, 3000, 24, 1, 0, 3, 1000, 2, 3, 6 + 335 + 8000 + 16, false},  // >= one row per strip, <= 1024 strips
        {4096, 3, 16, 5, 2, 1, 3, 1, 1, 335 + 24 + 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
        const TiffImageSpec def{c.w, c.h, c.bits, description.data(), 335, 0, c.compression, c.predictor};
        TiffDirectory d{};
        MemBlock area;
        uint32_t used = 0;
        ASSERT_EQ(TiffBuildDirectory(&d, 8, def, &area, &used), kImageOk);
        EXPECT_EQ(TiffGetValue(d, kTagRowsPerStrip), c.rowsPerStrip);
        EXPECT_EQ(TiffFindEntry(d, kTagStripOffsets)->count, c.strips);
        EXPECT_EQ(TiffFindEntry(d, kTagStripByteCounts)->count, c.strips);
        EXPECT_EQ(TiffGetValue(d, kTagPhotometricInterpretation), c.photometric);
        EXPECT_EQ(TiffGetValue(d, kTagSamplesPerPixel), c.samples);
        EXPECT_EQ(used, c.valueLength);
        EXPECT_EQ(TiffFindEntry(d, kTagPredictor) != nullptr, c.predictorEntry);
        const uint32_t area0 = 8 + TiffDirectorySize(d);
        if (c.bits == 24) {
            EXPECT_EQ(TiffFindEntry(d, kTagBitsPerSample)->count, 3u);
            EXPECT_EQ(TiffGetValue(d, kTagBitsPerSample), area0);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(LoadLe16(area.data() + 2 * i), 8u);
        } else {
            EXPECT_EQ(TiffGetValue(d, kTagBitsPerSample), static_cast<uint32_t>(c.bits));
        }
        if (c.strips == 1) {
            EXPECT_EQ(TiffGetValue(d, kTagStripOffsets), area0 + used);  // the strip follows the area
        }
        for (int i = 1; i < d.entryCount; ++i)
            EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
    }
}

TEST(TiffWriter, SingleStripValuesInlineAndTwoStripsInTables)
{
    PatternSource rows{50, 1};
    const std::string one = ScratchPath("one_strip.tif");
    ASSERT_EQ(WriteOne(one, 50, 20, 8, 1, 2, &PatternSource::Fill, &rows), kImageOk);
    auto bytes = ReadBytes(one);
    uint32_t next;
    auto entries = ParseDirectory(bytes, 8, &next);
    const uint32_t stripAt = 8 + 15 * 12 + 6 + 335 + 16;  // 15 entries: no Predictor
    EXPECT_EQ(entries.size(), 15u);
    EXPECT_EQ(*Find(entries, 273), (ParsedEntry{273, 4, 1, stripAt}));
    EXPECT_EQ(*Find(entries, 279), (ParsedEntry{279, 4, 1, 1000}));
    EXPECT_EQ(bytes.size(), stripAt + 1000u);
    for (uint16_t r = 0; r < 20; ++r) {
        const auto row = rows.Row(r);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), bytes.begin() + stripAt + 50 * r)) << r;
    }

    PatternSource square{100, 2};
    const std::string two = ScratchPath("two_strips.tif");
    ASSERT_EQ(WriteOne(two, 100, 100, 8, 1, 0, &PatternSource::Fill, &square), kImageOk);
    bytes = ReadBytes(two);
    entries = ParseDirectory(bytes, 8, &next);
    const uint32_t offsets = Value(entries, 273);
    const uint32_t counts = Value(entries, 279);
    EXPECT_EQ(LoadLe32(&bytes[counts]), 8100u);
    EXPECT_EQ(LoadLe32(&bytes[counts + 4]), 1900u);
    EXPECT_EQ(LoadLe32(&bytes[offsets + 4]), LoadLe32(&bytes[offsets]) + 8100);
    EXPECT_EQ(bytes.size(), LoadLe32(&bytes[offsets + 4]) + 1900u);
}

// Stored strip bytes of a one-strip LZW image, before LZW.
std::vector<uint8_t> StoredRows(int32_t w, int32_t bits, uint16_t predictor, const std::vector<uint8_t>& row)
{
    LiteralSource source{{row}};
    const std::string path = ScratchPath("predictor.tif");
    EXPECT_EQ(WriteOne(path, w, 1, bits, 5, predictor, &LiteralSource::Fill, &source), kImageOk);
    const auto bytes = ReadBytes(path);
    uint32_t next;
    const auto entries = ParseDirectory(bytes, 8, &next);
    return DecodeStrip(bytes, Value(entries, 273), Value(entries, 279), static_cast<uint32_t>(row.size()));
}

TEST(TiffWriter, HorizontalDifferencingBytes)
{
    EXPECT_EQ(StoredRows(3, 8, 2, {10, 15, 20}), (std::vector<uint8_t>{10, 5, 5}));
    EXPECT_EQ(StoredRows(3, 8, 2, {200, 10, 5}), (std::vector<uint8_t>{200, 66, 251}));  // modulo 256
    EXPECT_EQ(StoredRows(3, 8, 1, {10, 15, 20}), (std::vector<uint8_t>{10, 15, 20}));
    EXPECT_EQ(StoredRows(2, 24, 2, {1, 2, 3, 5, 7, 9}), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // 12- and 16-bit gray: rows of 2 x width bytes, each byte differenced with
    // the byte before it (one sample per pixel), this system's own rule.
    EXPECT_EQ(StoredRows(2, 16, 2, {1, 2, 4, 6}), (std::vector<uint8_t>{1, 1, 2, 2}));
    EXPECT_EQ(StoredRows(2, 12, 2, {0x10, 0x02, 0x30, 0x01}), (std::vector<uint8_t>{0x10, 0xF2, 0x2E, 0xD1}));
}

TEST(TiffWriter, ArgumentsOutsideTheContractWriteNothing)
{
    const std::string path = ScratchPath("refused.tif");
    TiffFile* raw = nullptr;
    ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    const auto d = Description(335);
    PatternSource rows{8, 0};  // every accepted image below is 8 bytes wide
    auto write = [&](int32_t w, int32_t h, int32_t bits, const uint8_t* text, int32_t length, uint16_t compression,
                     uint16_t predictor) {
        return TiffWriteImage(file.get(), w, h, bits, text, length, 0, compression, predictor, &PatternSource::Fill,
                              &rows);
    };
    EXPECT_EQ(write(8, 8, 32, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 8, 6, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(0, 8, 8, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 0, 8, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 65536, 8, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 8, 8, d.data(), 335, 7, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 8, 8, d.data(), 335, 5, 3), kImageUnknownFormat);
    EXPECT_EQ(write(8, 8, 8, d.data(), 4, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(8, 8, 8, nullptr, 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(write(0x7FFFFFFF, 1, 24, d.data(), 335, 5, 1), kImageUnknownFormat);
    EXPECT_EQ(file->imageCount, 0);
    EXPECT_EQ(BytesSoFar(file.get()).size(), 8u);

    // A file holds at most 32 images.
    for (int i = 0; i < kTiffMaxImages; ++i)
        ASSERT_EQ(write(8, 8, 8, d.data(), 335, 1, 1), kImageOk);
    const auto size = BytesSoFar(file.get()).size();
    EXPECT_EQ(write(8, 8, 8, d.data(), 335, 1, 1), kImageUnknownFormat);
    EXPECT_EQ(BytesSoFar(file.get()).size(), size);
}

// Fails the n-th write (counting from 1) and every write after it.
class FailingWrites : public platform::ForwardingBackend {
public:
    explicit FailingWrites(int failAt) : ForwardingBackend(platform::SystemBackend()), failAt_(failAt) {}
    bool Write(FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        if (++writes_ >= failAt_) {
            *d = 0;
            return false;
        }
        return inner_.Write(h, b, c, d);
    }
    int writes() const { return writes_; }

private:
    int failAt_;
    int writes_ = 0;
};

// A pool of `workers` workers, all waiting for work.
std::unique_ptr<platform::WorkPool> IdlePool(int32_t workers)
{
    auto pool = std::make_unique<platform::WorkPool>(workers);
    while (pool->Idle() < pool->Threads())
        std::this_thread::yield();
    return pool;
}

// Two images, the first LZW in five strips, made through `executor`: every
// write that fails is reported as a write error, none as success.
ImageStatus WriteTwoImages(const std::string& path, platform::Executor& executor)
{
    TiffFile* raw = nullptr;
    ImageStatus status = TiffCreate(path.c_str(), &raw);
    if (status != kImageOk)
        return status;
    TiffFileOwner file(raw);
    const auto d = Description(289);
    PatternSource full{3 * 300, 3};
    PatternSource reduced{3 * 30, 4};
    status = TiffWriteImage(file.get(), 300, 40, 24, d.data(), 289, 0, 5, 2, &PatternSource::Fill, &full, executor);
    if (status == kImageOk)
        status = TiffWriteImage(file.get(), 30, 4, 24, d.data(), 289, 1, 1, 0, &PatternSource::Fill, &reduced,
                                executor);
    return status;
}

TEST(TiffWriter, EveryFailedWriteIsAWriteError)
{
    const std::string path = ScratchPath("failing.tif");
    FailingWrites counter(1 << 30);
    platform::SetBackend(&counter);
    const ImageStatus ok = WriteTwoImages(path, platform::Inline());
    platform::SetBackend(nullptr);
    ASSERT_EQ(ok, kImageOk);
    ASSERT_GT(counter.writes(), 10);
    const auto pool = IdlePool(2);
    for (platform::Executor* executor : {static_cast<platform::Executor*>(&platform::Inline()),
                                         static_cast<platform::Executor*>(pool.get())}) {
        for (int n = 1; n <= counter.writes(); ++n) {
            FailingWrites failing(n);
            platform::SetBackend(&failing);
            const ImageStatus status = WriteTwoImages(path, *executor);
            platform::SetBackend(nullptr);
            EXPECT_EQ(status, kImageWriteError) << "write " << n << (executor == pool.get() ? ", pool" : ", inline");
        }
    }
}

// A PatternSource that notes which threads pull rows. With `meet`, the
// thread that writes waits in its first row until another thread has pulled
// one (at most a minute, so that a fault fails the test instead of hanging
// it): the strips are then shown to be made on the pool.
class ThreadedSource {
public:
    ThreadedSource(uint32_t rowBytes, bool meet) : pattern_{rowBytes, 11}, meet_(meet), writer_(std::this_thread::get_id()) {}

    static void Fill(void* context, uint16_t row, uint8_t* buffer)
    {
        auto& self = *static_cast<ThreadedSource*>(context);
        const std::thread::id me = std::this_thread::get_id();
        {
            std::unique_lock<std::mutex> lock(self.mutex_);
            self.threads_.insert(me);
            self.changed_.notify_all();
            if (self.meet_ && me == self.writer_)
                self.changed_.wait_for(lock, std::chrono::minutes(1), [&] { return self.threads_.size() > 1; });
        }
        PatternSource::Fill(&self.pattern_, row, buffer);
    }
    // Whether a thread other than the writing one pulled rows.
    bool Helped()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.size() > threads_.count(writer_);
    }

private:
    PatternSource pattern_;
    const bool meet_;
    const std::thread::id writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::thread::id> threads_;
};

// Strips made by the pool's workers are written in order: the file is the
// one the inline executor makes, byte for byte, for LZW with and without the
// predictor, gray and colour, pools of 1, 2 and 8 workers, and images with
// too few strips to share or none to share at all (uncompressed).
TEST(TiffWriter, TheExecutorChangesNoByte)
{
    struct Image {
        int32_t width, height, bits;
        uint16_t compression, predictor;
        bool shared;  // several LZW strips: the pool's workers make some
    };
    const Image images[] = {
        {640, 480, 24, 5, 1, true}, {1000, 700, 8, 5, 2, true}, {333, 97, 24, 5, 2, true},
        {300, 40, 24, 5, 2, true},  {200, 30, 8, 5, 2, false},  {200, 30, 8, 1, 0, false},
    };
    const auto d = Description(335);
    const auto write = [&](const Image& image, const std::string& path, ThreadedSource& source,
                           platform::Executor& executor) {
        TiffFile* raw = nullptr;
        ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
        TiffFileOwner file(raw);
        ASSERT_EQ(TiffWriteImage(file.get(), image.width, image.height, image.bits, d.data(), 335, 0,
                                 image.compression, image.predictor, &ThreadedSource::Fill, &source, executor),
                  kImageOk);
    };
    for (const Image& image : images) {
        SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height) + " c" +
                     std::to_string(image.compression));
        const auto rowBytes = static_cast<uint32_t>(image.width * image.bits / 8);
        ThreadedSource alone(rowBytes, false);
        write(image, ScratchPath("inline.tif"), alone, platform::Inline());
        EXPECT_FALSE(alone.Helped());
        const auto expected = ReadBytes(ScratchPath("inline.tif"));
        for (int32_t workers : {1, 2, 8}) {
            const auto pool = IdlePool(workers);
            ThreadedSource source(rowBytes, image.shared);
            const std::string path = ScratchPath("pool" + std::to_string(workers) + ".tif");
            write(image, path, source, *pool);
            EXPECT_TRUE(ReadBytes(path) == expected) << workers << " workers";
            EXPECT_EQ(source.Helped(), image.shared) << workers << " workers";
        }
    }
}

// Workers that are all busy elsewhere do not hold an image up, whether they
// were busy when it started or became busy once their turns were queued:
// the writing thread makes every strip itself, and the file is the same.
TEST(TiffWriter, BusyWorkersDoNotHoldTheImageUp)
{
    const auto d = Description(335);
    const auto write = [&](const std::string& path, platform::Executor& executor) {
        PatternSource source{3 * 640, 11};
        TiffFile* raw = nullptr;
        ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
        TiffFileOwner file(raw);
        ASSERT_EQ(TiffWriteImage(file.get(), 640, 480, 24, d.data(), 335, 0, 5, 2, &PatternSource::Fill, &source,
                                 executor),
                  kImageOk);
    };
    write(ScratchPath("inline.tif"), platform::Inline());

    // Free when asked, busy once the strips are under way.
    class BusyOnceAsked final : public platform::Executor {
    public:
        explicit BusyOnceAsked(platform::WorkPool& pool) : pool_(pool) {}
        bool RunInOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make,
                        const std::function<bool(uint32_t)>& use) override
        {
            return pool_.RunInOrder(count, ahead, make, use);
        }
        int32_t MaxThreads() const override { return pool_.MaxThreads(); }
        int32_t FreeThreads() const override { return pool_.MaxThreads(); }

    private:
        platform::WorkPool& pool_;
    };

    for (const bool busyAtStart : {true, false}) {
        SCOPED_TRACE(busyAtStart ? "busy at the start" : "busy once asked");
        platform::WorkPool pool(2);
        std::mutex mutex;
        std::condition_variable changed;
        int busy = 0;
        bool release = false;
        platform::TaskGroup elsewhere(&pool, false);
        for (int w = 0; w < 2; ++w)
            elsewhere.Add([&] {
                std::unique_lock<std::mutex> lock(mutex);
                ++busy;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return busy == 2; });
        }
        BusyOnceAsked busyOnceAsked(pool);
        write(ScratchPath("busy.tif"), busyAtStart ? static_cast<platform::Executor&>(pool) : busyOnceAsked);
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            changed.notify_all();
        }
        elsewhere.Wait();
        EXPECT_TRUE(ReadBytes(ScratchPath("busy.tif")) == ReadBytes(ScratchPath("inline.tif")));
    }
}

}  // namespace
