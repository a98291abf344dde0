// Evaluating whole trees against a record: the NULL rules of comparisons
// and predicates, short-circuit AND and OR, columns and their supplier,
// integer results that never wrap.
#include "tests/engine/expr/ExprTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::test;

// Sends expression text through parsing, verification and evaluation against an in-memory record
// and compares the rendered result with a literal. The table-driven column tests build a new
// record per case, so a read count or a changed column does not carry over. Other tests call
// EvaluateExpression themselves, to reuse one tree for changing values or to leave the supplier
// out. Source and SourceTable play the table behind a column: verification plants the source in
// the field node, and evaluation then calls it. Rendered numbers end in F for FLOAT and in L for
// LARGEINT.
TestTable SampleTable()
{
    TestTable table;
    table.Set("Name", TextColumn("Meier"));
    table.Set("Leer", TextColumn(""));
    table.Set("Nr", NumberColumn<std::int32_t>(dtInteger, 5));
    table.Set("Nix", NullColumn(dtInteger));
    table.Set("Flag", NullColumn(dtBoolean));
    table.Set("Ja", NumberColumn<std::uint16_t>(dtBoolean, 1));
    table.Set("Datum", DateColumn(2024, 5, 31));
    return table;
}

TEST(ExprEvaluatorTest, NullRulesOfComparisonsAndPredicates)
{
    // NULL equals NULL and differs from a value, and the outcome is TRUE or FALSE, not unknown. So
    // NULL BETWEEN NULL AND NULL holds, 5 BETWEEN NULL AND 10 does not, and Name NOT LIKE NULL is
    // TRUE because it negates a FALSE. Leer was set to empty text and still passes IS NULL.
    struct Case {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"Nix = NULL", "TRUE"},
        {"Nix <> NULL", "FALSE"},
        {"Nr = NULL", "FALSE"},
        {"Nix > 1", "FALSE"},
        {"NULL IN (1, NULL)", "TRUE"},
        {"Nix IN (1, 2)", "FALSE"},
        {"Nr IN (1, 5)", "TRUE"},
        {"Nr NOT IN (1, 5)", "FALSE"},
        {"Name LIKE NULL", "FALSE"},
        {"Name NOT LIKE NULL", "TRUE"},
        {"Name LIKE 'M%r'", "TRUE"},
        {"Name LIKE 'm%'", "FALSE"},
        {"Name LIKE 'M_ier'", "TRUE"},
        {"'50%' LIKE '50\\%' ESCAPE '\\'", "TRUE"},
        {"NOT Flag", "TRUE"},
        {"5 BETWEEN NULL AND 10", "FALSE"},
        {"NULL BETWEEN NULL AND NULL", "TRUE"},
        {"Nr BETWEEN 5 AND 5", "TRUE"},
        {"Nr NOT BETWEEN 1 AND 4", "TRUE"},
        {"Leer IS NULL", "TRUE"},
        {"Datum = '2024-05-31'", "TRUE"},
        {"Datum + 1 > '2024-05-31'", "TRUE"},
        {"Nr * 2 + 1", "11"},
        {"-Nr", "-5"},
        {"7 / 2", "3.5F"},
        {"Name + ', ' + 'Hans'", "Meier, Hans"},
    };
    for (const Case& c : cases) {
        TestTable table = SampleTable();
        EXPECT_EQ(Evaluate(c.Text, table), c.Expected) << c.Text;
    }
}

TEST(ExprEvaluatorTest, AndOrSkipTheRightSideWhenTheLeftDecides)
{
    struct Case {
        const char* Text;
        const char* Expected;
        // Column fetches expected during the evaluation. The Boolean alone would not prove the
        // skip, since FALSE AND anything is FALSE; the 0 does. Flag AND Nr > 1 names two columns
        // but expects one read, because a NULL on the left already settles the AND as FALSE would.
        int Reads;
    } cases[] = {
        {"FALSE AND (Nr / 0 > 1)", "FALSE", 0},
        {"TRUE OR (Nr / 0 > 1)", "TRUE", 0},
        {"TRUE AND Nr > 1", "TRUE", 1},
        {"FALSE OR Nr > 1", "TRUE", 1},
        {"Flag AND Nr > 1", "FALSE", 1},
        {"Nr > 9 OR Nr < 9", "TRUE", 2},
    };
    for (const Case& c : cases) {
        TestTable table = SampleTable();
        EXPECT_EQ(Evaluate(c.Text, table), c.Expected) << c.Text;
        EXPECT_EQ(table.Reads, c.Reads) << c.Text;
    }
}

