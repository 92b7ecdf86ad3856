// libtiff as the judge of the fax decoder: pages written by libtiff's own fax
// encoder in every layout, their strips as stored, and libtiff's verdict on
// any bytes given as one fax strip. Files live in
// memory (TIFFClientOpenExt with memory procedures); libtiff's errors and
// warnings are counted per file instead of printed.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "tests/ccitt/ccitt_documents.h"

namespace ccitt_libtiff {

using Bytes = std::vector<uint8_t>;
using ccitt_documents::Page;

// ---- a TIFF file in memory ----------------------------------------------------

struct Complaints {
    int errors = 0;
    int warnings = 0;
    std::string first;  // the first message, for test output
};

// Backs one TIFF handle. Its address is both the client handle and the user pointer of the message
// handlers, so it must stay in place until TIFFClose. The bytes outlive the handle, which lets a
// file be written, closed and reopened for reading.
struct MemoryFile {
    Bytes data;
    uint64_t pos = 0;
    Complaints complaints;
};

// Copies at most what is left, so a read crossing the end returns a short count and one at the end
// returns 0.
inline tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    // The test comes before the subtraction because a seek may leave pos beyond the end, where the
    // unsigned difference would wrap to a huge count.
    const uint64_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const auto count = std::min<uint64_t>(avail, static_cast<uint64_t>(n));
    if (count > 0)
        std::memcpy(buf, f->data.data() + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

// Overwrites in place and grows the vector only past its end: with 8 bytes stored, 4 bytes at
// position 6 make it 10 long. After a seek beyond the end, resize fills the gap with zeros.
inline tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pos + static_cast<uint64_t>(n) > f->data.size())
        f->data.resize(f->pos + static_cast<uint64_t>(n));
    std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos += static_cast<uint64_t>(n);
    return n;
}

// toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps round to
// the right position. The position is not limited to the data; MemRead and MemWrite both cope with
// one past the end.
inline toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
    f->pos = base + off;
    return f->pos;
}

// Nothing to release: the MemoryFile belongs to the caller, who still needs its data.
inline int MemClose(thandle_t) { return 0; }
inline toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// Lends the vector's own storage without a copy, so the pointer holds only until the data is next
// resized.
inline int MemMap(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemoryFile*>(h);
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}
inline void MemUnmap(thandle_t, void*, toff_t) {}

inline int Complain(Complaints& c, const char* module, const char* fmt, va_list ap)
{
    // Later messages are counted by the callers but not kept. The ": " makes the stored text
    // non-empty even when module and message are empty, so the first message cannot be replaced.
    if (c.first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        c.first = std::string(module ? module : "") + ": " + text;
    }
    return 1;  // handled: nothing printed
}

inline int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* f = static_cast<MemoryFile*>(user);
    ++f->complaints.errors;
    return Complain(f->complaints, module, fmt, ap);
}

inline int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* f = static_cast<MemoryFile*>(user);
    ++f->complaints.warnings;
    return Complain(f->complaints, module, fmt, ap);
}

// Opens the file from its start without clearing its bytes or complaints; Decode resets the
// complaints itself between its two opens. Returns null if libtiff cannot open it, with the reason
// in file.complaints.
inline TIFF* OpenMemory(MemoryFile& file, const char* mode)
{
    file.pos = 0;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handlers are set in the options rather than on the open handle, so messages raised
    // during the open itself are counted too.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, options);
    // libtiff has taken over the handlers by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    return tif;
}

// ---- fax layouts ----------------------------------------------------------------

struct Layout {
    const char* name;
    uint16_t compression;  // COMPRESSION_CCITTRLE, _CCITTFAX3, _CCITTFAX4
    uint32_t t4Options;    // GROUP3OPT_2DENCODING, GROUP3OPT_FILLBITS
    uint16_t fillOrder;    // FILLORDER_MSB2LSB, FILLORDER_LSB2MSB
};

// The decoder parameters matching a layout written by libtiff. The T.4 options are kept for Group
// 3 only, and t6Options keeps its default because a Layout has no field for it.
inline ccitt::Params ParamsOf(const Layout& layout, uint32_t width)
{
    ccitt::Params p;
    p.scheme = layout.compression == COMPRESSION_CCITTRLE   ? ccitt::Scheme::ModifiedHuffman
               : layout.compression == COMPRESSION_CCITTFAX3 ? ccitt::Scheme::Group3
                                                             : ccitt::Scheme::Group4;
    p.width = width;
    p.t4Options = layout.compression == COMPRESSION_CCITTFAX3 ? layout.t4Options : 0;
    p.reversedBits = layout.fillOrder == FILLORDER_LSB2MSB;
    return p;
}

// The way back from ParamsOf, except that t6Options is lost; Decode sets that tag separately.
inline Layout LayoutOf(const ccitt::Params& p)
{
    const uint16_t compression = p.scheme == ccitt::Scheme::ModifiedHuffman ? COMPRESSION_CCITTRLE
                                 : p.scheme == ccitt::Scheme::Group3       ? COMPRESSION_CCITTFAX3
                                                                           : COMPRESSION_CCITTFAX4;
    return {"", compression, p.t4Options, static_cast<uint16_t>(p.reversedBits ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB)};
}

