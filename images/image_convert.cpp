// The two conversion variants: reading the source, doubling small
// radiographs, writing the target's full and reduced images, and handing the
// source over.
#include "images/image_convert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/mem_block.h"
#include "images/hand_over.h"
#include "images/image_header.h"
#include "images/image_rows.h"
#include "platform/work_pool.h"
#include "raster/dib.h"
#include "raster/resample.h"
#include "run/run_journal.h"
#include "tiff/tiff_read_window.h"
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
    bool deep = false;  // stretched from 16-bit gray
};

struct Variant {
    const ImageHeaderLayout& layout;
    int32_t bitCount;   // of the picture in memory
    TiffPixelForm form;  // rows the reader delivers
    bool enlargeSmall;  // radiographs only
    ImageStatus (*writeTarget)(TiffFile* file, SourcePicture& picture, platform::Executor& strips);
    bool (*rowMatches)(const RowCopyContext&, uint16_t, const uint8_t*);  // a target row read back
    // The same with the row's differences kept (Predictor 2), or null to have them undone.
    bool (*differencesMatch)(const RowCopyContext&, uint16_t, const uint8_t*, uint32_t);
    bool alwaysReduced;       // colour targets carry a reduced image even at factor 1
};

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

// One planned page of an open source: its block built from its own texts
// and the file's date, its rows read into a new picture as the page is meant
// to be seen (its Orientation undone: the target carries none).
ImageStatus ReadPage(const Variant& variant, TiffFile* file, const TiffDirectory& directory, TiffImagePlan* plan,
                     uint16_t dosDate, SourcePicture* picture)
{
    ImageStatus status = kImageOk;
    uint8_t description[kXrayHeaderLayout.size];
    int32_t descriptionLength = variant.layout.size;
    uint8_t model[kModelBufferSize];
    int32_t modelLength = kModelBufferSize;
    status = TiffGetDirectoryTexts(file, directory, description, &descriptionLength, model, &modelLength);
    if (status != kImageOk)
        return status;
    OrientedSize(plan->orientation, plan->width, plan->height, &picture->width, &picture->height);
    BuildImageHeaderBlock(variant.layout, description, descriptionLength, model, modelLength, dosDate,
                          &picture->block);

    OwnedDib dib(DibCreate(picture->width, picture->height, variant.bitCount));
    if (!dib)
        return kImageMemoryError;
    {
        DibLock lock(dib.get());
        const RowCopyContext context{picture->width, picture->height, DibGetStride(dib.get()), lock.bits(), 0, 1};
        status = ReadSeenPicture(file, plan, variant.bitCount == 24, context);
    }
    if (status != kImageOk)
        return status;
    picture->dib = std::move(dib);
    picture->deep = plan->deep;
    return kImageOk;
}

// Full image uncompressed when there is nothing to reduce, else LZW with
// Predictor 2 followed by the uncompressed reduced image.
ImageStatus WriteXrayTarget(TiffFile* file, SourcePicture& picture, platform::Executor& strips)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height;
    const int32_t factor = ReductionFactor(w, h);
    const ImageHeaderBlock& block = picture.block;
    DibLock lock(picture.dib.get());
    RowCopyContext context{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, factor};
    ImageStatus status = TiffWriteImage(file, w, h, 8, block.bytes, block.size, kFullImage,
                            factor == 1 ? kCompressionNone : kCompressionLzw, kPredictorHorizontal, XrayRowSource,
                            &context, strips);
    if (status != kImageOk || factor == 1)
        return status;
    context.reduce = 1;
    return TiffWriteImage(file, ReducedSide(w, factor), ReducedSide(h, factor), 8, block.bytes, block.size, kReducedImage,
                          kCompressionNone, kPredictorNone, XrayRowSource, &context);
}

// LZW full image, then always the uncompressed reduced image (a full-size
// copy when the factor is 1).
ImageStatus WriteImageTarget(TiffFile* file, SourcePicture& picture, platform::Executor& strips)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height;
    const int32_t factor = ReductionFactor(w, h);
    const ImageHeaderBlock& block = picture.block;
    DibLock lock(picture.dib.get());
    RowCopyContext context{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, factor};
    ImageStatus status = TiffWriteImage(file, w, h, 24, block.bytes, block.size, kFullImage, kCompressionLzw,
                            kPredictorNone, ImageRowSource, &context, strips);
    if (status != kImageOk)
        return status;
    context.reduce = 1;
    return TiffWriteImage(file, ReducedSide(w, factor), ReducedSide(h, factor), 24, block.bytes, block.size, kReducedImage,
                          kCompressionNone, kPredictorNone, ImageRowSource, &context);
}

