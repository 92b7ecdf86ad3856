#include "xbase/expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using xbase::Expression;
using xbase::ExprType;
using xbase::FieldLayout;

// NUMERO C8, NOM C40, PRENOM C30, DATE D8, INFO M10 after the deletion flag.
std::vector<FieldLayout> Fields()
{
    return {
        {"NUMERO", 'C', 1, 8},
        {"NOM", 'C', 9, 40},
        {"PRENOM", 'C', 49, 30},
        {"DATE", 'D', 79, 8},
        {"INFO", 'M', 87, 10},
    };
}

std::vector<uint8_t> Record(const char* numero, const char* nom, const char* prenom, bool deleted = false)
{
    std::vector<uint8_t> r(97, ' ');
    r[0] = deleted ? '*' : ' ';
    std::memcpy(&r[1], numero, std::strlen(numero));
    std::memcpy(&r[9], nom, std::strlen(nom));
    std::memcpy(&r[49], prenom, std::strlen(prenom));
    return r;
}

TEST(ExpressionParse, AcceptsTheSubsetAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        bool accepted;
        ExprType type;
        uint16_t length;  // text expressions only
    } cases[] = {
        {"NOM+PRENOM", true, ExprType::Text, 70},
        {"NUMERO", true, ExprType::Text, 8},
        {"nom + Prenom", true, ExprType::Text, 70},
        {"'ABC'", true, ExprType::Text, 3},
        {"\"x\"+NOM", true, ExprType::Text, 41},
        {"SUBSTR(NUMERO,2,1)", true, ExprType::Text, 1},
        {"SUBSTR(NOM+PRENOM, 39, 5)", true, ExprType::Text, 5},
        {"SUBSTR(NUMERO,7,5)", true, ExprType::Text, 2},  // cut at the end of the text
        {"SUBSTR(NUMERO,9,1)", true, ExprType::Text, 0},
        {".NOT. DELETED()", true, ExprType::Logical, 0},
        {".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'", true, ExprType::Logical, 0},
        {".not. deleted() .and. substr(numero,2,1)<'A'", true, ExprType::Logical, 0},
        {"(.NOT. DELETED()) .AND. (NUMERO < 'M')", true, ExprType::Logical, 0},
        {".NOT. .NOT. DELETED()", true, ExprType::Logical, 0},
        {"NOM = 'DUPONT'", true, ExprType::Logical, 0},
        {"NOM <> 'A'", true, ExprType::Logical, 0},
        {"NOM # 'A'", true, ExprType::Logical, 0},
        {"NOM != 'A'", true, ExprType::Logical, 0},
        {"NOM <= PRENOM", true, ExprType::Logical, 0},
        {"NOM >= 'A'", true, ExprType::Logical, 0},
        {"NOM > 'A'", true, ExprType::Logical, 0},
        {"", false, ExprType::Text, 0},
        {"   ", false, ExprType::Text, 0},
        {"NOM+", false, ExprType::Text, 0},
        {"NOM PRENOM", false, ExprType::Text, 0},
        {"NOM+PRENOM)", false, ExprType::Text, 0},
        {"(NOM", false, ExprType::Text, 0},
        {"UPPER(NOM)", false, ExprType::Text, 0},
        {"DTOS(DATE)", false, ExprType::Text, 0},
        {"RECNO()", false, ExprType::Text, 0},
        {"DATE", false, ExprType::Text, 0},  // date field: needs a conversion function
        {"INFO", false, ExprType::Text, 0},  // memo field
        {"UNKNOWN", false, ExprType::Text, 0},
        {"CLIENT->NOM", false, ExprType::Text, 0},
        {"NOM .OR. PRENOM", false, ExprType::Text, 0},
        {".NOT. DELETED() .OR. NOM<'A'", false, ExprType::Text, 0},
        {".T.", false, ExprType::Text, 0},
        {"NUMERO+DELETED()", false, ExprType::Text, 0},  // text plus logical
        {".NOT. NOM", false, ExprType::Text, 0},  // .NOT. of a text
        {"NOM .AND. .NOT. DELETED()", false, ExprType::Text, 0},
        {"DELETED() < 'A'", false, ExprType::Text, 0},
        {"DELETED", false, ExprType::Text, 0},
        {"DELETED(1)", false, ExprType::Text, 0},
        {"SUBSTR(NUMERO,0,1)", false, ExprType::Text, 0},
        {"SUBSTR(NUMERO,2)", false, ExprType::Text, 0},
        {"SUBSTR(NUMERO,'2',1)", false, ExprType::Text, 0},
        {"SUBSTR(NUMERO,2,0)", false, ExprType::Text, 0},
        {"SUBSTR(DELETED(),1,1)", false, ExprType::Text, 0},
        {"NOM == 'A'", false, ExprType::Text, 0},
        {"NOM < 5", false, ExprType::Text, 0},
        {"NOM $ 'ABC'", false, ExprType::Text, 0},
        {"'unterminated", false, ExprType::Text, 0},
        {"[ABC]", false, ExprType::Text, 0},
        {"NOM<'A' .AND. NOM", false, ExprType::Text, 0},
        {"!DELETED()", false, ExprType::Text, 0},
        {"NOM=", false, ExprType::Text, 0},
    };
    for (const Case& c : cases) {
        Expression e;
        ASSERT_EQ(e.Parse(c.text, Fields()), c.accepted) << c.text;
        if (!c.accepted)
            continue;
        EXPECT_EQ(e.Type(), c.type) << c.text;
        if (c.type == ExprType::Text) {
            EXPECT_EQ(e.Length(), c.length) << c.text;
        }
    }
}

