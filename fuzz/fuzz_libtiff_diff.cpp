// Differential fuzz target: our TIFF reader against libtiff on the same bytes.
//
// The judge is the picture libtiff shows. Every page (up to kMaxPages) is
// read as the conversion reads it, once for a radiograph (8-bit gray) and
// once for a colour picture (24-bit), its Orientation undone
// (ReadSeenPicture). Whenever a reading succeeds, the conversion would
// convert that page, and then:
// - libtiff must render the same directory (its RGBA reading oriented to
//   top-left, over white: tests/images/libtiff_rendering.h) without an error
//   and without a libjpeg complaint about damage;
// - the rows must be that rendering: exactly for lossless storage, gray
//   being the rendering's R = G = B; within kMinJpegPsnr (the tests' JPEG
//   tolerance, the two decoders' inverse transforms and upsampling differing
//   slightly) for JPEG. 16-bit gray has a rule of its own (stretched from the
//   page's range): its expected picture is worked out from the samples
//   libtiff decodes, placed where the Orientation shows them.
// A reading that fails is a refusal, never a finding.
//
// Besides, the first page's samples as stored are compared with what libtiff
// decodes from each chunk (ReadOurs and CompareWithLibtiff below), for the
// pictures whose delivered rows are their stored samples (8-bit gray or
// 24-bit colour as stored, TiffRowsPassThrough): libtiff must read the same
// picture from the file without an error and without a libjpeg complaint
// about corrupt data (a libjpeg warning).
//
// How the stored samples are compared:
// - lossless storage (none, LZW, PackBits, Deflate): exactly, the samples
//   libtiff decodes strip by strip or tile by tile (TIFFReadEncodedStrip,
//   TIFFReadEncodedTile, planes put together) against our rows, both as
//   stored (no orientation applied);
// - JPEG: each sample within kJpegTolerance of libjpeg-turbo's decoding of
//   the same stream: each Compression 7 strip or tile as libtiff hands it out
//   raw behind its JPEGTables, the old-style stream where libtiff's
//   JPEGInterchangeFormat tags put it (libtiff decodes the picture as well,
//   to hear its complaints). Chroma upsampling differs: ours repeats each
//   chroma sample over the pixels it covers (box), libjpeg by default
//   interpolates, which differs by tens of units at colour edges; so
//   libjpeg is asked for box upsampling too (do_fancy_upsampling off). The
//   rest is the two integer inverse DCTs (ours with 12-bit constants,
//   libjpeg's islow with 13-bit ones) and the rounding of the colour
//   conversion: a few units, which chroma multiplies by up to 1.772. Both
//   clamp each Y, Cb and Cr sample to 0..255 before the colour conversion.
#include <tiffio.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/memory_files.h"
#include "images/image_rows.h"
#include "tests/images/libtiff_rendering.h"
#include "tiff/tiff_reader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 22;
constexpr int kJpegTolerance = 8;
constexpr double kMinJpegPsnr = 40.0;
constexpr int32_t kMaxPages = 4;

// --- Our side -------------------------------------------------------------

struct OurPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t samples = 0;  // 1 gray, 3 red-green-blue
    std::vector<uint8_t> pixels;
    uint32_t compression = 0;
    uint32_t photometric = 0;
    int32_t directory = 0;
    uint32_t streamOffset = 0;  // JPEGInterchangeFormat and its length, when there
    uint32_t streamLength = 0;
};

void Collect(void* context, uint16_t row, const uint8_t* bytes)
{
    auto* p = static_cast<OurPicture*>(context);
    const size_t rowBytes = static_cast<size_t>(p->width) * p->samples;
    std::memcpy(p->pixels.data() + row * rowBytes, bytes, rowBytes);
}

