// TQUELDAExprParser: the tokenizer of the whole SQL dialect and the
// precedence parser of the expression language. The statement parsers read
// keywords, names and punctuation through its token operations and call its
// parse levels for every expression; table filters parse their text with it.
// One parser serves one owner on one thread at a time.
//
// Files: ExprTokenizer.cpp (scanner, token tests, errors), ExprParser.cpp
// (levels 1 to 7), ExprPrimaries.cpp (level 8), ExprDataTypes.cpp (SQL types).
#pragma once

#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/values/ExprTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

class TQUELDAExprParser;

// Result type and parameter count of a custom function registered with the engine.
struct TQUELDAExprFunctionSignature {
    std::uint8_t ResultType = dtNone;
    std::uint8_t ResultSubType = 0;
    int ParamCount = 0;
};

// What the parser asks of its owner (a statement manager or a cursor). The
// defaults fit a table filter: no parameter list, no sub-selects, no custom
// functions, data files named "*.dat".
class TQUELDAExprParserOwner {
public:
    virtual ~TQUELDAExprParserOwner() = default;
    // A "?" marker was parsed; statement managers keep these nodes in text order.
    virtual void AddConstantParameter(TQUELDAExprToken* /*parameter*/) {}
    // IN ( SELECT ...: creates the sub-query (registered with `context`, live
    // result, sub-select kind), or returns nullptr when the owner has none.
    virtual TQUELDABaseObject* CreateSubQuery(TQUELDABaseObject* /*context*/) { return nullptr; }
    // Parses the SELECT at the parser's current token for the sub-query made
    // by CreateSubQuery and returns its statement text; the current token
    // afterwards is the first one after the SELECT.
    virtual std::string ParseSubQuery(TQUELDABaseObject* /*subQuery*/, TQUELDAExprParser& /*parser*/) { return {}; }
    // Looks up a custom function by name (ignoring case).
    virtual bool FindCustomFunction(const std::string& /*name*/, TQUELDAExprFunctionSignature& /*signature*/) { return false; }
    // The file extension of table data files, removed from table qualifiers.
    virtual std::string DataExtension() { return ".dat"; }
};

// Token kinds returned by NextToken besides single characters.
enum : char {
    tkEnd = 0,
    tkIdentifier = 1,
    tkBracketName = 2,
    tkString = 3,
    tkQuotedName = 4,
    tkCharCode = 5,
    tkInteger = 6,
    tkReal = 7,
};

class TQUELDAExprParser {
public:
    explicit TQUELDAExprParser(TQUELDAExprParserOwner* owner = nullptr);
    virtual ~TQUELDAExprParser() = default;
    TQUELDAExprParser(const TQUELDAExprParser&) = delete;
    TQUELDAExprParser& operator=(const TQUELDAExprParser&) = delete;

    // Takes a copy of the text and resets the scanner; lines and columns are
    // counted from the given offsets. Call NextToken before the first parse.
    void SetExpression(const std::string& text, std::int32_t lineOffset = 1, std::int32_t columnOffset = 1);
    // A copy of the held text.
    std::string Expression() const;

    // Skips blanks and comments and reads one token; returns its kind.
    // Raises the parse error (FErrorCode) for an unterminated string, name
    // or comment.
    char NextToken();
    char Token() const { return FToken; }

    std::string TokenLiteralString() const;
    std::string SaveTokenLiteralString() const;
    // The token's value: quoted tokens without delimiters, doubled quotes collapsed.
    std::string TokenAsString() const;
    bool TokenIsSymbol() const;
    bool TokenIsString() const { return FToken == tkString; }
    // A plain identifier equal to the word, ignoring case.
    bool CheckTokenSymbol(std::string_view word) const;
    // A string equal to the text, ignoring case.
    bool CheckTokenString(std::string_view text) const;
    bool CheckToken(char kind) const { return FToken == kind; }
    bool SkipToken(char kind);
    void ErrorIfNotToken(char kind);
    void ErrorIfNotSkipToken(char kind);
    void ErrorIfNotSymbol(const std::string& word);

    void MarkSaveToken();
    // A new node carrying the saved token's literal and position and the
    // object context as its source object.
    ExprTreePtr GetNewExpToken();
    void MarkStatement() { FStatementPtr = FTokenPtr; }
    void MarkExpression() { FExpressionPtr = FTokenPtr; }
    std::string StatementAsString() const;
    std::string ExpressionAsString() const;
    // The statement and expression marks, kept across a nested statement
    // (a sub-select or a set operation's query) that sets marks of its own.
    struct TMarks {
        std::size_t Statement;
        std::size_t Expression;
    };
    TMarks SaveMarks() const { return {FStatementPtr, FExpressionPtr}; }
    void RestoreMarks(const TMarks& marks)
    {
        FStatementPtr = marks.Statement;
        FExpressionPtr = marks.Expression;
    }
    // Line and column of the current token, counted as errors count them.
    std::int32_t TokenLine() const { return TokenPosition().Line; }
    std::int32_t TokenColumn() const { return TokenPosition().Column; }

