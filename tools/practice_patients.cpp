// Sample-practice patients and their CLIENTS.DAT encoding.
#include "tools/practice_patients.h"
#include "tools/practice_hash.h"

#include <cstring>

namespace {

constexpr size_t kBlock = 1024;

struct Field {
    size_t offset, width;
};
constexpr Field kTitre{0x10, 3}, kNom{0x13, 20}, kPrenom{0x27, 20}, kAdresse1{0xAC, 30}, kAdresse2{0xCA, 30},
    kCodePostal{0xE8, 5}, kVille{0xED, 30}, kTel1{0x10B, 18}, kTel2{0x11D, 18}, kSecu{0x140, 15};

void Put(uint8_t* block, Field f, const std::string& text, bool zeroPadded)
{
    std::memset(block + f.offset, zeroPadded ? 0 : ' ', f.width);
    std::memcpy(block + f.offset, text.data(), text.size() < f.width ? text.size() : f.width);
}

void PutLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}


template <size_t N>
const char* Pick(const char* const (&list)[N], uint32_t h)
{
    return list[h % N];
}

const char* const kNoms[] = {
    "Martin", "Bernard", "Dubois", "Thomas", "Robert", "Richard", "Petit", "Durand", "Leroy", "Moreau",
    "Simon", "Laurent", "Lef\xE8vre", "Michel", ("Garc\xED" "a"), "Fran\xE7ois", "M\xFCller", "Ch\xE2telain",
    "B\xE9rang\xE8re", "\xC9tienne", ("\xC7" "elik"), ("N\x9C" "ud"), ("L\xF6wenbr\xFC" "ck"), "Da Silva", "Ng\xF4",
};
const char* const kPrenoms[] = {
    "Marie", "Jean", "H\xE9l\xE8ne", "Fran\xE7oise", "J\xE9r\xF4me", "Zo\xE9", "No\xEBl", "Ana\xEFs", "Agn\xE8s",
    "Beno\xEEt", "C\xE9line", "Ir\xE8ne", "Ren\xE9", "Jos\xE9", "Am\xE9lie", "Gr\xE9goire", "Lucas", "Emma",
};
const char* const kTitres[] = {"Mme", "Mle", "Mr ", "M  ", "Dr ", "   "};
const char* const kRues[] = {
    "rue de la Paix", "avenue des Tilleuls", "boulevard Saint-Michel", ("all\xE9" "e des Ch\xEAnes"),
    "place de l'\xC9glise", "chemin du Moulin", "impasse des Lilas", "quai de la Fosse",
};
const char* const kSecondes[] = {"", "", "", "B\xE2timent B", "R\xE9sidence Les Pins", "Escalier 3, 2\xE8me \xE9tage"};
struct Ville {
    const char* code;
    const char* nom;
};
const Ville kVilles[] = {
    {"75011", "Paris"}, {"69003", "Lyon"}, {"13001", "Marseille"}, {"44000", "Nantes"},
    {"34000", "Montpellier"}, {"59800", "Lille"}, {"06000", "Nice"}, {"29200", "Brest"},
    {"97400", "Saint-Denis"}, {"38000", "Grenoble"}, {"60200", "Compi\xE8gne"}, {"45000", ("Orl\xE9" "ans")},
};

std::string Phone(uint32_t h)
{
    char digits[11];
    std::snprintf(digits, sizeof digits, "0%01u%08u", 1 + h % 9, Mix(h) % 100000000u);
    std::string d(digits);
    switch ((h >> 8) % 4) {
    case 0:
        return d.substr(0, 2) + "." + d.substr(2, 2) + "." + d.substr(4, 2) + "." + d.substr(6, 2) + "." + d.substr(8);
    case 1:
        return d.substr(0, 2) + " " + d.substr(2, 2) + " " + d.substr(4, 2) + " " + d.substr(6, 2) + " " + d.substr(8);
    case 2:
        return "+33 " + d.substr(1, 1) + " " + d.substr(2, 4) + "-" + d.substr(6);
    default:
        return d;
    }
}

}  // namespace

void EncodeHeaderBlock(uint16_t patientCount, uint16_t blockCount, uint8_t* block)
{
    std::memset(block, 0, kBlock);
    std::memcpy(block, "TAVRO CLIENTS", 13);  // the reader looks only at the two counts
    PutLe(block + 0x1C, patientCount, 2);
    PutLe(block + 0x20, blockCount, 2);
}

void EncodePatientBlock(const SourcePatient& p, uint8_t* block)
{
    std::memset(block, 0, kBlock);
    block[0x05] = p.statusFlags;
    block[0x06] = p.statusByte;
    PutLe(block + 0x0C, static_cast<uint32_t>(p.number), 4);
    Put(block, kTitre, p.titre, p.zeroPadded);
    Put(block, kNom, p.nom, p.zeroPadded);
    Put(block, kPrenom, p.prenom, p.zeroPadded);
    Put(block, kAdresse1, p.adresse1, p.zeroPadded);
    Put(block, kAdresse2, p.adresse2, p.zeroPadded);
    Put(block, kCodePostal, p.codePostal, p.zeroPadded);
    Put(block, kVille, p.ville, p.zeroPadded);
    Put(block, kTel1, p.tel1, p.zeroPadded);
    Put(block, kTel2, p.tel2, p.zeroPadded);
    Put(block, kSecu, p.secu, p.zeroPadded);
    PutLe(block + 0x198, p.birthDate, 3);
}

