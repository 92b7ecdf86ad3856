// Sample pictures written with libtiff, so that the transfer reads files
// made by another writer than its own.
#include "tools/practice_pictures.h"
#include "tools/practice_hash.h"
#include "tools/practice_pixels.h"
#include "platform/cp1252_utf8.h"

#include <tiffio.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {

constexpr int32_t kStatusReadError = -2;
constexpr int32_t kStatusUnknownFormat = -4;
constexpr int32_t kStatusNoImage = -6;


struct Layout {
    uint16_t bits, samples, photometric;
};

Layout LayoutOf(PicturePixels pixels)
{
    switch (pixels) {
    case PicturePixels::Rgb24:
        return {8, 3, PHOTOMETRIC_RGB};
    case PicturePixels::Gray16:
        return {16, 1, PHOTOMETRIC_MINISBLACK};
    case PicturePixels::Gray4:
        return {4, 1, PHOTOMETRIC_MINISBLACK};
    case PicturePixels::Gray8:
        break;
    }
    return {8, 1, PHOTOMETRIC_MINISBLACK};
}

size_t RowBytes(const PictureSpec& s)
{
    const Layout l = LayoutOf(s.pixels);
    return (static_cast<size_t>(s.width) * l.bits * l.samples + 7) / 8;
}

uint16_t CompressionOf(PictureStorage storage)
{
    switch (storage) {
    case PictureStorage::None:
        return COMPRESSION_NONE;
    case PictureStorage::PackBits:
        return COMPRESSION_PACKBITS;
    case PictureStorage::DeflatePredictor:
        return COMPRESSION_ADOBE_DEFLATE;
    case PictureStorage::Lzw:
    case PictureStorage::LzwPredictor:
        break;
    }
    return COMPRESSION_LZW;
}

PictureSpec Picture(std::string name, PictureFolder folder, int32_t width, int32_t height, PicturePixels pixels,
                    PictureStorage storage, int32_t rowsPerStrip, PictureDate date)
{
    PictureSpec s{};
    s.name = std::move(name);
    s.folder = folder;
    s.width = width;
    s.height = height;
    s.pixels = pixels;
    s.storage = storage;
    s.rowsPerStrip = rowsPerStrip;
    s.date = date;
    s.seed = Mix(static_cast<uint32_t>(width * 31 + height) ^ static_cast<uint32_t>(s.name.size()));
    s.outcome = PictureOutcome::Converted;
    return s;
}

PictureSpec Failing(PictureSpec s, int32_t status)
{
    s.outcome = PictureOutcome::Fails;
    s.failure = status;
    return s;
}

bool CutInLastStrip(const std::string& path, std::string* error)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        *error = "cannot reopen " + path;
        return false;
    }
    const uint32_t last = TIFFNumberOfStrips(tif) - 1;
    const uint64_t end = TIFFGetStrileOffset(tif, last) + TIFFGetStrileByteCount(tif, last) / 2;
    TIFFClose(tif);
    std::error_code ec;
    std::filesystem::resize_file(path, end, ec);
    if (ec)
        *error = "cannot cut " + path;
    return !ec;
}

}  // namespace

bool SetPictureDate(const std::string& path, const PictureDate& date)
{
    std::tm t{};
    t.tm_year = date.year - 1900;
    t.tm_mon = date.month - 1;
    t.tm_mday = date.day;
    t.tm_hour = 12;  // noon: the same day in any time zone rule of the machine
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    utimbuf times{when, when};
    return ::utime(path.c_str(), &times) == 0;
}

