// LZW strip decoder, table form: strings of up to 4 bytes live in their table
// entry, longer ones in one growable heap addressed by offset. Corrupt code
// streams are decoded by the same rules, without error: an undefined code
// stands for the previous string plus its own first byte, an undefined
// previous code for the empty string (whose first byte counts as 0).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;
using lzw::kTableSize;

constexpr int32_t kHeapStep = 8192;

struct ByteValues {
    uint8_t value[256];
    constexpr ByteValues() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = static_cast<uint8_t>(i);
    }
};
// string(c) for a literal code c points here.
constexpr ByteValues kByteValues;

struct Entry {
    int32_t length;   // 0: not defined since the last Clear
    uint8_t data[4];  // the string when length <= 4, else its heap offset
};

class Decoder {
public:
    Decoder(uint8_t* output, int32_t capacity, const uint8_t* input, int32_t inputLength)
        : out_(output), capacity_(capacity < 0 ? 0 : capacity), in_(input),
          inputLength_(inputLength < 0 ? 0 : inputLength)
    {
        std::memset(table_, 0, sizeof table_);
    }
    ~Decoder() { std::free(heap_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    int32_t Run();

private:
    uint32_t ByteAt(int64_t index) const { return index < inputLength_ ? in_[index] : 0; }
    int32_t ReadCode();
    void ClearTable();
    const uint8_t* StringOf(int32_t code, int32_t* length) const;
    // Writes the bytes that fit; false when the output is then full.
    bool Write(const uint8_t* bytes, int32_t length);
    bool AddEntry(int32_t prefix, uint8_t last);

    uint8_t* out_;
    int32_t capacity_;
    const uint8_t* in_;
    int32_t inputLength_;

    int32_t width_ = lzw::kMinWidth;
    int32_t bitIndex_ = 7;  // next unread bit of in_[readPos_], 7 = its top bit
    int64_t readPos_ = 0;
    int32_t written_ = 0;
    int32_t prev_ = 0;
    int32_t next_ = kFirstFreeCode;
    Entry table_[kTableSize];
    uint8_t* heap_ = nullptr;
    int32_t heapSize_ = 0;
    int32_t heapUsed_ = 0;
};

// The next width_ bits, most significant first, from the current byte and the
// two after it; bytes past the input read as 0.
int32_t Decoder::ReadCode()
{
    const uint32_t window = ByteAt(readPos_) << 16 | ByteAt(readPos_ + 1) << 8 | ByteAt(readPos_ + 2);
    const int32_t used = 7 - bitIndex_;
    const int32_t code = static_cast<int32_t>(window >> (24 - used - width_)) & ((1 << width_) - 1);
    const int32_t end = used + width_;
    readPos_ += end / 8;
    bitIndex_ = 7 - end % 8;
    return code;
}

void Decoder::ClearTable()
{
    std::memset(table_, 0, sizeof table_);
    std::free(heap_);
    heap_ = nullptr;
    heapSize_ = 0;
    heapUsed_ = 0;
    next_ = kFirstFreeCode;
    width_ = lzw::kMinWidth;
}

const uint8_t* Decoder::StringOf(int32_t code, int32_t* length) const
{
    if (code < 256) {
        *length = 1;
        return &kByteValues.value[code];
    }
    const Entry& e = table_[code];
    *length = e.length;
    if (e.length <= 4)
        return e.data;
    int32_t offset;
    std::memcpy(&offset, e.data, sizeof offset);
    return heap_ + offset;
}

bool Decoder::Write(const uint8_t* bytes, int32_t length)
{
    const int32_t room = capacity_ - written_;
    const int32_t n = length < room ? length : room;
    std::memcpy(out_ + written_, bytes, n);
    written_ += n;
    return length <= room;
}

// Entry next_ = string(prefix) followed by `last`; no entry once the table is
// full. False when the heap cannot be created or grown.
bool Decoder::AddEntry(int32_t prefix, uint8_t last)
{
    if (next_ >= kTableSize)
        return true;
    int32_t prefixLength;
    const uint8_t* prefixBytes = StringOf(prefix, &prefixLength);
    Entry& e = table_[next_];
    const int32_t length = prefixLength + 1;
    if (length <= 4) {
        uint8_t bytes[4] = {};
        std::memcpy(bytes, prefixBytes, prefixLength);
        bytes[prefixLength] = last;
        std::memcpy(e.data, bytes, sizeof bytes);
        e.length = length;
        return true;
    }
    if (heapUsed_ + length > heapSize_) {
        // One step is always enough: no string exceeds 4096 bytes.
        auto* grown = static_cast<uint8_t*>(std::realloc(heap_, heapSize_ + kHeapStep));
        if (!grown)
            return false;
        std::memset(grown + heapSize_, 0, kHeapStep);
        heap_ = grown;
        heapSize_ += kHeapStep;
        prefixBytes = StringOf(prefix, &prefixLength);  // the heap may have moved
    }
    std::memcpy(heap_ + heapUsed_, prefixBytes, prefixLength);
    heap_[heapUsed_ + prefixLength] = last;
    std::memcpy(e.data, &heapUsed_, sizeof heapUsed_);
    e.length = length;
    heapUsed_ += length;
    return true;
}

int32_t Decoder::Run()
{
    int32_t code = ReadCode();
    bool afterClear = code != kClearCode;  // a strip not opened by Clear decodes as if it were
    while (code != kEndCode && readPos_ < inputLength_) {
        if (afterClear) {
            // The first code after a Clear: its low byte, no entry, no width rule.
            afterClear = false;
            if (written_ == capacity_)
                return capacity_;
            out_[written_++] = static_cast<uint8_t>(code);
            prev_ = code;
            code = ReadCode();
            continue;
        }
        width_ = std::max(width_, lzw::WidthFor(code));
        if (code == kClearCode) {
            do {
                ClearTable();
                code = ReadCode();
            } while (code == kClearCode);
            if (code == kEndCode)
                break;
            if (written_ == capacity_)
                return capacity_;
            out_[written_++] = static_cast<uint8_t>(code);
            prev_ = code;
            code = ReadCode();
            continue;
        }
        int32_t length;
        const uint8_t* bytes = StringOf(code, &length);
        if (length > 0) {
            if (!Write(bytes, length))
                return capacity_;
            if (!AddEntry(prev_, bytes[0]))
                return -1;
        } else {
            // Not yet defined: the previous string followed by its own first byte.
            int32_t prevLength;
            const uint8_t* prevBytes = StringOf(prev_, &prevLength);
            const uint8_t first = prevLength > 0 ? prevBytes[0] : 0;
            if (!Write(prevBytes, prevLength) || !Write(&first, 1))
                return capacity_;
            if (!AddEntry(prev_, first))
                return -1;
        }
        if (next_ < kTableSize)
            ++next_;
        width_ = std::max(width_, lzw::WidthFor(next_));
        prev_ = code;
        code = ReadCode();
    }
    return written_;
}

}  // namespace

int32_t LzwDecode(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength)
{
    Decoder decoder(output, outputCapacity, input, inputLength);
    return decoder.Run();
}
