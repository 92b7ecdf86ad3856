// The console program run as the operator would: generated source practices,
// the real tavrokx binary, and every byte it leaves on its outputs and disk.
// The expected VEXA file is built here from the generated patients, with
// text rules of its own, not with the program's helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp1252_utf8.h"
#include "tests/patients/scratch.h"
#include "tkx_version.h"
#include "tools/practice_patients.h"

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome RunTavrokx(const std::string& dir, const std::string& args)
{
    std::string command = std::string("\"") + TKX_TAVROKX + "\" " + args + " >\"" + dir + "out\" 2>\"" + dir +
                          "err\" </dev/null; echo $? >\"" + dir + "status\"";
    std::system(command.c_str());
    return {std::atoi(ReadWholeFile(dir + "status").c_str()), ReadWholeFile(dir + "out"), ReadWholeFile(dir + "err")};
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The field as stored: cut to its width, ending at a zero byte.
std::string Stored(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    return s.substr(0, s.find('\0'));
}

std::string Trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(' '));
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\r' || s[end - 1] == '\n'))
        --end;
    return s.substr(0, end);
}

std::string Digits(const std::string& s)
{
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

// The seventeen lines of one generated patient, on today's date.
std::string ExpectedLines(const SourcePatient& p)
{
    std::string nom = Trimmed(Stored(p.nom, 20));
    std::string number = std::to_string(p.number);
    std::string code = nom.empty() ? "" : nom.substr(0, 1) + std::string(7 - number.size(), '0') + number;
    std::string titre = Stored(p.titre, 3);
    std::string title = titre == "Mme" ? "Mme" : titre == "Mle" ? "Melle" : "M";
    std::string date;
    if (p.birthDate != 0) {
        std::time_t now = std::time(nullptr);
        std::tm* t = std::localtime(&now);
        int year = t->tm_year + 1900;
        unsigned today = static_cast<unsigned>((year % 100) * 10000 + (t->tm_mon + 1) * 100 + t->tm_mday);
        int century = year / 100 - (p.birthDate > today ? 1 : 0);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02d%06u", century, p.birthDate % 1000000u);
        date = digits;
    }
    auto line = [](const char* tag, const std::string& value) { return std::string("#") + tag + value + "\r"; };
    return line("PTN", nom) + line("PTP", Trimmed(Stored(p.prenom, 20))) + line("PTC", code) +
           line("PTG", title) + line("PTD", date) + line("PTI", Trimmed(Stored(p.secu, 15))) + "#PTB\r#PTM\r#PDS\r#PDD\r" +
           line("AA1", Trimmed(Stored(p.adresse1, 30))) + line("AA2", Trimmed(Stored(p.adresse2, 30))) +
           line("ACP", Trimmed(Stored(p.codePostal, 5))) + line("AVI", Trimmed(Stored(p.ville, 30))) +
           line("ATD", Digits(Stored(p.tel1, 18))) + line("ATT", Digits(Stored(p.tel2, 18))) + "#ATP\r";
}

const std::string kHeader = "\x1B" "A\r0\r1\rTavro\rTavro Pellumar\r0\r\x1B" "B\r\x1B" "C\r";
const std::string kTrailer = "\x1B" "D\r\x1B" "E\r\x1B" "F\r\x1B" "G\r\x1B" "J\r\x1B" "K\r";

std::string Summary(int patients)
{
    return "\r\nNombre de patients convertis = " + std::to_string(patients) +
           "\r\nNombre d'images trait\xE9" "es = 0\r\nDont : converties = 0\r\n       \xE9" "checs     = 0\r\n";
}

class TavrokxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ScratchDir(std::string("e2e_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ + "TAVROW/DATAS");
        source_ = dir_ + "TAVROW/DATAS/CLIENTS.DAT";
        target_ = dir_ + "KALVOR GESTION/PATIENTS.TXT";
    }
    Outcome Transfer(const std::string& extra = "")
    {
        return RunTavrokx(dir_, "--source " + Quote(source_) + " --target " + Quote(target_) + extra);
    }

    std::string dir_, source_, target_;
};

TEST_F(TavrokxTest, GeneratedPracticeBecomesTheVexaFileAndItsReport)
{
    std::vector<SourcePatient> patients;
    for (int i = 0; i < 30; ++i)
        patients.push_back(SyntheticPatient(i));
    for (const SourcePatient& p : TrickyPatients())
        patients.push_back(p);
    ASSERT_TRUE(WriteClientsDat(source_, patients));

    Outcome o = Transfer();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\n");
    EXPECT_EQ(o.err, "") << "no progress display in a pipe";

    std::string expected = kHeader;
    std::string reportLines;
    int converted = 0;
    for (const SourcePatient& p : patients) {
        if (!p.InUse())
            continue;
        expected += ExpectedLines(p);
        ++converted;
        std::string nom = Trimmed(Stored(p.nom, 20));
        if (nom.empty() || nom[0] == '/')
            reportLines += "Patient n\xB0" + std::to_string(p.number) +
                           " : code patient sans initiale valide, images non transf\xE9r\xE9" "es\r\n";
    }
    expected += kTrailer;
    EXPECT_EQ(ReadWholeFile(target_), expected);
    EXPECT_EQ(ReadWholeFile(dir_ + "KALVOR GESTION/echecs.txt"), reportLines + Summary(converted));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "KALVOR GESTION/D.ZKR/D0000000"));
}

