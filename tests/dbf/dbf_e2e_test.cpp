// tavrokx with the table target, run as the operator would: the exit status,
// what it prints, the table as python3-dbf and the index walker read it, and
// as an independent xBase engine opens, walks and maintains it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/dbf/dbf_expected.h"
#include "tests/patients/scratch.h"
#include "tests/xbase/cdx_walker.h"
#include "tests/xbase/python_dbf.h"
#include "tests/xbase/xbase_oracle.h"
#include "tools/practice_patients.h"

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome Tavrokx(const std::string& dir, const std::string& args)
{
    std::string command = std::string("\"") + TKX_TAVROKX + "\" " + args + " >\"" + dir + "out\" 2>/dev/null" +
                          " </dev/null; echo $? >\"" + dir + "status\"";
    std::system(command.c_str());
    return {std::atoi(ReadWholeFile(dir + "status").c_str()), ReadWholeFile(dir + "out")};
}

TEST(TavrokxDbf, GeneratedPracticeBecomesTheTableWithItsTags)
{
    std::string dir = ScratchDir("dbf_e2e");
    std::filesystem::create_directories(dir + "TAVROW/DATAS");
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 120; ++i)
        patients.push_back(SyntheticPatient(i));
    for (const SourcePatient& p : TrickyPatients())
        patients.push_back(p);
    ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", patients));
    std::string args = "--source \"" + dir + "TAVROW/DATAS/CLIENTS.DAT\" --target \"" + dir + "KX/PATIENTS.DBF\"";

    Outcome o = Tavrokx(dir, args + " --format dbf");
    platform::Date today = platform::Today();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\n");

    pydbf::Table table;
    std::string error;
    ASSERT_TRUE(pydbf::Read(dir + "KX/PATIENTS.DBF", &table, &error)) << error;
    std::vector<std::vector<std::string>> expected;
    for (const SourcePatient& p : patients)
        if (p.InUse())
            expected.push_back(dbfexpect::Row(p, today));
    ASSERT_EQ(table.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(table.records[i].values, expected[i]) << "record " << i + 1;

    std::vector<cdxwalk::Tag> tags;
    ASSERT_TRUE(cdxwalk::Walk(dir + "KX/PATIENTS.CDX", &tags, &error)) << error;
    ASSERT_EQ(tags.size(), 2u);
    auto rows = dbfexpect::TagRows(patients);
    EXPECT_TRUE(tags[0].keys == sample::ExpectedNameTag(rows));
    EXPECT_TRUE(tags[1].keys == sample::ExpectedCodeTag(rows));

    // The same target again, chosen by its extension this time: refused.
    o = Tavrokx(dir, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Fichier de destination existe d\xC3\xA9j\xC3\xA0\n");
}

TEST(TavrokxDbf, AnotherXbaseEngineOpensAndMaintainsEveryMigratedTable)
{
    if (!xbaseoracle::Available())
        GTEST_SKIP() << "no xBase engine beside this checkout (../shared/xbase-oracle): nothing to judge by";

    // The same patient number under the same initial gives the same code; the
    // copies come after the second record, which the engine deletes (a
    // unique tag kept up to date does not take in a later copy of a deleted
    // record's code, while a rebuilt one would).
    auto withDuplicates = [] {
        std::vector<SourcePatient> list;
        for (int i = 0; i < 60; ++i)
            list.push_back(SyntheticPatient(i));
        for (int i = 5; i < 60; i += 4) {
            SourcePatient copy = SyntheticPatient(i);
            copy.prenom = "Homonyme";
            list.push_back(copy);
        }
        return list;
    };
    auto synthetic = [](int count, bool tricky) {
        std::vector<SourcePatient> list;
        for (int i = 0; i < count; ++i)
            list.push_back(SyntheticPatient(i));
        if (tricky)  // blank, accented, lower-case and punctuated names; numbers 0 and negative
            for (const SourcePatient& p : TrickyPatients())
                list.push_back(p);
        return list;
    };
    const struct {
        const char* name;
        std::vector<SourcePatient> patients;
    } practices[] = {
        {"handful", synthetic(5, true)},        // tags of one leaf
        {"hundreds", synthetic(400, false)},    // tags two levels deep
        {"thousands", synthetic(3000, false)},  // interior nodes split too
        {"duplicates", withDuplicates()},
    };
    for (const auto& practice : practices) {
        SCOPED_TRACE(practice.name);
        std::string dir = ScratchDir(std::string("dbf_oracle_") + practice.name);
        std::filesystem::create_directories(dir + "TAVROW/DATAS");
        ASSERT_TRUE(WriteClientsDat(dir + "TAVROW/DATAS/CLIENTS.DAT", practice.patients));
        Outcome o = Tavrokx(dir, "--source \"" + dir + "TAVROW/DATAS/CLIENTS.DAT\" --target \"" + dir +
                                     "KX/PATIENTS.DBF\" --format dbf");
        ASSERT_EQ(o.status, 0) << o.out;

        xbaseoracle::Verdict v = xbaseoracle::CheckTable(dir + "KX/PATIENTS.DBF", 500);
        EXPECT_EQ(v.last, "xbase: OK") << v.output;
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.output.find("PROBLEM"), std::string::npos) << v.output;
    }
}

}  // namespace
