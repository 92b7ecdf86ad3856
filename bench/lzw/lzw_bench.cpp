// LZW strip decoding and encoding side by side with libtiff's LZW codec in
// the same run, and with our plain reference form.
//
// Data, prepared once before any timing, cut into strips as our TIFF writer
// cuts them (TiffRowsPerStrip) unless a case says otherwise:
//   Xray    a 2000 x 1500 8-bit gray radiograph of the sample practice
//           (tools/practice_pixels.h), horizontally differenced (Predictor
//           2) as the writer does before LZW: strips of 4 rows, 8000 bytes;
//   Colour  a 1600 x 1200 RGB colour picture of the sample practice, LZW
//           without predictor as the writer stores colour: strips of 2 rows,
//           9600 bytes;
//   Radiograph cases (tests/lzw/lzw_samples.h, smoother shading plus sensor
//   noise, differenced), the figures tracked before the practice cases:
//     Strip8K        one strip of 4 rows (8000 bytes), encoded over and over:
//                    the branch predictor learns it, so it flatters;
//     Image8KStrips  the whole image as its 375 such strips;
//     ImageOneStrip  the whole image as a single 3,000,000-byte strip.
// Throughput is counted in raw (uncompressed) bytes for both directions.
//
// Fairness: both codecs work on the same bytes, and both decoders on the same
// compressed strips (ours; byte-identical to libtiff's for strips under 10000
// bytes). libtiff is driven through its public strip calls on a TIFF held in
// memory (TIFFClientOpen with memory read/write/map procedures, Predictor 1
// so that libtiff adds no differencing of its own):
//   decoding  TIFFReadEncodedStrip on a memory-mapped file: libtiff decodes
//             straight from the mapped bytes, no read copy;
//   encoding  TIFFWriteEncodedStrip on an open file whose strips already
//             exist, so each strip is rewritten in place (a memcpy of the
//             compressed bytes into the memory file, a few percent at most).
// What remains on libtiff's side beyond the codec is its per-strip call
// overhead, which its own callers always pay. Ratio = ours / libtiff.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "codecs/lzw/lzw_reference.h"
#include "tests/lzw/lzw_samples.h"
#include "tiff/tiff_writer.h"
#include "tools/practice_hash.h"

namespace {

using lzw_samples::Bytes;

constexpr int kRadiographWidth = 2000;
constexpr int kRadiographHeight = 1500;
constexpr int kRadiographStripBytes = 8192;

// ---- a TIFF file in memory -------------------------------------------------

struct MemoryFile {
    Bytes data;
    uint64_t pos = 0;
    uint64_t reads = 0;  // read calls; libtiff reads strips of a mapped file without them
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    ++f->reads;
    const uint64_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const auto count = std::min<uint64_t>(avail, static_cast<uint64_t>(n));
    std::memcpy(buf, f->data.data() + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pos + n > f->data.size())
        f->data.resize(f->pos + n);
    std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos += n;
    return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
    f->pos = base + off;
    return f->pos;
}

int MemClose(thandle_t) { return 0; }

toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }

int MemMap(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemoryFile*>(h);
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}

