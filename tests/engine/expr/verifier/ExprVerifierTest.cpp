// Verifying trees: column binding, result types of operators and
// functions, date literals, parameter inference, the Boolean rewrite, data
// type nodes, and the exact texts and positions of the verifier's errors.
#include "tests/engine/expr/ExprTestSupport.h"
#include "tests/engine/expr/ParserTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::test;

// Text sizes count the terminator: 31 is room for 30 characters and 11 for 10. The expected sizes
// in the tests below are worked out from these two.
TestTable Columns()
{
    TestTable table;
    table.Set("Name", TextColumn("x", 31));
    table.Set("Kurz", TextColumn("x", 11));
    table.Set("Nr", NumberColumn<std::int32_t>(dtInteger, 1));
    table.Set("Klein", NumberColumn<std::int16_t>(dtSmallInt, 1));
    table.Set("Betrag", NumberColumn<double>(dtFloat, 1.0));
    table.Set("Datum", DateColumn(2024, 1, 1));
    table.Set("Zeit", NumberColumn<std::int32_t>(dtTime, 0));
    table.Set("Stempel", NumberColumn<double>(dtTimeStamp, 0));
    table.Set("Aktiv", NumberColumn<std::uint16_t>(dtBoolean, 1));
    // The two BLOB columns differ only in sub-type, and that decides what is allowed: the memo
    // works in UPPER and in text concatenation, while the plain one is refused even by an equals
    // sign.
    TestColumn blob{dtBlob, 0, 8, 0, true, {}};
    table.Set("Bild", blob);
    TestColumn memo{dtBlob, dstMemo, 8, 0, true, {}};
    table.Set("Notiz", memo);
    return table;
}

// Handed to VerifyExpression in this order, and the tests fill them by position, so a new or moved
// member changes the meaning of their braces. With AllowUnknown off, a bare NULL is refused and
// disappears from the lists of expected types.
struct Options {
    bool Transform = false;
    bool AllowUnknown = true;
    bool Setup = false;
};

// "type/sub-type/size/decimals" of the verified root, or the error's
// message with its position.
std::string Verify(const std::string& text, Options o = {}, ExprTreePtr* keep = nullptr)
{
    // The table, the parser and the verifier end with this call, while a tree handed out through
    // keep lives on in the caller.
    TestTable table = Columns();
    try {
        TQUELDAExprParser parser;
        parser.FErrorCode = QUELDA_INVALIDFILTER;
        parser.FErrorContext = "filter expression";
        parser.SetExpression(text, 1, 1);
        // Loads the first token, from which ParseExpression1 then starts.
        parser.NextToken();
        ExprTreePtr tree = parser.ParseExpression1(0x3D);
        TQUELDAExprVerifier verifier(&table);
        verifier.FErrorCode = QUELDA_INVALIDFILTER;
        verifier.FErrorContext = "filter expression";
        verifier.VerifyExpression(tree.get(), o.Transform, o.AllowUnknown, o.Setup);
        const std::string result = std::to_string(tree->FDataType) + "/" + std::to_string(tree->FSubType) + "/" +
                                   std::to_string(tree->FDataSize) + "/" + std::to_string(tree->FDataDecimals);
        // Moving empties tree, so the result text has to be built first. After an error this line
        // is not reached and the caller's pointer stays as it was.
        if (keep) *keep = std::move(tree);
        return result;
    } catch (const EQUELDAEngineError& e) {
        // Verifier and parser errors both end up here as text, so a table row can expect either a
        // type or an error. Other exceptions pass through and fail the test.
        return e.ErrorMessage() + " @" + std::to_string(e.ErrorLine()) + ":" + std::to_string(e.ErrorColumn());
    }
}

struct VerifyCase {
    const char* Text;
    const char* Expected;
};

