// Fax strip decoding side by side with libtiff's fax codec in the same run.
//
// Data, prepared once before any timing: a three-page letter scanned at 300
// dpi, A4 (2480 x 3508 pixels a page; tests/ccitt/ccitt_documents.h: text
// rows, rules, a table, a halftoned picture, a signature, blank margins),
// written by libtiff's fax encoder in memory as one multi-page TIFF, as
// `tiffcp -c g4` or `-c g3:2d` writes it:
//   G4, G3-2D            strips as libtiff cuts them by default (about 8 KiB
//                        of decoded rows: 26 rows a strip);
//   G4-page, G3-2D-page  one strip a page, as fax software often stores it;
//   G4-text, G3-2D-text  default strips, the picture area left blank: a
//                        letter of text only, some five times smaller.
// Both decoders take the same stored strips: ours straight from the strip's
// bytes, libtiff through TIFFReadEncodedStrip on a memory-mapped file held
// open (one handle a page), so it decodes from the mapped bytes with no read
// copy; what remains on its side beyond the codec is its per-strip call
// overhead, which its callers always pay. Before timing, every strip is
// checked to decode identically with both. Throughput is counted in decoded
// bytes (1 bit a pixel); ratio = ours / libtiff.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "tests/ccitt/ccitt_documents.h"
#include "tests/ccitt/ccitt_libtiff.h"

namespace {

using ccitt_documents::Bytes;
using ccitt_documents::Page;
using ccitt_libtiff::Layout;

constexpr uint32_t kA4Width = 2480;
constexpr uint32_t kA4Height = 3508;
constexpr int kPages = 3;

struct Case {
    std::string name;
    Layout layout;
    uint32_t rowsPerStrip;  // 0: libtiff's default
    bool halftone;
    ccitt_libtiff::MemoryFile file;
    std::vector<ccitt_libtiff::Strip> strips;
    std::vector<TIFF*> pages;              // libtiff handles, one per page
    std::vector<uint32_t> stripsPerPage;
    size_t decodedBytes = 0;
    size_t storedBytes = 0;
};

std::vector<Page> Letter(bool halftone)
{
    std::vector<Page> p;
    for (int k = 0; k < kPages; ++k)
        p.push_back(ccitt_documents::Document(kA4Width, kA4Height, 1000 + static_cast<uint32_t>(k), halftone));
    return p;
}

void Prepare(Case& c)
{
    c.file = ccitt_libtiff::Write(Letter(c.halftone), c.layout, c.rowsPerStrip);
    c.strips = ccitt_libtiff::ReadStrips(c.file);
    for (int k = 0; k < kPages; ++k) {
        TIFF* tif = ccitt_libtiff::OpenMemory(c.file, "rm");
        if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(k)))
            std::abort();
        c.pages.push_back(tif);
        c.stripsPerPage.push_back(TIFFNumberOfStrips(tif));
    }
    const ccitt::Params params = ccitt_libtiff::ParamsOf(c.layout, kA4Width);
    size_t s = 0;
    for (size_t k = 0; k < c.pages.size(); ++k)
        for (uint32_t i = 0; i < c.stripsPerPage[k]; ++i, ++s) {
            const auto& strip = c.strips[s];
            Bytes ours(strip.rows * ccitt::RowBytes(kA4Width));
            Bytes theirs(ours.size());
            if (CcittDecode(params, strip.raw.data(), static_cast<int32_t>(strip.raw.size()), ours.data(),
                            static_cast<int32_t>(strip.rows)) != ccitt::kOk ||
                TIFFReadEncodedStrip(c.pages[k], i, theirs.data(), static_cast<tmsize_t>(theirs.size())) !=
                    static_cast<tmsize_t>(theirs.size()) ||
                ours != theirs) {
                std::fprintf(stderr, "%s: strip %zu decodes differently\n", c.name.c_str(), s);
                std::abort();
            }
            c.decodedBytes += ours.size();
            c.storedBytes += strip.raw.size();
        }
}

