#include "xbase/compact_index.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace xbase {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;  // no sibling
constexpr uint16_t kRoot = 1;             // node attribute bits
constexpr uint16_t kLeaf = 2;

// Header option bits.
constexpr uint8_t kUnique = 0x01;
constexpr uint8_t kHasFor = 0x08;
constexpr uint8_t kCompact = 0x20;
constexpr uint8_t kCompound = 0x40;
constexpr uint8_t kStructural = 0x80;  // the file's own header only: the table's structural index

// Header fields past the first 16 bytes.
constexpr size_t kHeaderSizeAt = 16;   // this header's size and the node size
constexpr size_t kNodeSizeAt = 18;
constexpr size_t kOrderAt = 502;       // 0 ascending, 1 descending
constexpr size_t kForAt = 504;         // FOR expression: offset in the pool,
constexpr size_t kForLengthAt = 506;   //   then its length with its zero
constexpr size_t kKeyAt = 508;         // key expression: offset in the pool,
constexpr size_t kKeyLengthAt = 510;   //   then its length with its zero
constexpr size_t kPoolAt = 512;        // key expression, zero, FOR expression, zero
constexpr size_t kPoolSize = kIndexHeaderSize - kPoolAt;

// Node layouts.
constexpr size_t kInteriorEntriesAt = 12;
constexpr size_t kInteriorSpace = kIndexNodeSize - kInteriorEntriesAt;  // 500
constexpr size_t kLeafEntriesAt = 24;
constexpr size_t kLeafSpace = kIndexNodeSize - kLeafEntriesAt;  // 488

constexpr uint32_t kDirectoryRoot = kIndexHeaderSize;
constexpr uint32_t kFirstTagAt = kDirectoryRoot + kIndexNodeSize;
constexpr uint32_t kTagSpan = kIndexHeaderSize + kIndexNodeSize;  // header and its first root
constexpr size_t kMaxTags = 32;  // keeps the directory in one leaf
constexpr int kMaxDepth = 32;    // guards the walk against linked cycles

// Bits needed to write v.
uint32_t BitsFor(uint32_t v)
{
    uint32_t bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// Leaf entries pack the record number, the count of leading bytes shared with
// the previous key and the count of trailing blanks into 3 or 4 bytes.
struct LeafPacking {
    uint32_t countBits;  // for each of the two counts
    uint32_t recordBits;
    uint32_t bytes;
};

LeafPacking PackingFor(size_t keyLength, uint32_t maxRecno)
{
    LeafPacking p;
    p.countBits = BitsFor(static_cast<uint32_t>(keyLength));
    uint32_t needed = BitsFor(maxRecno) + 2 * p.countBits;
    p.bytes = std::max<uint32_t>(3, (needed + 7) / 8);
    p.recordBits = 8 * p.bytes - 2 * p.countBits;
    return p;
}

// Highest record number a leaf of 4-byte entries can hold for this key length.
uint32_t MaxRecno(size_t keyLength)
{
    uint32_t bits = 32 - 2 * BitsFor(static_cast<uint32_t>(keyLength));
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

size_t InteriorCapacity(size_t keyLength) { return kInteriorSpace / (keyLength + 8); }

void WriteHeader(uint8_t* h, uint32_t root, uint16_t keyLength, uint8_t options, const std::string& key,
                 const std::string& filter)
{
    std::memset(h, 0, kIndexHeaderSize);
    PutLe32(h, root);
    PutLe32(h + 4, 0);  // no free nodes
    PutLe16(h + 12, keyLength);
    h[14] = options;
    h[15] = 1;  // signature
    PutLe16(h + kHeaderSizeAt, kIndexHeaderSize);
    PutLe16(h + kNodeSizeAt, kIndexNodeSize);
    PutLe16(h + kOrderAt, 0);
    PutLe16(h + kKeyAt, 0);
    PutLe16(h + kKeyLengthAt, static_cast<uint32_t>(key.size() + 1));
    PutLe16(h + kForAt, static_cast<uint32_t>(key.size() + 1));
    PutLe16(h + kForLengthAt, static_cast<uint32_t>(filter.size() + 1));
    std::memcpy(h + kPoolAt, key.data(), key.size());
    std::memcpy(h + kPoolAt + key.size() + 1, filter.data(), filter.size());
}

// The expression whose pool offset sits at `at` in a tag header, its length
// (with the zero) right after; false when it runs out of the pool.
bool PoolText(const uint8_t* header, size_t at, std::string* text)
{
    size_t offset = GetLe16(header + at), length = GetLe16(header + at + 2);
    if (offset + length > kPoolSize)
        return false;
    const char* pool = reinterpret_cast<const char*>(header + kPoolAt + offset);
    text->assign(pool, length);
    text->resize(std::strlen(text->c_str()));
    return true;
}

bool ValidTagName(const std::string& name)
{
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

// One node decoded: full keys, record numbers and (interior) child offsets.
struct CompactIndex::Node {
    uint32_t offset = 0;
    uint16_t attributes = 0;
    uint32_t left = kNone;
    uint32_t right = kNone;
    std::vector<uint8_t> keys;  // Count() keys of the tag's length, back to back
    std::vector<uint32_t> recnos;
    std::vector<uint32_t> children;  // interior nodes only

    size_t Count() const { return recnos.size(); }
    bool IsLeaf() const { return attributes & kLeaf; }
    const uint8_t* Key(size_t i, size_t kl) const { return keys.data() + i * kl; }

    void Insert(size_t at, const uint8_t* key, size_t kl, uint32_t recno, uint32_t child)
    {
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at * kl), key, key + kl);
        recnos.insert(recnos.begin() + static_cast<std::ptrdiff_t>(at), recno);
        if (!IsLeaf())
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), child);
    }

    // Moves the entries from `at` on into `to`.
    void MoveTail(size_t at, size_t kl, Node& to)
    {
        to.keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(at * kl), keys.end());
        to.recnos.assign(recnos.begin() + static_cast<std::ptrdiff_t>(at), recnos.end());
        keys.resize(at * kl);
        recnos.resize(at);
        if (!IsLeaf()) {
            to.children.assign(children.begin() + static_cast<std::ptrdiff_t>(at), children.end());
            children.resize(at);
        }
    }
};

