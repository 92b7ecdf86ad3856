// The plan of one image: its size, samples, storage and the pixel form it
// is delivered in, decided once from its directory, and the memory reading
// it takes at most.
#include "tiff/tiff_reader.h"

#include <algorithm>

#include "tiff/tiff_file_reads.h"
#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_read_window.h"
#include "tiff/tiff_storage_rules.h"
#include "tiff/tiff_tag_rules.h"

namespace {

constexpr uint32_t kMaxPaletteBits = 8;
constexpr uint32_t kSampleFormatUint = 1;
constexpr uint32_t kInkSetCmyk = 1;
constexpr uint32_t kFillOrderReversed = 2;

// The first `wanted` SHORT values of an entry (all when 0), at most `max`,
// from the entry itself or the file.
bool ReadShorts(TiffFile* file, const TiffEntry& entry, uint32_t max, uint16_t* out, uint32_t wanted = 0)
{
    const uint32_t count = wanted == 0 ? entry.count : wanted;
    if (entry.type != kTiffShort || count == 0 || count > entry.count || count > max)
        return false;
    if (!TiffEntryIsExternal(entry)) {
        out[0] = static_cast<uint16_t>(entry.value);
        if (count == 2)
            out[1] = static_cast<uint16_t>(entry.value >> 16);
        return true;
    }
    uint8_t bytes[2 * 3 * 256];
    if (FileSeek(entry.value, file->handle) != entry.value || !ReadExactly(bytes, 2 * count, file->handle))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = TiffLoad16(file, bytes + 2 * i);
    return true;
}

// The one value of a per-sample tag (BitsPerSample, SampleFormat): given once
// or once per sample (values beyond the samples unused), every value the
// same. 0 when they differ or cannot be read.
uint32_t SameForEverySample(TiffFile* file, const TiffEntry& entry, uint32_t samples)
{
    constexpr uint32_t kMaxSamples = 8;
    uint16_t values[kMaxSamples];
    const uint32_t count = entry.count == 1 ? 1 : samples;
    if ((entry.count != 1 && entry.count < samples) || !ReadShorts(file, entry, kMaxSamples, values, count))
        return 0;
    for (uint32_t i = 1; i < count; ++i)
        if (values[i] != values[0])
            return 0;
    return values[0];
}

// Palette: the high byte of each of the 2^bits entries of red, then green,
// then blue. The colormap must hold exactly 3 x 2^bits entries.
ImageStatus ReadColormap(TiffFile* file, const TiffDirectory& directory, TiffImagePlan* plan)
{
    const TiffEntry* entry = TiffFindEntry(directory, kTagColorMap);
    const uint32_t colours = 1u << plan->pixels.bits;
    uint16_t map[3 * 256];
    if (!entry || entry->count != 3 * colours || !ReadShorts(file, *entry, 3 * 256, map))
        return kImageUnknownFormat;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < colours; ++i)
            plan->pixels.colormap[c][i] = static_cast<uint8_t>(map[c * colours + i] >> 8);
    if (plan->form == TiffPixelForm::Gray8)
        for (uint32_t i = 0; i < colours; ++i)
            if (map[i] != map[colours + i] || map[i] != map[2 * colours + i])
                return kImageUnknownFormat;
    return kImageOk;
}

