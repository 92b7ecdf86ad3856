// The writers' zoo: one small asymmetric picture (an F and a dot over
// gradients, 211 x 157, in colour, gray, bilevel and with alpha) written by
// every TIFF writer Debian offers -- libtiff's tools, ImageMagick,
// GraphicsMagick, Pillow and netpbm -- through the options a practice may
// meet, then one run of the console program over all of them. Each file
// either converts, every page's target holding what libtiff shows of that
// page (exactly, or within 40 dB for JPEG; 16-bit gray by its stretching
// rule, worked out from libtiff's samples), or stays byte for byte with its
// report line. The eight orientations of one picture, stored turned and
// tagged back, give eight identical targets.
// A writer that is not installed has its rows skipped, with a printed reason.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/images/practice_run.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

// The test stamps each source with this same day through touch, and Expected passes it to
// ExpectedBlock, so a change here has to be made in the touch command too.
constexpr PictureDate kDate = {2005, 9, 14};
// The raw2tiff rows give these sizes again, and the pixel bytes of the PPM and PGM.
constexpr int32_t kWidth = 211, kHeight = 157;

// Decides two things: whether a row runs at all, by its presence in the set PresentWriters
// returns, and, for Pillow alone, that the command is wrapped as Python code instead of being run
// as shell.
enum class Writer { Libtiff, ImageMagick, GraphicsMagick, Pillow, Netpbm };
// Converts asks for an exact target and Lossy for one within 40 dB. Unknown and Damaged both
// expect the source untouched and no target, and differ only in the report line.
enum class Fate { Converts, Lossy, Unknown, Damaged };

// One case of the zoo. Expectation keeps pointers to these rows through the whole test, which
// works because kRows lives as long as the program.
struct Row {
    // Has to be unique across the table and to contain a dot: the first targets are collected in a
    // map by this name, and TargetName cuts it at its last dot to insert a page number.
    const char* name;  // file name in the patient's folder
    // Also sets the target's prefix (R or S) and makes Expected compare gray samples instead of
    // RGB, so the picture must look gray to libtiff even when it is stored as RGB, as in
    // IM_TRUE.TIF.
    bool radiograph;   // Xray folder, else Image folder
    Writer writer;
    // Run by sh in the folder of the sources (src.ppm, src.pgm, src.pbm,
    // srca.pam, smooth.ppm (gradients only), src16.ppm, src16.pgm (16-bit);
    // rgb.tif, gray.tif, bw.tif, smooth.tif, rgb16.tif, gray16.tif written
    // uncompressed by ppm2tiff), writing "$OUT"; Pillow's rows are Python
    // code run by "$PY" with c, g, b (colour, gray, bilevel) and a (colour
    // with alpha) opened.
    const char* command;
    // For Unknown and Damaged the pages are not even read with libtiff; the expectation then has
    // no pages, and that emptiness is what the checks after the run go by.
    Fate outcome;
};

// Short names keep each table row on one line.
constexpr Fate kConverts = Fate::Converts, kLossy = Fate::Lossy, kUnknown = Fate::Unknown,
                   kDamaged = Fate::Damaged;
// kPil is also compared by name in the test, where it selects the Python wrapping.
constexpr Writer kTiff = Writer::Libtiff, kIm = Writer::ImageMagick, kGm = Writer::GraphicsMagick,
                 kPil = Writer::Pillow, kPbm = Writer::Netpbm;

