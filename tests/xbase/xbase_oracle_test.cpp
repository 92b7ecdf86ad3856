// The table layer's files as an independent xBase engine sees them: opened,
// read record by record with their memos, walked tag by tag, checked against
// the tags the engine builds itself, then kept up to date by the engine while
// it appends, changes and deletes records.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/xbase/sample_table.h"
#include "tests/xbase/xbase_oracle.h"
#include "xbase/table.h"

namespace {

using sample::Row;
using xbase::Status;
using xbase::Table;

class XbaseOracle : public sample::ScratchTable {
protected:
    void SetUp() override
    {
        if (!xbaseoracle::Available())
            GTEST_SKIP() << "no xBase engine beside this checkout (../shared/xbase-oracle): nothing to judge by";
        sample::ScratchTable::SetUp();
    }
};

// Bytes as the engine prints them: printable ASCII as is, the rest as \xHH.
std::string Printed(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct EngineRecord {
    bool deleted = false;
    size_t memoLength = 0;
    std::string memo;  // as printed: its first 60 bytes, "..." when there are more
};

std::string PrintedMemo(const std::string& memo)
{
    return memo.size() > 60 ? Printed(memo.substr(0, 60)) + "..." : Printed(memo);
}

// The records of the first listing (the table as written), by number.
std::map<int, EngineRecord> FirstListing(const std::string& output)
{
    std::map<int, EngineRecord> records;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line) && line.rfind("== CDX", 0) != 0) {
        if (line.rfind("  #", 0) != 0)
            continue;
        EngineRecord r;
        int number = std::stoi(line.substr(3));
        r.deleted = line.find(" del=Y ") != std::string::npos;
        size_t info = line.find("INFO=<memo");
        size_t length = line.find(" len=", info);
        if (info == std::string::npos || length == std::string::npos)
            continue;
        r.memoLength = std::stoul(line.substr(length + 5));
        size_t text = line.find(" text=[", length);
        if (text != std::string::npos)
            r.memo = line.substr(text + 7, line.find("]>", text) - text - 7);
        records[number] = r;
    }
    return records;
}

TEST_F(XbaseOracle, EngineOpensReadsAndMaintainsTablesOfEverySize)
{
    // Empty tags, a lone root leaf, and tags several levels deep; codes that
    // repeat or have a letter in second place, deleted records, cp1252 names,
    // memos of one and of several blocks.
    for (size_t count : {size_t{0}, size_t{6}, size_t{1500}}) {
        SCOPED_TRACE("records: " + std::to_string(count));
        TearDown();
        auto rows = sample::MakeRows(count, 3);
        // The engine deletes record 2. A unique tag kept up to date record by
        // record (by the engine itself too) does not then take in a later
        // record with the same code, while a tag rebuilt from scratch does:
        // record 2 gets a code of its own so that the two can agree.
        if (count > 1)
            rows[1].numero = sample::Code('K', 9999999);
        if (count > 5) {
            rows[3].info = std::string(200, 'x') + "\xE9";
            rows[5].info = "Allergie p\xE9nicilline";
        }
        ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
        {
            Table t;
            ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
            ASSERT_EQ(sample::Fill(t, rows, 0, rows.size()), Status::Ok);
            ASSERT_EQ(t.Close(), Status::Ok);
        }

        xbaseoracle::Verdict v = xbaseoracle::CheckTable(dbf, 300);
        EXPECT_EQ(v.last, "xbase: OK") << v.output;
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.output.find("PROBLEM"), std::string::npos) << v.output;

        std::map<int, EngineRecord> read = FirstListing(v.output);
        ASSERT_EQ(read.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const EngineRecord& r = read[static_cast<int>(i + 1)];
            EXPECT_EQ(r.deleted, rows[i].deleted) << "record " << i + 1;
            EXPECT_EQ(r.memoLength, rows[i].info.size()) << "record " << i + 1;
            EXPECT_EQ(r.memo, PrintedMemo(rows[i].info)) << "record " << i + 1;
        }
    }
}

}  // namespace
