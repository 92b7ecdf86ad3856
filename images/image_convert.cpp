// The two conversion variants: reading the source, doubling small
// radiographs, writing the target's full and reduced images, and handing the
// source over.
#include "images/image_convert.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "images/image_header.h"
#include "images/image_rows.h"
#include "run/run_report.h"
#include "raster/dib.h"
#include "raster/resample.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"

namespace {

constexpr uint32_t kFullImage = 0;
constexpr uint32_t kReducedImage = 1;

struct DibFreer {
    void operator()(DibBlock* dib) const { DibFree(dib); }
};
using OwnedDib = std::unique_ptr<DibBlock, DibFreer>;

// One lock of a picture for the length of a scope.
class DibLock {
public:
    explicit DibLock(DibHandle dib) : dib_(dib), bits_(DibLockBits(dib)) {}
    ~DibLock()
    {
        if (bits_)
            DibUnlock(dib_);
    }
    DibLock(const DibLock&) = delete;
    DibLock& operator=(const DibLock&) = delete;
    uint8_t* bits() const { return bits_; }

private:
    DibHandle dib_;
    uint8_t* bits_;
};

// A source picture as read: its header block and its pixels.
struct SourcePicture {
    ImageHeaderBlock block;
    OwnedDib dib;
    int32_t width = 0;
    int32_t height = 0;
};

struct Variant {
    const ImageHeaderLayout& layout;
    int32_t bitCount;   // of the picture in memory
    bool enlargeSmall;  // radiographs only
    ImageStatus (*writeTarget)(TiffFile* file, SourcePicture& picture);
    bool (*rowMatches)(const RowCopyContext&, uint16_t, const uint8_t*);  // a target row read back
    bool alwaysReduced;       // colour targets carry a reduced image even at factor 1
};

bool g_keepSources = false;
bool g_verifyTargets = true;

bool IsFolderSeparator(char c)
{
    return c == platform::kPathSep || c == '/' || (platform::kPathSep == '\\' && c == ':');
}

// stricmp: ASCII letters compared without regard to case.
bool EqualIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Where the reader's rows of this source go in the variant's picture, or null
// when no place keeps them faithfully. Rows arrive as stored: width bytes for
// 8-bit gray, 3 x width bytes for 24-bit colour (2 x width for 12/16-bit
// gray and 16-bit colour, which neither picture holds). JPEG streams arrive
// decoded to gray or red-green-blue whatever their PhotometricInterpretation.
TiffRowSink ChooseRowSink(const Variant& variant, TiffFile* file)
{
    const TiffDirectory& directory = file->directories[TiffFindImage(file, kFullImage)];
    const int32_t bits = TiffGetBitsPerSample(file, directory);
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    const bool decodedJpeg = compression == kCompressionOldJpeg || compression == kCompressionJpeg;
    const bool hasPhotometric = TiffFindEntry(directory, kTagPhotometricInterpretation) != nullptr;
    const uint32_t photometric = TiffGetValue(directory, kTagPhotometricInterpretation);
    auto storedAs = [&](uint32_t expected) { return decodedJpeg || !hasPhotometric || photometric == expected; };

    if (bits == 8 && storedAs(kPhotometricBlackIsZero))
        return variant.bitCount == 8 ? XrayRowSink : GrayToImageRowSink;
    if (bits == 24 && variant.bitCount == 24 && storedAs(kPhotometricRgb))
        return ImageRowSink;
    return nullptr;
}

ImageStatus ReadSource(const Variant& variant, const char* path, SourcePicture* picture)
{
    // The directory entry gives the file's date.
    platform::FindData found;
    platform::FindSearch* search = platform::Current().FindFirst(path, &found);
    if (!search)
        return kImageOpenError;
    platform::Current().FindClose(search);

    TiffFile* opened = nullptr;
    ImageStatus status = TiffOpenRead(path, &opened);
    if (status != kImageOk)
        return status;
    TiffFileOwner file(opened);

    uint8_t description[kXrayHeaderLayout.size];
    int32_t descriptionLength = variant.layout.size;
    uint8_t model[kModelBufferSize];
    int32_t modelLength = kModelBufferSize;
    status = TiffGetImageInfo(file.get(), kFullImage, &picture->width, &picture->height, description,
                              &descriptionLength, model, &modelLength);
    if (status != kImageOk)
        return status;
    const TiffRowSink sink = ChooseRowSink(variant, file.get());
    if (!sink)
        return kImageUnknownFormat;
    BuildImageHeaderBlock(variant.layout, description, descriptionLength, model, modelLength, found.dosDate,
                          &picture->block);

    OwnedDib dib(DibCreate(picture->width, picture->height, variant.bitCount));
    if (!dib)
        return kImageMemoryError;
    {
        DibLock lock(dib.get());
        RowCopyContext context{picture->width, picture->height, DibGetStride(dib.get()), lock.bits(), 0, 1};
        status = TiffReadImage(file.get(), kFullImage, sink, &context);
    }
    if (status != kImageOk)
        return status;
    picture->dib = std::move(dib);
    return kImageOk;
}

// Full image uncompressed when there is nothing to reduce, else LZW with
// Predictor 2 followed by the uncompressed reduced image.
ImageStatus WriteXrayTarget(TiffFile* file, SourcePicture& picture)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height;
    const int32_t factor = ReductionFactor(w, h);
    const ImageHeaderBlock& block = picture.block;
    DibLock lock(picture.dib.get());
    RowCopyContext context{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, factor};
    ImageStatus status = TiffWriteImage(file, w, h, 8, block.bytes, block.size, kFullImage,
                            factor == 1 ? kCompressionNone : kCompressionLzw, kPredictorHorizontal, XrayRowSource,
                            &context);
    if (status != kImageOk || factor == 1)
        return status;
    context.reduce = 1;
    return TiffWriteImage(file, w / factor, h / factor, 8, block.bytes, block.size, kReducedImage,
                          kCompressionNone, kPredictorNone, XrayRowSource, &context);
}

