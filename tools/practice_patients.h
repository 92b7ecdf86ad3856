// Synthetic source patients for a sample practice: the CLIENTS.DAT block
// encoder, a deterministic stream of ordinary patients and the set of awkward
// ones. Texts are Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SourcePatient {
    int32_t number = 0;
    std::string titre, nom, prenom, adresse1, adresse2, codePostal, ville, tel1, tel2, secu;
    uint32_t birthDate = 0;     // stored value, decimal YYMMDD; 0 when unknown
    uint8_t statusFlags = 0x80;  // bit 0x80: slot in use
    uint8_t statusByte = 0x01;   // 0x00 and 0xFF: no patient
    bool zeroPadded = false;     // fields padded with zero bytes instead of blanks

    bool InUse() const { return (statusFlags & 0x80) && statusByte != 0x00 && statusByte != 0xFF; }
};

inline constexpr int kMaxSourceBlocks = 65535;  // the header's block count is 16-bit

void EncodeHeaderBlock(uint16_t patientCount, uint16_t blockCount, uint8_t* block);
// Texts longer than their field are cut to its width.
void EncodePatientBlock(const SourcePatient& patient, uint8_t* block);

// The ordinary patient of slot `index` (0-based): the same index always gives
// the same patient. Every tenth slot holds a deleted or empty entry.
SourcePatient SyntheticPatient(int index);
// Patients that exercise every rule of the decoding and the writers.
std::vector<SourcePatient> TrickyPatients();

// Writes CLIENTS.DAT block by block, so a large practice needs no memory.
class ClientsDatWriter {
public:
    ~ClientsDatWriter();
    bool Open(const std::string& path);
    bool Add(const SourcePatient& patient);
    // Writes the header: patientCount < 0 takes the number of in-use blocks.
    bool Close(int patientCount = -1);
    int Blocks() const { return blocks_; }
    int InUse() const { return inUse_; }

private:
    std::FILE* file_ = nullptr;
    int blocks_ = 0;
    int inUse_ = 0;
};

bool WriteClientsDat(const std::string& path, const std::vector<SourcePatient>& patients, int patientCount = -1);
