// Recursive-descent parser and tree evaluator of the tag expressions.
//
//   logical := factor { ".AND." factor }
//   factor  := ".NOT." factor | compare
//   compare := concat [ ("<" | "<=" | ">" | ">=" | "=" | "<>" | "#" | "!=") concat ]
//   concat  := primary { "+" primary }
//   primary := field | 'text' | "text" | SUBSTR(concat, n, m) | DELETED() | "(" logical ")"
//
// Types are checked while parsing: "+", comparisons and SUBSTR take texts,
// .NOT. and .AND. take logical values.
#include "xbase/expression.h"

#include <cstring>

namespace xbase {

namespace {

constexpr int kMaxDepth = 32;

enum class Tok : uint8_t {
    End, Ident, Number, String, Not, And, LParen, RParen, Comma, Plus,
    Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, Bad,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier (upper case) or literal
    uint32_t number = 0;
};

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class Lexer {
public:
    explicit Lexer(const char* text) : p_(text) { Advance(); }
    const Token& Peek() const { return tok_; }
    Token Take()
    {
        Token t = tok_;
        Advance();
        return t;
    }

private:
    void Advance()
    {
        tok_ = Token{};
        while (*p_ == ' ' || *p_ == '\t')
            ++p_;
        char c = *p_;
        if (c == '\0')
            return;
        if (IsIdentStart(c)) {
            while (IsIdentStart(*p_) || IsDigit(*p_))
                tok_.text += Upper(*p_++);
            tok_.kind = Tok::Ident;
            return;
        }
        if (IsDigit(c)) {
            uint32_t v = 0;
            while (IsDigit(*p_)) {
                v = v * 10 + static_cast<uint32_t>(*p_++ - '0');
                if (v > 0xFFFF) {
                    tok_.kind = Tok::Bad;
                    return;
                }
            }
            tok_.kind = Tok::Number;
            tok_.number = v;
            return;
        }
        if (c == '\'' || c == '"') {
            const char* end = std::strchr(p_ + 1, c);
            if (!end) {
                tok_.kind = Tok::Bad;
                return;
            }
            tok_.text.assign(p_ + 1, end);
            tok_.kind = Tok::String;
            p_ = end + 1;
            return;
        }
        if (c == '.') {
            // .NOT. and .AND.; .OR., .T., .F. and the rest are not supported.
            const char* q = p_ + 1;
            std::string word;
            while (IsIdentStart(*q))
                word += Upper(*q++);
            if (*q == '.' && (word == "NOT" || word == "AND")) {
                tok_.kind = word == "NOT" ? Tok::Not : Tok::And;
                p_ = q + 1;
            } else {
                tok_.kind = Tok::Bad;
            }
            return;
        }
        ++p_;
        switch (c) {
        case '(': tok_.kind = Tok::LParen; return;
        case ')': tok_.kind = Tok::RParen; return;
        case ',': tok_.kind = Tok::Comma; return;
        case '+': tok_.kind = Tok::Plus; return;
        case '#': tok_.kind = Tok::NotEqual; return;
        case '=':
            tok_.kind = *p_ == '=' ? Tok::Bad : Tok::Equal;  // "==" (exact) is not supported
            return;
        case '!':
            tok_.kind = *p_ == '=' ? Tok::NotEqual : Tok::Bad;
            if (*p_ == '=')
                ++p_;
            return;
        case '<':
            if (*p_ == '=' || *p_ == '>') {
                tok_.kind = *p_ == '=' ? Tok::LessEqual : Tok::NotEqual;
                ++p_;
            } else {
                tok_.kind = Tok::Less;
            }
            return;
        case '>':
            tok_.kind = *p_ == '=' ? Tok::GreaterEqual : Tok::Greater;
            if (*p_ == '=')
                ++p_;
            return;
        default: tok_.kind = Tok::Bad; return;
        }
    }

    const char* p_;
    Token tok_;
};

}  // namespace

class ExpressionParser {
public:
    ExpressionParser(const char* text, const std::vector<FieldLayout>& fields, Expression& out)
        : lex_(text), fields_(fields), out_(out)
    {
    }

