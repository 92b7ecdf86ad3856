// The console program on multi-page pictures made by libtiff: every page
// lands in its own target ({prefix}{stem}-{k}{ext} from page 2 on), each
// holding libtiff's decoding of that page; reduced images and masks are not
// pages; a damaged page fails the whole file, whose source stays byte for
// byte with no target left; a page name that is another picture's target
// name fails the later picture in walk order. Run with one worker and with
// three: the outcome is the same.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

constexpr PictureDate kDate = {2004, 6, 7};

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// One page's pixels: a pattern that differs from page to page.
uint8_t PagePixel(uint32_t x, uint32_t y, uint32_t c, uint32_t page)
{
    return static_cast<uint8_t>(x * (3 + page) + y * 5 + c * 70 + page * 40);
}

// Writes pages with libtiff: `subfileTypes` gives each directory's
// NewSubfileType (1: a small reduced image), in the order written. `fax`:
// bilevel min-is-white pages in that fax compression (T4Options `t4`),
// 203 pixels wide, instead of 8-bit ones.
void WritePages(const std::string& path, bool colour, const std::vector<uint32_t>& subfileTypes, uint16_t fax = 0,
                uint32_t t4 = 0)
{
    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    uint32_t page = 0;
    for (uint32_t type : subfileTypes) {
        const uint32_t width = type == 1 ? 20 : 130 + 10 * page, height = type == 1 ? 15 : 90 + 5 * page;
        const uint16_t samples = colour ? 3 : 1;
        TIFFSetField(out, TIFFTAG_SUBFILETYPE, type);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16);
        if (fax) {
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 203);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(out, TIFFTAG_COMPRESSION, fax);
            if (fax == COMPRESSION_CCITTFAX3)
                TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, t4);
            std::vector<uint8_t> bits(static_cast<size_t>(TIFFScanlineSize(out)));
            for (uint32_t y = 0; y < height; ++y) {
                // Text-like strokes and blank rows, different on each page.
                for (size_t x = 0; x < bits.size(); ++x)
                    bits[x] = (y % 9) < 5 ? static_cast<uint8_t>(PagePixel(static_cast<uint32_t>(x), y, 0, page) & 0x3C) : 0;
                ASSERT_EQ(TIFFWriteScanline(out, bits.data(), y, 0), 1);
            }
            ASSERT_EQ(TIFFWriteDirectory(out), 1);
            ++page;
            continue;
        }
        const std::string text = "page " + std::to_string(page + 1) + " of " + path;
        TIFFSetField(out, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
        std::vector<uint8_t> row(size_t{width} * samples);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < samples; ++c)
                    row[size_t{x} * samples + c] = PagePixel(x, y, c, type == 1 ? 9 : page);
            ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(out), 1);
        if (type != 1)
            ++page;
    }
    TIFFClose(out);
}

// Page `page` (from 1) of a multi-page source as libtiff reads it, copied by
// tiffcp into a file of its own.
targetcheck::ExpectedTarget ExpectPage(const std::string& source, int directory, bool radiograph,
                                       const std::string& scratch)
{
    const std::string single = scratch + "page.tif";
    EXPECT_TRUE(Shell("tiffcp \"" + source + "," + std::to_string(directory) + "\" \"" + single + "\""));
    targetcheck::Source decoded;
    std::string error;
    EXPECT_TRUE(targetcheck::ReadSource(single, &decoded, &error)) << error;
    std::filesystem::remove(single);
    return targetcheck::Expect(radiograph, decoded,
                               targetcheck::ExpectedBlock(radiograph, decoded, kDate.year, kDate.month, kDate.day));
}

