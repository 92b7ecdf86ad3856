// PATIENTS.DBF as Debian's python3-dbf reads it: the table definition, every
// value of a generated practice, and the conversions at their edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "tests/dbf/dbf_expected.h"
#include "tests/patients/scratch.h"
#include "tests/support/recording_window.h"
#include "tests/xbase/python_dbf.h"
#include "tools/practice_patients.h"

namespace {

int NoPictures(::Run&, const char*, const char*) { return 0; }

const platform::Date kToday{2026, 6, 15};

class DbfAsPythonReadsIt : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = ScratchDir(std::string("pydbf_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ + "TAVROW/DATAS");
        source_ = root_ + "TAVROW/DATAS/CLIENTS.DAT";
        target_ = root_ + "KX/PATIENTS.DBF";
        platform::SetTodayForTests(&kToday);
    }
    void TearDown() override { platform::SetTodayForTests(nullptr); }

    // Runs the transfer and reads the table back.
    pydbf::Table Transfer(const std::vector<SourcePatient>& patients)
    {
        EXPECT_TRUE(WriteClientsDat(source_, patients));
        RecordingWindow window;
        ::Run run(window);
        EXPECT_EQ(TransferRun(run, source_.c_str(), target_.c_str(), kTargetDbf,
                              PictureWalks{NoPictures, NoPictures}),
                  TransferOutcome::Completed);
        pydbf::Table table;
        std::string error;
        EXPECT_TRUE(pydbf::Read(target_, &table, &error)) << error;
        return table;
    }

    std::string root_, source_, target_;
};

TEST_F(DbfAsPythonReadsIt, DefinitionAndEveryValueOfAGeneratedPractice)
{
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 300; ++i)
        patients.push_back(SyntheticPatient(i));
    for (const SourcePatient& p : TrickyPatients())
        patients.push_back(p);
    pydbf::Table table = Transfer(patients);

    EXPECT_EQ(table.version, "f5");
    EXPECT_EQ(table.codepage, "cp1252");
    ASSERT_EQ(table.fields.size(), 14u);
    for (size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(table.fields[i].name, dbfexpect::kFields[i].name);
        EXPECT_EQ(table.fields[i].type, dbfexpect::kFields[i].type) << dbfexpect::kFields[i].name;
        EXPECT_EQ(table.fields[i].length, dbfexpect::kFields[i].length) << dbfexpect::kFields[i].name;
        EXPECT_EQ(table.fields[i].decimals, 0) << dbfexpect::kFields[i].name;
    }
    size_t row = 0;
    for (const SourcePatient& p : patients) {
        if (!p.InUse())
            continue;
        ASSERT_LT(row, table.records.size());
        const pydbf::Record& r = table.records[row++];
        EXPECT_FALSE(r.deleted);
        std::vector<std::string> expected = dbfexpect::Row(p, kToday);
        ASSERT_EQ(r.values.size(), expected.size());
        for (size_t f = 0; f < expected.size(); ++f)
            EXPECT_EQ(r.values[f], expected[f]) << "patient " << p.number << ", " << dbfexpect::kFields[f].name;
    }
    EXPECT_EQ(row, table.records.size());
}

TEST_F(DbfAsPythonReadsIt, ConversionsAtTheirEdges)
{
    const int kRue = 7, kVille = 9, kNom = 1, kPrenom = 2, kTel1 = 10, kDate = 5;
    struct Case {
        const char* what;
        SourcePatient patient;
        int field;
        std::string value;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, int field, const std::string& value) -> SourcePatient& {
        SourcePatient p;
        p.number = static_cast<int32_t>(cases.size() + 1);
        p.nom = "Dupont";
        cases.push_back({what, p, field, value});
        return cases.back().patient;
    };
    SourcePatient& lilas = add("two address lines", kRue, sample::Pad("12 rue des Lilas  B\xE2timent B", 32));
    lilas.adresse1 = "12 rue des Lilas";
    lilas.adresse2 = "B\xE2timent B";
    add("empty second line", kRue, sample::Pad("12 rue des Lilas", 32)).adresse1 = "   12 rue des Lilas";
    SourcePatient& longLines = add("two lines of 30", kRue, "123456789012345678901234567890  ");
    longLines.adresse1 = "123456789012345678901234567890";
    longLines.adresse2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    SourcePatient& almost = add("lines of 20 and 30", kRue, "12345678901234567890  ABCDEFGHIJ");
    almost.adresse1 = "12345678901234567890";
    almost.adresse2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    add("city of 30", kVille, "Saint-R\xE9my-de-Provence-su").ville = "Saint-R\xE9my-de-Provence-sur-Mer";
    add("name of 20", kNom, sample::Pad("Abcdefghijklmnopqrst", 40)).nom = "Abcdefghijklmnopqrst";
    add("first name with leading blanks", kPrenom, sample::Pad("   Jean", 30)).prenom = "   Jean";
    add("dotted phone", kTel1, sample::Pad("01.23.45.67.89", 20)).tel1 = "01.23.45.67.89";
    add("birth date", kDate, "19750312").birthDate = 750312;
    add("no birth date", kDate, "").birthDate = 0;
    add("thirteenth month", kDate, "").birthDate = 751345;
    add("last day of a leap February", kDate, "19960229").birthDate = 960229;
    add("a year after today's", kDate, "19990101").birthDate = 990101;

    std::vector<SourcePatient> patients;
    for (const Case& c : cases)
        patients.push_back(c.patient);
    pydbf::Table table = Transfer(patients);
    ASSERT_EQ(table.records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(table.records[i].values[static_cast<size_t>(cases[i].field)], cases[i].value) << cases[i].what;
}

}  // namespace