    // Parse levels: each reads one expression of its precedence starting at
    // the current token and returns the new tree (the caller owns it); the
    // current token afterwards is the first one not consumed. A parse error
    // raises EQUELDAEngineError with FErrorCode, the message as its message
    // context, the position and the names, after freeing every node the
    // call made.
    // Depth: a text nested more than QUELDAMaxExprDepth levels (each
    // parenthesis, function call or column name, sign, NOT and IN list is
    // one), or more than QUELDAMaxSubSelectDepth sub-selects, and a
    // finished tree of more than QUELDAMaxExprDepth levels (measured when
    // the outermost call of a statement returns) raise QUELDA_NESTINGLIMIT
    // at the place concerned.
    ExprTreePtr ParseExpression1(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression2(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression3(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression4(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression5(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression6(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression7(TQUELDAParseOptions options);
    ExprTreePtr ParseExpression8(TQUELDAParseOptions options);
    // Reads an SQL data type into the node (type, sub-type, size expressions
    // as arguments 1 and 2). False when the current token names no type and
    // ignoreMissing is set; otherwise that raises "Expected SQL data type ...".
    bool ParseDataTypeExpression(TQUELDAExprToken& node, TQUELDAParseOptions options, bool ignoreMissing);

    // Error operations; each raises and never returns.
    [[noreturn]] void ExpectedTokenError(char expected);
    [[noreturn]] void ExpectedExpressionError(const std::string& expected, bool useSavedToken);
    [[noreturn]] void InvalidExpressionError(bool useSavedToken);

    TQUELDAExprParserOwner* FOwner;
    std::uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;
    TQUELDABaseObject* FObjectContext = nullptr;

private:
    struct Position {
        std::int32_t Line;
        std::int32_t Column;
    };
    char At(std::size_t pos) const { return pos < FExpression.size() ? FExpression[pos] : '\0'; }
    void SkipBlanksAndComments();
    void NewLine(std::size_t nextCharPos);
    void ScanQuoted(char close);
    void ScanNumber();
    Position TokenPosition() const;
    Position SaveTokenPosition() const;
    [[noreturn]] void Raise(const std::string& message, Position at);
    bool LeftIsAllFields(const TQUELDAExprToken* left) const;

    // Levels 1 and 2: operands joined left to right by OR or AND.
    ExprTreePtr ParseLogical(TQUELDAParseOptions options, const char* word, TQUELDAExprOperator op,
                             ExprTreePtr (TQUELDAExprParser::*operand)(TQUELDAParseOptions));
    // Level 8 without its measuring.
    ExprTreePtr ParsePrimary(TQUELDAParseOptions options);
    // Level 4 and level 8 helpers.
    ExprTreePtr ParseComparison(ExprTreePtr left, TQUELDAParseOptions options);
    ExprTreePtr ParseExtendedPredicate(ExprTreePtr left, TQUELDAParseOptions options,
                                       bool negated, ExprTreePtr node);
    // A column at the current token; `made` is a node GetNewExpToken made
    // at that token, taken instead of a new one.
    ExprTreePtr ParseColumn(TQUELDAParseOptions options, ExprTreePtr made = nullptr);
    // A function at the current identifier; without one `found` is false
    // and the node made at the identifier comes back untouched.
    ExprTreePtr ParseFunction(TQUELDAParseOptions options, bool& found);
    ExprTreePtr ParseAggregate(TQUELDAParseOptions options, TQUELDAExprOperator op);
    ExprTreePtr ParseCase(TQUELDAParseOptions options);
    ExprTreePtr ParseCustomFunction(const TQUELDAExprFunctionSignature& signature);
    void SkipWordOrComma(const std::string& word, const std::string& errorWords);
    bool SkipOptionalWordOrComma(const std::string& word);
    void SkipEmptyParentheses();

    // One parse call in progress (any level); the outermost call of a
    // statement (its count one above FStatementCalls) measures its tree.
    class TCallScope {
    public:
        explicit TCallScope(TQUELDAExprParser& parser) : FParser(parser) { ++FParser.FCalls; }
        ~TCallScope() { --FParser.FCalls; }
        TCallScope(const TCallScope&) = delete;
        TCallScope& operator=(const TCallScope&) = delete;
        ExprTreePtr Measured(ExprTreePtr tree);

    private:
        TQUELDAExprParser& FParser;
    };
    // One level of nesting of the text (or one sub-select), from the token
    // that opens it to its end; raises beyond the bound.
    class TNestingScope {
    public:
        TNestingScope(TQUELDAExprParser& parser, bool subSelect = false);
        ~TNestingScope();
        TNestingScope(const TNestingScope&) = delete;
        TNestingScope& operator=(const TNestingScope&) = delete;

    private:
        TQUELDAExprParser& FParser;
        bool FSubSelect;
    };
    [[noreturn]] void RaiseTooDeep(const std::string& what, Position at);

    int FCalls = 0;
    int FStatementCalls = 0;
    int FNesting = 0;
    int FSubSelects = 0;

    std::string FExpression;          // own copy of the text, zero-terminated
    std::int32_t FSize = 0;           // bytes including the terminating zero
    std::size_t FPtr = 0;             // first character after the current token
    std::size_t FTokenPtr = 0;        // first character of the current token
    std::size_t FSaveTokenPtr = 0;
    char FToken = tkEnd;
    std::size_t FStringPtr = 0;       // after the closing delimiter of a quoted token
    std::size_t FStatementPtr = 0;
    std::size_t FExpressionPtr = 0;
    std::size_t FLastPtr = 0;         // scan position when the current token was requested
    std::int32_t FCurLine = 0;
    std::size_t FLinePtr = 0;
    std::int32_t FCurSaveTokenLine = 0;
    std::size_t FSaveLinePtr = 0;
    std::int32_t FColumnOffset = 0;
    std::int32_t FSaveColumnOffset = 0; // column offset in force on the saved token's line
    // Line, line start and column offset of the current token (a comment
    // that runs on to the end of the text moves the scan line past it). The
    // end of the text takes the place right after the last token: its line,
    // itself as line start and that column as offset.
    std::int32_t FTokenLine = 0;
    std::size_t FTokenLinePtr = 0;
    std::int32_t FTokenColumnOffset = 0;
};
