// Huffman table construction: canonical codes, the min/max decoding tables,
// and the fast decoder's lookup tables, which are filled by running the plain
// search on every 11-bit prefix.
#include "codecs/jpeg/jpeg_huffman.h"

#include <algorithm>
#include <cstring>

bool BuildHuffmanCodes(const HuffmanSpec& def, int32_t slotCount, HuffmanCodeTable* table)
{
    int32_t total = 0;
    for (uint8_t count : def.Counts)
        total += count;
    if (total != def.ValueCount || total > jpeg::kMaxHuffmanValues)
        return false;
    std::memset(table, 0, sizeof *table);
    int32_t code = 0;
    int32_t k = 0;
    for (int32_t length = 1; length <= jpeg::kMaxCodeLength; ++length) {
        for (int32_t i = 0; i < def.Counts[length - 1]; ++i) {
            const int32_t symbol = def.Values[k++];
            if (symbol >= slotCount)
                return false;
            table->Code[symbol] = code++;
            table->Length[symbol] = static_cast<uint8_t>(length);
        }
        // No code may be all ones: a table that needs it is damaged.
        if (code >= (1 << length))
            return false;
        code <<= 1;  // also across lengths without codes
    }
    return true;
}

namespace {

// T.81 Figure F.15 with `codeOf(k)` the code of the k-th value of the list.
template <class CodeOf>
void FillDecodeTable(const HuffmanSpec& def, CodeOf codeOf, HuffmanDecodeTable* table)
{
    std::memset(table, 0, sizeof *table);
    int32_t k = 0;
    for (int32_t length = 1; length <= jpeg::kMaxCodeLength; ++length) {
        const int32_t count = def.Counts[length - 1];
        if (count == 0) {
            table->MaxCode[length] = -1;
            continue;
        }
        table->ValPtr[length] = k;
        table->MinCode[length] = codeOf(k);
        k += count;
        table->MaxCode[length] = codeOf(k - 1);
    }
    std::memcpy(table->Values, def.Values, static_cast<size_t>(def.ValueCount));
}

}  // namespace

namespace {

// Decoding table from the codes of the values by their place in the list,
// as T.81 Annex C assigns them: codes count up within a length and double
// from one length to the next. A value listed twice keeps both its codes,
// as other decoders read such a table.
void FillByPlace(const HuffmanSpec& def, HuffmanDecodeTable* table)
{
    int32_t codes[jpeg::kMaxHuffmanValues];
    int32_t code = 0;
    int32_t k = 0;
    for (int32_t length = 1; length <= jpeg::kMaxCodeLength; ++length) {
        for (int32_t i = 0; i < def.Counts[length - 1] && k < jpeg::kMaxHuffmanValues; ++i)
            codes[k++] = code++;
        code <<= 1;
    }
    FillDecodeTable(def, [&](int32_t i) { return codes[i]; }, table);
}

}  // namespace

void BuildHuffmanDecodeTable(const HuffmanSpec& def, const HuffmanCodeTable&, HuffmanDecodeTable* table)
{
    FillByPlace(def, table);
}

void BuildDcDecodeTable(const HuffmanSpec& def, HuffmanDecodeTable* table)
{
    FillByPlace(def, table);
}

namespace jpeg {
namespace {

// The bits of one lookup prefix, most significant first; asking for more than
// it holds marks the prefix as one for the plain search.
class PrefixBits {
public:
    explicit PrefixBits(int32_t prefix) : prefix_(prefix) {}

    int32_t ReadBits(int32_t n)
    {
        int32_t v = 0;
        for (int32_t i = 0; i < n; ++i)
            v = (v << 1) | ReadBit();
        return v;
    }
    int32_t ReadBit()
    {
        if (used_ == kLookupBits) {
            overrun_ = true;
            return 0;
        }
        return (prefix_ >> (kLookupBits - 1 - used_++)) & 1;
    }
    int32_t Used() const { return used_; }
    bool Overrun() const { return overrun_; }

private:
    int32_t prefix_;
    int32_t used_ = 0;
    bool overrun_ = false;
};

// `magnitudeBits` gives the number of magnitude bits that follow a result.
// The search on a prefix that ends without running out of bits reads only
// its first `used` bits, so it takes the same steps on every prefix that
// starts with them: one search fills that whole run of entries, each with
// the magnitude bits of its own prefix. A DC category beyond 15, which no
// table the decoder accepts holds, is left to the plain search too.
template <class Search, class MagnitudeBits>
void FillLookup(HuffmanLookup* lookup, int32_t mostMagnitudeBits, Search search, MagnitudeBits magnitudeBits)
{
    for (int32_t prefix = 0; prefix < (1 << kLookupBits);) {
        PrefixBits bits(prefix);
        SearchFault fault = SearchFault::None;
        const int32_t result = search(bits, &fault);
        const int32_t used = bits.Used();
        const int32_t span = bits.Overrun() ? 1 : 1 << (kLookupBits - used);
        const int32_t size = magnitudeBits(result);
        const int32_t known = std::min(size, kLookupBits - used);  // magnitude bits within the prefix
        const bool slow = bits.Overrun() || fault != SearchFault::None ||
                          size > std::min(mostMagnitudeBits, kMostMagnitudeBits) || (size > 0 && known == 0);
        for (int32_t p = prefix; p < prefix + span; ++p) {
            LookupEntry& e = lookup->Entry[p];
            if (slow) {
                e = LookupEntry{kSlowPath, 0, 0};
                continue;
            }
            int32_t base = 0;
            if (size > 0) {
                const int32_t high = (p >> (kLookupBits - used - known)) & ((1 << known) - 1);
                base = high << (size - known);
                if ((high >> (known - 1)) == 0)
                    base -= (1 << size) - 1;
            }
            e = LookupEntry{static_cast<uint8_t>(used + size), static_cast<uint8_t>(result), static_cast<int16_t>(base)};
        }
        prefix += span;
    }
}

}  // namespace

void BuildDcLookup(const HuffmanDecodeTable& table, int32_t mostMagnitudeBits, HuffmanLookup* lookup)
{
    FillLookup(
        lookup, mostMagnitudeBits,
        [&](PrefixBits& bits, SearchFault* fault) { return SearchSymbol(table, bits, fault); },
        [](int32_t category) { return category; });
}

void BuildAcLookup(const HuffmanDecodeTable& table, int32_t mostMagnitudeBits, HuffmanLookup* lookup)
{
    FillLookup(
        lookup, mostMagnitudeBits,
        [&](PrefixBits& bits, SearchFault* fault) { return SearchSymbol(table, bits, fault); },
        [](int32_t symbol) { return symbol & 0x0F; });
}

}  // namespace jpeg
