// Fuzz target: the TIFF reader on arbitrary bytes served as a file. Opens the
// file, asks for the size and texts of the full and the reduced image, and
// streams their rows; then walks its pages and reads each one planned for
// 8-bit gray and for 24-bit colour, as the conversion does. Besides the
// sanitizers it checks what the reader promises: every row of the image
// exactly once, in ascending order, each with all its bytes readable, and no
// handle left open.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_files.h"
#include "tiff/tiff_reader.h"

namespace {

// Pictures whose rows hold more bytes than this are opened and described but
// not streamed: delivering gigabytes of rows to the sink would only be slow.
constexpr uint64_t kMaxStreamedBytes = uint64_t{1} << 25;

struct RowCheck {
    int32_t height;
    uint64_t rowBytes;
    int32_t nextRow = 0;
    uint32_t sum = 0;
};

void CheckRow(void* context, uint16_t row, const uint8_t* bytes)
{
    auto* check = static_cast<RowCheck*>(context);
    if (row != check->nextRow || row >= check->height)
        std::abort();
    ++check->nextRow;
    for (uint64_t i = 0; i < check->rowBytes; ++i)
        check->sum += bytes[i];
}

void ReadImage(TiffFile* file, uint32_t subfileType)
{
    int32_t width = 0, height = 0;
    uint8_t description[335];
    int32_t descriptionLength = sizeof description;
    uint8_t model[100];
    int32_t modelLength = sizeof model;
    if (TiffGetImageInfo(file, subfileType, &width, &height, description, &descriptionLength, model,
                         &modelLength) != kImageOk)
        return;
    if (width < 1 || height < 1 || descriptionLength < 0 || descriptionLength > 335 || modelLength < 0 ||
        modelLength > 100)
        std::abort();
    const int32_t k = TiffFindImage(file, subfileType);
    const int32_t bits = TiffGetBitsPerSample(file, file->directories[k]);
    RowCheck check{height, TiffRowBytes(bits, width)};
    if (check.rowBytes * static_cast<uint64_t>(height) > kMaxStreamedBytes)
        return;
    const ImageStatus status = TiffReadImage(file, subfileType, CheckRow, &check);
    if (status == kImageOk && check.nextRow != height)
        std::abort();  // success without every row
}

// Pages read planned, at most this many (the walk itself goes to the end).
constexpr int32_t kMaxPagesRead = 8;

void ReadPages(const char* path)
{
    TiffFile* file = nullptr;
    if (TiffOpenReadPages(path, &file) != kImageOk) {
        if (file)
            std::abort();
        return;
    }
    int32_t pages = 0;
    const ImageStatus counted = TiffCountPages(file, &pages);
    if (counted != kImageOk && pages != 0)
        std::abort();
    TiffPageCursor cursor;
    TiffStartPages(file, &cursor);
    for (int32_t k = 1; k <= std::min(pages, kMaxPagesRead); ++k) {
        bool found = false;
        if (TiffNextPage(file, &cursor, &found) != kImageOk || !found || cursor.page != k)
            std::abort();  // the chain was counted whole a moment ago
        for (TiffPixelForm form : {TiffPixelForm::Gray8, TiffPixelForm::Rgb24}) {
            TiffImagePlan plan;
            if (TiffPlanImage(file, cursor.directory, form, &plan) != kImageOk)
                continue;
            const uint64_t rowBytes = uint64_t{static_cast<uint32_t>(plan.width)} * (form == TiffPixelForm::Gray8 ? 1 : 3);
            RowCheck check{plan.height, rowBytes};
            if (rowBytes * static_cast<uint64_t>(plan.height) > kMaxStreamedBytes)
                continue;
            if (TiffReadPlannedImage(file, &plan, CheckRow, &check) == kImageOk && check.nextRow != plan.height)
                std::abort();
        }
    }
    TiffClose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryFiles files;
    files.Put("in.tif", data, size);
    TiffFile* file = nullptr;
    if (TiffOpenRead("in.tif", &file) == kImageOk) {
        ReadImage(file, 0);
        ReadImage(file, 1);
        TiffClose(file);
    } else if (file) {
        std::abort();
    }
    ReadPages("in.tif");
    if (files.OpenHandles() != 0)
        std::abort();
    return 0;
}
