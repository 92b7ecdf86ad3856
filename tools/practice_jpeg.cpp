// JPEG sample pictures: libjpeg-turbo encodes, the TIFF around the stream is
// laid out here byte by byte (libtiff does not write old-style JPEG).
#include "tools/practice_jpeg.h"
#include "tools/practice_hash.h"
#include "platform/cp1252_utf8.h"

#include <utime.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

namespace {

// TIFF tags and values of the wrapper.
enum : uint16_t {
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagImageDescription = 270,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagPlanarConfiguration = 284,
    kTagJpegProc = 512,
    kTagJpegInterchangeFormat = 513,
    kTagJpegInterchangeFormatLength = 514,
    kTagYCbCrSubSampling = 530,
    kCompressionOldJpeg = 6,
    kPhotometricBlackIsZero = 1,
    kPhotometricYCbCr = 6,
    kPlanarContig = 1,
    kJpegProcBaseline = 1,
};
constexpr uint8_t kMarkerSos = 0xDA;
constexpr int32_t kWiderBy = 8;


// Soft shading, an oval and a little noise: a photograph's kind of content.
uint8_t Level(const JpegPictureSpec& s, int32_t x, int32_t y, int channel)
{
    const double fx = static_cast<double>(x) / s.width, fy = static_cast<double>(y) / s.height;
    const double shade = std::sin(5.0 * fx + s.seed % 7 + channel) * std::cos(3.0 * fy + 0.8 * channel);
    const double dx = (fx - 0.5) / 0.3, dy = (fy - 0.45) / 0.35;
    const double oval = dx * dx + dy * dy < 1.0 ? 50.0 : 0.0;
    const uint32_t noise = Mix(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                               (s.seed + static_cast<uint32_t>(channel)) * 83492791u) % 7;
    const double v = 95.0 + 60.0 * shade + oval + 15.0 * channel + static_cast<double>(noise) - 3.0;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    Put16(out, at, v & 0xFFFF);
    Put16(out, at + 2, v >> 16);
}

// Appends `bytes` at an even offset and returns that offset.
uint32_t AppendEven(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    if (out.size() % 2)
        out.push_back(0);
    const auto at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return at;
}

// Where the scan's entropy-coded data begins: after the SOS segment.
size_t ScanDataStart(const std::vector<uint8_t>& stream)
{
    for (size_t i = 2; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == kMarkerSos)
            return i + 2 + ((static_cast<size_t>(stream[i + 2]) << 8) | stream[i + 3]);
    return stream.size();
}

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr info)
{
    auto* e = reinterpret_cast<ErrorExit*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

bool SetDate(const std::string& path, const PictureDate& date)
{
    std::tm t{};
    t.tm_year = date.year - 1900;
    t.tm_mon = date.month - 1;
    t.tm_mday = date.day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    utimbuf times{when, when};
    return ::utime(path.c_str(), &times) == 0;
}

JpegPictureSpec Sample(std::string name, PictureFolder folder, int32_t width, int32_t height, bool colour, int quality,
                     PictureDate date)
{
    JpegPictureSpec s{};
    s.name = std::move(name);
    s.folder = folder;
    s.width = width;
    s.height = height;
    s.colour = colour;
    s.quality = quality;
    s.date = date;
    s.seed = Mix(static_cast<uint32_t>(width * 131 + height) ^ static_cast<uint32_t>(quality));
    return s;
}

}  // namespace

