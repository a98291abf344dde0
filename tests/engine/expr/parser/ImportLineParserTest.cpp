// Tokenizing delimited import lines: values, strings, delimiters and line
// ends, and the positions and texts of the errors the importer raises.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/expr/parser/ImportLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Sets the three public fields the tests rely on: the delimiter that splits values, the code
// expected from ErrorCode(), and the context text that turns up in each expected message as "in
// import data". Callers run it before SetExpression.
void PrepareForImport(TQUELDAImportParser& parser, char delimiter)
{
    parser.FFieldDelimiter = delimiter;
    parser.FErrorCode = QUELDA_IMPORTERROR;
    parser.FErrorContext = "import data";
}

// Every token up to the end of the text: kind and TokenAsString.
Tokens Scan(const std::string& text, char delimiter)
{
    TQUELDAImportParser parser;
    PrepareForImport(parser, delimiter);
    parser.SetExpression(text);
    Tokens tokens;
    // The loop ends at itEnd, which a NUL byte also produces: the three bytes "a\0b" yield the
    // single token a.
    while (parser.NextToken() != itEnd)
        tokens.emplace_back(parser.Token(), parser.TokenAsString());
    return tokens;
}

// The parts of a caught engine error, copied out so the test can compare them after the exception
// object is gone.
struct Failure {
    std::uint16_t Code = 0;
    std::string Message;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};

// Runs f and turns the engine error it raises into a Failure. Another exception type passes
// through and fails the test by itself.
template <typename F>
Failure Catch(F&& f)
{
    try {
        f();
    } catch (const EQUELDAEngineError& e) {
        return {e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn()};
    }
    // ADD_FAILURE records the miss and carries on, which a function with a return value needs; the
    // empty Failure then goes back to the caller.
    ADD_FAILURE() << "no engine error raised";
    return {};
}

TEST(ImportLineParserTest, SplitsLinesIntoTokens)
{
    // Kind 1 is an unquoted value, 3 a single-quoted and 4 a double-quoted one; delimiters and
    // line ends use their own character code, so CR is 13 and LF 10. In the first case the comma
    // inside 'b,c' stays in the value, the blanks around the quotes vanish and the doubled quote
    // becomes one. Unquoted values keep trailing blanks, as "x  " shows.
    struct Case {
        std::string Text;
        char Delimiter;
        Tokens Expected;
    } cases[] = {
        {"a, 'b,c' ,\"d\"\"e\"\r\n", ',',
         {{1, "a"}, {',', ","}, {3, "b,c"}, {',', ","}, {4, "d\"e"}, {13, "\r"}, {10, "\n"}}},
        {"x  ;", ';', {{1, "x  "}, {';', ";"}}},
        {"\tv;w", ';', {{1, "\tv"}, {';', ";"}, {1, "w"}}},
        {"'it''s'|\"\"", '|', {{3, "it's"}, {'|', "|"}, {4, ""}}},
        {"a''b\"\"c", ',', {{1, "a'b\"c"}}},
        {";;\n", ';', {{';', ";"}, {';', ";"}, {10, "\n"}}},
        {"   ", ',', {}},
        {std::string("a\0b", 3), ',', {{1, "a"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan(c.Text, c.Delimiter), c.Expected) << c.Text;
}

TEST(ImportLineParserTest, TokenTestsIgnoreCase)
{
    TQUELDAImportParser parser;
    PrepareForImport(parser, ',');
    parser.SetExpression("Null,'Ja',\"nein\"");
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenSymbol("NULL"));
    // Same word, wrong kind: an unquoted value answers to CheckTokenSymbol, a quoted one to
    // CheckTokenString.
    EXPECT_FALSE(parser.CheckTokenString("NULL"));
    // Two reads per value from here on, because the delimiter is a token of its own.
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("JA"));
    EXPECT_FALSE(parser.CheckTokenSymbol("JA"));
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("NEIN"));
    EXPECT_TRUE(parser.CheckToken(itDoubleQuoted));
}