// The run stops at the patient, says how to go on and keeps its journal; a
// resume stops there again until the number is put right in CLIENTS.DAT, and
// then goes on from that patient.
TEST_F(TavrokxTest, EightCharacterNumberInterruptsUntilCorrectedThenResumeGoesOn)
{
    SourcePatient bad = SyntheticPatient(2);
    bad.number = -1000000;
    ASSERT_TRUE(WriteClientsDat(source_, {SyntheticPatient(0), bad, SyntheticPatient(1)}));
    const std::string name = Trimmed(Stored(bad.nom, 20));
    const std::string advice = "corrigez-le dans " + source_ +
                               ", puis relancez la m\xEAme commande avec --resume : le transfert reprendra \xE0 ce "
                               "patient";
    const std::string stopped =
        "[Num\xC3\xA9ro incorrect] -1000000\n[Passerelle Tavro -> KX] Transfert interrompu.\nNum\xC3\xA9ro incorrect "
        "pour le patient n\xC2\xB0-1000000 (" + name + ") : " + platform::Cp1252ToUtf8(advice.c_str()) + ".\n";
    const std::string reportLine =
        "Patient n\xB0-1000000 (" + name + ") : num\xE9ro incorrect, transfert interrompu ; " + advice + "\r\n";

    for (const char* resume : {"", " --resume"}) {
        SCOPED_TRACE(resume);
        Outcome o = Transfer(resume);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, stopped);
        EXPECT_EQ(ReadWholeFile(target_), kHeader + ExpectedLines(SyntheticPatient(0)) + kTrailer);
        EXPECT_EQ(ReadWholeFile(dir_ + "KALVOR GESTION/echecs.txt"), reportLine + Summary(1));
        EXPECT_TRUE(FileExists(target_ + ".reprise"));
    }

    bad.number = 4242;
    ASSERT_TRUE(WriteClientsDat(source_, {SyntheticPatient(0), bad, SyntheticPatient(1)}));
    Outcome o = Transfer(" --resume");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\n");
    EXPECT_EQ(ReadWholeFile(target_),
              kHeader + ExpectedLines(SyntheticPatient(0)) + ExpectedLines(bad) + ExpectedLines(SyntheticPatient(1)) +
                  kTrailer);
    EXPECT_EQ(ReadWholeFile(dir_ + "KALVOR GESTION/echecs.txt"), Summary(3));
    EXPECT_FALSE(FileExists(target_ + ".reprise"));
}