std::vector<PictureSpec> SamplePictures()
{
    using F = PictureFolder;
    using P = PicturePixels;
    using S = PictureStorage;
    std::vector<PictureSpec> list;
    auto add = [&](PictureSpec s) -> PictureSpec& {
        list.push_back(std::move(s));
        return list.back();
    };

    // Radiographs, across the reduction bands; the small ones get doubled.
    add(Picture("PANO.TIF", F::Xray, 200, 100, P::Gray8, S::None, 0, {2001, 3, 5})).model = "AB1234";
    add(Picture("petit.tif", F::Xray, 60, 100, P::Gray8, S::LzwPredictor, 16, {1999, 12, 31}));
    add(Picture("mini.tif", F::Xray, 50, 40, P::Gray8, S::None, 7, {2004, 2, 29})).description = "Incisive";
    {
        // 399 characters and the terminator: 400 bytes, of which 335 reach the block.
        PictureSpec& s = add(Picture("desc400.tif", F::Xray, 640, 480, P::Gray8, S::Lzw, 0, {2010, 7, 14}));
        s.description = std::string(150, 'D') + "Description de 400 octets, coup\xE9" "e \xE0 335 ";
        s.description.resize(399, 'd');
    }
    {
        PictureSpec& s = add(Picture("court.tif", F::Xray, 300, 300, P::Gray8, S::LzwPredictor, 0, {2003, 11, 2}));
        s.description = "abc";  // 4 bytes with its terminator: stored in the entry, not read
        s.model = "Capteur num\xE9rique intra-oral " + std::string(90, 'M');  // longer than 100 bytes
    }
    {
        PictureSpec& s = add(Picture("bande1.tif", F::Xray, 1000, 800, P::Gray8, S::None, 32, {2015, 6, 1}));
        s.directoryFirst = true;
        s.description = "Radiographie r\xE9tro-alv\xE9olaire";
    }
    add(Picture("milieu.tif", F::Xray, 1200, 1000, P::Gray8, S::LzwPredictor, 8, {2020, 1, 20})).model = "XR-1200";
    add(Picture("grande.tif", F::Xray, 3000, 2000, P::Gray8, S::LzwPredictor, 2, {2022, 9, 9})).description =
        "Panoramique grand format";
    // libtiff's default layout (about 8 KiB strips), and its other codecs.
    add(Picture("defaut.tif", F::Xray, 2000, 1500, P::Gray8, S::None, kDefaultStrips, {2016, 2, 2}));
    add(Picture("zip.tif", F::Xray, 700, 500, P::Gray8, S::DeflatePredictor, kDefaultStrips, {2017, 3, 3}));
    add(Picture("Clich\xE9 \xE9t\xE9 2001 bite-wing gauche.tif", F::Xray, 160, 120, P::Gray8, S::Lzw, 10,
                {2001, 8, 15}));
    add(Picture("x.tiff", F::Xray, 64, 64, P::Gray8, S::None, 0, {2005, 5, 5}));
    {
        PictureSpec& s = add(Failing(Picture("coupe.tif", F::Xray, 400, 300, P::Gray8, S::None, 20, {2002, 4, 1}),
                                     kStatusReadError));
        s.directoryFirst = true;
        s.truncated = true;
    }
    add(Picture("4bits.tif", F::Xray, 100, 80, P::Gray4, S::None, 0, {2002, 4, 2}));
    add(Failing(Picture("couleur.tif", F::Xray, 120, 90, P::Rgb24, S::Lzw, 0, {2002, 4, 3}), kStatusUnknownFormat));
    add(Picture("16bits.tif", F::Xray, 100, 80, P::Gray16, S::None, 0, {2002, 4, 4}));  // stretched to 8 bits
    add(Failing(Picture("vide.tif", F::Xray, 1, 1, P::Gray8, S::None, 0, {2002, 4, 5}), kStatusNoImage)).empty = true;
    // Stored turned by 90 degrees (row 0 down the right side), and, small
    // enough to be doubled, stored with row 0 down the left side from the bottom.
    add(Picture("couchee.tif", F::Xray, 400, 300, P::Gray8, S::LzwPredictor, 16, {2013, 4, 8})).orientation = 6;
    add(Picture("petite couchee.tif", F::Xray, 90, 60, P::Gray8, S::None, 0, {2013, 4, 9})).orientation = 8;

    // Colour pictures: never doubled, always written with a reduced copy.
    add(Picture("photo.tif", F::Image, 200, 100, P::Rgb24, S::Lzw, 0, {2001, 3, 5})).model = "AB1234";
    add(Picture("sourire.tif", F::Image, 640, 480, P::Rgb24, S::None, 20, {2011, 10, 10})).description =
        "Photo de face, sourire";
    add(Picture("profil.tif", F::Image, 320, 240, P::Rgb24, S::LzwPredictor, 5, {2012, 12, 12}));
    add(Picture("GRANDE.TIF", F::Image, 1600, 1200, P::Rgb24, S::LzwPredictor, 4, {2021, 3, 30})).directoryFirst = true;
    // libtiff's default strips hold one row of this picture: 1200 strips.
    add(Picture("DEFAUT.TIF", F::Image, 1600, 1200, P::Rgb24, S::None, kDefaultStrips, {2016, 4, 4}));
    add(Picture("packbits.tif", F::Image, 500, 400, P::Rgb24, S::PackBits, kDefaultStrips, {2017, 5, 5}));
    add(Picture("zip.tif", F::Image, 640, 480, P::Rgb24, S::DeflatePredictor, kDefaultStrips, {2017, 6, 6}));
    add(Picture("gris.tif", F::Image, 256, 200, P::Gray8, S::Lzw, 0, {2009, 9, 19})).description = "Photo en gris";
    add(Picture("vignette.tif", F::Image, 50, 40, P::Rgb24, S::None, 0, {2008, 8, 8}));
    {
        PictureSpec& s = add(Failing(Picture("coupee.tif", F::Image, 300, 200, P::Rgb24, S::Lzw, 0, {2002, 4, 6}),
                                     kStatusReadError));
        s.directoryFirst = true;
        s.truncated = true;
    }
    add(Picture("miroir.tif", F::Image, 300, 200, P::Rgb24, S::Lzw, 0, {2014, 5, 6})).orientation = 2;  // mirrored
    return list;
}