std::vector<JpegPictureSpec> JpegSamplePictures()
{
    using F = PictureFolder;
    constexpr int32_t kUnknownFormat = -4;
    constexpr int32_t kDamaged = -8;
    std::vector<JpegPictureSpec> list;
    list.push_back(Sample("JPEG_FACE.TIF", F::Image, 320, 240, true, 85, {2012, 5, 6}));
    list.back().description = "Photo JPEG de face";
    list.push_back(Sample("jpeg_optimise.tif", F::Image, 250, 170, true, 75, {2013, 2, 14}));
    list.back().optimize = true;
    list.push_back(Sample("jpeg_gris.tif", F::Image, 120, 90, false, 80, {2014, 7, 1}));
    list.push_back(Sample("jpeg_pano.tif", F::Xray, 400, 300, false, 90, {2015, 9, 30}));
    list.back().description = "Panoramique JPEG";
    list.push_back(Sample("jpeg_petit.tif", F::Xray, 60, 100, false, 70, {2016, 1, 2}));
    list.back().optimize = true;
    // Other samplings and restart markers.
    list.push_back(Sample("jpeg_420.tif", F::Image, 333, 251, true, 85, {2016, 4, 1}));
    list.back().lumaV = 2;
    list.push_back(Sample("jpeg_444.tif", F::Image, 301, 199, true, 90, {2016, 4, 2}));
    list.back().lumaH = 1;
    list.push_back(Sample("jpeg_rst.tif", F::Image, 320, 240, true, 85, {2016, 4, 3}));
    list.back().restartRows = 1;
    list.push_back(Sample("jpeg_420_rst.tif", F::Image, 250, 170, true, 75, {2016, 4, 4}));
    list.back().lumaV = 2;
    list.back().restartRows = 2;
    list.push_back(Sample("jpeg_rst_rx.tif", F::Xray, 400, 300, false, 90, {2016, 4, 5}));
    list.back().restartRows = 1;
    // Kept in the source and reported.
    list.push_back(Sample("jpeg_coupe.tif", F::Image, 200, 150, true, 85, {2017, 3, 3}));
    list.back().fault = JpegFault::CutInScan;
    list.push_back(Sample("jpeg_coupe_rx.tif", F::Xray, 200, 150, false, 85, {2017, 3, 4}));
    list.back().fault = JpegFault::CutInScan;
    list.push_back(Sample("jpeg_cadre.tif", F::Xray, 208, 150, false, 85, {2017, 3, 5}));
    list.back().fault = JpegFault::WiderThanDirectory;
    list.push_back(Sample("jpeg_couleur_rx.tif", F::Xray, 160, 120, true, 85, {2017, 3, 6}));
    for (JpegPictureSpec& s : list)
        if (s.fault == JpegFault::CutInScan)
            s.failure = kDamaged;
        else if (s.fault != JpegFault::None || (s.folder == F::Xray && s.colour))
            s.failure = kUnknownFormat;
    return list;
}

std::vector<uint8_t> JpegSourcePixels(const JpegPictureSpec& s)
{
    const int channels = s.colour ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(s.width) * s.height * channels);
    size_t k = 0;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[k++] = Level(s, x, y, c);
    return pixels;
}

