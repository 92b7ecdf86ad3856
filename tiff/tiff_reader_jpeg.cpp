// JPEG path of the TIFF reader: not decoded yet, so such images are reported
// as an unsupported format.
#include "tiff/tiff_reader_jpeg.h"

ImageStatus TiffReadJpegImage(TiffFile*, const TiffDirectory&, TiffRowSink, void*)
{
    return kImageUnknownFormat;
}