TEST(ExpressionParse, RefusesNestingBeyondItsDepth)
{
    std::string deep = std::string(200, '(') + "NOM" + std::string(200, ')');
    Expression e;
    EXPECT_FALSE(e.Parse(deep.c_str(), Fields()));
    EXPECT_TRUE(e.Parse("((((NOM))))", Fields()));
}

TEST(ExpressionEvaluate, TextValues)
{
    auto record = Record("D0000123", "DUPONT", "  Jean");
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {"NUMERO", "D0000123"},
        {"SUBSTR(NUMERO,2,1)", "0"},
        {"SUBSTR(NUMERO,7,5)", "23"},
        {"'<'+SUBSTR(NOM,1,3)+'>'", "<DUP>"},
        {"SUBSTR(NOM+PRENOM,39,6)", "    Je"},  // NOM's last two blanks, then PRENOM
        {"NOM+PRENOM", std::string("DUPONT") + std::string(34, ' ') + "  Jean" + std::string(24, ' ')},
    };
    for (const Case& c : cases) {
        Expression e;
        ASSERT_TRUE(e.Parse(c.text, Fields())) << c.text;
        std::string out(e.Length(), '?');
        e.EvaluateText(record.data(), reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(ExpressionEvaluate, LogicalValues)
{
    const char* nameFilter = ".NOT. DELETED()";
    const char* codeFilter = ".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'";
    struct Case {
        const char* text;
        const char* numero;
        bool deleted;
        bool value;
    } cases[] = {
        {nameFilter, "D0000123", false, true},
        {nameFilter, "D0000123", true, false},
        {codeFilter, "D0000123", false, true},
        {codeFilter, "D0000123", true, false},
        {codeFilter, "DE000123", false, false},  // a letter in second place
        {codeFilter, "D@000123", false, true},   // '@' sorts before 'A'
        {codeFilter, "DA000123", false, false},
        {codeFilter, "D", false, true},          // a blank in second place
        {codeFilter, "D\xE9" "000123", false, false},  // bytes above 0x7F sort after 'A'
        {"NOM = 'DUP'", "", false, true},        // over the right text's length
        {"NOM = 'DUPONT'", "", false, true},
        {"NOM = 'DUPONTEL'", "", false, false},
        {"'DUP' = NOM", "", false, false},       // the shorter left text padded with blanks
        {"NOM # 'DUPONT'", "", false, false},
        {"NOM < 'DUQ'", "", false, true},
        {"NOM > 'DUPONS'", "", false, true},
        {"NOM <= 'DUPONT'", "", false, true},
        {"NOM >= 'DUPONU'", "", false, false},
        {"NOM > PRENOM", "", false, true},
        {"DELETED()", "", true, true},
    };
    for (const Case& c : cases) {
        Expression e;
        ASSERT_TRUE(e.Parse(c.text, Fields())) << c.text;
        auto record = Record(c.numero, "DUPONT", "  Jean", c.deleted);
        EXPECT_EQ(e.EvaluateLogical(record.data()), c.value) << c.text << " on " << c.numero;
    }
}

}  // namespace