bool EncodeJpegStream(const JpegPictureSpec& s, std::vector<uint8_t>* stream, std::string* error)
{
    const std::vector<uint8_t> pixels = JpegSourcePixels(s);
    const int channels = s.colour ? 3 : 1;
    jpeg_compress_struct info{};
    ErrorExit onError{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&onError.manager);
    onError.manager.error_exit = OnError;
    // Nothing with a destructor lives between here and the jump back.
    if (setjmp(onError.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        *error = std::string("libjpeg: ") + onError.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(s.width);
    info.image_height = static_cast<JDIMENSION>(s.height);
    info.input_components = channels;
    info.in_color_space = s.colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, s.quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = s.optimize ? TRUE : FALSE;
    if (s.colour) {
        info.comp_info[0].h_samp_factor = s.lumaH;
        info.comp_info[0].v_samp_factor = s.lumaV;
        for (int c = 1; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    info.restart_in_rows = s.restartRows;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<size_t>(info.next_scanline) * s.width * channels);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    stream->assign(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return true;
}

std::vector<uint8_t> WrapJpegStream(const JpegPictureSpec& s, const std::vector<uint8_t>& whole)
{
    std::vector<uint8_t> stream = whole;
    if (s.fault == JpegFault::CutInScan) {
        const size_t scan = ScanDataStart(stream);
        stream.resize(scan + (stream.size() - scan) / 2);
    }
    const int32_t width = s.fault == JpegFault::WiderThanDirectory ? s.width - kWiderBy : s.width;
    const uint16_t samples = s.colour ? 3 : 1;

    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const uint32_t streamAt = AppendEven(out, stream);
    const auto length = static_cast<uint32_t>(stream.size());
    const uint32_t bitsAt = s.colour ? AppendEven(out, {8, 0, 8, 0, 8, 0}) : 8;
    std::vector<uint8_t> text(s.description.begin(), s.description.end());
    text.push_back(0);
    const uint32_t textAt = s.description.empty() ? 0 : AppendEven(out, text);

    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries = {
        {kTagNewSubfileType, kLong, 1, 0},
        {kTagImageWidth, kLong, 1, static_cast<uint32_t>(width)},
        {kTagImageLength, kLong, 1, static_cast<uint32_t>(s.height)},
        {kTagBitsPerSample, kShort, samples, bitsAt},
        {kTagCompression, kShort, 1, kCompressionOldJpeg},
        {kTagPhotometric, kShort, 1, s.colour ? kPhotometricYCbCr : kPhotometricBlackIsZero},
    };
    if (textAt)
        entries.push_back({kTagImageDescription, kAscii, static_cast<uint32_t>(text.size()), textAt});
    entries.insert(entries.end(), {
                                      {kTagStripOffsets, kLong, 1, streamAt},
                                      {kTagSamplesPerPixel, kShort, 1, samples},
                                      {kTagRowsPerStrip, kLong, 1, static_cast<uint32_t>(s.height)},
                                      {kTagStripByteCounts, kLong, 1, length},
                                      {kTagPlanarConfiguration, kShort, 1, kPlanarContig},
                                      {kTagJpegProc, kShort, 1, kJpegProcBaseline},
                                      {kTagJpegInterchangeFormat, kLong, 1, streamAt},
                                      {kTagJpegInterchangeFormatLength, kLong, 1, length},
                                  });
    if (s.colour)
        entries.push_back({kTagYCbCrSubSampling, kShort, 2, 2 | (1u << 16)});  // 2 across, 1 down

    if (out.size() % 2)
        out.push_back(0);
    const size_t directory = out.size();
    out.resize(directory + 2 + 12 * entries.size() + 4, 0);
    Put16(out, directory, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = directory + 2 + 12 * i;
        Put16(out, at, entries[i].tag);
        Put16(out, at + 2, entries[i].type);
        Put32(out, at + 4, entries[i].count);
        Put32(out, at + 8, entries[i].value);
    }
    Put32(out, 4, static_cast<uint32_t>(directory));
    return out;
}

bool WriteJpegPicture(const std::string& path, const JpegPictureSpec& s, std::string* error)
{
    std::vector<uint8_t> stream;
    if (!EncodeJpegStream(s, &stream, error))
        return false;
    const std::vector<uint8_t> file = WrapJpegStream(s, stream);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    if (!SetDate(path, s.date)) {
        *error = "cannot set the date of " + path;
        return false;
    }
    return true;
}

std::string JpegPicturePath(const std::string& tavrowRoot, int32_t number, const JpegPictureSpec& s)
{
    return tavrowRoot + (s.folder == PictureFolder::Xray ? "/Xray/" : "/Image/") + std::to_string(number) + "/" +
           s.name;
}

std::vector<PlacedJpegPicture> PlanJpegPictures(const std::vector<SourcePatient>& patients)
{
    std::vector<int32_t> inUse;
    for (const SourcePatient& p : patients)
        if (p.InUse())
            inUse.push_back(p.number);
    std::vector<PlacedJpegPicture> plan;
    if (inUse.empty())
        return plan;
    size_t k = 0;
    for (JpegPictureSpec& s : JpegSamplePictures())
        plan.push_back({inUse[k++ % inUse.size()], std::move(s)});
    return plan;
}

bool WriteJpegPictures(const std::string& tavrowRoot, const std::vector<PlacedJpegPicture>& plan, std::string* error)
{
    for (const PlacedJpegPicture& p : plan) {
        // Names are UTF-8 on disk, as the program's POSIX side reads them.
        const std::string path = platform::Cp1252ToUtf8(JpegPicturePath(tavrowRoot, p.patientNumber, p.def).c_str());
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!WriteJpegPicture(path, p.def, error))
            return false;
    }
    return true;
}
