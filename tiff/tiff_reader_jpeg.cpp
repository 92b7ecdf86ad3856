// JPEG paths of the TIFF reader. Old style: the stream that
// JPEGInterchangeFormat points at, JPEGInterchangeFormatLength bytes long,
// goes through JpegDecodeWith with callbacks that read only those bytes,
// check the frame against the directory, and hand each row to the caller's
// sink in red, green, blue order. New style: each strip or tile, already in
// memory, behind its JPEGTables, into the chunk's buffer.
//
// The decoder reports a scan that ended early (cut off, corrupt, refused row,
// failed scan header) with status 0; here any recorded error, or a stream
// that delivered fewer rows than the image has, fails the image with -8 like
// a damaged LZW strip, so a damaged picture is never converted. The
// decoder's own failure statuses (-1, -108, -110, -111) pass unchanged.
//
// Subsampled chroma is delivered repeated over the pixels each sample
// covers. Other readers interpolate it in new-style chunks (libtiff has
// libjpeg convert them): a chunk whose two upsamplings are further apart
// than kMinUpsamplingPsnr shows another picture there, and is refused with
// -8 too. An old-style stream libtiff converts itself from libjpeg's raw
// samples, chroma repeated as here: nothing to measure.
#include "tiff/tiff_reader_jpeg.h"

#include <algorithm>
#include <utility>

#include "codecs/jpeg/jpeg_decoder.h"

namespace {

// The tolerance JPEG pictures are judged with against libjpeg's decoding.
// The measure takes the colour conversion as unclamped, which can only
// overstate the spread, and the two inverse transforms differ by far less.
constexpr double kMinUpsamplingPsnr = 40.0;

constexpr int32_t kGrayBits = 8;
constexpr int32_t kColourBits = 24;
constexpr int32_t kColourComponents = 3;

struct JpegReadContext {
    TiffFile* file;
    TiffRowSink sink;
    void* sinkContext;
    uint32_t start;  // file position of the stream
    uint32_t left;   // stream bytes not yet read
    // The frame as the decoder reports it.
    int32_t width = 0;
    int32_t components = 0;
    // What the directory says the picture is.
    int32_t expectedWidth;
    int32_t expectedHeight;
    int32_t expectedComponents;
    bool frameDisagrees = false;
    int32_t rowsDelivered = 0;
};

// Whether a frame's sampling factors are those `expected` allows (see
// TiffJpegSampling).
bool SamplingAgrees(const JpegSampling& expected, int32_t components, const uint8_t* horizontal,
                    const uint8_t* vertical)
{
    if (expected.horizontal != 0 && (horizontal[0] != expected.horizontal || vertical[0] != expected.vertical))
        return false;
    for (int32_t i = 1; i < components; ++i)
        if (horizontal[i] != 1 || vertical[i] != 1)
            return false;
    return true;
}

JpegReadContext& Of(void* context)
{
    return *static_cast<JpegReadContext*>(context);
}

int32_t BeginInput(void* context)
{
    JpegReadContext& c = Of(context);
    return FileSeek(c.start, c.file->handle) == c.start ? 0 : -1;
}

// Never past the stream's last byte: the decoder sees the end of the input
// there, whatever follows in the file.
int32_t Read(void* context, uint8_t* buffer, int32_t capacity)
{
    JpegReadContext& c = Of(context);
    const uint32_t wanted = std::min(static_cast<uint32_t>(capacity), c.left);
    const int32_t got = FileRead(buffer, wanted, c.file->handle);
    if (got <= 0)
        return -1;
    c.left -= static_cast<uint32_t>(got);
    return got;
}

int32_t Done(void*)
{
    return 0;
}

// A frame of another size or component count than the directory describes
// would hand the sink rows it does not expect (too short, or past the last
// row): refused before any row is delivered.
int32_t Header(void* context, int32_t width, int32_t height, int32_t components, const char*)
{
    JpegReadContext& c = Of(context);
    c.width = width;
    c.components = components;
    c.frameDisagrees =
        width != c.expectedWidth || height != c.expectedHeight || components != c.expectedComponents;
    return c.frameDisagrees ? -1 : 0;
}

// Colour rows arrive blue, green, red; the sink takes red, green, blue like
// the rows of uncompressed and LZW images.
int32_t PutRow(void* context, int32_t row, uint8_t* bytes)
{
    JpegReadContext& c = Of(context);
    if (row != c.rowsDelivered || row >= c.expectedHeight)
        return -1;
    if (c.components == kColourComponents)
        for (int32_t x = 0; x < c.width; ++x)
            std::swap(bytes[3 * x], bytes[3 * x + 2]);
    c.sink(c.sinkContext, static_cast<uint16_t>(row), bytes);
    ++c.rowsDelivered;
    return 0;
}

}  // namespace

