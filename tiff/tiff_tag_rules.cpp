// The rules of the tags the reader relies on, and their checks.
#include "tiff/tiff_tag_rules.h"

#include <cstdint>
#include <utility>

namespace {

constexpr uint16_t Type(TiffType type)
{
    return static_cast<uint16_t>(1u << type);
}

constexpr uint16_t kNumber = Type(kTiffShort) | Type(kTiffLong);
constexpr uint32_t kAny = 0xFFFFFFFFu;
// Any numeric type, BYTE to DOUBLE but ASCII and UNDEFINED.
constexpr uint16_t kAnyNumber = 0x1FFE & ~Type(kTiffAscii) & ~Type(kTiffUndefined);

struct TagRule {
    uint16_t tag;
    uint16_t types;     // bit t set: type t allowed
    uint32_t minCount;
    uint32_t maxCount;
    uint32_t minValue;  // checked when the entry holds one number
    uint32_t maxValue;
    bool privateValues = false;  // values from 32768 up are private extensions: allowed too
};

constexpr uint32_t kPrivateValues = 32768;

constexpr TagRule kRules[] = {
    {kTagNewSubfileType, kNumber, 1, 1, 0, kAny},
    {kTagImageWidth, kNumber, 1, 1, 0, kAny},
    {kTagImageLength, kNumber, 1, 1, 0, kAny},
    {kTagBitsPerSample, kNumber, 1, kAny, 1, kAny},
    {kTagCompression, kNumber, 1, 1, 1, 0xFFFF},  // 0 names no scheme
    {kTagPhotometricInterpretation, kNumber, 1, 1, 0, 10, true},  // TIFF 6.0's and its supplements
    {kTagFillOrder, kNumber, 1, 1, 1, 2},
    {kTagImageDescription, Type(kTiffAscii), 0, kAny, 0, kAny},  // 0: no text
    {kTagModel, Type(kTiffAscii), 0, kAny, 0, kAny},
    {kTagStripOffsets, kNumber, 1, kAny, 0, kAny},
    {kTagOrientation, kNumber, 1, 1, 1, 8},
    {kTagSamplesPerPixel, kNumber, 1, 1, 1, 0xFFFF},
    {kTagRowsPerStrip, kNumber, 1, 1, 1, kAny},
    {kTagStripByteCounts, kNumber, 1, kAny, 0, kAny},
    {kTagXResolution, Type(kTiffRational), 1, 1, 0, kAny},
    {kTagYResolution, Type(kTiffRational), 1, 1, 0, kAny},
    {kTagPlanarConfiguration, kNumber, 1, 1, kPlanarContig, kPlanarSeparate},
    {kTagT4Options, kNumber, 1, 1, 0, kAny},
    {kTagT6Options, kNumber, 1, 1, 0, kAny},
    {kTagResolutionUnit, kNumber, 1, 1, 1, 3},
    {kTagPageNumber, Type(kTiffShort), 1, 2, 0, kAny},  // one value: other readers pass over it
    {kTagPredictor, kNumber, 1, 1, 1, 3},
    {kTagColorMap, Type(kTiffShort), 6, 3 * 65536, 0, kAny},
    {kTagTileWidth, kNumber, 1, 1, 0, kAny},
    {kTagTileLength, kNumber, 1, 1, 0, kAny},
    {kTagTileOffsets, kNumber, 1, kAny, 0, kAny},
    {kTagTileByteCounts, kNumber, 1, kAny, 0, kAny},
    {kTagInkSet, kNumber, 1, 1, 1, 2},
    {kTagExtraSamples, Type(kTiffShort), 1, kAny, 0, 2},
    {kTagSampleFormat, Type(kTiffShort), 1, kAny, 1, 6},
    {kTagJpegTables, Type(kTiffUndefined) | Type(kTiffByte), 1, kAny, 0, kAny},
    {kTagJpegProc, kNumber, 1, 1, 0, kAny},
    {kTagJpegInterchangeFormat, kNumber, 1, 1, 0, kAny},
    {kTagJpegInterchangeFormatLength, kNumber, 1, 1, 0, kAny},
    {kTagJpegQTables, kNumber, 1, kAny, 0, kAny},
    {kTagJpegDcTables, kNumber, 1, kAny, 0, kAny},
    {kTagJpegAcTables, kNumber, 1, kAny, 0, kAny},
    {kTagYCbCrSubSampling, Type(kTiffShort), 2, 2, 0, kAny},
    {kTagSMinSampleValue, kAnyNumber, 1, kAny, 0, kAny},
    {kTagSMaxSampleValue, kAnyNumber, 1, kAny, 0, kAny},
};

// SamplesPerPixel, 1 when absent.
uint32_t SamplesOf(const TiffDirectory& directory)
{
    const TiffEntry* samples = TiffFindEntry(directory, kTagSamplesPerPixel);
    return samples ? samples->value : 1;
}

// The colour samples a photometric interpretation names, as other readers
// count them: a missing entry is taken as min-is-white (1). 0: a value they
// do not know, whose samples they do not count.
uint32_t ColourChannels(const TiffEntry* photometric)
{
    constexpr uint32_t kMask = 4, kLogL = 32844, kLogLuv = 32845, kCieLab = 8, kIccLab = 9, kItuLab = 10;
    switch (photometric ? photometric->value : uint32_t{kPhotometricWhiteIsZero}) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
    case kPhotometricPalette:
    case kMask:
    case kLogL:
        return 1;
    case kPhotometricRgb:
    case kPhotometricYCbCr:
    case kCieLab:
    case kIccLab:
    case kItuLab:
    case kLogLuv:
        return 3;
    case kPhotometricSeparated:
        return 4;
    default:
        return 0;
    }
}