// True when our reader delivers a picture the conversion takes, read as the
// conversion reads it: the first page, planned once, in the form its
// samples are stored in.
bool ReadOurs(const uint8_t* data, size_t size, OurPicture* picture)
{
    fuzz::MemoryFiles files;
    files.Put("in.tif", data, size);
    TiffFile* raw = nullptr;
    if (TiffOpenReadPages("in.tif", &raw) != kImageOk)
        return false;
    TiffFileOwner file(raw);
    TiffPageCursor cursor;
    TiffStartPages(file.get(), &cursor);
    bool found = false;
    if (TiffNextPage(file.get(), &cursor, &found) != kImageOk || !found)
        return false;
    picture->directory = static_cast<int32_t>(cursor.directories) - 1;
    const TiffDirectory& directory = cursor.directory;
    const int32_t bits = TiffGetBitsPerSample(file.get(), directory);
    picture->compression = TiffGetValue(directory, kTagCompression);
    const bool jpeg = picture->compression == kCompressionOldJpeg || picture->compression == kCompressionJpeg;
    const bool hasPhotometric = TiffFindEntry(directory, kTagPhotometricInterpretation) != nullptr;
    picture->photometric = TiffGetValue(directory, kTagPhotometricInterpretation);
    picture->streamOffset = TiffGetValue(directory, kTagJpegInterchangeFormat);
    picture->streamLength = TiffGetValue(directory, kTagJpegInterchangeFormatLength);
    // Only pictures whose delivered rows are their stored samples: libtiff's
    // strips and tiles are compared as they are.
    const auto storedAs = [&](uint32_t expected) { return jpeg || !hasPhotometric || picture->photometric == expected; };
    // BitsPerSample may hold more values than the samples: the samples are
    // SamplesPerPixel's.
    const TiffEntry* samples = TiffFindEntry(directory, kTagSamplesPerPixel);
    const uint32_t sampleCount = samples ? samples->value : 1;
    TiffPixelForm form;
    if (bits == 8 && sampleCount == 1 && storedAs(kPhotometricBlackIsZero)) {
        form = TiffPixelForm::Gray8;
        picture->samples = 1;
    } else if (bits == 24 && sampleCount == 3 && storedAs(kPhotometricRgb)) {
        form = TiffPixelForm::Rgb24;
        picture->samples = 3;
    } else {
        return false;
    }
    TiffImagePlan plan;
    if (TiffPlanImage(file.get(), directory, form, &plan) != kImageOk)
        return false;
    picture->width = plan.width;
    picture->height = plan.height;
    if (int64_t{picture->width} * picture->height > kMaxPixels)
        return false;
    picture->pixels.assign(static_cast<size_t>(picture->width) * picture->height * picture->samples, 0);
    return TiffReadPlannedImage(file.get(), &plan, Collect, picture) == kImageOk;
}

// --- libtiff's side ---------------------------------------------------------

struct Memory {
    const uint8_t* data = nullptr;
    toff_t size = 0;
    toff_t pos = 0;
    std::string complaints;  // errors, and libjpeg's warnings of damage
    bool refused = false;    // libjpeg found damage
    bool failed = false;     // libtiff reported an error while rendering
    bool rendering = false;  // the directory is read, the pixels are being read
};

tmsize_t MemRead(thandle_t h, void* buffer, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    const auto count = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
    std::memcpy(buffer, m->data + m->pos, count);
    m->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<Memory*>(h);
    m->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : m->size + offset;
    return m->pos;
}
int MemClose(thandle_t)
{
    return 0;
}
toff_t MemSize(thandle_t h)
{
    return static_cast<Memory*>(h)->size;
}
// The bytes mapped in place, as libtiff maps a file it opens itself (the
// tests' judge): libtiff reads some chunks differently without a mapping
// (a tile whose byte count is above its decoded size, for one, is refused).
int MemMap(thandle_t h, void** base, toff_t* size)
{
    auto* m = static_cast<Memory*>(h);
    *base = const_cast<uint8_t*>(m->data);
    *size = m->size;
    return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

std::string Format(const char* module, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return std::string(module ? module : "") + ": " + text + "\n";
}

// libtiff reports some errors and reads on. While it reads a directory, a
// tag it cannot take is left out of it, which the pictures compared then
// show; a directory it cannot read fails. While it renders, it reads on past
// a chunk it cannot decode, so an error then refuses the page even when the
// rendering succeeds. The stored samples' comparison refuses on a failed
// open, directory or chunk read only.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<Memory*>(user);
    m->complaints += "error " + Format(module, fmt, ap);
    m->failed = m->failed || m->rendering;
    return 1;
}

