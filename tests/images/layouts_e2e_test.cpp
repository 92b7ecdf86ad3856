// The console program on the layouts imaging software writes: one generated
// radiograph (2000 x 1500, 8-bit gray) and one generated colour photograph
// (1600 x 1200, 24-bit) in libtiff's default strips, copied by tiffcp into
// each storage layout, and small pictures of every pixel layout written by
// libtiff. A converted target must hold libtiff's decoding of its source (for
// JPEG, within 40 dB PSNR of libtiff + libjpeg-turbo's; bilevel, 2/4-bit,
// min-is-white, palettes and CMYK as libtiff's RGBA rendering; 16-bit and
// alpha by their rules from libtiff's samples); a layout with no faithful
// place in the pictures stays byte for byte, with its "Format d'image
// inconnu" line in the report.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

// Drives one conversion run over a table of picture layouts and checks files, console text and
// report against expectations built beforehand. Each table row becomes a source file in one
// synthetic patient's folder, through tiffcp or through WriteDirect, and its expected target is
// computed from that source before the program starts, because a converted source is gone
// afterwards. After the run the same rows are walked again to compare targets or untouched
// sources. The date below ties the generated pictures, the files' modification day and the
// expected blocks together, so these must change as one.
constexpr PictureDate kDate = {2003, 4, 5};

// Sources tiffcp cannot make from 8-bit gray or RGB: written by libtiff here.
struct Direct {
    // The table fills this struct with designated initializers, which C++ requires in declaration
    // order, so moving a field here breaks rows that name several. A row states only what differs
    // from 8-bit, one-sample, min-is-black gray.
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    // Rows that name no compression are therefore LZW; {.bits = 4} is a 4-bit LZW picture.
    uint16_t compression = COMPRESSION_LZW;
    uint16_t extra = 0xFFFF;  // ExtraSamples of the last sample; none when 0xFFFF
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Written as a tag only when it differs from PREDICTOR_NONE, since codecs such as CCITT or
    // PackBits do not know the tag.
    uint16_t predictor = PREDICTOR_NONE;
    // Chooses the open mode "wb" or "wl", so the byte order of the file does not depend on the
    // machine running the test.
    bool bigEndian = false;
    bool grayColours = false;  // RGB pixels or palette entries with red = green = blue
    // FILLORDER_LSB2MSB stores each byte of strip data with its bits in reverse order, which a
    // reader must undo before decoding.
    uint16_t fillOrder = FILLORDER_MSB2LSB;
};

// One table row: how to make the source and what must become of it. The rows are positional, so
// the field order matters, and `deep` comes last with a default so that only the 16-bit gray rows
// need to give it.
struct Layout {
    const char* name;  // file name in the patient's folder
    bool radiograph;   // from the gray radiograph, else from the colour photograph
    const char* tiffcp;  // options; null for a Direct source
    // Read only when `tiffcp` is null; the tiffcp rows leave it as {}.
    Direct direct;
    // Selects the checks after the run: true expects a target and no source, false expects the
    // source unchanged, no target and a line in the report.
    bool converted;
    bool jpeg;  // lossy: compared by PSNR
    bool deep = false;  // a 16-bit gray picture: noted in the report
};

