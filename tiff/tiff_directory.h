// The TIFF directory model shared by the reader and the writer: 12-byte
// entries, a directory of at most 38 of them, the table of the 38 tags this
// system knows, the 8-byte header and the TiffFile that holds an open file's
// directories. The writer writes little-endian files; the reader takes both
// byte orders and keeps every entry in the little-endian model below.
//
// A directory is used in one of two layouts:
// - built (writer): entries in slots 0..entryCount-1, sorted by tag;
// - read (reader): each known tag in the slot of its TiffKnownTags row, other
//   slots zero; entryCount is the count found in the file, dropped tags
//   included. Such a directory is never written back.
// Lookups scan every slot, so they work on both.
#pragma once

#include <cstdint>
#include <memory>

#include "base/file_io.h"

// Field types of TIFF 6.0 that have a size here.
enum TiffType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffUndefined = 7,  // bytes, as JPEGTables holds them
};

enum TiffTag : uint16_t {
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometricInterpretation = 262,
    kTagFillOrder = 266,
    kTagImageDescription = 270,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagPageNumber = 297,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagInkSet = 332,
    kTagExtraSamples = 338,
    kTagSampleFormat = 339,
    kTagJpegTables = 347,
    kTagJpegProc = 512,
    kTagJpegInterchangeFormat = 513,
    kTagJpegInterchangeFormatLength = 514,
    kTagJpegQTables = 519,
    kTagJpegDcTables = 520,
    kTagJpegAcTables = 521,
    kTagYCbCrSubSampling = 530,
    kTagPrivate80BC = 32956,  // private tag: kept when read, never interpreted
};

enum : uint16_t {
    kCompressionNone = 1,
    kCompressionCcittRle = 2,  // Modified Huffman
    kCompressionCcittT4 = 3,
    kCompressionCcittT6 = 4,
    kCompressionLzw = 5,
    kCompressionOldJpeg = 6,
    kCompressionJpeg = 7,
    kCompressionDeflate = 8,
    kCompressionPackBits = 32773,
    kCompressionDeflateOld = 32946,  // the same zlib streams under an older number
    kPredictorNone = 1,
    kPredictorHorizontal = 2,
    kPhotometricWhiteIsZero = 0,
    kPhotometricBlackIsZero = 1,
    kPhotometricRgb = 2,
    kPhotometricPalette = 3,
    kPhotometricSeparated = 5,  // CMYK with InkSet 1
    kPhotometricYCbCr = 6,
    kPlanarContig = 1,
    kPlanarSeparate = 2,
    kResolutionUnitInch = 2,
};

// One directory entry, the same 12 bytes as in a little-endian file. value
// holds the data itself when it takes 4 bytes or fewer, packed from the first
// byte (a single SHORT is the low half, a second SHORT the high half), else
// its file offset. Entries of a big-endian file are turned into this model
// when read; the tables they point at stay in the file's byte order.
struct TiffEntry {
    uint16_t tag;  // 0: empty slot
    uint16_t type;
    uint32_t count;
    uint32_t value;
};
static_assert(sizeof(TiffEntry) == 12);
inline constexpr uint32_t kTiffEntrySize = 12;

inline constexpr int kTiffMaxEntries = 38;
inline constexpr int kTiffMaxImages = 32;

struct TiffDirectory {
    uint16_t entryCount;
    TiffEntry entries[kTiffMaxEntries];
    uint32_t nextOffset;  // file offset of the next image's directory, 0 for the last
    uint16_t orientation = 1;  // read layout: the Orientation value (1 to 8), 1 when absent
};

struct TiffKnownTag {
    uint16_t tag;
    uint16_t type;  // type given to the entry when the writer creates it
};

// The tags this system knows, in ascending order; the reader keeps only these,
// each in the slot of its row.
inline constexpr TiffKnownTag TiffKnownTags[kTiffMaxEntries] = {
    {kTagNewSubfileType, kTiffLong},
    {kTagImageWidth, kTiffLong},
    {kTagImageLength, kTiffLong},
    {kTagBitsPerSample, kTiffShort},
    {kTagCompression, kTiffShort},
    {kTagPhotometricInterpretation, kTiffShort},
    {kTagFillOrder, kTiffShort},
    {kTagImageDescription, kTiffAscii},
    {kTagModel, kTiffAscii},
    {kTagStripOffsets, kTiffLong},
    {kTagSamplesPerPixel, kTiffShort},
    {kTagRowsPerStrip, kTiffLong},
    {kTagStripByteCounts, kTiffLong},
    {kTagXResolution, kTiffRational},
    {kTagYResolution, kTiffRational},
    {kTagPlanarConfiguration, kTiffShort},
    {kTagT4Options, kTiffLong},
    {kTagT6Options, kTiffLong},
    {kTagResolutionUnit, kTiffShort},
    {kTagPageNumber, kTiffShort},
    {kTagPredictor, kTiffShort},
    {kTagColorMap, kTiffShort},
    {kTagTileWidth, kTiffLong},
    {kTagTileLength, kTiffLong},
    {kTagTileOffsets, kTiffLong},
    {kTagTileByteCounts, kTiffLong},
    {kTagInkSet, kTiffShort},
    {kTagExtraSamples, kTiffShort},
    {kTagSampleFormat, kTiffShort},
    {kTagJpegTables, kTiffUndefined},
    {kTagJpegProc, kTiffShort},
    {kTagJpegInterchangeFormat, kTiffLong},
    {kTagJpegInterchangeFormatLength, kTiffLong},
    {kTagJpegQTables, kTiffLong},
    {kTagJpegDcTables, kTiffLong},
    {kTagJpegAcTables, kTiffLong},
    {kTagYCbCrSubSampling, kTiffShort},
    {kTagPrivate80BC, kTiffAscii},
};

