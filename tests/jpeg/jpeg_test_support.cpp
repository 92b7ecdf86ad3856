#include "tests/jpeg/jpeg_test_support.h"

#include <algorithm>
#include <cstring>

namespace jpegtest {

HuffmanSpec MakeSpec(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& values)
{
    HuffmanSpec def{};
    std::copy(counts.begin(), counts.end(), def.Counts);
    def.ValueCount = static_cast<int32_t>(values.size());
    std::copy(values.begin(), values.end(), def.Values);
    return def;
}

HuffmanSpec TableK3()
{
    return MakeSpec({0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

// T.81 Table K.5: the 37 codes of up to 15 bits in their listed order; the
// 125 codes of 16 bits are every other run/size byte (sizes 1 to 10), in
// ascending order.
HuffmanSpec TableK5()
{
    std::vector<uint8_t> values = {
        0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
        0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42,
        0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82,
    };
    const std::vector<uint8_t> shorter = values;
    for (int32_t run = 0; run < 16; ++run)
        for (int32_t size = 1; size <= 10; ++size) {
            const uint8_t symbol = static_cast<uint8_t>(run << 4 | size);
            if (std::find(shorter.begin(), shorter.end(), symbol) == shorter.end())
                values.push_back(symbol);
        }
    return MakeSpec({0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}, values);
}

StreamBuilder& StreamBuilder::Soi()
{
    return Raw({0xFF, 0xD8});
}

StreamBuilder& StreamBuilder::Segment(uint8_t marker, const Bytes& payload)
{
    const size_t length = payload.size() + 2;
    Raw({0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    return Raw(payload);
}

StreamBuilder& StreamBuilder::Dqt(uint8_t id, uint8_t value)
{
    Bytes payload(65, value);
    payload[0] = id;
    return Segment(0xDB, payload);
}

StreamBuilder& StreamBuilder::Dht(uint8_t classAndId, const HuffmanSpec& def)
{
    Bytes payload{classAndId};
    payload.insert(payload.end(), def.Counts, def.Counts + 16);
    payload.insert(payload.end(), def.Values, def.Values + def.ValueCount);
    return Segment(0xC4, payload);
}

StreamBuilder& StreamBuilder::StandardTables()
{
    return Dht(0x00, TableK3()).Dht(0x10, TableK5());
}

StreamBuilder& StreamBuilder::Sof0(int32_t width, int32_t height, const std::vector<Component>& components)
{
    Bytes payload{8,
                  static_cast<uint8_t>(height >> 8),
                  static_cast<uint8_t>(height),
                  static_cast<uint8_t>(width >> 8),
                  static_cast<uint8_t>(width),
                  static_cast<uint8_t>(components.size())};
    for (const Component& c : components)
        payload.insert(payload.end(), {c.id, c.sampling, c.quant});
    return Segment(0xC0, payload);
}

StreamBuilder& StreamBuilder::Sos(const std::vector<ScanEntry>& entries)
{
    Bytes payload{static_cast<uint8_t>(entries.size())};
    for (const ScanEntry& e : entries)
        payload.insert(payload.end(), {e.selector, e.tables});
    payload.insert(payload.end(), {0, 63, 0});
    return Segment(0xDA, payload);
}

StreamBuilder& StreamBuilder::Raw(const Bytes& bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

StreamBuilder& StreamBuilder::Eoi()
{
    return Raw({0xFF, 0xD9});
}

std::vector<Component> GreyFrame()
{
    return {{1, 0x11, 0}};
}

std::vector<Component> ColourFrame()
{
    return {{1, 0x21, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
}

std::vector<ScanEntry> ScanOf(const std::vector<Component>& frame)
{
    std::vector<ScanEntry> entries;
    for (const Component& c : frame)
        entries.push_back({c.id, 0x00});
    return entries;
}

int32_t MagnitudeSize(int32_t value)
{
    int32_t magnitude = value < 0 ? -value : value;
    int32_t size = 0;
    while (magnitude) {
        ++size;
        magnitude >>= 1;
    }
    return size;
}

ScanWriter::ScanWriter(const HuffmanSpec& dc, const HuffmanSpec& ac)
{
    BuildHuffmanCodes(dc, 256, &dc_);
    BuildHuffmanCodes(ac, 256, &ac_);
}

void ScanWriter::Bits(uint32_t bits, int32_t count)
{
    for (int32_t i = count - 1; i >= 0; --i) {
        acc_ = (acc_ << 1) | ((bits >> i) & 1);
        if (++count_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            if (static_cast<uint8_t>(acc_) == 0xFF)
                out_.push_back(0x00);
            acc_ = 0;
            count_ = 0;
        }
    }
}

void ScanWriter::Symbol(const HuffmanCodeTable& table, int32_t symbol)
{
    Bits(static_cast<uint32_t>(table.Code[symbol]), table.Length[symbol]);
}

void ScanWriter::Magnitude(int32_t value, int32_t size)
{
    if (size)
        Bits(static_cast<uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
}

void ScanWriter::Block(int32_t dcDifference, const std::vector<std::pair<int32_t, int32_t>>& runValues)
{
    const int32_t dcSize = MagnitudeSize(dcDifference);
    Symbol(dc_, dcSize);
    Magnitude(dcDifference, dcSize);
    int32_t k = 0;
    for (auto [run, value] : runValues) {
        for (; run >= 16; run -= 16)
            Symbol(ac_, 0xF0), k += 16;
        const int32_t size = MagnitudeSize(value);
        Symbol(ac_, run << 4 | size);
        Magnitude(value, size);
        k += run + 1;
    }
    if (k < 63)
        Symbol(ac_, 0x00);
}

Bytes ScanWriter::Finish()
{
    if (count_)
        Bits(0xFF, 8 - count_);
    return out_;
}

namespace {

struct Harness {
    const Bytes* stream;
    DecodeOptions options;
    size_t offset = 0;
    Decoded result;
};

int32_t Begin(void* context)
{
    auto* h = static_cast<Harness*>(context);
    h->result.events.push_back("begin");
    return h->options.failBegin ? -1 : 0;
}

int32_t Read(void* context, uint8_t* buffer, int32_t capacity)
{
    auto* h = static_cast<Harness*>(context);
    h->result.events.push_back("read");
    ++h->result.reads;
    const size_t left = h->stream->size() - h->offset;
    if (left == 0)
        return h->options.readZeroAtEnd ? 0 : -1;
    const size_t n = std::min({left, static_cast<size_t>(capacity), static_cast<size_t>(h->options.chunk)});
    std::memcpy(buffer, h->stream->data() + h->offset, n);
    h->offset += n;
    return static_cast<int32_t>(n);
}

int32_t EndInput(void* context)
{
    static_cast<Harness*>(context)->result.events.push_back("endInput");
    return 0;
}

int32_t EndOutput(void* context)
{
    static_cast<Harness*>(context)->result.events.push_back("endOutput");
    return 0;
}

int32_t Header(void* context, int32_t width, int32_t height, int32_t components, const char* comment)
{
    auto* h = static_cast<Harness*>(context);
    h->result.events.push_back("header");
    h->result.width = width;
    h->result.height = height;
    h->result.components = components;
    h->result.hadComment = comment != nullptr;
    if (comment)
        h->result.comment = comment;
    return 0;
}

int32_t PutRow(void* context, int32_t row, uint8_t* bytes)
{
    auto* h = static_cast<Harness*>(context);
    h->result.events.push_back("row " + std::to_string(row));
    if (row == h->options.refuseRow)
        return -1;
    h->result.rows.emplace_back(bytes, bytes + h->result.width * h->result.components);
    return 0;
}

}  // namespace

Decoded Decode(const Bytes& stream, const DecodeOptions& options)
{
    Harness h{&stream, options, 0, {}};
    const JpegCallbacks callbacks{&h, Begin, Read, EndInput, Header, PutRow, EndOutput};
    h.result.status = JpegDecodeWith(callbacks, options.engine, &h.result.error);
    return h.result;
}

}  // namespace jpegtest