// clang-format off
const Row kRows[] = {
    // libtiff's tools.
    {"T_NONE.TIF",    true,  kTiff, R"(tiffcp -c none gray.tif "$OUT")",                         kConverts},
    {"T_LZW.TIF",     false, kTiff, R"(tiffcp -c lzw rgb.tif "$OUT")",                           kConverts},
    {"T_LZW2.TIF",    true,  kTiff, R"(tiffcp -c lzw:2 gray.tif "$OUT")",                        kConverts},
    {"T_ZIP.TIF",     false, kTiff, R"(tiffcp -c zip rgb.tif "$OUT")",                           kConverts},
    {"T_ZIP2.TIF",    false, kTiff, R"(tiffcp -c zip:2 rgb.tif "$OUT")",                         kConverts},
    {"T_PACK.TIF",    true,  kTiff, R"(tiffcp -c packbits gray.tif "$OUT")",                     kConverts},
    {"T_JPEG.TIF",    false, kTiff, R"(tiffcp -c jpeg -r 16 rgb.tif "$OUT")",                    kDamaged},
    {"T_JPEGS.TIF",   false, kTiff, R"(tiffcp -c jpeg -r 16 smooth.tif "$OUT")",                 kLossy},
    {"T_JPEGG.TIF",   true,  kTiff, R"(tiffcp -c jpeg:75 -r 32 gray.tif "$OUT")",                      kLossy},
    {"T_G3.TIF",      true,  kTiff, R"(tiffcp -c g3 bw.tif "$OUT")",                             kConverts},
    {"T_G32D.TIF",    true,  kTiff, R"(tiffcp -c g3:2d:fill bw.tif "$OUT")",                     kConverts},
    {"T_G4.TIF",      true,  kTiff, R"(tiffcp -c g4 bw.tif "$OUT")",                             kConverts},
    {"T_TILES.TIF",   false, kTiff, R"(tiffcp -t -w 32 -l 48 -c lzw rgb.tif "$OUT")",            kConverts},
    {"T_TILESG.TIF",  true,  kTiff, R"(tiffcp -t -w 64 -l 16 -c zip:2 gray.tif "$OUT")",         kConverts},
    {"T_SEP.TIF",     false, kTiff, R"(tiffcp -p separate -c zip:2 rgb.tif "$OUT")",             kConverts},
    {"T_SEPT.TIF",    false, kTiff, R"(tiffcp -p separate -t -w 16 -l 16 rgb.tif "$OUT")",       kConverts},
    {"T_FILL1.TIF",   true,  kTiff, R"(tiffcp -f lsb2msb -c packbits bw.tif "$OUT")",            kConverts},
    {"T_FILL8.TIF",   true,  kTiff, R"(tiffcp -f lsb2msb -c none gray.tif "$OUT")",              kConverts},
    {"T_BIG.TIF",     false, kTiff, R"(tiffcp -B -c lzw:2 rgb.tif "$OUT")",                      kConverts},
    {"T_LITTLE.TIF",  true,  kTiff, R"(tiffcp -L -c none gray.tif "$OUT")",                      kConverts},
    {"T_ROWS.TIF",    false, kTiff, R"(tiffcp -r 7 -c lzw rgb.tif "$OUT")",                      kConverts},
    {"T_G4TILE.TIF",  true,  kTiff, R"(tiffcp -c g4 -t -w 64 -l 32 bw.tif "$OUT")",            kConverts},
    {"T_G4FILL.TIF",  true,  kTiff, R"(tiffcp -c g4 -f lsb2msb bw.tif "$OUT")",                 kConverts},
    {"T_BWTILE.TIF",  true,  kTiff, R"(tiffcp -c packbits -t -w 16 -l 16 bw.tif "$OUT")",       kConverts},
    {"T_D16P.TIF",    false, kTiff, R"(tiffcp -c lzw:2 -B rgb16.tif "$OUT")",                   kConverts},
    {"T_D16T.TIF",    true,  kTiff, R"(tiffcp -c zip:2 -t -w 32 -l 32 -B gray16.tif "$OUT")",   kConverts},
    {"T_PAGES.TIF",   true,  kTiff, R"(tiffcp -c lzw gray.tif bw.tif gray.tif "$OUT")",          kConverts},
    {"T_D16PG.TIF",   true,  kTiff, R"(tiffcp -c lzw gray.tif gray16.tif "$OUT")",              kConverts},
    {"T_PAGESC.TIF",  false, kTiff, R"(tiffcp -c zip rgb.tif gray.tif "$OUT")",                  kConverts},
    {"T_PPM.TIF",     false, kTiff, R"(ppm2tiff -c lzw src.ppm "$OUT")",                         kConverts},
    {"T_PGM.TIF",     true,  kTiff, R"(ppm2tiff -c zip -r 10 src.pgm "$OUT")",                   kConverts},
    {"T_PBM.TIF",     true,  kTiff, R"(ppm2tiff src.pbm "$OUT")",                                kConverts},
    {"T_RAW.TIF",     true,  kTiff, R"(tail -c 33127 src.pgm >g.raw && raw2tiff -w 211 -l 157 -c lzw g.raw "$OUT")", kConverts},
    {"T_RAWC.TIF",    false, kTiff, R"(tail -c 99381 src.ppm >c.raw && raw2tiff -w 211 -l 157 -b 3 -p rgb -c packbits c.raw "$OUT")", kConverts},
    {"T_MEDIAN.TIF",  false, kTiff, R"(tiffmedian -c lzw rgb.tif "$OUT")",                       kConverts},
    {"T_DITHER.TIF",  true,  kTiff, R"(tiffdither gray.tif "$OUT")",                             kConverts},
    {"T_BW.TIF",      true,  kTiff, R"(tiff2bw -c lzw rgb.tif "$OUT")",                          kConverts},
    {"T_RGBA.TIF",    false, kTiff, R"(tiff2rgba rgb.tif "$OUT")",                               kConverts},
    {"T_ORIENT.TIF",  true,  kTiff, R"(tiffcp gray.tif "$OUT" && tiffset -s 274 3 "$OUT")",      kConverts},
    // ImageMagick.
    {"IM_NONE.TIF",   false, kIm,   R"(convert src.ppm -compress None "$OUT")",                  kConverts},
    {"IM_LZW.TIF",    false, kIm,   R"(convert src.ppm -compress LZW "$OUT")",                   kConverts},
    {"IM_ZIP.TIF",    true,  kIm,   R"(convert src.pgm -compress Zip "$OUT")",                   kConverts},
    {"IM_RLE.TIF",    false, kIm,   R"(convert src.ppm -compress RLE "$OUT")",                   kConverts},
    {"IM_JPEG.TIF",   false, kIm,   R"(convert src.ppm -compress JPEG "$OUT")",                  kLossy},
    {"IM_JPEGG.TIF",  true,  kIm,   R"(convert src.pgm -compress JPEG -quality 90 "$OUT")",      kLossy},
    {"IM_G4.TIF",     true,  kIm,   R"(convert src.pbm -compress Group4 "$OUT")",                kConverts},
    {"IM_FAX.TIF",    true,  kIm,   R"(convert src.pbm -compress Fax "$OUT")",                   kConverts},
    {"IM_PRED.TIF",   false, kIm,   R"(convert src.ppm -compress LZW -define tiff:predictor=2 "$OUT")", kConverts},
    {"IM_D1.TIF",     true,  kIm,   R"(convert src.pgm -depth 1 "$OUT")",                        kConverts},
    {"IM_D2.TIF",     true,  kIm,   R"(convert src.pgm -depth 2 "$OUT")",                        kConverts},
    {"IM_D4.TIF",     true,  kIm,   R"(convert src.pgm -depth 4 -compress LZW "$OUT")",          kConverts},
    {"IM_D16.TIF",    true,  kIm,   R"(convert src.pgm -depth 16 -compress Zip "$OUT")",         kConverts},
    {"IM_D16C.TIF",   false, kIm,   R"(convert src.ppm -depth 16 "$OUT")",                       kConverts},
    {"IM_GRAY.TIF",   true,  kIm,   R"(convert src.ppm -type Grayscale "$OUT")",                 kConverts},
    {"IM_PAL.TIF",    false, kIm,   R"(convert src.ppm -type Palette "$OUT")",                   kConverts},
    {"IM_TRUE.TIF",   true,  kIm,   R"(convert src.pgm -type TrueColor "$OUT")",                 kConverts},
    {"IM_TCA.TIF",    false, kIm,   R"(convert src.ppm -type TrueColorAlpha "$OUT")",            kConverts},
    {"IM_BILEV.TIF",  true,  kIm,   R"(convert src.pgm -type Bilevel "$OUT")",                   kConverts},
    {"IM_MINW.TIF",   true,  kIm,   R"(convert src.pgm -define quantum:polarity=min-is-white "$OUT")", kConverts},
    {"IM_FILL.TIF",   true,  kIm,   R"(convert src.pbm -define tiff:fill-order=lsb "$OUT")",     kConverts},
    {"IM_CMYK.TIF",   false, kIm,   R"(convert src.ppm -colorspace CMYK "$OUT")",                kConverts},
    {"IM_TILE.TIF",   false, kIm,   R"(convert src.ppm -define tiff:tile-geometry=32x32 "$OUT")", kConverts},
    {"IM_PLANE.TIF",  false, kIm,   R"(convert src.ppm -interlace plane -compress LZW "$OUT")",  kConverts},
    {"IM_MSB.TIF",    false, kIm,   R"(convert -endian MSB src.ppm -compress Zip "$OUT")",       kConverts},
    {"IM_LSB.TIF",    true,  kIm,   R"(convert -endian LSB src.pgm "$OUT")",                     kConverts},
    {"IM_ROWS.TIF",   true,  kIm,   R"(convert src.pgm -define tiff:rows-per-strip=5 -compress LZW "$OUT")", kConverts},
    {"IM_ALPHA.TIF",  false, kIm,   R"(convert src.ppm -alpha on "$OUT")",                       kConverts},
    {"IM_RGBA.TIF",   false, kIm,   R"(convert srca.pam -compress LZW "$OUT")",                  kConverts},
    {"IM_RGBA16.TIF", false, kIm,   R"(convert srca.pam -depth 16 "$OUT")",                      kConverts},
    {"IM_CMYKA.TIF",  false, kIm,   R"(convert srca.pam -colorspace CMYK "$OUT")",               kConverts},
    {"IM_GA16.TIF",   true,  kIm,   R"(convert srca.pam -colorspace Gray -depth 16 "$OUT")",     kUnknown},
    {"IM_GA.TIF",     true,  kIm,   R"(convert srca.pam -colorspace Gray "$OUT")",               kConverts},
    {"IM_PAGES.TIF",  false, kIm,   R"(convert src.ppm src.pgm src.pbm -compress LZW "$OUT")",   kConverts},
    {"IM_D16B.TIF",   true,  kIm,   R"(convert src.pgm -depth 16 -define tiff:endian=msb -compress LZW -define tiff:predictor=2 "$OUT")", kConverts},
    {"IM_ASSOC.TIF",  false, kIm,   R"(convert srca.pam -define tiff:alpha=associated "$OUT")",  kConverts},
    {"IM_PALA.TIF",   false, kIm,   R"(convert srca.pam -type PaletteAlpha "$OUT")",             kConverts},
    {"IM_PALA4.TIF",  false, kIm,   R"(convert srca.pam -colors 12 -depth 4 -type PaletteAlpha "$OUT")", kUnknown},
    {"IM_PALAP.TIF",  false, kIm,   R"(convert srca.pam -type PaletteAlpha pa.tif && tiffcp -p separate pa.tif "$OUT")", kUnknown},
    {"IM_JPEGA.TIF",  false, kIm,   R"(convert srca.pam -compress JPEG -quality 95 "$OUT")",     kUnknown},
    {"IM_JPEGP.TIF",  false, kIm,   R"(convert src.ppm -compress JPEG -interlace plane -quality 95 "$OUT")", kUnknown},
    {"IM_OR8B.TIF",   true,  kIm,   R"(convert src.pbm -rotate 90 -orient LeftBottom -compress Group4 "$OUT")", kConverts},
    {"IM_YCC.TIF",    false, kIm,   R"(convert src.ppm -colorspace YCbCr "$OUT")",               kUnknown},
    {"IM_D12.TIF",    true,  kIm,   R"(convert src.pgm -depth 12 "$OUT")",                       kUnknown},
    {"IM_ZSTD.TIF",   false, kIm,   R"(convert src.ppm -compress ZSTD "$OUT")",                  kUnknown},
    {"IM_LZMA.TIF",   false, kIm,   R"(convert src.ppm -compress LZMA "$OUT")",                  kUnknown},
    {"IM_WEBP.TIF",   false, kIm,   R"(convert src.ppm -compress WebP "$OUT")",                  kUnknown},
    {"IM_D16CB.TIF",  false, kIm,   R"(convert src.ppm -depth 16 -define tiff:endian=msb -compress Zip -define tiff:predictor=2 "$OUT")", kConverts},
    {"IM_PAL4.TIF",   false, kIm,   R"(convert src.ppm -colors 12 -depth 4 -type Palette "$OUT")", kConverts},
    {"IM_PAL2.TIF",   true,  kIm,   R"(convert src.pgm -colors 4 -depth 2 -type Palette "$OUT")", kConverts},
    {"IM_JPEGT.TIF",  false, kIm,   R"(convert src.ppm -compress JPEG -quality 95 -define tiff:tile-geometry=64x64 "$OUT")", kLossy},
    {"IM_MONO.TIF",   true,  kIm,   R"(convert src.pgm -monochrome -compress LZW "$OUT")",       kConverts},
    {"IM_RPS1.TIF",   false, kIm,   R"(convert src.ppm -define tiff:rows-per-strip=1 -compress RLE "$OUT")", kConverts},
    {"IM_RGB4.TIF",   false, kIm,   R"(convert src.ppm -depth 4 "$OUT")",                        kUnknown},
    {"IM_FLOAT.TIF",  true,  kIm,   R"(convert src.pgm -define quantum:format=floating-point -depth 32 -compress Zip "$OUT")", kUnknown},
    {"IM_OR1.TIF",    false, kIm,   R"(convert src.ppm -orient TopLeft "$OUT")",                 kConverts},
    {"IM_OR2.TIF",    false, kIm,   R"(convert src.ppm -flop -orient TopRight "$OUT")",          kConverts},
    {"IM_OR3.TIF",    false, kIm,   R"(convert src.ppm -rotate 180 -orient BottomRight "$OUT")", kConverts},
    {"IM_OR4.TIF",    false, kIm,   R"(convert src.ppm -flip -orient BottomLeft "$OUT")",        kConverts},
    {"IM_OR5.TIF",    false, kIm,   R"(convert src.ppm -transpose -orient LeftTop "$OUT")",      kConverts},
    {"IM_OR6.TIF",    false, kIm,   R"(convert src.ppm -rotate -90 -orient RightTop "$OUT")",    kConverts},
    {"IM_OR7.TIF",    false, kIm,   R"(convert src.ppm -transverse -orient RightBottom "$OUT")", kConverts},
    {"IM_OR8.TIF",    false, kIm,   R"(convert src.ppm -rotate 90 -orient LeftBottom "$OUT")",   kConverts},
    // GraphicsMagick.
    {"GM_LZW.TIF",    false, kGm,   R"(gm convert src.ppm -compress LZW "$OUT")",                kConverts},
    {"GM_ZIP.TIF",    true,  kGm,   R"(gm convert src.pgm -compress Zip "$OUT")",                kConverts},
    {"GM_JPEG.TIF",   false, kGm,   R"(gm convert src.ppm -compress JPEG "$OUT")",               kDamaged},
    {"GM_JPEGS.TIF",  false, kGm,   R"(gm convert smooth.ppm -compress JPEG "$OUT")",            kLossy},
    {"GM_G4.TIF",     true,  kGm,   R"(gm convert src.pbm -compress Group4 "$OUT")",             kConverts},
    {"GM_PAL.TIF",    false, kGm,   R"(gm convert src.ppm -type Palette "$OUT")",                kConverts},
    {"GM_PLANE.TIF",  false, kGm,   R"(gm convert src.ppm -interlace plane "$OUT")",             kConverts},
    {"GM_D16.TIF",    true,  kGm,   R"(gm convert src.pgm -depth 16 "$OUT")",                    kConverts},
    {"GM_TILE.TIF",   false, kGm,   R"(gm convert src.ppm -define tiff:tile-geometry=32x32 "$OUT")", kConverts},
    {"GM_CMYK.TIF",   false, kGm,   R"(gm convert src.ppm -colorspace CMYK "$OUT")",             kConverts},
    {"GM_MSB.TIF",    true,  kGm,   R"(gm convert src.pgm -endian MSB -compress LZW "$OUT")",    kConverts},
    {"GM_D16C.TIF",   false, kGm,   R"(gm convert src.ppm -depth 16 -compress LZW "$OUT")",      kConverts},
    {"GM_MONO.TIF",   true,  kGm,   R"(gm convert src.pgm -monochrome "$OUT")",                  kConverts},
    {"GM_PAGES.TIF",  true,  kGm,   R"(gm convert src.pgm src.pbm -compress Zip "$OUT")",        kConverts},
    {"GM_OR6.TIF",    false, kGm,   R"(gm convert src.ppm -rotate -90 -orient RightTop "$OUT")", kConverts},
    {"GM_RGBA.TIF",   false, kGm,   R"(gm convert srca.pam "$OUT")",                             kConverts},
    // Pillow.
    {"P_1G4.TIF",     true,  kPil,  R"(b.save(OUT, compression="group4"))",                      kConverts},
    {"P_1.TIF",       true,  kPil,  R"(b.save(OUT))",                                            kConverts},
    {"P_L.TIF",       true,  kPil,  R"(g.save(OUT, compression="tiff_lzw"))",                    kConverts},
    {"P_LCOL.TIF",    false, kPil,  R"(g.save(OUT, compression="tiff_adobe_deflate"))",          kConverts},
    {"P_P.TIF",       false, kPil,  R"(c.quantize(64).save(OUT, compression="packbits"))",       kConverts},
    {"P_RGB.TIF",     false, kPil,  R"(c.save(OUT, compression="tiff_adobe_deflate"))",          kConverts},
    {"P_RGBA.TIF",    false, kPil,  R"(a.save(OUT, compression="packbits"))",                    kConverts},
    {"P_LA.TIF",      true,  kPil,  R"(Image.merge("LA", (g, c.getchannel("R"))).save(OUT))",     kConverts},
    {"P_CMYK.TIF",    false, kPil,  R"(c.convert("CMYK").save(OUT))",                            kConverts},
    {"P_I16.TIF",     true,  kPil,  R"(Image.frombytes("I;16", g.size, bytes(b for v in g.tobytes() for b in (v * 250 + 100).to_bytes(2, "little"))).save(OUT))", kConverts},
    {"P_JPEG.TIF",    false, kPil,  R"(c.save(OUT, compression="jpeg"))",                        kLossy},
    {"P_OR6.TIF",     false, kPil,  R"(c.transpose(Image.Transpose.ROTATE_90).save(OUT, tiffinfo={274: 6}))", kConverts},
    {"P_OR3.TIF",     true,  kPil,  R"(g.transpose(Image.Transpose.ROTATE_180).save(OUT, compression="tiff_lzw", tiffinfo={274: 3}))", kConverts},
    {"P_PAGES.TIF",   false, kPil,  R"(c.save(OUT, save_all=True, append_images=[g, b]))",       kConverts},
    {"P_1LZW.TIF",    true,  kPil,  R"(b.save(OUT, compression="tiff_lzw"))",                    kConverts},
    {"P_I16B.TIF",    true,  kPil,  R"(Image.frombytes("I;16B", g.size, bytes(b for v in g.tobytes() for b in (v * 250 + 100).to_bytes(2, "big"))).save(OUT))", kConverts},
    {"P_RGBX.TIF",    false, kPil,  R"(c.convert("RGBX").save(OUT, compression="tiff_lzw"))",   kConverts},
    {"P_YCC.TIF",     false, kPil,  R"(c.convert("YCbCr").save(OUT))",                           kUnknown},
    {"P_LAB.TIF",     false, kPil,  R"(c.convert("LAB").save(OUT))",                             kUnknown},
    {"P_F.TIF",       true,  kPil,  R"(g.convert("F").save(OUT))",                               kUnknown},
    {"P_I32.TIF",     true,  kPil,  R"(g.convert("I").save(OUT))",                               kUnknown},
    // netpbm.
    {"N_LZW.TIF",     true,  kPbm,  R"(pamtotiff -lzw src.pgm >"$OUT")",                         kConverts},
    {"N_PACK.TIF",    false, kPbm,  R"(pamtotiff -packbits src.ppm >"$OUT")",                    kConverts},
    {"N_FLATE.TIF",   true,  kPbm,  R"(pamtotiff -flate -rowsperstrip 5 src.pgm >"$OUT")",       kConverts},
    {"N_PRED.TIF",    false, kPbm,  R"(pamtotiff -lzw -predictor 2 src.ppm >"$OUT")",            kConverts},
    {"N_G4.TIF",      true,  kPbm,  R"(pamtotiff -g4 src.pbm >"$OUT")",                          kConverts},
    {"N_G3.TIF",      true,  kPbm,  R"(pamtotiff -g3 -2d -msb2lsb src.pbm >"$OUT")",             kConverts},
    {"N_LSB.TIF",     true,  kPbm,  R"(pamtotiff -lsb2msb src.pbm >"$OUT")",                     kConverts},
    {"N_TRUE.TIF",    true,  kPbm,  R"(ppmtoppm <src.pgm | pamtotiff -color -truecolor >"$OUT")", kConverts},
    {"N_D4.TIF",      true,  kPbm,  R"(pamdepth 15 src.pgm | pamtotiff -packbits >"$OUT")",      kConverts},
    {"N_MINW.TIF",    true,  kPbm,  R"(pamtotiff -miniswhite src.pgm >"$OUT")",                  kConverts},
    {"N_PAL.TIF",     false, kPbm,  R"(pnmquant 16 src.ppm 2>/dev/null | pamtotiff >"$OUT")",    kConverts},
    {"N_RGBA.TIF",    false, kPbm,  R"(pamtotiff srca.pam >"$OUT")",                             kConverts},
    {"N_D16.TIF",     true,  kPbm,  R"(pamtotiff -lzw src16.pgm >"$OUT")",                       kConverts},
    {"N_D16C.TIF",    false, kPbm,  R"(pamtotiff -flate -predictor 2 src16.ppm >"$OUT")",        kConverts},
    {"N_CMYK.TIF",    false, kPbm,  R"(pnmtotiffcmyk src.ppm >"$OUT")",                          kConverts},
};
// clang-format on