ImageStatus TiffPlanJpegStream(TiffFile* file, const TiffDirectory& directory, TiffJpegStream* stream)
{
    const uint32_t start = TiffGetValue(directory, kTagJpegInterchangeFormat);
    const uint32_t length = TiffGetValue(directory, kTagJpegInterchangeFormatLength);
    if (start == 0 || length == 0)
        return kImageUnknownFormat;
    // The decoder gives 8-bit gray or 8-bit-per-sample colour only, gray as
    // BlackIsZero and colour as red, green, blue (from YCbCr, as such
    // streams are stored, whether marked YCbCr or RGB).
    const int32_t bits = TiffGetBitsPerSample(file, directory);
    if (bits != kGrayBits && bits != kColourBits)
        return kImageUnknownFormat;
    if (const TiffEntry* photometric = TiffFindEntry(directory, kTagPhotometricInterpretation)) {
        const bool gray = bits == kGrayBits && photometric->value == kPhotometricBlackIsZero;
        const bool colour = bits == kColourBits &&
                            (photometric->value == kPhotometricYCbCr || photometric->value == kPhotometricRgb);
        if (!gray && !colour)
            return kImageUnknownFormat;
    }
    *stream = {start, length, static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth)),
               static_cast<int32_t>(TiffGetValue(directory, kTagImageLength)),
               bits == kColourBits ? kColourComponents : 1};
    return kImageOk;
}

ImageStatus TiffDecodeJpegStream(TiffFile* file, const TiffJpegStream& stream, TiffRowSink sink, void* context)
{
    JpegReadContext c{.file = file,
                      .sink = sink,
                      .sinkContext = context,
                      .start = stream.start,
                      .left = stream.length,
                      .expectedWidth = stream.width,
                      .expectedHeight = stream.height,
                      .expectedComponents = stream.components};
    const JpegCallbacks callbacks{&c, BeginInput, Read, Done, Header, PutRow, Done, nullptr};
    JpegError error = JpegError::None;
    const int32_t status = JpegDecodeWith(callbacks, JpegEngine::Fast, &error, JpegColour::YCbCr);
    if (c.frameDisagrees)
        return kImageUnknownFormat;
    if (status != kJpegOk)
        return status;
    if (error != JpegError::None || c.rowsDelivered != c.expectedHeight)
        return kImageDamaged;
    return kImageOk;
}

ImageStatus TiffReadJpegImage(TiffFile* file, const TiffDirectory& directory, TiffRowSink sink, void* context)
{
    TiffJpegStream stream;
    const ImageStatus status = TiffPlanJpegStream(file, directory, &stream);
    if (status != kImageOk)
        return status;
    return TiffDecodeJpegStream(file, stream, sink, context);
}

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint32_t kMarkerBytes = 2;

// The two pieces of one chunk's stream, read one after the other.
struct ChunkStream {
    const JpegChunk& chunk;
    const uint8_t* piece[2];
    uint32_t left[2];
    int32_t current = 0;
    int32_t width = 0;
    int32_t components = 0;
    bool frameDisagrees = false;
    uint32_t rowsDelivered = 0;
};

ChunkStream& StreamOf(void* context)
{
    return *static_cast<ChunkStream*>(context);
}