TEST_F(TavrokxTest, HeaderBoundsAndEmptyFile)
{
    ASSERT_TRUE(WriteClientsDat(source_, {SyntheticPatient(0), SyntheticPatient(1), SyntheticPatient(2)}, 1));
    Outcome o = Transfer();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(ReadWholeFile(target_),
              kHeader + ExpectedLines(SyntheticPatient(0)) + ExpectedLines(SyntheticPatient(1)) + kTrailer);

    std::filesystem::remove_all(dir_ + "KALVOR GESTION");
    ASSERT_TRUE(WriteClientsDat(source_, {}));
    o = Transfer();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(ReadWholeFile(target_), kHeader + kTrailer);
    EXPECT_EQ(ReadWholeFile(dir_ + "KALVOR GESTION/echecs.txt"), Summary(0));
}

TEST_F(TavrokxTest, RefusalsExitWithStatusTwo)
{
    struct Case {
        const char* what;
        std::string target, extra, out;
    } cases[] = {
        {"existing target", dir_ + "EXISTS.TXT", "",
         "[Passerelle Tavro -> KX] Fichier de destination existe d\xC3\xA9j\xC3\xA0\n"},
        {"uncreatable VEXA", dir_ + "no/such/PATIENTS.TXT", "",
         "[ERREUR] Impossible de cr\xC3\xA9" "er le fichier VEXA\n"},
        {"table by extension", dir_ + "no/such/PATIENTS.DBF", "",
         "[ERREUR] Impossible de cr\xC3\xA9" "er la table DBF\n"},
        {"table by option", dir_ + "no/such/PATIENTS.TXT", " --format dbf",
         "[ERREUR] Impossible de cr\xC3\xA9" "er la table DBF\n"},
    };
    ASSERT_TRUE(WriteClientsDat(source_, {SyntheticPatient(0)}));
    std::FILE* f = std::fopen((dir_ + "EXISTS.TXT").c_str(), "wb");
    std::fclose(f);
    for (const Case& c : cases) {
        target_ = c.target;
        Outcome o = Transfer(c.extra);
        EXPECT_EQ(o.status, 2) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
    EXPECT_EQ(ReadWholeFile(dir_ + "EXISTS.TXT"), "");

    source_ = dir_ + "TAVROW/DATAS/NONE.DAT";
    target_ = dir_ + "KG/PATIENTS.TXT";
    Outcome o = Transfer();
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "[Passerelle Tavro -> KX] Fichier d'origine introuvable\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "KG"));
    EXPECT_FALSE(FileExists(target_));
}

TEST_F(TavrokxTest, UsageErrorsExitWith64AndTouchNothing)
{
    ASSERT_TRUE(WriteClientsDat(source_, {SyntheticPatient(0)}));
    for (const std::string& args : {std::string(""), "--source " + Quote(source_),
                                    "--source " + Quote(source_) + " --target " + Quote(target_) + " --format csv",
                                    "--source " + Quote(source_) + " --target " + Quote(target_) + " --verbose",
                                    "--source " + Quote(source_) + " --target " + Quote(target_) + " --jobs 0",
                                    "--source " + Quote(source_) + " --target " + Quote(target_) + " --jobs 2x",
                                    std::string("--target")}) {
        Outcome o = RunTavrokx(dir_, args);
        EXPECT_EQ(o.status, 64) << args;
        EXPECT_EQ(o.out, "") << args;
        EXPECT_NE(o.err.find("usage: tavrokx"), std::string::npos) << args;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "KALVOR GESTION"));
}

TEST_F(TavrokxTest, HelpNamesEveryOptionAndExitStatusVersionGivesTheVersion)
{
    Outcome o = RunTavrokx(dir_, "--help");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    for (const char* part : {"--source", "--target", "--format dbf|vexa", "--keep-sources", "--jobs N", "--help", "--version",
                             "  0 ", "  1 ", "  2 ", "  64 "})
        EXPECT_NE(o.out.find(part), std::string::npos) << part;

    o = RunTavrokx(dir_, "--version");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tavrokx (Passerelle Tavro -> KX) " TKX_VERSION_TEXT "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "KALVOR GESTION"));
}

}  // namespace