// Samples, depth, photometric interpretation and extra samples of a
// directory that is not JPEG-compressed.
ImageStatus PlanSamples(TiffFile* file, const TiffDirectory& directory, TiffImagePlan* plan)
{
    TiffPixelPlan& pixels = plan->pixels;
    const TiffEntry* bitsEntry = TiffFindEntry(directory, kTagBitsPerSample);
    const uint32_t samples =
        TiffFindEntry(directory, kTagSamplesPerPixel) ? TiffGetValue(directory, kTagSamplesPerPixel) : 1;
    if (samples == 0 || samples > 8)
        return kImageUnknownFormat;
    // Without BitsPerSample a sample is one bit, as TIFF 6.0 defaults it.
    const uint32_t bits = bitsEntry ? SameForEverySample(file, *bitsEntry, samples) : 1;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return kImageUnknownFormat;
    if (const TiffEntry* format = TiffFindEntry(directory, kTagSampleFormat))
        if (SameForEverySample(file, *format, samples) != kSampleFormatUint)
            return kImageUnknownFormat;  // signed or floating-point samples
    pixels.bits = bits;
    pixels.samples = samples;
    pixels.bigEndian = file->bigEndian;

    const bool hasPhotometric = TiffFindEntry(directory, kTagPhotometricInterpretation) != nullptr;
    // Without Photometric, fax pages are min-is-white, as other readers
    // take them (black is what the fax codes mark); other gray is min-is-black.
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    const bool fax = compression == kCompressionCcittRle || compression == kCompressionCcittT4 ||
                     compression == kCompressionCcittT6;
    const uint32_t photometric = hasPhotometric ? TiffGetValue(directory, kTagPhotometricInterpretation)
                                 : samples >= 3 ? uint32_t{kPhotometricRgb}
                                 : fax          ? uint32_t{kPhotometricWhiteIsZero}
                                                : uint32_t{kPhotometricBlackIsZero};
    switch (photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
        pixels.kind = TiffPixelKind::Gray;
        pixels.minIsWhite = photometric == kPhotometricWhiteIsZero;
        // libtiff shows gray beside extra samples in 8 bits only.
        if (bits != 8 && samples != 1)
            return kImageUnknownFormat;
        break;
    case kPhotometricPalette: {
        pixels.kind = TiffPixelKind::Palette;
        // An 8-bit index followed by one extra sample in the same pixel is
        // shown by libtiff's RGBA reader as the palette's colour alone; it
        // shows no other palette layout with extra samples.
        const bool contiguous = !TiffFindEntry(directory, kTagPlanarConfiguration) ||
                                TiffGetValue(directory, kTagPlanarConfiguration) == kPlanarContig;
        if (bits > kMaxPaletteBits || (samples != 1 && !(samples == 2 && bits == 8 && contiguous)))
            return kImageUnknownFormat;
        break;
    }
    case kPhotometricRgb:
        pixels.kind = TiffPixelKind::Rgb;
        if (bits < 8)
            return kImageUnknownFormat;
        break;
    case kPhotometricSeparated:
        pixels.kind = TiffPixelKind::Cmyk;
        if (bits != 8 || (TiffFindEntry(directory, kTagInkSet) && TiffGetValue(directory, kTagInkSet) != kInkSetCmyk))
            return kImageUnknownFormat;
        break;
    default:
        return kImageUnknownFormat;
    }
    const uint32_t colours = TiffColourSamples(pixels.kind);
    if (samples < colours)
        return kImageUnknownFormat;
    if (samples > colours) {
        // The first extra sample may be alpha; the others are dropped. An
        // unspecified (or undeclared) first extra sample of an RGB picture
        // shows as associated alpha in other readers: it is taken so.
        // libtiff's RGBA reader premultiplies unassociated alpha in RGB
        // only: a gray picture's shows as associated, a CMYK or palette
        // picture's alpha not at all; each is taken as libtiff shows it.
        uint16_t extra[8] = {};
        const TiffEntry* entry = TiffFindEntry(directory, kTagExtraSamples);
        if (entry && !ReadShorts(file, *entry, 8, extra))
            return kImageUnknownFormat;
        // Other readers refuse the directory for any value but 0, 1 and 2.
        for (uint32_t i = 0; entry && i < std::min<uint32_t>(entry->count, 8); ++i)
            if (extra[i] > 2)
                return kImageDamaged;
        const bool rgb = pixels.kind == TiffPixelKind::Rgb;
        const bool shown = rgb || pixels.kind == TiffPixelKind::Gray;
        pixels.alpha = !shown          ? TiffAlpha::None
                       : extra[0] == 1 ? TiffAlpha::Associated
                       : extra[0] == 2 ? (rgb ? TiffAlpha::Unassociated : TiffAlpha::Associated)
                       : rgb           ? TiffAlpha::Associated
                                       : TiffAlpha::None;
    }
    plan->deep = pixels.kind == TiffPixelKind::Gray && bits == 16;
    plan->pixelBits = bits * samples;
    if (pixels.kind == TiffPixelKind::Palette)
        return ReadColormap(file, directory, plan);
    return kImageOk;
}

}  // namespace

