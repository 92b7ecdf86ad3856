// The table layer's index upkeep, checked with the independent walker, and
// its refusals and write failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xbase/cdx_walker.h"
#include "tests/xbase/sample_table.h"
#include "xbase/table.h"

namespace {

using sample::Row;
using xbase::Status;
using xbase::Table;

class TableIndex : public sample::ScratchTable {
protected:
    // Creates the table and appends `rows` to it.
    void Build(const std::vector<Row>& rows)
    {
        ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
        Table t;
        ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
        ASSERT_EQ(sample::Fill(t, rows, 0, rows.size()), Status::Ok);
        ASSERT_EQ(t.Close(), Status::Ok);
    }

    // Walks the index and compares both tags with what the rows ask for.
    void ExpectTags(const std::vector<Row>& rows, std::vector<cdxwalk::Tag>* out = nullptr)
    {
        std::vector<cdxwalk::Tag> tags;
        std::string error;
        ASSERT_TRUE(cdxwalk::Walk(cdx, &tags, &error)) << error;
        ASSERT_EQ(tags.size(), 2u);
        const cdxwalk::Tag& name = tags[0];
        const cdxwalk::Tag& code = tags[1];
        EXPECT_EQ(name.name, "CRITERE_NO");
        EXPECT_EQ(code.name, "CRITERE_NU");
        EXPECT_EQ(name.keyExpr, "NOM+PRENOM");
        EXPECT_EQ(name.forExpr, sample::kNameFilter);
        EXPECT_EQ(code.keyExpr, "NUMERO");
        EXPECT_EQ(code.forExpr, sample::kCodeFilter);
        EXPECT_EQ(name.keyLength, 70);
        EXPECT_EQ(code.keyLength, 8);
        EXPECT_EQ(name.options & 0x69, 0x68);  // compact, compound, FOR clause, not unique
        EXPECT_EQ(code.options & 0x69, 0x69);  // the same, unique
        EXPECT_EQ(name.descending, 0);
        EXPECT_EQ(code.descending, 0);
        EXPECT_TRUE(name.keys == sample::ExpectedNameTag(rows));
        EXPECT_TRUE(code.keys == sample::ExpectedCodeTag(rows));
        if (out)
            *out = tags;
    }
};

TEST_F(TableIndex, EmptyTableHasEmptyTags)
{
    Build({});
    ExpectTags({});
}

TEST_F(TableIndex, OneAndTwoRecords)
{
    auto rows = sample::MakeRows(2);
    Build({rows[0]});
    ExpectTags({rows[0]});
    TearDown();
    Build(rows);
    ExpectTags(rows);
}

TEST_F(TableIndex, TenThousandRecordsGrowSeveralLevels)
{
    auto rows = sample::MakeRows(10000, 7);
    Build(rows);
    std::vector<cdxwalk::Tag> tags;
    ASSERT_NO_FATAL_FAILURE(ExpectTags(rows, &tags));
    EXPECT_GE(tags[0].depth, 3);  // interior nodes split too
    EXPECT_GE(tags[1].depth, 2);
}

TEST_F(TableIndex, LeafFillsUpBeforeItSplits)
{
    // Codes in increasing order, walked after every append (the table closed,
    // as Windows keeps an open table's files to itself): the code tag's root
    // leaf takes a node's worth of keys, then splits in two.
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    std::vector<Row> rows;
    size_t nodeWorth = 0;
    size_t freeWhenFull = 0;
    for (uint32_t i = 1; i <= 400 && nodeWorth == 0; ++i) {
        Row r;
        r.numero = sample::Code('D', i);
        r.nom = "DUPONT";
        rows.push_back(r);
        Table t;
        ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
        ASSERT_EQ(sample::Fill(t, rows, rows.size() - 1, rows.size()), Status::Ok);
        ASSERT_EQ(t.Close(), Status::Ok);
        std::vector<cdxwalk::Tag> tags;
        ASSERT_NO_FATAL_FAILURE(ExpectTags(rows, &tags));
        if (tags[1].leaves == 2) {
            nodeWorth = rows.size() - 1;
            EXPECT_EQ(tags[1].depth, 2);
        } else {
            freeWhenFull = tags[1].fullestLeafFree;
        }
    }
    ASSERT_GT(nodeWorth, 40u);
    // The full leaf had no room for one more entry (at most 4 bytes of
    // record and counts plus the 8 bytes of a code).
    EXPECT_LT(freeWhenFull, 12u);
}

TEST_F(TableIndex, ReopenedTableGoesOnFromWhatIsOnDisk)
{
    auto rows = sample::MakeRows(1500, 3);
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    for (size_t part = 0; part < 3; ++part) {
        Table t;
        ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
        EXPECT_EQ(t.RecordCount(), part * 500);
        ASSERT_EQ(sample::Fill(t, rows, part * 500, part * 500 + 500), Status::Ok);
        ASSERT_EQ(t.Close(), Status::Ok);
    }
    ExpectTags(rows);
}

TEST_F(TableIndex, UniqueTagKeepsTheFirstRecordOfEachCodeThatPassesTheFilter)
{
    std::vector<Row> rows(6);
    const char* codes[] = {"B0000001", "B0000001", "B0000001", "BC000001", "A0000002", "A0000002"};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].numero = codes[i];
        rows[i].nom = "NOM";
    }
    rows[0].deleted = true;
    Build(rows);
    std::vector<cdxwalk::Tag> tags;
    ASSERT_NO_FATAL_FAILURE(ExpectTags(rows, &tags));
    ASSERT_EQ(tags[1].keys.size(), 2u);
    EXPECT_EQ(tags[1].keys[0], (cdxwalk::Key{"A0000002", 5}));
    EXPECT_EQ(tags[1].keys[1], (cdxwalk::Key{"B0000001", 2}));
    EXPECT_EQ(tags[0].keys.size(), 5u);  // every record but the deleted one
}

