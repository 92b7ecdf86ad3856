// The structural compound index (.CDX) in the FoxPro compact format: a tag
// directory followed by one B+ tree per tag, every node 512 bytes.
//
// File layout written at creation:
//   0x0000  directory header (1024 bytes), key = tag name (10 bytes)
//   0x0400  directory root leaf: one entry per tag, "record" = tag header offset
//   then per tag: its header (1024 bytes: root, key length, options, order,
//   key and FOR expressions) and its empty root leaf (512 bytes).
// New nodes are added at the end of the file; nothing is ever freed.
//
// Leaf nodes compress each key: leading bytes shared with the previous key of
// the node and trailing blanks are left out, and the record number and both
// counts are packed into a few little-endian bytes. Interior nodes hold for
// each child its last key in full, that key's record number and the child's
// offset, both big-endian. Keys are ordered byte by byte, then by record.
//
// Only ascending tags are supported; a unique tag keeps the first record of
// each key (later records with that key are left out of the tag).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "xbase/block_file.h"
#include "xbase/expression.h"

namespace xbase {

inline constexpr uint32_t kIndexNodeSize = 512;
inline constexpr uint32_t kIndexHeaderSize = 1024;
inline constexpr uint32_t kMaxKeyLength = 240;
inline constexpr size_t kMaxTagName = 10;  // characters kept on disk

struct TagDefinition {
    std::string name;        // stored upper case, cut to 10 characters
    std::string keyText;     // text expression
    std::string filterText;  // logical expression, empty for none
    bool unique = false;
    uint16_t keyLength = 0;  // set by Check from the key expression
};

class CompactIndex {
public:
    CompactIndex() = default;
    CompactIndex(const CompactIndex&) = delete;
    CompactIndex& operator=(const CompactIndex&) = delete;

    // Checks the tags against the record's fields: names, expressions, key
    // length. Names come back upper case and cut to their stored length.
    static Status Check(std::vector<TagDefinition>& tags, const std::vector<FieldLayout>& fields);
    // Writes a new index file holding the (checked) tags, all empty.
    static Status Create(const char* path, const std::vector<TagDefinition>& tags);

    Status Open(const char* path, const std::vector<FieldLayout>& fields);
    // Adds record `recno` to every tag whose filter it passes.
    Status Add(const uint8_t* record, uint32_t recno);
    // Writes the changed nodes, then the changed tag headers.
    Status Flush();
    Status Close();

    struct Node;  // one decoded node

private:
    struct Tag {
        std::string name;
        uint32_t headerOffset = 0;
        uint32_t root = 0;
        uint16_t keyLength = 0;
        bool unique = false;
        bool hasFilter = false;
        bool rootChanged = false;
        Expression key;
        Expression filter;
    };

    Status AddToTag(Tag& tag, const uint8_t* key, uint32_t recno);
    Status Image(uint32_t offset, std::vector<uint8_t>** image);
    Status Load(const Tag& tag, uint32_t offset, Node* node);
    Status Store(const Tag& tag, const Node& node);
    Status Split(Tag& tag, Node& node, size_t insertedAt, Node* right);
    Status SetLeftLink(uint32_t offset, uint32_t left);

    BlockFile file_;
    std::vector<Tag> tags_;
    uint32_t end_ = 0;  // where the next node goes
    // Every node image read or written while open: the walk down a tag reads
    // the disk only for nodes it has not met yet. Its size is the index's.
    std::unordered_map<uint32_t, std::vector<uint8_t>> nodes_;
    std::set<uint32_t> dirty_;  // images not yet written, in file order
};

}  // namespace xbase
