// The console program on the layouts common imaging software writes: one
// generated radiograph (2000 x 1500, 8-bit gray) and one generated colour
// photograph (1600 x 1200, 24-bit) in libtiff's default strips, copied by
// tiffcp into each layout. A converted target must hold libtiff's decoding of
// its source (for JPEG, within 40 dB PSNR of libtiff + libjpeg-turbo's); a
// layout with no faithful place in the pictures stays byte for byte, with its
// "Format d'image inconnu" line in the report.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

constexpr PictureDate kDate = {2003, 4, 5};

// Sources tiffcp cannot make from 8-bit gray or RGB: written by libtiff here.
enum class Direct { None, Gray16, Gray4, Bilevel, Palette, Cmyk, Rgba };

struct Layout {
    const char* name;  // file name in the patient's folder
    bool radiograph;   // from the gray radiograph, else from the colour photograph
    const char* tiffcp;  // options; null for a Direct source
    Direct direct;
    bool converted;
    bool jpeg;  // lossy: compared by PSNR
};

// Writes a small picture of a refused kind with libtiff.
void WriteDirect(const std::string& path, Direct kind)
{
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    switch (kind) {
    case Direct::Gray16: bits = 16; break;
    case Direct::Gray4: bits = 4; break;
    case Direct::Bilevel: bits = 1; photometric = PHOTOMETRIC_MINISWHITE; break;
    case Direct::Palette: photometric = PHOTOMETRIC_PALETTE; break;
    case Direct::Cmyk: samples = 4; photometric = PHOTOMETRIC_SEPARATED; break;
    case Direct::Rgba: samples = 4; photometric = PHOTOMETRIC_RGB; break;
    case Direct::None: break;
    }
    const uint32_t width = 120, height = 90;
    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (kind == Direct::Rgba) {
        const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint16_t> map(256);
    if (kind == Direct::Palette) {
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<uint16_t>(i * 257);
        TIFFSetField(out, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(out)));
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<uint8_t>(x * 3 + y);
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
    }
    TIFFClose(out);
}

bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

