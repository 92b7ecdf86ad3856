// Baseline sequential JPEG decoder (Huffman coding, 8-bit samples, one
// interleaved scan) for the JPEG streams embedded in TIFF files. Layouts:
// grey (one component, sampling 1x1) and colour (three components, Y sampled
// 2x1, 2x2 or 1x1, Cb and Cr 1x1; each chroma sample serves the pixels it
// covers), or, when the caller says so, three 1x1 components that are red,
// green and blue without conversion. Restart intervals (DRI, then RST0-RST7
// in the scan) are followed. The stream is pulled through a read callback in
// pieces of up to 1024 bytes; finished rows are pushed top to bottom to a row
// callback, grey rows as width bytes, colour rows as 3 * width bytes in the
// order blue, green, red.
//
// Not supported: progressive, extended, lossless and hierarchical frames,
// arithmetic coding, any scan after the first.
//
// Damage is recorded (JpegError) wherever a marker-level or entropy-level
// check fails: bytes where a marker is due, a marker inside the scan or one
// out of sequence, a Huffman code that matches no symbol, a dequantised
// coefficient outside the range of real pictures, and anything but EOI
// (fill bytes aside) right after the scan's last MCU.
//
// Every decode has its own state: tables do not carry over from one stream to
// the next, and a stream that uses a table it never defined is refused.
#pragma once

#include <cstdint>

// Callbacks; each gets the caller's context first.
// First call, may be null; negative for failure.
using JpegBeginInputFn = int32_t (*)(void* context);
// Places 1..capacity bytes in `buffer` and returns their number; negative
// when no byte can be supplied. Capacity is always 1024.
using JpegReadFn = int32_t (*)(void* context, uint8_t* buffer, int32_t capacity);
// After every decode whose beginInput succeeded, may be null; result ignored.
using JpegEndInputFn = int32_t (*)(void* context);
// Once, after the frame header, may be null; `comment` is the text of the
// last COM segment before the frame header, or null. Negative for failure.
using JpegHeaderFn = int32_t (*)(void* context, int32_t width, int32_t height, int32_t components,
                                 const char* comment);
// Once, after the frame header and before `header`, may be null: the
// sampling factors of the frame's components in their order. Negative for
// failure, as `header`.
using JpegSamplingFn = int32_t (*)(void* context, int32_t components, const uint8_t* horizontal,
                                   const uint8_t* vertical);
// Once per row, rows 0, 1, 2, ... in order. The bytes are valid only during
// the call and may be changed by it. Negative stops the scan.
using JpegPutRowFn = int32_t (*)(void* context, int32_t row, uint8_t* bytes);
// After endInput, may be null; result ignored.
using JpegEndOutputFn = int32_t (*)(void* context);

// Results of JpegDecode.
enum : int32_t {
    // The stream was processed: every row delivered; or no scan followed the
    // tables (no row); or the scan stopped early on an error (rows after a
    // decoding error are still delivered; see JpegError).
    kJpegOk = 0,
    // beginInput failed; the component count is not 1 or 3; no memory for the
    // band buffer; header failed; a segment between the frame header and the
    // scan failed its checks; the scan's components are not the frame's, in
    // one scan, with tables the stream defined.
    kJpegFailed = -1,
    kJpegNoSoi = -108,      // the stream does not begin with FF D8
    kJpegBadTables = -110,  // a segment before the frame header failed, or DAC
    kJpegBadFrame = -111,   // no SOF0 where the frame is due, or a frame outside the layouts
};

// What stopped the work, recorded once (the first cause is kept). Besides the
// statuses above it tells why a scan that returned kJpegOk ended early.
enum class JpegError : int32_t {
    None = 0,
    InputEnded = -1,         // read returned a negative value
    MarkerInScan = -2,       // FF followed by anything but 00 in the scan, or not the restart marker due
    NoDcCode = -3,           // 16 bits without a DC code, or a code past the value list
    NoAcCode = -4,           // 16 bits without an AC code, or a code past the value list
    RunPastBlock = -5,       // a coefficient beyond zigzag position 63
    RowRefused = -6,         // putRow returned a negative value
    BadSegment = -7,         // a segment failed its checks
    ArithmeticCoding = -8,   // DAC segment
    BadFrame = -9,           // no SOF0, or a frame the decoder does not place
    BadScanHeader = -10,     // SOS failed its checks (no row delivered)
    BadScanLayout = -11,     // scan refused: components or tables not usable
    CoefficientRange = -12,  // a dequantised coefficient beyond jpeg::kMaxDequantised
    ExtraneousBytes = -13,   // bytes where a marker is due: between segments, or after the scan's last MCU
    NoEndOfImage = -14,      // the marker after the scan is not EOI
};

// What three components are: YCbCr (converted to blue, green, red), or red,
// green and blue already (TIFF pictures whose PhotometricInterpretation is
// RGB store them so).
enum class JpegColour : uint8_t { YCbCr, Rgb };

// Which implementation decodes the scan. Both give the same results and make
// the same callback calls; Reference is the plain form (byte-at-a-time bit
// reader, bit-by-bit Huffman searches, direct inverse DCT), kept to check
// Fast against.
enum class JpegEngine : uint8_t { Fast, Reference };

struct JpegCallbacks {
    void* context = nullptr;
    JpegBeginInputFn beginInput = nullptr;
    JpegReadFn read = nullptr;
    JpegEndInputFn endInput = nullptr;
    JpegHeaderFn header = nullptr;
    JpegPutRowFn putRow = nullptr;
    JpegEndOutputFn endOutput = nullptr;
    JpegSamplingFn sampling = nullptr;
};

// Decodes one stream. Callback order: beginInput; read as needed; header;
// putRow for each row; endInput; endOutput. When beginInput fails nothing else
// is called; after any later failure endInput and endOutput are still called.
int32_t JpegDecode(void* context, JpegBeginInputFn beginInput, JpegReadFn read, JpegEndInputFn endInput,
                   JpegHeaderFn header, JpegPutRowFn putRow, JpegEndOutputFn endOutput);

// The same with a choice of engine; `error`, when given, receives the
// recorded error (None when the stream decoded cleanly). `upsamplingPsnr`,
// when given, receives how far interpolated chroma would show the stream
// apart from the repeated chroma delivered (jpeg_chroma.h; 99 when they
// agree, or when chroma is not subsampled).
int32_t JpegDecodeWith(const JpegCallbacks& callbacks, JpegEngine engine, JpegError* error,
                       JpegColour colour = JpegColour::YCbCr, double* upsamplingPsnr = nullptr);