// The eight orientations of the colour picture, each stored turned and
// tagged back upright: their targets must be the same.
const char* const kOrientations[] = {"IM_OR1.TIF", "IM_OR2.TIF", "IM_OR3.TIF", "IM_OR4.TIF",
                                     "IM_OR5.TIF", "IM_OR6.TIF", "IM_OR7.TIF", "IM_OR8.TIF"};

// True only when the whole command line ends with status 0; a shell that could not be started
// counts as failure too. The text goes to sh, so callers quote their paths themselves and keep to
// plain sh syntax.
bool Shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The source picture: gradients with a dark F and a dot, asymmetric both
// ways so that a mirror or a turn shows; alpha opaque on the left third,
// clear on the right third, a ramp down the middle.
bool InShape(int32_t x, int32_t y)
{
    // Four half-open rectangles: the stem (x 20 to 39, y 20 to 129), the top bar, the shorter
    // middle bar and the dot at the lower right. The bars begin at x = 40 where the stem ends, so
    // (39, 50) is in the F and (40, 50) is background.
    return (x >= 20 && x < 40 && y >= 20 && y < 130) || (x >= 40 && x < 120 && y >= 20 && y < 40) ||
           (x >= 40 && x < 90 && y >= 65 && y < 82) || (x >= 150 && x < 170 && y >= 110 && y < 130);
}

