// The shape of an image's rows from its directory.
#include "tiff/tiff_image_shape.h"

#include "tiff/tiff_file_reads.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_tag_rules.h"

namespace {

// True when the three BitsPerSample values of a colour image are all 8.
bool EightBitSamples(TiffFile* file, const TiffDirectory& directory)
{
    // Three SHORTs take six bytes, more than the four an entry holds itself, so the entry's value
    // is a file offset; reading them moves the file position.
    const TiffEntry* entry = TiffFindEntry(directory, kTagBitsPerSample);
    uint8_t values[6];
    if (!entry || entry->count != 3 || entry->type != kTiffShort ||
        FileSeek(entry->value, file->handle) != entry->value || !ReadExactly(values, sizeof values, file->handle))
        return false;
    return TiffLoad16(file, values) == 8 && TiffLoad16(file, values + 2) == 8 && TiffLoad16(file, values + 4) == 8;
}

}  // namespace

// Fills the shape only when every check passes; on a refusal it is left as it was.
ImageStatus CheckImageShape(TiffFile* file, const TiffDirectory& directory, ImageShape* shape)
{
    // A size above 0x7FFFFFFF turns negative in the cast, so the test for less than 1 refuses it
    // too.
    const auto width = static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth));
    const auto height = static_cast<int32_t>(TiffGetValue(directory, kTagImageLength));
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    if (TiffCheckSamples(directory) != kImageOk || TiffCheckChunkTables(directory) != kImageOk)
        return kImageDamaged;
    const int32_t bits = TiffGetBitsPerSample(file, directory);
    if (bits == 0)
        return kImageUnknownFormat;
    const uint32_t samples = TiffFindEntry(directory, kTagBitsPerSample)->count;
    // One sample per pixel, or no PlanarConfiguration entry, counts as contiguous.
    const bool separate = samples > 1 && TiffFindEntry(directory, kTagPlanarConfiguration) &&
                          TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarContig;
    if (separate && (TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarSeparate ||
                     samples != kColourPlanes || !EightBitSamples(file, directory)))
        return kImageUnknownFormat;
    // Kept in 64 bits until the limit is checked, so the narrowing below loses nothing.
    const uint64_t rowBytes = TiffRowBytes(bits, width);
    if (rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    // Rounds up to whole bytes: 1 bit gives 1 byte and 8 pixelBits, 24 bits give 3 bytes and 24.
    const auto pixelBytes = static_cast<uint32_t>((bits + 7) / 8);
    *shape = {width, height, bits, static_cast<uint32_t>(rowBytes), separate,
              separate ? 8 : 8 * pixelBytes, samples, false};
    return kImageOk;
}

ImageStatus FindShapedImage(TiffFile* file, uint32_t subfileType, const TiffDirectory** directory, ImageShape* shape)
{
    const int32_t k = TiffFindImage(file, subfileType);
    if (k < 0)
        return kImageNoImage;
    *directory = &file->directories[k];
    return CheckImageShape(file, **directory, shape);
}