namespace {

using Node = CompactIndex::Node;

// First entry not below (key, recno).
size_t LowerBound(const Node& node, size_t kl, const uint8_t* key, uint32_t recno)
{
    size_t lo = 0, hi = node.Count();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = std::memcmp(node.Key(mid, kl), key, kl);
        if (c < 0 || (c == 0 && node.recnos[mid] < recno))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Encodes a leaf; false when its entries do not fit in the node.
bool EncodeLeaf(const Node& node, size_t kl, uint8_t* out)
{
    uint32_t maxRecno = node.recnos.empty() ? 0 : *std::max_element(node.recnos.begin(), node.recnos.end());
    LeafPacking p = PackingFor(kl, maxRecno);
    if (p.bytes > 4)
        return false;
    std::memset(out, 0, kIndexNodeSize);
    PutLe16(out, node.attributes);
    PutLe16(out + 2, static_cast<uint32_t>(node.Count()));
    PutLe32(out + 4, node.left);
    PutLe32(out + 8, node.right);
    PutLe32(out + 14, p.recordBits >= 32 ? 0xFFFFFFFFu : (1u << p.recordBits) - 1);
    out[18] = static_cast<uint8_t>((1u << p.countBits) - 1);
    out[19] = out[18];
    out[20] = static_cast<uint8_t>(p.recordBits);
    out[21] = static_cast<uint8_t>(p.countBits);
    out[22] = static_cast<uint8_t>(p.countBits);
    out[23] = static_cast<uint8_t>(p.bytes);

    size_t info = kLeafEntriesAt;
    size_t data = kIndexNodeSize;  // key bytes grow down from the end of the node
    for (size_t i = 0; i < node.Count(); ++i) {
        const uint8_t* key = node.Key(i, kl);
        size_t trail = 0;
        while (trail < kl && key[kl - 1 - trail] == ' ')
            ++trail;
        size_t dup = 0;
        if (i > 0) {
            const uint8_t* prev = node.Key(i - 1, kl);
            while (dup < kl - trail && prev[dup] == key[dup])
                ++dup;
        }
        size_t fresh = kl - dup - trail;
        if (info + p.bytes + fresh > data)
            return false;
        uint64_t packed = node.recnos[i] | (uint64_t{dup} << p.recordBits) |
                          (uint64_t{trail} << (p.recordBits + p.countBits));
        for (uint32_t b = 0; b < p.bytes; ++b)
            out[info + b] = static_cast<uint8_t>(packed >> (8 * b));
        info += p.bytes;
        data -= fresh;
        std::memcpy(out + data, key + dup, fresh);
    }
    PutLe16(out + 12, static_cast<uint32_t>(data - info));
    return true;
}

bool EncodeInterior(const Node& node, size_t kl, uint8_t* out)
{
    if (node.Count() > InteriorCapacity(kl))
        return false;
    std::memset(out, 0, kIndexNodeSize);
    PutLe16(out, node.attributes);
    PutLe16(out + 2, static_cast<uint32_t>(node.Count()));
    PutLe32(out + 4, node.left);
    PutLe32(out + 8, node.right);
    uint8_t* e = out + kInteriorEntriesAt;
    for (size_t i = 0; i < node.Count(); ++i, e += kl + 8) {
        std::memcpy(e, node.Key(i, kl), kl);
        PutBe32(e + kl, node.recnos[i]);
        PutBe32(e + kl + 4, node.children[i]);
    }
    return true;
}

bool Encode(const Node& node, size_t kl, uint8_t* out)
{
    return node.IsLeaf() ? EncodeLeaf(node, kl, out) : EncodeInterior(node, kl, out);
}

bool Fits(const Node& node, size_t kl)
{
    uint8_t image[kIndexNodeSize];
    return Encode(node, kl, image);
}

Status Decode(const uint8_t* in, uint32_t offset, size_t kl, Node* node)
{
    node->offset = offset;
    node->attributes = static_cast<uint16_t>(GetLe16(in));
    size_t count = GetLe16(in + 2);
    node->left = GetLe32(in + 4);
    node->right = GetLe32(in + 8);
    node->keys.assign(count * kl, ' ');
    node->recnos.assign(count, 0);
    node->children.clear();
    if (!node->IsLeaf()) {
        if (count > InteriorCapacity(kl))
            return Status::BadFile;
        node->children.assign(count, 0);
        const uint8_t* e = in + kInteriorEntriesAt;
        for (size_t i = 0; i < count; ++i, e += kl + 8) {
            std::memcpy(node->keys.data() + i * kl, e, kl);
            node->recnos[i] = GetBe32(e + kl);
            node->children[i] = GetBe32(e + kl + 4);
        }
        return Status::Ok;
    }
    uint32_t recordMask = GetLe32(in + 14);
    uint32_t dupMask = in[18], trailMask = in[19];
    uint32_t recordBits = in[20], dupBits = in[21], bytes = in[23];
    if (bytes < 1 || bytes > 4 || recordBits + dupBits + in[22] > 8 * bytes || count * bytes > kLeafSpace)
        return Status::BadFile;
    size_t info = kLeafEntriesAt;
    size_t data = kIndexNodeSize;
    for (size_t i = 0; i < count; ++i, info += bytes) {
        uint32_t packed = 0;
        for (uint32_t b = 0; b < bytes; ++b)
            packed |= uint32_t{in[info + b]} << (8 * b);
        size_t dup = (packed >> recordBits) & dupMask;
        size_t trail = (packed >> (recordBits + dupBits)) & trailMask;
        if (dup + trail > kl || (i == 0 && dup != 0))
            return Status::BadFile;
        size_t fresh = kl - dup - trail;
        if (data < info + bytes + fresh)
            return Status::BadFile;
        data -= fresh;
        uint8_t* key = node->keys.data() + i * kl;
        if (dup)
            std::memcpy(key, key - kl, dup);
        std::memcpy(key + dup, in + data, fresh);
        node->recnos[i] = packed & recordMask;
    }
    return Status::Ok;
}

}  // namespace

Status CompactIndex::Check(std::vector<TagDefinition>& tags, const std::vector<FieldLayout>& fields)
{
    if (tags.size() > kMaxTags)
        return Status::BadDefinition;
    for (TagDefinition& t : tags) {
        if (!ValidTagName(t.name))
            return Status::BadDefinition;
        if (t.name.size() > kMaxTagName)
            t.name.resize(kMaxTagName);
        for (char& c : t.name)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        Expression key, filter;
        if (!key.Parse(t.keyText.c_str(), fields) || key.Type() != ExprType::Text || key.Length() < 1 ||
            key.Length() > kMaxKeyLength)
            return Status::BadExpression;
        t.keyLength = key.Length();
        if (!t.filterText.empty() &&
            (!filter.Parse(t.filterText.c_str(), fields) || filter.Type() != ExprType::Logical))
            return Status::BadExpression;
        if (t.keyText.size() + 1 + t.filterText.size() + 1 > kPoolSize)
            return Status::BadExpression;
    }
    for (size_t i = 0; i < tags.size(); ++i)
        for (size_t j = i + 1; j < tags.size(); ++j)
            if (tags[i].name == tags[j].name)
                return Status::BadDefinition;  // two names alike in their first 10 characters
    return Status::Ok;
}

Status CompactIndex::Create(const char* path, const std::vector<TagDefinition>& tags)
{
    std::vector<uint8_t> image(kFirstTagAt + tags.size() * kTagSpan, 0);
    WriteHeader(image.data(), kDirectoryRoot, kMaxTagName, kCompact | kCompound | kStructural, "", "");

    // The directory: tag names in order, each pointing at its tag's header.
    std::vector<size_t> order(tags.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tags[a].name < tags[b].name; });
    Node directory;
    directory.offset = kDirectoryRoot;
    directory.attributes = kRoot | kLeaf;
    for (size_t i : order) {
        uint8_t name[kMaxTagName];
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, tags[i].name.data(), std::min(tags[i].name.size(), kMaxTagName));
        directory.Insert(directory.Count(), name, kMaxTagName, static_cast<uint32_t>(kFirstTagAt + i * kTagSpan), 0);
    }
    if (!EncodeLeaf(directory, kMaxTagName, image.data() + kDirectoryRoot))
        return Status::BadDefinition;

    for (size_t i = 0; i < tags.size(); ++i) {
        const TagDefinition& t = tags[i];
        uint32_t header = static_cast<uint32_t>(kFirstTagAt + i * kTagSpan);
        uint32_t root = header + kIndexHeaderSize;
        uint8_t options = kCompact | kCompound | (t.unique ? kUnique : 0) | (t.filterText.empty() ? 0 : kHasFor);
        WriteHeader(image.data() + header, root, t.keyLength, options, t.keyText, t.filterText);
        Node empty;
        empty.offset = root;
        empty.attributes = kRoot | kLeaf;
        EncodeLeaf(empty, t.keyLength, image.data() + root);
    }
    BlockFile file;
    Status s = file.Create(path);
    if (s == Status::Ok)
        s = file.WriteAt(0, image.data(), static_cast<uint32_t>(image.size()));
    Status c = file.Close();
    return s != Status::Ok ? s : c;
}

}  // namespace xbase