// Fills all seven files in one pass over the pixels, so that they show the same picture, apart
// from smooth.ppm, which leaves the shape out. The directory must exist and end with a slash, as
// file names are simply appended to it.
void WriteSources(const std::string& dir)
{
    std::string smooth = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    // A maximum above 255 makes each sample two bytes in the binary Netpbm formats, most
    // significant byte first; the loop appends them in that order.
    std::string ppm16 = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 65535\n";
    std::string pgm16 = "P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 65535\n";
    std::string ppm = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    std::string pgm = "P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    // PBM has no maximum value in its header, since its samples are single bits.
    std::string pbm = "P4 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    // PAM names its channels by the tuple type; RGB_ALPHA is what makes the fourth sample of each
    // pixel an alpha.
    std::string pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int32_t y = 0; y < kHeight; ++y) {
        // PBM rows are padded to whole bytes: (211 + 7) / 8 = 27 bytes hold 216 bits, and the last
        // 5 stay zero. A new string for each row clears the bits of the row before.
        std::string bits((kWidth + 7) / 8, '\0');
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool f = InShape(x, y);
            // Dividing by the largest coordinate makes each gradient span the full range: x = 0
            // gives 0 and x = 210 gives 255, while the third channel reaches 255 at x + y = 366.
            // Values above 127 keep their bit pattern in the cast to char, so 255 is written as
            // the byte 0xFF.
            const char rgb[3] = {static_cast<char>(f ? 30 : x * 255 / (kWidth - 1)),
                                 static_cast<char>(f ? 20 : y * 255 / (kHeight - 1)),
                                 static_cast<char>(f ? 90 : (x + y) * 255 / (kWidth + kHeight - 2))};
            // The two shares add up to 255 at most, 200 from x and 55 from y, so the sum fits a
            // byte. At (105, 78) it is 100 + 27 = 127. The unequal shares also make a transposed
            // picture differ from the upright one.
            const int gray = f ? 15 : x * 200 / (kWidth - 1) + y * 55 / (kHeight - 1);
            // With a width of 211 the opaque part is x below 70 and the clear part x above 140.
            // Between them alpha depends on y alone, from 0 in the top row to 255 in the bottom
            // one.
            const int alpha = x < kWidth / 3 ? 255 : x > 2 * kWidth / 3 ? 0 : y * 255 / (kHeight - 1);
            ppm.append(rgb, 3);
            // Leaves out the F and the dot, whose hard edges JPEG reproduces poorly. The values
            // stay in a byte without wrapping: the first channel ends at 288 * 255 / 289 = 254,
            // the second at 156, and the third runs from 76 to 198.
            smooth += {static_cast<char>((x + y / 2) * 255 / (kWidth + kHeight / 2)), static_cast<char>(y),
                       static_cast<char>(128 + (x - y) / 3)};
            pgm += static_cast<char>(gray);
            // The sum is meant to wrap: at (100, 50) it is 750, of which the low byte 238 is kept.
            // A converter that mixes up the two bytes of a sample therefore gets a visibly
            // different picture.
            const char low = static_cast<char>(x * 7 + y);  // 16-bit: the low byte varies too
            // High byte first, as the format asks. The high bytes are those of src.ppm, so the
            // 16-bit picture shows the same scene.
            for (char high : rgb)
                ppm16 += {high, low};
            pgm16 += {static_cast<char>(gray), low};
            pam.append(rgb, 3);
            pam += static_cast<char>(alpha);
            // The shape, at 15, is always black; the background turns white where its gradient
            // reaches 100, in the top row between x = 104 (99) and x = 105 (100). The leftmost
            // pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (gray < 100)
                bits[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));  // PBM: 1 is black
        }
        // Appended once per row, after its last pixel, with the padding bits included.
        pbm += bits;
    }
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // files are complete before any writer is started on them.
    std::ofstream(dir + "src.ppm", std::ios::binary) << ppm;
    std::ofstream(dir + "smooth.ppm", std::ios::binary) << smooth;
    std::ofstream(dir + "src16.ppm", std::ios::binary) << ppm16;
    std::ofstream(dir + "src16.pgm", std::ios::binary) << pgm16;
    std::ofstream(dir + "src.pgm", std::ios::binary) << pgm;
    std::ofstream(dir + "src.pbm", std::ios::binary) << pbm;
    std::ofstream(dir + "srca.pam", std::ios::binary) << pam;
}

