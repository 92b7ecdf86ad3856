// The DBF target. Every append is flushed at once, so the table on disk holds
// every patient appended so far even if the process stops.
#include "patients/database_kx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Field numbers, from 1 in table order.
enum : int { kNumero = 1, kNom, kPrenom, kNomKj, kPrenomKj, kDate, kSecu, kRue, kCode, kVille, kTel1, kTel2,
             kInfo, kPhoto };

const xbase::FieldSpec kFiche[] = {
    {"NUMERO", 'C', 8, 0},   {"NOM", 'C', 40, 0},    {"PRENOM", 'C', 30, 0}, {"NOMKJ", 'C', 16, 0},
    {"PRENOMKJ", 'C', 16, 0}, {"DATE", 'D', 8, 0},    {"SECU", 'C', 31, 0},   {"RUE", 'C', 32, 0},
    {"CODE", 'C', 10, 0},    {"VILLE", 'C', 25, 0},  {"TEL1", 'C', 20, 0},   {"TEL2", 'C', 20, 0},
    {"INFO", 'M', 10, 0},    {"PHOTO", 'C', 1, 0},   {nullptr, 0, 0, 0},
};

// Patients by name; patients by code, for codes with a character below 'A'
// in second place (every migrated code: a letter, then digits), each code once.
const xbase::TagSpec kTags[] = {
    {"CRITERE_NOM", "NOM+PRENOM", ".NOT. DELETED()", false, false},
    {"CRITERE_NUMERO", "NUMERO", ".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'", true, false},
    {nullptr, nullptr, nullptr, false, false},
};

constexpr size_t kRueLength = 32;
constexpr size_t kVilleLength = 25;

// Copies `text` into a slot, cut to the slot's capacity.
template <size_t N>
void Put(char (&slot)[N], const char* text)
{
    size_t i = 0;
    for (; i < N - 1 && text[i]; ++i)
        slot[i] = text[i];
    slot[i] = '\0';
}

bool Digits(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

SFieldFiche::SFieldFiche(xbase::Table& table)
    : numero(table, kNumero),
      nom(table, kNom),
      prenom(table, kPrenom),
      nomKj(table, kNomKj),
      prenomKj(table, kPrenomKj),
      date(table, kDate),
      secu(table, kSecu),
      rue(table, kRue),
      code(table, kCode),
      ville(table, kVille),
      tel1(table, kTel1),
      tel2(table, kTel2),
      info(std::make_unique<xbase::Field>(table, kInfo)),
      photo(table, kPhoto)
{
}

CDatabaseKX::CDatabaseKX(RunWindow& window, const char* path) : window_(window)
{
    uintptr_t previous = window_.SetWaitCursor();
    if (xbase::Table::Create(path, kFiche, kTags) == xbase::Status::Ok) {
        if (table_.Open(path) == xbase::Status::Ok)
            fields_ = std::make_unique<SFieldFiche>(table_);
        else
            xbase::Table::Remove(path);  // a refused run leaves no table behind
    }
    window_.RestoreCursor(previous);
}

CDatabaseKX::~CDatabaseKX()
{
    fields_.reset();
    table_.Close();  // every append was flushed already
}

xbase::Status CDatabaseKX::AppendFiche(const SFiche& fiche)
{
    if (!IsOpen())
        return xbase::Status::NotOpen;
    uintptr_t previous = window_.SetWaitCursor();
    table_.AppendStart();  // a new record, not deleted, every field blank
    SFieldFiche& f = *fields_;
    f.numero.Assign(fiche.numero);
    f.nom.Assign(fiche.nom);
    f.prenom.Assign(fiche.prenom);
    f.nomKj.Assign(fiche.nomKj);
    f.prenomKj.Assign(fiche.prenomKj);
    char date[9];
    DbfDateFromText(fiche.date, date);
    f.date.Assign(date);
    f.secu.Assign(fiche.secu);
    f.rue.Assign(fiche.rue);
    f.code.Assign(fiche.code);
    f.ville.Assign(fiche.ville);
    f.tel1.Assign(fiche.tel1);
    f.tel2.Assign(fiche.tel2);
    f.info->Assign(fiche.info);
    f.photo.Assign(fiche.photo);
    xbase::Status appended = table_.Append();
    xbase::Status flushed = table_.Flush();
    window_.RestoreCursor(previous);
    return appended != xbase::Status::Ok ? appended : flushed;
}

void DbfDateFromText(const char* text, char (&out)[9])
{
    std::memset(out, ' ', 8);
    out[8] = '\0';
    if (std::strlen(text) != 10 || text[2] != '/' || text[5] != '/' || !Digits(text, 2) || !Digits(text + 3, 2) ||
        !Digits(text + 6, 4))
        return;
    int day = (text[0] - '0') * 10 + (text[1] - '0');
    int month = (text[3] - '0') * 10 + (text[4] - '0');
    int year = std::atoi(text + 6);
    if (!xbase::IsValidDate(year, month, day))
        return;
    std::memcpy(out, text + 6, 4);
    std::memcpy(out + 4, text + 3, 2);
    std::memcpy(out + 6, text, 2);
}

int WriteDbfPatient(RunWindow& window, PatientRecord* record, CDatabaseKX& database)
{
    auto fiche = std::make_unique<SFiche>();  // every slot empty
    Put(fiche->numero, record->numero);
    Put(fiche->nom, record->nom);
    Put(fiche->prenom, record->prenom);  // as read: leading blanks stay

    // Both address lines, trimmed, two blanks between them, cut to 32.
    TrimText(record->adresse1);
    TrimText(record->adresse2);
    char rue[sizeof record->adresse1 + 2 + sizeof record->adresse2];
    std::snprintf(rue, sizeof rue, "%s%s%s", record->adresse1, record->adresse2[0] ? "  " : "", record->adresse2);
    rue[kRueLength] = '\0';
    Put(fiche->rue, rue);

    Put(fiche->code, record->codePostal);
    record->ville[kVilleLength] = '\0';  // the record's own field is shortened
    Put(fiche->ville, record->ville);
    Put(fiche->tel1, record->tel1);
    Put(fiche->tel2, record->tel2);
    Put(fiche->secu, record->secu);

    uint32_t birth = BirthDateValue(*record);
    if (birth == 0) {
        Put(fiche->date, "00/00/0000");
    } else {
        ExpandedBirthDate e = ExpandBirthDate(birth);
        std::snprintf(fiche->date, sizeof fiche->date, "%c%c/%c%c/%s%c%c", e.digits[4], e.digits[5], e.digits[2],
                      e.digits[3], e.century, e.digits[0], e.digits[1]);
    }

    if (database.AppendFiche(*fiche) != xbase::Status::Ok) {
        window.MessageBox(kDbfWriteError, "ERREUR", kMbOk | kMbIconStop);
        return -1;
    }
    return 0;
}
