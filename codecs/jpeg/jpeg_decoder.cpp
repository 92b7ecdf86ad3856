// JpegDecode: the marker layer. SOI, the table and miscellaneous segments
// (DQT, DHT, DRI, COM, APPn) before and after the frame header, the SOF0
// frame header, the band buffer and header callback, then the first scan's
// header; the scan itself, and the EOI that must follow it, are read in
// jpeg_scan.cpp. Nothing after that EOI is read.
#include "codecs/jpeg/jpeg_decoder.h"

#include <algorithm>

#include "codecs/jpeg/jpeg_state.h"
#include "base/file_io.h"

namespace jpeg {

bool ByteInput::Fill()
{
    if (ended_)
        return false;
    const int32_t n = callbacks_.read(callbacks_.context, buffer_, kInputChunk);
    if (n <= 0) {
        ended_ = true;
        error_->Record(JpegError::InputEnded);
        return false;
    }
    pos_ = 0;
    fill_ = std::min(n, kInputChunk);
    plainEnd_ = -1;
    return true;
}

void CommentText::Reset()
{
    if (text_)
        MemFree(text_);
    text_ = nullptr;
}

bool CommentText::Allocate(int32_t length)
{
    Reset();
    text_ = static_cast<char*>(MemAlloc(static_cast<size_t>(length) + 1));
    return text_ != nullptr;
}

namespace {

enum Marker : uint8_t {
    kSof0 = 0xC0,  // baseline DCT frame
    kSof1 = 0xC1,
    kSof2 = 0xC2,
    kSof3 = 0xC3,
    kDht = 0xC4,
    kSof5 = 0xC5,
    kSof7 = 0xC7,
    kDac = 0xCC,
    kSoi = 0xD8,
    kSos = 0xDA,
    kDqt = 0xDB,
    kDri = 0xDD,
    kApp0 = 0xE0,
    kApp15 = 0xEF,
    kCom = 0xFE,
};

constexpr int32_t kSegmentLengthBytes = 2;
constexpr int32_t kDqtTableBytes = 65;     // precision and id, 64 values
constexpr int32_t kDhtHeaderBytes = 17;    // class and id, 16 counts
constexpr int32_t kDriLength = 4;
constexpr int32_t kSofFixedBytes = 8;      // length, P, Y, X, Nf
constexpr int32_t kSosFixedBytes = 6;      // length, Ns, Ss, Se, AhAl
constexpr uint8_t kLastCoefficient = 63;   // Se of a sequential scan
constexpr int32_t kBaselinePrecision = 8;
constexpr uint8_t kDcClass = 0x00;
constexpr uint8_t kAcClass = 0x10;

void Fail(Decoder& d, JpegError e)
{
    d.error.Record(e);
}

// DQT: one or more tables of 8-bit values, identifiers 0 and 1; the length
// must cover them exactly.
void ReadDqt(Decoder& d)
{
    const int32_t length = d.input.ReadWord();
    if (length < kSegmentLengthBytes + kDqtTableBytes)
        return Fail(d, JpegError::BadSegment);
    int32_t left = length - kSegmentLengthBytes;
    while (left > 0 && !d.error.Any()) {
        const uint8_t precisionAndId = d.input.Read();
        const int32_t id = precisionAndId & 0x0F;
        if ((precisionAndId >> 4) != 0 || id >= kTableSlots)
            return Fail(d, JpegError::BadSegment);
        uint8_t q[64];
        for (uint8_t& value : q)
            value = d.input.Read();
        PrepareDequantizer(q, &d.dq[id]);
        for (int32_t i = 0; i < 64; ++i)
            d.dqLimits[id][i] = q[i] != 0 ? kMaxDequantised / q[i] : INT32_MAX;
        d.dqDefined[id] = true;
        left -= kDqtTableBytes;
    }
    if (left != 0)
        Fail(d, JpegError::BadSegment);
}

// DHT: tables one after another, which must fill the segment exactly.
// Identifiers 2 and 3, more than 256 values, DC symbols above 15 and
// over-full tables do not fit the two tables of each class kept here, or are
// damage: the segment is refused.
void ReadDht(Decoder& d)
{
    int32_t left = d.input.ReadWord() - kSegmentLengthBytes;
    while (left >= kDhtHeaderBytes && !d.error.Any()) {
        const uint8_t classAndId = d.input.Read();
        const uint8_t tableClass = classAndId & 0xF0;
        const int32_t id = classAndId & 0x0F;
        if ((tableClass != kDcClass && tableClass != kAcClass) || id >= kTableSlots)
            return Fail(d, JpegError::BadSegment);
        HuffmanSpec def;
        def.ValueCount = 0;
        for (uint8_t& count : def.Counts) {
            count = d.input.Read();
            def.ValueCount += count;
        }
        // The values must lie inside the segment.
        if (def.ValueCount > kMaxHuffmanValues || def.ValueCount > left - kDhtHeaderBytes)
            return Fail(d, JpegError::BadSegment);
        for (int32_t i = 0; i < def.ValueCount; ++i)
            def.Values[i] = d.input.Read();
        HuffmanCodeTable codes;
        if (!BuildHuffmanCodes(def, tableClass == kDcClass ? kDcSlots : kAcSlots, &codes))
            return Fail(d, JpegError::BadSegment);
        if (tableClass == kDcClass) {
            BuildDcDecodeTable(def, &d.dc[id]);
            d.dcDefined[id] = true;
        } else {
            BuildHuffmanDecodeTable(def, codes, &d.ac[id]);
            d.acDefined[id] = true;
        }
        left -= kDhtHeaderBytes + def.ValueCount;
    }
    // The tables fill the segment exactly.
    if (left != 0 && !d.error.Any())
        Fail(d, JpegError::BadSegment);
}

// DRI: the number of MCUs between restart markers (0: none).
void ReadDri(Decoder& d)
{
    if (d.input.ReadWord() != kDriLength)
        return Fail(d, JpegError::BadSegment);
    d.restartInterval = d.input.ReadWord();
}

// COM: kept as zero-terminated text, replacing an earlier one. Without memory
// for it the text is skipped and the stream goes on without a comment.
void ReadCom(Decoder& d)
{
    const int32_t length = d.input.ReadWord() - kSegmentLengthBytes;
    if (length < 0)
        return Fail(d, JpegError::BadSegment);
    if (!d.comment.Allocate(length))
        return d.input.Skip(length);
    for (int32_t i = 0; i < length; ++i)
        d.comment.text()[i] = static_cast<char>(d.input.Read());
}

void SkipApp(Decoder& d)
{
    const int32_t length = d.input.ReadWord() - kSegmentLengthBytes;
    if (length < 0)
        return Fail(d, JpegError::BadSegment);
    d.input.Skip(length);
}

// The table loop. Each turn takes a marker's FF (any other byte there is
// damage) and peeks at the code; a code that is not a table or
// miscellaneous segment is left for the caller. Ends early once an error is
// recorded.
void ReadTables(Decoder& d)
{
    while (!d.error.Any()) {
        if (d.input.Read() != kMarkerPrefix && !d.error.Any())
            return Fail(d, JpegError::ExtraneousBytes);
        const uint8_t code = d.input.Peek();
        if (d.error.Any())
            return;
        if (code == kDqt || code == kDht || code == kDac || code == kDri || code == kCom ||
            (code >= kApp0 && code <= kApp15)) {
            d.input.Read();
        } else {
            return;
        }
        switch (code) {
        case kDqt:
            ReadDqt(d);
            break;
        case kDht:
            ReadDht(d);
            break;
        case kDac:
            d.error.Record(JpegError::ArithmeticCoding);
            break;
        case kDri:
            ReadDri(d);
            break;
        case kCom:
            ReadCom(d);
            break;
        default:
            SkipApp(d);
            break;
        }
    }
}

// The layouts the band buffer is placed in; anything else would give a
// wrong picture. Other component counts are refused by the band buffer.
bool ChooseMcuLayout(Decoder& d)
{
    const FrameComponent* f = d.frame;
    if (d.frameCount == 1) {
        d.layout = McuLayout::Grey;
        return f[0].h == 1 && f[0].v == 1;
    }
    if (d.frameCount != 3)
        return true;
    if (f[1].h != 1 || f[1].v != 1 || f[2].h != 1 || f[2].v != 1)
        return false;
    if (d.colour == JpegColour::Rgb) {
        d.layout = McuLayout::Rgb;
        return f[0].h == 1 && f[0].v == 1;
    }
    if (f[0].h == 2 && f[0].v == 1)
        d.layout = McuLayout::H2V1;
    else if (f[0].h == 2 && f[0].v == 2)
        d.layout = McuLayout::H2V2;
    else if (f[0].h == 1 && f[0].v == 1)
        d.layout = McuLayout::H1V1;
    else
        return false;
    return true;
}

// SOF0. Only the first four components are stored; a frame with more is
// refused later with the other counts the decoder does not place.
void ReadFrameHeader(Decoder& d)
{
    const int32_t length = d.input.ReadWord();
    const int32_t precision = d.input.Read();
    d.height = d.input.ReadWord();
    d.width = d.input.ReadWord();
    d.frameCount = d.input.Read();
    // Also covers "length at least 9" and "length - 8 a multiple of 3".
    if (precision != kBaselinePrecision || d.frameCount == 0 || length != kSofFixedBytes + 3 * d.frameCount)
        return Fail(d, JpegError::BadFrame);
    for (int32_t i = 0; i < d.frameCount; ++i) {
        const uint8_t id = d.input.Read();
        const uint8_t sampling = d.input.Read();
        const uint8_t quant = d.input.Read();
        if (i < kMaxComponents)
            d.frame[i] = FrameComponent{id, static_cast<uint8_t>(sampling >> 4),
                                        static_cast<uint8_t>(sampling & 0x0F), quant};
    }
    if (!d.error.Any() && !ChooseMcuLayout(d))
        Fail(d, JpegError::BadFrame);
}

// The scan must name each frame component once, with Huffman and
// quantisation tables this stream defined; otherwise it is refused.
bool ScanUsable(const Decoder& d)
{
    if (d.scanCount != d.frameCount)
        return false;
    bool named[kMaxComponents] = {};
    for (int32_t i = 0; i < d.scanCount; ++i) {
        const ScanComponent& s = d.scan[i];
        const uint8_t quant = d.frame[s.frameIndex].quant;
        if (named[s.frameIndex] || s.dcTable >= kTableSlots || !d.dcDefined[s.dcTable] ||
            s.acTable >= kTableSlots || !d.acDefined[s.acTable] || quant >= kTableSlots || !d.dqDefined[quant])
            return false;
        named[s.frameIndex] = true;
    }
    return true;
}

// SOS header, then the scan. A header that fails its checks leaves the scan
// undecoded with status 0; a scan the decoder cannot place is refused (-1).
int32_t ReadScan(Decoder& d, JpegEngine engine)
{
    const int32_t length = d.input.ReadWord();
    d.scanCount = d.input.Read();
    // Also covers "length at least 6".
    if (d.scanCount < 1 || d.scanCount > kMaxComponents || length != kSosFixedBytes + 2 * d.scanCount) {
        d.error.Record(JpegError::BadScanHeader);
        return kJpegOk;
    }
    for (int32_t i = 0; i < d.scanCount; ++i) {
        const uint8_t selector = d.input.Read();
        const uint8_t tables = d.input.Read();
        const int32_t known = std::min(d.frameCount, kMaxComponents);
        int32_t index = 0;
        while (index < known && d.frame[index].id != selector)
            ++index;
        // Scan components name frame components in the frame's order, each
        // once (T.81 B.2.3); other decoders refuse anything else.
        if (index == known || (i > 0 && index <= d.scan[i - 1].frameIndex)) {
            d.error.Record(JpegError::BadScanHeader);
            return kJpegOk;
        }
        d.scan[i] = ScanComponent{static_cast<uint8_t>(tables >> 4), static_cast<uint8_t>(tables & 0x0F),
                                  static_cast<uint8_t>(index)};
    }
    // A sequential scan covers coefficients 0 to 63 with no successive
    // approximation; anything else is damage.
    const uint8_t start = d.input.Read();
    const uint8_t end = d.input.Read();
    const uint8_t approximation = d.input.Read();
    if (start != 0 || end != kLastCoefficient || approximation != 0) {
        d.error.Record(JpegError::BadScanHeader);
        return kJpegOk;
    }
    if (!ScanUsable(d)) {
        d.error.Record(JpegError::BadScanLayout);
        return kJpegFailed;
    }
    d.mcuCounter = 0;
    DecodeScan(d, engine);
    return kJpegOk;
}

bool IsOtherSof(uint8_t code)
{
    return code == kSof1 || code == kSof2 || code == kSof3 || (code >= kSof5 && code <= kSof7);
}

// Everything between beginInput and endInput.
int32_t DecodeStream(Decoder& d, JpegEngine engine)
{
    if (d.input.Read() != kMarkerPrefix || d.input.Read() != kSoi)
        return kJpegNoSoi;

    ReadTables(d);
    if (d.error.Any())
        return kJpegBadTables;

    const uint8_t code = d.input.Peek();
    if (code == kSof0) {
        d.input.Read();
        ReadFrameHeader(d);
    } else {
        if (IsOtherSof(code))
            d.input.Read();
        d.error.Record(JpegError::BadFrame);
    }
    if (d.error.Any())
        return kJpegBadFrame;

    const bool narrowMcu = d.layout == McuLayout::H1V1 || d.layout == McuLayout::Rgb;
    if (!AllocateBandBuffer(d.width, d.frameCount, &d.band, narrowMcu ? kNarrowMcuPixels : kWideMcuPixels))
        return kJpegFailed;
    d.measureChroma = d.measureChroma && (d.layout == McuLayout::H2V1 || d.layout == McuLayout::H2V2);
    if (d.measureChroma && !d.chroma.Start(d.width, d.height, d.band.McusPerRow, d.layout == McuLayout::H2V2))
        return kJpegFailed;
    const JpegCallbacks& cb = d.callbacks;
    if (cb.sampling) {
        uint8_t horizontal[kMaxComponents] = {};
        uint8_t vertical[kMaxComponents] = {};
        for (int32_t i = 0; i < d.frameCount; ++i) {
            horizontal[i] = d.frame[i].h;
            vertical[i] = d.frame[i].v;
        }
        if (cb.sampling(cb.context, d.frameCount, horizontal, vertical) < 0)
            return kJpegFailed;
    }
    if (cb.header && cb.header(cb.context, d.width, d.height, d.frameCount, d.comment.text()) < 0)
        return kJpegFailed;

    ReadTables(d);
    if (d.error.Any())
        return kJpegFailed;
    if (d.input.Peek() != kSos)
        return kJpegOk;
    d.input.Read();
    return ReadScan(d, engine);
}

}  // namespace
}  // namespace jpeg