// The Python that has Pillow, or "" when none has.
std::string PillowPython()
{
    // The python3 found first on the PATH may be another installation than the system's, and
    // Debian's Pillow package serves the system's; hence the second try by full path.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (Shell(std::string(py) + " -c 'import PIL' >/dev/null 2>&1"))
            return py;
    // PresentWriters turns the empty name into a check that fails, which skips Pillow's rows.
    return "";
}

// Whether each writer is installed; absent ones are printed with the reason.
std::set<Writer> PresentWriters(const std::string& python)
{
    // Describes how one writer is recognised. The check is needed where the presence of a command
    // does not settle whose it is.
    struct Probe {
        Writer writer;
        const char* name;
        const char* tools;  // every one must be there
        std::string check;  // and this must succeed
    };
    // The command name convert can belong to another package, so ImageMagick and GraphicsMagick
    // are recognised by their version text. Where the tool names are enough the check is just
    // true. Pillow lists no tools: the shell loop over an empty list succeeds, and the import
    // alone decides.
    const Probe probes[] = {
        {kTiff, "libtiff's tools", "tiffcp ppm2tiff raw2tiff tiffmedian tiffdither tiff2bw tiff2rgba tiffset", "true"},
        {kIm, "ImageMagick", "convert", "convert -version | grep -q ImageMagick"},
        {kGm, "GraphicsMagick", "gm", "gm version | grep -q GraphicsMagick"},
        {kPil, "Pillow", "", python.empty() ? "false" : python + " -c 'import PIL'"},
        {kPbm, "netpbm", "pamtotiff pnmtotiffcmyk pnmquant ppmtoppm pamdepth", "true"},
    };
    std::set<Writer> present;
    for (const Probe& p : probes) {
        // The parentheses make a subshell, so that exit 1 ends the probe at the first missing tool
        // and its status reaches Shell. One missing tool skips all rows of that writer, including
        // those that do not use it.
        if (Shell(std::string("(for t in ") + p.tools + "; do command -v $t || exit 1; done && " + p.check +
                  ") >/dev/null 2>&1"))
            present.insert(p.writer);
        else
            std::printf("writers' zoo: %s not installed, its rows are skipped (tools/install-deps.sh installs it)\n",
                        p.name);
    }
    return present;
}