const TagRule* RuleOf(uint16_t tag)
{
    for (const TagRule& rule : kRules)
        if (rule.tag == tag)
            return &rule;
    return nullptr;
}

}  // namespace

ImageStatus TiffCheckEntry(const TiffEntry& entry)
{
    const TagRule* rule = RuleOf(entry.tag);
    if (!rule)
        return kImageOk;
    if (entry.type >= 16 || (rule->types & (1u << entry.type)) == 0 || entry.count < rule->minCount ||
        entry.count > rule->maxCount)
        return kImageDamaged;
    const bool oneNumber = entry.count == 1 && (entry.type == kTiffShort || entry.type == kTiffLong);
    const bool privateValue = rule->privateValues && entry.value >= kPrivateValues && entry.value <= 0xFFFF;
    if (oneNumber && !privateValue && (entry.value < rule->minValue || entry.value > rule->maxValue))
        return kImageDamaged;
    return kImageOk;
}

ImageStatus TiffCheckSamples(const TiffDirectory& directory)
{
    // A JPEG picture without its photometric interpretation has no agreed
    // reading: other readers take it as YCbCr whatever its stream holds.
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    const TiffEntry* photometric = TiffFindEntry(directory, kTagPhotometricInterpretation);
    if ((compression == kCompressionOldJpeg || compression == kCompressionJpeg) && !photometric)
        return kImageDamaged;
    const TiffEntry* bits = TiffFindEntry(directory, kTagBitsPerSample);
    const uint32_t samples = SamplesOf(directory);
    // More values than samples: other readers take the first ones.
    if (bits && bits->count < samples)
        return kImageDamaged;
    // More extra samples than samples: other readers refuse the directory.
    const TiffEntry* extra = TiffFindEntry(directory, kTagExtraSamples);
    if (extra && extra->count > samples)
        return kImageDamaged;
    // RGB or CMYK with fewer colour samples than it has colours once the
    // extra samples are set aside: libtiff shows no picture.
    const uint32_t colours = samples - (extra ? extra->count : 0);
    if (photometric && ((photometric->value == kPhotometricRgb && colours < 3) ||
                        (photometric->value == kPhotometricSeparated && colours < 4)))
        return kImageDamaged;
    if (photometric && (photometric->value == kPhotometricRgb || photometric->value == kPhotometricYCbCr) &&
        samples < 3)
        return kImageDamaged;
    return kImageOk;
}