// libjpeg's warnings reach libtiff as warnings: corrupt data (bad Huffman
// code, extraneous bytes, a marker out of place), a premature end, a scan
// that is not sequential. Other warnings are not damage.
int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<Memory*>(user);
    const std::string text = Format(module, fmt, ap);
    if (text.find("Corrupt JPEG") != std::string::npos || text.find("Premature end") != std::string::npos ||
        text.find("Invalid SOS parameters") != std::string::npos) {
        m->refused = true;
        m->complaints += "warning " + text;
    }
    return 1;
}

[[noreturn]] void Finding(const std::string& what, const Memory& m)
{
    std::fprintf(stderr, "DIFFERENTIAL FINDING: %s\n%s", what.c_str(), m.complaints.c_str());
    std::abort();
}

// libjpeg-turbo on one chunk: errors end the decode, warnings (corrupt data,
// premature end) are counted.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg-turbo's last complaint, for the finding's report.
std::string jpegComplaint;

void JpegErrorExit(j_common_ptr c)
{
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    jpegComplaint = std::string("libjpeg-turbo error: ") + text + "\n";
    std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}

// Warnings of damage: corrupt data, a premature end, a scan that is not
// sequential. Others (an unknown JFIF version, say) are not counted.
bool IsDamageWarning(int code)
{
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
           code == JWRN_JPEG_EOF || code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL;
}

void JpegMessage(j_common_ptr c, int level)
{
    if (level < 0 && IsDamageWarning(c->err->msg_code)) {
        ++c->err->num_warnings;
        char text[JMSG_LENGTH_MAX];
        c->err->format_message(c, text);
        jpegComplaint = std::string("libjpeg-turbo warning: ") + text + "\n";
    }
}

// Decodes a JPEG stream (behind its tables, when given) with chroma
// repeated, to `cw` x `cl` pixels of `components` samples; false on any
// error or warning. Colour comes out as red, green, blue converted here from
// libjpeg's Y, Cb, Cr (as it would, rounded). `asShown`: as a reader shows
// it instead, libjpeg's own upsampling and colour conversion.
bool DecodeJpegStream(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& stream, uint32_t cw,
                      uint32_t cl, int components, uint16_t photometric, std::vector<uint8_t>* out,
                      bool asShown = false)
{
    jpeg_decompress_struct c{};
    JpegErrors errors{};
    c.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JpegErrorExit;
    errors.mgr.emit_message = JpegMessage;
    jpeg_create_decompress(&c);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    if (!tables.empty()) {
        jpeg_mem_src(&c, tables.data(), static_cast<unsigned long>(tables.size()));
        jpeg_read_header(&c, FALSE);
    }
    jpeg_mem_src(&c, stream.data(), static_cast<unsigned long>(stream.size()));
    bool ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && c.num_components == components;
    const bool ycc = components == 3 && photometric != PHOTOMETRIC_RGB && !asShown;
    if (ok) {
        c.jpeg_color_space = components == 1 ? JCS_GRAYSCALE : ycc || asShown ? JCS_YCbCr : JCS_RGB;
        c.out_color_space = components == 1 ? JCS_GRAYSCALE : ycc ? JCS_YCbCr : JCS_RGB;
        c.do_fancy_upsampling = asShown;
        c.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&c);
        ok = c.output_width == cw && c.output_height == cl;
        out->assign(size_t{cw} * cl * components, 0);
        while (ok && c.output_scanline < c.output_height) {
            JSAMPROW row = out->data() + size_t{c.output_scanline} * cw * components;
            jpeg_read_scanlines(&c, &row, 1);
        }
        if (ok)
            jpeg_finish_decompress(&c);
    }
    const bool clean = ok && errors.mgr.num_warnings == 0;
    jpeg_destroy_decompress(&c);
    if (clean && ycc) {
        const auto round = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
        for (size_t i = 0; i < size_t{cw} * cl; ++i) {
            uint8_t* p = out->data() + 3 * i;
            const double y = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
            p[0] = round(y + 1.402 * cr);
            p[1] = round(y - 0.344136 * cb - 0.714136 * cr);
            p[2] = round(y + 1.772 * cb);
        }
    }
    return clean;
}

