// Baseline JPEG decoding side by side with libjpeg-turbo in the same run, and
// with our plain reference engine.
//
// Data: 1600x1200 photographs as the sample-practice generator makes them
// (tools/practice_jpeg.cpp: its pixels and its libjpeg-turbo encoder, quality
// 85, standard Huffman tables), colour with Y sampled 2x1, 2x2 and 1x1, and
// grey; plus a radiograph-like grey picture (tests/jpeg/jpeg_samples.h).
// Streams are made once, before any timing. Every decoder decodes the same
// bytes from memory into a whole picture buffer; a decode includes setting
// up and tearing down the decoder's state.
//
// Fairness: libjpeg-turbo is asked for the same output as ours: blue-green-red
// pixels (JCS_EXT_BGR), chroma upsampled by repetition (no "fancy"
// upsampling), the integer slow-but-accurate IDCT (JDCT_ISLOW, its default).
// It writes rows straight into the picture; our rows arrive through putRow
// and are copied there, as the TIFF reader's sink does. Ours reads through its
// callback in 1024-byte pieces copied from memory. Throughput is in output
// bytes (MB/s, 10^6 bytes of blue-green-red or grey output); ratio = ours / libjpeg-turbo, from the two median throughputs, and
// from "paired" runs that alternate the two decoders within each iteration,
// which keeps a busy machine's load from favouring either.
#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_decoder.h"
#include "tests/jpeg/jpeg_samples.h"
#include "tools/practice_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    std::string name;
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t quality;
    Bytes stream;
};

Bytes Compress(const jpeg_samples::Picture& p, int32_t quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = p.channels;
    c.in_color_space = p.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (p.channels == 3) {
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t rowBytes = static_cast<size_t>(p.width) * p.channels;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.pixels.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes stream(out, out + size);
    std::free(out);
    return stream;
}

// A photograph of the sample practice: the generator's own pixels and encoder.
Case Photograph(std::string name, bool colour, int lumaH, int lumaV)
{
    JpegPictureSpec def{};
    def.name = name;
    def.width = 1600;
    def.height = 1200;
    def.colour = colour;
    def.quality = 85;
    def.seed = 7;
    def.lumaH = lumaH;
    def.lumaV = lumaV;
    Case c{std::move(name), def.width, def.height, colour ? 3 : 1, def.quality, {}};
    std::string error;
    if (!EncodeJpegStream(def, &c.stream, &error)) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), error.c_str());
        std::exit(1);
    }
    return c;
}

std::vector<Case>& Cases()
{
    static std::vector<Case> cases = [] {
        std::vector<Case> list = {
            Photograph("Photo2x1", true, 2, 1),
            Photograph("Photo2x2", true, 2, 2),
            Photograph("Photo1x1", true, 1, 1),
            Photograph("PhotoGrey", false, 1, 1),
        };
        Case radiograph{"Radiograph2000x1500", 2000, 1500, 1, 90, {}};
        radiograph.stream = Compress(jpeg_samples::MakePicture(2000, 1500, 1, 5), radiograph.quality);
        list.push_back(std::move(radiograph));
        return list;
    }();
    return cases;
}

// Our decoder's callbacks over a stream in memory and a picture buffer.
struct Sink {
    const Bytes* stream;
    size_t offset;
    uint8_t* picture;
    size_t rowBytes;
};

int32_t ReadPiece(void* context, uint8_t* buffer, int32_t capacity)
{
    auto* s = static_cast<Sink*>(context);
    const size_t n = std::min(s->stream->size() - s->offset, static_cast<size_t>(capacity));
    if (n == 0)
        return -1;
    std::memcpy(buffer, s->stream->data() + s->offset, n);
    s->offset += n;
    return static_cast<int32_t>(n);
}

int32_t PutRow(void* context, int32_t row, uint8_t* bytes)
{
    auto* s = static_cast<Sink*>(context);
    std::memcpy(s->picture + static_cast<size_t>(row) * s->rowBytes, bytes, s->rowBytes);
    return 0;
}

// Kept out of line: callgrind counts each decoder by these two functions.
__attribute__((noinline)) bool DecodeOursOnce(const Case* c, JpegEngine engine, Bytes* picture)
{
    Sink sink{&c->stream, 0, picture->data(), static_cast<size_t>(c->width) * c->channels};
    const JpegCallbacks callbacks{&sink, nullptr, ReadPiece, nullptr, nullptr, PutRow, nullptr};
    JpegError error = JpegError::None;
    return JpegDecodeWith(callbacks, engine, &error) == kJpegOk && error == JpegError::None;
}

__attribute__((noinline)) void DecodeLibjpegOnce(const Case* c, std::vector<JSAMPROW>& rows)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, c->stream.data(), static_cast<unsigned long>(c->stream.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = c->channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height)
        jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

