// The DBF target inside the transfer run: the tags of a generated practice
// (checked with the independent index walker), refusals, write failures and
// the closing of the table, observed through a recording window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patients/database_kx.h"
#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "tests/dbf/dbf_expected.h"
#include "tests/patients/scratch.h"
#include "tests/support/recording_window.h"
#include "tests/xbase/cdx_walker.h"
#include "tests/xbase/sample_table.h"
#include "tools/practice_patients.h"

namespace {

// Fails every table write once armed; the run report's stream is untouched.
class FailingWrites : public platform::ForwardingBackend {
public:
    FailingWrites() : ForwardingBackend(platform::SystemBackend()) {}
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        return !armed && ForwardingBackend::Write(h, b, c, d);
    }
    platform::FileHandle Open(const char* p, platform::OpenMode m) override
    {
        if (refuseReopen && m == platform::OpenMode::ReadWriteExisting)
            return platform::kInvalidHandle;
        return ForwardingBackend::Open(p, m);
    }
    bool armed = false;
    bool refuseReopen = false;
};

struct Walks {
    int calls = 0;
    int armAfterCall = -1;  // arms the failing backend after this call
    FailingWrites* failing = nullptr;
};
Walks* g_walks = nullptr;

int CountingWalk(::Run&, const char*, const char*)
{
    if (g_walks->calls++ == g_walks->armAfterCall)
        g_walks->failing->armed = true;
    return 0;
}

class DbfRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = ScratchDir(std::string("dbf_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ + "TAVROW" + sep + "DATAS");
        source_ = root_ + "TAVROW" + sep + "DATAS" + sep + "CLIENTS.DAT";
        targetDir_ = root_ + "KX" + sep;
        target_ = targetDir_ + "PATIENTS.DBF";
        walks_.failing = &failing_;
        g_walks = &walks_;
        platform::SetBackend(&failing_);
    }
    void TearDown() override
    {
        platform::SetBackend(nullptr);
        g_walks = nullptr;
    }

    TransferOutcome Run(const std::vector<SourcePatient>& patients)
    {
        EXPECT_TRUE(WriteClientsDat(source_, patients));
        return TransferRun(run_, source_.c_str(), target_.c_str(), kTargetDbf,
                           PictureWalks{CountingWalk, CountingWalk});
    }
    uint32_t RecordsOnDisk()
    {
        xbase::Table t;
        EXPECT_EQ(t.Open(target_.c_str()), xbase::Status::Ok) << "the run left the table closed and whole";
        return t.RecordCount();
    }
    void ExpectTags(const std::vector<SourcePatient>& patients)
    {
        std::vector<cdxwalk::Tag> tags;
        std::string error;
        ASSERT_TRUE(cdxwalk::Walk(targetDir_ + "PATIENTS.CDX", &tags, &error)) << error;
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(tags[0].name, "CRITERE_NO");
        EXPECT_EQ(tags[0].keyExpr, "NOM+PRENOM");
        EXPECT_EQ(tags[0].forExpr, ".NOT. DELETED()");
        EXPECT_EQ(tags[0].options & 0x09, 0x08);  // FOR clause, duplicates allowed
        EXPECT_EQ(tags[1].name, "CRITERE_NU");
        EXPECT_EQ(tags[1].keyExpr, "NUMERO");
        EXPECT_EQ(tags[1].forExpr, ".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'");
        EXPECT_EQ(tags[1].options & 0x09, 0x09);  // FOR clause, unique
        EXPECT_EQ(tags[0].descending + tags[1].descending, 0);
        auto rows = dbfexpect::TagRows(patients);
        EXPECT_TRUE(tags[0].keys == sample::ExpectedNameTag(rows));
        EXPECT_TRUE(tags[1].keys == sample::ExpectedCodeTag(rows));
    }

    const char sep = platform::kPathSep;
    std::string root_, source_, targetDir_, target_;
    RecordingWindow window_;
    ::Run run_{window_};
    FailingWrites failing_;
    Walks walks_;
};

