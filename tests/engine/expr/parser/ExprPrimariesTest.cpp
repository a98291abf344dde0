// Level 8 of the parser: literal typing, columns and qualifiers, every
// function's argument syntax and preset type, CASE, CAST and SQL type names.
#include "tests/engine/expr/ParserTestSupport.h"

#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/Win1252.h"

namespace {

using namespace kvx::test;

// The size of a string includes a closing zero, so 'abc' takes 4 bytes. A whole number moves up a
// type when it no longer fits: 2147483647 is the last dtInteger, one more makes dtLargeInt, and a
// number beyond 9223372036854775807 becomes dtFloat.
TEST(ExprPrimaries, LiteralsGetTheirTypeSizeAndValue)
{
    struct Case {
        std::string Text;
        std::uint8_t DataType;
        std::int32_t Size;
        bool IsNull;
    };
    // A pair of quotes with nothing between them is null although it has a type and size 1,
    // whereas #0 is a string of one character and not null. Leading zeros do not push #00255 out
    // of range.
    const Case cases[] = {
        {"'abc'", dtString, 4, false},
        {"''", dtString, 1, true},
        {"#65", dtString, 2, false},
        {"#0", dtString, 2, false},
        {"#00255", dtString, 2, false},
        {"2147483647", dtInteger, 4, false},
        {"2147483648", dtLargeInt, 8, false},
        {"9223372036854775807", dtLargeInt, 8, false},
        {"12345678901234567890", dtFloat, 8, false},
        {"1.5", dtFloat, 8, false},
        {".25e1", dtFloat, 8, false},
        {"TRUE", dtBoolean, 2, false},
        {"false", dtBoolean, 2, false},
        {"NULL", dtNone, 0, true},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, 0);
        ASSERT_EQ(r.Tree->FTokenType, etCONST) << c.Text;
        EXPECT_EQ(r.Tree->FDataType, c.DataType) << c.Text;
        EXPECT_EQ(r.Tree->FDataSize, c.Size) << c.Text;
        EXPECT_EQ(r.Tree->FIsNull, c.IsNull) << c.Text;
        // The literal keeps the source spelling, quotes included; the decoded values are checked
        // after the loop.
        EXPECT_EQ(r.Tree->FTokenLiteral, c.Text) << c.Text;
    }
    EXPECT_EQ(ParseText("'it''s'", 0).Tree->ValueAsString(), "it's");
    EXPECT_EQ(ParseText("#65", 0).Tree->ValueAsString(), "A");
    // The type given to ReadValue has to match the stored size: 8 bytes for dtLargeInt, 4 for
    // dtInteger, 2 for dtBoolean. The temporary ParseResult lives to the end of the full
    // expression, so its bytes still exist while they are read.
    EXPECT_EQ(kvx::ReadValue<std::int64_t>(ParseText("2147483648", 0).Tree->Value()), 2147483648LL);
    EXPECT_EQ(kvx::ReadValue<std::int32_t>(ParseText("42", 0).Tree->Value()), 42);
    EXPECT_EQ(kvx::ReadValue<double>(ParseText("1.5", 0).Tree->Value()), 1.5);
    EXPECT_EQ(kvx::ReadValue<std::uint16_t>(ParseText("TRUE", 0).Tree->Value()), 1);
}

// The scanner delivers these texts as whole tokens and the conversion to a value refuses them,
// which is why the message quotes the entire token. #256 is one above the largest character code
// accepted, and 1e999 is beyond the range of a double.
TEST(ExprPrimaries, BadLiteralsAreParseErrors)
{
    struct Case {
        std::string Text;
        std::string Message;
    };
    const Case cases[] = {
        {"#256", "Expected character constant but instead found #256 in filter expression"},
        {"#", "Expected character constant but instead found # in filter expression"},
        {"#99999999999", "Expected character constant but instead found #99999999999 in filter expression"},
        {"1.2.3", "Expected numeric expression but instead found 1.2.3 in filter expression"},
        {"1e", "Expected numeric expression but instead found 1e in filter expression"},
        {"1e999", "Expected numeric expression but instead found 1e999 in filter expression"},
    };
    for (const Case& c : cases) {
        ParseFailure f = ParseError(c.Text, 0);
        ASSERT_TRUE(f.Raised) << c.Text;
        EXPECT_EQ(f.Message, c.Message) << c.Text;
    }
}

