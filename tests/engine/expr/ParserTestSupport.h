// Helpers for the parser tests: parse a text as a filter or SQL expression,
// capture a parse error, and print a tree in a compact prefix form.
#pragma once

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/expr/parser/ExprParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kvx::test {

// Sets the six lowest option bits.
constexpr TQUELDAParseOptions kAllOptions = 0x3F;
constexpr TQUELDAParseOptions kFilterOptions = ParseOption(pmAllowExtPredicates);

// Holds the tree together with the token at which parsing stopped, so a test can also check what
// the parser left unread.
struct ParseResult {
    ExprTreePtr Tree;
    char NextToken = 0;
    std::string NextLiteral;
};

// Works on the caller's parser, which may have been set up beforehand. Error code and context are
// set first, as reading the very first token may already raise. NextToken then loads that token,
// from which ParseExpression1 starts.
inline ParseResult ParseText(TQUELDAExprParser& parser, const std::string& text, TQUELDAParseOptions options)
{
    parser.FErrorCode = QUELDA_INVALIDFILTER;
    parser.FErrorContext = "filter expression";
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    ParseResult r;
    r.Tree = parser.ParseExpression1(options);
    r.NextToken = parser.Token();
    r.NextLiteral = parser.TokenLiteralString();
    return r;
}

// The parser is gone when this returns, so the result keeps its own tree and its own copy of the
// literal.
inline ParseResult ParseText(const std::string& text, TQUELDAParseOptions options)
{
    TQUELDAExprParser parser;
    return ParseText(parser, text, options);
}

struct ParseFailure {
    bool Raised = false;
    std::uint16_t Code = 0;
    std::string Message;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};

// Returns the defaults, with Raised false, when the text parses. Only engine errors are caught;
// any other exception passes on to the test. Text left over after a complete expression does not
// count as a failure here.
inline ParseFailure ParseError(const std::string& text, TQUELDAParseOptions options)
{
    ParseFailure f;
    try {
        ParseText(text, options);
    } catch (const EQUELDAEngineError& e) {
        f.Raised = true;
        f.Code = e.ErrorCode();
        f.Message = e.ErrorMessage();
        f.Line = e.ErrorLine();
        f.Column = e.ErrorColumn();
    }
    return f;
}

inline const char* OperatorName(TQUELDAExprOperator op)
{
    static const std::map<int, const char*> names = {
        {eoEQ, "EQ"}, {eoNE, "NE"}, {eoGT, "GT"}, {eoLT, "LT"}, {eoGE, "GE"}, {eoLE, "LE"},
        {eoNOT, "NOT"}, {eoAND, "AND"}, {eoOR, "OR"}, {eoMINUS, "MINUS"}, {eoPLUS, "PLUS"},
        {eoADD, "ADD"}, {eoSUB, "SUB"}, {eoMUL, "MUL"}, {eoDIV, "DIV"}, {eoMOD, "MOD"},
        {eoSUM, "SUM"}, {eoCOUNT, "COUNT"}, {eoLIST, "LIST"}, {eoLIKE, "LIKE"},
        {eoNOTLIKE, "NOTLIKE"}, {eoIN, "IN"}, {eoNOTIN, "NOTIN"}, {eoBETWEEN, "BETWEEN"},
        {eoNOTBETWEEN, "NOTBETWEEN"}, {eoSUBSTRING, "SUBSTRING"}, {eoREPLACE, "REPLACE"},
        {eoTRIMBOTH, "TRIMBOTH"}, {eoTRIMLEADING, "TRIMLEADING"}, {eoCAST, "CAST"},
        {eoCASE, "CASE"}, {eoCASEOPTION, "OPTIONS"}, {eoCASERESULT, "RESULTS"},
        {eoEXTRACTMONTH, "EXTRACTMONTH"}, {eoRAND, "RAND"}, {eoPI, "PI"},
        {eoCURDATE, "CURDATE"}, {eoIF, "IF"}, {eoNULLIF, "NULLIF"}, {eoCOALESCE, "COALESCE"},
        {eoLEFT, "LEFT"}, {eoROUND, "ROUND"}, {eoPOS, "POS"}, {eoCUSTOMFUNC, "CUSTOM"},
        {eoSUBIN, "SUBIN"}, {eoUPPER, "UPPER"},
    };
    // An operator missing from the table prints as "?", so two such operators look the same in a
    // dump. Add an entry before a test depends on the name.
    auto it = names.find(op);
    return it == names.end() ? "?" : it->second;
}

// (OP child ...) for operators, alias.name for columns, the literal for
// constants (NULL for a NULL constant, ? for a parameter), - for a nil argument.
inline std::string Dump(const TQUELDAExprToken* node)
{
    if (!node) return "-";
    switch (node->FTokenType) {
    case etFIELD:
        return node->FSourceAlias.empty() ? node->FFieldName : node->FSourceAlias + "." + node->FFieldName;
    case etCONST:
        // The parameter check comes first, so a parameter that is also flagged NULL still prints
        // as "?".
        if (node->FIsParameter) return "?";
        if (node->FIsNull) return "NULL";
        return node->FTokenLiteral;
    // Every other kind of node prints its operator and then left, right and arguments. An ADD of
    // column a and a MUL of b and 2 gives "(ADD a (MUL b 2))". Missing left and right children are
    // left out, while an empty argument prints "-" and so keeps its position visible.
    default: {
        std::string out = std::string("(") + OperatorName(node->FTokenOperator);
        if (node->FLeftExpToken.get()) out += " " + Dump(node->FLeftExpToken.get());
        if (node->FRightExpToken.get()) out += " " + Dump(node->FRightExpToken.get());
        for (const ExprTreePtr& a : node->FArgumentExpTokens) out += " " + Dump(a.get());
        return out + ")";
    }
    }
}

} // namespace kvx::test
