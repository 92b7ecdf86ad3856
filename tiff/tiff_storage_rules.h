// The storage rules of an image's plan: which decoder its chunks go through,
// its predictor, its JPEG streams and tables, its chunk tables and the band
// of rows they are read into, each decided once and refused when other
// readers would show another picture or none.
#pragma once

#include <cstdint>

#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_storage.h"

// JPEGTables holds a few quantisation and Huffman tables: well under this.
inline constexpr uint32_t kMaxJpegTablesBytes = 65536;

bool IsCcitt(uint32_t compression);

// Fills `storage` for an image of `shape`; the bit order and fax options
// already in it are kept. The rules run in order, the first refusal is the
// result: -4 storage the reader does not take, -2 and -5 chunk or JPEG
// tables that cannot be read or held, -8 chunk tables other readers read
// another way. `*refusedBy`, when given, names the rule that refused.
ImageStatus TiffPlanStorage(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            TiffStorage* storage, const char** refusedBy = nullptr);