// Creates the target (saying whether a file now stands there), has the
// variant write its images, then forces the file's bytes to disk and closes
// it. The source may only go once all of that
// succeeded: a failed sync or close means the bytes may not be on disk, and
// counts as a write error.
ImageStatus WriteTarget(const Variant& variant, const char* target, SourcePicture& picture, platform::Executor& strips,
                        bool* targetCreated)
{
    TiffFile* created = nullptr;
    ImageStatus status = TiffCreate(target, &created);
    *targetCreated = status != kImageOpenError;  // the file is there, whole or not
    if (status != kImageOk)
        return status;
    status = variant.writeTarget(created, picture, strips);
    if (status == kImageOk && !platform::Current().Sync(created->handle))
        status = kImageWriteError;
    if (TiffClose(created) != kImageOk && status == kImageOk)
        status = kImageWriteError;
    return status;
}

const Variant kXrayVariant{kXrayHeaderLayout, 8, TiffPixelForm::Gray8, true, WriteXrayTarget,
                           XrayRowMatches, XrayRowDifferencesMatch, false};
const Variant kImageVariant{kImageHeaderLayout, 24, TiffPixelForm::Rgb24, false, WriteImageTarget,
                            ImageRowMatches, nullptr, true};

// Compares each row the reader gives back with the picture's row: a whole
// row in place (or its differences, when the reader keeps them), or a
// reduced row with the one the writer's row source makes.
struct RowCheck {
    RowCopyContext picture;  // reduce 0: whole rows of the picture in memory
    bool (*matches)(const RowCopyContext&, uint16_t, const uint8_t*);
    bool (*differencesMatch)(const RowCopyContext&, uint16_t, const uint8_t*, uint32_t);
    int32_t height;  // rows of the image read back
    TiffRowSource reducedRow = nullptr;
    uint8_t* expected = nullptr;  // reduced: room for one row
    size_t rowBytes = 0;
    uint32_t distance = 0;  // of the differences the reader kept, 0 for none
    int32_t rowsSeen = 0;
    bool differs = false;
};

void CheckRow(void* context, uint16_t row, const uint8_t* bytes)
{
    auto& check = *static_cast<RowCheck*>(context);
    bool same = row == check.rowsSeen && row < check.height;
    if (same && check.reducedRow) {
        check.reducedRow(&check.picture, row, check.expected);
        same = std::memcmp(bytes, check.expected, check.rowBytes) == 0;
    } else if (same && check.distance > 0) {
        same = check.differencesMatch(check.picture, row, bytes, check.distance);
    } else if (same) {
        same = check.matches(check.picture, row, bytes);
    }
    check.differs = check.differs || !same;
    ++check.rowsSeen;
}

// Whether image `subfileType` of the target read back has the size and the
// header block it was written with and delivers exactly the rows of `check`.
bool ImageReadsBack(TiffFile* file, uint32_t subfileType, int32_t width, int32_t height,
                    const ImageHeaderBlock& block, RowCheck& check)
{
    int32_t readWidth = 0, readHeight = 0;
    uint8_t description[kXrayHeaderLayout.size + 1];
    int32_t descriptionLength = block.size + 1;  // one more: a longer text shows
    if (TiffGetImageInfo(file, subfileType, &readWidth, &readHeight, description, &descriptionLength, nullptr,
                         nullptr) != kImageOk ||
        readWidth != width || readHeight != height || descriptionLength != block.size ||
        std::memcmp(description, block.bytes, static_cast<size_t>(block.size)) != 0)
        return false;
    // Differences compare in one pass; undoing them takes a running sum.
    const ImageStatus read = check.differencesMatch
                                 ? TiffReadImageDifferenced(file, subfileType, CheckRow, &check, &check.distance)
                                 : TiffReadImage(file, subfileType, CheckRow, &check);
    return read == kImageOk && !check.differs && check.rowsSeen == height;
}