namespace xbase {

Status CompactIndex::Open(const char* path, const std::vector<FieldLayout>& fields)
{
    Close();
    Status s = file_.Open(path);
    if (s != Status::Ok)
        return s;
    uint8_t header[kIndexHeaderSize];
    if ((s = file_.ReadAt(0, header, sizeof header)) != Status::Ok)
        return s;
    if (GetLe16(header + 12) != kMaxTagName || !(header[14] & kCompound))
        return Status::BadFile;

    // The directory, leftmost leaf first, then along the leaf level.
    Tag directory;
    directory.keyLength = kMaxTagName;
    uint32_t offset = GetLe32(header);
    Node node;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth || (s = Load(directory, offset, &node)) != Status::Ok)
            return s == Status::Ok ? Status::BadFile : s;
        if (node.IsLeaf())
            break;
        if (node.Count() == 0)
            return Status::BadFile;
        offset = node.children[0];
    }
    for (size_t leaves = 0;; ++leaves) {
        for (size_t i = 0; i < node.Count(); ++i) {
            Tag tag;
            const uint8_t* name = node.Key(i, kMaxTagName);
            size_t length = kMaxTagName;
            while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0))
                --length;
            tag.name.assign(reinterpret_cast<const char*>(name), length);
            tag.headerOffset = node.recnos[i];
            tags_.push_back(std::move(tag));
        }
        if (node.right == kNone)
            break;
        if (leaves > kMaxTags || (s = Load(directory, node.right, &node)) != Status::Ok)
            return s == Status::Ok ? Status::BadFile : s;
    }

    for (Tag& tag : tags_) {
        if ((s = file_.ReadAt(tag.headerOffset, header, sizeof header)) != Status::Ok)
            return s;
        tag.root = GetLe32(header);
        tag.keyLength = static_cast<uint16_t>(GetLe16(header + 12));
        tag.unique = header[14] & kUnique;
        if (GetLe16(header + kOrderAt) != 0)
            return Status::BadFile;  // descending tags are not kept up to date here
        std::string key, filter;
        if (!PoolText(header, kKeyAt, &key) || key.empty() || !PoolText(header, kForAt, &filter))
            return Status::BadFile;
        if (!tag.key.Parse(key.c_str(), fields) || tag.key.Type() != ExprType::Text ||
            tag.key.Length() != tag.keyLength)
            return Status::BadExpression;
        tag.hasFilter = !filter.empty();
        if (tag.hasFilter && (!tag.filter.Parse(filter.c_str(), fields) || tag.filter.Type() != ExprType::Logical))
            return Status::BadExpression;
    }
    if ((s = file_.Size(&end_)) != Status::Ok)
        return s;
    end_ = (end_ + kIndexNodeSize - 1) / kIndexNodeSize * kIndexNodeSize;
    return Status::Ok;
}

