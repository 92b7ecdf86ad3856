// tavrokx with the table target, run as the operator would: the exit status,
// what it prints, and the table as python3-dbf and the index walker read it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/dbf/dbf_expected.h"
#include "tests/patients/scratch.h"
#include "tests/xbase/cdx_walker.h"
#include "tests/xbase/python_dbf.h"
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

}  // namespace
