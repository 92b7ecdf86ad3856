// Where the strips or tiles of an image lie: their geometry, and the offset
// and byte-count tables read for exactly the chunks the image's rows need.
#pragma once

#include <cstdint>

#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_storage.h"

// Chunk tables that cover every row of the image, or the reason they do not.
ImageStatus ReadChunkLayout(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            TiffCodec codec, TiffChunkLayout* layout);
