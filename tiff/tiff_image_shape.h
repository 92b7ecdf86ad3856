// What every row of an image looks like, checked once from its directory:
// size, depth, sample layout and the stored bytes of a row.
#pragma once

#include <cstdint>

#include "tiff/tiff_directory.h"

inline constexpr uint32_t kMaxBufferBytes = 0x7FFFFFFF;
inline constexpr uint32_t kColourPlanes = 3;

// What every row of an image looks like, checked once.
struct ImageShape {
    int32_t width;
    int32_t height;
    int32_t bits;
    uint32_t rowBytes;
    bool separatePlanes;  // each sample in a plane of its own chunks
    uint32_t pixelBits;   // stored bits of one pixel (of one plane's sample for separate planes)
    uint32_t samples;     // samples of one pixel
    bool wordSamples;     // Predictor 2 works on 16-bit samples, not on bytes
    bool planned = false;  // rows as the TIFF stores them (a plan's), not this system's own row model
};

// Size, depth and sample layout of an image. A layout whose rows this reader
// would deliver wrongly is refused here: sample counts that disagree with
// BitsPerSample, separate planes of anything but three 8-bit samples, rows
// too long to address.
ImageStatus CheckImageShape(TiffFile* file, const TiffDirectory& directory, ImageShape* shape);

// The directory of the image of `subfileType` (see TiffFindImage) and its
// shape; kImageNoImage when there is none.
ImageStatus FindShapedImage(TiffFile* file, uint32_t subfileType, const TiffDirectory** directory, ImageShape* shape);