namespace {

// One pass over a directory: what the rules look at and the plan they fill.
struct PlanPass {
    TiffFile* file;
    const TiffDirectory& directory;
    TiffImagePlan& plan;
    uint32_t compression;
    bool jpeg;          // Compression 6 or 7: the decoder delivers gray or colour itself
    ImageShape shape{};  // JPEG: the rows as CheckImageShape finds them
};

ImageStatus Size(PlanPass& pass)
{
    const auto width = static_cast<int32_t>(TiffGetValue(pass.directory, kTagImageWidth));
    const auto height = static_cast<int32_t>(TiffGetValue(pass.directory, kTagImageLength));
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    pass.plan.width = width;
    pass.plan.height = height;
    return kImageOk;
}

ImageStatus SamplesAgree(PlanPass& pass)
{
    return TiffCheckSamples(pass.directory) == kImageOk ? kImageOk : kImageDamaged;
}

ImageStatus PhotometricAgrees(PlanPass& pass)
{
    return TiffCheckPhotometric(pass.directory) == kImageOk ? kImageOk : kImageDamaged;
}

ImageStatus ChunkTablesAgree(PlanPass& pass)
{
    return TiffCheckChunkTables(pass.directory) == kImageOk ? kImageOk : kImageDamaged;
}

// The JPEG paths deliver 8-bit gray or red, green, blue themselves.
ImageStatus JpegDepth(PlanPass& pass)
{
    const ImageStatus status = CheckImageShape(pass.file, pass.directory, &pass.shape);
    if (status != kImageOk)
        return status;
    const int32_t bits = pass.shape.bits;
    if (bits != 8 && bits != 24)
        return kImageUnknownFormat;  // 12-bit JPEG among others
    TiffImagePlan& plan = pass.plan;
    plan.jpeg = true;
    plan.pixels.kind = bits == 8 ? TiffPixelKind::Gray : TiffPixelKind::Rgb;
    plan.pixels.samples = bits == 8 ? 1 : 3;
    plan.pixelBits = static_cast<uint32_t>(bits);
    return kImageOk;
}

ImageStatus Samples(PlanPass& pass)
{
    return PlanSamples(pass.file, pass.directory, &pass.plan);
}

ImageStatus RowLength(PlanPass& pass)
{
    const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(pass.plan.width)} * pass.plan.pixelBits + 7) / 8;
    if (rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    pass.shape.rowBytes = static_cast<uint32_t>(rowBytes);
    return kImageOk;
}

// Separate planes of whole-byte samples, extra samples included.
ImageStatus Planes(PlanPass& pass)
{
    const TiffDirectory& directory = pass.directory;
    if (!TiffFindEntry(directory, kTagPlanarConfiguration) ||
        TiffGetValue(directory, kTagPlanarConfiguration) == kPlanarContig || pass.plan.pixels.samples <= 1)
        return kImageOk;
    if (TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarSeparate || pass.plan.pixels.bits % 8 != 0)
        return kImageUnknownFormat;
    pass.plan.separatePlanes = true;
    return kImageOk;
}

ImageStatus BitOrder(PlanPass& pass)
{
    if (!TiffFindEntry(pass.directory, kTagFillOrder))
        return kImageOk;
    const uint32_t fillOrder = TiffGetValue(pass.directory, kTagFillOrder);
    if (fillOrder != 1 && fillOrder != kFillOrderReversed)
        return kImageUnknownFormat;
    pass.plan.storage.reversedBits = fillOrder == kFillOrderReversed;
    return kImageOk;
}