// The first number of an expected text is the data type and the third its size in bytes. Results
// widen where the operands' type could be too small: a SMALLINT product or sum takes 4 bytes, and
// SUM(Nr) or adding 3000000000, which is above the INTEGER limit, takes 8. Division gives an
// 8-byte type even for 7 / 2.
TEST(ExprVerifierTest, ResultTypesOfOperatorsAndFunctions)
{
    // Joined texts share one terminator: 31 + 11 - 1 = 41, and with the memo 31 + 8 - 1 = 38.
    // REPEAT(Kurz, 3) needs 10 * 3 + 1 = 31, and with 1000 it is capped at 513. COALESCE, CONCAT's
    // arguments and CASE branches follow the same counting; 'viele' needs 6, the larger of its two
    // branches. LEFT keeps its argument's full size. CAST adds 1 to a text length but not to
    // BYTES.
    const VerifyCase cases[] = {
        {"Datum - Datum", "6/0/4/0"},
        {"Stempel - Datum", "7/0/8/0"},
        {"1 + Datum", "2/0/4/0"},
        {"Datum - 3", "2/0/4/0"},
        {"Zeit - Zeit", "6/0/4/0"},
        {"7 / 2", "7/0/8/0"},
        {"Klein * Klein", "6/0/4/0"},
        {"Nr + 3000000000", "18/0/8/0"},
        {"Name + Kurz", "1/0/41/0"},
        {"Name + Notiz", "3/22/38/0"},
        {"Nr MOD 3", "6/0/4/0"},
        {"Nr = 1 AND Aktiv", "4/0/2/0"},
        {"-Klein", "5/0/2/0"},
        {"COALESCE(Kurz, Name)", "1/0/31/0"},
        {"COALESCE(NULL, Kurz)", "1/0/11/0"},
        {"IF(Aktiv THEN 1 ELSE 2.5)", "7/0/8/0"},
        {"UPPER(Notiz)", "3/22/8/0"},
        {"LEFT(Name, 3)", "1/0/31/0"},
        {"REPEAT(Kurz, 3)", "1/0/31/0"},
        {"REPEAT(Kurz, 1000)", "1/0/513/0"},
        {"CONCAT(Kurz, Name)", "1/0/41/0"},
        {"SUM(Klein)", "6/0/4/0"},
        {"SUM(Nr)", "18/0/8/0"},
        {"AVG(Betrag)", "7/0/8/0"},
        {"MIN(Name)", "1/0/31/0"},
        {"COUNT(*)", "6/0/4/0"},
        {"STDDEV(Nr)", "7/0/8/0"},
        {"LIST(Name, ', ')", "3/22/8/0"},
        {"CEILING(Betrag)", "18/0/8/0"},
        {"ROUND(Klein, 2)", "5/0/2/0"},
        {"CAST(Nr AS VARCHAR(20))", "1/0/21/0"},
        {"CAST(Name AS CHAR(5))", "1/31/6/0"},
        {"CAST(Nr AS DECIMAL(10,2))", "8/0/34/2"},
        {"CAST(Nr AS DECIMAL)", "8/0/34/0"},
        {"CAST(NULL AS WIDECHAR(256))", "1/32/257/0"},
        {"CAST(Name AS GUID)", "1/50/39/0"},
        {"CAST(Nr AS BYTES(8))", "9/0/8/0"},
        {"EXTRACT(WEEK FROM Datum)", "6/0/4/0"},
        {"Datum = '2024-02-29'", "4/0/2/0"},
        {"Nr IN (1, 2)", "4/0/2/0"},
        {"Name LIKE 'a%'", "4/0/2/0"},
        {"CASE Nr WHEN 1 THEN 'eins' ELSE 'viele' END", "1/0/6/0"},
    };
    for (const VerifyCase& c : cases) EXPECT_EQ(Verify(c.Text), c.Expected) << c.Text;
}