// Samples of one chunk (strip or tile) of `cw` x `cl` pixels placed at
// (x0, y0) of a picture of `samples` samples a pixel; one plane's samples
// into every third byte when `plane` >= 0.
void PlaceChunk(const std::vector<uint8_t>& chunk, uint32_t cw, uint32_t cl, int chunkSamples, int plane, uint32_t x0,
                uint32_t y0, uint32_t width, uint32_t height, int samples, std::vector<uint8_t>* picture)
{
    for (uint32_t y = 0; y < cl && y0 + y < height; ++y)
        for (uint32_t x = 0; x < cw && x0 + x < width; ++x)
            for (int s = 0; s < chunkSamples; ++s) {
                const size_t from = (size_t{y} * cw + x) * chunkSamples + s;
                if (from >= chunk.size())
                    return;
                (*picture)[(size_t{y0 + y} * width + x0 + x) * samples + (plane >= 0 ? plane : s)] = chunk[from];
            }
}

// Every strip or tile through libtiff; Compression 7 also through
// libjpeg-turbo with chroma repeated (see the top of this file). The
// picture has `samples` samples a pixel, as our rows do.
bool ReadChunks(TIFF* tif, uint32_t width, uint32_t height, int samples, bool newJpeg, uint16_t photometric,
                std::vector<uint8_t>* picture)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const int planes = separate ? samples : 1;
    const int chunkSamples = separate ? 1 : samples;
    std::vector<uint8_t> tables;
    if (newJpeg) {
        uint32_t count = 0;
        void* data = nullptr;
        if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &data) && data)
            tables.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
    }
    const bool tiled = TIFFIsTiled(tif);
    uint32_t cw = width, cl = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &cw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &cl);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &cl);
        cl = std::min(std::max(cl, 1u), height);
    }
    if (cw == 0 || cl == 0)
        return false;
    picture->assign(size_t{width} * height * samples, 0);
    const tmsize_t chunkSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (chunkSize <= 0)
        return false;
    std::vector<uint8_t> decoded(static_cast<size_t>(chunkSize));
    std::vector<uint8_t> raw;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < height; y += cl)
            for (uint32_t x = 0; x < width; x += (tiled ? cw : width)) {
                const uint32_t i = tiled ? TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(p))
                                         : TIFFComputeStrip(tif, y, static_cast<uint16_t>(p));
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, decoded.data(), chunkSize)
                                           : TIFFReadEncodedStrip(tif, i, decoded.data(), chunkSize);
                if (got < 0)
                    return false;
                const uint32_t rows = tiled ? cl : std::min(cl, height - y);
                if (!newJpeg) {
                    PlaceChunk(decoded, cw, rows, chunkSamples, separate ? p : -1, x, y, width, height, samples,
                               picture);
                    continue;
                }
                const uint64_t* counts = nullptr;
                if (!(tiled ? TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts)
                            : TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) ||
                    !counts || counts[i] > (64u << 20))
                    return false;
                raw.resize(static_cast<size_t>(counts[i]));
                const tmsize_t rawGot = tiled ? TIFFReadRawTile(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()))
                                              : TIFFReadRawStrip(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
                if (rawGot < 0)
                    return false;
                raw.resize(static_cast<size_t>(rawGot));
                std::vector<uint8_t> pixels;
                if (!DecodeJpegStream(tables, raw, cw, rows, samples, photometric, &pixels)) {
                    std::fputs(jpegComplaint.c_str(), stderr);
                    return false;
                }
                PlaceChunk(pixels, cw, rows, samples, -1, x, y, width, height, samples, picture);
            }
    return true;
}