ImageStatus FaxDepth(PlanPass& pass)
{
    if (!IsCcitt(pass.compression))
        return kImageOk;
    if (pass.plan.pixelBits != 1)
        return kImageUnknownFormat;
    pass.plan.storage.t4Options = TiffGetValue(pass.directory, kTagT4Options);
    pass.plan.storage.t6Options = TiffGetValue(pass.directory, kTagT6Options);
    return kImageOk;
}

// Differencing is defined here on 8- and 16-bit samples only.
ImageStatus PredictorDepth(PlanPass& pass)
{
    const uint32_t compression = pass.compression;
    if (TiffGetValue(pass.directory, kTagPredictor) == kPredictorHorizontal && pass.plan.pixels.bits < 8 &&
        (compression == kCompressionLzw || compression == kCompressionDeflate || compression == kCompressionDeflateOld))
        return kImageUnknownFormat;
    return kImageOk;
}

// The rows as stored, whole, that the storage rules place the chunks into.
void PlannedShape(PlanPass& pass)
{
    const TiffImagePlan& plan = pass.plan;
    ImageShape& shape = pass.shape;
    shape.width = plan.width;
    shape.height = plan.height;
    shape.bits = static_cast<int32_t>(plan.pixelBits);
    shape.separatePlanes = plan.separatePlanes;
    shape.pixelBits = plan.separatePlanes ? plan.pixels.bits : plan.pixelBits;
    shape.samples = plan.pixels.samples;
    shape.wordSamples = plan.pixels.bits == 16;
    shape.planned = true;
}

ImageStatus Storage(PlanPass& pass)
{
    if (!pass.jpeg)
        PlannedShape(pass);
    return TiffPlanStorage(pass.file, pass.directory, pass.shape, &pass.plan.storage, &pass.plan.refusedBy);
}

enum class Applies : uint8_t { Always, Jpeg, NotJpeg };

struct PlanRule {
    // The disagreement with other readers (libtiff first) the rule prevents:
    // what they would show, or fail to show, if the image were read anyway.
    const char* prevents;
    Applies applies;
    ImageStatus (*apply)(PlanPass&);
};

// The one validation pass, in order: the first refusal is the image's
// status. Each rule also fills the part of the plan it decides.
constexpr PlanRule kPlanRules[] = {
    {"no row, or more rows than 16-bit row numbers reach: no picture, or rows numbered twice", Applies::Always,
     Size},
    {"BitsPerSample, SamplesPerPixel and Photometric disagree: other readers take other samples",
     Applies::Always, SamplesAgree},
    {"photometric and samples disagree: libtiff renders another picture", Applies::Always, PhotometricAgrees},
    {"strip and tile tags disagree: other readers locate other chunks", Applies::Always, ChunkTablesAgree},
    {"JPEG of another depth than 8-bit gray or 24-bit colour: the decoder gives other rows", Applies::Jpeg,
     JpegDepth},
    {"samples, depth, format or colours with no faithful place in the form: libtiff shows what we cannot",
     Applies::NotJpeg, Samples},
    {"rows too long to address: no reader here holds one", Applies::NotJpeg, RowLength},
    {"separate planes of samples under a byte: planes other readers split otherwise", Applies::NotJpeg,
     Planes},
    {"FillOrder other than 1 or 2: no bit order to read the samples in", Applies::NotJpeg, BitOrder},
    {"fax compression of a picture that is not bilevel: libtiff refuses it", Applies::NotJpeg, FaxDepth},
    {"Predictor 2 on samples under 8 bits: libtiff refuses to undo it", Applies::NotJpeg, PredictorDepth},
    {"storage: see the storage rules (tiff/tiff_storage_rules.cpp)", Applies::Always, Storage},
};

}  // namespace

