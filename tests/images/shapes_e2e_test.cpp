// The console program on pictures of extreme shapes, written by libtiff: one
// or two pixels across or down, up to the 65,535 rows the reader takes and
// rows past 16 bits up to the bilevel decoder's million pixels, in gray,
// colour and bilevel, uncompressed, LZW or Group 4. Each converts exactly
// (the target as libtiff reads it holds libtiff's rendering of the source,
// doubled when small, and its reduced copy, which keeps at least one column
// and one row) or fails with its report line and keeps its source; the
// analysis foretells the same report and a bound each target stays within.
// The table runs through this build's program and through the Windows one
// under Wine.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "images/image_header.h"
#include "platform/cp1252_utf8.h"
#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"

namespace {

enum class Kind { Gray, Colour, Bilevel };

struct Shape {
    uint32_t width, height;
};

struct Storage {
    Kind kind;
    uint16_t compression;
    uint16_t predictor;
    const char* tag;  // in the file name
};

// Every shape below is written in each of these.
constexpr Storage kStorages[] = {
    {Kind::Gray, COMPRESSION_NONE, PREDICTOR_NONE, "GN"},
    {Kind::Gray, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, "GL"},
    {Kind::Colour, COMPRESSION_NONE, PREDICTOR_NONE, "CN"},
    {Kind::Colour, COMPRESSION_LZW, PREDICTOR_NONE, "CL"},
    {Kind::Bilevel, COMPRESSION_NONE, PREDICTOR_NONE, "BN"},
    {Kind::Bilevel, COMPRESSION_LZW, PREDICTOR_NONE, "BL"},
    {Kind::Bilevel, COMPRESSION_CCITTFAX4, PREDICTOR_NONE, "B4"},
};

// Thin pictures whose reduction factor leaves no whole column or row
// (1 x 24000 has factor 2), the reader's 65,535 rows, rows past 16 bits up
// to the bilevel decoder's 2^20 pixels, and small ones that are doubled
// (8191 pixels, the largest doubled, and a single pixel).
constexpr Shape kShapes[] = {
    {1, 24000}, {24000, 1}, {1, 65535}, {65535, 1}, {2, 65535}, {65535, 2}, {65536, 1},
    {1048576, 1}, {1048576, 2}, {1, 8191}, {8191, 1}, {2, 4095}, {4095, 2}, {1, 1}, {2, 2},
};

// Pictures that must fail with their line: a row more than the reader
// takes, a row wider than the Group 4 decoder takes, and a picture of more
// than 2^32 pixels, which no picture in memory can hold.
struct Refused {
    Storage storage;
    Shape shape;
    const char* line;
};
const Refused kRefused[] = {
    {kStorages[0], {1, 65536}, " : Format d'image inconnu"},
    {kStorages[6], {1048577, 1}, " : Format d'image inconnu"},
    {kStorages[6], {65536, 65535}, " : Erreur d'allocation de m\xE9moire"},
};

constexpr PictureDate kDate = {2004, 7, 9};

// Writes a picture with libtiff: a pattern that differs along both sides, so
// that a lost or misplaced column or row shows, or a plain one (small even
// in Group 4 at 2^32 pixels).
void WriteShape(const std::string& path, const Storage& s, Shape shape, bool plain = false)
{
    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    const bool bilevel = s.kind == Kind::Bilevel;
    const uint16_t samples = s.kind == Kind::Colour ? 3 : 1;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                 bilevel ? PHOTOMETRIC_MINISWHITE : samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != PREDICTOR_NONE)
        TIFFSetField(out, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(out)));
    for (uint32_t y = 0; y < shape.height; ++y) {
        for (size_t i = 0; i < row.size() && !plain; ++i)
            row[i] = bilevel ? static_cast<uint8_t>(((i + y / 3) & 1 ? 0x0F : 0xC3) ^ (y & 0x11))
                             : static_cast<uint8_t>(i * 7 + (i / 3) * 5 + y * 13);
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1) << path << " row " << y;
    }
    TIFFClose(out);
    ASSERT_EQ(std::system(("touch -d '2004-07-09 12:00' \"" + path + "\"").c_str()), 0);
}

std::string Name(const Storage& s, Shape shape)
{
    return std::string(s.tag) + "_" + std::to_string(shape.width) + "x" + std::to_string(shape.height) + ".tif";
}

