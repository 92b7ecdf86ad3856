// The table, its memo file and its header as Debian's python3-dbf reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xbase/python_dbf.h"
#include "tests/xbase/sample_table.h"
#include "xbase/table.h"

namespace {

using sample::Row;
using xbase::Status;
using xbase::Table;

class PythonDbf : public sample::ScratchTable {};

TEST_F(PythonDbf, ReadsHeaderFieldsAndEveryValue)
{
    auto rows = sample::MakeRows(300, 11);
    // Values at the edges of what a field takes.
    rows[1].nom = std::string(45, 'N');               // cut to 40
    rows[2].prenom = "   Jean";                       // leading blanks kept
    rows[3].info = std::string(200, 'x') + "\xE9";    // a memo over several blocks
    rows[4].info = std::string(56, 'y');              // exactly one block with its header
    rows[5].date = "19751345";                        // no such date: stored empty
    rows[6].date = "00000000";
    rows[7].date = "";
    rows[8].date = "20000229";
    rows[9].date = "19000229";                        // not a leap year
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    {
        Table t;
        ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
        ASSERT_EQ(sample::Fill(t, rows, 0, rows.size()), Status::Ok);
    }

    pydbf::Table read;
    std::string error;
    ASSERT_TRUE(pydbf::Read(dbf, &read, &error)) << error;
    EXPECT_EQ(read.version, "f5");
    EXPECT_EQ(read.codepage, "cp1252");
    const std::vector<pydbf::Field> fields = {
        {"NUMERO", 'C', 8, 0}, {"NOM", 'C', 40, 0}, {"PRENOM", 'C', 30, 0}, {"DATE", 'D', 8, 0}, {"INFO", 'M', 10, 0},
    };
    ASSERT_EQ(read.fields.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(read.fields[i].name, fields[i].name);
        EXPECT_EQ(read.fields[i].type, fields[i].type);
        EXPECT_EQ(read.fields[i].length, fields[i].length);
        EXPECT_EQ(read.fields[i].decimals, fields[i].decimals);
    }
    ASSERT_EQ(read.records.size(), rows.size());
    auto dateOf = [](const std::string& d) {
        bool real = d.size() == 8 && d != "00000000" && d != "19751345" && d != "19000229";
        return real ? d : std::string();
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const pydbf::Record& r = read.records[i];
        ASSERT_EQ(r.values.size(), 5u) << i;
        EXPECT_EQ(r.deleted, rows[i].deleted) << i;
        EXPECT_EQ(r.values[0], sample::Pad(rows[i].numero, 8)) << i;
        EXPECT_EQ(r.values[1], sample::Pad(rows[i].nom, 40)) << i;
        EXPECT_EQ(r.values[2], sample::Pad(rows[i].prenom, 30)) << i;
        EXPECT_EQ(r.values[3], dateOf(rows[i].date)) << i;
        EXPECT_EQ(r.values[4], rows[i].info) << i;
    }
}

TEST_F(PythonDbf, EmptyTableOpens)
{
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    pydbf::Table read;
    std::string error;
    ASSERT_TRUE(pydbf::Read(dbf, &read, &error)) << error;
    EXPECT_EQ(read.fields.size(), 5u);
    EXPECT_TRUE(read.records.empty());
}

}  // namespace