// Reads the closed target back: each image must have its size and its
// header block, the full image must decode to exactly the picture that was
// written and the reduced image to exactly the rows taken from it. Anything
// else means the target's storage cannot be trusted with the only copy, so
// it counts as a write error and the source stays.
ImageStatus VerifyTarget(const Variant& variant, const char* target, SourcePicture& picture)
{
    TiffFile* opened = nullptr;
    if (TiffOpenRead(target, &opened) != kImageOk)
        return kImageWriteError;
    TiffFileOwner file(opened);

    const int32_t w = picture.width;
    const int32_t h = picture.height;
    DibLock lock(picture.dib.get());
    const RowCopyContext whole{w, h, DibGetStride(picture.dib.get()), lock.bits(), 0, 1};
    RowCheck full{whole, variant.rowMatches, variant.differencesMatch, h};
    if (!ImageReadsBack(file.get(), kFullImage, w, h, picture.block, full))
        return kImageWriteError;

    const int32_t factor = ReductionFactor(w, h);
    const bool reduced = factor > 1 || variant.alwaysReduced;
    if (!reduced)
        return TiffFindImage(file.get(), kReducedImage) < 0 ? kImageOk : kImageWriteError;
    const int32_t rw = ReducedSide(w, factor);
    const int32_t rh = ReducedSide(h, factor);
    const size_t rowBytes = static_cast<size_t>(rw) * (variant.bitCount / 8);
    MemBlock expected;
    if (!expected.Allocate(rowBytes))
        return kImageMemoryError;
    RowCheck small{{w, h, whole.stride, whole.pixels, 1, factor}, nullptr, nullptr, rh,
                   variant.bitCount == 24 ? ImageRowSource : XrayRowSource, expected.data(), rowBytes};
    return ImageReadsBack(file.get(), kReducedImage, rw, rh, picture.block, small) ? kImageOk : kImageWriteError;
}

int Failed(RunReport& report, ImageStatus status, const char* path)
{
    return ReportImageStatus(report, status, path) ? kConvertFailed : kConvertStop;
}

// Removes the targets of pages 1..count.
void RemovePageTargets(const char* target, int32_t count)
{
    char path[platform::kMaxPath];
    for (int32_t k = 1; k <= count; ++k)
        if (PageTargetPath(target, k, path))
            platform::Current().Remove(path);
}