// The whole table through `program`, in a practice under the scratch folder
// `scratch`.
void CheckShapeTable(const ConsoleProgram& program, const std::string& scratch)
{
    const std::string dir = ScratchDir(scratch);
    const SourcePatient patient = SyntheticPatient(0);
    WriteOnePatientPractice(dir, patient);
    const std::string folder = PatientFolder(patient);
    const std::string number = std::to_string(patient.number);

    struct Expectation {
        std::string name, source, target;
        bool radiograph;
        targetcheck::ExpectedTarget expected;
    };
    std::vector<Expectation> converted;
    std::vector<std::string> failureLines;
    std::vector<std::pair<std::string, std::string>> refused;  // source, its bytes
    auto sourcePath = [&](const Storage& s, Shape shape) {
        // Bilevel pictures go into both folders in turn.
        const bool radiograph = s.kind == Kind::Gray || (s.kind == Kind::Bilevel && (shape.width + shape.height) % 2);
        const std::string sub = std::string(radiograph ? "Xray/" : "Image/") + number + "/";
        std::filesystem::create_directories(dir + "TAVROW/" + sub);
        return std::make_pair(radiograph, dir + "TAVROW/" + sub + Name(s, shape));
    };
    for (const Storage& s : kStorages)
        for (const Shape& shape : kShapes) {
            const auto [radiograph, source] = sourcePath(s, shape);
            SCOPED_TRACE(source);
            WriteShape(source, s, shape);
            targetcheck::Source decoded;
            std::string error;
            ASSERT_TRUE(targetcheck::ReadSource(source, &decoded, &error)) << error;
            const std::string block =
                targetcheck::ExpectedBlock(radiograph, decoded, kDate.year, kDate.month, kDate.day);
            converted.push_back({Name(s, shape), source,
                                 dir + folder + (radiograph ? "R" : "S") + Name(s, shape), radiograph,
                                 targetcheck::Expect(radiograph, decoded, block)});
        }
    for (const Refused& r : kRefused) {
        const std::string source = sourcePath(r.storage, r.shape).second;
        WriteShape(source, r.storage, r.shape, true);
        refused.emplace_back(source, ReadWholeFile(source));
        failureLines.push_back(program.spell(source) + r.line + "\r\n");
    }
    std::sort(failureLines.begin(), failureLines.end());

    // The analysis, then the run: the same report, line for line.
    const Outcome dry = RunConsole(program, dir, "--dry-run --jobs 2");
    EXPECT_EQ(dry.status, 0) << ReadWholeFile(dir + "err");
    const Outcome o = RunConsole(program, dir, "--jobs 2");
    EXPECT_EQ(o.status, 0) << ReadWholeFile(dir + "err");
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(failureLines.size()) + " image(s).\n");
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), failureLines);
    std::string report;
    for (char c : ReadWholeFile(dir + "KX/echecs.txt"))
        if (c != '\r')
            report += c;
    report = platform::Cp1252ToUtf8(report.c_str());
    EXPECT_EQ(dry.out.substr(0, report.size()), report);

    TIFFSetWarningHandler(nullptr);  // the description block holds zero bytes, as it must
    for (const Expectation& e : converted) {
        SCOPED_TRACE(e.name);
        EXPECT_FALSE(FileExists(e.source));
        const std::string target = OnDisk(e.target);
        ASSERT_TRUE(FileExists(target));
        targetcheck::CheckTarget(target, e.expected, e.name);
        const targetcheck::Raster& full = e.expected.images[0];
        const int32_t blockSize = e.radiograph ? kXrayHeaderLayout.size : kImageHeaderLayout.size;
        EXPECT_LE(std::filesystem::file_size(target), TargetFileBound(full.width, full.height, !e.radiograph, blockSize));
    }
    for (const auto& [source, bytes] : refused)
        EXPECT_TRUE(ReadWholeFile(source) == bytes) << source << " stays as it was";
}

TEST(ShapesEndToEndTest, EveryShapeConvertsExactlyOrFailsWithItsLine) { CheckShapeTable(kTavrokx, "shapes_e2e"); }

// The same table through the Windows console program under Wine, which
// tools/wine-test.sh names (TKX_WINE_TAVROKX) with the Wine loader that
// runs it (TKX_WINE): the sources are written and the targets judged here,
// where libtiff is, and the program reaches them through the drive Z:.
TEST(ShapesUnderWineTest, EveryShapeConvertsExactlyOrFailsWithItsLine)
{
    const char* exe = std::getenv("TKX_WINE_TAVROKX");
    const char* wine = std::getenv("TKX_WINE");
    if (!exe || !*exe || !wine || !*wine)
        GTEST_SKIP() << "TKX_WINE_TAVROKX and TKX_WINE are not set: tools/wine-test.sh runs this "
                        "with the Windows tavrokx.exe under Wine";
    ASSERT_TRUE(FileExists(exe)) << exe;
    ASSERT_TRUE(FileExists(wine)) << wine;
    CheckShapeTable({"\"" + std::string(wine) + "\" \"" + exe + "\"", WineDrivePath, "\r\n"}, "shapes_wine");
}

}  // namespace