TEST(ExprVerifierTest, ErrorsNameWhatWasExpected)
{
    // The position is that of the offending operand, so Nr + Aktiv points at column 6, where Aktiv
    // begins. A CAST between types that do not fit points at CAST itself. An impossible date such
    // as 30 February is reported as a literal of the wrong type, not as a date error.
    const VerifyCase cases[] = {
        {"Datum = '2024-02-30'",
         "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30' in filter expression @1:9"},
        {"UPPER(Nr)", "Expected NULL, Memo expression but instead found Nr in filter expression @1:7"},
        {"Foo = 1", "Expected column name but instead found Foo in filter expression @1:1"},
        {"NOT Nr", "Expected NULL, Boolean expression but instead found Nr in filter expression @1:5"},
        {"Nr + Aktiv",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp "
         "expression but instead found Aktiv in filter expression @1:6"},
        {"SQRT(Name)",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead "
         "found Name in filter expression @1:6"},
        {"Bild = Bild", "Expected NULL expression but instead found Bild in filter expression @1:8"},
        {"IF(Aktiv THEN NULL ELSE NULL)",
         "At least one of the IF expression arguments must be a non-NULL value in filter expression @1:15"},
        {"CAST(Nr AS VARCHAR(0))",
         "Length argument must be greater than 0 and less than or equal to 512 in filter expression @1:20"},
        {"CAST(Nr AS BYTES(513))",
         "Length argument must be greater than 0 and less than or equal to 512 in filter expression @1:18"},
        {"CAST(NULL AS WIDECHAR(257))",
         "Length argument must be greater than 0 and less than or equal to 512 in filter expression @1:23"},
        {"CAST(Name AS WIDECHAR(10))",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
         "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but instead found "
         "CAST in filter expression @1:1"},
        {"CAST(Nr AS DECIMAL(10,5))",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter "
         "expression @1:23"},
        {"Aktiv > 1",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, "
         "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found Aktiv in filter "
         "expression @1:1"},
        {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b' in filter expression @1:19"},
    };
    for (const VerifyCase& c : cases) EXPECT_EQ(Verify(c.Text), c.Expected) << c.Text;
    // The second option refuses untyped values, so here the list of expected types does not begin
    // with NULL as it does in the rows above.
    EXPECT_EQ(Verify("Nr = NULL", {false, false, false}),
              "Expected Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
              "but instead found NULL in filter expression @1:6");
}

// IS [NOT] NULL asks a value of any type whether it is NULL, also where
// untyped values are refused (a select list); a NULL written as such is
// still refused there (above).
TEST(ExprVerifierTest, IsNullTakesAnyValueWhereUntypedValuesAreRefused)
{
    const VerifyCase cases[] = {
        {"Nr IS NULL", "4/0/2/0"},
        {"Name IS NOT NULL", "4/0/2/0"},
        {"Bild IS NULL", "4/0/2/0"},
        {"Stempel IS NULL", "4/0/2/0"},
        {"CASE WHEN Betrag IS NULL THEN 1 ELSE 0 END", "6/0/4/0"},
        {"IF(Notiz IS NOT NULL, Betrag, 0)", "7/0/8/0"},
        {"NULL IS NULL",
         "Expected FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
         "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but instead found "
         "NULL in filter expression @1:1"},
    };
    // Runs with untyped values refused. The NULL after IS is part of the operator and passes,
    // while a NULL in front of it is an operand and fails.
    for (const VerifyCase& c : cases) EXPECT_EQ(Verify(c.Text, {false, false, false}), c.Expected) << c.Text;
}

TEST(ExprVerifierTest, ParametersTakeTheirPartnersType)
{
    ExprTreePtr tree;
    // The parameter takes both type and size from the column on the other side, 11 bytes including
    // the terminator.
    EXPECT_EQ(Verify("Kurz = ?", {false, true, true}, &tree), "4/0/2/0");
    // Refers into the tree held by this test. The later calls to Verify do not pass this pointer,
    // so the node stays alive.
    const TQUELDAExprToken& parameter = *tree->FRightExpToken.get();
    EXPECT_EQ(parameter.FDataType, dtString);
    EXPECT_EQ(parameter.FDataSize, 11);
    // Neither side has a type to give to the other, and the error points at the first parameter.
    EXPECT_EQ(Verify("? = ?", {false, true, true}), "Cannot infer parameter type in filter expression @1:1");
    ExprTreePtr substring;
    // The function itself supplies the types here: its text argument gets size 512 and the start
    // position becomes an INTEGER, without a typed partner.
    Verify("SUBSTRING(? FROM ? FOR ?)", {}, &substring);
    EXPECT_EQ(substring->GetArgumentExpToken(0)->FDataSize, 512);
    EXPECT_EQ(substring->GetArgumentExpToken(1)->FDataType, dtInteger);
}

TEST(ExprVerifierTest, BooleanLeavesBecomeComparisonsWithTrue)
{
    // Comparisons already present stay as they are, and NOT stays above the new comparison. A
    // number used as a condition is wrapped too, giving (EQ Nr TRUE), whereas NOT Nr is an error
    // when the rewrite is off.
    struct Rewrite {
        const char* Text;
        const char* Tree;
    } cases[] = {
        {"Aktiv", "(EQ Aktiv TRUE)"},
        {"Nr = 1 AND NOT Aktiv", "(AND (EQ Nr 1) (NOT (EQ Aktiv TRUE)))"},
        {"Aktiv = FALSE", "(EQ Aktiv FALSE)"},
        {"Aktiv OR Nr", "(OR (EQ Aktiv TRUE) (EQ Nr TRUE))"},
    };
    for (const Rewrite& c : cases) {
        ExprTreePtr tree;
        EXPECT_EQ(Verify(c.Text, {true, true, false}, &tree), "4/0/2/0") << c.Text;
        // For a lone Aktiv the root itself turns into the comparison. VerifyExpression gets only a
        // plain pointer to the root, so the rewrite must change that node in place for the
        // caller's pointer to show the new tree.
        EXPECT_EQ(Dump(tree.get()), c.Tree) << c.Text;
    }
}

TEST(ExprVerifierTest, ParentsAreLinked)
{
    ExprTreePtr tree;
    // The root is OR, with the comparison on its left and IN on its right. That covers links from
    // operands as well as from function arguments.
    Verify("UPPER(Name) = 'X' OR Nr IN (1, 2)", {}, &tree);
    EXPECT_EQ(tree->FUpperExpToken, nullptr);
    const TQUELDAExprToken* comparison = tree->FLeftExpToken.get();
    // The tree was moved out of Verify after the links were set. Moving the owning pointer does
    // not move the nodes, so the address of the root still matches.
    EXPECT_EQ(comparison->FUpperExpToken, tree.get());
    EXPECT_EQ(comparison->FLeftExpToken->GetArgumentExpToken(0)->FUpperExpToken, comparison->FLeftExpToken.get());
    // Index 2 exists because the tested value Nr is counted as an argument along with the two list
    // entries.
    EXPECT_EQ(tree->FRightExpToken->GetArgumentExpToken(2)->FUpperExpToken, tree->FRightExpToken.get());
}

TEST(ExprVerifierTest, TypeAndKindLists)
{
    EXPECT_EQ(ExpectedTypesText(DataTypes({dtDate, dtTime, dtTimeStamp}), SubTypes({0})),
              "NULL, Date, Time, or Timestamp expression");
    // With no types allowed, only NULL is left; this is the text the Bild = Bild error shows.
    EXPECT_EQ(ExpectedTypesText({}, {}), "NULL expression");
    // Token kinds are passed as a bit mask, one bit for each kind, and combined with a bitwise or.
    EXPECT_EQ(ExpectedTokenTypesText(TokenTypeBit(etFIELD) | TokenTypeBit(etCONST)), "column name, constant or value");
    EXPECT_EQ(ExpectedTokenTypesText(TokenTypeBit(etFUNC)), "function name");
}

} // namespace