// Old-style JPEG through libtiff's RGBA interface, rows as stored: for its
// complaints only (see the top of this file).
bool ReadRgba(TIFF* tif, uint32_t width, uint32_t height, std::vector<uint8_t>* rgb)
{
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message))
        return false;
    image.req_orientation = image.orientation;
    std::vector<uint32_t> raster(size_t{width} * height);
    const int ok = TIFFRGBAImageGet(&image, raster.data(), width, height);
    TIFFRGBAImageEnd(&image);
    if (!ok)
        return false;
    rgb->resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        (*rgb)[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        (*rgb)[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        (*rgb)[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

void Compare(const OurPicture& ours, const std::vector<uint8_t>& theirs, uint32_t compression, int tolerance,
             const Memory& m);

// The interchange-format stream alone, through libjpeg-turbo.
void CompareJpegStream(const uint8_t* data, size_t size, const OurPicture& ours, Memory& m)
{
    // Our reader reads the stream up to its EOI, never past the file's end.
    const uint64_t offset = ours.streamOffset;
    const uint64_t length = offset < size ? std::min<uint64_t>(ours.streamLength, size - offset) : 0;
    std::vector<uint8_t> theirs;
    if (offset >= size ||
        !DecodeJpegStream({}, std::vector<uint8_t>(data + offset, data + offset + length),
                          static_cast<uint32_t>(ours.width), static_cast<uint32_t>(ours.height), ours.samples,
                          PHOTOMETRIC_YCBCR, &theirs)) {
        m.complaints += jpegComplaint;
        Finding("libjpeg-turbo refuses a stream we read", m);
    }
    Compare(ours, theirs, COMPRESSION_JPEG, kJpegTolerance, m);
}

// libtiff on the bytes in `m`, its messages into `m`.
TIFF* OpenLibtiff(const uint8_t* data, size_t size, Memory* m)
{
    m->data = data;
    m->size = static_cast<toff_t>(size);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, m);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, m);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
    TIFF* tif = TIFFClientOpenExt("in.tif", "r", m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// One interchange-format stream and no strips (Compression 6, or 7 carrying
// the old-style tags): libtiff wants StripOffsets and does not open the
// file. Judged too strict, since the stream is whole and is all our reader
// reads; libjpeg-turbo is then the judge of its pixels.
bool OnlyStripsMissing(const Memory& m, uint32_t compression, uint32_t streamOffset)
{
    return (compression == kCompressionJpeg || compression == kCompressionOldJpeg) && streamOffset != 0 &&
           m.complaints.find("StripOffsets") != std::string::npos;
}

void CompareWithLibtiff(const uint8_t* data, size_t size, const OurPicture& ours)
{
    Memory m;
    TIFF* tif = OpenLibtiff(data, size, &m);
    if (!tif && OnlyStripsMissing(m, ours.compression, ours.streamOffset)) {
        CompareJpegStream(data, size, ours, m);
        return;
    }
    if (!tif)
        Finding("libtiff cannot open a file whose picture we read", m);
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(ours.directory))) {
        TIFFClose(tif);
        Finding("libtiff cannot read the directory of the picture we read", m);
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width != static_cast<uint32_t>(ours.width) || height != static_cast<uint32_t>(ours.height)) {
        TIFFClose(tif);
        Finding("size " + std::to_string(width) + " x " + std::to_string(height) + " for libtiff, " +
                    std::to_string(ours.width) + " x " + std::to_string(ours.height) + " for us",
                m);
    }
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool jpeg = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    std::vector<uint8_t> theirs;
    bool read;
    if (compression == COMPRESSION_OJPEG) {
        std::vector<uint8_t> rgba;
        uint64_t offset = 0, length = 0;
        read = ReadRgba(tif, width, height, &rgba);
        if (!read)
            m.complaints += "libtiff's RGBA decoding failed\n";
        read = read && TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) &&
               TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &length) && offset < size;
        length = std::min<uint64_t>(length, size - offset);  // as our reader: not past the file's end
        if (read) {
            // Old-style colour streams hold YCbCr whatever the directory says.
            read = DecodeJpegStream({}, std::vector<uint8_t>(data + offset, data + offset + length), width, height,
                                    ours.samples, PHOTOMETRIC_YCBCR, &theirs);
            if (!read)
                m.complaints += jpegComplaint;
        }
    } else {
        read = ReadChunks(tif, width, height, ours.samples, compression == COMPRESSION_JPEG, photometric, &theirs);
    }
    TIFFClose(tif);
    if (!read || m.refused)
        Finding("libtiff refuses a picture we read", m);

    Compare(ours, theirs, compression, jpeg ? kJpegTolerance : 0, m);
}

