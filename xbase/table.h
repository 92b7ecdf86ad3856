// A FoxPro 2.x table with its memo file and structural compound index.
//
//   name.DBF  version 0xF5 (0x03 without memo fields), code page mark 0x03
//             (Windows-1252), flag 0x01 when the table has index tags;
//   name.FPT  memo blocks of 64 bytes after a 512-byte header;
//   name.CDX  the tags (see compact_index.h), updated at every append.
//
// Field types: C (character, 1 to 254), D (date, 8, CCYYMMDD or blanks) and
// M (memo, 10: the block number, or blanks when empty). The extensions of the
// memo and index files follow the case of the table's own extension.
//
// Records are only ever appended. Append writes the record, its memo texts
// and the index entries it brings; Flush writes the rest (changed index
// nodes, the memo and table headers). After a failed write the table accepts
// nothing more: every later Append and Flush fails too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/block_file.h"
#include "xbase/compact_index.h"
#include "xbase/expression.h"

namespace xbase {

// One field of a new table; a list ends with an entry whose name is null.
struct FieldSpec {
    const char* name;
    char type;
    uint8_t length;
    uint8_t decimals;
};

// One tag of the structural index; a list ends with an entry whose name is
// null. A null or empty filter keeps every record. Descending tags are refused.
struct TagSpec {
    const char* name;
    const char* key;
    const char* filter;
    bool unique;
    bool descending;
};

// The memo or index file beside the table: same name, extension `ext`
// ("FPT", "CDX") written in the case of the table's extension. Empty when
// too long.
std::string SiblingPath(const char* path, const char* ext);

class Table {
public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { Close(); }

    // Writes a new, empty table with its memo and index files and closes them.
    // Definitions are checked before anything is written; files written
    // before a failure are removed.
    static Status Create(const char* path, const FieldSpec* fields, const TagSpec* tags);
    // Deletes the table with its memo and index files, those that exist.
    static void Remove(const char* path);

    Status Open(const char* path);
    bool IsOpen() const { return dbf_.IsOpen(); }
    // Flushes, then closes the three files.
    Status Close();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // Field number from 1, or 0 when no field has that name.
    int FieldNumber(const char* name) const;
    uint32_t RecordCount() const { return count_; }

    // Starts a new record: not deleted, every field blank, memos empty.
    void AppendStart();
    void SetDeleted(bool deleted);
    // Character fields take the text cut to their length and padded with
    // blanks; date fields take eight digits CCYYMMDD of a real date, anything
    // else leaves the date empty; memo fields take the text whole.
    Status Assign(int field, const char* text);
    // Adds the record at the end of the table and to every tag.
    Status Append();
    Status Flush();

private:
    Status WriteMemo(const std::string& text, uint8_t* field);

    BlockFile dbf_;
    BlockFile memo_;
    CompactIndex index_;
    bool hasIndex_ = false;
    std::vector<FieldLayout> fields_;
    uint16_t headerLength_ = 0;
    uint16_t recordLength_ = 0;
    uint32_t count_ = 0;
    std::vector<uint8_t> record_;
    std::vector<std::string> memoText_;  // per field; used by memo fields only
    uint32_t memoNext_ = 0;              // next free memo block
    uint32_t memoBlockSize_ = 0;
    bool memoDirty_ = false;
    bool headerDirty_ = false;
    bool failed_ = false;
};

// A binding of one field of an open table, by field number.
class Field {
public:
    Field(Table& table, int number) : table_(table), number_(number) {}
    Status Assign(const char* text) { return table_.Assign(number_, text); }

private:
    Table& table_;
    int number_;
};

// True for a calendar date of the proleptic Gregorian calendar, years 1 to 9999.
bool IsValidDate(int year, int month, int day);

}  // namespace xbase
