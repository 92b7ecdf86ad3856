// The table as Debian's python3-dbf reads it (through dbf_dump.py run by
// /usr/bin/python3): the outside reader that proves our tables.
#pragma once

#include <string>
#include <vector>

namespace pydbf {

struct Field {
    std::string name;
    char type;
    int length;
    int decimals;
};

struct Record {
    bool deleted;
    // Character and memo values as cp1252 bytes, dates as CCYYMMDD; "" when
    // the library reads the value as empty.
    std::vector<std::string> values;
};

struct Table {
    std::string version;   // first byte in hex, e.g. "f5"
    std::string typeName;  // the library's name for the table type
    std::string codepage;  // e.g. "cp1252"
    std::vector<Field> fields;
    std::vector<Record> records;
};

// False with the reader's output in `error` when the library refuses the table.
bool Read(const std::string& path, Table* table, std::string* error);

}  // namespace pydbf