ImageStatus TiffPlanImage(TiffFile* file, const TiffDirectory& directory, TiffPixelForm form, TiffImagePlan* plan)
{
    *plan = TiffImagePlan{};
    plan->directory = directory;
    plan->form = form;
    plan->pixels.toGray = form == TiffPixelForm::Gray8;
    plan->orientation = directory.orientation;
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    PlanPass pass{file, plan->directory, *plan, compression,
                  compression == kCompressionOldJpeg || compression == kCompressionJpeg};
    for (const PlanRule& rule : kPlanRules) {
        if ((rule.applies == Applies::Jpeg && !pass.jpeg) || (rule.applies == Applies::NotJpeg && pass.jpeg))
            continue;
        const ImageStatus status = rule.apply(pass);
        if (status != kImageOk) {
            if (!plan->refusedBy)
                plan->refusedBy = rule.prevents;
            return status;
        }
    }
    return kImageOk;
}

uint64_t TiffPlanMemoryBound(const TiffImagePlan& plan)
{
    // Codec state beside the buffers (zlib's window, the fax decoder's
    // change lists, a JPEG comment and tables): well under this.
    constexpr uint64_t kCodecState = 1u << 20;
    constexpr uint64_t kJpegBandRows = 16;
    constexpr uint64_t kJpegBandSamples = 4;  // bytes a pixel in the decoder's band, at most
    const TiffDirectory& directory = plan.directory;
    const auto width = uint64_t{static_cast<uint32_t>(plan.width)};
    const auto height = uint64_t{static_cast<uint32_t>(plan.height)};
    const uint64_t rowBytes = std::max<uint64_t>(plan.storage.rowBytes, (width * plan.pixelBits + 7) / 8);
    // A chunk's pixels: one plane's 8-bit samples, or the pixel as stored.
    const uint64_t chunkPixelBits = plan.separatePlanes ? 8 : plan.pixelBits;
    const bool tiled = TiffFindEntry(directory, kTagTileWidth) != nullptr;
    uint64_t chunkWidth = width;
    uint64_t length = height;
    if (tiled) {
        chunkWidth = TiffGetValue(directory, kTagTileWidth);
        length = TiffGetValue(directory, kTagTileLength);
    } else if (const uint32_t rowsPerStrip = TiffGetValue(directory, kTagRowsPerStrip); rowsPerStrip > 0) {
        length = std::min<uint64_t>(rowsPerStrip, height);
    }
    const uint64_t planes = plan.separatePlanes ? kColourPlanes : 1;
    const uint64_t chunks =
        (tiled ? (width + chunkWidth - 1) / std::max<uint64_t>(chunkWidth, 1) : 1) *
        ((height + length - 1) / std::max<uint64_t>(length, 1)) * planes;
    const uint64_t chunkBytes = length * ((chunkWidth * chunkPixelBits + 7) / 8);
    uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == 0)
        compression = kCompressionNone;
    // Stored bytes: a chunk's on its own, and the window that reads small
    // chunks ahead.
    const uint64_t stored = compression == kCompressionNone ? 0
                            : IsCcitt(compression)          ? 16 * chunkBytes + 65536 + kReadWindowBytes
                                                            : 2 * chunkBytes + 4096 + kReadWindowBytes;
    // Old-style JPEG is one stream read piece by piece, decoded band by band.
    uint64_t bound = 0;
    if (compression != kCompressionOldJpeg)
        bound += length * rowBytes + (tiled || plan.separatePlanes ? chunkBytes : 0) + stored + 2 * 4 * chunks;
    bound += width * 3;                     // a row in the form delivered
    if (plan.jpeg || compression == kCompressionJpeg || compression == kCompressionOldJpeg)
        bound += kJpegBandRows * kJpegBandSamples * (std::max(width, chunkWidth) + 16) + kMaxJpegTablesBytes;
    return bound + kCodecState;
}