inline void SetTags(TIFF* tif, const Layout& layout, uint32_t width, uint32_t height, uint32_t rowsPerStrip)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // In this photometric a 0 bit is white and a 1 bit black, the usual sense for fax data.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, layout.fillOrder);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Compression must be set before the Group 3 options: that tag belongs to the fax codec, and
    // libtiff knows it only once the codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, layout.t4Options);
}

// The pages as one TIFF written by libtiff's fax encoder; strips of
// `rowsPerStrip` rows (0: libtiff's own choice, as tiffcp makes it).
inline MemoryFile Write(const std::vector<Page>& pages, const Layout& layout, uint32_t rowsPerStrip)
{
    MemoryFile file;
    TIFF* tif = OpenMemory(file, "w");
    if (!tif)
        return file;
    for (const Page& page : pages) {
        // The 1 is a placeholder, replaced just below once the tags that libtiff's default strip
        // size depends on are set.
        SetTags(tif, layout, page.width, page.height, rowsPerStrip ? rowsPerStrip : 1);
        if (rowsPerStrip == 0)
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        uint32_t perStrip = 0;
        // Read back so that the loop cuts the page by the value libtiff holds, whichever way it
        // was chosen.
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
        // Strip numbers restart at 0 on each page. A page of 60 rows with 25 per strip gives
        // strips of 25, 25 and 10 rows.
        for (uint32_t y = 0, s = 0; y < page.height; y += perStrip, ++s) {
            const uint32_t rows = std::min(perStrip, page.height - y);
            Bytes band(page.Row(y), page.Row(y) + rows * page.RowBytes());
            // A failed write counts as an error on top of any message, so callers should compare
            // the count with zero only.
            if (TIFFWriteEncodedStrip(tif, s, band.data(), static_cast<tmsize_t>(band.size())) < 0)
                ++file.complaints.errors;
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return file;
}

inline MemoryFile Write(const Page& page, const Layout& layout, uint32_t rowsPerStrip)
{
    return Write(std::vector<Page>{page}, layout, rowsPerStrip);
}

// One strip with what a decoder must be told about it, since fax data does not carry its own
// width.
struct Strip {
    uint32_t width = 0;
    uint32_t rows = 0;
    Bytes raw;  // as stored
};

// Every strip of every page of a file, as stored.
inline std::vector<Strip> ReadStrips(MemoryFile& file)
{
    std::vector<Strip> strips;
    // The "m" turns off memory mapping, so libtiff reads through MemRead.
    TIFF* tif = OpenMemory(file, "rm");
    if (!tif)
        return strips;
    do {
        uint32_t width = 0, height = 0, perStrip = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // Without the tag the default is the largest 32-bit value, meaning one strip for the whole
        // page; the min below brings it down to the height.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            Strip strip;
            strip.width = width;
            // The last strip may be short: height 60 and 25 rows per strip leave min(25, 60 - 50)
            // = 10 for strip 2.
            strip.rows = std::min(perStrip, height - s * perStrip);
            strip.raw.resize(TIFFGetStrileByteCount(tif, s));
            TIFFReadRawStrip(tif, s, strip.raw.data(), static_cast<tmsize_t>(strip.raw.size()));
            strips.push_back(std::move(strip));
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return strips;
}

// If either open fails, ok stays false and complaints stays empty.
struct Verdict {
    bool ok = false;  // the whole strip decoded, with neither error nor warning
    Complaints complaints;
    Bytes rows;
};

// libtiff's decoding of `data` as the only strip, of `rows` rows, of a fax
// picture with the given parameters.
inline Verdict Decode(const ccitt::Params& params, const uint8_t* data, size_t length, uint32_t rows)
{
    Verdict verdict;
    MemoryFile file;
    TIFF* tif = OpenMemory(file, "w");
    if (!tif)
        return verdict;
    SetTags(tif, LayoutOf(params), params.width, rows, rows);
    if (params.scheme == ccitt::Scheme::Group4)
        TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, params.t6Options);
    // Stores the bytes untouched, with no encoding, so damaged data reaches the decoder exactly as
    // given.
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data), static_cast<tmsize_t>(length));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    // Only messages from reading may count towards the verdict, so those from building the file
    // are dropped.
    file.complaints = {};

    tif = OpenMemory(file, "rm");
    if (!tif)
        return verdict;
    // Rows are padded to whole bytes: width 203 takes (203 + 7) / 8 = 26. Starting from zero
    // leaves white whatever libtiff does not paint.
    verdict.rows.assign(rows * ((size_t{params.width} + 7) / 8), 0);
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, verdict.rows.data(), static_cast<tmsize_t>(verdict.rows.size()));
    TIFFClose(tif);
    verdict.complaints = file.complaints;
    // The byte count alone is not enough: libtiff can return all the rows after merely warning
    // about a bad one.
    verdict.ok = got == static_cast<tmsize_t>(verdict.rows.size()) && file.complaints.errors == 0 &&
                 file.complaints.warnings == 0;
    return verdict;
}

}  // namespace ccitt_libtiff
