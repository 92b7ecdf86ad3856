// The DBF target: the table PATIENTS.DBF with its memo file and its two index
// tags, in the form the Kalvor Windows imaging product reads, and the
// conversion of one PatientRecord into one table record.
#pragma once

#include <memory>

#include "patients/patient_record.h"
#include "run/run_window.h"
#include "xbase/table.h"

inline constexpr const char kDbfCreateError[] = "Impossible de cr\xE9" "er la table DBF";
inline constexpr const char kDbfWriteError[] = "Erreur en \xE9" "criture du fichier DBF.";

// The text image of one record: a zero-terminated slot per field, in table
// order, each of the field's length plus the terminator, except DATE (the
// ten characters DD/MM/CCYY) and INFO (up to 2047 characters).
struct SFiche {
    char numero[9];
    char nom[41];
    char prenom[31];
    char nomKj[17];
    char prenomKj[17];
    char date[15];
    char secu[32];
    char rue[33];
    char code[11];
    char ville[26];
    char tel1[21];
    char tel2[21];
    char info[2048];
    char photo[2];
};

// One binding per table field, in table order, each by field number. The
// memo binding is owned here.
struct SFieldFiche {
    explicit SFieldFiche(xbase::Table& table);

    xbase::Field numero, nom, prenom, nomKj, prenomKj, date, secu, rue, code, ville, tel1, tel2;
    std::unique_ptr<xbase::Field> info;
    xbase::Field photo;
};

class CDatabaseKX {
public:
    // Creates the table with its tags at `path` (which must not exist yet),
    // reopens it and binds its fields. When the table cannot be created or
    // reopened nothing stays on disk and IsOpen() is false.
    CDatabaseKX(RunWindow& window, const char* path);
    // Closes the table.
    ~CDatabaseKX();
    CDatabaseKX(const CDatabaseKX&) = delete;
    CDatabaseKX& operator=(const CDatabaseKX&) = delete;

    bool IsOpen() const { return fields_ != nullptr; }

    // Appends one record and writes it out with the index at once; the first
    // failure of the append or of the flush.
    xbase::Status AppendFiche(const SFiche& fiche);

private:
    RunWindow& window_;
    xbase::Table table_;
    std::unique_ptr<SFieldFiche> fields_;  // null until the table is open
};

// Converts one patient into a record of the table and appends it. Trims the
// two address lines and shortens `ville` in place. 0, or -1 after showing the
// write-error box.
int WriteDbfPatient(RunWindow& window, PatientRecord* record, CDatabaseKX& database);

// The dBASE date CCYYMMDD of a DD/MM/CCYY text; empty (eight blanks) for
// anything that is not a real calendar date, such as "00/00/0000".
void DbfDateFromText(const char* ddmmccyy, char (&out)[9]);
