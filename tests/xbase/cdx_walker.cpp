// Compact index rules checked here:
//  - headers: key length, option bits, expression pool and its lengths, root
//    inside the file;
//  - every node 512 bytes on a 512 boundary, reached exactly once;
//  - the root alone carries the root bit, leaves alone the leaf bit, all
//    leaves on the same level;
//  - each level linked left to right through its sibling pointers, -1 at
//    both ends;
//  - interior nodes: 1 to 500/(key length + 8) entries, each holding the
//    last key and record number of its child;
//  - leaves: masks matching their bit counts, counts wide enough for the key
//    length, keys rebuilt from shared leading bytes + stored bytes + trailing
//    blanks, stored bytes not running into the entries, the free space field
//    equal to what is left;
//  - keys strictly ascending by bytes then record number;
//  - the file holds nothing but the headers and the reachable nodes.
#include "tests/xbase/cdx_walker.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace cdxwalk {

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kNoLink = 0xFFFFFFFFu;

class Walker {
public:
    explicit Walker(std::vector<uint8_t> file) : f_(std::move(file)) {}

    bool Run(std::vector<Tag>* tags)
    {
        if (f_.size() < 3 * kBlock)
            return Fail("file shorter than a header and a node", 0);
        Tag directory;
        if (!Header(0, &directory))
            return false;
        if (directory.keyLength != 10 || directory.options != 0xE0)
            return Fail("directory header: key length 10 and options compact, compound, structural expected", 0);
        if (!Tree(U32(0), &directory))
            return false;
        size_t blocks = 2 + directory.leaves + directory.interiorNodes;
        for (const Key& k : directory.keys) {
            Tag tag;
            std::string name = k.bytes;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
                name.pop_back();
            tag.name = name;
            if (!Header(k.recno, &tag) || !Tree(U32(k.recno), &tag))
                return false;
            blocks += 2 + tag.leaves + tag.interiorNodes;
            tags->push_back(std::move(tag));
        }
        if (blocks * kBlock != f_.size())
            return Fail("file size differs from the headers and the nodes reached", static_cast<uint32_t>(f_.size()));
        return true;
    }

    std::string error;

private:
    uint32_t U16(size_t at) const { return f_[at] | (uint32_t{f_[at + 1]} << 8); }
    uint32_t U32(size_t at) const { return U16(at) | (U16(at + 2) << 16); }
    uint32_t B32(size_t at) const
    {
        return (uint32_t{f_[at]} << 24) | (uint32_t{f_[at + 1]} << 16) | (uint32_t{f_[at + 2]} << 8) | f_[at + 3];
    }

    bool Fail(const std::string& what, uint32_t at)
    {
        std::ostringstream s;
        s << what << " (at 0x" << std::hex << at << ")";
        error = s.str();
        return false;
    }

    bool Header(uint32_t at, Tag* tag)
    {
        if (at % kBlock != 0 || at + 2 * kBlock > f_.size())
            return Fail("header outside the file", at);
        if (!claimed_.insert(at).second || !claimed_.insert(at + kBlock).second)
            return Fail("header block reached twice", at);
        if (U32(at + 4) != 0)
            return Fail("free node list present", at);
        if (U16(at + 16) != 2 * kBlock || U16(at + 18) != kBlock)
            return Fail("header and node sizes", at);
        tag->keyLength = static_cast<uint16_t>(U16(at + 12));
        tag->options = f_[at + 14];
        tag->descending = static_cast<uint16_t>(U16(at + 502));
        // The pool: key expression at offset 0, the FOR expression right
        // after its zero; each with its offset and length (zero included).
        uint32_t forAt = U16(at + 504), forLength = U16(at + 506);
        uint32_t keyAt = U16(at + 508), keyLength = U16(at + 510);
        if (tag->keyLength < 1 || tag->keyLength > 240)
            return Fail("key length out of range", at);
        if (keyAt != 0 || keyLength < 1 || forAt != keyLength || forLength < 1 || keyLength + forLength > 512)
            return Fail("expression pool offsets and lengths", at);
        const char* pool = reinterpret_cast<const char*>(&f_[at + 512]);
        if (pool[keyLength - 1] != '\0' || pool[forAt + forLength - 1] != '\0')
            return Fail("expressions not zero-terminated where the pool lengths say", at);
        tag->keyExpr = pool;
        tag->forExpr = pool + forAt;
        return true;
    }

    struct Seen {
        uint32_t offset, left, right;
    };

    bool Tree(uint32_t root, Tag* tag)
    {
        levels_.clear();
        leafDepth_ = -1;
        Key last;
        if (!Visit(root, 0, true, tag, &last))
            return false;
        for (const std::vector<Seen>& level : levels_) {
            for (size_t i = 0; i < level.size(); ++i) {
                uint32_t wantLeft = i == 0 ? kNoLink : level[i - 1].offset;
                uint32_t wantRight = i + 1 == level.size() ? kNoLink : level[i + 1].offset;
                if (level[i].left != wantLeft || level[i].right != wantRight)
                    return Fail("sibling links do not follow the level", level[i].offset);
            }
        }
        for (size_t i = 1; i < tag->keys.size(); ++i) {
            const Key& a = tag->keys[i - 1];
            const Key& b = tag->keys[i];
            if (!(a.bytes < b.bytes || (a.bytes == b.bytes && a.recno < b.recno)))
                return Fail("keys out of order in tag " + tag->name, 0);
        }
        tag->depth = leafDepth_ + 1;
        return true;
    }