void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemory(MemoryFile& file, const char* mode)
{
    file.pos = 0;
    return TIFFClientOpen("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void SetLayout(TIFF* tif, int width, int samples, int rows, int rowsPerStrip)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
}

// ---- cases -------------------------------------------------------------------

struct Case {
    std::string name;
    int width;  // pixels
    int samples;
    int rowsPerStrip;
    std::vector<Bytes> raw;      // strips as LZW receives them
    std::vector<Bytes> encoded;  // our LZW strips of them
    size_t rawBytes = 0;
    MemoryFile readFile;   // a TIFF holding `encoded`, for libtiff's decoder
    MemoryFile writeFile;  // a TIFF libtiff rewrites strip by strip
};

// A picture of the sample practice in our writer's strips, differenced when
// `predictor` is set.
Case PracticeCase(const char* name, int width, int height, PicturePixels pixels, bool predictor, uint32_t seed)
{
    const int samples = pixels == PicturePixels::Rgb24 ? 3 : 1;
    const size_t rowBytes = static_cast<size_t>(width) * samples;
    const Bytes image = lzw_samples::PracticeRows(width, height, pixels, predictor, seed);
    Case c;
    c.name = name;
    c.width = width;
    c.samples = samples;
    c.rowsPerStrip = static_cast<int>(TiffRowsPerStrip(height, rowBytes));
    const size_t stripBytes = rowBytes * c.rowsPerStrip;
    for (size_t at = 0; at < image.size(); at += stripBytes)
        c.raw.emplace_back(image.begin() + at, image.begin() + std::min(image.size(), at + stripBytes));
    return c;
}

std::vector<Case>& Cases()
{
    static std::vector<Case> cases = [] {
        std::vector<Case> list;
        // The first benchmark pictures of the sample practice (tools/practice_pictures.cpp).
        list.push_back(PracticeCase("Xray", 2000, 1500, PicturePixels::Gray8, true, Mix(0)));
        list.push_back(PracticeCase("Colour", 1600, 1200, PicturePixels::Rgb24, false, Mix(7777)));

        const std::vector<Bytes> strips =
            lzw_samples::RadiographStrips(kRadiographWidth, kRadiographHeight, kRadiographStripBytes, 2024);
        Bytes whole;
        for (const Bytes& s : strips)
            whole.insert(whole.end(), s.begin(), s.end());
        const int rows = kRadiographStripBytes / kRadiographWidth;
        for (const char* name : {"Strip8K", "Image8KStrips", "ImageOneStrip"}) {
            Case c;
            c.name = name;
            c.width = kRadiographWidth;
            c.samples = 1;
            c.rowsPerStrip = c.name == "ImageOneStrip" ? kRadiographHeight : rows;
            c.raw = c.name == "Strip8K" ? std::vector<Bytes>{strips[strips.size() / 2]}
                    : c.name == "Image8KStrips" ? strips
                                                : std::vector<Bytes>{whole};
            list.push_back(std::move(c));
        }

        for (Case& c : list) {
            for (const Bytes& s : c.raw) {
                Bytes out(static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(s.size()))));
                out.resize(LzwEncode(out.data(), s.data(), static_cast<int32_t>(s.size())));
                c.encoded.push_back(out);
                c.rawBytes += s.size();
            }
            const int imageRows = static_cast<int>(c.rawBytes / (static_cast<size_t>(c.width) * c.samples));
            TIFF* tif = OpenMemory(c.readFile, "w");
            SetLayout(tif, c.width, c.samples, imageRows, c.rowsPerStrip);
            for (size_t i = 0; i < c.encoded.size(); ++i)
                TIFFWriteRawStrip(tif, static_cast<uint32_t>(i), c.encoded[i].data(),
                                  static_cast<tmsize_t>(c.encoded[i].size()));
            TIFFClose(tif);

            tif = OpenMemory(c.writeFile, "w");
            SetLayout(tif, c.width, c.samples, imageRows, c.rowsPerStrip);
            for (size_t i = 0; i < c.raw.size(); ++i)
                TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(i), c.raw[i].data(),
                                      static_cast<tmsize_t>(c.raw[i].size()));
            TIFFClose(tif);
        }
        return list;
    }();
    return cases;
}

// ---- benchmarks ----------------------------------------------------------------

using DecodeFn = int32_t (*)(uint8_t*, int32_t, const uint8_t*, int32_t);
using EncodeFn = int32_t (*)(uint8_t*, const uint8_t*, int32_t);

