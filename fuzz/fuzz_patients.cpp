// Fuzz target: patient blocks of the source file through DecodePatientRecord
// and both target writers. The input is cut into the part of a block the
// decoder reads (up to the birth date), one patient per piece, at most
// kMaxPatients; each in-use block that decodes goes to the VEXA writer (a
// memory stream) and to one DBF table (in memory files), so the index sees
// many keys. Every write must succeed, since nothing here can fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/memory_files.h"
#include "patients/database_kx.h"
#include "patients/patient_record.h"
#include "patients/vexa_writer.h"
#include "tests/support/silent_window.h"

namespace {

constexpr size_t kUsedBytes = kFieldBirthDate.offset + kFieldBirthDate.width;
constexpr size_t kMaxPatients = 64;

template <size_t N>
void CheckTerminated(const char (&text)[N])
{
    if (std::memchr(text, '\0', N) == nullptr)
        std::abort();
}

void CheckRecord(const PatientRecord& r)
{
    CheckTerminated(r.numero);
    CheckTerminated(r.titre);
    CheckTerminated(r.nom);
    CheckTerminated(r.prenom);
    CheckTerminated(r.adresse1);
    CheckTerminated(r.adresse2);
    CheckTerminated(r.codePostal);
    CheckTerminated(r.ville);
    CheckTerminated(r.tel1);
    CheckTerminated(r.tel2);
    CheckTerminated(r.secu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::MemoryFiles files;
    SilentWindow window;
    char* vexaText = nullptr;
    size_t vexaSize = 0;
    std::FILE* vexa = open_memstream(&vexaText, &vexaSize);
    if (!vexa)
        return 0;
    {
        CDatabaseKX database(window, "PATIENTS.DBF");
        if (!database.IsOpen())
            std::abort();
        WriteVexaHeader(vexa);
        for (size_t at = 0, n = 0; at < size && n < kMaxPatients; at += kUsedBytes, ++n) {
            uint8_t block[kPatientBlockSize] = {};
            std::memcpy(block, data + at, size - at < kUsedBytes ? size - at : kUsedBytes);
            if (!PatientBlockInUse(block))
                continue;
            PatientRecord record;
            std::memset(&record, 0xA5, sizeof record);  // no terminator unless the decoder writes one
            char numberText[kNumberTextSize];
            std::memset(numberText, 0xA5, sizeof numberText);
            const bool decoded = DecodePatientRecord(block, &record, numberText);
            CheckTerminated(numberText);
            if (!decoded)
                continue;
            CheckRecord(record);
            PatientRecord forDbf = record;
            if (WriteVexaPatient(window, &record, vexa) != 0 || WriteDbfPatient(window, &forDbf, database) != 0)
                std::abort();
            CheckRecord(record);
            CheckRecord(forDbf);
        }
        if (WriteVexaTrailer(window, vexa) != 0 || window.boxes != 0)
            std::abort();
    }
    std::fclose(vexa);
    std::free(vexaText);
    if (files.OpenHandles() != 0)
        std::abort();
    return 0;
}