// Every pixel of ours against theirs (same samples a pixel).
void Compare(const OurPicture& ours, const std::vector<uint8_t>& theirs, uint32_t compression, int tolerance,
             const Memory& m)
{
    const auto width = static_cast<uint32_t>(ours.width);
    const auto height = static_cast<uint32_t>(ours.height);
    const int theirSamples = ours.samples;
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < size_t{width} * height; ++i)
        for (int c = 0; c < 3; ++c) {
            const int our = ours.pixels[i * ours.samples + (ours.samples == 3 ? c : 0)];
            const int d = std::abs(our - theirs[i * theirSamples + (theirSamples == 3 ? c : 0)]);
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
    if (std::getenv("TKX_DIFF_VERBOSE"))
        std::fprintf(stderr, "compared: compression %u, %u x %u, %d samples, largest difference %d\n",
                     unsigned{compression}, width, height, ours.samples, worst);
    if (worst > tolerance) {
        const auto sample = [&](const std::vector<uint8_t>& p, int samples, size_t i) {
            std::string s;
            for (int c = 0; c < 3; ++c)
                s += std::to_string(p[i * samples + (samples == 3 ? c : 0)]) + (c < 2 ? "," : "");
            return s;
        };
        Finding("pixel (" + std::to_string(worstAt % width) + ", " + std::to_string(worstAt / width) +
                    ") differs by " + std::to_string(worst) + " (tolerance " + std::to_string(tolerance) +
                    "), compression " + std::to_string(compression) + ": ours " +
                    sample(ours.pixels, ours.samples, worstAt) + ", libtiff's " + sample(theirs, theirSamples, worstAt),
                m);
    }
}

// --- The rendering judge ------------------------------------------------------

// One page as the conversion reads it: rows as seen, top first, gray or red,
// green, blue.
struct SeenPage {
    TiffImagePlan plan;
    targetcheck::Raster rows;
};

// Reads the planned page through the conversion's own row callbacks into a
// picture laid out as the conversion's (rows bottom-up, 4-byte aligned,
// blue, green, red), then hands it back top first in red, green, blue.
bool ReadSeen(TiffFile* file, bool colour, SeenPage* page)
{
    int32_t w = 0, h = 0;
    OrientedSize(page->plan.orientation, page->plan.width, page->plan.height, &w, &h);
    const int32_t pixel = colour ? 3 : 1;
    const int32_t stride = (w * pixel + 3) & ~3;
    std::vector<uint8_t> memory(static_cast<size_t>(stride) * h);
    const RowCopyContext picture{w, h, stride, memory.data(), 0, 1};
    if (ReadSeenPicture(file, &page->plan, colour, picture) != kImageOk)
        return false;
    page->rows = {w, h, pixel, {}};
    page->rows.bytes.reserve(static_cast<size_t>(w) * h * pixel);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = memory.data() + static_cast<size_t>(h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x, row += pixel)
            for (int32_t c = pixel - 1; c >= 0; --c)
                page->rows.bytes.push_back(row[c]);
    }
    return true;
}

// 16-bit gray of one sample: the stretch worked out from the samples libtiff
// decodes (targetcheck::ReadByRule), each placed where the Orientation shows
// it. False when libtiff cannot decode them so (tiles among others).
bool DeepAsShown(TIFF* tif, uint16_t orientation, targetcheck::Raster* shown)
{
    uint32_t w = 0, h = 0;
    uint16_t samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    targetcheck::Raster stored;
    if (samples != 1 || TIFFIsTiled(tif) || !targetcheck::ReadByRule(tif, w, h, 16, 1, photometric, &stored))
        return false;
    const auto sw = static_cast<int32_t>(w), sh = static_cast<int32_t>(h);
    const bool turned = orientation >= 5 && orientation <= 8;
    *shown = {turned ? sh : sw, turned ? sw : sh, 1, std::vector<uint8_t>(stored.bytes.size())};
    for (int32_t r = 0; r < sh; ++r)
        for (int32_t c = 0; c < sw; ++c) {
            int32_t x = 0, y = 0;
            targetcheck::SeenAt(orientation, c, r, shown->width, shown->height, &x, &y);
            shown->bytes[static_cast<size_t>(y) * shown->width + x] = *stored.Pixel(c, r);
        }
    return true;
}