TEST(ImportLineParserTest, ErrorsCarryTextAndPosition)
{
    // Error -1 matches no case of the switch, so the failure has to come from NextToken itself:
    // "a,'bc" reads a, then the comma, and fails on the third read at the open quote. Columns
    // start at 1, which puts the 7 of "x, 7" at column 4; a value missing after "x," is reported
    // at column 3, one past the text.
    struct Case {
        std::string Text;
        int Reads;      // tokens read before the error
        int Error;      // 0 expected token ',', 1 expected words, 2 invalid expression, 3 invalid
        std::string Message;
        std::int32_t Line, Column;
    } cases[] = {
        {"a,'bc", 3, -1, "Expected ' but instead found 'b in import data at line 1, column 3", 1, 3},
        {"\"x\n", 1, -1, "Expected \" but instead found \" in import data at line 1, column 1", 1, 1},
        {"abc", 1, 0, "Expected , but instead found abc in import data at line 1, column 1", 1, 1},
        {"", 1, 0, "Missing , in import data at line 1, column 1", 1, 1},
        {"\r\n", 1, 0, "Missing , in import data at line 1, column 1", 1, 1},
        {"x,", 3, 1, "Missing field value in import data at line 1, column 3", 1, 3},
        {"x, 7", 3, 1, "Expected field value but instead found 7 in import data at line 1, column 4", 1, 4},
        {"  bad", 1, 2, "Invalid expression bad found in import data at line 1, column 3", 1, 3},
        {"q", 1, 3, "Invalid number of fields in import data at line 1, column 1", 1, 1},
        // A line end that was found is named, never put into the text as
        // it stands (where it broke the message's line or left a gap).
        {"a\r7", 2, 2, "Invalid expression CR found in import data at line 1, column 2", 1, 2},
    };
    for (const Case& c : cases) {
        TQUELDAImportParser parser;
    PrepareForImport(parser, ',');
        parser.SetExpression(c.Text);
        Failure f = Catch([&] {
            for (int i = 0; i < c.Reads; ++i) parser.NextToken();
            // No case has a break: each call is expected to throw. One that returned would run
            // into the next case and show up as a wrong message.
            switch (c.Error) {
            case 0: parser.ExpectedTokenError(',');
            case 1: parser.ExpectedExpressionError("field value");
            case 2: parser.InvalidExpressionError();
            case 3: parser.InvalidError("Invalid number of fields");
            }
        });
        EXPECT_EQ(f.Code, QUELDA_IMPORTERROR) << c.Text;
        EXPECT_EQ(f.Message, c.Message) << c.Text;
        EXPECT_EQ(f.Line, c.Line) << c.Text;
        EXPECT_EQ(f.Column, c.Column) << c.Text;
    }
}

TEST(ImportLineParserTest, ColumnsCountFromTheCurrentLine)
{
    TQUELDAImportParser parser;
    PrepareForImport(parser, ';');
    parser.SetExpression("a\r\nb\nxy;  'open");
    // The parser does not advance its line count on a line end token here; the caller does it with
    // IncLine, once per line.
    for (int line = 0; line < 2; ++line) {
        parser.NextToken(); // value
        parser.NextToken(); // CR or LF
        // CR and LF arrive as two tokens. Skipping the LF after a CR makes "\r\n" count as one
        // line, while the bare "\n" after b needs no skip.
        if (parser.Token() == '\r') parser.NextToken();
        parser.IncLine();
    }
    parser.NextToken();
    EXPECT_EQ(parser.TokenAsString(), "xy");
    parser.NextToken();
    Failure f = Catch([&] { parser.NextToken(); });
    EXPECT_EQ(f.Line, 3);
    EXPECT_EQ(f.Column, 6);
    EXPECT_EQ(f.Message, "Expected ' but instead found 'ope in import data at line 3, column 6");
}

} // namespace
