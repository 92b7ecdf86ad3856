// The source patient file CLIENTS.DAT: fixed 1024-byte blocks, block 0 the
// header, blocks 1..count one patient slot each. This header gives the block
// layout, the record one block decodes into, and the text helpers shared by
// the two target writers.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kPatientBlockSize = 1024;

// Header block fields (little-endian, unsigned 16-bit).
inline constexpr size_t kHeaderPatientCount = 0x1C;
inline constexpr size_t kHeaderBlockCount = 0x20;

// Patient block fields: offset and width in bytes.
struct PatientField {
    size_t offset;
    size_t width;
};
inline constexpr size_t kBlockStatusFlags = 0x05;   // bit 0x80: slot in use
inline constexpr size_t kBlockStatusByte = 0x06;    // 0x00 and 0xFF: no patient
inline constexpr size_t kBlockNumber = 0x0C;        // signed 32-bit
inline constexpr PatientField kFieldTitre{0x10, 3};
inline constexpr PatientField kFieldNom{0x13, 20};
inline constexpr PatientField kFieldPrenom{0x27, 20};
inline constexpr PatientField kFieldAdresse1{0xAC, 30};
inline constexpr PatientField kFieldAdresse2{0xCA, 30};
inline constexpr PatientField kFieldCodePostal{0xE8, 5};
inline constexpr PatientField kFieldVille{0xED, 30};
inline constexpr PatientField kFieldTel1{0x10B, 18};
inline constexpr PatientField kFieldTel2{0x11D, 18};
inline constexpr PatientField kFieldSecu{0x140, 15};
inline constexpr PatientField kFieldBirthDate{0x198, 3};  // unsigned 24-bit, decimal YYMMDD

// One patient as the target writers see it: zero-terminated Windows-1252
// texts in fixed slots. The writers trim and reduce the texts in place.
struct PatientRecord {
    char numero[9];        // first character of the trimmed name + 7 digits
    char titre[4];
    char nom[21];          // trimmed
    char prenom[21];
    char adresse1[31];
    char adresse2[31];
    char codePostal[6];
    char ville[31];
    char tel1[19];
    char tel2[19];
    char secu[16];
    uint8_t dateNaissance[4];  // the three stored bytes, then a zero
};

// Longest decimal text of a signed 32-bit number, with its terminator.
inline constexpr size_t kNumberTextSize = 12;

uint16_t HeaderPatientCount(const uint8_t* header);
uint16_t HeaderBlockCount(const uint8_t* header);

// True when the block holds a patient: flag 0x80 set, status neither 0x00 nor 0xFF.
bool PatientBlockInUse(const uint8_t* block);

// Decodes one in-use block. Always fills numberText with the patient number in
// decimal. Returns false, leaving the record untouched, when that text is
// longer than 7 characters; true after filling every field.
bool DecodePatientRecord(const uint8_t* block, PatientRecord* record, char (&numberText)[kNumberTextSize]);

// The stored birth date value b0 + 256 b1 + 65536 b2; 0 means unknown.
uint32_t BirthDateValue(const PatientRecord& record);

// Removes leading blanks and the trailing run of blanks, CR and LF, in place.
void TrimText(char* text);
// Keeps only the ASCII digits, in place.
void KeepDigits(char* text);

struct ExpandedBirthDate {
    char century[3];  // "19", "20", "18"...
    char digits[7];   // YYMMDD: the value modulo 1,000,000 with leading zeros
};
// Century and date digits of a non-zero stored value, against today's date.
ExpandedBirthDate ExpandBirthDate(uint32_t value);
