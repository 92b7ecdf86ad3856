// The VEXA file, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "patients/vexa_writer.h"
#include "platform/platform.h"
#include "tests/patients/scratch.h"
#include "tests/support/recording_window.h"

namespace {

const std::string kHeader = "\x1B" "A\r0\r1\rTavro\rTavro Pellumar\r0\r\x1B" "B\r\x1B" "C\r";
const std::string kTrailer = "\x1B" "D\r\x1B" "E\r\x1B" "F\r\x1B" "G\r\x1B" "J\r\x1B" "K\r";

PatientRecord EmptyRecord()
{
    PatientRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

template <size_t N>
void Set(char (&slot)[N], const char* text)
{
    std::strncpy(slot, text, N - 1);
    slot[N - 1] = '\0';
}

class VexaFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ScratchDir("vexa") + "PATIENTS.TXT";
        stream_ = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(stream_, nullptr);
    }
    // Closes the stream and returns the file's bytes.
    std::string Bytes()
    {
        std::fclose(stream_);
        stream_ = nullptr;
        return ReadWholeFile(path_);
    }
    void TearDown() override
    {
        if (stream_)
            std::fclose(stream_);
    }

    std::string path_;
    std::FILE* stream_ = nullptr;
    RecordingWindow window_;
};

TEST_F(VexaFile, FileWithoutPatientsIsHeaderThenTrailer)
{
    WriteVexaHeader(stream_);
    EXPECT_EQ(WriteVexaTrailer(window_, stream_), 0);
    EXPECT_EQ(Bytes(), kHeader + kTrailer);
    EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(VexaFile, FullPatientGivesSeventeenLinesFromTrimmedAndReducedFields)
{
    platform::Date today{2026, 2, 15};
    platform::SetTodayForTests(&today);
    PatientRecord r = EmptyRecord();
    Set(r.numero, "D0000123");
    Set(r.titre, "Mme");
    Set(r.nom, "Dupont");
    Set(r.prenom, "  H\xE9l\xE8ne   ");
    Set(r.adresse1, " 12 rue des Lilas       ");
    Set(r.adresse2, "B\xE2timent B   ");
    Set(r.codePostal, "75011");
    Set(r.ville, "Saint-R\xE9my-de-Provence-sur-Mer");  // 30 characters, written whole
    Set(r.tel1, "01.23.45.67.89");
    Set(r.tel2, "(+33) 1 a");
    Set(r.secu, " 2750312345678 ");
    r.dateNaissance[0] = 0xE8;  // 750312
    r.dateNaissance[1] = 0x72;
    r.dateNaissance[2] = 0x0B;

    EXPECT_EQ(WriteVexaPatient(window_, &r, stream_), 0);
    platform::SetTodayForTests(nullptr);
    EXPECT_EQ(Bytes(), "#PTNDupont\r#PTPH\xE9l\xE8ne\r#PTCD0000123\r#PTGMme\r#PTD19750312\r#PTI2750312345678\r"
                       "#PTB\r#PTM\r#PDS\r#PDD\r#AA112 rue des Lilas\r#AA2B\xE2timent B\r#ACP75011\r"
                       "#AVISaint-R\xE9my-de-Provence-sur-Mer\r#ATD0123456789\r#ATT331\r#ATP\r");
    EXPECT_STREQ(r.tel1, "0123456789") << "the record is reduced in place";
    EXPECT_STREQ(r.prenom, "H\xE9l\xE8ne");
}

TEST_F(VexaFile, PatientWithOnlyNameAndNumberStillHasEveryLine)
{
    PatientRecord r = EmptyRecord();
    Set(r.numero, "D0000123");
    Set(r.nom, "Dupont");
    EXPECT_EQ(WriteVexaPatient(window_, &r, stream_), 0);
    EXPECT_EQ(Bytes(), "#PTNDupont\r#PTP\r#PTCD0000123\r#PTGM\r#PTD\r#PTI\r#PTB\r#PTM\r#PDS\r#PDD\r"
                       "#AA1\r#AA2\r#ACP\r#AVI\r#ATD\r#ATT\r#ATP\r");
}

TEST_F(VexaFile, TitleAndBirthDateLines)
{
    platform::Date today{1998, 6, 15};
    platform::SetTodayForTests(&today);
    struct Case {
        const char* titre;
        uint32_t birth;
        const char* lines;  // the PTG and PTD lines
    } cases[] = {
        {"Mme", 0, "#PTGMme\r#PTD\r"},
        {"Mle", 750312, "#PTGMelle\r#PTD19750312\r"},
        {"mme", 101, "#PTGM\r#PTD19000101\r"},
        {"Mll", 990101, "#PTGM\r#PTD18990101\r"},
        {"Mr", 980615, "#PTGM\r#PTD19980615\r"},
        {"   ", 1, "#PTGM\r#PTD19000001\r"},
    };
    for (const Case& c : cases) {
        PatientRecord r = EmptyRecord();
        Set(r.titre, c.titre);
        r.dateNaissance[0] = static_cast<uint8_t>(c.birth);
        r.dateNaissance[1] = static_cast<uint8_t>(c.birth >> 8);
        r.dateNaissance[2] = static_cast<uint8_t>(c.birth >> 16);
        WriteVexaPatient(window_, &r, stream_);
    }
    platform::SetTodayForTests(nullptr);
    std::string bytes = Bytes();
    std::string seen;
    for (size_t at = 0; (at = bytes.find("#PTG", at)) != std::string::npos; ++at)
        seen += bytes.substr(at, bytes.find("#PTI", at) - at);
    std::string expected;
    for (const Case& c : cases)
        expected += c.lines;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
}

TEST_F(VexaFile, WriteFailuresShowTheStopBoxAndReport)
{
    // A stream open for reading refuses every write, as a full disk would.
    std::fclose(stream_);
    stream_ = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(stream_, nullptr);
    PatientRecord r = EmptyRecord();
    Set(r.nom, "Dupont");
    EXPECT_EQ(WriteVexaPatient(window_, &r, stream_), -1);
    EXPECT_EQ(WriteVexaTrailer(window_, stream_), -1);
    RecordedBox box{"Erreur en \xE9" "criture du fichier VEXA.", "ERREUR", kMbOk | kMbIconStop};
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{box, box}));
}

}  // namespace