TEST(ExprPrimaries, ColumnsAndTableQualifiers)
{
    const TQUELDAParseOptions qualified = ParseOption(pmAllowTableQualifier);
    struct Case {
        std::string Text;
        TQUELDAParseOptions Options;
        std::string Alias;
        std::string Field;
        std::string Literal;
    };
    // Brackets and double quotes make a name a column even where a function has that name, as with
    // [Left] and [Sum]. Blanks just inside the brackets are dropped from the field name but stay
    // in the literal. A file path used as qualifier is reduced to its base name, so the folder and
    // the .DAT ending are missing from the alias. The row t.* sets the qualifier option and the
    // all-fields option together.
    const Case cases[] = {
        {"Name", 0, "", "Name", "Name"},
        {"[ Vor name ]", 0, "", "Vor name", "[ Vor name ]"},
        {"\"Left\"", 0, "", "Left", "\"Left\""},
        {"[Left]", 0, "", "Left", "[Left]"},
        {"a.Name", qualified, "a", "Name", "a.Name"},
        {"\"C:\\Daten\\Adressen.DAT\".[Ort]", qualified, "Adressen", "Ort", "\"C:\\Daten\\Adressen.DAT\".[Ort]"},
        {"t.*", qualified | ParseOption(pmAllowAllFields), "t", "*", "t.*"},
        {"*", ParseOption(pmAllowAllFields), "", "*", "*"},
        {"Summe", 0, "", "Summe", "Summe"},    // no function of that name
        {"[Sum]", 0, "", "Sum", "[Sum]"},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, c.Options);
        ASSERT_EQ(r.Tree->FTokenType, etFIELD) << c.Text;
        EXPECT_EQ(r.Tree->FSourceAlias, c.Alias) << c.Text;
        EXPECT_EQ(r.Tree->FFieldName, c.Field) << c.Text;
        EXPECT_EQ(r.Tree->FTokenLiteral, c.Literal) << c.Text;
        EXPECT_EQ(r.NextToken, tkEnd) << c.Text;
    }
    // A column where a function was looked for first keeps its own place.
    const ParseResult placed = ParseText("\r\n   Ort + 1", 0);
    ASSERT_EQ(placed.Tree->FTokenType, etBINARY);
    // This refers into the tree, so placed must stay in scope as long as ort is used.
    const TQUELDAExprToken& ort = *placed.Tree->FLeftExpToken;
    EXPECT_EQ(ort.FTokenType, etFIELD);
    EXPECT_EQ(ort.FTokenLiteral, "Ort");
    EXPECT_EQ(ort.FLine, 2);
    EXPECT_EQ(ort.FColumn, 4);
    struct Bad {
        std::string Text;
        TQUELDAParseOptions Options;
        std::string Message;
    };
    // The form a.b fails without the qualifier option, and a.* fails when that option is set
    // alone. Left without quotes is taken as the function, so the = is reported where ( is due and
    // there is no falling back to a column.
    const Bad bad[] = {
        {"a.b", 0, "Invalid expression . found  in filter expression"},
        {"a.*", qualified, "Invalid expression * found  in filter expression"},
        {"a.'x'", qualified, "Expected identifier but instead found 'x' in filter expression"},
        {"*", 0, "Invalid expression * found  in filter expression"},
        {"Left = 1", 0, "Expected ( but instead found = in filter expression"},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(ParseError(b.Text, b.Options).Message, b.Message) << b.Text;
}