// LZW full image, then always the uncompressed reduced image (a full-size
// copy when the factor is 1).
ImageStatus WriteImageTarget(TiffFile* file, SourcePicture& picture)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height;
    const int32_t factor = ReductionFactor(w, h);
    const ImageHeaderBlock& block = picture.block;
    DibLock lock(picture.dib.get());
    RowCopyContext context{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, factor};
    ImageStatus status = TiffWriteImage(file, w, h, 24, block.bytes, block.size, kFullImage, kCompressionLzw,
                            kPredictorNone, ImageRowSource, &context);
    if (status != kImageOk)
        return status;
    context.reduce = 1;
    return TiffWriteImage(file, w / factor, h / factor, 24, block.bytes, block.size, kReducedImage,
                          kCompressionNone, kPredictorNone, ImageRowSource, &context);
}

// Creates the target (saying whether a file now stands there), has the
// variant write its images, then forces the file's bytes to disk and closes
// it. The source may only go once all of that
// succeeded: a failed sync or close means the bytes may not be on disk, and
// counts as a write error.
ImageStatus WriteTarget(const Variant& variant, const char* target, SourcePicture& picture, int32_t stripThreads,
                        bool* targetCreated)
{
    TiffFile* created = nullptr;
    ImageStatus status = TiffCreate(target, &created);
    *targetCreated = status != kImageOpenError;  // the file is there, whole or not
    if (status != kImageOk)
        return status;
    TiffSetStripThreads(created, stripThreads);
    status = variant.writeTarget(created, picture);
    if (status == kImageOk && !platform::Current().Sync(created->handle))
        status = kImageWriteError;
    if (TiffClose(created) != kImageOk && status == kImageOk)
        status = kImageWriteError;
    return status;
}

const Variant kXrayVariant{kXrayHeaderLayout, 8, true, WriteXrayTarget, XrayRowMatches, false};
const Variant kImageVariant{kImageHeaderLayout, 24, false, WriteImageTarget, ImageRowMatches, true};

// Compares each row the reader gives back with the picture's row.
struct RowCheck {
    RowCopyContext picture;  // reduce 0: whole rows of the picture in memory
    bool (*matches)(const RowCopyContext&, uint16_t, const uint8_t*);
    int32_t rowsSeen = 0;
    bool differs = false;
};

void CheckRow(void* context, uint16_t row, const uint8_t* bytes)
{
    auto& check = *static_cast<RowCheck*>(context);
    if (row != check.rowsSeen || row >= check.picture.height || !check.matches(check.picture, row, bytes))
        check.differs = true;
    ++check.rowsSeen;
}

// Reads the closed target back: the full image must decode to exactly the
// picture that was written, and the reduced image must be there at its size.
// Anything else means the target's storage cannot be trusted with the only
// copy, so it counts as a write error and the source stays.
ImageStatus VerifyTarget(const Variant& variant, const char* target, SourcePicture& picture)
{
    TiffFile* opened = nullptr;
    if (TiffOpenRead(target, &opened) != kImageOk)
        return kImageWriteError;
    TiffFileOwner file(opened);

    const int32_t w = picture.width;
    const int32_t h = picture.height;
    int32_t readWidth = 0, readHeight = 0;
    if (TiffGetImageInfo(file.get(), kFullImage, &readWidth, &readHeight, nullptr, nullptr, nullptr, nullptr) !=
            kImageOk ||
        readWidth != w || readHeight != h)
        return kImageWriteError;

    DibLock lock(picture.dib.get());
    RowCheck check{{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, 1}, variant.rowMatches};
    if (TiffReadImage(file.get(), kFullImage, CheckRow, &check) != kImageOk || check.differs ||
        check.rowsSeen != h)
        return kImageWriteError;

    const int32_t factor = ReductionFactor(w, h);
    const bool reduced = factor > 1 || variant.alwaysReduced;
    if (!reduced)
        return TiffFindImage(file.get(), kReducedImage) < 0 ? kImageOk : kImageWriteError;
    if (TiffGetImageInfo(file.get(), kReducedImage, &readWidth, &readHeight, nullptr, nullptr, nullptr, nullptr) !=
            kImageOk ||
        readWidth != w / factor || readHeight != h / factor)
        return kImageWriteError;
    return kImageOk;
}