std::vector<std::unique_ptr<Case>>& Cases()
{
    static std::vector<std::unique_ptr<Case>> cases = [] {
        std::vector<std::unique_ptr<Case>> v;
        const auto add = [&](const char* name, Layout layout, uint32_t rowsPerStrip, bool halftone = true) {
            auto c = std::make_unique<Case>();
            c->name = name;
            c->layout = layout;
            c->rowsPerStrip = rowsPerStrip;
            c->halftone = halftone;
            Prepare(*c);
            v.push_back(std::move(c));
        };
        const Layout g4{"G4", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB};
        const Layout g3{"G3-2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB};
        add("G4", g4, 0);
        add("G3-2D", g3, 0);
        add("G4-page", g4, kA4Height);
        add("G3-2D-page", g3, kA4Height);
        add("G4-text", g4, 0, false);
        add("G3-2D-text", g3, 0, false);
        return v;
    }();
    return cases;
}

void DecodeOurs(benchmark::State& state, Case* c)
{
    const ccitt::Params params = ccitt_libtiff::ParamsOf(c->layout, kA4Width);
    Bytes out(c->strips.front().rows * ccitt::RowBytes(kA4Width));
    for (auto _ : state) {
        for (const auto& strip : c->strips) {
            const int32_t status = CcittDecode(params, strip.raw.data(), static_cast<int32_t>(strip.raw.size()),
                                               out.data(), static_cast<int32_t>(strip.rows));
            benchmark::DoNotOptimize(status);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->decodedBytes));
}

void DecodeLibtiff(benchmark::State& state, Case* c)
{
    Bytes out(c->strips.front().rows * ccitt::RowBytes(kA4Width));
    for (auto _ : state) {
        for (size_t k = 0; k < c->pages.size(); ++k)
            for (uint32_t i = 0; i < c->stripsPerPage[k]; ++i)
                benchmark::DoNotOptimize(TIFFReadEncodedStrip(c->pages[k], i, out.data(), -1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->decodedBytes));
}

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
    std::map<std::string, double> seconds;  // per iteration, by "Decode/Case/Codec"
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (auto& c : Cases()) {
        const auto add = [&](const std::string& name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ComputeStatistics("best", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                ->ReportAggregatesOnly(true);
        };
        Case* p = c.get();
        add("Decode/" + c->name + "/ours", [p](benchmark::State& s) { DecodeOurs(s, p); });
        add("Decode/" + c->name + "/libtiff", [p](benchmark::State& s) { DecodeLibtiff(s, p); });
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%d pages of %u x %u, best CPU time of 7 runs; MB/s of decoded bytes (1 bit a pixel), "
                "rows/s, ratio = ours / libtiff\n",
                kPages, kA4Width, kA4Height);
    std::printf("%-12s %7s %10s %9s %9s %11s %11s %7s\n", "case", "strips", "stored KiB", "ours MB/s", "libtiff",
                "ours rows/s", "libtiff", "ratio");
    for (const auto& c : Cases()) {
        const std::string base = "Decode/" + c->name + "/";
        const auto seconds = [&](const char* codec) {
            const auto it = reporter.seconds.find(base + codec);
            return it == reporter.seconds.end() ? 0.0 : it->second;
        };
        const double ours = seconds("ours"), libtiff = seconds("libtiff");
        if (ours == 0.0 || libtiff == 0.0)
            continue;
        const double rows = double{kPages} * kA4Height;
        std::printf("%-12s %7zu %10zu %9.1f %9.1f %11.0f %11.0f %7.2f\n", c->name.c_str(), c->strips.size(),
                    c->storedBytes / 1024, c->decodedBytes / ours / 1e6, c->decodedBytes / libtiff / 1e6, rows / ours, rows / libtiff,
                    libtiff / ours);
    }
    for (auto& c : Cases())
        for (TIFF* tif : c->pages)
            TIFFClose(tif);
    return 0;
}