Status CompactIndex::Add(const uint8_t* record, uint32_t recno)
{
    if (!file_.IsOpen())
        return Status::NotOpen;
    uint8_t key[kMaxKeyLength];
    for (Tag& tag : tags_) {
        if (tag.hasFilter && !tag.filter.EvaluateLogical(record))
            continue;
        tag.key.EvaluateText(record, key);
        if (Status s = AddToTag(tag, key, recno); s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

Status CompactIndex::AddToTag(Tag& tag, const uint8_t* key, uint32_t recno)
{
    const size_t kl = tag.keyLength;
    if (recno > MaxRecno(kl))
        return Status::Full;

    // Down to the leaf. A unique tag looks for the key's first place, so that
    // an equal key already present is found.
    const uint32_t target = tag.unique ? 0 : recno;
    std::vector<Node> path;
    std::vector<size_t> slot;  // entry taken in each interior node
    uint32_t offset = tag.root;
    for (;;) {
        if (path.size() > kMaxDepth)
            return Status::BadFile;
        Node node;
        if (Status s = Load(tag, offset, &node); s != Status::Ok)
            return s;
        if (node.IsLeaf()) {
            path.push_back(std::move(node));
            break;
        }
        if (node.Count() == 0)
            return Status::BadFile;
        size_t i = std::min(LowerBound(node, kl, key, target), node.Count() - 1);
        offset = node.children[i];
        slot.push_back(i);
        path.push_back(std::move(node));
    }
    Node& leaf = path.back();
    size_t at = LowerBound(leaf, kl, key, target);
    if (tag.unique && at < leaf.Count() && std::memcmp(leaf.Key(at, kl), key, kl) == 0)
        return Status::Ok;
    leaf.Insert(at, key, kl, recno, 0);

    // Back up: a node that overflows splits and its parent takes the new
    // right half; the walk stops at the first parent whose entry for the
    // child (the child's last key) is unchanged.
    for (size_t level = path.size(); level-- > 0;) {
        Node& node = path[level];
        Node right;
        bool split = !Fits(node, kl);
        Status s = split ? Split(tag, node, at, &right) : Store(tag, node);
        if (s != Status::Ok || level == 0)
            return s;
        Node& parent = path[level - 1];
        size_t i = slot[level - 1];
        size_t last = node.Count() - 1;
        bool changed = std::memcmp(parent.Key(i, kl), node.Key(last, kl), kl) != 0 ||
                       parent.recnos[i] != node.recnos[last];
        std::memcpy(parent.keys.data() + i * kl, node.Key(last, kl), kl);
        parent.recnos[i] = node.recnos[last];
        if (split) {
            parent.Insert(i + 1, right.Key(right.Count() - 1, kl), kl, right.recnos.back(), right.offset);
            at = i + 1;
        } else if (!changed) {
            return Status::Ok;
        } else {
            at = i;
        }
    }
    return Status::Ok;
}

Status CompactIndex::Split(Tag& tag, Node& node, size_t insertedAt, Node* right)
{
    const size_t kl = tag.keyLength;
    const size_t n = node.Count();
    const bool wasRoot = node.attributes & kRoot;
    node.attributes &= static_cast<uint16_t>(~kRoot);
    right->attributes = node.attributes;
    if (end_ > 0xFFFFFFFFu - 2 * kIndexNodeSize)
        return Status::Full;
    right->offset = end_;
    end_ += kIndexNodeSize;

    // Keys arriving in order at the right edge leave full nodes behind them:
    // only the new key moves. Otherwise the node is cut near its middle.
    std::vector<size_t> cuts;
    if (insertedAt == n - 1 && node.right == kNone)
        cuts.push_back(n - 1);
    for (size_t d = 0; d <= n / 2; ++d) {
        if (n / 2 >= d + 1)
            cuts.push_back(n / 2 - d);
        if (n / 2 + d + 1 < n)
            cuts.push_back(n / 2 + d + 1);
    }
    bool done = false;
    for (size_t cut : cuts) {
        Node left = node;
        left.MoveTail(cut, kl, *right);
        if (Fits(left, kl) && Fits(*right, kl)) {
            node = std::move(left);
            done = true;
            break;
        }
    }
    if (!done)
        return Status::Full;

    right->left = node.offset;
    right->right = node.right;
    if (node.right != kNone)
        if (Status s = SetLeftLink(node.right, right->offset); s != Status::Ok)
            return s;
    node.right = right->offset;
    Status s = Store(tag, node);
    if (s == Status::Ok)
        s = Store(tag, *right);
    if (s != Status::Ok || !wasRoot)
        return s;

    // The root split: a new interior root over the two halves.
    Node root;
    root.attributes = kRoot;
    root.offset = end_;
    end_ += kIndexNodeSize;
    root.Insert(0, node.Key(node.Count() - 1, kl), kl, node.recnos.back(), node.offset);
    root.Insert(1, right->Key(right->Count() - 1, kl), kl, right->recnos.back(), right->offset);
    if ((s = Store(tag, root)) != Status::Ok)
        return s;
    tag.root = root.offset;
    tag.rootChanged = true;
    return Status::Ok;
}

Status CompactIndex::Image(uint32_t offset, std::vector<uint8_t>** image)
{
    if (offset % kIndexNodeSize != 0 || offset < kIndexHeaderSize)
        return Status::BadFile;
    auto found = nodes_.find(offset);
    if (found == nodes_.end()) {
        std::vector<uint8_t> read(kIndexNodeSize);
        if (Status s = file_.ReadAt(offset, read.data(), kIndexNodeSize); s != Status::Ok)
            return s;
        found = nodes_.emplace(offset, std::move(read)).first;
    }
    *image = &found->second;
    return Status::Ok;
}

Status CompactIndex::Load(const Tag& tag, uint32_t offset, Node* node)
{
    std::vector<uint8_t>* image = nullptr;
    Status s = Image(offset, &image);
    return s != Status::Ok ? s : Decode(image->data(), offset, tag.keyLength, node);
}

Status CompactIndex::Store(const Tag& tag, const Node& node)
{
    std::vector<uint8_t>& image = nodes_[node.offset];
    image.resize(kIndexNodeSize);
    dirty_.insert(node.offset);
    return Encode(node, tag.keyLength, image.data()) ? Status::Ok : Status::Full;
}

Status CompactIndex::SetLeftLink(uint32_t offset, uint32_t left)
{
    std::vector<uint8_t>* image = nullptr;
    if (Status s = Image(offset, &image); s != Status::Ok)
        return s;
    PutLe32(image->data() + 4, left);
    dirty_.insert(offset);
    return Status::Ok;
}

Status CompactIndex::Flush()
{
    if (!file_.IsOpen())
        return Status::NotOpen;
    // Nodes first, then the roots that point at them.
    for (auto it = dirty_.begin(); it != dirty_.end(); it = dirty_.erase(it))
        if (Status s = file_.WriteAt(*it, nodes_[*it].data(), kIndexNodeSize); s != Status::Ok)
            return s;
    for (Tag& tag : tags_) {
        if (!tag.rootChanged)
            continue;
        uint8_t root[4];
        PutLe32(root, tag.root);
        if (Status s = file_.WriteAt(tag.headerOffset, root, sizeof root); s != Status::Ok)
            return s;
        tag.rootChanged = false;
    }
    return Status::Ok;
}

Status CompactIndex::Close()
{
    Status s = file_.IsOpen() ? Flush() : Status::Ok;
    Status c = file_.Close();
    tags_.clear();
    nodes_.clear();
    dirty_.clear();
    end_ = 0;
    return s != Status::Ok ? s : c;
}

}  // namespace xbase