// Writes a small picture of `kind` with libtiff.
void WriteDirect(const std::string& path, const Direct& kind)
{
    // 121 is not a multiple of 8, so rows below 8 bits end in padding: at 1 bit a row takes 16
    // bytes with 7 unused bits, at 4 bits 61 bytes with 4 unused bits.
    const uint32_t width = 121, height = 90;
    TIFF* out = TIFFOpen(path.c_str(), kind.bigEndian ? "wb" : "wl");
    // A fatal gtest assertion returns from the function it stands in, so this helper has to stay
    // void.
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, kind.compression);
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, kind.sampleFormat);
    TIFFSetField(out, TIFFTAG_FILLORDER, kind.fillOrder);
    // 90 rows at 16 a strip give five full strips and a last one of 10 rows, so a short final
    // strip is covered too.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16);
    // Must follow TIFFTAG_COMPRESSION: the predictor tag belongs to the LZW and deflate codecs,
    // and libtiff accepts it only once one of them is selected.
    if (kind.predictor != PREDICTOR_NONE)
        TIFFSetField(out, TIFFTAG_PREDICTOR, kind.predictor);
    // The marker for "none" is 0xFFFF rather than 0 because EXTRASAMPLE_UNSPECIFIED is itself 0
    // and C_RGBX needs to write it.
    if (kind.extra != 0xFFFF) {
        const uint16_t extra[] = {kind.extra};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (kind.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bits entries from each colour array, using the BitsPerSample already
        // set, so the vectors must have exactly this size: 16 entries at 4 bits, 256 at 8.
        const size_t colours = size_t{1} << kind.bits;
        std::vector<uint16_t> red(colours), green(colours), blue(colours);
        for (size_t i = 0; i < colours; ++i) {
            // Red rises evenly over the palette and is widened from 8 to 16 bits by 257, which
            // maps 255 to 65535. At 4 bits entry 5 gives 5 * 255 / 15 = 85, stored as 21845. The
            // divisor is at least 1, since even a 1-bit palette has two entries.
            red[i] = static_cast<uint16_t>((i * 255 / (colours - 1)) * 257);
            // Green runs opposite to red, so entry 5 of a 4-bit palette has 170 against red's 85
            // and the picture is truly coloured.
            green[i] = kind.grayColours ? red[i] : static_cast<uint16_t>((255 - i * 255 / (colours - 1)) * 257);
            // The + 3 keeps blue from being an exact multiple of 257. Entry 5 gives 385 & 255 =
            // 129, then 129 * 257 + 3 = 33156, whose high byte is 129 and low byte 132.
            blue[i] = kind.grayColours ? red[i] : static_cast<uint16_t>(((i * 77) & 255) * 257 + 3);
        }
        TIFFSetField(out, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // The scanline size follows from the width, bits, samples and planar configuration, so it can
    // be asked for only after those tags are set.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(out)));
    // Below 8 bits the division gives 0 (1 * 4 / 8), and the floor of 1 keeps the pattern below
    // from dividing by zero.
    const size_t pixelBytes = std::max<size_t>(1, size_t{kind.samples} * kind.bits / 8);
    // The row is refilled in full each time because libtiff may byte-swap or difference the
    // caller's buffer in place while writing.
    for (uint32_t y = 0; y < height; ++y) {
        // With grayColours all bytes of one pixel get the same value: for RGB, bytes 3, 4 and 5
        // are all 5 + y, so red = green = blue. Otherwise neighbouring bytes differ by 3 and rows
        // by 7, modulo 256.
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<uint8_t>(kind.grayColours ? (x / pixelBytes) * 5 + y : x * 3 + y * 7);
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
    }
    // Closing flushes the last strip and writes the directory; until then the file cannot be read
    // back.
    TIFFClose(out);
}

// Runs the command through the system shell, so redirections work and paths must be quoted by the
// caller. A program that is not installed gives a non-zero status and counts as failure too.
bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

TEST(LayoutsEndToEnd, EveryCommonLayoutConvertsOrIsRefusedWithTheSourceKept)
{
    // clang-format off
    const Layout layouts[] = {
        {"G_NONE.TIF",     true,  "-c none",                        {}, true,  false},
        {"G_LZW.TIF",      true,  "-c lzw",                         {}, true,  false},
        {"G_LZW2.TIF",     true,  "-c lzw:2",                       {}, true,  false},
        {"G_PACK.TIF",     true,  "-c packbits",                    {}, true,  false},
        {"G_ZIP.TIF",      true,  "-c zip",                         {}, true,  false},
        {"G_ZIP2.TIF",     true,  "-c zip:2",                       {}, true,  false},
        {"G_BIG.TIF",      true,  "-B -c lzw:2",                    {}, true,  false},
        {"G_TILES.TIF",    true,  "-t -w 256 -l 256 -c lzw:2",      {}, true,  false},
        {"G_JPEG.TIF",     true,  "-c jpeg:90 -r 16",               {}, true,  true},
        {"C_NONE.TIF",     false, "-c none",                        {}, true,  false},
        {"C_LZW.TIF",      false, "-c lzw",                         {}, true,  false},
        {"C_LZW2.TIF",     false, "-c lzw:2",                       {}, true,  false},
        {"C_PACK.TIF",     false, "-c packbits",                    {}, true,  false},
        {"C_ZIP.TIF",      false, "-c zip",                         {}, true,  false},
        {"C_ZIP2.TIF",     false, "-c zip:2",                       {}, true,  false},
        {"C_BIG.TIF",      false, "-B -c packbits",                 {}, true,  false},
        {"C_PLANES.TIF",   false, "-p separate",                    {}, true,  false},
        {"C_PLANESL.TIF",  false, "-p separate -c lzw:2 -r 64",     {}, true,  false},
        {"C_TILES.TIF",    false, "-t -w 256 -l 256 -c zip:2",      {}, true,  false},
        {"C_TILESP.TIF",   false, "-t -w 128 -l 64 -p separate",    {}, true,  false},
        {"C_JPEG.TIF",     false, "-c jpeg:90 -r 16",               {}, true,  true},
        {"C_JPEGRGB.TIF",  false, "-c jpeg:90:r -r 16",             {}, true,  true},
        {"C_JPEGT.TIF",    false, "-c jpeg:90 -t -w 256 -l 256",    {}, true,  true},
        // Layouts written by libtiff, each converted by its rule or refused.
        {"G_BILEVEL.TIF",  true,  nullptr, {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE},      true,  false},
        {"G_BILEVEL1.TIF", true,  nullptr, {.bits = 1, .compression = COMPRESSION_NONE},            true,  false},
        {"G_BILEVELF.TIF", true,  nullptr, {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_PACKBITS, .fillOrder = FILLORDER_LSB2MSB}, true, false},
        {"G_FAXG4.TIF",    true,  nullptr, {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_CCITTFAX4},                  true,  false},
        {"G_FAXG3.TIF",    true,  nullptr, {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_CCITTFAX3},                  true,  false},
        {"C_FAXMH.TIF",    false, nullptr, {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_CCITTRLE,
                                            .fillOrder = FILLORDER_LSB2MSB},                        true,  false},
        {"G_TWO.TIF",      true,  nullptr, {.bits = 2, .compression = COMPRESSION_ADOBE_DEFLATE},   true,  false},
        {"G_FOUR.TIF",     true,  nullptr, {.bits = 4},                                            true,  false},
        {"G_FOURW.TIF",    true,  nullptr, {.bits = 4, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_PACKBITS},                   true,  false},
        {"G_WHITE.TIF",    true,  nullptr, {.photometric = PHOTOMETRIC_MINISWHITE},                 true,  false},
        {"G_DEEP.TIF",     true,  nullptr, {.bits = 16},                                           true,  false, true},
        {"G_DEEPBP.TIF",   true,  nullptr, {.bits = 16, .predictor = PREDICTOR_HORIZONTAL, .bigEndian = true},
                                                                                                    true,  false, true},
        {"G_DEEPW.TIF",    true,  nullptr, {.bits = 16, .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_ADOBE_DEFLATE},              true,  false, true},
        {"G_ALPHA.TIF",    true,  nullptr, {.samples = 2, .extra = EXTRASAMPLE_ASSOCALPHA},         true,  false},
        // Gray with unassociated alpha: libtiff shows it as if it were
        // associated, and so does the conversion.
        {"G_ALPHAU.TIF",   true,  nullptr, {.samples = 2, .extra = EXTRASAMPLE_UNASSALPHA},         true,  false},
        {"G_PALGRAY.TIF",  true,  nullptr, {.bits = 4, .photometric = PHOTOMETRIC_PALETTE, .grayColours = true},
                                                                                                    true,  false},
        {"G_RGBGRAY.TIF",  true,  nullptr, {.samples = 3, .photometric = PHOTOMETRIC_RGB, .grayColours = true},
                                                                                                    true,  false},
        {"C_PAL1.TIF",     false, nullptr, {.bits = 1, .photometric = PHOTOMETRIC_PALETTE},         true,  false},
        {"C_PAL2.TIF",     false, nullptr, {.bits = 2, .photometric = PHOTOMETRIC_PALETTE},         true,  false},
        {"C_PAL4.TIF",     false, nullptr, {.bits = 4, .photometric = PHOTOMETRIC_PALETTE},         true,  false},
        {"C_PAL8.TIF",     false, nullptr, {.bits = 8, .photometric = PHOTOMETRIC_PALETTE},         true,  false},
        {"C_GRAY4.TIF",    false, nullptr, {.bits = 4},                                            true,  false},
        {"C_DEEP.TIF",     false, nullptr, {.bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB,
                                            .predictor = PREDICTOR_HORIZONTAL},                     true,  false},
        {"C_CMYK.TIF",     false, nullptr, {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED},    true,  false},
        {"C_RGBA.TIF",     false, nullptr, {.samples = 4, .photometric = PHOTOMETRIC_RGB,
                                            .extra = EXTRASAMPLE_ASSOCALPHA},                       true,  false},
        {"C_RGBAU.TIF",    false, nullptr, {.samples = 4, .photometric = PHOTOMETRIC_RGB,
                                            .extra = EXTRASAMPLE_UNASSALPHA},                       true,  false},
        {"C_RGBX.TIF",     false, nullptr, {.samples = 4, .photometric = PHOTOMETRIC_RGB,
                                            .extra = EXTRASAMPLE_UNSPECIFIED},                      true,  false},
        // Still refused: true colour in a radiograph folder, float and signed
        // samples, other depths.
        {"G_COLOUR.TIF",   true,  "-c lzw",                         {},                             false, false},
        {"G_PALCOL.TIF",   true,  nullptr, {.bits = 8, .photometric = PHOTOMETRIC_PALETTE},         false, false},
        {"G_FLOAT.TIF",    true,  nullptr, {.bits = 32, .compression = COMPRESSION_NONE,
                                            .sampleFormat = SAMPLEFORMAT_IEEEFP},                   false, false},
        {"G_SIGNED.TIF",   true,  nullptr, {.bits = 16, .sampleFormat = SAMPLEFORMAT_INT},          false, false},
        {"G_TWELVE.TIF",   true,  nullptr, {.bits = 12, .compression = COMPRESSION_NONE},           false, false},
    };
    // clang-format on

    const std::string dir = ScratchDir("layouts_e2e");
    // Paths are appended to `dir` without a separator, so it has to end in one.
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    // The same patient goes into CLIENTS.DAT, the source paths and the target folder; a different
    // one in any of them would separate sources from expected targets.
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
        // Gray gives 8192 / 2000 = 4 rows a strip, colour 8192 / 4800 = 1. The floor of 1 covers
        // rows longer than 8192 bytes, where the division gives 0.
        s.rowsPerStrip = std::max(1, 8192 / (width * (pixels == PicturePixels::Rgb24 ? 3 : 1)));
        s.date = kDate;
        s.seed = 17;
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a string.
        EXPECT_TRUE(WritePicture(dir + s.name, s, &error)) << error;
        return dir + s.name;
    };
    const std::string gray = plain(PictureFolder::Xray, 2000, 1500, PicturePixels::Gray8);
    const std::string rgb = plain(PictureFolder::Image, 1600, 1200, PicturePixels::Rgb24);
    {
        // Confirms that the photograph really has one strip per row, so that the colour rows start
        // from a picture with very many strips.
        TIFF* tif = TIFFOpen(rgb.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1200u);
        TIFFClose(tif);
    }

    // Holds what has to be captured before the run. `layout` points into the `layouts` array,
    // which must outlive this; `target` is filled only for converted rows, while `bytes` is
    // compared only for refused ones.
    struct Expectation {
        const Layout* layout;
        std::string source;
        std::string bytes;
        targetcheck::ExpectedTarget target;
    };
    std::vector<Expectation> expected;
    // Kept apart because the console message counts only the failures, while the report file holds
    // both kinds of line.
    std::vector<std::string> failureLines, noteLines;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        // Only the name and folder are set, to let PicturePath place the source for this patient.
        PictureSpec def{};
        def.name = l.name;
        def.folder = l.radiograph ? PictureFolder::Xray : PictureFolder::Image;
        const std::string source = PicturePath(dir + "TAVROW", {patient.number, def});
        std::filesystem::create_directories(std::filesystem::path(source).parent_path());
        // G_COLOUR is the colour photograph put in a radiograph folder.
        const bool fromGray = l.radiograph && std::string(l.name) != "G_COLOUR.TIF";
        // Both branches leave a finished file at `source`; tiffcp's warnings are dropped, but its
        // exit status still decides.
        if (l.tiffcp)
            ASSERT_TRUE(Shell(std::string("tiffcp ") + l.tiffcp + " \"" + (fromGray ? gray : rgb) + "\" \"" +
                            source + "\" 2>/dev/null"));
        else
            WriteDirect(source, l.direct);
        // Must come after the file is written, since writing resets the modification time, and
        // must name the same day as kDate, which goes into the expected block.
        ASSERT_TRUE(Shell("touch -d '2003-04-05 12:00' \"" + source + "\""));
        // The bytes are read before the program runs, so a refused source can later be compared
        // with its original content.
        Expectation e{&l, source, ReadWholeFile(source), {}};
        if (l.converted) {
            targetcheck::Source decoded;
            std::string error;
            ASSERT_TRUE(targetcheck::ReadSource(source, &decoded, &error)) << error;
            const std::string block =
                targetcheck::ExpectedBlock(l.radiograph, decoded, kDate.year, kDate.month, kDate.day);
            e.target = targetcheck::Expect(l.radiograph, decoded, block);
            // The report text is single-byte, with \xE0 for the accented a, and its lines end in
            // CR LF. The space after the escape also stops the hex digits there. C_DEEP is 16-bit
            // too but expects no note, being colour.
            if (l.deep)
                noteLines.push_back(source + " : converti en 8 bits (16 bits \xE0 l'origine)\r\n");
        } else {
            failureLines.push_back(source + " : Format d'image inconnu\r\n");
        }
        expected.push_back(std::move(e));
    }

    // A single run handles all the rows together, so one layout that stopped the program would
    // show up in the checks of the others.
    const Outcome o = RunTavrokx(dir);
    // Refused pictures do not make the program fail: the exit status stays 0 and they appear only
    // in the message and the report.
    EXPECT_EQ(o.status, 0);
    // Unlike the report, the console text is UTF-8, with \xC3\xA9 for the accented e. The count
    // comes from the refused rows alone, five in this table; the three 16-bit notes are left out.
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur " +
                         std::to_string(failureLines.size()) + " image(s).\n");
    for (const Expectation& e : expected) {
        const Layout& l = *e.layout;
        SCOPED_TRACE(l.name);
        // The target keeps the source's name behind a letter for its kind: G_LZW.TIF becomes
        // RG_LZW.TIF, and C_LZW.TIF becomes SC_LZW.TIF.
        const std::string target = OnDisk(dir + folder + (l.radiograph ? "R" : "S") + l.name);
        if (l.converted) {
            EXPECT_FALSE(FileExists(e.source));
            ASSERT_TRUE(FileExists(target));
            // JPEG rows pass the 40 dB limit, while lossless rows pass 0 and so ask for no PSNR
            // comparison.
            targetcheck::CheckTarget(target, e.target, l.name, l.jpeg ? 40.0 : 0);
        } else {
            // Comparing inside EXPECT_TRUE keeps gtest from printing two whole binary files when
            // they differ.
            EXPECT_TRUE(ReadWholeFile(e.source) == e.bytes) << "the source stays as it was";
            EXPECT_FALSE(FileExists(target));
        }
    }
    // Notes join the failures only now, after the console count was checked. The merged list is
    // sorted because table order need not be report order, and ReportFailureLines has to return
    // its lines sorted the same way. Comparing whole vectors also catches a missing, repeated or
    // extra line: eight are expected here.
    failureLines.insert(failureLines.end(), noteLines.begin(), noteLines.end());
    std::sort(failureLines.begin(), failureLines.end());
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), failureLines);
}

}  // namespace