// The directories of a file that are pages (neither a reduced image nor a
// transparency mask), in file order.
std::vector<int> Pages(const std::string& path)
{
    // The numbers are directory indexes as TIFFSetDirectory takes them, not page numbers: a file
    // whose second of three directories is a reduced image gives 0 and 2.
    std::vector<int> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // An unreadable file gives an empty list, which the test reports as a failure for rows that
    // should convert.
    if (!tif)
        return pages;
    int directory = 0;
    // TIFFOpen has already read the first directory, so the body runs once before
    // TIFFReadDirectory moves on; that call returns 0 after the last directory and ends the loop.
    do {
        // Set to 0 afresh for each directory, because TIFFGetField leaves the variable alone when
        // the tag is absent, and an absent tag means an ordinary full picture.
        uint32_t type = 0;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
        // The type is a set of bits, so it is tested with a mask; the bit that marks one page of
        // several does not exclude a directory.
        if ((type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0)
            pages.push_back(directory);
        // Counts the skipped directories too; otherwise the later indexes would point at the wrong
        // pictures.
        ++directory;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// What the target of one page must hold: what libtiff shows of it (gray for
// a radiograph), or for 16-bit gray, stretched from its own range, that rule
// from libtiff's samples;
// its texts as stored. `deep` tells a 16-bit gray page, noted in the report.
targetcheck::ExpectedTarget Expected(const std::string& path, int directory, bool radiograph, bool* deep)
{
    // Collects the page's texts and its raster, from which both the expected block and the
    // expected target are worked out.
    targetcheck::Source decoded;
    std::string error;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // Does not end the function, so the handle is tested again below before it is used.
    EXPECT_NE(tif, nullptr);
    uint16_t bits = 8, samples = 1;
    if (tif) {
        EXPECT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(directory)));
        // The defaulted getter supplies the value the standard gives a missing tag, here 1 bit per
        // sample, which bilevel files may leave out.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        char* text = nullptr;
        // The text belongs to the open file and is copied before TIFFClose. The added zero byte is
        // the terminator that a TIFF text counts as part of its value, so a text that is present
        // but empty still differs from one that is absent.
        decoded.description = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) ? std::string(text) + '\0' : "";
        decoded.model = TIFFGetField(tif, TIFFTAG_MODEL, &text) ? std::string(text) + '\0' : "";
        TIFFClose(tif);
    }
    *deep = bits == 16 && samples == 1;
    bool ok = true;
    // Only single-sample pages come here. A 16-bit RGB page, or a 16-bit gray one with alpha, has
    // more samples and is compared with libtiff's rendering instead.
    if (*deep) {
        // The rule is worked out from libtiff's samples of the page copied
        // by tiffcp uncompressed into strips.
        const std::string single = path + ".page";
        // Only the raster of the copy is used; the texts remain those read from the page itself.
        targetcheck::Source rule;
        // The number after the comma makes tiffcp copy just that directory, and -s writes strips
        // even when the page is tiled. If the copy fails, ReadSource is not tried.
        ok = Shell("tiffcp -c none -s \"" + path + "," + std::to_string(directory) + "\" \"" + single + "\"") &&
             targetcheck::ReadSource(single, &rule, &error);
        // The copy lies beside the source, in the tree the program later runs over, so it is
        // removed whether or not it could be read.
        std::filesystem::remove(single);
        decoded.raster = rule.raster;
    } else {
        targetcheck::Rendering shown;
        ok = targetcheck::Render(path, directory, &shown, &error);
        decoded.raster = shown.rgb;
        // For a radiograph the RGB raster is replaced by its gray form. A page that libtiff shows
        // in colour fails here, as a mistake in the table's folder column rather than in the
        // conversion.
        if (ok && radiograph && !targetcheck::GrayOf(shown.rgb, &decoded.raster))
            ok = false, error = path + " is not gray as libtiff shows it";
    }
    if (!ok) {
        // The empty result still takes the page's place in the caller's list, so the targets of
        // the following pages keep their numbers.
        ADD_FAILURE() << error;
        return {};
    }
    return targetcheck::Expect(radiograph, decoded,
                               targetcheck::ExpectedBlock(radiograph, decoded, kDate.year, kDate.month, kDate.day));
}