// Plans, reads, writes and verifies one page, once the budget admits what
// it takes; on failure says against which file.
void PreparePage(const Variant& variant, TiffFile* file, const TiffDirectory& directory, uint16_t dosDate,
                 const char* pageTarget, platform::Executor& strips, platform::MemoryBudget* budget,
                 bool verify, bool dryRun, PreparedPicture* prepared)
{
    auto plan = std::make_unique<TiffImagePlan>();
    prepared->status = TiffPlanImage(file, directory, variant.form, plan.get());
    if (prepared->status != kImageOk) {
        prepared->stage = PreparedPicture::SourceFailed;
        return;
    }
    const uint64_t bound = PageMemoryBound(*plan, variant.bitCount == 24, variant.enlargeSmall, strips.MaxThreads());
    prepared->memoryBound = std::max(prepared->memoryBound, bound);
    const platform::MemoryGrant grant(budget, bound);
    if (grant.Admission() != platform::MemoryBudget::Admission::Admitted) {
        // Stopped: the queue is being dropped, and this picture with it.
        prepared->stage = grant.Admission() == platform::MemoryBudget::Admission::TooLarge
                              ? PreparedPicture::TooLarge
                              : PreparedPicture::SourceFailed;
        prepared->status = kImageMemoryError;
        return;
    }
    SourcePicture picture;
    prepared->status = ReadPage(variant, file, directory, plan.get(), dosDate, &picture);
    if (prepared->status != kImageOk) {
        prepared->stage = PreparedPicture::SourceFailed;
        return;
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
    const bool colour = variant.bitCount == 24;
    prepared->targetBound += TargetFileBound(picture.width, picture.height, colour, picture.block.size);
    if (dryRun) {
        // What the writer would refuse before writing a byte of this page;
        // the full image is the larger of the two it writes.
        prepared->status = TiffCheckImageShape(variant.bitCount, picture.width, picture.height);
        prepared->stage = prepared->status == kImageOk ? PreparedPicture::Written : PreparedPicture::TargetFailed;
        prepared->deep = prepared->deep || picture.deep;
        return;
    }
    prepared->status = WriteTarget(variant, pageTarget, picture, strips, &prepared->targetCreated);
    if (prepared->status == kImageOk && verify)
        prepared->status = VerifyTarget(variant, pageTarget, picture);
    if (prepared->status != kImageOk) {
        prepared->stage = PreparedPicture::TargetFailed;
        return;
    }
    prepared->targetCreated = false;  // this page's target is one of the written ones now
    prepared->deep = prepared->deep || picture.deep;
    prepared->stage = PreparedPicture::Written;
}

PreparedPicture Prepare(const Variant& variant, const RunOptions& options, const char* source, const char* target,
                        platform::Executor& strips, int32_t maxPages, platform::MemoryBudget* budget)
{
    PreparedPicture prepared;
    if (!HasTifExtension(source)) {
        prepared.stage = PreparedPicture::Skipped;  // left untouched
        return prepared;
    }
    prepared.stage = PreparedPicture::SourceFailed;

    // The directory entry gives the file's date.
    platform::FindData found;
    platform::FindSearch* search = platform::Current().FindFirst(source, &found);
    if (!search) {
        prepared.status = kImageOpenError;
        return prepared;
    }
    platform::Current().FindClose(search);
    prepared.sourceBytes = found.size;

    TiffFile* opened = nullptr;
    prepared.status = TiffOpenReadPages(source, &opened);
    if (prepared.status != kImageOk)
        return prepared;
    TiffFileOwner file(opened);
    // The whole chain is walked first: a chain that loops or cannot be read
    // fails the file before any target is made.
    prepared.status = TiffCountPages(file.get(), &prepared.pages);
    if (prepared.status == kImageOk && prepared.pages == 0)
        prepared.status = kImageNoImage;
    if (prepared.status != kImageOk)
        return prepared;
    if (prepared.pages > maxPages) {
        prepared.stage = PreparedPicture::NameTaken;
        prepared.failedPage = maxPages + 1;
        return prepared;
    }

    TiffPageCursor cursor;
    TiffStartPages(file.get(), &cursor);
    for (int32_t k = 1; k <= prepared.pages; ++k) {
        prepared.failedPage = k;
        bool more = false;
        prepared.status = TiffNextPage(file.get(), &cursor, &more);
        if (prepared.status == kImageOk && !more)
            prepared.status = kImageReadError;  // the file changed since its pages were counted
        char pageTarget[platform::kMaxPath];
        if (prepared.status == kImageOk && !PageTargetPath(target, k, pageTarget))
            prepared.status = kImageOpenError;
        if (prepared.status != kImageOk) {
            prepared.stage = PreparedPicture::SourceFailed;
            break;
        }
        PreparePage(variant, file.get(), cursor.directory, found.dosDate, pageTarget, strips, budget,
                    options.verifyTargets, options.dryRun, &prepared);
        if (prepared.stage != PreparedPicture::Written)
            break;
        if (!options.dryRun)  // an analysis made no file a failure would have to remove
            prepared.pagesWritten = k;
    }
    if (prepared.stage != PreparedPicture::Written) {
        // The file fails as a whole: the pages already made go.
        RemovePageTargets(target, prepared.pagesWritten);
        prepared.pagesWritten = 0;
        return prepared;
    }
    prepared.failedPage = 0;
    return prepared;
}

// The path a report line names: with the page when the file has several.
std::string WithPage(const char* path, const PreparedPicture& prepared)
{
    std::string text(path);
    if (prepared.pages > 1 && prepared.failedPage > 0)
        text += " : page " + std::to_string(prepared.failedPage);
    return text;
}

}  // namespace

PreparedPicture PrepareXrayFile(const RunOptions& options, const char* source, const char* target,
                                platform::Executor& strips, int32_t maxPages, platform::MemoryBudget* budget)
{
    return Prepare(kXrayVariant, options, source, target, strips, maxPages, budget);
}

PreparedPicture PrepareImageFile(const RunOptions& options, const char* source, const char* target,
                                 platform::Executor& strips, int32_t maxPages, platform::MemoryBudget* budget)
{
    return Prepare(kImageVariant, options, source, target, strips, maxPages, budget);
}

int FinishUnwritten(Run& run, const PreparedPicture& prepared, const char* source, const char* target)
{
    switch (prepared.stage) {
    case PreparedPicture::Skipped:
    case PreparedPicture::Written:
        break;
    case PreparedPicture::SourceFailed:
        return Failed(run.Report, prepared.status, WithPage(source, prepared).c_str());
    case PreparedPicture::TargetFailed: {
        // A partial target stays.
        char pageTarget[platform::kMaxPath];
        const char* path = PageTargetPath(target, prepared.failedPage, pageTarget) ? pageTarget : target;
        return Failed(run.Report, prepared.status, WithPage(path, prepared).c_str());
    }
    case PreparedPicture::NameTaken: {
        char pageTarget[platform::kMaxPath];
        ReportNameTaken(run.Report, WithPage(source, prepared).c_str(),
                        PageTargetPath(target, prepared.failedPage, pageTarget) ? pageTarget : target);
        return kConvertFailed;
    }
    case PreparedPicture::TooLarge:
        ReportTooLarge(run.Report, WithPage(source, prepared).c_str(), prepared.memoryBound, run.Memory.Limits().limit);
        return kConvertFailed;
    }
    return kConvertDone;
}

