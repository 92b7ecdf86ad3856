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

TEST(ExpressionParse, AcceptsTheSubsetWithTypeAndLength)
{
    struct Case {
        const char* text;
        ExprType type;
        uint16_t length;  // text expressions only
    } cases[] = {
        {"NOM+PRENOM", ExprType::Text, 70},
        {"NUMERO", ExprType::Text, 8},
        {"nom + Prenom", ExprType::Text, 70},
        {"'ABC'", ExprType::Text, 3},
        {"\"x\"+NOM", ExprType::Text, 41},
        {"SUBSTR(NUMERO,2,1)", ExprType::Text, 1},
        {"SUBSTR(NOM+PRENOM, 39, 5)", ExprType::Text, 5},
        {"SUBSTR(NUMERO,7,5)", ExprType::Text, 2},  // cut at the end of the text
        {"SUBSTR(NUMERO,9,1)", ExprType::Text, 0},
        {".NOT. DELETED()", ExprType::Logical, 0},
        {".NOT. DELETED() .AND. SUBSTR(NUMERO,2,1)<'A'", ExprType::Logical, 0},
        {".not. deleted() .and. substr(numero,2,1)<'A'", ExprType::Logical, 0},
        {"(.NOT. DELETED()) .AND. (NUMERO < 'M')", ExprType::Logical, 0},
        {".NOT. .NOT. DELETED()", ExprType::Logical, 0},
        {"NOM = 'DUPONT'", ExprType::Logical, 0},
        {"NOM <> 'A'", ExprType::Logical, 0},
        {"NOM # 'A'", ExprType::Logical, 0},
        {"NOM != 'A'", ExprType::Logical, 0},
        {"NOM <= PRENOM", ExprType::Logical, 0},
        {"NOM >= 'A'", ExprType::Logical, 0},
        {"NOM > 'A'", ExprType::Logical, 0},
    };
    for (const Case& c : cases) {
        Expression e;
        ASSERT_TRUE(e.Parse(c.text, Fields())) << c.text;
        EXPECT_EQ(e.Type(), c.type) << c.text;
        if (c.type == ExprType::Text) {
            EXPECT_EQ(e.Length(), c.length) << c.text;
        }
    }
}

TEST(ExpressionParse, RefusesEverythingOutsideTheSubset)
{
    const char* refused[] = {
        "",
        "   ",
        "NOM+",
        "NOM PRENOM",
        "NOM+PRENOM)",
        "(NOM",
        "UPPER(NOM)",
        "DTOS(DATE)",
        "RECNO()",
        "DATE",                            // date field: needs a conversion function
        "INFO",                            // memo field
        "UNKNOWN",
        "CLIENT->NOM",
        "NOM .OR. PRENOM",
        ".NOT. DELETED() .OR. NOM<'A'",
        ".T.",
        "NUMERO+DELETED()",                // text plus logical
        ".NOT. NOM",                       // .NOT. of a text
        "NOM .AND. .NOT. DELETED()",
        "DELETED() < 'A'",
        "DELETED",
        "DELETED(1)",
        "SUBSTR(NUMERO,0,1)",
        "SUBSTR(NUMERO,2)",
        "SUBSTR(NUMERO,'2',1)",
        "SUBSTR(NUMERO,2,0)",
        "SUBSTR(DELETED(),1,1)",
        "NOM == 'A'",
        "NOM < 5",
        "NOM $ 'ABC'",
        "'unterminated",
        "[ABC]",
        "NOM<'A' .AND. NOM",
        "!DELETED()",
        "NOM=",
    };
    for (const char* text : refused) {
        Expression e;
        EXPECT_FALSE(e.Parse(text, Fields())) << text;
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
