// Fuzz target: the picture conversion as a whole on arbitrary source files,
// in memory files. Each input is converted by both variants (radiograph and
// colour image), each from a fresh copy. Besides the sanitizers it checks the
// conversion's promises: a result of 0 or -1 (nothing here can fail a write),
// the source deleted exactly when the result is 0, and then one target per
// page that the reader opens and streams whole at its page's size (doubled
// for a small radiograph); after a failure no target at all; no handle left
// open.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/memory_files.h"
#include "images/image_convert.h"
#include "tests/support/silent_window.h"
#include "tiff/tiff_reader.h"

namespace {

// Pictures above this many pixels are not converted: the picture is held
// whole in memory, and gigabytes of it would only be slow.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

const std::string kSource = std::string("src") + platform::kPathSep + "A.tif";

// Pages converted here at most: each is held whole in memory in turn.
constexpr int32_t kMaxPages = 4;

// The sizes of a source's pages, from their directories; empty when the
// file has none to convert here.
std::vector<std::pair<int32_t, int32_t>> PageSizes(const std::string& path)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    TiffFile* file = nullptr;
    if (TiffOpenReadPages(path.c_str(), &file) != kImageOk)
        return sizes;
    TiffPageCursor cursor;
    TiffStartPages(file, &cursor);
    bool found = false;
    while (static_cast<int32_t>(sizes.size()) <= kMaxPages && TiffNextPage(file, &cursor, &found) == kImageOk && found)
        sizes.emplace_back(static_cast<int32_t>(TiffGetValue(cursor.directory, kTagImageWidth)),
                           static_cast<int32_t>(TiffGetValue(cursor.directory, kTagImageLength)));
    TiffClose(file);
    return sizes;
}

bool Small(const std::vector<std::pair<int32_t, int32_t>>& sizes)
{
    if (static_cast<int32_t>(sizes.size()) > kMaxPages)
        return false;
    for (const auto& [width, height] : sizes)
        if (width < 0 || height < 0 || int64_t{width} * height > kMaxPixels)
            return false;
    return true;
}

void Ignore(void*, uint16_t, const uint8_t*) {}

// The target of a converted source: a readable picture of the expected size.
void CheckTarget(const std::string& path, int32_t width, int32_t height, bool mayDouble)
{
    TiffFile* file = nullptr;
    if (TiffOpenRead(path.c_str(), &file) != kImageOk)
        std::abort();
    int32_t w = 0, h = 0;
    if (TiffGetImageInfo(file, 0, &w, &h, nullptr, nullptr, nullptr, nullptr) != kImageOk ||
        !((w == width && h == height) || (mayDouble && w == 2 * width && h == 2 * height)) ||
        TiffReadImage(file, 0, Ignore, nullptr) != kImageOk)
        std::abort();
    TiffClose(file);
}

void Convert(fuzz::MemoryFiles& files, const uint8_t* data, size_t size, bool xray,
             const std::vector<std::pair<int32_t, int32_t>>& sizes)
{
    files.Put(kSource, data, size);
    const std::string target = std::string("dst") + platform::kPathSep + (xray ? "RA.tif" : "SA.tif");
    SilentWindow window;
    Run run(window);  // no report is opened: the fuzzer judges the files
    const int result = xray ? ConvertXrayFile(run, kSource.c_str(), target.c_str())
                            : ConvertImageFile(run, kSource.c_str(), target.c_str());
    if (result != kConvertDone && result != kConvertFailed)
        std::abort();
    if ((files.Get(kSource) == nullptr) != (result == kConvertDone) || files.OpenHandles() != 0)
        std::abort();
    for (int32_t k = 1; k <= kMaxPages + 1; ++k) {
        char page[platform::kMaxPath];
        if (!PageTargetPath(target.c_str(), k, page))
            std::abort();
        const bool made = files.Get(page) != nullptr;
        const bool expected = result == kConvertDone && k <= static_cast<int32_t>(sizes.size());
        if (made != expected)
            std::abort();  // a page missing, or a target left by a failed file
        if (made)
            CheckTarget(page, sizes[static_cast<size_t>(k - 1)].first, sizes[static_cast<size_t>(k - 1)].second, xray);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryFiles files;
    files.Put(kSource, data, size);
    const auto sizes = PageSizes(kSource);
    if (!Small(sizes))
        return 0;
    Convert(files, data, size, true, sizes);
    Convert(files, data, size, false, sizes);
    return 0;
}