void Decode(benchmark::State& state, Case* c, DecodeFn decode)
{
    Bytes out(c->raw[0].size());
    for (auto _ : state) {
        for (size_t i = 0; i < c->encoded.size(); ++i) {
            const Bytes& in = c->encoded[i];
            const int32_t n = decode(out.data(), static_cast<int32_t>(c->raw[i].size()), in.data(),
                                     static_cast<int32_t>(in.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->rawBytes));
}

void DecodeLibtiff(benchmark::State& state, Case* c)
{
    TIFF* tif = OpenMemory(c->readFile, "rM");
    if (!tif) {
        state.SkipWithError("libtiff could not open the memory file");
        return;
    }
    const tmsize_t stripSize = TIFFStripSize(tif);
    Bytes out(static_cast<size_t>(stripSize));
    const uint64_t readsBefore = c->readFile.reads;
    for (auto _ : state) {
        for (size_t i = 0; i < c->encoded.size(); ++i) {
            const tmsize_t n = TIFFReadEncodedStrip(tif, static_cast<uint32_t>(i), out.data(), stripSize);
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    TIFFClose(tif);
    if (c->readFile.reads != readsBefore)
        state.SkipWithError("libtiff copied strips instead of decoding from the mapped file");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->rawBytes));
}

void Encode(benchmark::State& state, Case* c, EncodeFn encode)
{
    Bytes out(static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(c->raw[0].size()))));
    for (auto _ : state) {
        for (const Bytes& in : c->raw) {
            const int32_t n = encode(out.data(), in.data(), static_cast<int32_t>(in.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->rawBytes));
}

void EncodeLibtiff(benchmark::State& state, Case* c)
{
    // Reopened for update: the strips exist, so each rewrite lands in place.
    TIFF* tif = OpenMemory(c->writeFile, "r+");
    if (!tif) {
        state.SkipWithError("libtiff could not open the memory file");
        return;
    }
    for (auto _ : state) {
        for (size_t i = 0; i < c->raw.size(); ++i) {
            const tmsize_t n = TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(i), c->raw[i].data(),
                                                     static_cast<tmsize_t>(c->raw[i].size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    TIFFClose(tif);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->rawBytes));
}

// Keeps the best (shortest) CPU time of each benchmark's repetitions: the
// machine may be shared, and the best run is the one least disturbed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name != "best")
                continue;
            seconds[run.run_name.function_name] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    std::map<std::string, double> seconds;  // per iteration, by "Direction/Case/Codec"
};

}  // namespace

int main(int argc, char** argv)
{
    TIFFSetWarningHandler(nullptr);
    benchmark::Initialize(&argc, argv);
    for (Case& c : Cases()) {
        const auto add = [&](const std::string& name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)
                ->Unit(benchmark::kMicrosecond)
                ->Repetitions(10)
                ->ComputeStatistics("best", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ReportAggregatesOnly(true);
        };
        add("Decode/" + c.name + "/ours", [&c](benchmark::State& s) { Decode(s, &c, LzwDecode); });
        add("Decode/" + c.name + "/libtiff", [&c](benchmark::State& s) { DecodeLibtiff(s, &c); });
        add("Decode/" + c.name + "/plain", [&c](benchmark::State& s) { Decode(s, &c, LzwDecodeReference); });
        add("Encode/" + c.name + "/ours", [&c](benchmark::State& s) { Encode(s, &c, LzwEncode); });
        add("Encode/" + c.name + "/libtiff", [&c](benchmark::State& s) { EncodeLibtiff(s, &c); });
        add("Encode/" + c.name + "/plain", [&c](benchmark::State& s) { Encode(s, &c, LzwEncodeReference); });
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nThroughput in MB/s of raw bytes, best CPU time of 10 runs (ratio = ours / libtiff)\n");
    std::printf("%-24s %10s %10s %10s %8s\n", "case", "ours", "libtiff", "plain", "ratio");
    for (const char* direction : {"Decode", "Encode"}) {
        for (const Case& c : Cases()) {
            const std::string base = std::string(direction) + "/" + c.name + "/";
            const auto rate = [&](const char* codec) {
                const auto it = reporter.seconds.find(base + codec);
                return it == reporter.seconds.end() ? 0.0 : c.rawBytes / it->second / 1e6;
            };
            const double ours = rate("ours");
            const double libtiff = rate("libtiff");
            if (ours == 0.0 || libtiff == 0.0)
                continue;
            std::printf("%-24s %10.1f %10.1f %10.1f %8.2f\n", (std::string(direction) + " " + c.name).c_str(), ours,
                        libtiff, rate("plain"), ours / libtiff);
        }
    }
    return 0;
}