// Row of a tag in TiffKnownTags, or -1 for a tag the system does not know.
constexpr int TiffKnownTagRow(uint16_t tag)
{
    for (int row = 0; row < kTiffMaxEntries; ++row)
        if (TiffKnownTags[row].tag == tag)
            return row;
    return -1;
}

// Strips of one image the writer writes; the reader takes any number.
inline constexpr int32_t kTiffMaxStrips = 1024;
// Row numbers travel to the row callbacks as 16-bit values.
inline constexpr int32_t kTiffMaxRows = 65535;

inline constexpr uint32_t kTiffHeaderSize = 8;
inline constexpr uint16_t kTiffMagic = 42;

// One open TIFF file with its directories, for reading or writing.
struct TiffFile {
    FileHandle handle;
    bool bigEndian;      // reader: the header's byte-order mark is "MM"
    uint32_t endOffset;  // writer: where the next bytes go (the file's size)
    uint8_t header[kTiffHeaderSize];
    int32_t imageCount;  // directories held; for the writer, images completed
    TiffDirectory directories[kTiffMaxImages];
};

// Allocates a zero-filled TiffFile with MemAlloc; null when memory runs out.
TiffFile* TiffAllocFile();
// Closes the handle and frees the object; null is ignored. 0, or -10 when the
// handle could not be closed (for a file written, its last bytes may be lost).
ImageStatus TiffClose(TiffFile* file);

// Owner that closes the file when it goes out of scope.
struct TiffFileCloser {
    void operator()(TiffFile* file) const { TiffClose(file); }
};
using TiffFileOwner = std::unique_ptr<TiffFile, TiffFileCloser>;

// A new TiffFile holding `handle`; when memory runs out the handle is
// closed and the result is -5.
ImageStatus TiffAdoptHandle(FileHandle handle, TiffFileOwner* out);

// Offset of directory k: the header's first-directory offset for k = 0, the
// next-directory offset of directory k - 1 for 1 <= k <= image count (k equal
// to the image count is the directory being written), 0 otherwise.
uint32_t TiffDirectoryOffset(const TiffFile* file, int32_t k);

// 16- and 32-bit numbers of the file's tables in its byte order.
uint16_t TiffLoad16(const TiffFile* file, const uint8_t* p);
uint32_t TiffLoad32(const TiffFile* file, const uint8_t* p);

// Bytes per value of a field type, 0 for a type outside 1..5 and 7.
uint32_t TiffTypeSize(int type);
// Type size times count; saturates at 0xFFFFFFFF instead of wrapping, so a
// huge count can never pass for data held inside the entry.
uint32_t TiffEntryDataSize(const TiffEntry& entry);
// True when the entry's data lives elsewhere in the file (more than 4 bytes).
bool TiffEntryIsExternal(const TiffEntry& entry);
// Entry count x 12 + 6: the directory's size in the file.
uint32_t TiffDirectorySize(const TiffDirectory& directory);

// First slot holding the tag, or null.
const TiffEntry* TiffFindEntry(const TiffDirectory& directory, uint16_t tag);
TiffEntry* TiffFindEntry(TiffDirectory& directory, uint16_t tag);
// The tag's raw value field; 0 when the tag is absent.
uint32_t TiffGetValue(const TiffDirectory& directory, uint16_t tag);

// Inserts or replaces the tag's entry in a built-layout directory, keeping the
// slots sorted; the type comes from TiffKnownTags (LONG for other tags).
// False, and nothing changed, when a new tag finds the directory full.
bool TiffSetEntry(TiffDirectory* directory, uint16_t tag, uint32_t count, uint32_t value);

// Bits of one pixel across its samples: 6, 8, 12 or 16 for one BitsPerSample
// value; 16 or 24 for three SHORT values that add up to it. 0 when the entry
// is missing, describes another layout, or its values cannot be read.
int32_t TiffGetBitsPerSample(TiffFile* file, const TiffDirectory& directory);

// Bytes of one delivered or supplied row: whole bytes per pixel times width.
inline constexpr uint64_t TiffRowBytes(int32_t bits, int64_t width)
{
    return static_cast<uint64_t>((bits + 7) / 8) * static_cast<uint64_t>(width);
}
