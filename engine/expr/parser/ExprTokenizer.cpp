// The scanner of the expression parser: blanks, comments and line counting,
// the token kinds of the SQL dialect, the token tests and the three shapes
// of parse error messages.
#include "engine/expr/parser/ExprParser.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSMemory.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes 128 to 254 count as letters, so names may hold accented characters; 255 does not. The cast
// is needed because plain char may be signed, which would make these bytes negative.
bool IsIdentifierStart(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}

// Digits and the characters !, $ and @ may follow the first character but not begin a name.
bool IsIdentifierPart(char c)
{
    return IsIdentifierStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

bool IsLineEndOrEnd(char c) { return c == '\0' || c == CR || c == LF; }

// Each doubled quote character of the text made single, in place.
void CollapseDoubled(std::string& s, char quote)
{
    const char pair[2] = {quote, quote};
    const std::string_view doubled(pair, 2);
    // The search goes on behind the quote that was kept, so a pair is reduced once: four quotes in
    // a row become two, not one.
    for (std::size_t at = s.find(doubled); at != std::string::npos; at = s.find(doubled, at + 1))
        s.erase(at, 1);
}

} // namespace

// The owner may be null; the parser then resolves no custom functions and registers no parameters.
TQUELDAExprParser::TQUELDAExprParser(TQUELDAExprParserOwner* owner) : FOwner(owner) {}

// Loads a new text and resets the scan state. The offsets are the line and column at which the
// text begins in its surrounding source. No token is read yet, so NextToken has to be called
// before parsing starts.
void TQUELDAExprParser::SetExpression(const std::string& text, std::int32_t lineOffset,
                                      std::int32_t columnOffset)
{
    FExpression.assign(text.c_str()); // up to the terminating zero
    // The terminator is stored as part of the text and counted in FSize. The scan loops stop on it
    // instead of comparing with a length.
    FExpression.push_back('\0');
    FSize = static_cast<std::int32_t>(FExpression.size());
    FPtr = FTokenPtr = FSaveTokenPtr = FStringPtr = 0;
    FStatementPtr = FExpressionPtr = FLastPtr = 0;
    FToken = tkEnd;
    FCurLine = FCurSaveTokenLine = lineOffset;
    FLinePtr = FSaveLinePtr = FTokenLinePtr = 0;
    FColumnOffset = FSaveColumnOffset = FTokenColumnOffset = columnOffset;
    FTokenLine = lineOffset;
}

std::string TQUELDAExprParser::Expression() const
{
    return FExpression.empty() ? std::string() : FExpression.substr(0, FExpression.size() - 1);
}

// A column is position minus FLinePtr plus FColumnOffset, so the first character of the new line
// gets column 1. The column offset given to SetExpression thus applies to the first line alone.
void TQUELDAExprParser::NewLine(std::size_t nextCharPos)
{
    ++FCurLine;
    FLinePtr = nextCharPos;
    FColumnOffset = 1;
}

// Moves FPtr to the next character that belongs to a token or to the terminator. A comment
// introduced by two hyphens stops before its line break, which the next round then counts as a
// blank.
void TQUELDAExprParser::SkipBlanksAndComments()
{
    for (;;) {
        const char c = At(FPtr);
        const auto u = static_cast<unsigned char>(c);
        // Zero is left out of the blanks because it ends the text.
        if (u >= 1 && u <= 32) {
            if (c == LF) {
                ++FPtr;
                NewLine(FPtr);
            } else if (c == CR) {
                // CR followed by LF is one line break, so both are passed before the line is
                // counted.
                FPtr += At(FPtr + 1) == LF ? 2 : 1;
                NewLine(FPtr);
            } else {
                ++FPtr;
            }
        } else if (c == '-' && At(FPtr + 1) == '-') {
            while (!IsLineEndOrEnd(At(FPtr))) ++FPtr;
        } else if (c == '/' && At(FPtr + 1) == '*') {
            FPtr += 2;
            for (;;) {
                const char d = At(FPtr);
                if (d == '\0')
                    ExpectedTokenError('/');
                if (d == '*' && At(FPtr + 1) == '/') {
                    FPtr += 2;
                    break;
                }
                ++FPtr;
                // FPtr has already moved on, so At(FPtr) is the character after d. A CR before LF
                // is not counted, as the LF will be in the next round.
                if (d == LF || (d == CR && At(FPtr) != LF))
                    NewLine(FPtr);
            }
        } else {
            return;
        }
    }
}