// Points the StripOffsets of directory `directory` past the end of the file.
void DamageDirectory(const std::string& path, int directory)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFSetDirectory(tif, static_cast<tdir_t>(directory)), 1);
    const uint64_t ifd = TIFFCurrentDirOffset(tif);
    TIFFClose(tif);
    std::string bytes = ReadWholeFile(path);
    uint16_t count;
    std::memcpy(&count, &bytes[ifd], 2);
    for (uint16_t i = 0; i < count; ++i) {
        char* entry = &bytes[ifd + 2 + 12 * size_t{i}];
        uint16_t tag, type;
        uint32_t n;
        std::memcpy(&tag, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        std::memcpy(&n, entry + 4, 4);
        if (tag == TIFFTAG_STRIPOFFSETS) {
            ASSERT_EQ(type, TIFF_LONG);
            ASSERT_GT(n, 1u);  // a table: its first offset goes past the end
            uint32_t table;
            std::memcpy(&table, entry + 8, 4);
            const uint32_t far = 0x7FFF0000;
            std::memcpy(&bytes[table], &far, 4);
        }
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Case {
    std::string name;
    bool radiograph;
    std::vector<std::string> targets;  // expected target names, in page order; empty: the file fails
    std::vector<int> directories;      // the directory of each page
    std::string failure;               // the report line's text after the source path
};

TEST(PagesEndToEnd, EveryPageLandsUnderItsOwnNameOrTheWholeFileStays)
{
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string dir = ScratchDir(std::string("pages_e2e_") + jobs);
        std::filesystem::create_directories(dir + "TAVROW/DATAS");
        const SourcePatient patient = SyntheticPatient(1);
        ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {patient}));
        const std::string folder = PatientFolder(patient);
        const std::string number = std::to_string(patient.number);
        const std::string xray = dir + "TAVROW/Xray/" + number + "/";
        const std::string image = dir + "TAVROW/Image/" + number + "/";
        std::filesystem::create_directories(xray);
        std::filesystem::create_directories(image);

        // A full-mouth series joined by tiffcp from three single pictures.
        for (int k = 0; k < 3; ++k)
            WritePages(dir + "single" + std::to_string(k) + ".tif", false, {0});
        ASSERT_TRUE(Shell("tiffcp \"" + dir + "single0.tif\" \"" + dir + "single1.tif\" \"" + dir +
                          "single2.tif\" \"" + xray + "fmx.tif\""));
        WritePages(xray + "DOC.TIF", false, {0, 2, 2});      // pages of a document after a first page
        WritePages(xray + "thumbs.tif", false, {0, 1, 0, 1});  // each page followed by its thumbnail
        WritePages(xray + "bad.tif", false, {0, 0, 0});
        DamageDirectory(xray + "bad.tif", 2);
        WritePages(image + "col.tif", true, {0, 0});         // its page 2 is "col-2.tif"'s target name
        WritePages(image + "col-2.tif", true, {0});
        WritePages(image + "photo.tiff", true, {0, 0});
        WritePages(xray + "letter4.tif", false, {0, 0, 0}, COMPRESSION_CCITTFAX4);  // a scanned letter
        WritePages(image + "letter3.tif", false, {0, 0}, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);

        bool colFirst = true;  // the walk's order is the folder's
        for (const auto& e : std::filesystem::directory_iterator(image)) {
            const std::string n = e.path().filename().string();
            if (n == "col.tif" || n == "col-2.tif") {
                colFirst = n == "col.tif";
                break;
            }
        }
        std::vector<Case> cases = {
            {"fmx.tif", true, {"Rfmx.tif", "Rfmx-2.tif", "Rfmx-3.tif"}, {0, 1, 2}, ""},
            {"DOC.TIF", true, {"RDOC.TIF", "RDOC-2.TIF", "RDOC-3.TIF"}, {0, 1, 2}, ""},
            {"thumbs.tif", true, {"Rthumbs.tif", "Rthumbs-2.tif"}, {0, 2}, ""},
            {"bad.tif", true, {}, {}, " : page 3 : Erreur en lecture"},
            {"photo.tiff", false, {"Sphoto.tiff", "Sphoto-2.tiff"}, {0, 1}, ""},
            {"letter4.tif", true, {"Rletter4.tif", "Rletter4-2.tif", "Rletter4-3.tif"}, {0, 1, 2}, ""},
            {"letter3.tif", false, {"Sletter3.tif", "Sletter3-2.tif"}, {0, 1}, ""},
        };
        const std::string taken = dir + folder + "Scol-2.tif";
        if (colFirst) {
            cases.push_back({"col.tif", false, {"Scol.tif", "Scol-2.tif"}, {0, 1}, ""});
            cases.push_back({"col-2.tif", false, {}, {}, " : la cible " + taken + " est d\xE9j\xE0 le nom d'une autre image"});
        } else {
            cases.push_back({"col-2.tif", false, {"Scol-2.tif"}, {0}, ""});
            cases.push_back({"col.tif", false, {}, {}, " : page 2 : la cible " + taken + " est d\xE9j\xE0 le nom d'une autre image"});
        }

        struct Expectation {
            const Case* c;
            std::string source, bytes;
            std::vector<targetcheck::ExpectedTarget> pages;
        };
        std::vector<Expectation> expected;
        std::vector<std::string> failureLines;
        for (const Case& c : cases) {
            Expectation e{&c, (c.radiograph ? xray : image) + c.name, {}, {}};
            ASSERT_TRUE(Shell("touch -d '2004-06-07 12:00' \"" + e.source + "\""));
            e.bytes = ReadWholeFile(e.source);
            for (int d : c.directories)
                e.pages.push_back(ExpectPage(e.source, d, c.radiograph, dir));
            if (c.targets.empty())
                failureLines.push_back(e.source + c.failure + "\r\n");
            expected.push_back(std::move(e));
        }

        const Outcome o = RunTavrokx(dir, "", std::string("--jobs ") + jobs);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur 2 image(s).\n");
        for (const Expectation& e : expected) {
            const Case& c = *e.c;
            SCOPED_TRACE(c.name);
            if (c.targets.empty()) {
                EXPECT_TRUE(ReadWholeFile(e.source) == e.bytes) << "the source stays as it was";
                continue;
            }
            EXPECT_FALSE(FileExists(e.source));
            for (size_t k = 0; k < c.targets.size(); ++k)
                targetcheck::CheckTarget(dir + folder + c.targets[k], e.pages[k], c.name + " page " + std::to_string(k + 1));
        }
        // Nothing but the expected targets: no page of a failed file, no thumbnail.
        std::vector<std::string> made, wanted;
        for (const auto& f : std::filesystem::directory_iterator(dir + folder))
            made.push_back(f.path().filename().string());
        for (const Case& c : cases)
            wanted.insert(wanted.end(), c.targets.begin(), c.targets.end());
        std::sort(made.begin(), made.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(made, wanted);
        std::sort(failureLines.begin(), failureLines.end());
        EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), failureLines);
        // Each file counts once, whatever its pages: 7 converted, 2 failed.
        const std::string summary = "\r\nNombre d'images trait\xE9" "es = 9\r\nDont : converties = 7\r\n       \xE9" "checs     = 2\r\n";
        const std::string report = ReadWholeFile(dir + "KX/echecs.txt");
        ASSERT_GE(report.size(), summary.size());
        EXPECT_EQ(report.substr(report.size() - summary.size()), summary);
    }
}

}  // namespace
