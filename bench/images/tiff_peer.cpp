// The peer of the picture benchmark: the same work per picture as the
// transfer, done with libtiff. For every "*.tif" under <TAVROW>/Xray/<n> and
// <TAVROW>/Image/<n> it decodes the picture into memory, writes the full image
// with LZW (Predictor 2 for radiographs that get a reduced copy, none for
// colour pictures) and the uncompressed reduced copy keeping the top-left
// pixel of each block, in strips of about 8 KiB, with a header-sized
// description, then deletes the source. JPEG pictures in YCbCr are read as
// red, green and blue (libtiff's JPEG colour mode).
//
//   bench_images_peer <TAVROW folder> <target folder>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Factor(uint32_t w, uint32_t h)
{
    const long long p = static_cast<long long>(w / 10) * (h / 10);
    const double area = static_cast<double>(w) * h;
    const double f = p < 10000 ? std::floor(std::sqrt(area * 0.0001) + 0.5)
                     : p <= 50000 ? 10
                                  : std::floor(std::sqrt(area * 0.00002) + 0.5);
    return f < 1 ? 1 : static_cast<int>(f);
}

bool WriteImage(TIFF* tif, uint32_t w, uint32_t h, int samples, const std::string& description, uint32_t subfile,
                uint16_t compression, uint16_t predictor, const std::vector<uint8_t>& pixels, int step)
{
    const size_t rowBytes = size_t{w} * samples;
    const uint32_t rows = std::min<uint32_t>(h, std::max<uint32_t>((h + 1023) / 1024, 8192 / rowBytes));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    // Rows of the reduced image are gathered from the full picture's rows.
    const size_t fullRowBytes = rowBytes * step;
    std::vector<uint8_t> strip(rowBytes * rows);
    for (uint32_t first = 0, s = 0; first < h; first += rows, ++s) {
        const uint32_t n = std::min(rows, h - first);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* in = pixels.data() + size_t{first + i} * step * fullRowBytes;
            uint8_t* out = strip.data() + size_t{i} * rowBytes;
            if (step == 1)
                std::copy_n(in, rowBytes, out);
            else
                for (uint32_t x = 0; x < w; ++x)
                    std::copy_n(in + size_t{x} * step * samples, samples, out + size_t{x} * samples);
        }
        if (TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(n * rowBytes)) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

bool Convert(const fs::path& source, const fs::path& target, bool radiograph)
{
    TIFF* in = TIFFOpen(source.c_str(), "r");
    if (!in)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t samples = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // JPEG in YCbCr: libjpeg-turbo hands back red, green and blue.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const size_t rowBytes = size_t{w} * samples;
    std::vector<uint8_t> pixels(rowBytes * h);
    const tmsize_t stripSize = TIFFStripSize(in);
    std::vector<uint8_t> strip(static_cast<size_t>(stripSize));
    uint32_t rows = h;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::min(rows, h);
    for (uint32_t first = 0, s = 0; first < h; first += rows, ++s) {
        const size_t want = rowBytes * std::min(rows, h - first);
        if (TIFFReadEncodedStrip(in, s, strip.data(), stripSize) < static_cast<tmsize_t>(want)) {
            TIFFClose(in);
            return false;
        }
        std::copy_n(strip.data(), want, pixels.data() + rowBytes * first);
    }
    TIFFClose(in);

    const int f = Factor(w, h);
    const std::string description(radiograph ? 334 : 288, 'd');
    TIFF* out = TIFFOpen(target.c_str(), "wl");
    if (!out)
        return false;
    bool ok = WriteImage(out, w, h, samples, description, 0,
                         radiograph && f == 1 ? COMPRESSION_NONE : COMPRESSION_LZW,
                         radiograph ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE, pixels, 1);
    if (ok && (!radiograph || f > 1))
        ok = WriteImage(out, w / f, h / f, samples, description, FILETYPE_REDUCEDIMAGE, COMPRESSION_NONE,
                        PREDICTOR_NONE, pixels, f);
    TIFFClose(out);
    return ok && fs::remove(source);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_images_peer <TAVROW folder> <target folder>\n", stderr);
        return 64;
    }
    const fs::path root = argv[1], target = argv[2];
    int converted = 0, failed = 0;
    for (const char* kind : {"Xray", "Image"}) {
        if (!fs::is_directory(root / kind))
            continue;
        for (const auto& patient : fs::directory_iterator(root / kind)) {
            const fs::path folder = target / patient.path().filename();
            fs::create_directories(folder);
            for (const auto& file : fs::directory_iterator(patient.path())) {
                if (file.path().extension() != ".tif" && file.path().extension() != ".TIF")
                    continue;
                const bool radiograph = std::string(kind) == "Xray";
                std::string name(1, radiograph ? 'R' : 'S');
                name += file.path().filename().string();
                const fs::path out = folder / name;
                (Convert(file.path(), out, radiograph) ? converted : failed)++;
            }
        }
    }
    std::printf("%d converted, %d failed\n", converted, failed);
    return failed == 0 ? 0 : 1;
}