bool StopsTheRun(const PreparedPicture& prepared)
{
    return (prepared.stage == PreparedPicture::SourceFailed || prepared.stage == PreparedPicture::TargetFailed) &&
           prepared.status == kImageWriteError;
}

int FinishPicture(Run& run, const PreparedPicture& prepared, const char* source, const char* target)
{
    HandOverBatch batch(run);
    const size_t place = batch.AddPrepared(prepared, source, target);
    batch.MakeDurable();
    return batch.Finish(place);
}

int FinishResumedPicture(Run& run, const JournalPicture& record, const char* target, bool sourceLeft)
{
    HandOverBatch batch(run);
    const size_t place = batch.AddResumed(record, target, sourceLeft);
    batch.MakeDurable();
    return batch.Finish(place);
}

std::vector<std::string> HandOverLines(const PreparedPicture& prepared, const char* source)
{
    std::vector<std::string> lines;
    if (prepared.deep)
        lines.push_back(std::string(source) + " : converti en 8 bits (16 bits \xE0 l'origine)\n");
    return lines;
}

void WriteHandOverLines(RunReport& report, const JournalPicture& record)
{
    for (const std::string& line : record.reportLines)
        report.Printf("%s", line.c_str());
}

void DiscardPicture(const PreparedPicture& prepared, const char* target)
{
    RemovePageTargets(target, prepared.pagesWritten);
    char pageTarget[platform::kMaxPath];
    if (prepared.targetCreated && PageTargetPath(target, std::max(prepared.failedPage, 1), pageTarget))
        platform::Current().Remove(pageTarget);
}

uint64_t TargetFileBound(int32_t width, int32_t height, bool colour, int32_t descriptionLength)
{
    // A directory of at most 16 entries (2 + 16 x 12 + 4 bytes) and its
    // values: two offsets per strip, the description, the resolutions and
    // the colour depths, with room for alignment.
    constexpr uint64_t kDirectoryBytes = 256;
    constexpr uint64_t kHeaderBytes = 8;
    // The encoder emits one code per string of at least one byte, at most
    // 12 bits wide, a Clear when its table fills (after 3836 codes) and a
    // Clear and an end code per strip.
    constexpr uint64_t kCodesPerClear = 2048;  // fewer than the real 3836: a looser bound
    constexpr uint64_t kCodeBits = 12;
    const int bits = colour ? 24 : 8;
    const uint64_t rowBytes = TiffRowBytes(bits, width);
    const uint64_t rows = static_cast<uint64_t>(std::max(height, 0));
    const uint32_t rowsPerStrip = TiffRowsPerStrip(height, rowBytes);
    const uint64_t strips = rowsPerStrip > 0 ? (rows + rowsPerStrip - 1) / rowsPerStrip : 0;
    const int32_t factor = ReductionFactor(width, height);
    const auto description = static_cast<uint64_t>(std::max(descriptionLength, 0));

    uint64_t full = rowBytes * rows;
    if (colour || factor > 1) {
        // LZW, strip by strip: each strip's codes round up to a whole byte.
        const uint64_t codes = full + full / kCodesPerClear + strips * 3;
        full = (codes * kCodeBits + 7) / 8 + strips;
    }
    uint64_t total = kHeaderBytes + kDirectoryBytes + strips * 8 + description + full;
    if (colour || factor > 1) {
        const int32_t w = ReducedSide(width, factor);
        const int32_t h = ReducedSide(height, factor);
        const uint64_t reducedRows = static_cast<uint64_t>(h);
        const uint64_t reducedRowBytes = TiffRowBytes(bits, w);
        const uint32_t reducedRowsPerStrip = TiffRowsPerStrip(h, reducedRowBytes);
        const uint64_t reducedStrips = (reducedRows + reducedRowsPerStrip - 1) / reducedRowsPerStrip;
        total += kDirectoryBytes + reducedStrips * 8 + description + reducedRowBytes * reducedRows;
    }
    return total;
}