TEST(LayoutsEndToEnd, EveryCommonLayoutConvertsOrIsRefusedWithTheSourceKept)
{
    // clang-format off
    const Layout layouts[] = {
        {"G_NONE.TIF",     true,  "-c none",                        Direct::None, true,  false},
        {"G_LZW.TIF",      true,  "-c lzw",                         Direct::None, true,  false},
        {"G_LZW2.TIF",     true,  "-c lzw:2",                       Direct::None, true,  false},
        {"G_PACK.TIF",     true,  "-c packbits",                    Direct::None, true,  false},
        {"G_ZIP.TIF",      true,  "-c zip",                         Direct::None, true,  false},
        {"G_ZIP2.TIF",     true,  "-c zip:2",                       Direct::None, true,  false},
        {"G_BIG.TIF",      true,  "-B -c lzw:2",                    Direct::None, true,  false},
        {"G_TILES.TIF",    true,  "-t -w 256 -l 256 -c lzw:2",      Direct::None, true,  false},
        {"G_JPEG.TIF",     true,  "-c jpeg:90 -r 16",               Direct::None, true,  true},
        {"C_NONE.TIF",     false, "-c none",                        Direct::None, true,  false},
        {"C_LZW.TIF",      false, "-c lzw",                         Direct::None, true,  false},
        {"C_LZW2.TIF",     false, "-c lzw:2",                       Direct::None, true,  false},
        {"C_PACK.TIF",     false, "-c packbits",                    Direct::None, true,  false},
        {"C_ZIP.TIF",      false, "-c zip",                         Direct::None, true,  false},
        {"C_ZIP2.TIF",     false, "-c zip:2",                       Direct::None, true,  false},
        {"C_BIG.TIF",      false, "-B -c packbits",                 Direct::None, true,  false},
        {"C_PLANES.TIF",   false, "-p separate",                    Direct::None, true,  false},
        {"C_PLANESL.TIF",  false, "-p separate -c lzw:2 -r 64",     Direct::None, true,  false},
        {"C_TILES.TIF",    false, "-t -w 256 -l 256 -c zip:2",      Direct::None, true,  false},
        {"C_TILESP.TIF",   false, "-t -w 128 -l 64 -p separate",    Direct::None, true,  false},
        {"C_JPEG.TIF",     false, "-c jpeg:90 -r 16",               Direct::None, true,  true},
        {"C_JPEGRGB.TIF",  false, "-c jpeg:90:r -r 16",             Direct::None, true,  true},
        {"C_JPEGT.TIF",    false, "-c jpeg:90 -t -w 256 -l 256",    Direct::None, true,  true},
        {"G_DEEP.TIF",     true,  nullptr,                          Direct::Gray16,  false, false},
        {"G_FOUR.TIF",     true,  nullptr,                          Direct::Gray4,   false, false},
        {"G_BILEVEL.TIF",  true,  nullptr,                          Direct::Bilevel, false, false},
        {"C_PALETTE.TIF",  false, nullptr,                          Direct::Palette, false, false},
        {"C_CMYK.TIF",     false, nullptr,                          Direct::Cmyk,    false, false},
        {"C_RGBA.TIF",     false, nullptr,                          Direct::Rgba,    false, false},
    };
    // clang-format on

    const std::string dir = ScratchDir("layouts_e2e");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    const SourcePatient patient = SyntheticPatient(0);
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", {patient}));
    const std::string folder = PatientFolder(patient);
    ASSERT_FALSE(folder.empty());

    // The two pictures in libtiff's default strips (about 8 KiB each; the
    // photograph's rows are longer, so it has one row a strip, 1200 strips).
    auto plain = [&](PictureFolder kind, int32_t width, int32_t height, PicturePixels pixels) {
        PictureSpec s{};
        s.name = kind == PictureFolder::Xray ? "plain_gray.tif" : "plain_rgb.tif";
        s.folder = kind;
        s.width = width;
        s.height = height;
        s.pixels = pixels;
        s.storage = PictureStorage::None;
        s.rowsPerStrip = std::max(1, 8192 / (width * (pixels == PicturePixels::Rgb24 ? 3 : 1)));
        s.date = kDate;
        s.seed = 17;
        std::string error;
        EXPECT_TRUE(WritePicture(dir + s.name, s, &error)) << error;
        return dir + s.name;
    };
    const std::string gray = plain(PictureFolder::Xray, 2000, 1500, PicturePixels::Gray8);
    const std::string rgb = plain(PictureFolder::Image, 1600, 1200, PicturePixels::Rgb24);
    {
        TIFF* tif = TIFFOpen(rgb.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1200u);
        TIFFClose(tif);
    }

    struct Expectation {
        const Layout* layout;
        std::string source;
        std::string bytes;
        targetcheck::ExpectedTarget target;
    };
    std::vector<Expectation> expected;
    std::vector<std::string> failureLines;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        PictureSpec def{};
        def.name = l.name;
        def.folder = l.radiograph ? PictureFolder::Xray : PictureFolder::Image;
        const std::string source = PicturePath(dir + "TAVROW", {patient.number, def});
        std::filesystem::create_directories(std::filesystem::path(source).parent_path());
        if (l.tiffcp)
            ASSERT_TRUE(Shell(std::string("tiffcp ") + l.tiffcp + " \"" + (l.radiograph ? gray : rgb) + "\" \"" +
                            source + "\" 2>/dev/null"));
        else
            WriteDirect(source, l.direct);
        ASSERT_TRUE(Shell("touch -d '2003-04-05 12:00' \"" + source + "\""));
        Expectation e{&l, source, ReadWholeFile(source), {}};
        if (l.converted) {
            targetcheck::Source decoded;
            std::string error;
            ASSERT_TRUE(targetcheck::ReadSource(source, &decoded, &error)) << error;
            const std::string block =
                targetcheck::ExpectedBlock(l.radiograph, decoded, kDate.year, kDate.month, kDate.day);
            e.target = targetcheck::Expect(l.radiograph, decoded, block);
        } else {
            failureLines.push_back(source + " : Format d'image inconnu\r\n");
        }
        expected.push_back(std::move(e));
    }

    const Outcome o = RunTavrokx(dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(failureLines.size()) + " image(s).\n");
    for (const Expectation& e : expected) {
        const Layout& l = *e.layout;
        SCOPED_TRACE(l.name);
        const std::string target = OnDisk(dir + folder + (l.radiograph ? "R" : "S") + l.name);
        if (l.converted) {
            EXPECT_FALSE(FileExists(e.source));
            ASSERT_TRUE(FileExists(target));
            targetcheck::CheckTarget(target, e.target, l.name, l.jpeg ? 40.0 : 0);
        } else {
            EXPECT_TRUE(ReadWholeFile(e.source) == e.bytes) << "the source stays as it was";
            EXPECT_FALSE(FileExists(target));
        }
    }
    std::sort(failureLines.begin(), failureLines.end());
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), failureLines);
}

}  // namespace
