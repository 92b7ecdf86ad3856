// VEXA writer. Write failures are looked for once per patient, after its last
// line, and once after the trailer: the stream's error flag is sticky, so a
// failed flush of any earlier buffered line is caught there too. Each patient
// is flushed before the call returns: the run then moves the patient's
// pictures, which must never leave the source while the patient's lines
// could still be lost in the stream's buffer (a disk found full later).
#include "patients/vexa_writer.h"

#include <cstring>

namespace {

int ReportWriteError(RunWindow& window)
{
    window.MessageBox(kVexaWriteError, "ERREUR", kMbOk | kMbIconStop);
    return -1;
}

}  // namespace

void WriteVexaHeader(std::FILE* stream)
{
    std::fputs("\x1B" "A\r"
               "0\r"
               "1\r"
               "Tavro\r"
               "Tavro Pellumar\r"
               "0\r"
               "\x1B" "B\r"
               "\x1B" "C\r",
               stream);
}

void ReduceVexaRecord(PatientRecord* record)
{
    TrimText(record->nom);
    TrimText(record->prenom);
    TrimText(record->numero);
    TrimText(record->secu);
    TrimText(record->adresse1);
    TrimText(record->adresse2);
    TrimText(record->codePostal);
    TrimText(record->ville);
    KeepDigits(record->tel1);
    KeepDigits(record->tel2);
}

int WriteVexaPatient(RunWindow& window, PatientRecord* record, std::FILE* stream)
{
    ReduceVexaRecord(record);
    std::fprintf(stream, "#PTN%s\r", record->nom);
    std::fprintf(stream, "#PTP%s\r", record->prenom);
    std::fprintf(stream, "#PTC%s\r", record->numero);

    // Exact, case-sensitive comparison of the untrimmed title.
    if (std::strcmp(record->titre, "Mme") == 0)
        std::fputs("#PTGMme\r", stream);
    else if (std::strcmp(record->titre, "Mle") == 0)
        std::fputs("#PTGMelle\r", stream);
    else
        std::fputs("#PTGM\r", stream);

    uint32_t birth = BirthDateValue(*record);
    if (birth == 0) {
        std::fputs("#PTD\r", stream);
    } else {
        ExpandedBirthDate date = ExpandBirthDate(birth);
        std::fprintf(stream, "#PTD%s%s\r", date.century, date.digits);
    }

    std::fprintf(stream, "#PTI%s\r", record->secu);
    std::fputs("#PTB\r#PTM\r#PDS\r#PDD\r", stream);
    std::fprintf(stream, "#AA1%s\r", record->adresse1);
    std::fprintf(stream, "#AA2%s\r", record->adresse2);
    std::fprintf(stream, "#ACP%s\r", record->codePostal);
    std::fprintf(stream, "#AVI%s\r", record->ville);
    std::fprintf(stream, "#ATD%s\r", record->tel1);
    std::fprintf(stream, "#ATT%s\r", record->tel2);
    if (std::fputs("#ATP\r", stream) < 0 || std::fflush(stream) != 0 || std::ferror(stream))
        return ReportWriteError(window);
    return 0;
}

int WriteVexaTrailer(RunWindow& window, std::FILE* stream)
{
    std::fputs("\x1B" "D\r"
               "\x1B" "E\r"
               "\x1B" "F\r"
               "\x1B" "G\r"
               "\x1B" "J\r",
               stream);
    if (std::fputs("\x1B" "K\r", stream) < 0 || std::fflush(stream) != 0 || std::ferror(stream))
        return ReportWriteError(window);
    return 0;
}
