// Cost of undoing a picture's Orientation in the conversion: one large
// uncompressed picture (so that decoding costs little and the placing of
// rows shows) written by libtiff under the given Orientation, converted
// again and again with its source kept; the best wall time, and the
// process's peak resident memory. Run once per orientation, each in its own
// process, so that the peaks can be compared:
//   bench_images_orientation <scratch dir> <orientation 1-8> <gray|colour> [width height] [repetitions (5)]
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "images/image_convert.h"
#include "tests/support/silent_window.h"

namespace {

bool WriteSource(const std::string& path, uint16_t orientation, bool colour, uint32_t width, uint32_t height)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint16_t samples = colour ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(size_t{width} * samples);
    bool ok = true;
    for (uint32_t y = 0; ok && y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13);
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <scratch dir> <orientation 1-8> <gray|colour> [width height] [repetitions]\n", argv[0]);
        return 64;
    }
    const std::string dir = argv[1];
    const auto orientation = static_cast<uint16_t>(std::atoi(argv[2]));
    const bool colour = std::strcmp(argv[3], "colour") == 0;
    const uint32_t width = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[4])) : 8000;
    const uint32_t height = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 6000;
    const int repetitions = argc > 6 ? std::atoi(argv[6]) : 5;
    const std::string source = dir + "/source.tif", target = dir + "/target.tif";
    if (!WriteSource(source, orientation, colour, width, height)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    RunOptions options;
    options.keepSources = true;
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        SilentWindow window;
        Run run(window, options);
        const auto start = std::chrono::steady_clock::now();
        const int result = colour ? ConvertImageFile(run, source.c_str(), target.c_str())
                                  : ConvertXrayFile(run, source.c_str(), target.c_str());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result != kConvertDone) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %ux%u orientation %u: best %.3f s, peak resident %.1f MiB\n", colour ? "colour" : "gray", width,
                height, orientation, best, static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
