// The small xBase expression language of index keys and FOR filters: field
// names, string literals, `+`, SUBSTR(x,n,m), DELETED(), .NOT., .AND. and the
// comparison of strings. Anything else (other functions, .OR., numbers outside
// SUBSTR, date or memo fields) is refused when the expression is parsed, so a
// table never carries a tag this layer cannot keep up to date.
//
// Strings are compared as xBase does with SET EXACT OFF: byte by byte over the
// length of the right-hand text, a shorter left-hand text padded with blanks
// ("DUPONT" = "DUP" holds, "DUP" = "DUPONT" does not).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbase {

// Where a field lies in a record buffer (byte 0 is the deletion flag).
struct FieldLayout {
    char name[11];  // upper case, zero-terminated
    char type;      // 'C', 'D' or 'M'
    uint16_t offset;
    uint8_t length;
};

enum class ExprType : uint8_t { Text, Logical };

class Expression {
public:
    // Longest text value a sub-expression may have.
    static constexpr uint16_t kMaxTextLength = 1024;

    // Parses `text` against the record's fields; false when it lies outside
    // the subset or does not type-check. Names and keywords ignore case.
    bool Parse(const char* text, const std::vector<FieldLayout>& fields);

    ExprType Type() const { return nodes_.empty() ? ExprType::Logical : nodes_[root_].type; }
    // Length in bytes of a text value.
    uint16_t Length() const { return nodes_.empty() ? 0 : nodes_[root_].length; }

    // Writes the Length() bytes of a text expression's value for `record`.
    void EvaluateText(const uint8_t* record, uint8_t* out) const;
    bool EvaluateLogical(const uint8_t* record) const;

private:
    enum class Kind : uint8_t { Field, Literal, Concat, Substr, Deleted, Not, And, Compare };
    enum class CompareOp : uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

    struct Node {
        Kind kind;
        ExprType type;
        CompareOp op = CompareOp::Equal;
        uint16_t length = 0;  // text length of the value
        uint16_t offset = 0;  // Field: offset in the record; Substr: first byte taken (from 0)
        int32_t left = -1;
        int32_t right = -1;
        std::string literal;
    };

    void Text(int32_t node, const uint8_t* record, uint8_t* out) const;
    bool Logical(int32_t node, const uint8_t* record) const;

    friend class ExpressionParser;
    std::vector<Node> nodes_;
    int32_t root_ = -1;
};

}  // namespace xbase