// Finds the end of a quoted token whose opening character is at FTokenPtr. Quoted text cannot run
// over a line end.
void TQUELDAExprParser::ScanQuoted(char close)
{
    std::size_t p = FTokenPtr + 1;
    for (;;) {
        const char c = At(p);
        if (IsLineEndOrEnd(c)) {
            // The message shows the token up to the last character before the line end.
            FPtr = p > FTokenPtr + 1 ? p - 1 : FTokenPtr;
            ExpectedTokenError(close);
        }
        if (c == close) {
            // A doubled ' or " stands for the character itself and the scan goes on; "]" has no
            // such form, and the first one closes the name.
            if (close != ']' && At(p + 1) == close) {
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        ++p;
    }
    // Both now stand just behind the closing character, and TokenAsString relies on this to cut
    // off the delimiters.
    FStringPtr = FPtr = p;
}

// Finds the extent of a number and whether it is real, not whether it is well formed; ParsePrimary
// tests that when it converts the text. A dot or an exponent makes the token tkReal, and a token
// that began with a dot ends at the next one.
void TQUELDAExprParser::ScanNumber()
{
    bool real = false;
    const bool startsWithDot = At(FPtr) == '.';
    if (startsWithDot) {
        ++FPtr;
        real = true;
    }
    for (;;) {
        const char c = At(FPtr);
        if (IsDigit(c)) {
            ++FPtr;
        } else if (c == '.' && !startsWithDot) {
            ++FPtr;
            real = true;
        } else if (c == 'E' || c == 'e') {
            ++FPtr;
            real = true;
            // A sign belongs to the number just after the E: "1E-3" is one token, while "1-3" is
            // three.
            if (At(FPtr) == '+' || At(FPtr) == '-') ++FPtr;
        } else {
            break;
        }
    }
    FToken = real ? tkReal : tkInteger;
}

// Reads the next token into FToken and records where it starts. At the end of the text FPtr stays
// put, so further calls return tkEnd again.
char TQUELDAExprParser::NextToken()
{
    // The end of the previous token, before blanks are skipped. StatementAsString and
    // ExpressionAsString cut their text here, which leaves out the current token.
    FLastPtr = FPtr;
    const std::int32_t lastLine = FCurLine;
    // Worked out before the skip, which may move on to another line. For "a +" and a line break,
    // FPtr is 3 and the column 4, right after the plus.
    const std::int32_t lastColumn =
        static_cast<std::int32_t>(static_cast<std::int64_t>(FPtr) - static_cast<std::int64_t>(FLinePtr)) +
        FColumnOffset;
    SkipBlanksAndComments();
    FTokenPtr = FPtr;
    FTokenLine = FCurLine;
    FTokenLinePtr = FLinePtr;
    FTokenColumnOffset = FColumnOffset;
    const char c = At(FPtr);
    if (c == '\0') {
        FToken = tkEnd;
        // The end of the text stands right after the last token, where what
        // is missing belongs, not behind the blanks, comments and line
        // break that may end the text (a line the user never wrote).
        FTokenLine = lastLine;
        // With the line start set to the token itself, the difference in TokenPosition is 0 and
        // the column is exactly lastColumn.
        FTokenLinePtr = FTokenPtr;
        FTokenColumnOffset = lastColumn;
    } else if (IsIdentifierStart(c)) {
        while (IsIdentifierPart(At(FPtr))) ++FPtr;
        FToken = tkIdentifier;
    } else if (c == '[') {
        FToken = tkBracketName;
        ScanQuoted(']');
    } else if (c == '\'') {
        FToken = tkString;
        ScanQuoted('\'');
    } else if (c == '"') {
        FToken = tkQuotedName;
        ScanQuoted('"');
    } else if (c == '#') {
        ++FPtr;
        while (IsDigit(At(FPtr))) ++FPtr;
        FToken = tkCharCode;
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(FPtr + 1)))) {
        // Reached for a dot only when a digit follows; otherwise the dot is a token of its own, as
        // ParseColumn needs between table and field.
        ScanNumber();
    } else {
        // Any other character is its own token kind, so ParsePrimary can test for '(' directly and
        // "<=" arrives as two tokens.
        ++FPtr;
        FToken = c;
    }
    return FToken;
}

// The token as written, including quotes or brackets.
std::string TQUELDAExprParser::TokenLiteralString() const
{
    return FPtr > FTokenPtr ? FExpression.substr(FTokenPtr, FPtr - FTokenPtr) : std::string();
}

// Runs from the saved token to the end of the current one, so it can span several tokens.
std::string TQUELDAExprParser::SaveTokenLiteralString() const
{
    return FPtr > FSaveTokenPtr ? FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr) : std::string();
}

