// The rows of an image read from its chunks: one row of strips or tiles
// after another, each chunk decoded by its compression, its predictor
// undone, its rows handed on as stored.
#pragma once

#include <cstdint>

#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_reader.h"

// JPEGTables holds a few quantisation and Huffman tables: well under this.
inline constexpr uint32_t kMaxJpegTablesBytes = 65536;

bool IsCcitt(uint32_t compression);

// How the stored bits of an image are ordered, beside the compression.
struct SampleOrder {
    bool reversedBits = false;  // FillOrder 2
    bool wordSamples = false;   // Predictor 2 on 16-bit samples
    uint32_t t4Options = 0;
    uint32_t t6Options = 0;
};

// The storage steps shared by every image: compression, predictor, chunk
// tables, then one row of chunks after another, each row handed to `sink`
// as stored (packed rows for depths under 8 bits).
ImageStatus ReadRows(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape, SampleOrder order,
                     TiffRowSink sink, void* context);