    bool Run()
    {
        int32_t root = Logical(0);
        if (root < 0 || lex_.Peek().kind != Tok::End)
            return false;
        out_.root_ = root;
        return true;
    }

private:
    using Kind = Expression::Kind;
    using Op = Expression::CompareOp;
    using Node = Expression::Node;

    int32_t Add(Node n)
    {
        out_.nodes_.push_back(std::move(n));
        return static_cast<int32_t>(out_.nodes_.size() - 1);
    }
    const Node& At(int32_t i) const { return out_.nodes_[static_cast<size_t>(i)]; }

    int32_t Logical(int depth)
    {
        if (depth > kMaxDepth)
            return -1;
        int32_t left = Factor(depth + 1);
        while (left >= 0 && lex_.Peek().kind == Tok::And) {
            lex_.Take();
            int32_t right = Factor(depth + 1);
            if (right < 0 || At(left).type != ExprType::Logical || At(right).type != ExprType::Logical)
                return -1;
            left = Add(Node{Kind::And, ExprType::Logical, Op::Equal, 0, 0, left, right, {}});
        }
        return left;
    }

    int32_t Factor(int depth)
    {
        if (depth > kMaxDepth)
            return -1;
        if (lex_.Peek().kind == Tok::Not) {
            lex_.Take();
            int32_t inner = Factor(depth + 1);
            if (inner < 0 || At(inner).type != ExprType::Logical)
                return -1;
            return Add(Node{Kind::Not, ExprType::Logical, Op::Equal, 0, 0, inner, -1, {}});
        }
        return Compare(depth + 1);
    }

    int32_t Compare(int depth)
    {
        int32_t left = Concat(depth);
        if (left < 0)
            return -1;
        Op op;
        switch (lex_.Peek().kind) {
        case Tok::Less: op = Op::Less; break;
        case Tok::LessEqual: op = Op::LessEqual; break;
        case Tok::Greater: op = Op::Greater; break;
        case Tok::GreaterEqual: op = Op::GreaterEqual; break;
        case Tok::Equal: op = Op::Equal; break;
        case Tok::NotEqual: op = Op::NotEqual; break;
        default: return left;
        }
        lex_.Take();
        int32_t right = Concat(depth);
        if (right < 0 || At(left).type != ExprType::Text || At(right).type != ExprType::Text)
            return -1;
        return Add(Node{Kind::Compare, ExprType::Logical, op, 0, 0, left, right, {}});
    }

    int32_t Concat(int depth)
    {
        int32_t left = Primary(depth);
        while (left >= 0 && lex_.Peek().kind == Tok::Plus) {
            lex_.Take();
            int32_t right = Primary(depth);
            if (right < 0 || At(left).type != ExprType::Text || At(right).type != ExprType::Text)
                return -1;
            uint32_t length = uint32_t{At(left).length} + At(right).length;
            if (length > Expression::kMaxTextLength)
                return -1;
            left = Add(Node{Kind::Concat, ExprType::Text, Op::Equal, static_cast<uint16_t>(length), 0,
                            left, right, {}});
        }
        return left;
    }

    int32_t Primary(int depth)
    {
        if (depth > kMaxDepth)
            return -1;
        Token t = lex_.Take();
        switch (t.kind) {
        case Tok::String:
            if (t.text.size() > Expression::kMaxTextLength)
                return -1;
            return Add(Node{Kind::Literal, ExprType::Text, Op::Equal, static_cast<uint16_t>(t.text.size()), 0,
                            -1, -1, t.text});
        case Tok::LParen: {
            int32_t inner = Logical(depth + 1);
            if (inner < 0 || lex_.Take().kind != Tok::RParen)
                return -1;
            return inner;
        }
        case Tok::Ident:
            if (lex_.Peek().kind == Tok::LParen) {
                lex_.Take();
                if (t.text == "DELETED")
                    return lex_.Take().kind == Tok::RParen
                               ? Add(Node{Kind::Deleted, ExprType::Logical, Op::Equal, 0, 0, -1, -1, {}})
                               : -1;
                if (t.text == "SUBSTR")
                    return Substr(depth);
                return -1;
            }
            return Field(t.text);
        default: return -1;
        }
    }