TEST(ExprEvaluatorTest, AColumnWithoutSupplierRaises)
{
    TestTable table = SampleTable();
    // Verification gets the table and accepts the column, so the error below can come from the
    // evaluation alone, which is given no supplier.
    ExprTreePtr tree = ParseAndVerify("Name = 'x'", table);
    try {
        EvaluateExpression(*tree, nullptr, 0, nullptr);
        // FAIL returns from the test at once; it throws no engine error, so the handler below
        // cannot swallow it.
        FAIL() << "no error";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), QUELDA_SQLPARSE);
        EXPECT_EQ(e.ErrorMessage(), "Internal error: Column \"Name\" specified illegally");
    }
}

TEST(ExprEvaluatorTest, EveryEvaluationStartsAfresh)
{
    TestTable table = SampleTable();
    // One tree serves four evaluations without being verified again. The results are 6, 17, 3 and
    // 1 characters long, so a buffer that kept the earlier length or tail would show up after the
    // long name.
    ExprTreePtr tree = ParseAndVerify("UPPER(Name) + '!'", table);
    EvaluateExpression(*tree, nullptr, 0, &table);
    EXPECT_EQ(Render(*tree), "MEIER!");
    table.Set("Name", TextColumn("Schmidt-Rottluff"));
    EvaluateExpression(*tree, nullptr, 0, &table);
    EXPECT_EQ(Render(*tree), "SCHMIDT-ROTTLUFF!");
    table.Set("Name", TextColumn("Li"));
    EvaluateExpression(*tree, nullptr, 0, &table);
    EXPECT_EQ(Render(*tree), "LI!");
    // Empty text counts as NULL, yet the concatenation yields the other operand instead of turning
    // NULL.
    table.Set("Name", TextColumn(""));
    EvaluateExpression(*tree, nullptr, 0, &table);
    EXPECT_EQ(Render(*tree), "!");
}

} // namespace

