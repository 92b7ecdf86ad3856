// A test table shaped like the patients table (codes, names, a date and a
// memo, the two tags), generated rows, and what each tag must hold for them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/xbase/cdx_walker.h"
#include "xbase/table.h"

namespace sample {

inline const xbase::FieldSpec kFields[] = {
    {"NUMERO", 'C', 8, 0}, {"NOM", 'C', 40, 0}, {"PRENOM", 'C', 30, 0},
    {"DATE", 'D', 8, 0},   {"INFO", 'M', 10, 0}, {nullptr, 0, 0, 0},
};

inline const char kNameFilter[] = ".NOT. DELETED()";
inline const char kCodeFilter[] = ".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'";

inline const xbase::TagSpec kTags[] = {
    {"CRITERE_NOM", "NOM+PRENOM", kNameFilter, false, false},
    {"CRITERE_NUMERO", "NUMERO", kCodeFilter, true, false},
    {nullptr, nullptr, nullptr, false, false},
};

struct Row {
    std::string numero, nom, prenom, date, info;
    bool deleted = false;
};

inline std::string Pad(const std::string& s, size_t n)
{
    std::string out = s.substr(0, n);
    out.resize(n, ' ');
    return out;
}

inline std::string Code(char letter, uint32_t n)
{
    std::string digits = std::to_string(n % 10000000);
    return std::string(1, letter) + std::string(7 - digits.size(), '0') + digits;
}

// Deterministic rows: cp1252 names with many repeats, leading blanks in some
// first names, codes with a letter in second place now and then, codes that
// repeat an earlier one, some deleted records.
inline std::vector<Row> MakeRows(size_t count, uint32_t seed = 1)
{
    static const char* const kNames[] = {"DUPONT", "MARTIN", "L\xC9VY", "\xC9TIENNE", "O'BRIEN", "MULLER",
                                         "NGUYEN", "DA SILVA", "BERNARD", "petit", "Z\xFCRCHER", "ABBAS"};
    static const char* const kFirst[] = {"Jean", "Marie", "  Claire", "\xC9lodie", "Luc", "Anne-Sophie",
                                         "Beno\xEEt", "", "Fran\xE7ois", "Zo\xE9"};
    std::vector<Row> rows;
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (size_t i = 0; i < count; ++i) {
        Row r;
        r.nom = kNames[next() % 12];
        if (next() % 3 == 0)
            r.nom += " " + std::to_string(next() % 50);
        r.prenom = kFirst[next() % 10];
        r.numero = Code(r.nom[0], static_cast<uint32_t>(next() % 9000000));
        if (i % 7 == 3)
            r.numero[1] = static_cast<char>('A' + next() % 26);  // left out of the code tag
        if (i % 11 == 5 && !rows.empty())
            r.numero = rows[next() % rows.size()].numero;  // a code already taken
        r.deleted = i % 13 == 6;
        r.date = "19" + std::to_string(10 + next() % 90) + "0" + std::to_string(1 + next() % 9) + "1" +
                 std::to_string(next() % 10);
        if (i % 5 == 0)
            r.info = "Note " + std::to_string(i);
        rows.push_back(r);
    }
    return rows;
}

// Appends rows[from, to), flushing after each as the patients table does.
inline xbase::Status Fill(xbase::Table& t, const std::vector<Row>& rows, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const Row& r = rows[i];
        t.AppendStart();
        t.SetDeleted(r.deleted);
        const std::string* values[] = {&r.numero, &r.nom, &r.prenom, &r.date, &r.info};
        for (int f = 0; f < 5; ++f)
            if (xbase::Status s = t.Assign(f + 1, values[f]->c_str()); s != xbase::Status::Ok)
                return s;
        if (xbase::Status s = t.Append(); s != xbase::Status::Ok)
            return s;
        if (xbase::Status s = t.Flush(); s != xbase::Status::Ok)
            return s;
    }
    return xbase::Status::Ok;
}

inline std::vector<cdxwalk::Key> Sorted(std::vector<cdxwalk::Key> keys)
{
    std::sort(keys.begin(), keys.end(), [](const cdxwalk::Key& a, const cdxwalk::Key& b) {
        return a.bytes < b.bytes || (a.bytes == b.bytes && a.recno < b.recno);
    });
    return keys;
}

// Every record not deleted, by last name then first name.
inline std::vector<cdxwalk::Key> ExpectedNameTag(const std::vector<Row>& rows)
{
    std::vector<cdxwalk::Key> keys;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].deleted)
            keys.push_back({Pad(rows[i].nom, 40) + Pad(rows[i].prenom, 30), static_cast<uint32_t>(i + 1)});
    return Sorted(keys);
}

// Records not deleted whose code has a character below 'A' in second place;
// of several with one code, the first only.
inline std::vector<cdxwalk::Key> ExpectedCodeTag(const std::vector<Row>& rows)
{
    std::vector<cdxwalk::Key> keys;
    std::set<std::string> taken;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string code = Pad(rows[i].numero, 8);
        if (rows[i].deleted || static_cast<unsigned char>(code[1]) >= 'A' || !taken.insert(code).second)
            continue;
        keys.push_back({code, static_cast<uint32_t>(i + 1)});
    }
    return Sorted(keys);
}

// A scratch folder beside the test binary, emptied of the table's files.
class ScratchTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Os().CreateDirectory("xbase_scratch");
        std::string base = std::string("xbase_scratch") + platform::kPathSep +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dbf = base + ".DBF";
        fpt = base + ".FPT";
        cdx = base + ".CDX";
        TearDown();
    }
    void TearDown() override
    {
        for (const std::string* p : {&dbf, &fpt, &cdx})
            platform::Os().Remove(p->c_str());
    }

    std::string dbf, fpt, cdx;
};

}  // namespace sample