// The value of the token without delimiters. For 'it''s' the token is 7 characters long; the 5
// between the quotes are taken and the doubled quote collapsed, giving it's.
std::string TQUELDAExprParser::TokenAsString() const
{
    const std::string_view expression(FExpression);
    std::string value;
    if (FToken == tkBracketName || FToken == tkString || FToken == tkQuotedName)
        value = expression.substr(FTokenPtr + 1, FStringPtr - FTokenPtr - 2);
    else if (FPtr > FTokenPtr)
        value = expression.substr(FTokenPtr, FPtr - FTokenPtr);
    CollapseDoubled(value, '\'');
    // Inside a string literal doubled double quotes are ordinary text and stay as they are.
    if (FToken != tkString)
        CollapseDoubled(value, '"');
    return value;
}

bool TQUELDAExprParser::TokenIsSymbol() const
{
    return FToken == tkIdentifier || FToken == tkBracketName || FToken == tkQuotedName;
}

// Tests for a keyword without regard to case and without advancing. Names in brackets or quotes do
// not match, so [FROM] can serve as a column name.
bool TQUELDAExprParser::CheckTokenSymbol(std::string_view word) const
{
    if (FToken != tkIdentifier)
        return false;
    // A word without quote characters is its own text: compared in place,
    // without the copy TokenAsString makes (the statement readers ask for
    // a dozen words at many tokens).
    const std::string_view literal =
        FPtr > FTokenPtr ? std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr) : std::string_view();
    // The text is the literal with doubled quotes collapsed: never longer.
    if (literal.size() < word.size())
        return false;
    const bool quoted = std::any_of(literal.begin(), literal.end(), [](char c) { return c == '\'' || c == '"'; });
    if (!quoted)
        return rtl::SameText(literal, word);
    return rtl::SameText(TokenAsString(), word);
}

bool TQUELDAExprParser::CheckTokenString(std::string_view text) const
{
    return FToken == tkString && rtl::SameText(TokenAsString(), text);
}

// For optional tokens: steps over the token if it matches and otherwise leaves it for the caller
// to test further.
bool TQUELDAExprParser::SkipToken(char kind)
{
    if (FToken != kind) return false;
    NextToken();
    return true;
}

void TQUELDAExprParser::ErrorIfNotToken(char kind)
{
    if (FToken != kind) ExpectedTokenError(kind);
}

// For required tokens: raises an error where SkipToken would return false.
void TQUELDAExprParser::ErrorIfNotSkipToken(char kind)
{
    ErrorIfNotToken(kind);
    NextToken();
}

// Checks without advancing, unlike ErrorIfNotSkipToken, so the caller must call NextToken itself.
void TQUELDAExprParser::ErrorIfNotSymbol(const std::string& word)
{
    if (!CheckTokenSymbol(word)) ExpectedExpressionError(word, false);
}

// Remembers the start of the current token for nodes and messages made later. Nested parsing
// overwrites it, so a node that needs this position must be made before its arguments are parsed.
void TQUELDAExprParser::MarkSaveToken()
{
    FSaveTokenPtr = FTokenPtr;
    FCurSaveTokenLine = FTokenLine;
    FSaveLinePtr = FTokenLinePtr;
    FSaveColumnOffset = FTokenColumnOffset;
}

// Text and position come from the saved token, not the current one, so MarkSaveToken has to be
// called first.
ExprTreePtr TQUELDAExprParser::GetNewExpToken()
{
    auto node = std::make_unique<TQUELDAExprToken>();
    node->FTokenLiteral = SaveTokenLiteralString();
    const Position at = SaveTokenPosition();
    node->FLine = at.Line;
    node->FColumn = at.Column;
    node->FSourceObject = FObjectContext;
    return node;
}

std::string TQUELDAExprParser::StatementAsString() const
{
    return FLastPtr > FStatementPtr ? FExpression.substr(FStatementPtr, FLastPtr - FStatementPtr) : std::string();
}

std::string TQUELDAExprParser::ExpressionAsString() const
{
    std::string text = FLastPtr > FExpressionPtr ? FExpression.substr(FExpressionPtr, FLastPtr - FExpressionPtr) : std::string();
    std::erase(text, CR);
    std::erase(text, LF);
    return text;
}

TQUELDAExprParser::Position TQUELDAExprParser::TokenPosition() const
{
    // Computed as signed 64-bit values. A token at index 12 on a line starting at 10 with offset 1
    // has column 3.
    auto column = static_cast<std::int64_t>(FTokenPtr) - static_cast<std::int64_t>(FTokenLinePtr) + FTokenColumnOffset;
    return {FTokenLine, static_cast<std::int32_t>(column)};
}