    // After "SUBSTR(": the text, its first character (from 1) and the count.
    int32_t Substr(int depth)
    {
        int32_t inner = Concat(depth + 1);
        if (inner < 0 || At(inner).type != ExprType::Text || lex_.Take().kind != Tok::Comma)
            return -1;
        Token start = lex_.Take();
        if (start.kind != Tok::Number || start.number < 1 || lex_.Take().kind != Tok::Comma)
            return -1;
        Token count = lex_.Take();
        if (count.kind != Tok::Number || count.number < 1 || lex_.Take().kind != Tok::RParen)
            return -1;
        uint32_t from = start.number - 1;
        uint32_t available = At(inner).length > from ? At(inner).length - from : 0;
        uint32_t length = count.number < available ? count.number : available;
        return Add(Node{Kind::Substr, ExprType::Text, Op::Equal, static_cast<uint16_t>(length),
                        static_cast<uint16_t>(from), inner, -1, {}});
    }

    int32_t Field(const std::string& name)
    {
        for (const FieldLayout& f : fields_) {
            if (name == f.name) {
                if (f.type != 'C')
                    return -1;  // dates and memos need functions outside the subset
                return Add(Node{Kind::Field, ExprType::Text, Op::Equal, f.length, f.offset, -1, -1, {}});
            }
        }
        return -1;
    }

    Lexer lex_;
    const std::vector<FieldLayout>& fields_;
    Expression& out_;
};

bool Expression::Parse(const char* text, const std::vector<FieldLayout>& fields)
{
    nodes_.clear();
    root_ = -1;
    if (!text || !ExpressionParser(text, fields, *this).Run()) {
        nodes_.clear();
        root_ = -1;
        return false;
    }
    return true;
}

void Expression::EvaluateText(const uint8_t* record, uint8_t* out) const
{
    Text(root_, record, out);
}

bool Expression::EvaluateLogical(const uint8_t* record) const
{
    return Logical(root_, record);
}

void Expression::Text(int32_t index, const uint8_t* record, uint8_t* out) const
{
    const Node& n = nodes_[static_cast<size_t>(index)];
    switch (n.kind) {
    case Kind::Field: std::memcpy(out, record + n.offset, n.length); return;
    case Kind::Literal: std::memcpy(out, n.literal.data(), n.length); return;
    case Kind::Concat:
        Text(n.left, record, out);
        Text(n.right, record, out + nodes_[static_cast<size_t>(n.left)].length);
        return;
    case Kind::Substr: {
        uint8_t whole[kMaxTextLength];
        Text(n.left, record, whole);
        std::memcpy(out, whole + n.offset, n.length);
        return;
    }
    default: return;  // logical nodes never reach here: the parser checked the types
    }
}

bool Expression::Logical(int32_t index, const uint8_t* record) const
{
    const Node& n = nodes_[static_cast<size_t>(index)];
    switch (n.kind) {
    case Kind::Deleted: return record[0] == '*';
    case Kind::Not: return !Logical(n.left, record);
    case Kind::And: return Logical(n.left, record) && Logical(n.right, record);
    case Kind::Compare: {
        uint8_t a[kMaxTextLength], b[kMaxTextLength];
        uint16_t la = nodes_[static_cast<size_t>(n.left)].length;
        uint16_t lb = nodes_[static_cast<size_t>(n.right)].length;
        Text(n.left, record, a);
        Text(n.right, record, b);
        // Byte by byte over the right text's length, a shorter left text
        // padded with blanks.
        int cmp = 0;
        for (uint16_t i = 0; cmp == 0 && i < lb; ++i) {
            uint8_t ca = i < la ? a[i] : ' ';
            cmp = ca < b[i] ? -1 : ca > b[i] ? 1 : 0;
        }
        switch (n.op) {
        case CompareOp::Less: return cmp < 0;
        case CompareOp::LessEqual: return cmp <= 0;
        case CompareOp::Greater: return cmp > 0;
        case CompareOp::GreaterEqual: return cmp >= 0;
        case CompareOp::Equal: return cmp == 0;
        case CompareOp::NotEqual: return cmp != 0;
        }
        return false;
    }
    default: return false;  // text nodes never reach here
    }
}

}  // namespace xbase
