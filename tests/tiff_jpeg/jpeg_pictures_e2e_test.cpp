// The console program on a practice holding the generator's JPEG pictures:
// colour and gray, standard and optimised tables, in both folders. Each
// stream is found in its source through libtiff's reading of the stream tags
// and decoded by libjpeg-turbo before the run. A converted picture's target
// must hold that picture within 40 dB PSNR (our inverse DCT differs
// slightly), and exactly what our decoder delivers, doubled, coloured and
// reduced as the conversion does; damaged pictures, frames that disagree
// with their directory and colour radiographs stay in the source, byte for
// byte, with their line in echecs.txt.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg_decoder.h"
#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"
#include "tools/practice_jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;
using targetcheck::Psnr;
using targetcheck::Raster;

// Converting char to uint8_t keeps each bit pattern even where char is signed: a byte read as -1
// becomes 255. Stream parsing and the later source comparison both work on these values.
Bytes ReadBytes(const std::string& path)
{
    const std::string text = ReadWholeFile(path);
    return Bytes(text.begin(), text.end());
}

// The stream as libtiff locates it through JPEGInterchangeFormat and
// JPEGInterchangeFormatLength.
Bytes StreamOf(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    // Both variables must be 64 bits wide: TIFFGetField writes through untyped variadic pointers,
    // and libtiff stores a uint64 for these two tags.
    uint64_t offset = 0, length = 0;
    const bool found = TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) && TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &length);
    TIFFClose(tif);
    const Bytes file = ReadBytes(path);
    // A range ending exactly at the end of the file is accepted: in a 1000-byte file, offset 200
    // with length 800 passes and 801 gives an empty result, which the test asserts against.
    if (!found || offset + length > file.size())
        return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

struct LibjpegError {
    // Must stay the first member: libjpeg knows just this part, and OnLibjpegError casts its
    // address back to the whole structure to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit not return to it, so control goes back to the setjmp in
// DecodeWithLibjpeg, which then sees 1.
void OnLibjpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<LibjpegError*>(info->err)->jump, 1);
}