uint64_t PageMemoryBound(const TiffImagePlan& plan, bool colour, bool enlargeSmall, int32_t writerThreads)
{
    // The plan, the source and target files' objects and small buffers.
    constexpr uint64_t kFixed = 2 * sizeof(TiffFile) + sizeof(TiffImagePlan) + (64u << 10);
    const int32_t bits = colour ? 24 : 8;
    auto pictureBytes = [bits](int64_t w, int64_t h) {
        return kDibHeaderSize + (bits == 8 ? kDibGrayTableSize : 0) + static_cast<uint64_t>(DibStride(w, bits) * h);
    };
    int64_t w = plan.width;
    int64_t h = plan.height;
    // A turned page's stored rows wait a block at a time while it is read.
    const uint64_t turned = plan.orientation >= 5 ? static_cast<uint64_t>(std::min(kTurnBlockRows, plan.height)) *
                                                        static_cast<uint64_t>(w) * (bits / 8)
                                                  : 0;
    if (plan.orientation >= 5)
        std::swap(w, h);
    uint64_t pictures = pictureBytes(w, h);
    if (enlargeSmall && w * h < kSmallPicturePixels) {
        // Both pictures while the doubling runs, and its column and row tables.
        w *= 2;
        h *= 2;
        pictures += pictureBytes(w, h) + 2 * sizeof(int16_t) * static_cast<uint64_t>(w + h);
    }
    constexpr int32_t kDescription = kXrayHeaderLayout.size;  // the larger block
    const auto tw = static_cast<int32_t>(w);
    const auto th = static_cast<int32_t>(h);
    // Reading the target back holds one of its strips as stored and decoded,
    // the window its strips are read through and one reduced row.
    const uint64_t readBack =
        TiffWriteMemoryBound(bits, tw, th, kDescription, 1) + kReadWindowBytes + static_cast<uint64_t>(tw) * 3 + (1u << 20);
    const uint64_t work = std::max({TiffPlanMemoryBound(plan) + turned,
                                    TiffWriteMemoryBound(bits, tw, th, kDescription, writerThreads), readBack});
    return pictures + work + kFixed;
}

void ReportTooLarge(RunReport& report, const char* what, uint64_t bound, uint64_t limit)
{
    report.Printf("%s : image trop grande pour la m\xE9moire de cet ordinateur (%s n\xE9" "cessaires, %s au plus)\n",
                  what, ReportSize(bound).c_str(), ReportSize(limit).c_str());
}

bool PageTargetPath(const char* target, int32_t page, char (&out)[platform::kMaxPath])
{
    const size_t length = std::strlen(target);
    if (page <= 1) {
        if (length >= sizeof out)
            return false;
        std::memcpy(out, target, length + 1);
        return true;
    }
    const char* extension = PathExtension(target);
    const auto stem = static_cast<int>(extension - target);
    const int written = std::snprintf(out, sizeof out, "%.*s-%ld%s", stem, target, static_cast<long>(page), extension);
    return written >= 0 && static_cast<size_t>(written) < sizeof out;
}

void ReportNameTaken(RunReport& report, const char* what, const char* target)
{
    report.Printf("%s : la cible %s est d\xE9j\xE0 le nom d'une autre image\n", what, target);
}

int ConvertXrayFile(Run& run, const char* source, const char* target)
{
    return FinishPicture(run, PrepareXrayFile(run.Options, source, target), source, target);
}

int ConvertImageFile(Run& run, const char* source, const char* target)
{
    return FinishPicture(run, PrepareImageFile(run.Options, source, target), source, target);
}

bool ReportImageStatus(RunReport& report, ImageStatus status, const char* path)
{
    // The catch-all line takes the code after the path; the others ignore it.
    if (const char* format = ImageStatusReportFormat(status))
        report.Printf(format, path, status);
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
    const char* extension = PathExtension(path);
    return EqualIgnoringCase(extension, ".tif") || EqualIgnoringCase(extension, ".tiff");
}

void ReleaseSource(Run& run, const char* source)
{
    if (run.Options.keepSources)
        return;
    const platform::RemoveResult result = platform::Current().RemoveFile(source);
    if (result == platform::RemoveResult::Removed || result == platform::RemoveResult::Missing)
        return;
    const char* why = result == platform::RemoveResult::Denied  ? "acc\xE8s refus\xE9"
                      : result == platform::RemoveResult::InUse ? "fichier ouvert par un autre programme"
                                                                : "erreur du syst\xE8me";
    run.Report.Printf("%s : convertie, mais l'original n'a pu \xEAtre supprim\xE9 (%s)\n", source, why);
    ++run.SourcesLeft;
}