int32_t JpegDecodeWith(const JpegCallbacks& callbacks, JpegEngine engine, JpegError* error, JpegColour colour,
                       double* upsamplingPsnr)
{
    if (upsamplingPsnr)
        *upsamplingPsnr = jpeg::kUpsamplingAgree;
    if (error)
        *error = JpegError::None;
    if (!callbacks.read || !callbacks.putRow)
        return kJpegFailed;
    if (callbacks.beginInput && callbacks.beginInput(callbacks.context) < 0)
        return kJpegFailed;
    int32_t status;
    {
        jpeg::Decoder d(callbacks, colour);
        d.measureChroma = upsamplingPsnr != nullptr;
        status = jpeg::DecodeStream(d, engine);
        if (error)
            *error = d.error.value;
        if (upsamplingPsnr && d.measureChroma)
            *upsamplingPsnr = d.chroma.Psnr();
    }  // band buffer and comment freed here
    if (callbacks.endInput)
        callbacks.endInput(callbacks.context);
    if (callbacks.endOutput)
        callbacks.endOutput(callbacks.context);
    return status;
}

int32_t JpegDecode(void* context, JpegBeginInputFn beginInput, JpegReadFn read, JpegEndInputFn endInput,
                   JpegHeaderFn header, JpegPutRowFn putRow, JpegEndOutputFn endOutput)
{
    const JpegCallbacks callbacks{context, beginInput, read, endInput, header, putRow, endOutput};
    return JpegDecodeWith(callbacks, JpegEngine::Fast, nullptr);
}
