// What TIFF 6.0 allows in the entries the reader relies on, so that a
// directory that could be read two ways (a tag twice, a value of the wrong
// type or count, a value outside its range) is refused as damage instead of
// being read one way. Each known tag has a rule in a table: the types it may
// have, its count, and the range of its value when it holds one number.
// SHORT and LONG are taken alike wherever the tag holds plain numbers, as
// other readers do: the number is the same either way.
#pragma once

#include <cstdint>

#include "tiff/tiff_directory.h"

// Orientation: kept beside the entries (TiffDirectory::orientation); a value
// outside 1 to 8 is damage, as other readers refuse to take it.
inline constexpr uint16_t kTagOrientation = 274;

// kImageOk, or kImageDamaged when the entry breaks its tag's rule. Tags
// without a rule pass.
ImageStatus TiffCheckEntry(const TiffEntry& entry);

// Tags met so far in one directory: true when `tag` was met before.
class TiffTagsSeen {
public:
    bool Repeated(uint16_t tag)
    {
        uint64_t& word = bits_[tag >> 6];
        const uint64_t bit = uint64_t{1} << (tag & 63);
        const bool seen = (word & bit) != 0;
        word |= bit;
        return seen;
    }

private:
    uint64_t bits_[65536 / 64] = {};
};

// The samples of an image against each other: a BitsPerSample value for
// every sample (SamplesPerPixel, 1 when absent; values beyond are unused), at least the three samples that
// RGB and YCbCr pictures need, and a JPEG picture must say its photometric
// interpretation. kImageOk or kImageDamaged; a missing BitsPerSample is
// left to the caller.
ImageStatus TiffCheckSamples(const TiffDirectory& directory);

// The photometric interpretation against the samples, for pictures planned
// for a form (rows as stored are taken as they are): no more samples than
// its colours and the declared extra samples, but for RGB, whose first
// undeclared extra sample is alpha. A missing Photometric counts as one
// colour. kImageOk or kImageDamaged.
ImageStatus TiffCheckPhotometric(const TiffDirectory& directory);

// The sample value bounds of floating-point pictures, SMinSampleValue and
// SMaxSampleValue: the reader does not use them and keeps no entry of them,
// but other readers refuse a picture whose bound has another count than its
// samples. Their counts are taken as the directory is read and checked here
// against its SamplesPerPixel (1 when absent); 0: no such entry.
inline constexpr uint16_t kTagMinSampleValue = 280;  // checked as the directory is read too (tiff_directory_reader.cpp)
inline constexpr uint16_t kTagMaxSampleValue = 281;
inline constexpr uint16_t kTagSMinSampleValue = 340;
inline constexpr uint16_t kTagSMaxSampleValue = 341;
ImageStatus TiffCheckSampleBounds(const TiffDirectory& directory, uint32_t minCount, uint32_t maxCount);

// The chunk tables against each other: as many byte counts as offsets, for
// strips and for tiles. kImageOk or kImageDamaged.
ImageStatus TiffCheckChunkTables(const TiffDirectory& directory);