// Keyword and comma spellings must build the same tree, so code that walks it need not know which
// was written: LEFT(a FOR 2) and LEFT(a, 2) both give (LEFT a 2). Synonyms merge in the same way,
// as ucase does with UPPER.
TEST(ExprPrimaries, FunctionSyntaxAndArguments)
{
    struct Case {
        std::string Text;
        std::string Tree;
    };
    // ALLTRIM supplies the blank to be trimmed itself, and this blank is dumped between two
    // separators, hence three in a row. A CASE node holds a list of conditions and a list of
    // results. With an operand, a WHEN value becomes a comparison with it. A missing ELSE adds
    // NULL, so two WHEN parts give two conditions and three results.
    const Case cases[] = {
        {"UPPER(a)", "(UPPER a)"},
        {"ucase(a)", "(UPPER a)"},
        {"LEFT(a FOR 2)", "(LEFT a 2)"},
        {"LEFT(a, 2)", "(LEFT a 2)"},
        {"SUBSTRING(a FROM 2)", "(SUBSTRING a 2)"},
        {"SUBSTRING(a, 2, 3)", "(SUBSTRING a 2 3)"},
        {"REPLACE('x' WITH 'y' IN a)", "(REPLACE 'x' 'y' a)"},
        {"POSITION('x', a)", "(POS 'x' a)"},
        {"TRIM(LEADING '0' FROM a)", "(TRIMLEADING '0' a)"},
        {"ALLTRIM(a)", "(TRIMBOTH   a)"},
        {"EXTRACT(MONTH FROM a)", "(EXTRACTMONTH a)"},
        {"ROUND(a)", "(ROUND a)"},
        {"ROUND(a TO 2)", "(ROUND a 2)"},
        {"MOD(a, 3)", "(MOD a 3)"},
        {"PI", "(PI)"},
        {"PI()", "(PI)"},
        {"CURRENT_DATE", "(CURDATE)"},
        {"CURRENT_DATE ( )", "(CURDATE)"},
        {"RAND", "(RAND)"},
        {"RAND()", "(RAND)"},
        {"RAND(10)", "(RAND 10)"},
        {"RAND(RANGE 10)", "(RAND 10)"},
        {"IF(a = 1 THEN 'x' ELSE 'y')", "(IF (EQ a 1) 'x' 'y')"},
        {"IF(a LIKE 'x%', 1, 2)", "(IF (LIKE a 'x%') 1 2)"},
        {"NULLIF(a, 0)", "(NULLIF a 0)"},
        {"COALESCE(a, b, 0)", "(COALESCE a b 0)"},
        {"CAST(a AS VARCHAR(20))", "(CAST a 20)"},
        {"CAST(a, DECIMAL(10, 2))", "(CAST a 10 2)"},
        {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END",
         "(CASE (OPTIONS (EQ a 1) (EQ a 2)) (RESULTS 'x' 'y' NULL))"},
        {"CASE WHEN a > 1 THEN 'x' ELSE 'z' END", "(CASE (OPTIONS (GT a 1)) (RESULTS 'x' 'z'))"},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, 0);
        EXPECT_EQ(Dump(r.Tree.get()), c.Tree) << c.Text;
        EXPECT_EQ(r.NextToken, tkEnd) << c.Text;
    }
}

// The columns have no type while parsing, so these values come from the function alone. ABS and
// TRUNC stay dtNone because their preset names no type. Size 0 can stand beside a known type, as
// for LOWER and CAST(a AS DATE): the preset then fixes the type and leaves the size open.
TEST(ExprPrimaries, FunctionsPresetTheirResultType)
{
    struct Case {
        std::string Text;
        std::uint8_t DataType;
        std::int32_t Size;
    };
    const Case cases[] = {
        {"LOWER(a)", dtString, 0},       {"LENGTH(a)", dtInteger, 4},
        {"POS('a' IN b)", dtInteger, 4}, {"EXTRACT(YEAR, d)", dtInteger, 4},
        {"DAYSFROMMSECS(a)", dtInteger, 4}, {"ABS(a)", dtNone, 0},
        {"ATAN2(a, b)", dtFloat, 8},    {"CEIL(a)", dtLargeInt, 8},
        {"FLOOR(a)", dtLargeInt, 8},    {"POWER(a TO 2)", dtFloat, 8},
        {"SIGN(a)", dtInteger, 4},      {"TRUNC(a, 1)", dtNone, 0},
        {"TEXTSEARCH('x' IN a)", dtBoolean, 0}, {"TEXTOCCURS('x', a)", dtWord, 0},
        {"LASTAUTOINC('t')", dtInteger, 4}, {"IDENT_CURRENT(t)", dtInteger, 4},
        {"CURRENT_TIME", dtTime, 4},     {"CURRENT_TIMESTAMP", dtTimeStamp, 8},
        {"CURRENT_GUID", dtString, 39},  {"CAST(a AS DATE)", dtDate, 0},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseText(c.Text, 0);
        EXPECT_EQ(r.Tree->FDataType, c.DataType) << c.Text;
        EXPECT_EQ(r.Tree->FDataSize, c.Size) << c.Text;
    }
}

TEST(ExprPrimaries, AggregatesNeedTheirOption)
{
    const TQUELDAParseOptions aggregates = ParseOption(pmAllowAggregates);
    // COUNT accepts the * on its own account, with or without pmAllowAllFields, while SUM refuses
    // it.
    EXPECT_EQ(Dump(ParseText("COUNT(*)", aggregates).Tree.get()), "(COUNT *)");
    EXPECT_EQ(Dump(ParseText("COUNT(*)", aggregates | ParseOption(pmAllowAllFields)).Tree.get()), "(COUNT *)");
    EXPECT_EQ(Dump(ParseText("SUM(a + 1)", aggregates).Tree.get()), "(SUM (ADD a 1))");
    EXPECT_EQ(Dump(ParseText("LIST(a, ';')", aggregates).Tree.get()), "(LIST a ';')");
    // One aggregate inside another gets through the parser; this row fixes the shape of the tree.
    EXPECT_EQ(Dump(ParseText("MAX(SUM(a))", aggregates).Tree.get()), "(? (SUM a))");
    EXPECT_EQ(ParseError("SUM(*)", aggregates).Message, "Invalid expression * found  in filter expression");
    // Without the option the word is still recognised as an aggregate and refused by name; it is
    // not read as a column.
    EXPECT_EQ(ParseError("SUM(a)", 0).Message, "Invalid expression SUM found  in filter expression");
}

