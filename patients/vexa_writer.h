// The VEXA import file PATIENTS.TXT: a fixed header, seventeen tagged lines
// per patient, a fixed trailer. Lines end with a single CR; values are the
// record's Windows-1252 bytes, unescaped.
#pragma once

#include <cstdio>

#include "patients/patient_record.h"
#include "run/run_window.h"

inline constexpr const char kVexaWriteError[] = "Erreur en \xE9" "criture du fichier VEXA.";

void WriteVexaHeader(std::FILE* stream);
// Trims and reduces the record's texts in place as the VEXA file takes them
// (the code among them, from which the run names the picture folder).
void ReduceVexaRecord(PatientRecord* record);
// Writes one patient, reduced first (ReduceVexaRecord), and flushes the
// stream. 0, or -1 after showing the write-error box.
int WriteVexaPatient(RunWindow& window, PatientRecord* record, std::FILE* stream);
// Writes the trailer and flushes the stream; 0, or -1 after showing the
// write-error box. The caller closes the stream in every case.
int WriteVexaTrailer(RunWindow& window, std::FILE* stream);