int32_t ReadPieces(void* context, uint8_t* buffer, int32_t capacity)
{
    ChunkStream& c = StreamOf(context);
    while (c.current < 2 && c.left[c.current] == 0)
        ++c.current;
    if (c.current == 2)
        return -1;
    const uint32_t n = std::min(static_cast<uint32_t>(capacity), c.left[c.current]);
    std::copy_n(c.piece[c.current], n, buffer);
    c.piece[c.current] += n;
    c.left[c.current] -= n;
    return static_cast<int32_t>(n);
}

int32_t ChunkHeader(void* context, int32_t width, int32_t height, int32_t components, const char*)
{
    ChunkStream& c = StreamOf(context);
    c.width = width;
    c.components = components;
    c.frameDisagrees = static_cast<uint32_t>(width) != c.chunk.width ||
                       static_cast<uint32_t>(height) != c.chunk.rows ||
                       static_cast<uint32_t>(components) != c.chunk.components;
    return c.frameDisagrees ? -1 : 0;
}

int32_t ChunkSampling(void* context, int32_t components, const uint8_t* horizontal, const uint8_t* vertical)
{
    // A refusal ends the stream early: the chunk is damaged.
    return SamplingAgrees(StreamOf(context).chunk.sampling, components, horizontal, vertical) ? 0 : -1;
}

int32_t ChunkRow(void* context, int32_t row, uint8_t* bytes)
{
    ChunkStream& c = StreamOf(context);
    if (static_cast<uint32_t>(row) != c.rowsDelivered || c.rowsDelivered >= c.chunk.rows)
        return -1;
    const size_t rowBytes = size_t{c.chunk.width} * c.chunk.components;
    uint8_t* out = c.chunk.out + rowBytes * c.rowsDelivered;
    std::copy_n(bytes, rowBytes, out);
    if (c.chunk.components == static_cast<uint32_t>(kColourComponents))
        for (size_t x = 0; x < c.chunk.width; ++x)
            std::swap(out[3 * x], out[3 * x + 2]);
    ++c.rowsDelivered;
    return 0;
}

bool Opens(const uint8_t* p, uint32_t length)
{
    return length >= kMarkerBytes && p[0] == kMarker && p[1] == kSoi;
}

}  // namespace

ImageStatus TiffDecodeJpegChunk(const JpegChunk& chunk)
{
    ChunkStream c{chunk, {chunk.data, chunk.data}, {chunk.length, 0}};
    if (!Opens(chunk.data, chunk.length))
        return kImageUnknownFormat;
    if (chunk.tables) {
        const uint32_t n = chunk.tablesLength;
        if (!Opens(chunk.tables, n) || n < 2 * kMarkerBytes || chunk.tables[n - 2] != kMarker ||
            chunk.tables[n - 1] != kEoi)
            return kImageUnknownFormat;
        c.piece[0] = chunk.tables;
        c.left[0] = n - kMarkerBytes;
        c.piece[1] = chunk.data + kMarkerBytes;
        c.left[1] = chunk.length - kMarkerBytes;
    }
    const JpegCallbacks callbacks{&c, nullptr, ReadPieces, nullptr, ChunkHeader, ChunkRow, nullptr, ChunkSampling};
    JpegError error = JpegError::None;
    double upsampling = 0;
    const int32_t status = JpegDecodeWith(callbacks, JpegEngine::Fast, &error, chunk.colour, &upsampling);
    if (c.frameDisagrees)
        return kImageUnknownFormat;
    if (status != kJpegOk || error != JpegError::None || c.rowsDelivered != chunk.rows ||
        upsampling < kMinUpsamplingPsnr)
        return kImageDamaged;
    return kImageOk;
}

JpegSampling TiffJpegSampling(const TiffDirectory& directory)
{
    if (TiffGetValue(directory, kTagPhotometricInterpretation) != kPhotometricYCbCr)
        return {1, 1};
    const TiffEntry* entry = TiffFindEntry(directory, kTagYCbCrSubSampling);
    if (!entry)
        return {0, 0};
    // Two SHORTs held in the entry, the first in the low half.
    return {static_cast<uint8_t>(std::min<uint32_t>(entry->value & 0xFFFF, 0xFF)),
            static_cast<uint8_t>(std::min<uint32_t>(entry->value >> 16, 0xFF))};
}