TEST_F(DbfRun, GeneratedPracticeFillsBothTags)
{
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 400; ++i)
        patients.push_back(SyntheticPatient(i));
    for (const SourcePatient& p : TrickyPatients())
        patients.push_back(p);

    EXPECT_EQ(Run(patients), TransferOutcome::Completed);
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{"Transfert termin\xE9.", kAppTitle, kMbOk}}));
    EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
    EXPECT_EQ(RecordsOnDisk(), dbfexpect::TagRows(patients).size());
    ExpectTags(patients);
}

TEST_F(DbfRun, TableThatCannotBeReopenedRefusesTheRunAndLeavesNothing)
{
    failing_.refuseReopen = true;
    EXPECT_EQ(Run({SyntheticPatient(0)}), TransferOutcome::Refused);
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kDbfCreateError, "ERREUR", kMbOk | kMbIconStop}}));
    EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
    EXPECT_EQ(walks_.calls, 0);
    for (const char* file : {"PATIENTS.DBF", "PATIENTS.FPT", "PATIENTS.CDX", "echecs.txt"})
        EXPECT_FALSE(FileExists(targetDir_ + file)) << file;
}

TEST_F(DbfRun, WriteFailureInterruptsTheRunAfterTheLastPatientWritten)
{
    walks_.armAfterCall = 3;  // after the second patient's two walks
    std::vector<SourcePatient> patients = {SyntheticPatient(0), SyntheticPatient(1), SyntheticPatient(2),
                                           SyntheticPatient(3)};
    EXPECT_EQ(Run(patients), TransferOutcome::Interrupted);
    failing_.armed = false;
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kDbfWriteError, "ERREUR", kMbOk | kMbIconStop},
                                                       {"Transfert interrompu.", kAppTitle, kMbOk}}));
    EXPECT_EQ(walks_.calls, 4) << "no pictures for the patient that was not written";
    EXPECT_NE(ReadWholeFile(targetDir_ + "echecs.txt").find("Nombre de patients convertis = 2\r\n"),
              std::string::npos);
    EXPECT_EQ(RecordsOnDisk(), 2u);
    ExpectTags({patients[0], patients[1]});
}

TEST_F(DbfRun, InterruptedRunStillClosesTheTable)
{
    SourcePatient bad = SyntheticPatient(1);
    bad.number = 10000000;
    EXPECT_EQ(Run({SyntheticPatient(0), bad, SyntheticPatient(2)}), TransferOutcome::Interrupted);
    EXPECT_EQ(RecordsOnDisk(), 1u);
    ExpectTags({SyntheticPatient(0)});
}

TEST_F(DbfRun, WriterShortensTheCityAndTrimsTheAddressInTheRecord)
{
    std::filesystem::create_directories(targetDir_);
    CDatabaseKX database(window_, target_.c_str());
    ASSERT_TRUE(database.IsOpen());
    EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
    PatientRecord r{};
    std::strcpy(r.numero, "D0000001");
    std::strcpy(r.nom, "DUPONT");
    std::strcpy(r.adresse1, "  12 rue des Lilas            ");
    std::strcpy(r.adresse2, "B\xE2timent B                    ");
    std::strcpy(r.ville, "Saint-R\xE9my-de-Provence-sur-Mer");
    EXPECT_EQ(WriteDbfPatient(window_, &r, database), 0);
    EXPECT_STREQ(r.adresse1, "12 rue des Lilas");
    EXPECT_STREQ(r.adresse2, "B\xE2timent B");
    EXPECT_STREQ(r.ville, "Saint-R\xE9my-de-Provence-su");
    EXPECT_STREQ(r.numero, "D0000001") << "read again for the picture folder";
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
}

TEST(DbfDate, DayMonthYearTextBecomesTheDbaseDate)
{
    struct Case {
        const char* text;
        const char* date;
    } cases[] = {
        {"12/03/1975", "19750312"}, {"29/02/2000", "20000229"}, {"00/00/0000", "        "},
        {"29/02/1900", "        "}, {"45/13/1975", "        "}, {"31/04/1999", "        "},
        {"1/03/1975", "        "},  {"", "        "},           {"12-03-1975", "        "},
    };
    for (const Case& c : cases) {
        char out[9];
        DbfDateFromText(c.text, out);
        EXPECT_STREQ(out, c.date) << c.text;
    }
}

}  // namespace
