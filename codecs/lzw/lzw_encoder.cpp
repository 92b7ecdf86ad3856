// LZW strip encoder, dictionary form: (prefix code, byte) pairs in a hashed
// table of four ways of 4096 slots, with an overflow list per hash value for
// pairs that collide in all four ways. The dictionary is rebuilt from scratch
// at every table reset.
#include <cstdlib>
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace {

using lzw::kClearCode;
using lzw::kEndCode;
using lzw::kFirstFreeCode;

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

int32_t LzwEncode(uint8_t* output, const uint8_t* input, int32_t inputLength)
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