std::vector<PlacedPicture> PlanPictures(const std::vector<SourcePatient>& ordinary,
                                        const std::vector<SourcePatient>& others, const PictureOptions& options)
{
    std::vector<int32_t> inUse;
    for (const SourcePatient& p : ordinary)
        if (p.InUse())
            inUse.push_back(p.number);
    std::vector<PlacedPicture> plan;
    if (inUse.empty())
        return plan;

    if (options.samples) {
        size_t placed[2] = {0, 0};
        for (PictureSpec& def : SamplePictures()) {
            size_t& k = placed[def.folder == PictureFolder::Xray ? 0 : 1];
            plan.push_back({inUse[(k++ / 2) % inUse.size()], std::move(def)});
        }
        const PictureSpec plain = Picture("AUTRE.TIF", PictureFolder::Xray, 64, 48, PicturePixels::Gray8,
                                          PictureStorage::None, 0, {2000, 1, 1});
        for (const SourcePatient& p : ordinary)
            if (!p.InUse())
                plan.push_back({p.number, plain});
        for (const SourcePatient& p : others)
            plan.push_back({p.number, plain});
    }
    // Today's LZW layouts, or libtiff's default strips in the storage asked for.
    const bool lzw = options.benchStorage == PictureStorage::Lzw;
    for (int i = 0; i < options.benchXray; ++i) {
        PictureSpec s = Picture("RX" + std::to_string(10000 + i).substr(1) + ".TIF", PictureFolder::Xray, 2000, 1500,
                                PicturePixels::Gray8, lzw ? PictureStorage::LzwPredictor : options.benchStorage,
                                lzw ? 4 : kDefaultStrips, {2018, 1, 1 + i % 28});
        s.seed = Mix(static_cast<uint32_t>(i));
        plan.push_back({inUse[static_cast<size_t>(i) % inUse.size()], std::move(s)});
    }
    for (int i = 0; i < options.benchImage; ++i) {
        PictureSpec s = Picture("PH" + std::to_string(10000 + i).substr(1) + ".TIF", PictureFolder::Image, 1600, 1200,
                                PicturePixels::Rgb24, options.benchStorage, lzw ? 2 : kDefaultStrips,
                                {2019, 1, 1 + i % 28});
        s.seed = Mix(static_cast<uint32_t>(i) + 7777);
        plan.push_back({inUse[static_cast<size_t>(i) % inUse.size()], std::move(s)});
    }
    return plan;
}