// Where a seen page first differs from the picture expected, for the report.
std::string FirstDifference(const targetcheck::Raster& ours, const targetcheck::Raster& expected)
{
    if (ours.width != expected.width || ours.height != expected.height || ours.channels != expected.channels)
        return "size " + std::to_string(ours.width) + " x " + std::to_string(ours.height) + " x " +
               std::to_string(ours.channels) + " for us, " + std::to_string(expected.width) + " x " +
               std::to_string(expected.height) + " x " + std::to_string(expected.channels) + " shown";
    for (size_t i = 0; i < ours.bytes.size(); ++i)
        if (ours.bytes[i] != expected.bytes[i]) {
            const size_t pixel = i / static_cast<size_t>(ours.channels);
            return "pixel (" + std::to_string(pixel % static_cast<size_t>(ours.width)) + ", " +
                   std::to_string(pixel / static_cast<size_t>(ours.width)) + ") channel " +
                   std::to_string(i % static_cast<size_t>(ours.channels)) + ": ours " + std::to_string(ours.bytes[i]) +
                   ", shown " + std::to_string(expected.bytes[i]);
        }
    return "";
}

// A gray raster as red, green, blue.
targetcheck::Raster Coloured(const targetcheck::Raster& gray)
{
    targetcheck::Raster out{gray.width, gray.height, 3, {}};
    for (uint8_t g : gray.bytes)
        out.bytes.insert(out.bytes.end(), {g, g, g});
    return out;
}

// Our seen page against the picture a reader shows of it.
void JudgeSeen(const SeenPage& page, const targetcheck::Raster& shown, const std::string& what, const Memory& m)
{
    const bool colour = page.rows.channels == 3;
    if (page.plan.jpeg) {
        // Lossy: within the tolerance, gray against all three channels.
        const double psnr = targetcheck::Psnr(colour ? page.rows : Coloured(page.rows), shown);
        if (std::getenv("TKX_DIFF_VERBOSE"))
            std::fprintf(stderr, "shown: %s, JPEG, %.2f dB\n", what.c_str(), psnr);
        if (psnr < kMinJpegPsnr)
            Finding(what + ": " + std::to_string(psnr) + " dB from the picture shown (at least " +
                        std::to_string(kMinJpegPsnr) + "); " + FirstDifference(colour ? page.rows : Coloured(page.rows), shown),
                    m);
        return;
    }
    targetcheck::Raster expected = shown;
    if (!colour && shown.channels == 3 && !targetcheck::GrayOf(shown, &expected))
        Finding(what + ": delivered as gray, shown in colour", m);
    const std::string difference = FirstDifference(page.rows, expected);
    if (std::getenv("TKX_DIFF_VERBOSE"))
        std::fprintf(stderr, "shown: %s, %s\n", what.c_str(), difference.empty() ? "equal" : difference.c_str());
    if (!difference.empty())
        Finding(what + ": " + difference, m);
}

// A page whose only stream libtiff does not open (see OnlyStripsMissing):
// libjpeg-turbo's decoding as a reader shows it, placed where the
// Orientation our directory holds shows it.
void JudgeStreamOnly(const uint8_t* data, size_t size, const SeenPage& page, const std::string& what, Memory& m)
{
    const uint64_t offset = TiffGetValue(page.plan.directory, kTagJpegInterchangeFormat);
    const uint64_t length =
        offset < size ? std::min<uint64_t>(TiffGetValue(page.plan.directory, kTagJpegInterchangeFormatLength), size - offset)
                      : 0;
    const int components = page.rows.channels;
    const auto w = static_cast<uint32_t>(page.plan.width), h = static_cast<uint32_t>(page.plan.height);
    std::vector<uint8_t> pixels;
    if (offset >= size || !DecodeJpegStream({}, std::vector<uint8_t>(data + offset, data + offset + length), w, h,
                                            components, PHOTOMETRIC_YCBCR, &pixels, true)) {
        m.complaints += jpegComplaint;
        Finding(what + ": libjpeg-turbo refuses a stream we convert", m);
    }
    targetcheck::Raster shown{page.rows.width, page.rows.height, components, std::vector<uint8_t>(pixels.size())};
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            int32_t x = 0, y = 0;
            targetcheck::SeenAt(page.plan.orientation, static_cast<int32_t>(c), static_cast<int32_t>(r),
                                shown.width, shown.height, &x, &y);
            std::copy_n(&pixels[(size_t{r} * w + c) * components], components,
                        &shown.bytes[(static_cast<size_t>(y) * shown.width + x) * components]);
        }
    JudgeSeen(page, components == 3 ? shown : Coloured(shown), what, m);
}