    bool Visit(uint32_t at, int depth, bool isRoot, Tag* tag, Key* last)
    {
        if (at % kBlock != 0 || at < 2 * kBlock || at + kBlock > f_.size())
            return Fail("node pointer outside the file", at);
        if (!claimed_.insert(at).second)
            return Fail("node reached twice", at);
        if (depth > 64)
            return Fail("tree too deep", at);
        uint32_t attributes = U16(at);
        uint32_t count = U16(at + 2);
        if (((attributes & 1) != 0) != isRoot)
            return Fail("root bit on the wrong node", at);
        if (levels_.size() <= static_cast<size_t>(depth))
            levels_.resize(static_cast<size_t>(depth) + 1);
        levels_[static_cast<size_t>(depth)].push_back(Seen{at, U32(at + 4), U32(at + 8)});
        const size_t kl = tag->keyLength;

        if (!(attributes & 2)) {
            ++tag->interiorNodes;
            if (count < 1 || count * (kl + 8) > 500)
                return Fail("interior key count", at);
            for (uint32_t i = 0; i < count; ++i) {
                size_t e = at + 12 + i * (kl + 8);
                Key entry{std::string(reinterpret_cast<const char*>(&f_[e]), kl), B32(e + kl)};
                Key childLast;
                if (!Visit(B32(e + kl + 4), depth + 1, false, tag, &childLast))
                    return false;
                if (!(entry == childLast))
                    return Fail("interior entry differs from its child's last key", at);
                *last = entry;
            }
            return true;
        }

        ++tag->leaves;
        if (leafDepth_ < 0)
            leafDepth_ = depth;
        if (leafDepth_ != depth)
            return Fail("leaves on different levels", at);
        if (count == 0 && !isRoot)
            return Fail("empty leaf below the root", at);
        uint32_t freeSpace = U16(at + 12);
        uint32_t recMask = U32(at + 14);
        uint32_t dupMask = f_[at + 18], trailMask = f_[at + 19];
        uint32_t recBits = f_[at + 20], dupBits = f_[at + 21], trailBits = f_[at + 22], bytes = f_[at + 23];
        auto maskOf = [](uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; };
        if (bytes < 1 || bytes > 4 || recBits + dupBits + trailBits > 8 * bytes)
            return Fail("leaf entry size and bit counts", at);
        if (recMask != maskOf(recBits) || dupMask != maskOf(dupBits) || trailMask != maskOf(trailBits))
            return Fail("leaf masks differ from their bit counts", at);
        if (dupMask < kl || trailMask < kl)
            return Fail("leaf counts too narrow for the key length", at);
        if (24 + count * bytes > kBlock)
            return Fail("leaf entries overrun the node", at);
        size_t infoEnd = 24 + count * bytes;
        size_t data = kBlock;
        std::string previous;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            for (uint32_t b = 0; b < bytes; ++b)
                v |= uint64_t{f_[at + 24 + i * bytes + b]} << (8 * b);
            uint32_t recno = static_cast<uint32_t>(v & recMask);
            uint32_t dup = static_cast<uint32_t>((v >> recBits) & dupMask);
            uint32_t trail = static_cast<uint32_t>((v >> (recBits + dupBits)) & trailMask);
            if ((i == 0 && dup != 0) || dup + trail > kl)
                return Fail("leaf duplicate or trailing count", at);
            size_t stored = kl - dup - trail;
            if (data < infoEnd + stored)
                return Fail("leaf key bytes run into the entries", at);
            data -= stored;
            std::string key = previous.substr(0, dup) +
                              std::string(reinterpret_cast<const char*>(&f_[at + data]), stored) +
                              std::string(trail, ' ');
            tag->keys.push_back(Key{key, recno});
            previous = key;
        }
        if (freeSpace != data - infoEnd)
            return Fail("leaf free space field", at);
        if (tag->leaves == 1 || freeSpace < tag->fullestLeafFree)
            tag->fullestLeafFree = freeSpace;
        if (count > 0)
            *last = tag->keys.back();
        return true;
    }

    std::vector<uint8_t> f_;
    std::set<uint32_t> claimed_;
    std::vector<std::vector<Seen>> levels_;
    int leafDepth_ = -1;
};

}  // namespace

bool Walk(const std::string& path, std::vector<Tag>* tags, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tags->clear();
    Walker w(std::move(bytes));
    if (!w.Run(tags)) {
        *error = w.error;
        return false;
    }
    return true;
}

}  // namespace cdxwalk