// The name of page k's target (from 1): R{name}, then R{stem}-{k}{ext}.
std::string TargetName(const Row& row, size_t page)
{
    // Page 2 of T_PAGES.TIF becomes RT_PAGES-2.TIF. In the Image folder the prefix is S, so page 3
    // of P_PAGES.TIF becomes SP_PAGES-3.TIF.
    const std::string name = row.name;
    const std::string prefix = row.radiograph ? "R" : "S";
    if (page == 1)
        return prefix + name;
    const size_t dot = name.rfind('.');
    return prefix + name.substr(0, dot) + "-" + std::to_string(page) + name.substr(dot);
}

// Works in three stages: every present writer makes its file and the expectation is taken from it,
// the program runs once over them all, then targets, sources and report are checked. Expectations
// must be complete before the run, because it deletes the sources it converts.
TEST(WritersZooEndToEnd, EveryWritersPictureConvertsAsLibtiffShowsItOrStays)
{
    const std::string dir = ScratchDir("writers_zoo");
    const std::string sources = dir + "sources/";
    std::filesystem::create_directories(sources);
    WriteSources(sources);
    // The && chain stops at the first failure and the assertion ends the test, since the libtiff
    // rows would otherwise fail one after another for want of these files.
    ASSERT_TRUE(Shell("cd \"" + sources +
                      "\" && ppm2tiff -c none src.ppm rgb.tif && ppm2tiff -c none src.pgm gray.tif && "
                      "ppm2tiff -c none src.pbm bw.tif && ppm2tiff -c none smooth.ppm smooth.tif && "
                      "ppm2tiff -c none src16.ppm rgb16.tif && ppm2tiff -c none src16.pgm gray16.tif"));
    const std::string python = PillowPython();
    const std::set<Writer> present = PresentWriters(python);

    const SourcePatient patient = SyntheticPatient(0);
    WriteOnePatientPractice(dir, patient);
    const std::string folder = PatientFolder(patient);

    // What is known of one source before the run. An empty page list means that the file must
    // stay, and only then are the saved bytes compared.
    struct Expectation {
        const Row* row;
        std::string source, bytes;
        std::vector<targetcheck::ExpectedTarget> pages;
    };
    std::vector<Expectation> expected;
    // The report lines expected from all rows together. They are written as single-byte Latin text
    // with CR LF endings, because they are compared with the report's own bytes.
    std::vector<std::string> lines;
    for (const Row& row : kRows) {
        // A skipped row leaves no file and no expectation, so nothing after the run looks for it.
        if (!present.count(row.writer))
            continue;
        SCOPED_TRACE(row.name);
        PictureSpec def{};
        def.name = row.name;
        def.folder = row.radiograph ? PictureFolder::Xray : PictureFolder::Image;
        const std::string source = PicturePath(dir + "TAVROW", {patient.number, def});
        std::filesystem::create_directories(std::filesystem::path(source).parent_path());
        // A Pillow row is put inside a single-quoted argument of python -c, so its code may use
        // double quotes but no single ones. Here the alpha of the picture a is the gray picture,
        // not the ramp of srca.pam.
        const std::string command =
            row.writer == kPil
                ? "\"$PY\" -c 'from PIL import Image\nc = Image.open(\"src.ppm\"); g = Image.open(\"src.pgm\"); "
                  "b = Image.open(\"src.pbm\"); a = c.copy(); a.putalpha(g)\nimport os; OUT = os.environ[\"OUT\"]\n" +
                      std::string(row.command) + "'"
                : std::string(row.command);
        // The braces send the output of every command in the row to the log; a row that redirects
        // to $OUT itself overrides this for that command. Both variables are exported so that
        // child processes see them. The paths must hold after the change of folder.
        if (!Shell("cd \"" + sources + "\" && export OUT=\"" + source + "\" PY=\"" + python + "\" && { " + command +
                   " ; } >\"" + dir + "writer.log\" 2>&1")) {
            // The remaining rows still run. The partial file is removed because the program would
            // otherwise meet a picture for which nothing is expected.
            ADD_FAILURE() << row.command << "\n" << ReadWholeFile(dir + "writer.log");
            std::filesystem::remove(source);
            continue;
        }
        // Comes after the writer has finished, as writing would set the file's time to now again.
        ASSERT_TRUE(Shell("touch -d '2005-09-14 12:00' \"" + source + "\""));
        Expectation e{&row, source, ReadWholeFile(source), {}};
        if (row.outcome == kConverts || row.outcome == kLossy) {
            for (int directory : Pages(source)) {
                bool deep = false;
                e.pages.push_back(Expected(source, directory, row.radiograph, &deep));
                // One line for each 16-bit gray page, not for each file: T_D16PG.TIF has an 8-bit
                // page and a 16-bit one and adds a single line.
                if (deep)
                    lines.push_back(source + " : converti en 8 bits (16 bits \xE0 l'origine)\r\n");
            }
            // Without this check a convertible file with no pages found would later be treated as
            // one that must stay.
            EXPECT_FALSE(e.pages.empty());
        } else {
            // The literal is split after \xE9 because a hex escape takes in every hex digit that
            // follows, and the next letter, e, is one.
            lines.push_back(source + (row.outcome == kUnknown ? " : Format d'image inconnu\r\n"
                                                              : " : Image endommag\xE9" "e\r\n"));
        }
        expected.push_back(std::move(e));
    }
    // With no usable writer at all, the loops below would check nothing and the test would pass.
    ASSERT_FALSE(expected.empty());

    const ::Outcome o = RunTavrokx(dir);
    EXPECT_EQ(o.status, 0) << o.out;
    // Kept for the comparison of the orientations at the end; a row without a target gets no
    // entry.
    std::map<std::string, std::string> targets;  // first target of each row
    for (const Expectation& e : expected) {
        const Row& row = *e.row;
        SCOPED_TRACE(row.name);
        if (e.pages.empty()) {
            // Compared inside EXPECT_TRUE so that a difference does not print two whole binary
            // files.
            EXPECT_TRUE(ReadWholeFile(e.source) == e.bytes) << "the source stays as it was";
            EXPECT_FALSE(FileExists(OnDisk(dir + folder + TargetName(row, 1))));
            continue;
        }
        EXPECT_FALSE(FileExists(e.source)) << "the source is deleted once converted";
        for (size_t k = 0; k < e.pages.size(); ++k) {
            const std::string target = OnDisk(dir + folder + TargetName(row, k + 1));
            if (!FileExists(target)) {
                ADD_FAILURE() << "no target " << target;
                continue;
            }
            // A tolerance of 0 asks for an exact match; 40.0 is the least signal-to-noise ratio in
            // dB for rows that pass through JPEG.
            targetcheck::CheckTarget(target, e.pages[k], TargetName(row, k + 1), row.outcome == kLossy ? 40.0 : 0);
            if (k == 0)
                targets[row.name] = ReadWholeFile(target);
        }
        // No target may follow the last page: a file with three pages must have no fourth target,
        // and a single picture no second. This would show a reduced image or a mask converted as
        // if it were a page.
        EXPECT_FALSE(FileExists(OnDisk(dir + folder + TargetName(row, e.pages.size() + 1))));
    }
    // The lines were gathered in table order; sorting frees the comparison from the order of
    // kRows. The lists are compared whole, so an extra report line fails as surely as a missing
    // one.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(ReportFailureLines(dir + "KX/echecs.txt"), lines);

    if (present.count(kIm)) {
        SCOPED_TRACE("eight orientations");
        for (const char* name : kOrientations) {
            // The count is checked first because indexing the map with a missing name would insert
            // an empty string, and two missing targets would then compare as equal.
            ASSERT_EQ(targets.count(name), 1u) << name;
            // The whole files are compared, not just the pixels, so nothing of the stored
            // orientation may show anywhere in a target.
            EXPECT_TRUE(targets[name] == targets[kOrientations[0]]) << name << " differs from " << kOrientations[0];
        }
    }
}

}  // namespace