TQUELDAExprParser::Position TQUELDAExprParser::SaveTokenPosition() const
{
    auto column = static_cast<std::int64_t>(FSaveTokenPtr) - static_cast<std::int64_t>(FSaveLinePtr) + FSaveColumnOffset;
    return {FCurSaveTokenLine, static_cast<std::int32_t>(column)};
}

// Adds the error code, database and table held by the parser. The callers go on as if this does
// not return.
void TQUELDAExprParser::Raise(const std::string& message, Position at)
{
    GetEngineManager().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                               .TableName = FErrorTableName,
                                               .Message = message,
                                               .Line = at.Line,
                                               .Column = at.Column});
}

void TQUELDAExprParser::ExpectedTokenError(char expected)
{
    const std::string x(1, expected);
    // Where the token starts at a line end or the end of the text there is nothing to quote, so
    // the message says what is missing.
    if (IsLineEndOrEnd(At(FTokenPtr)))
        Raise("Missing " + x + " in " + FErrorContext, TokenPosition());
    Raise("Expected " + x + " but instead found " + TokenLiteralString() + " in " + FErrorContext,
          TokenPosition());
}

// useSavedToken moves the position and the quoted text back to the saved token; whether the text
// has ended is judged by the current one.
void TQUELDAExprParser::ExpectedExpressionError(const std::string& expected, bool useSavedToken)
{
    const Position at = useSavedToken ? SaveTokenPosition() : TokenPosition();
    if (FToken == tkEnd)
        Raise("Missing " + expected + " in " + FErrorContext, at);
    const std::string found = useSavedToken ? SaveTokenLiteralString() : TokenLiteralString();
    Raise("Expected " + expected + " but instead found " + found + " in " + FErrorContext, at);
}

void TQUELDAExprParser::InvalidExpressionError(bool useSavedToken)
{
    const Position at = useSavedToken ? SaveTokenPosition() : TokenPosition();
    const std::string found = useSavedToken ? SaveTokenLiteralString() : TokenLiteralString();
    Raise("Invalid expression " + found + " found  in " + FErrorContext, at);
}

void TQUELDAExprParser::RaiseTooDeep(const std::string& what, Position at)
{
    RaiseNestingLimit(FErrorContext.empty() ? what : what + " in " + FErrorContext, at.Line, at.Column,
                      FErrorDBName, FErrorTableName);
}

ExprTreePtr TQUELDAExprParser::TCallScope::Measured(ExprTreePtr tree)
{
    TQUELDAExprParser& p = FParser;
    // Lets only the outermost call of a statement measure, so the tree is walked once and not
    // again at every level. A null tree is passed through.
    if (p.FCalls != p.FStatementCalls + 1 || !tree)
        return tree;
    const TQUELDAExprToken* beyond = nullptr;
    // beyond receives the node at which the limit is passed, and the error points to it.
    if (ExprTreeDepth(tree.get(), QUELDAMaxExprDepth, &beyond) > QUELDAMaxExprDepth)
        p.RaiseTooDeep(NestingLimitText(QUELDAMaxExprDepth), {beyond->FLine, beyond->FColumn});
    return tree;
}

// Sub-selects and expressions are counted apart, each with its own bound. With a bound of n, n
// scopes may be open and the next one raises.
TQUELDAExprParser::TNestingScope::TNestingScope(TQUELDAExprParser& parser, bool subSelect)
    : FParser(parser), FSubSelect(subSelect)
{
    int& count = subSelect ? parser.FSubSelects : parser.FNesting;
    const int bound = subSelect ? QUELDAMaxSubSelectDepth : QUELDAMaxExprDepth;
    const char* what = subSelect ? " of sub-selects" : "";
    if (count >= bound)
        parser.RaiseTooDeep(NestingLimitText(bound) + what, parser.TokenPosition());
    // A thread with a small stack (or large frames) stops earlier, with
    // room left for the walks that follow the parse.
    constexpr std::size_t reserve = 128 * 1024;
    // The message names the depth reached, as the fixed bound was not the reason for stopping.
    if (OSStackHeadroom() < reserve)
        parser.RaiseTooDeep(NestingLimitText(parser.FNesting) + what, parser.TokenPosition());
    // Comes last because a constructor that throws gets no destructor call; counting earlier would
    // leave the counter one too high after an error.
    ++count;
}

// Lowers the counter that the constructor raised. This also runs when an error unwinds the parse,
// so the counts stay balanced.
TQUELDAExprParser::TNestingScope::~TNestingScope()
{
    --(FSubSelect ? FParser.FSubSelects : FParser.FNesting);
}