TEST(ExprPrimaries, FunctionSyntaxErrors)
{
    struct Case {
        std::string Text;
        // The message without its common ending; an empty text marks input that has to parse.
        std::string Expected;
    };
    // The wording lists what is accepted at that place. LEFT(a 2) names FOR or the comma, whereas
    // MOD and NULLIF have no keyword form and name the comma alone. VARCHAR needs a length in a
    // CAST, so the ) is reported where ( is due. PI takes empty parentheses at most, so the 1 is
    // reported where ) is due.
    const Case cases[] = {
        {"UPPER a", "Expected ( but instead found a"},
        {"UPPER(a", "Missing )"},
        {"LEFT(a 2)", "Expected FOR or , but instead found 2"},
        {"CONCAT(a FOR b)", "Expected WITH or , but instead found FOR"},
        {"REPLACE(a, b, c)", ""},
        {"REPLACE(a WITH b FROM c)", "Expected IN or , but instead found FROM"},
        {"CAST(a TO INTEGER)", "Expected AS or , but instead found TO"},
        {"CAST(a AS TEXT)", "Expected SQL data type but instead found TEXT"},
        {"CAST(a AS VARCHAR)", "Expected ( but instead found )"},
        {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a"},
        {"EXTRACT(CENTURY FROM d)",
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found CENTURY"},
        {"MOD(a 2)", "Expected , but instead found 2"},
        {"NULLIF(a 2)", "Expected , but instead found 2"},
        {"IF(a = 1 ELSE 2)", "Expected THEN or , but instead found ELSE"},
        {"IFNULL(a, 1 THEN 2)", "Expected ELSE or , but instead found THEN"},
        {"CASE a THEN 1 END", "Expected WHEN but instead found THEN"},
        {"CASE WHEN a ELSE 1 END", "Expected THEN but instead found ELSE"},
        {"CASE WHEN a THEN 1", "Missing END"},
        {"PI(1)", "Expected ) but instead found 1"},
    };
    for (const Case& c : cases) {
        ParseFailure f = ParseError(c.Text, 0);
        if (c.Expected.empty()) {
            EXPECT_FALSE(f.Raised) << c.Text;
            // Input that parsed has no message to compare, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(f.Raised) << c.Text;
        EXPECT_EQ(f.Message, c.Expected + " in filter expression") << c.Text;
    }
}

// The operand a + 1 stands once in the text but is the left side of both comparisons, so the two
// subtrees must be equal in content and differ in address.
TEST(ExprPrimaries, CaseOperandIsCopiedIntoEveryCondition)
{
    ParseResult r = ParseText("CASE a + 1 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", 0);
    // Argument 0 of a CASE node is the list of conditions; argument 1 is the list of results.
    const TQUELDAExprToken* options = r.Tree->GetArgumentExpToken(0);
    ASSERT_EQ(options->ArgumentCount(), 2);
    const TQUELDAExprToken* first = options->GetArgumentExpToken(0)->FLeftExpToken.get();
    const TQUELDAExprToken* second = options->GetArgumentExpToken(1)->FLeftExpToken.get();
    EXPECT_NE(first, second); // separate copies: the tree frees each once
    EXPECT_TRUE(CompareExprTree(first, second));
    EXPECT_EQ(Dump(first), "(ADD a 1)");
    // There is no = in the source text; the parser makes the operator node and gives it this
    // literal.
    EXPECT_EQ(options->GetArgumentExpToken(0)->FTokenLiteral, "=");
}

class FunctionOwner : public TQUELDAExprParserOwner {
public:
    // A false return tells the parser that the name is not one of the owner's, and a name such as
    // Netto then ends up as a column.
    bool FindCustomFunction(const std::string& name, TQUELDAExprFunctionSignature& signature) override
    {
        // SameText ignores case, which is why the spelling bRUTTO is found.
        if (!rtl::SameText(name, "Brutto")) return false;
        // The last value is the number of arguments: Brutto(a, 19) supplies the two it asks for,
        // and Brutto(a) is refused.
        signature = {dtDecimal, 0, 2};
        return true;
    }
};

TEST(ExprPrimaries, CustomFunctionsTakeTheirDeclaredArguments)
{
    FunctionOwner owner;
    TQUELDAExprParser parser(&owner);
    ParseResult r = ParseText(parser, "bRUTTO(a, 19)", 0);
    EXPECT_EQ(Dump(r.Tree.get()), "(CUSTOM a 19)");
    // The literal keeps the spelling of the text and not the owner's spelling of the name.
    EXPECT_EQ(r.Tree->FTokenLiteral, "bRUTTO");
    EXPECT_EQ(r.Tree->FDataType, dtDecimal);
    EXPECT_EQ(r.Tree->FDataSize, 34);
    EXPECT_THROW(ParseText(parser, "Brutto(a)", 0), EQUELDAEngineError);
    EXPECT_EQ(Dump(ParseText(parser, "Netto", 0).Tree.get()), "Netto");
}

TEST(ExprPrimaries, SqlDataTypeNames)
{
    struct Case {
        std::string Text;
        std::uint8_t DataType;
        std::uint8_t SubType;
        // Size and scale are compared as dumped text, where - stands for an argument that the type
        // name did not give.
        std::string Size;
        std::string Scale;
    };
    // The sub-type is 7 before the call, so a 7 here marks a type that leaves it alone. VARCHAR is
    // not one of these, since it writes dstNone. IDENTITY is a second word after INT that sets
    // dstAutoInc, the same result as AUTOINC.
    const Case cases[] = {
        {"SMALLINT", dtSmallInt, 7, "-", "-"},   {"WORD", dtWord, 7, "-", "-"},
        {"INT", dtInteger, 7, "-", "-"},         {"INT IDENTITY", dtInteger, dstAutoInc, "-", "-"},
        {"integer identity", dtInteger, dstAutoInc, "-", "-"},
        {"AUTOINC", dtInteger, dstAutoInc, "-", "-"}, {"LARGEINT", dtLargeInt, 7, "-", "-"},
        {"DECIMAL", dtDecimal, 7, "-", "-"},     {"NUMERIC(12,2)", dtDecimal, 7, "12", "2"},
        {"FLOAT(8, 3)", dtFloat, 7, "8", "3"},    {"MONEY", dtFloat, dstMoney, "-", "-"},
        {"CHAR(10)", dtString, dstFixedChar, "10", "-"}, {"CHARACTER(1)", dtString, dstFixedChar, "1", "-"},
        {"VARCHAR(40)", dtString, dstNone, "40", "-"}, {"WIDECHAR(5)", dtString, dstWideString, "5", "-"},
        {"GUID", dtString, dstGuid, "-", "-"},   {"BINARY(16)", dtBytes, 7, "16", "-"},
        {"VARBYTES(8)", dtVarBytes, 7, "8", "-"}, {"DATE", dtDate, 7, "-", "-"},
        {"TIME", dtTime, 7, "-", "-"},           {"TIMESTAMP", dtTimeStamp, 7, "-", "-"},
        {"BIT", dtBoolean, 7, "-", "-"},         {"LONGVARBINARY", dtBlob, dstNone, "-", "-"},
        {"MEMO", dtBlob, dstMemo, "-", "-"},     {"GRAPHIC", dtBlob, dstGraphic, "-", "-"},
    };
    for (const Case& c : cases) {
        TQUELDAExprParser parser;
        parser.SetExpression(c.Text, 1, 1);
        parser.NextToken();
        TQUELDAExprToken node;
        node.FSubType = 7; // kept where the type names no sub-type
        ASSERT_TRUE(parser.ParseDataTypeExpression(node, 0, false)) << c.Text;
        EXPECT_EQ(node.FDataType, c.DataType) << c.Text;
        EXPECT_EQ(node.FSubType, c.SubType) << c.Text;
        // The size goes to index 1 and the scale to index 2, the places they have in (CAST a 10
        // 2), where index 0 is the value being cast.
        EXPECT_EQ(Dump(node.GetArgumentExpToken(1)), c.Size) << c.Text;
        EXPECT_EQ(Dump(node.GetArgumentExpToken(2)), c.Scale) << c.Text;
        EXPECT_EQ(parser.Token(), tkEnd) << c.Text;
    }
    TQUELDAExprParser parser;
    parser.SetExpression("NAME", 1, 1);
    parser.NextToken();
    TQUELDAExprToken node;
    // With true as the last argument an unknown name gives false and no exception. The token stays
    // current, so the caller can go on to read NAME as something else.
    EXPECT_FALSE(parser.ParseDataTypeExpression(node, 0, true));
    EXPECT_EQ(parser.TokenLiteralString(), "NAME");
}

} // namespace
