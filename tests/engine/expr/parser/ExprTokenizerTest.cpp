// The scanner: token kinds and values, blanks and comments, line and column
// counting across LF, CR and CRLF, and unterminated tokens.
#include "tests/engine/expr/ParserTestSupport.h"

#include <vector>

namespace {

using namespace kvx::test;

// Literal is the token as spelled in the text. Value has the enclosing quotes or brackets removed
// and doubled quotes joined where the token kind allows it.
struct ScannedToken {
    char Kind;
    std::string Literal;
    std::string Value;
    std::int32_t Line;
    std::int32_t Column;
};

// Reads tokens up to tkEnd, which is not stored, so blank text gives an empty list. The line and
// column say where the text starts.
std::vector<ScannedToken> Scan(const std::string& text, std::int32_t line = 1, std::int32_t column = 1)
{
    TQUELDAExprParser parser;
    parser.FErrorContext = "filter expression";
    parser.SetExpression(text, line, column);
    std::vector<ScannedToken> out;
    while (parser.NextToken() != tkEnd) {
        // The mark is set before the node is made so that the node reports the place of the token
        // just read. The node serves no other purpose than to carry that line and column.
        parser.MarkSaveToken();
        ExprTreePtr probe = parser.GetNewExpToken();
        out.push_back({parser.Token(), parser.TokenLiteralString(), parser.TokenAsString(), probe->FLine, probe->FColumn});
    }
    return out;
}

TEST(ExprTokenizer, TokenKindsAndValues)
{
    struct Case {
        std::string Text;
        char Kind;
        std::string Value;
    };
    // The scanner goes by characters and does not judge values: 1.2.3 and a lone # come out as
    // single tokens here and are refused when the parser converts them.
    const Case cases[] = {
        {"Name_1$@!", tkIdentifier, "Name_1$@!"},
        {"_x", tkIdentifier, "_x"},
        {"\xC4nderung", tkIdentifier, "\xC4nderung"},           // identifier bytes from 128
        {"[Vor name]", tkBracketName, "Vor name"},
        {"'it''s'", tkString, "it's"},
        {"'say \"\"hi\"\"'", tkString, "say \"\"hi\"\""},       // only '' collapses in strings
        {"\"SELECT\"", tkQuotedName, "SELECT"},
        {"\"a\"\"b\"", tkQuotedName, "a\"b"},
        {"'a''''b'", tkString, "a''b"},                           // each pair once, left to right
        {"''''", tkString, "'"},
        {"''", tkString, ""},
        {"[x''y\"\"z]", tkBracketName, "x'y\"z"},               // both pairs collapse in names
        {"#65", tkCharCode, "#65"},
        {"#", tkCharCode, "#"},
        {"123", tkInteger, "123"},
        {"1.5e+3", tkReal, "1.5e+3"},
        {".5", tkReal, ".5"},
        {"1.2.3", tkReal, "1.2.3"},
        {"7E", tkReal, "7E"},
        {"<", '<', "<"},
        {"?", '?', "?"},
    };
    for (const Case& c : cases) {
        std::vector<ScannedToken> tokens = Scan(c.Text);
        // A text that split into several tokens would fail here, before index 0 is used.
        ASSERT_EQ(tokens.size(), 1u) << c.Text;
        EXPECT_EQ(tokens[0].Kind, c.Kind) << c.Text;
        EXPECT_EQ(tokens[0].Value, c.Value) << c.Text;
        EXPECT_EQ(tokens[0].Literal, c.Text) << c.Text;
    }
}

TEST(ExprTokenizer, NumbersStopWhereTheirCharactersEnd)
{
    struct Case {
        std::string Text;
        std::vector<std::string> Literals;
    };
    // A sign belongs to a number only straight after the exponent letter, so 1e-2-3 splits at the
    // second minus. A number that starts with a point takes no further point, so .5.5 gives two.
    // The pair <> arrives as two tokens and the parser joins them, which is why < > works with a
    // blank.
    const Case cases[] = {
        {"1-2", {"1", "-", "2"}},
        {"1e-2-3", {"1e-2", "-", "3"}},
        {".5.5", {".5", ".5"}},
        {"12abc", {"12", "abc"}},
        {"a.b", {"a", ".", "b"}},
        {"x<>y", {"x", "<", ">", "y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> literals;
        for (const ScannedToken& t : Scan(c.Text)) literals.push_back(t.Literal);
        EXPECT_EQ(literals, c.Literals) << c.Text;
    }
}

TEST(ExprTokenizer, BlanksCommentsAndLineEndsCountPositions)
{
    // LF, CR and CRLF each end one line; comments are skipped like blanks.
    std::vector<ScannedToken> tokens =
        Scan("a -- note\n b\r\n  c\rd /* one\r\ntwo */ e\t\x01 f /**/g");
    std::vector<std::tuple<std::string, int, int>> got;
    for (const ScannedToken& t : tokens) got.emplace_back(t.Literal, t.Line, t.Column);
    std::vector<std::tuple<std::string, int, int>> want = {
        {"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}, {"d", 4, 1}, {"e", 5, 8}, {"f", 5, 12}, {"g", 5, 18}};
    EXPECT_EQ(got, want);
}

TEST(ExprTokenizer, OffsetsApplyToTheFirstLineOnly)
{
    std::vector<ScannedToken> tokens = Scan("  x\ny", 10, 5);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(std::make_pair(tokens[0].Line, tokens[0].Column), std::make_pair(10, 7));
    EXPECT_EQ(std::make_pair(tokens[1].Line, tokens[1].Column), std::make_pair(11, 1));
}

TEST(ExprTokenizer, TextIsCopiedUpToItsTerminatingZero)
{
    TQUELDAExprParser parser;
    // The explicit length carries the zero and the text behind it into the string. Without it the
    // constructor itself would stop at the zero and leave the parser nothing to cut.
    parser.SetExpression(std::string("a = 1\0 garbage", 14), 1, 1);
    EXPECT_EQ(parser.Expression(), "a = 1");
}

TEST(ExprTokenizer, KeywordsAreOnlyPlainIdentifiers)
{
    TQUELDAExprParser parser;
    for (const std::string text : {"select", "SeLeCt"}) {
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        EXPECT_TRUE(parser.CheckTokenSymbol("SELECT")) << text;
    }
    // The first three have the right letters but another token kind; the others check that the
    // whole length is compared and not a common beginning.
    for (const std::string text : {"\"SELECT\"", "[select]", "'select'", "selects", "sel", "s"}) {
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        EXPECT_FALSE(parser.CheckTokenSymbol("SELECT")) << text;
    }
    // A word longer or shorter than the token is not the token.
    parser.SetExpression("select", 1, 1);
    parser.NextToken();
    for (const char* word : {"SELECTS", "SELEC", ""})
        EXPECT_FALSE(parser.CheckTokenSymbol(word)) << word;
    parser.SetExpression("'Abc'", 1, 1);
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("aBC"));
}

TEST(ExprTokenizer, StatementAndExpressionMarksKeepTheirText)
{
    TQUELDAExprParser parser;
    parser.SetExpression("SELECT a +\r\n b FROM t", 1, 1);
    parser.NextToken();
    // A mark is taken while the token it starts with is current: SELECT for the statement, a for
    // the expression.
    parser.MarkStatement();
    parser.NextToken();
    parser.MarkExpression();
    ExprTreePtr tree = parser.ParseExpression1(0);
    // The line break between + and b comes out as one blank, and FROM, which is already the
    // current token, is left out.
    EXPECT_EQ(parser.ExpressionAsString(), "a + b");
    while (parser.Token() != tkEnd) parser.NextToken();
    // The statement text, in contrast, keeps the source as written, line break included.
    EXPECT_EQ(parser.StatementAsString(), "SELECT a +\r\n b FROM t");
}

} // namespace