namespace {

using namespace kvx::test;

// A table source for the text index, auto-increment and sub-select seams.
class Source : public TQUELDABaseObject, public TQUELDAExprDataSource, public TQUELDAExprSubSelect {
public:
    // Keeps the words of the latest search, so the test can check what the evaluator handed over
    // and not just the answer.
    std::string Words;
    // Both texts arrive as pointer and length, so the strings are built from the lengths and do
    // not rely on a terminator.
    bool TextSearch(std::uint16_t, const std::string&, const char* value, std::int32_t valueLength,
                    const char* words, std::int32_t wordsLength) override
    {
        Words.assign(words, static_cast<std::size_t>(wordsLength));
        return std::string(value, static_cast<std::size_t>(valueLength)).find(Words) != std::string::npos;
    }
    std::int32_t TextOccurs(std::uint16_t, const std::string&, const char*, std::int32_t, const char*,
                            std::int32_t) override
    {
        return 3;
    }
    std::int32_t LastAutoIncID() override { return 42; }
    std::string SourceTableName() override { return "Kunden"; }
    // Argument 0 is the value under test. Only "drin" counts as found, which lets the caller steer
    // the answer through the tree.
    bool SubSelectHasRows(TQUELDAExprToken& inNode, const void*, std::uint32_t, TQUELDAFieldValueSupplier*) override
    {
        return inNode.GetArgumentExpToken(0)->ValueAsString() == "drin";
    }
};

class SourceTable : public TestTable {
public:
    // Held by value: field nodes get its address, so a tree verified here must not be evaluated
    // after this table is gone.
    Source Table;
    std::string ExtraTable;
    // The base class decides first; a field it rejects gets no data source.
    bool VerifyField(TQUELDAExprToken& field) override
    {
        if (!TestTable::VerifyField(field)) return false;
        field.FDataSource = &Table;
        return true;
    }
    TQUELDABaseObject* AddExtraSourceTable(const std::string& tableName) override
    {
        ExtraTable = tableName;
        return &Table;
    }
};

TEST(ExprEvaluatorTest, TextIndexAutoIncrementAndSubSelectsAskTheirSource)
{
    SourceTable table;
    table.Set("Notiz", TextColumn("Rechnung bezahlt"));
    EXPECT_EQ(Evaluate("TEXTSEARCH('bezahlt' IN Notiz)", table), "TRUE");
    EXPECT_EQ(table.Table.Words, "bezahlt");
    EXPECT_EQ(Evaluate("TEXTSEARCH('offen' IN Notiz)", table), "FALSE");
    EXPECT_EQ(Evaluate("TEXTOCCURS('x' IN Notiz)", table), "3");
    EXPECT_EQ(Evaluate("LASTAUTOINC('Kunden')", table), "42");
    EXPECT_EQ(table.ExtraTable, "Kunden");
    // This table does not plant a Source, so the same search that succeeded above gives FALSE and
    // the identity value is 0, without an error.
    TestTable unbound;
    unbound.Set("Notiz", TextColumn("Rechnung bezahlt"));
    EXPECT_EQ(Evaluate("TEXTSEARCH('bezahlt' IN Notiz)", unbound), "FALSE");
    EXPECT_EQ(Evaluate("IDENT_CURRENT('Kunden')", unbound), "0");

    // The NOT IN node is assembled by hand: argument 0 is the tested value, argument 1 a field
    // node whose source object answers for the sub-select. "drin" has rows, so the negated
    // operator gives FALSE.
    for (const char* value : {"drin", "draussen"}) {
        auto in = std::make_unique<TQUELDAExprToken>();
        in->FTokenType = etEXTBINARY;
        in->FTokenOperator = eoNOTSUBIN;
        auto tested = std::make_unique<TQUELDAExprToken>();
        tested->FTokenType = etCONST;
        tested->FDataType = dtString;
        tested->SetStringValue(value);
        in->AddArgumentExpToken(std::move(tested));
        auto holder = std::make_unique<TQUELDAExprToken>();
        holder->FTokenType = etFIELD;
        holder->FSourceObject = &table.Table;
        in->AddArgumentExpToken(std::move(holder));
        EvaluateExpression(*in, nullptr, 0, nullptr);
        EXPECT_EQ(Render(*in), std::string(value) == "drin" ? "FALSE" : "TRUE") << value;
    }
}

// Integer arithmetic computes in the type the verifier gave the node
// (INTEGER for SMALLINT, INTEGER and WORD, LARGEINT with a LARGEINT); a
// result beyond it raises 11950 at its operator, never a wrapped value.
TEST(ExprEvaluatorTest, IntegerResultsNeverWrap)
{
    TestTable table;
    // 99 to the fourth power is 96059601 and fits INTEGER; the fifth is 9509900499 and does not.
    // Dividing by c afterwards would bring it back into range, but the product has already raised.
    table.Set("c", NumberColumn<std::int32_t>(dtInteger, 99));
    // The product of two of these, 1073741824, is computed as INTEGER and fits, while a sign keeps
    // SMALLINT, where 32768 has no place.
    table.Set("s", NumberColumn<std::int16_t>(dtSmallInt, -32768));
    table.Set("w", NumberColumn<std::uint16_t>(dtWord, 65535));
    table.Set("l", NumberColumn<std::int64_t>(dtLargeInt, INT64_MAX));
    const std::string integer = "error 11950: Integer overflow in ";
    // The value -2147483648 appears in two types. As a literal it renders with L, as 2147483648 is
    // too large for INTEGER before the sign applies; -2147483647 - 1 stays INTEGER and just fits.
    // MOD of that value by -1 must give 0, although the matching C++ remainder is undefined.
    const struct {
        const char* Text;
        std::string Result;
    } cases[] = {
        {"c * c * c * c", "96059601"},
        {"c * c * c * c * c / c", integer + "*: result out of the INTEGER range"},
        {"(2147483647 + c) / 2", integer + "+: result out of the INTEGER range"},
        {"(2147483647 - c) / 2", "1073741774F"},
        {"CAST(c AS LARGEINT) * c * c * c * c / c", "96059601F"},
        {"CAST(c AS LARGEINT) * c * c * c * c", "9509900499L"},
        {"2147483647 + 1", integer + "+: result out of the INTEGER range"},
        {"-2147483647 - 1", "-2147483648"},
        {"-2147483647 - 2", integer + "-: result out of the INTEGER range"},
        {"-(-2147483647 - 1)", integer + "-: result out of the INTEGER range"},
        {"-2147483648", "-2147483648L"},
        {"s * s", "1073741824"},
        {"-s", integer + "-: result out of the SMALLINT range"},
        {"w * w", integer + "*: result out of the INTEGER range"},
        {"w + w", "131070"},
        {"-w", integer + "-: result out of the WORD range"},
        {"l + 1", integer + "+: result out of the LARGEINT range"},
        {"-l", "-9223372036854775807L"},
        {"-l - 1", "-9223372036854775808L"},
        {"-l - 2", integer + "-: result out of the LARGEINT range"},
        {"l * -1", "-9223372036854775807L"},
        {"MOD(-2147483647 - 1, -1)", "0"},
        {"ABS(-2147483647 - 1)", integer + "ABS: result out of the INTEGER range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Evaluate(c.Text, table), c.Result) << c.Text;
}

} // namespace
