// Helpers of the picture tests that need no outside library: small source
// pictures built byte by byte, scratch folders, the run report read back, and
// a backend that fails the writes of chosen files and logs the file calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"
#include "tests/support/recording_window.h"
#include "tests/patients/scratch.h"
#include "tests/tiff/tiff_test_util.h"

namespace imagetest {

inline uint8_t PatternByte(uint32_t x, uint32_t y, uint32_t channel) { return static_cast<uint8_t>(x * 7 + y * 13 + channel * 101); }

// An uncompressed single-strip picture with the given BitsPerSample values
// (one per sample) and PhotometricInterpretation; 16-bit samples are stored
// as two bytes.
inline std::vector<uint8_t> UncompressedTiff(uint32_t width, uint32_t height, std::vector<uint32_t> bitsPerSample,
                                             uint32_t photometric, const std::string& description = "")
{
    uint32_t rowBytes = 0;
    for (uint32_t bits : bitsPerSample)
        rowBytes += width * ((bits + 7) / 8);
    std::vector<uint8_t> pixels(size_t{rowBytes} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < rowBytes; ++i)
            pixels[size_t{y} * rowBytes + i] = PatternByte(i, y, 0);

    tifftest::TiffBytes t;
    const uint32_t strip = t.Append(pixels);
    std::vector<TiffEntry> e = {
        {kTagImageWidth, kTiffLong, 1, width},
        {kTagImageLength, kTiffLong, 1, height},
        {kTagCompression, kTiffShort, 1, kCompressionNone},
        {kTagPhotometricInterpretation, kTiffShort, 1, photometric},
        {kTagStripOffsets, kTiffLong, 1, strip},
        {kTagSamplesPerPixel, kTiffShort, 1, static_cast<uint32_t>(bitsPerSample.size())},
        {kTagRowsPerStrip, kTiffLong, 1, height},
        {kTagStripByteCounts, kTiffLong, 1, static_cast<uint32_t>(pixels.size())},
    };
    if (bitsPerSample.size() == 1)
        e.push_back({kTagBitsPerSample, kTiffShort, 1, bitsPerSample[0]});
    else
        e.push_back({kTagBitsPerSample, kTiffShort, static_cast<uint32_t>(bitsPerSample.size()),
                     t.AppendShorts(bitsPerSample)});
    if (!description.empty()) {
        std::vector<uint8_t> text(description.begin(), description.end());
        text.push_back(0);
        e.push_back({kTagImageDescription, kTiffAscii, static_cast<uint32_t>(text.size()), t.Append(text)});
    }
    std::sort(e.begin(), e.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    t.SetFirstDirectory(t.AppendDirectory(e));
    return t.bytes();
}

inline std::vector<uint8_t> Gray8(uint32_t width, uint32_t height) { return UncompressedTiff(width, height, {8}, kPhotometricBlackIsZero); }
inline std::vector<uint8_t> Rgb24(uint32_t width, uint32_t height) { return UncompressedTiff(width, height, {8, 8, 8}, kPhotometricRgb); }

// Replaces the value of `tag` in the first directory.
inline std::vector<uint8_t> WithEntryValue(std::vector<uint8_t> bytes, uint16_t tag, uint32_t value)
{
    const uint32_t ifd = LoadLe32(&bytes[4]);
    const uint16_t count = LoadLe16(&bytes[ifd]);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = &bytes[ifd + 2 + 12 * i];
        if (LoadLe16(entry) == tag)
            StoreLe32(entry + 8, value);
    }
    return bytes;
}

inline void Put(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tifftest::WriteBytes(path, bytes);
}

// The names of the folder's "*.tif" files in the order the directory search,
// and so the walk, gives them.
inline std::vector<std::string> WalkOrder(const std::string& folder)
{
    std::vector<std::string> names;
    platform::FindData found;
    platform::FindSearch* search =
        platform::Current().FindFirst((folder + platform::kPathSep + "*.tif").c_str(), &found);
    if (!search)
        return names;
    do
        names.push_back(found.name);
    while (platform::Current().FindNext(search, &found));
    platform::Current().FindClose(search);
    return names;
}

// A run of one test over a recording window, its report opened on
// construction; Text() closes the report and returns what was written.
class Report {
public:
    explicit Report(const std::string& dir, const RunOptions& options = {}) : Report(dir, window, options) {}
    // The run shows itself through `shown` instead.
    Report(const std::string& dir, RunWindow& shown, const RunOptions& options = {})
        : run(shown, options), path_(dir + "echecs.txt")
    {
        EXPECT_EQ(run.Report.Open(path_.c_str()), 0);
    }
    std::string Text()
    {
        run.Report.Close();
        return ReadWholeFile(path_);
    }

    RecordingWindow window;  // unless another one is given
    Run run;

private:
    std::string path_;
};

// Forwards to the real backend; writes to the files whose path contains
// `failWritesTo`, or to the `failCreated`-th file created (counted from 1),
// fail as on a full disk. Every open, close and removal is logged with its
// path, in order.
class RecordingBackend : public platform::ForwardingBackend {
public:
    RecordingBackend() : ForwardingBackend(platform::SystemBackend()) { platform::SetBackend(this); }
    ~RecordingBackend() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        platform::FileHandle h = inner_.Open(path, mode);
        if (h != platform::kInvalidHandle) {
            paths_[h] = path;
            log.push_back("open " + std::string(path));
            if (mode == platform::OpenMode::CreateReadWrite && ++created_ == failCreated)
                failing_ = h;
        }
        return h;
    }
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        if (h == failing_ || (!failWritesTo.empty() && paths_[h].find(failWritesTo) != std::string::npos)) {
            *d = 0;
            return false;
        }
        return inner_.Write(h, b, c, d);
    }
    bool Close(platform::FileHandle h) override
    {
        log.push_back("close " + paths_[h]);
        paths_.erase(h);
        if (h == failing_)
            failing_ = platform::kInvalidHandle;
        return inner_.Close(h);
    }
    bool Remove(const char* path) override
    {
        log.push_back("remove " + std::string(path) + (paths_.empty() ? "" : " while a file is open"));
        return inner_.Remove(path);
    }

    std::string failWritesTo;
    int failCreated = 0;
    std::vector<std::string> log;

private:
    std::map<platform::FileHandle, std::string> paths_;
    int created_ = 0;
    platform::FileHandle failing_ = platform::kInvalidHandle;
};

}  // namespace imagetest
