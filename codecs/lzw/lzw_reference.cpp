// The LZW codec in its plain form, kept beside the fast one in lzw_decoder.cpp
// and lzw_encoder.cpp as the yardstick the tests and benchmarks compare them
// with. Same contract as LzwDecode and LzwEncode.
//
// Decoder, table form: strings of up to 4 bytes live in their table entry,
// longer ones in one growable heap addressed by offset. The code being
// defined stands for the previous string plus its own first byte; a code
// above it, one of 258 or more right after a Clear, or any code but Clear
// and End once the table is full, is damage.
//
// Encoder, dictionary form: (prefix code, byte) pairs in a hashed table of
// four ways of 4096 slots, with an overflow list per hash value for pairs that
// collide in all four ways; rebuilt from scratch at every table reset.
#include "codecs/lzw/lzw_reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    if (n > 0)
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
            if (code > kEndCode)
                return lzw::kDamaged;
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
            if (code == kEndCode || readPos_ >= inputLength_)
                break;
            if (code > kEndCode)
                return lzw::kDamaged;
            if (written_ == capacity_)
                return capacity_;
            out_[written_++] = static_cast<uint8_t>(code);
            prev_ = code;
            code = ReadCode();
            continue;
        }
        if (next_ >= kTableSize)
            return lzw::kDamaged;  // a full table must be followed by Clear
        int32_t length;
        const uint8_t* bytes = StringOf(code, &length);
        if (length > 0) {
            if (!Write(bytes, length))
                return capacity_;
            if (!AddEntry(prev_, bytes[0]))
                return -1;
        } else {
            // The code being defined: the previous string followed by its own
            // first byte. A code beyond it refers to nothing yet.
            if (code > next_)
                return lzw::kDamaged;
            int32_t prevLength;
            const uint8_t* prevBytes = StringOf(prev_, &prevLength);
            const uint8_t first = prevBytes[0];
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

int32_t LzwDecodeReference(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength)
{
    Decoder decoder(output, outputCapacity, input, inputLength);
    return decoder.Run();
}

namespace {

constexpr int32_t kWays = 4;
constexpr int32_t kSlots = 4096;
constexpr int32_t kBucketStep = 4;

struct Pair {
    int32_t code;  // 0: empty slot (codes given out start at 258)
    uint32_t key;  // prefix code in the low 16 bits, byte in the high 16 bits
};

struct Bucket {
    int32_t capacity;
    int32_t count;
    Pair* pairs;
};

class Dictionary {
public:
    ~Dictionary() { Close(); }

    bool Open();
    void Close();
    // 1 and *found set when present; 0 when stored under newCode; -1 when an
    // overflow list cannot grow.
    int32_t FindOrAdd(int32_t prefix, uint8_t byte, int32_t* found, int32_t newCode);

private:
    Pair* ways_[kWays] = {};
    Bucket* buckets_ = nullptr;
};

bool Dictionary::Open()
{
    for (Pair*& way : ways_)
        way = static_cast<Pair*>(std::calloc(kSlots, sizeof(Pair)));
    buckets_ = static_cast<Bucket*>(std::calloc(kSlots, sizeof(Bucket)));
    const bool ok = ways_[0] && ways_[1] && ways_[2] && ways_[3] && buckets_;
    if (!ok)
        Close();
    return ok;
}

void Dictionary::Close()
{
    for (Pair*& way : ways_) {
        std::free(way);
        way = nullptr;
    }
    if (buckets_) {
        for (int32_t h = 0; h < kSlots; ++h)
            std::free(buckets_[h].pairs);
        std::free(buckets_);
        buckets_ = nullptr;
    }
}

int32_t Dictionary::FindOrAdd(int32_t prefix, uint8_t byte, int32_t* found, int32_t newCode)
{
    const uint32_t key = static_cast<uint32_t>(prefix) | static_cast<uint32_t>(byte) << 16;
    const int32_t h = (byte * 16 + prefix) % kSlots;
    for (Pair* way : ways_) {
        Pair& slot = way[h];
        if (slot.code == 0) {
            slot = {newCode, key};
            return 0;
        }
        if (slot.key == key) {
            *found = slot.code;
            return 1;
        }
    }
    Bucket& bucket = buckets_[h];
    for (int32_t i = 0; i < bucket.count; ++i) {
        if (bucket.pairs[i].key == key) {
            *found = bucket.pairs[i].code;
            return 1;
        }
    }
    if (!bucket.pairs || bucket.count >= bucket.capacity - 1) {
        const int32_t capacity = bucket.pairs ? bucket.capacity + kBucketStep : kBucketStep;
        auto* grown = static_cast<Pair*>(std::realloc(bucket.pairs, capacity * sizeof(Pair)));
        if (!grown)
            return -1;
        std::memset(grown + bucket.capacity, 0, (capacity - bucket.capacity) * sizeof(Pair));
        bucket.pairs = grown;
        bucket.capacity = capacity;
    }
    bucket.pairs[bucket.count++] = {newCode, key};
    return 0;
}

// Packs codes most significant bit first. Each write stores the current byte
// and the two after it, so up to two bytes past the strip's end become 0.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) { out_[0] = 0; }

    void Put(int32_t code, int32_t width)
    {
        const int32_t used = 7 - bitIndex_;
        const uint32_t window = static_cast<uint32_t>(code) << (24 - used - width);
        out_[pos_] = static_cast<uint8_t>(out_[pos_] | window >> 16);
        out_[pos_ + 1] = static_cast<uint8_t>(window >> 8);
        out_[pos_ + 2] = static_cast<uint8_t>(window);
        const int32_t end = used + width;
        pos_ += end / 8;
        bitIndex_ = 7 - end % 8;
    }
    // Bytes holding at least one bit.
    int32_t Length() const { return pos_ + (bitIndex_ < 7 ? 1 : 0); }

private:
    uint8_t* out_;
    int32_t pos_ = 0;
    int32_t bitIndex_ = 7;  // next free bit of out_[pos_], 7 = the byte is empty
};

}  // namespace

int32_t LzwEncodeReference(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    Dictionary dict;
    if (!dict.Open())
        return -1;
    BitWriter bits(output);
    int32_t width = lzw::kMinWidth;
    int32_t next = kFirstFreeCode;
    bits.Put(kClearCode, width);
    if (inputLength <= 0) {
        bits.Put(kEndCode, width);
        return bits.Length();
    }
    int32_t prefix = input[0];
    for (int32_t i = 1; i < inputLength; ++i) {
        const uint8_t c = input[i];
        int32_t found;
        const int32_t r = dict.FindOrAdd(prefix, c, &found, next);
        if (r < 0)
            return -1;
        if (r == 1) {
            prefix = found;
            continue;
        }
        if (next >= 1 << width)
            ++width;
        bits.Put(prefix, width);
        ++next;
        prefix = c;
        if (next > lzw::kLastEncoderCode) {
            dict.Close();
            if (!dict.Open())
                return -1;
            bits.Put(kClearCode, width);
            width = lzw::kMinWidth;
            next = kFirstFreeCode;
        }
    }
    if (next >= 1 << width)
        ++width;
    bits.Put(prefix, width);
    ++next;
    if (next >= 1 << width)
        ++width;
    bits.Put(kEndCode, width);
    return bits.Length();
}
