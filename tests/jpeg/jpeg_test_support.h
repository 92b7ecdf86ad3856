// Helpers for the JPEG decoder tests: the T.81 Annex K Huffman tables,
// a builder of small streams segment by segment, an entropy coder for
// synthetic scans, and a decode harness that records every callback.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_huffman.h"

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

HuffmanSpec MakeSpec(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& values);
HuffmanSpec TableK3();  // DC luminance
HuffmanSpec TableK5();  // AC luminance

struct Component {
    uint8_t id;
    uint8_t sampling;  // H << 4 | V
    uint8_t quant;
};
struct ScanEntry {
    uint8_t selector;
    uint8_t tables;  // DC << 4 | AC
};

class StreamBuilder {
public:
    StreamBuilder& Soi();
    StreamBuilder& Segment(uint8_t marker, const Bytes& payload);  // length added
    StreamBuilder& Dqt(uint8_t id, uint8_t value);                 // all 64 values equal
    StreamBuilder& Dht(uint8_t classAndId, const HuffmanSpec& def);
    StreamBuilder& StandardTables();  // K.3 as DC 0 and K.5 as AC 0
    StreamBuilder& Sof0(int32_t width, int32_t height, const std::vector<Component>& components);
    StreamBuilder& Sos(const std::vector<ScanEntry>& entries);
    StreamBuilder& Raw(const Bytes& bytes);
    StreamBuilder& Eoi();
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Grey 1x1 or colour 2x1,1x1,1x1 frame with ids 1, 2, 3, quant 0, and the
// matching scan with tables 0.
std::vector<Component> GreyFrame();
std::vector<Component> ColourFrame();
std::vector<ScanEntry> ScanOf(const std::vector<Component>& frame);

// Entropy-codes blocks with the codes of two Huffman tables (stuffing FF
// bytes, padding the last byte with 1 bits).
class ScanWriter {
public:
    ScanWriter(const HuffmanSpec& dc, const HuffmanSpec& ac);
    // One block: the DC difference, then (zero run, value) pairs, then an end
    // of block unless the last pair reaches position 63.
    void Block(int32_t dcDifference, const std::vector<std::pair<int32_t, int32_t>>& runValues = {});
    void Bits(uint32_t bits, int32_t count);
    Bytes Finish();

private:
    void Symbol(const HuffmanCodeTable& table, int32_t symbol);
    void Magnitude(int32_t value, int32_t size);
    HuffmanCodeTable dc_;
    HuffmanCodeTable ac_;
    Bytes out_;
    uint32_t acc_ = 0;
    int32_t count_ = 0;
};

int32_t MagnitudeSize(int32_t value);

// What one decode did.
struct Decoded {
    int32_t status = 0;
    JpegError error = JpegError::None;
    int32_t width = -1;
    int32_t height = -1;
    int32_t components = -1;
    std::string comment;
    bool hadComment = false;
    std::vector<Bytes> rows;          // width * components bytes each
    std::vector<std::string> events;  // "begin", "read", "header", "row N", "endInput", "endOutput"
    int32_t reads = 0;

    bool operator==(const Decoded&) const = default;
};

struct DecodeOptions {
    JpegEngine engine = JpegEngine::Fast;
    int32_t chunk = 1024;          // bytes read hands out per call, at most
    int32_t refuseRow = -1;        // putRow returns -1 for this row
    bool failBegin = false;        // beginInput returns -1
    bool readZeroAtEnd = false;    // read returns 0 rather than -1 once the bytes are used up
};

Decoded Decode(const Bytes& stream, const DecodeOptions& options = {});

}  // namespace jpegtest