// The page of directory `directory` that our reading converts, against what
// libtiff shows of it.
void JudgeByRendering(const uint8_t* data, size_t size, int32_t directory, const SeenPage& page)
{
    const std::string what = "directory " + std::to_string(directory) + " read as " +
                             (page.rows.channels == 3 ? "colour" : "gray");
    Memory m;
    TIFF* tif = OpenLibtiff(data, size, &m);
    if (!tif && OnlyStripsMissing(m, TiffGetValue(page.plan.directory, kTagCompression),
                                  TiffGetValue(page.plan.directory, kTagJpegInterchangeFormat))) {
        JudgeStreamOnly(data, size, page, what, m);
        return;
    }
    if (!tif)
        Finding(what + ": libtiff cannot open a file whose page we convert", m);
    if (directory > 0) {
        // What libtiff said of the first directory concerns another page.
        m.complaints.clear();
        m.failed = m.refused = false;
    }
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        TIFFClose(tif);
        Finding(what + ": libtiff cannot read the directory of a page we convert", m);
    }
    m.rendering = true;
    targetcheck::Rendering rendering;
    std::string error;
    const bool rendered = targetcheck::RenderDirectory(tif, directory, &rendering, &error);
    targetcheck::Raster shown = rendering.rgb;
    const bool judged = !rendered || !page.plan.deep || DeepAsShown(tif, rendering.orientation, &shown);
    TIFFClose(tif);
    if (page.plan.deep && page.rows.channels == 3)
        shown = Coloured(shown);
    if (!rendered)
        Finding(what + ": " + error, m);
    if (m.failed || m.refused)
        Finding(what + ": libtiff reports an error or damage for a page we convert", m);
    if (!judged) {
        if (std::getenv("TKX_DIFF_VERBOSE"))
            std::fprintf(stderr, "shown: %s, 16-bit gray libtiff decodes only through its rendering\n", what.c_str());
        return;
    }
    JudgeSeen(page, shown, what, m);
}

// Every page up to kMaxPages, read for a radiograph and for a colour picture.
void JudgePages(const uint8_t* data, size_t size)
{
    fuzz::MemoryFiles files;
    files.Put("in.tif", data, size);
    TiffFile* raw = nullptr;
    if (TiffOpenReadPages("in.tif", &raw) != kImageOk)
        return;
    TiffFileOwner file(raw);
    // As the conversion: a chain that loops or cannot be read fails the
    // file before any page is read.
    int32_t pages = 0;
    if (TiffCountPages(file.get(), &pages) != kImageOk)
        return;
    TiffPageCursor cursor;
    TiffStartPages(file.get(), &cursor);
    // A file one of whose pages is refused is refused whole: its later
    // pages are not converted in that form.
    bool converts[2] = {true, true};
    for (int32_t k = 0; k < kMaxPages && (converts[0] || converts[1]); ++k) {
        bool found = false;
        if (TiffNextPage(file.get(), &cursor, &found) != kImageOk || !found)
            return;
        const auto directory = static_cast<int32_t>(cursor.directories) - 1;
        for (const bool colour : {false, true}) {
            auto page = std::make_unique<SeenPage>();
            bool& convertsSoFar = converts[colour ? 1 : 0];
            convertsSoFar = convertsSoFar &&
                            TiffPlanImage(file.get(), cursor.directory,
                                          colour ? TiffPixelForm::Rgb24 : TiffPixelForm::Gray8,
                                          &page->plan) == kImageOk &&
                            int64_t{page->plan.width} * page->plan.height <= kMaxPixels &&
                            ReadSeen(file.get(), colour, page.get());
            if (convertsSoFar)
                JudgeByRendering(data, size, directory, *page);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Handlers are given per file; the global ones would print.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OurPicture ours;
    if (ReadOurs(data, size, &ours))
        CompareWithLibtiff(data, size, ours);
    JudgePages(data, size);
    return 0;
}