TEST_F(TableIndex, RefusedDefinitionsWriteNothing)
{
    using xbase::FieldSpec;
    using xbase::TagSpec;
    const FieldSpec good[] = {{"NOM", 'C', 40, 0}, {"PRENOM", 'C', 30, 0}, {nullptr, 0, 0, 0}};
    const TagSpec noTags[] = {{nullptr, nullptr, nullptr, false, false}};
    struct Case {
        const char* what;
        std::vector<FieldSpec> fields;
        std::vector<TagSpec> tags;
        Status status;
    } cases[] = {
        {"no field", {{nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"numeric field", {{"AGE", 'N', 3, 0}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"empty character field", {{"NOM", 'C', 0, 0}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"short date", {{"NE", 'D', 6, 0}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"decimals", {{"NOM", 'C', 4, 1}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"long name", {{"NOMDEFAMILLE", 'C', 4, 0}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"bad name", {{"1NOM", 'C', 4, 0}, {nullptr, 0, 0, 0}}, {noTags[0]}, Status::BadDefinition},
        {"same name", {{"NOM", 'C', 4, 0}, {"nom", 'C', 4, 0}, {nullptr, 0, 0, 0}}, {noTags[0]},
         Status::BadDefinition},
        {"key outside the subset", {good[0], good[1], good[2]},
         {{"T", "UPPER(NOM)", nullptr, false, false}, noTags[0]}, Status::BadExpression},
        {"logical key", {good[0], good[1], good[2]}, {{"T", "NOM<'A'", nullptr, false, false}, noTags[0]},
         Status::BadExpression},
        {"text filter", {good[0], good[1], good[2]}, {{"T", "NOM", "PRENOM", false, false}, noTags[0]},
         Status::BadExpression},
        {"key over 240 bytes", {good[0], good[1], good[2]},
         {{"T", "NOM+PRENOM+NOM+PRENOM+NOM+PRENOM+NOM", nullptr, false, false}, noTags[0]},
         Status::BadExpression},
        {"descending", {good[0], good[1], good[2]}, {{"T", "NOM", nullptr, false, true}, noTags[0]},
         Status::BadDefinition},
        {"names alike in 10 characters", {good[0], good[1], good[2]},
         {{"CRITERE_NOM", "NOM", nullptr, false, false}, {"CRITERE_NOS", "PRENOM", nullptr, false, false},
          noTags[0]},
         Status::BadDefinition},
        {"bad tag name", {good[0], good[1], good[2]}, {{"A-B", "NOM", nullptr, false, false}, noTags[0]},
         Status::BadDefinition},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Table::Create(dbf.c_str(), c.fields.data(), c.tags.data()), c.status) << c.what;
        EXPECT_FALSE(platform::Os().Exists(dbf.c_str())) << c.what;
        EXPECT_FALSE(platform::Os().Exists(cdx.c_str())) << c.what;
        TearDown();
    }
}

TEST_F(TableIndex, CreationInAMissingFolderLeavesNothing)
{
    std::string path = std::string("xbase_scratch") + platform::kPathSep + "missing" + platform::kPathSep + "T.DBF";
    EXPECT_EQ(Table::Create(path.c_str(), sample::kFields, sample::kTags), Status::OpenError);
    Table t;
    EXPECT_EQ(t.Open(path.c_str()), Status::OpenError);
    EXPECT_FALSE(t.IsOpen());
}

TEST_F(TableIndex, CreationRefusedByAFileInUseLeavesThatFileAlone)
{
    xbase::BlockFile other;
    ASSERT_EQ(other.Create(dbf.c_str()), Status::Ok);  // held without sharing
    ASSERT_EQ(other.WriteAt(0, "mine", 4), Status::Ok);
    EXPECT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::OpenError);
    char back[4] = {};
    ASSERT_EQ(other.ReadAt(0, back, 4), Status::Ok);
    EXPECT_EQ(std::string(back, 4), "mine");
    EXPECT_FALSE(platform::Os().Exists(cdx.c_str()));
}

TEST_F(TableIndex, OpenRefusesAFileThatIsNotATable)
{
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    xbase::BlockFile f;
    ASSERT_EQ(f.Open(dbf.c_str()), Status::Ok);
    const uint8_t visualFoxPro = 0x30;
    ASSERT_EQ(f.WriteAt(0, &visualFoxPro, 1), Status::Ok);
    ASSERT_EQ(f.Close(), Status::Ok);
    Table t;
    EXPECT_EQ(t.Open(dbf.c_str()), Status::BadFile);
    EXPECT_FALSE(t.IsOpen());
}

// Fails every write once armed.
class FailingWrites : public platform::ForwardingBackend {
public:
    FailingWrites() : ForwardingBackend(platform::SystemBackend()) {}
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        if (armed)
            return false;
        return ForwardingBackend::Write(h, b, c, d);
    }
    bool armed = false;
};

TEST_F(TableIndex, AfterAWriteFailureTheTableAcceptsNothingMore)
{
    auto rows = sample::MakeRows(3);
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    FailingWrites failing;
    platform::SetBackend(&failing);
    {
        Table t;
        ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
        ASSERT_EQ(sample::Fill(t, rows, 0, 1), Status::Ok);
        failing.armed = true;
        EXPECT_EQ(sample::Fill(t, rows, 1, 2), Status::WriteError);
        failing.armed = false;
        EXPECT_EQ(sample::Fill(t, rows, 2, 3), Status::WriteError);  // the disk works again, the table not
        EXPECT_EQ(t.Flush(), Status::WriteError);
        EXPECT_EQ(t.Close(), Status::WriteError);
    }
    platform::SetBackend(nullptr);
    // What was flushed before the failure stays readable.
    Table t;
    ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
    EXPECT_EQ(t.RecordCount(), 1u);
}

TEST_F(TableIndex, AFailedFlushIsAWriteFailure)
{
    auto rows = sample::MakeRows(1);
    ASSERT_EQ(Table::Create(dbf.c_str(), sample::kFields, sample::kTags), Status::Ok);
    FailingWrites failing;
    platform::SetBackend(&failing);
    Table t;
    ASSERT_EQ(t.Open(dbf.c_str()), Status::Ok);
    t.AppendStart();
    ASSERT_EQ(t.Assign(1, "D0000001"), Status::Ok);
    ASSERT_EQ(t.Append(), Status::Ok);
    failing.armed = true;
    EXPECT_EQ(t.Flush(), Status::WriteError);
    failing.armed = false;
    EXPECT_EQ(t.Flush(), Status::WriteError);
    t.Close();
    platform::SetBackend(nullptr);
}

}  // namespace
