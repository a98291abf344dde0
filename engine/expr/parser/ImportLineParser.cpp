// The import line tokenizer: values, quoted strings, delimiters and line
// ends of one delimited text line, and its positioned error messages.
#include "engine/expr/parser/ImportLineParser.h"

#include "engine/foundation/manager/EngineManager.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {

// Splits delimited text into tokens without copying it: each NextToken moves FPtr past one token,
// whose start FTokenPtr keeps, and the query methods read the text between the two. The caller
// sets the text, then calls NextToken repeatedly, and IncLine after a consumed line end, since the
// scanner does not count lines itself. The error methods go through Raise, which takes the place
// from the token read last.
constexpr char ImportCR = '\r';
constexpr char ImportLF = '\n';

bool IsImportLineEndOrEnd(char c) { return c == '\0' || c == ImportCR || c == ImportLF; }

// A character as a message shows it: the line-end characters by name, so
// that no message breaks its line or shows a gap where they stand.
std::string ImportVisible(char c)
{
    if (c == ImportCR)
        return "CR";
    if (c == ImportLF)
        return "LF";
    return std::string(1, c);
}

std::string Collapse(std::string s, char quote)
{
    const std::string doubled(2, quote);
    // The search resumes one past the quote that was kept, so a run is halved, not reduced to one:
    // four quotes become two.
    for (std::size_t at = s.find(doubled); at != std::string::npos; at = s.find(doubled, at + 1))
        s.erase(at, 1);
    return s;
}

} // namespace

TQUELDAImportParser::TQUELDAImportParser(TQUELDABaseObject* owner) : FOwner(owner) {}

void TQUELDAImportParser::SetExpression(std::string_view text)
{
    // Cutting here lets ScanString search the whole view; otherwise a quoted string could run on
    // past a zero byte that At reports as the end.
    const std::size_t zero = text.find('\0');
    FExpression = zero == std::string_view::npos ? text : text.substr(0, zero);
    FPtr = FTokenPtr = FStringPtr = FLinePtr = 0;
    FToken = itEnd;
    FCurLine = 1;
}

void TQUELDAImportParser::IncLine()
{
    ++FCurLine;
    // FPtr must already be past the line end. Columns are meaningful again once NextToken has read
    // a token of the new line.
    FLinePtr = FPtr;
}

void TQUELDAImportParser::ScanString(char quote)
{
    const char stops[] = {quote, ImportCR, ImportLF};
    std::size_t p = FTokenPtr + 1;
    for (;;) {
        // For 'it''s' at position 0 the search stops at 3, finds a pair, goes on from 5 and stops
        // at 6, so FPtr becomes 7. Line ends are stops too, so a string cannot span lines.
        p = FExpression.find_first_of(std::string_view(stops, sizeof stops), p);
        if (p == std::string_view::npos || FExpression[p] != quote) {
            // The message shows the string up to the last character before the line end.
            const std::size_t lineEnd = p == std::string_view::npos ? FExpression.size() : p;
            FPtr = std::max(lineEnd - 1, FTokenPtr + 1);
            ExpectedTokenError(quote);
        }
        if (At(p + 1) != quote) break;
        p += 2; // a doubled quote stands for one
    }
    FStringPtr = FPtr = p + 1;
}

char TQUELDAImportParser::NextToken()
{
    while (At(FPtr) == ' ') ++FPtr;
    FTokenPtr = FPtr;
    const char c = At(FPtr);
    if (c == '\'') {
        // The kind is set before the scan because the scan's error asks FoundText, which would
        // answer CR or LF if the kind of a preceding line end still stood.
        FToken = itSingleQuoted;
        ScanString(c);
    } else if (c == '"') {
        FToken = itDoubleQuoted;
        ScanString(c);
    } else if (c == '\0') {
        FToken = itEnd;
    } else if (c == ImportCR || c == ImportLF || c == FFieldDelimiter) {
        FToken = c;
        ++FPtr;
    } else {
        while (!IsImportLineEndOrEnd(At(FPtr)) && At(FPtr) != FFieldDelimiter) ++FPtr;
        // At least one character was taken, so an empty field gives no value token: a,,b reads as
        // value, delimiter, delimiter, value. Trailing blanks stay in the value.
        FToken = itValue;
    }
    return FToken;
}

std::string TQUELDAImportParser::TokenLiteralString() const
{
    return FPtr > FTokenPtr ? std::string(FExpression.substr(FTokenPtr, FPtr - FTokenPtr)) : std::string();
}

std::string TQUELDAImportParser::FoundText() const
{
    if (FToken == ImportCR || FToken == ImportLF)
        return ImportVisible(FToken);
    return TokenLiteralString();
}

std::string TQUELDAImportParser::TokenAsString() const
{
    if (FToken == itSingleQuoted || FToken == itDoubleQuoted) {
        const char quote = FToken == itSingleQuoted ? '\'' : '"';
        return Collapse(std::string(FExpression.substr(FTokenPtr + 1, FStringPtr - FTokenPtr - 2)), quote);
    }
    return Collapse(Collapse(TokenLiteralString(), '\''), '"');
}

bool TQUELDAImportParser::CheckTokenSymbol(const std::string& word) const
{
    return FToken == itValue && rtl::SameText(TokenAsString(), word);
}

bool TQUELDAImportParser::CheckTokenString(const std::string& text) const
{
    return (FToken == itSingleQuoted || FToken == itDoubleQuoted) && rtl::SameText(TokenAsString(), text);
}

std::int32_t TQUELDAImportParser::TokenColumn() const
{
    return static_cast<std::int32_t>(FTokenPtr - FLinePtr) + 1;
}

void TQUELDAImportParser::Raise(const std::string& message)
{
    // The place is part of the message too: the import's error text has
    // no place of its own for it.
    const std::int32_t column = TokenColumn();
    GetEngineManager().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                               .TableName = FErrorTableName,
                                               .Message = message + " at line " + std::to_string(FCurLine) +
                                                          ", column " + std::to_string(column),
                                               .Line = FCurLine,
                                               .Column = column});
}

void TQUELDAImportParser::ExpectedTokenError(char expected)
{
    const std::string x = ImportVisible(expected);
    // An unterminated string has its opening quote here, so it gets the second wording, which
    // shows the text scanned.
    if (IsImportLineEndOrEnd(At(FTokenPtr)))
        Raise("Missing " + x + " in " + FErrorContext);
    Raise("Expected " + x + " but instead found " + FoundText() + " in " + FErrorContext);
}

void TQUELDAImportParser::ExpectedExpressionError(const std::string& expected)
{
    // Only the end of the text counts as missing here; a line end is reported as found, by name.
    if (At(FTokenPtr) == '\0')
        Raise("Missing " + expected + " in " + FErrorContext);
    Raise("Expected " + expected + " but instead found " + FoundText() + " in " + FErrorContext);
}

void TQUELDAImportParser::InvalidExpressionError()
{
    Raise("Invalid expression " + FoundText() + " found in " + FErrorContext);
}

void TQUELDAImportParser::InvalidError(const std::string& message)
{
    Raise(message + " in " + FErrorContext);
}
