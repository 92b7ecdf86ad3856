// An independent reader of compound index (.CDX) files for the tests: reads
// the whole file into memory, walks the tag directory and every tag's tree,
// checks each structural rule of the compact index format and hands back
// every tag's keys in tree order. It shares no code with the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdxwalk {

struct Key {
    std::string bytes;  // the full key, trailing blanks restored
    uint32_t recno;
    bool operator==(const Key& o) const { return bytes == o.bytes && recno == o.recno; }
};

struct Tag {
    std::string name;       // as stored in the directory, blanks removed
    std::string keyExpr;    // from the tag header's expression pool
    std::string forExpr;
    uint16_t keyLength = 0;
    uint8_t options = 0;    // 1 unique, 8 FOR clause, 32 compact, 64 compound
    uint16_t descending = 0;
    std::vector<Key> keys;  // leaf level, left to right
    int depth = 0;          // levels, 1 for a lone root leaf
    size_t leaves = 0;
    size_t interiorNodes = 0;
    size_t fullestLeafFree = 0;  // smallest free space of any leaf
};

// Reads and checks the whole file. On the first broken rule returns false
// and says which, with the node's offset.
bool Walk(const std::string& path, std::vector<Tag>* tags, std::string* error);

}  // namespace cdxwalk