std::string PicturePath(const std::string& tavrowRoot, const PlacedPicture& picture)
{
    return tavrowRoot + (picture.def.folder == PictureFolder::Xray ? "/Xray/" : "/Image/") +
           std::to_string(picture.patientNumber) + "/" + picture.def.name;
}

bool WritePicture(const std::string& path, const PictureSpec& s, std::string* error)
{
    if (s.empty) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            *error = "cannot create " + path;
            return false;
        }
        std::fclose(f);
        return SetPictureDate(path, s.date);
    }
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) {
        *error = "libtiff cannot create " + path;
        return false;
    }
    const Layout l = LayoutOf(s.pixels);
    const uint32_t rowsPerStrip = s.rowsPerStrip > 0                ? static_cast<uint32_t>(s.rowsPerStrip)
                                  : s.rowsPerStrip == kDefaultStrips ? 0
                                                                     : static_cast<uint32_t>(s.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (s.orientation != 0)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, CompressionOf(s.storage));
    if (s.storage == PictureStorage::LzwPredictor || s.storage == PictureStorage::DeflatePredictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // libtiff's default strips: about 8 KiB of rows each.
    const uint32_t stripRows = rowsPerStrip > 0 ? rowsPerStrip : TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stripRows);
    if (!s.description.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, s.description.c_str());
    if (!s.model.empty())
        TIFFSetField(tif, TIFFTAG_MODEL, s.model.c_str());
    const bool directoryFirst = s.directoryFirst || s.truncated;
    bool ok = true;
    if (directoryFirst) {
        // The directory goes first with room for the strip tables, which
        // are filled in once the strips are written.
        ok = TIFFDeferStrileArrayWriting(tif) && TIFFWriteCheck(tif, 0, "WritePicture") &&
             TIFFWriteDirectory(tif) && TIFFSetDirectory(tif, 0);
    }
    const size_t rowBytes = RowBytes(s);
    const PixelPattern pattern(s.width, s.height, s.seed);
    std::vector<uint8_t> strip(rowBytes * stripRows);
    for (uint32_t first = 0, index = 0; ok && first < static_cast<uint32_t>(s.height); first += stripRows, ++index) {
        const uint32_t rows = std::min(stripRows, static_cast<uint32_t>(s.height) - first);
        for (uint32_t i = 0; i < rows; ++i)
            pattern.Row(s.pixels, static_cast<int32_t>(first + i), strip.data() + i * rowBytes);
        ok = TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(rows * rowBytes)) >= 0;
    }
    if (ok && directoryFirst)
        ok = TIFFForceStrileArrayWriting(tif);
    TIFFClose(tif);
    if (!ok) {
        *error = "libtiff cannot write " + path;
        return false;
    }
    if (s.truncated && !CutInLastStrip(path, error))
        return false;
    if (!SetPictureDate(path, s.date)) {
        *error = "cannot set the date of " + path;
        return false;
    }
    return true;
}

bool WritePictures(const std::string& tavrowRoot, const std::vector<PlacedPicture>& plan, std::string* error)
{
    for (const PlacedPicture& picture : plan) {
        // Names are UTF-8 on disk, as the program's POSIX side reads them.
        const std::string path = platform::Cp1252ToUtf8(PicturePath(tavrowRoot, picture).c_str());
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!WritePicture(path, picture.def, error))
            return false;
    }
    return true;
}