SourcePatient SyntheticPatient(int index)
{
    uint32_t h = Mix(static_cast<uint32_t>(index) + 0x5EED);
    SourcePatient p;
    p.number = 1000 + index;
    p.nom = Pick(kNoms, h);
    p.prenom = Pick(kPrenoms, h >> 5);
    p.titre = Pick(kTitres, h >> 10);
    char street[40];
    std::snprintf(street, sizeof street, "%u %s", 1 + (h >> 3) % 120, Pick(kRues, h >> 13));
    p.adresse1 = street;
    p.adresse2 = Pick(kSecondes, h >> 16);
    const Ville& v = kVilles[(h >> 19) % (sizeof kVilles / sizeof kVilles[0])];
    p.codePostal = v.code;
    p.ville = v.nom;
    p.tel1 = Phone(h);
    p.tel2 = (h >> 22) % 3 == 0 ? "" : Phone(Mix(h));
    if ((h >> 24) % 8 != 0) {
        uint32_t year = 20 + (h >> 4) % 80, month = 1 + (h >> 11) % 12, day = 1 + (h >> 17) % 28;
        p.birthDate = year * 10000 + month * 100 + day;
        char secu[16];
        std::snprintf(secu, sizeof secu, "%u%02u%02u%08u", 1 + h % 2, year, month, Mix(h + 1) % 100000000u);
        p.secu = secu;
    }
    // Deleted and empty slots: flag cleared, status 0x00, status 0xFF.
    if (index % 10 == 9) {
        switch ((index / 10) % 3) {
        case 0:
            p.statusFlags = 0x00;
            break;
        case 1:
            p.statusByte = 0x00;
            break;
        default:
            p.statusByte = 0xFF;
            break;
        }
    }
    return p;
}

std::vector<SourcePatient> TrickyPatients()
{
    std::vector<SourcePatient> list;
    auto add = [&](int32_t number, const char* nom, const char* prenom) -> SourcePatient& {
        SourcePatient p;
        p.number = number;
        p.nom = nom;
        p.prenom = prenom;
        p.titre = "Mme";
        list.push_back(p);
        return list.back();
    };
    add(0, "  Dupont", "  Jean").birthDate = 750312;            // blanks around, number 0
    add(123, "de la Tour", "Am\xE9lie").titre = "mme";            // lower case: code and title
    add(9999999, "'t Hooft", "Gerard").titre = "Mll";             // apostrophe, 7 digits, not "Mle"
    add(-999999, "2B Conseil", "").titre = "Mr ";                  // digit, most negative number that fits
    add(-12, "\xC9luard", "Paul").birthDate = 101;                // accented initial, negative number
    add(4242, "                    ", "Sans nom");                // blank name: empty code
    {
        SourcePatient& p = add(4243, "Abcdefghijklmnopqrstuvwxyz", "Prenomdevingtlettres");  // cut to 20
        p.adresse1 = "123456789012345678901234567890";
        p.adresse2 = "Adresse de trente caract\xE8res!!";
        p.ville = "Saint-R\xE9my-de-Provence-sur-Mer";
        p.codePostal = "13210";
        p.tel1 = "01.23.45.67.89";
        p.tel2 = "(+33) 1-23/45 67";
        p.secu = "175031234567890";
        p.birthDate = 1750312;  // seven digits: the last six are the date
    }
    {
        SourcePatient& p = add(4244, "Nul", "");
        p.prenom = std::string("Ann\0e-Sophie", 12);  // a zero byte ends the text
        p.zeroPadded = true;
        p.tel1 = "n/a";
        p.ville = "Paris\r\n";
        p.birthDate = 991231;
    }
    add(4245, "/Oblique", "Barre").titre = "Mle";  // initial that no folder name may start with
    add(4246, "Tab\tulation", "\tIndent");
    add(4247, "Supprim\xE9", "Effac\xE9").statusFlags = 0x00;  // not in use
    add(4248, "Vide", "Statut").statusByte = 0xFF;             // not in use
    return list;
}

ClientsDatWriter::~ClientsDatWriter()
{
    if (file_)
        std::fclose(file_);
}

bool ClientsDatWriter::Open(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return false;
    uint8_t header[kBlock] = {};
    return std::fwrite(header, 1, kBlock, file_) == kBlock;  // rewritten by Close
}

bool ClientsDatWriter::Add(const SourcePatient& patient)
{
    if (!file_ || blocks_ >= kMaxSourceBlocks)
        return false;
    uint8_t block[kBlock];
    EncodePatientBlock(patient, block);
    if (std::fwrite(block, 1, kBlock, file_) != kBlock)
        return false;
    ++blocks_;
    inUse_ += patient.InUse() ? 1 : 0;
    return true;
}

bool ClientsDatWriter::Close(int patientCount)
{
    if (!file_)
        return false;
    uint8_t header[kBlock];
    EncodeHeaderBlock(static_cast<uint16_t>(patientCount < 0 ? inUse_ : patientCount), static_cast<uint16_t>(blocks_),
                      header);
    bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, kBlock, file_) == kBlock;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

bool WriteClientsDat(const std::string& path, const std::vector<SourcePatient>& patients, int patientCount)
{
    ClientsDatWriter writer;
    if (!writer.Open(path))
        return false;
    for (const SourcePatient& p : patients)
        if (!writer.Add(p))
            return false;
    return writer.Close(patientCount);
}