ImageStatus TiffCheckPhotometric(const TiffDirectory& directory)
{
    // Samples beyond the colour ones that ExtraSamples does not declare:
    // other readers take them as extra samples, so that a colour picture
    // under a gray (or missing) Photometric shows as gray from its first
    // sample. Only an RGB picture keeps its reading (the first such sample
    // is then alpha, see PlanSamples); anywhere else Photometric or
    // SamplesPerPixel is damaged.
    const TiffEntry* photometric = TiffFindEntry(directory, kTagPhotometricInterpretation);
    const TiffEntry* extra = TiffFindEntry(directory, kTagExtraSamples);
    const uint32_t declared = extra ? extra->count : 0;
    const uint32_t colours = ColourChannels(photometric);
    const bool rgb = photometric && photometric->value == kPhotometricRgb;
    if (colours != 0 && SamplesOf(directory) > uint64_t{declared} + colours && !rgb)
        return kImageDamaged;
    return kImageOk;
}

ImageStatus TiffCheckChunkTables(const TiffDirectory& directory)
{
    // One tile side without the other leaves open whether the picture is
    // tiled: other readers take it as tiled with a side of 0.
    const bool tiled = TiffFindEntry(directory, kTagTileWidth) != nullptr;
    if (tiled != (TiffFindEntry(directory, kTagTileLength) != nullptr))
        return kImageDamaged;
    // Other readers keep strip and tile tables in one place, the later
    // entry of the two taking it: tables of the other kind are ambiguous.
    if (TiffFindEntry(directory, tiled ? kTagStripOffsets : kTagTileOffsets) ||
        TiffFindEntry(directory, tiled ? kTagStripByteCounts : kTagTileByteCounts))
        return kImageDamaged;
    const uint32_t height = TiffGetValue(directory, kTagImageLength);
    // Old-style JPEG in strips or tiles shorter than the image: other
    // readers need each to hold whole rows of MCUs (8 rows times the
    // vertical sampling: 1 for gray, YCbCrSubSampling's, 2 by default).
    if (TiffGetValue(directory, kTagCompression) == kCompressionOldJpeg) {
        const TiffEntry* length = TiffFindEntry(directory, tiled ? kTagTileLength : kTagRowsPerStrip);
        if (length && length->value < height) {
            const TiffEntry* sampling = TiffFindEntry(directory, kTagYCbCrSubSampling);
            const uint32_t vertical = SamplesOf(directory) == 1 ? 1 : sampling ? sampling->value >> 16 : 2;
            if (vertical == 0 || length->value == 0 || length->value % (8 * vertical) != 0)
                return kImageDamaged;
            // They decode it strip by strip or tile by tile: each must be in the table.
            uint64_t chunks = (uint64_t{height} + length->value - 1) / length->value;
            if (tiled) {
                const uint32_t width = TiffGetValue(directory, kTagImageWidth);
                const uint32_t side = TiffGetValue(directory, kTagTileWidth);
                chunks *= side == 0 ? 1 : (uint64_t{width} + side - 1) / side;
            }
            const TiffEntry* offsets = TiffFindEntry(directory, tiled ? kTagTileOffsets : kTagStripOffsets);
            if (!offsets || offsets->count < chunks)
                return kImageDamaged;
        }
    }
    // A RowsPerStrip so large that rows plus strip length pass 32 bits:
    // other readers count no strip there (all ones, "one strip", aside).
    const TiffEntry* rowsPerStrip = TiffFindEntry(directory, kTagRowsPerStrip);
    if (!tiled && rowsPerStrip && rowsPerStrip->value != UINT32_MAX &&
        uint64_t{height} + rowsPerStrip->value > UINT32_MAX)
        return kImageDamaged;
    for (const auto& [offsetsTag, countsTag] : {std::pair{kTagStripOffsets, kTagStripByteCounts},
                                                std::pair{kTagTileOffsets, kTagTileByteCounts}}) {
        const TiffEntry* offsets = TiffFindEntry(directory, offsetsTag);
        const TiffEntry* counts = TiffFindEntry(directory, countsTag);
        if (offsets && counts && offsets->count != counts->count)
            return kImageDamaged;
    }
    return kImageOk;
}

ImageStatus TiffCheckSampleBounds(const TiffDirectory& directory, uint32_t minCount, uint32_t maxCount)
{
    const uint32_t samples = SamplesOf(directory);
    for (const uint32_t count : {minCount, maxCount})
        if (count != 0 && count != samples)
            return kImageDamaged;
    return kImageOk;
}