// libjpeg-turbo's decoding: integer inverse DCT, chroma replicated (no
// smoothing), as our decoder places it.
bool DecodeWithLibjpeg(const Bytes& stream, Raster* out)
{
    jpeg_decompress_struct info{};
    LibjpegError error{};
    info.err = jpeg_std_error(&error.manager);
    // Set after jpeg_std_error, which fills in the whole manager and would put back the default
    // handler, one that ends the process.
    error.manager.error_exit = OnLibjpegError;
    // The jump target is set before jpeg_create_decompress because creation can already raise an
    // error. As info starts zeroed, destroying it that early finds no memory manager to release.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&info, TRUE);
    // These choices belong between the header and the start: jpeg_read_header resets the
    // decompression parameters to defaults, and jpeg_start_decompress fixes them for the run.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = info.num_components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    // The output dimensions are read after jpeg_start_decompress, which computes them from the
    // parameters above.
    out->width = static_cast<int32_t>(info.output_width);
    out->height = static_cast<int32_t>(info.output_height);
    out->channels = info.output_components;
    out->bytes.resize(static_cast<size_t>(out->width) * out->height * out->channels);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which thus drives both the loop and the
        // row's place: at 100 pixels of 3 channels, scanline 2 starts at byte 600.
        JSAMPROW row = out->bytes.data() + static_cast<size_t>(info.output_scanline) * out->width * out->channels;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Our decoder's rows, colour reversed into red, green, blue.
struct OurDecoding {
    // Borrowed, so the caller's stream must outlive the decoding.
    const Bytes* stream = nullptr;
    size_t at = 0;
    Raster raster;
};

// The decoder pulls bytes through read and pushes its results through header and row. The lambdas
// capture nothing; their shared state is d, which arrives as the context pointer c.
bool DecodeWithOurs(const Bytes& stream, Raster* out)
{
    OurDecoding d;
    d.stream = &stream;
    const auto read = [](void* c, uint8_t* buffer, int32_t capacity) -> int32_t {
        auto& self = *static_cast<OurDecoding*>(c);
        // Capped at what is left: a 1000-byte stream read with capacity 400 yields 400, 400, 200,
        // then -1 for the end.
        const size_t n = std::min<size_t>(static_cast<size_t>(capacity), self.stream->size() - self.at);
        std::copy_n(self.stream->begin() + static_cast<std::ptrdiff_t>(self.at), n, buffer);
        self.at += n;
        return n ? static_cast<int32_t>(n) : -1;
    };
    const auto header = [](void* c, int32_t width, int32_t height, int32_t components, const char*) -> int32_t {
        // Replaces the raster with an empty one, so it has to run before the first row; row takes
        // its width and channel count from here.
        static_cast<OurDecoding*>(c)->raster = {width, height, components, {}};
        return 0;
    };
    const auto row = [](void* c, int32_t, uint8_t* bytes) -> int32_t {
        Raster& r = static_cast<OurDecoding*>(c)->raster;
        for (int32_t x = 0; x < r.width; ++x)
            for (int32_t k = 0; k < r.channels; ++k)
                r.bytes.push_back(bytes[r.channels * x + (r.channels == 3 ? 2 - k : 0)]);
        return 0;
    };
    JpegError error = JpegError::None;
    const int32_t status = JpegDecodeWith({&d, nullptr, read, nullptr, header, row, nullptr}, JpegEngine::Fast, &error);
    *out = d.raster;
    // The status alone is not enough, since a scan that ends early can still return kJpegOk with
    // the damage given in error. The size check also rejects missing rows, which appending would
    // otherwise hide.
    return status == kJpegOk && error == JpegError::None &&
           out->bytes.size() == static_cast<size_t>(out->width) * out->height * out->channels;
}

// Every image of a target file as libtiff decodes it (8-bit gray or RGB).
std::vector<Raster> ReadTargetImages(const std::string& path)
{
    std::vector<Raster> images;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return images;
    // TIFFOpen has already loaded the first directory, so the body runs once before moving on.
    // Images keep directory order, which the test relies on to pair them by index.
    do {
        uint32_t w = 0, h = 0;
        uint16_t samples = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The defaulted getter supplies 1 when a gray file omits the tag.
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        Raster r{static_cast<int32_t>(w), static_cast<int32_t>(h), samples, {}};
        r.bytes.resize(size_t{w} * h * samples);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tif, r.bytes.data() + size_t{y} * w * samples, y) < 0)
                r.bytes.clear();
        images.push_back(std::move(r));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return images;
}

// Files of the target tree by name.
std::map<std::string, std::string> FilesUnder(const std::string& dir)
{
    // Keyed by bare name, so the test needs no knowledge of the target's subfolders; files of the
    // same name in two folders would share one entry.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().filename().string()] = e.path().string();
    return files;
}