int Failed(ImageStatus status, const char* path)
{
    return ReportImageStatus(status, path) ? kConvertFailed : kConvertStop;
}

PreparedPicture Prepare(const Variant& variant, const char* source, const char* target, int32_t stripThreads)
{
    PreparedPicture prepared;
    if (!HasTifExtension(source)) {
        prepared.stage = PreparedPicture::Skipped;  // left untouched
        return prepared;
    }

    SourcePicture picture;
    prepared.status = ReadSource(variant, source, &picture);
    if (prepared.status != kImageOk) {
        prepared.stage = PreparedPicture::SourceFailed;
        return prepared;
    }
    if (variant.enlargeSmall && int64_t{picture.width} * picture.height < kSmallPicturePixels) {
        // Without memory for the doubled picture the picture goes as read.
        OwnedDib doubled(DibResize(picture.dib.get(), 2 * picture.width, 2 * picture.height));
        if (doubled) {
            picture.dib = std::move(doubled);
            picture.width *= 2;
            picture.height *= 2;
        }
    }
    prepared.status = WriteTarget(variant, target, picture, stripThreads, &prepared.targetCreated);
    if (prepared.status == kImageOk && g_verifyTargets)
        prepared.status = VerifyTarget(variant, target, picture);
    prepared.stage = prepared.status == kImageOk ? PreparedPicture::Written : PreparedPicture::TargetFailed;
    return prepared;
}

}  // namespace

PreparedPicture PrepareXrayFile(const char* source, const char* target, int32_t stripThreads)
{
    return Prepare(kXrayVariant, source, target, stripThreads);
}

PreparedPicture PrepareImageFile(const char* source, const char* target, int32_t stripThreads)
{
    return Prepare(kImageVariant, source, target, stripThreads);
}

int FinishPicture(const PreparedPicture& prepared, const char* source, const char* target)
{
    switch (prepared.stage) {
    case PreparedPicture::Skipped:
        return kConvertDone;
    case PreparedPicture::SourceFailed:
        return Failed(prepared.status, source);
    case PreparedPicture::TargetFailed:
        return Failed(prepared.status, target);  // a partial target stays
    case PreparedPicture::Written:
        break;
    }
    const ImageStatus status = ReleaseSource(source, target);
    return status == kImageOk ? kConvertDone : Failed(status, target);
}

void DiscardPicture(const PreparedPicture& prepared, const char* target)
{
    if (prepared.targetCreated)
        platform::Current().Remove(target);
}

int ConvertXrayFile(const char* source, const char* target)
{
    return FinishPicture(PrepareXrayFile(source, target), source, target);
}

int ConvertImageFile(const char* source, const char* target)
{
    return FinishPicture(PrepareImageFile(source, target), source, target);
}

bool ReportImageStatus(ImageStatus status, const char* path)
{
    // The catch-all line takes the code after the path; the others ignore it.
    if (const char* format = ImageStatusReportFormat(status))
        RunReportPrintf(format, path, status);
    return status != kImageWriteError;
}

const char* PathExtension(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsFolderSeparator(*p))
            name = p + 1;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : name + std::strlen(name);
}

bool HasTifExtension(const char* path)
{
    // strstr always finds the extension, at the latest where it was taken from.
    return EqualIgnoringCase(std::strstr(path, PathExtension(path)), ".tif");
}

ImageStatus ReleaseSource(const char* source, const char* target)
{
    // The target's entry in its folder goes to disk before the source goes.
    std::string folder(target);
    folder.erase(std::min(folder.size(), folder.find_last_of(platform::kPathSep)));
    if (!platform::Current().SyncDirectory(folder.c_str()))
        return kImageWriteError;
    if (!g_keepSources)
        platform::Current().Remove(source);
    return kImageOk;
}

void SetKeepSources(bool keep) { g_keepSources = keep; }

void SetVerifyTargets(bool verify) { g_verifyTargets = verify; }