struct Pictures {
    explicit Pictures(const Case* c)
        : ours(static_cast<size_t>(c->width) * c->channels * c->height), theirs(ours.size()),
          rows(static_cast<size_t>(c->height))
    {
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = theirs.data() + y * c->width * c->channels;
    }
    Bytes ours;
    Bytes theirs;
    std::vector<JSAMPROW> rows;
};

void DecodeOurs(benchmark::State& state, const Case* c, JpegEngine engine)
{
    Pictures p(c);
    for (auto _ : state) {
        if (!DecodeOursOnce(c, engine, &p.ours)) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c->width * c->height * c->channels);
}

void DecodeLibjpeg(benchmark::State& state, const Case* c)
{
    Pictures p(c);
    for (auto _ : state) {
        DecodeLibjpegOnce(c, p.rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c->width * c->height * c->channels);
}

// Both decoders in turn within each iteration, each timed in process CPU
// time: load on a shared machine then falls on both alike. The counter is
// libjpeg-turbo's time over ours, the throughput ratio.
void DecodePaired(benchmark::State& state, const Case* c)
{
    Pictures p(c);
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        if (!DecodeOursOnce(c, JpegEngine::Fast, &p.ours)) {
            state.SkipWithError("decoding failed");
            break;
        }
        const std::clock_t middle = std::clock();
        DecodeLibjpegOnce(c, p.rows);
        const std::clock_t end = std::clock();
        ours += static_cast<double>(middle - start);
        theirs += static_cast<double>(end - middle);
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0.0;
}

// Keeps the median throughput of every benchmark and the median paired ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name != "median")
                continue;
            for (const char* counter : {"bytes_per_second", "ratio"}) {
                const auto it = run.counters.find(counter);
                if (it != run.counters.end())
                    figures[run.run_name.function_name] = it->second.value;
            }
        }
    }
    std::map<std::string, double> figures;  // by "Case/Decoder"
};

}  // namespace

// `--once[=case]`: one decode of each stream (or of the one named) by ours
// and by libjpeg-turbo, untimed, for an instruction count under callgrind
// (--toggle-collect=*DecodeOursOnce* or *DecodeLibjpegOnce*).
int DecodeOnce(const char* only)
{
    for (const Case& c : Cases()) {
        if (only && c.name != only)
            continue;
        Pictures p(&c);
        if (!DecodeOursOnce(&c, JpegEngine::Fast, &p.ours)) {
            std::fprintf(stderr, "%s: decoding failed\n", c.name.c_str());
            return 1;
        }
        DecodeLibjpegOnce(&c, p.rows);
        int32_t largest = 0;
        for (size_t i = 0; i < p.ours.size(); ++i)
            largest = std::max(largest, std::abs(int32_t{p.ours[i]} - int32_t{p.theirs[i]}));
        std::printf("%s: decoded, largest difference from libjpeg-turbo %d\n", c.name.c_str(), largest);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--once", 6) == 0)
        return DecodeOnce(argv[1][6] == '=' ? argv[1] + 7 : nullptr);
    benchmark::Initialize(&argc, argv);
    for (const Case& c : Cases()) {
        const auto add = [&](const std::string& name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(9)
                ->ReportAggregatesOnly(true);
        };
        const Case* p = &c;
        add(c.name + "/ours", [p](benchmark::State& s) { DecodeOurs(s, p, JpegEngine::Fast); });
        add(c.name + "/libjpeg", [p](benchmark::State& s) { DecodeLibjpeg(s, p); });
        add(c.name + "/plain", [p](benchmark::State& s) { DecodeOurs(s, p, JpegEngine::Reference); });
        add(c.name + "/paired", [p](benchmark::State& s) { DecodePaired(s, p); });
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMedians of 9 repetitions. Throughput in MB/s of output; ratio = ours / libjpeg-turbo,\n"
                "from the two throughputs and from the paired runs (both decoders in turn).\n");
    std::printf("%-22s %9s %9s %9s %7s %7s\n", "case", "ours", "libjpeg", "plain", "ratio", "paired");
    const auto& f = reporter.figures;
    const auto figure = [&](const std::string& key) { return f.count(key) ? f.at(key) : 0.0; };
    for (const Case& c : Cases()) {
        const double ours = figure(c.name + "/ours") / 1e6;
        const double libjpeg = figure(c.name + "/libjpeg") / 1e6;
        std::printf("%-22s %9.1f %9.1f %9.1f %7.2f %7.2f\n", c.name.c_str(), ours, libjpeg,
                    figure(c.name + "/plain") / 1e6, libjpeg > 0 ? ours / libjpeg : 0.0, figure(c.name + "/paired"));
    }
    return 0;
}
