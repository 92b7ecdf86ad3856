// Fuzz target: the picture conversion as a whole on arbitrary source files,
// in memory files. Each input is converted by both variants (radiograph and
// colour image), each from a fresh copy. Besides the sanitizers it checks the
// conversion's promises: a result of 0 or -1 (nothing here can fail a write),
// the source deleted exactly when the result is 0, and then a target that
// the reader opens and streams whole at the source's size (doubled for a
// small radiograph); no handle left open.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/memory_files.h"
#include "images/image_convert.h"
#include "tiff/tiff_reader.h"

namespace {

// Pictures above this many pixels are not converted: the picture is held
// whole in memory, and gigabytes of it would only be slow.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

const std::string kSource = std::string("src") + platform::kPathSep + "A.tif";

bool Small(const std::string& path)
{
    TiffFile* file = nullptr;
    if (TiffOpenRead(path.c_str(), &file) != kImageOk)
        return true;
    int32_t width = 0, height = 0;
    const bool small = TiffGetImageInfo(file, 0, &width, &height, nullptr, nullptr, nullptr, nullptr) != kImageOk ||
                       int64_t{width} * height <= kMaxPixels;
    TiffClose(file);
    return small;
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

void Convert(fuzz::MemoryFiles& files, const uint8_t* data, size_t size, bool xray)
{
    files.Put(kSource, data, size);
    const std::string target = std::string("dst") + platform::kPathSep + (xray ? "RA.tif" : "SA.tif");
    int32_t width = 0, height = 0;
    TiffFile* file = nullptr;
    if (TiffOpenRead(kSource.c_str(), &file) == kImageOk) {
        TiffGetImageInfo(file, 0, &width, &height, nullptr, nullptr, nullptr, nullptr);
        TiffClose(file);
    }
    const int result = xray ? ConvertXrayFile(kSource.c_str(), target.c_str())
                            : ConvertImageFile(kSource.c_str(), target.c_str());
    if (result != kConvertDone && result != kConvertFailed)
        std::abort();
    if ((files.Get(kSource) == nullptr) != (result == kConvertDone) || files.OpenHandles() != 0)
        std::abort();
    if (result == kConvertDone)
        CheckTarget(target, width, height, xray);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryFiles files;
    files.Put(kSource, data, size);
    if (!Small(kSource))
        return 0;
    Convert(files, data, size, true);
    Convert(files, data, size, false);
    return 0;
}
