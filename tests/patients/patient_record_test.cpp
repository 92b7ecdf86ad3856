// Decoding of CLIENTS.DAT blocks and the shared text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "patients/patient_record.h"
#include "platform/platform.h"

namespace {

// A patient block, in use, built field by field at the file's own offsets.
struct Block {
    uint8_t bytes[1024];

    Block()
    {
        std::memset(bytes, 0, sizeof bytes);
        bytes[0x05] = 0x80;
        bytes[0x06] = 0x01;
    }
    Block& Number(int32_t n)
    {
        for (int i = 0; i < 4; ++i)
            bytes[0x0C + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
        return *this;
    }
    Block& Text(size_t offset, size_t width, const std::string& text, char pad = ' ')
    {
        std::memset(bytes + offset, pad, width);
        std::memcpy(bytes + offset, text.data(), text.size());
        return *this;
    }
    Block& Nom(const std::string& text) { return Text(0x13, 20, text); }
};

class TodayIs {
public:
    TodayIs(int year, int month, int day) : date_{year, month, day} { platform::SetTodayForTests(&date_); }
    ~TodayIs() { platform::SetTodayForTests(nullptr); }

private:
    platform::Date date_;
};

TEST(PatientBlock, InUseNeedsFlagAndAStatusOtherThanZeroOrFF)
{
    struct Case {
        uint8_t flags, status;
        bool inUse;
    } cases[] = {
        {0x80, 0x01, true}, {0xFF, 0x7F, true}, {0x80, 0xFE, true},
        {0x80, 0xFF, false}, {0x80, 0x00, false}, {0x7F, 0x01, false}, {0x00, 0x01, false},
    };
    for (const Case& c : cases) {
        Block b;
        b.bytes[0x05] = c.flags;
        b.bytes[0x06] = c.status;
        EXPECT_EQ(PatientBlockInUse(b.bytes), c.inUse) << int(c.flags) << " " << int(c.status);
    }
}

TEST(PatientBlock, HeaderCountsAreLittleEndian16Bit)
{
    uint8_t header[1024] = {};
    header[0x1C] = 0x34;
    header[0x1D] = 0x12;
    header[0x20] = 0xFF;
    header[0x21] = 0xFF;
    EXPECT_EQ(HeaderPatientCount(header), 0x1234);
    EXPECT_EQ(HeaderBlockCount(header), 0xFFFF);
}

TEST(DecodePatientRecord, NumberTextAndSevenDigitCode)
{
    struct Case {
        int32_t number;
        const char* text;
        const char* numero;  // null when decoding fails
    } cases[] = {
        {0, "0", "D0000000"},
        {123, "123", "D0000123"},
        {9999999, "9999999", "D9999999"},
        {-12, "-12", "D0000-12"},
        {-999999, "-999999", "D-999999"},
        {10000000, "10000000", nullptr},
        {-1000000, "-1000000", nullptr},
        {INT32_MIN, "-2147483648", nullptr},
    };
    for (const Case& c : cases) {
        Block b;
        b.Number(c.number).Nom("Dupont");
        PatientRecord record;
        std::memset(&record, 0xAB, sizeof record);
        PatientRecord untouched = record;
        char text[kNumberTextSize];
        bool ok = DecodePatientRecord(b.bytes, &record, text);
        EXPECT_STREQ(text, c.text);
        if (c.numero) {
            EXPECT_TRUE(ok) << c.number;
            EXPECT_STREQ(record.numero, c.numero);
        } else {
            EXPECT_FALSE(ok) << c.number;
            EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << "record changed for " << c.number;
        }
    }
}

TEST(DecodePatientRecord, EveryFieldTakesExactlyItsWidthFromItsOffset)
{
    Block b;
    std::memset(b.bytes + 0x07, '#', sizeof b.bytes - 0x07 - 3);  // neighbours of every field
    b.Number(77);
    b.Text(0x10, 3, "Mme");
    b.Text(0x13, 20, "NNNNNNNNNNNNNNNNNNNn");
    b.Text(0x27, 20, "PPPPPPPPPPPPPPPPPPPp");
    b.Text(0xAC, 30, "11111111111111111111111111111a");
    b.Text(0xCA, 30, "22222222222222222222222222222b");
    b.Text(0xE8, 5, "7501c");
    b.Text(0xED, 30, "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVv");
    b.Text(0x10B, 18, "TTTTTTTTTTTTTTTTTt");
    b.Text(0x11D, 18, "UUUUUUUUUUUUUUUUUu");
    b.Text(0x140, 15, "SSSSSSSSSSSSSSs");
    b.bytes[0x198] = 0xE8;  // 750312
    b.bytes[0x199] = 0x72;
    b.bytes[0x19A] = 0x0B;

    PatientRecord r;
    char text[kNumberTextSize];
    ASSERT_TRUE(DecodePatientRecord(b.bytes, &r, text));
    EXPECT_STREQ(r.numero, "N0000077");
    EXPECT_STREQ(r.titre, "Mme");
    EXPECT_STREQ(r.nom, "NNNNNNNNNNNNNNNNNNNn");
    EXPECT_STREQ(r.prenom, "PPPPPPPPPPPPPPPPPPPp");
    EXPECT_STREQ(r.adresse1, "11111111111111111111111111111a");
    EXPECT_STREQ(r.adresse2, "22222222222222222222222222222b");
    EXPECT_STREQ(r.codePostal, "7501c");
    EXPECT_STREQ(r.ville, "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVv");
    EXPECT_STREQ(r.tel1, "TTTTTTTTTTTTTTTTTt");
    EXPECT_STREQ(r.tel2, "UUUUUUUUUUUUUUUUUu");
    EXPECT_STREQ(r.secu, "SSSSSSSSSSSSSSs");
    const uint8_t date[4] = {0xE8, 0x72, 0x0B, 0x00};
    EXPECT_EQ(std::memcmp(r.dateNaissance, date, 4), 0);
    EXPECT_EQ(BirthDateValue(r), 750312u);
}

TEST(DecodePatientRecord, NameIsTrimmedAndItsFirstByteStartsTheCode)
{
    struct Case {
        const char* stored;
        const char* nom;
        char initial;
    } cases[] = {
        {"  Dupont   ", "Dupont", 'D'},
        {"dupont", "dupont", 'd'},
        {"2B Conseil", "2B Conseil", '2'},
        {"'t Hooft", "'t Hooft", '\''},
        {"\xC9luard", "\xC9luard", '\xC9'},
        {"                    ", "", '\0'},
    };
    for (const Case& c : cases) {
        Block b;
        b.Number(123).Nom(c.stored).Text(0x27, 20, "  Jean");
        PatientRecord r;
        char text[kNumberTextSize];
        ASSERT_TRUE(DecodePatientRecord(b.bytes, &r, text));
        EXPECT_STREQ(r.nom, c.nom);
        EXPECT_EQ(r.numero[0], c.initial) << c.stored;
        EXPECT_EQ(std::memcmp(r.numero + 1, "0000123", 8), 0) << "digits stay behind an empty initial";
        EXPECT_STREQ(r.prenom, "  Jean              ") << "only the last name is trimmed here";
    }
}

TEST(DecodePatientRecord, ZeroByteEndsAFieldEarly)
{
    Block b;
    b.Number(1).Nom("Nul").Text(0x27, 20, std::string("Ann\0e-Sophie", 12), '\0').Text(0xED, 30, "", '\0');
    PatientRecord r;
    char text[kNumberTextSize];
    ASSERT_TRUE(DecodePatientRecord(b.bytes, &r, text));
    EXPECT_STREQ(r.prenom, "Ann");
    EXPECT_STREQ(r.ville, "");
}

TEST(TextHelpers, TrimText)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  A B \r\n", "A B"},
        {"\r\nA", "\r\nA"},   // only blanks are skipped at the start
        {"A\r\n \r", "A"},
        {"A \tB ", "A \tB"},  // tabs stay
        {"A\t ", "A\t"},
        {"    ", ""},
        {"", ""},
        {"\xE9t\xE9  ", "\xE9t\xE9"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        TrimText(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(TextHelpers, KeepDigits)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"01.23 45-67/89", "0123456789"},
        {"(+33) 1 a2b3", "33123"},
        {"n/a", ""},
        {"\xB2\xB3" "1\xBD", "1"},  // superscripts and fractions are not ASCII digits
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        KeepDigits(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(TextHelpers, ExpandBirthDateCenturyAgainstToday)
{
    struct Case {
        platform::Date today;
        uint32_t value;
        const char* century;
        const char* digits;
    } cases[] = {
        {{1975, 3, 12}, 750312, "19", "750312"},
        {{1975, 3, 11}, 750312, "18", "750312"},
        {{1998, 6, 15}, 990101, "18", "990101"},
        {{1998, 6, 15}, 980615, "19", "980615"},
        {{1998, 6, 15}, 101, "19", "000101"},
        {{1998, 6, 15}, 1750312, "18", "750312"},  // seven digits keep the last six
        // From 2000 on, the year within the current century decides.
        {{2026, 2, 15}, 50312, "20", "050312"},
        {{2026, 2, 15}, 260215, "20", "260215"},
        {{2026, 2, 15}, 260216, "19", "260216"},
        {{2026, 2, 15}, 750312, "19", "750312"},
        {{2000, 1, 1}, 101, "20", "000101"},
        {{2000, 1, 1}, 102, "19", "000102"},
    };
    for (const Case& c : cases) {
        TodayIs today(c.today.year, c.today.month, c.today.day);
        ExpandedBirthDate d = ExpandBirthDate(c.value);
        EXPECT_STREQ(d.century, c.century) << c.value << " on " << c.today.year;
        EXPECT_STREQ(d.digits, c.digits) << c.value;
    }
}

}  // namespace
