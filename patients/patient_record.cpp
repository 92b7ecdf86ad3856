// Decoding of CLIENTS.DAT blocks into PatientRecord, and the text helpers.
// Texts are single-byte Windows-1252: one byte is one character, so the
// character stepping of the trimming and digit filters is a byte step.
#include "patients/patient_record.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t ReadI32(const uint8_t* p)
{
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

// Copies a fixed-width field and terminates it; a zero byte ends it early.
template <size_t N>
void CopyField(char (&slot)[N], const uint8_t* block, PatientField field)
{
    static_assert(N >= 1);
    size_t width = field.width < N - 1 ? field.width : N - 1;
    std::memcpy(slot, block + field.offset, width);
    slot[width] = '\0';
}

bool IsTrailingSpace(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

uint16_t HeaderPatientCount(const uint8_t* header) { return ReadU16(header + kHeaderPatientCount); }

uint16_t HeaderBlockCount(const uint8_t* header) { return ReadU16(header + kHeaderBlockCount); }

bool PatientBlockInUse(const uint8_t* block)
{
    uint8_t status = block[kBlockStatusByte];
    return (block[kBlockStatusFlags] & 0x80) != 0 && status != 0x00 && status != 0xFF;
}

bool DecodePatientRecord(const uint8_t* block, PatientRecord* record, char (&numberText)[kNumberTextSize])
{
    std::snprintf(numberText, sizeof numberText, "%d", static_cast<int>(ReadI32(block + kBlockNumber)));
    size_t length = std::strlen(numberText);
    if (length > 7)
        return false;

    // Seven digits, the number text right-aligned over the zeros (a minus sign
    // stays inside: -12 gives 0000-12); character 0 comes from the name below.
    std::memset(record->numero, '0', 8);
    std::memcpy(record->numero + 8 - length, numberText, length);
    record->numero[8] = '\0';

    CopyField(record->titre, block, kFieldTitre);
    CopyField(record->nom, block, kFieldNom);
    CopyField(record->prenom, block, kFieldPrenom);
    CopyField(record->adresse1, block, kFieldAdresse1);
    CopyField(record->adresse2, block, kFieldAdresse2);
    CopyField(record->codePostal, block, kFieldCodePostal);
    CopyField(record->ville, block, kFieldVille);
    CopyField(record->tel1, block, kFieldTel1);
    CopyField(record->tel2, block, kFieldTel2);
    CopyField(record->secu, block, kFieldSecu);
    TrimText(record->nom);
    record->numero[0] = record->nom[0];  // whatever it is, even the terminator

    std::memcpy(record->dateNaissance, block + kFieldBirthDate.offset, 3);
    record->dateNaissance[3] = 0;
    return true;
}

uint32_t BirthDateValue(const PatientRecord& record)
{
    const uint8_t* d = record.dateNaissance;
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) | (static_cast<uint32_t>(d[2]) << 16);
}

void TrimText(char* text)
{
    size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    if (lead)
        std::memmove(text, text + lead, std::strlen(text + lead) + 1);

    char* runStart = nullptr;
    for (char* p = text; *p; ++p) {
        if (!IsTrailingSpace(*p))
            runStart = nullptr;
        else if (!runStart)
            runStart = p;
    }
    if (runStart)
        *runStart = '\0';
}

void KeepDigits(char* text)
{
    char* out = text;
    for (const char* p = text; *p; ++p)
        if (*p >= '0' && *p <= '9')
            *out++ = *p;
    *out = '\0';
}

ExpandedBirthDate ExpandBirthDate(uint32_t value)
{
    ExpandedBirthDate result{};
    uint32_t digits = value % 1000000u;
    for (int i = 5; i >= 0; --i, digits /= 10)
        result.digits[i] = static_cast<char>('0' + digits % 10);

    // A two-digit year after today's date within the current century belongs
    // to the century before. Today's YYMMDD is taken within its own century,
    // so a child born in 2005 is read as 2005 and not as 1905; for any date of
    // the 1900s this is the same comparison as against (year - 1900) YYMMDD.
    platform::Date today = platform::Today();
    uint32_t todayNumber = static_cast<uint32_t>((today.year % 100) * 10000 + today.month * 100 + today.day);
    int century = today.year / 100;
    if (value > todayNumber)
        --century;
    century = (century % 100 + 100) % 100;
    result.century[0] = static_cast<char>('0' + century / 10);
    result.century[1] = static_cast<char>('0' + century % 10);
    return result;
}
