// What PATIENTS.DBF must hold for generated source patients, worked out here
// from the patients' own texts with rules written for the tests: each field
// as python3-dbf gives it back (character fields blank-padded to their
// length, the date as CCYYMMDD or empty, the memo empty).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/xbase/sample_table.h"
#include "tools/practice_patients.h"

namespace dbfexpect {

struct FieldDef {
    const char* name;
    char type;
    int length;
};

inline const FieldDef kFields[14] = {
    {"NUMERO", 'C', 8}, {"NOM", 'C', 40},  {"PRENOM", 'C', 30}, {"NOMKJ", 'C', 16}, {"PRENOMKJ", 'C', 16},
    {"DATE", 'D', 8},   {"SECU", 'C', 31}, {"RUE", 'C', 32},    {"CODE", 'C', 10},  {"VILLE", 'C', 25},
    {"TEL1", 'C', 20},  {"TEL2", 'C', 20}, {"INFO", 'M', 10},   {"PHOTO", 'C', 1},
};

// The field as the source block stores it: cut to its width, ending at a zero byte.
inline std::string Stored(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    return s.substr(0, s.find('\0'));
}

inline std::string Trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\r' || s[end - 1] == '\n'))
        --end;
    return s.substr(0, end);
}

inline bool RealDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// CCYYMMDD of a stored YYMMDD value on `today`: a two-digit year after
// today's within the current century belongs to the century before. Empty
// when unknown or not a real date.
inline std::string Date(uint32_t value, platform::Date today)
{
    if (value == 0)
        return "";
    uint32_t yymmdd = value % 1000000u;
    uint32_t todayNumber = static_cast<uint32_t>((today.year % 100) * 10000 + today.month * 100 + today.day);
    int century = today.year / 100 - (value > todayNumber ? 1 : 0);
    int year = century * 100 + static_cast<int>(yymmdd / 10000);
    int month = static_cast<int>(yymmdd / 100 % 100), day = static_cast<int>(yymmdd % 100);
    if (!RealDate(year, month, day))
        return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
}

inline std::string Code(const SourcePatient& p)
{
    std::string nom = Trimmed(Stored(p.nom, 20));
    if (nom.empty())
        return "";  // the code starts with the name's terminator
    std::string number = std::to_string(p.number);
    return nom.substr(0, 1) + std::string(7 - number.size(), '0') + number;
}

// The fourteen values of one patient's record.
inline std::vector<std::string> Row(const SourcePatient& p, platform::Date today)
{
    using sample::Pad;
    std::string a1 = Trimmed(Stored(p.adresse1, 30)), a2 = Trimmed(Stored(p.adresse2, 30));
    std::string rue = a2.empty() ? a1 : a1 + "  " + a2;
    return {
        Pad(Code(p), 8),
        Pad(Trimmed(Stored(p.nom, 20)), 40),
        Pad(Stored(p.prenom, 20), 30),
        Pad("", 16),
        Pad("", 16),
        Date(p.birthDate, today),
        Pad(Stored(p.secu, 15), 31),
        Pad(rue, 32),
        Pad(Stored(p.codePostal, 5), 10),
        Pad(Stored(p.ville, 30), 25),
        Pad(Stored(p.tel1, 18), 20),
        Pad(Stored(p.tel2, 18), 20),
        "",
        Pad("", 1),
    };
}

// The tag rows of the in-use patients, in table order.
inline std::vector<sample::Row> TagRows(const std::vector<SourcePatient>& patients)
{
    std::vector<sample::Row> rows;
    for (const SourcePatient& p : patients) {
        if (!p.InUse())
            continue;
        sample::Row r;
        r.numero = Code(p);
        r.nom = Trimmed(Stored(p.nom, 20));
        r.prenom = Stored(p.prenom, 20);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace dbfexpect