// Everything expected is computed from the sources before the program runs, because a converted
// source is gone afterwards. The results are then checked picture by picture, and the failure
// report last.
TEST(JpegPicturesEndToEnd, JpegSourcesConvertOrStayWithTheirFailureReported)
{
    const std::string dir = ScratchDir("jpeg_pictures_e2e");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 12; ++i)
        patients.push_back(SyntheticPatient(i));
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", patients));
    const std::vector<PlacedJpegPicture> plan = PlanJpegPictures(patients);
    std::string error;
    ASSERT_TRUE(WriteJpegPictures(dir + "TAVROW", plan, &error)) << error;

    struct Expectation {
        std::string source, name;
        Bytes bytes;
        bool radiograph;
        // 0 for a picture that must convert, otherwise the status that selects its report line.
        int32_t failure;
        targetcheck::ExpectedTarget ours;  // exactly what the target holds
        std::vector<Raster> libjpeg;       // the same images from libjpeg-turbo's decoding
    };
    std::vector<Expectation> expected;
    std::vector<std::string> failureLines;
    int converted = 0;
    for (const PlacedJpegPicture& placed : plan) {
        const JpegPictureSpec& def = placed.def;
        Expectation e{JpegPicturePath(dir + "TAVROW", placed.patientNumber, def), def.name, {},
                      def.folder == PictureFolder::Xray, def.failure, {}, {}};
        e.bytes = ReadBytes(e.source);
        if (e.failure != 0) {
            // The line below treats whatever is not -4 as damaged, so a new failure code in the
            // plan must stop here rather than expect the wrong text.
            ASSERT_TRUE(e.failure == -4 || e.failure == -8);
            failureLines.push_back(e.source +
                                   (e.failure == -4 ? " : Format d'image inconnu\r\n" : " : Image endommag\xE9" "e\r\n"));
        } else {
            const Bytes stream = StreamOf(e.source);
            ASSERT_FALSE(stream.empty()) << def.name;
            targetcheck::Source ours, theirs;
            ASSERT_TRUE(DecodeWithOurs(stream, &ours.raster)) << def.name;
            ASSERT_TRUE(DecodeWithLibjpeg(stream, &theirs.raster)) << def.name;
            // The terminating NUL counts as part of the text, so "abc" becomes 4 bytes, while an
            // empty description stays empty.
            ours.description = def.description.empty() ? "" : def.description + '\0';
            const std::string block =
                targetcheck::ExpectedBlock(e.radiograph, ours, def.date.year, def.date.month, def.date.day);
            e.ours = targetcheck::Expect(e.radiograph, ours, block);
            // Goes through the same transformation with the same block, so the two sets of images
            // differ just by their decoder.
            e.libjpeg = targetcheck::Expect(e.radiograph, theirs, block).images;
            ++converted;
        }
        expected.push_back(std::move(e));
    }
    // Keeps the test from passing on a plan that has become too small to exercise both outcomes.
    ASSERT_GE(converted, 5);
    ASSERT_GE(failureLines.size(), 4u);

    // The paths are quoted for the shell, standard input is empty so the program cannot wait for a
    // key, and standard output is kept for the comparison below.
    const std::string command = "\"" TKX_TAVROKX "\" --source \"" + dir + "TAVROW/DATAS/CLIENTS.DAT\" --target \"" +
                                dir + "KX/PATIENTS.TXT\" >\"" + dir + "out\" 2>/dev/null </dev/null";
    // Pictures that fail to convert do not change the exit code.
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The console text is UTF-8, with C3 A9 for the accented letter, whereas the report lines
    // built above use the single byte E9.
    EXPECT_EQ(ReadWholeFile(dir + "out"), "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                                              std::to_string(failureLines.size()) + " image(s).\n");

    const std::map<std::string, std::string> targets = FilesUnder(dir + "KX");
    for (const Expectation& e : expected) {
        SCOPED_TRACE(e.name);
        const std::string targetName = (e.radiograph ? "R" : "S") + e.name;
        if (e.failure != 0) {
            EXPECT_EQ(ReadBytes(e.source), e.bytes) << "the source stays as it was";
            EXPECT_EQ(targets.count(targetName), 0u);
            continue;
        }
        EXPECT_FALSE(FileExists(e.source));
        // Has to stop the test on failure, since at() below would throw for an absent name.
        ASSERT_EQ(targets.count(targetName), 1u);
        const std::string target = targets.at(targetName);
        // The exact comparison; the PSNR loop that follows is the independent one, and would catch
        // an error shared by our decoder and the expectation built from it.
        targetcheck::CheckTarget(target, e.ours, e.name);
        const std::vector<Raster> images = ReadTargetImages(target);
        ASSERT_EQ(images.size(), e.libjpeg.size());
        for (size_t k = 0; k < images.size(); ++k) {
            const double psnr = Psnr(images[k], e.libjpeg[k]);
            std::printf("%-22s image %zu %4dx%-4d x%d  %.2f dB against libjpeg-turbo\n", e.name.c_str(), k,
                        images[k].width, images[k].height, images[k].channels, psnr);
            // With the usual peak of 255, 40 dB is a mean squared error of 65025 / 10000, about
            // 6.5, or roughly 2.5 levels per sample.
            EXPECT_GE(psnr, 40.0) << "image " << k;
        }
    }

    // The failures and nothing else, then the summary.
    std::sort(failureLines.begin(), failureLines.end());
    // The expected lines are sorted because plan order need not be report order; vector equality
    // then fails on a missing, extra or repeated line.
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), failureLines);
}

}  // namespace
