// TQUELDAImportParser: the tokenizer of the delimited text lines that the
// table import reads. It splits a line into values, quoted strings,
// delimiters and line ends and raises positioned errors in the style of the
// expression parser. It builds no nodes; the importer converts each value.
// One parser serves one import on one thread.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <string>
#include <string_view>

// Token kinds returned by TQUELDAImportParser::NextToken besides the
// delimiter (its own code), LF (10) and CR (13).
enum : char {
    itEnd = 0,
    itValue = 1,
    itSingleQuoted = 3,
    itDoubleQuoted = 4,
};

class TQUELDAImportParser : public TQUELDABaseObject {
public:
    explicit TQUELDAImportParser(TQUELDABaseObject* owner = nullptr);
    ~TQUELDAImportParser() override = default;

    // Points the parser at the caller's text (not copied: it must outlive the
    // scan); scan and token positions at its start, token kind 0, line 1.
    // A zero byte inside the text ends it.
    void SetExpression(std::string_view text);

    // Skips blanks (character 32 only) and reads one token; returns its kind.
    // An unterminated string raises the expected-token error for its quote.
    char NextToken();
    char Token() const { return FToken; }
    // Counts one more line; the current scan position starts it. The
    // importer calls it after consuming CR LF or LF.
    void IncLine();

    // The raw text of the current token.
    std::string TokenLiteralString() const;
    // Strings: the text between the quotes with doubled quotes of that kind
    // collapsed; other tokens: the raw text with doubled '' and "" collapsed.
    std::string TokenAsString() const;
    bool CheckToken(char kind) const { return FToken == kind; }
    // A value equal to the word, ignoring case.
    bool CheckTokenSymbol(const std::string& word) const;
    // A string of either quote kind equal to the text, ignoring case.
    bool CheckTokenString(const std::string& text) const;

    // Errors: each raises EQUELDAEngineError with FErrorCode, the message
    // followed by " at line L, column C" (of the current token) as its
    // message context, the line and the column, and the table and database
    // names; they never return. Line ends show as CR and LF.
    [[noreturn]] void ExpectedTokenError(char expected);
    [[noreturn]] void ExpectedExpressionError(const std::string& expected);
    [[noreturn]] void InvalidExpressionError();
    [[noreturn]] void InvalidError(const std::string& message);

    std::int32_t CurLine() const { return FCurLine; }
    // Column of the current token, 1-based from the start of its line.
    std::int32_t TokenColumn() const;

    TQUELDABaseObject* FOwner;
    char FFieldDelimiter = ',';
    std::uint16_t FErrorCode = 0;
    std::string FErrorDBName;
    std::string FErrorTableName;
    std::string FErrorContext;

private:
    char At(std::size_t pos) const { return pos < FExpression.size() ? FExpression[pos] : '\0'; }
    // The current token as an error shows it: CR or LF for a line end.
    std::string FoundText() const;
    void ScanString(char quote);
    [[noreturn]] void Raise(const std::string& message);

    std::string_view FExpression;
    std::size_t FPtr = 0;       // scan position
    std::size_t FTokenPtr = 0;  // first character of the current token
    char FToken = itEnd;
    std::size_t FStringPtr = 0; // after the closing quote of a string
    std::int32_t FCurLine = 0;
    std::size_t FLinePtr = 0;   // first character of the current line
};
