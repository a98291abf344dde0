// Calls of registered custom functions through the function host: the
// arguments' names, null bytes and values, results, and failures of the
// application's function.
#include "tests/engine/expr/ExprTestSupport.h"
#include "engine/expr/functions/ExprCustomFunctions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace kvx::test;

// A host with two functions: ADDIERE(INTEGER, INTEGER) and ECHO(text).
class TestHost : public TQUELDACustomFunctionHost {
public:
    // The call's data is copied here so that a test can still inspect it once the tree, parser and
    // verifier of Call are gone. Each call overwrites it, so the checks belong directly after the
    // call they concern.
    std::vector<TQUELDACustomFunctionArgument> Arguments;
    std::vector<std::uint8_t> Values;
    std::string CalledName;
    bool Raise = false;
    std::vector<std::string> Log;

    // Names match in any letter case, and info is filled in only when the name is known. The
    // parameter list matters beyond its types: its size becomes the argument count that Owner
    // reports to the parser.
    bool FindCustomFunction(const std::string& name, TQUELDACustomFunctionInfo& info) override
    {
        if (rtl::SameText(name, "ADDIERE")) {
            info = {"Addiere", dtInteger, 0, {{dtInteger, 0}, {dtInteger, 0}}};
            return true;
        }
        if (rtl::SameText(name, "ECHO")) {
            info = {"Echo", dtString, 0, {{dtString, 0}}};
            return true;
        }
        return false;
    }

    // The values form one packed buffer in which each argument is a null byte followed by its
    // data. A null byte of 0 means NULL. Returning false makes the function's result NULL, as the
    // blank text test shows.
    bool CallCustomFunction(const std::string& upperName, const std::vector<TQUELDACustomFunctionArgument>& arguments,
                            const std::vector<std::uint8_t>& values, std::uint8_t, std::uint8_t,
                            std::vector<std::uint8_t>& result) override
    {
        CalledName = upperName;
        Arguments = arguments;
        Values = values;
        // Thrown only after the call has been recorded, so what was passed remains visible even
        // for a failing function.
        if (Raise) throw std::runtime_error("division by zero in Addiere");
        if (upperName == "ADDIERE") {
            // A NULL argument counts as 0 here. The first INTEGER takes bytes 1 to 4 after its
            // null byte at 0, so the second null byte is at 5 and its data starts at 6.
            const std::int32_t a = values[0] ? kvx::ReadValue<std::int32_t>(&values[1]) : 0;
            const std::int32_t b = values[5] ? kvx::ReadValue<std::int32_t>(&values[6]) : 0;
            result.resize(4);
            kvx::WriteValue<std::int32_t>(result.data(), a + b);
            return true;
        }
        if (!values[0]) return false;
        const TQUELDACustomFunctionArgument& text = arguments[0];
        // A long text is not in the buffer, which holds just a length and a handle for it. Its
        // content comes in LongValue.
        if (text.DataType == dtBlob) {
            result.assign(text.LongValue.begin(), text.LongValue.end());
        } else {
            // The length is bounded by DataSize because a text that fills its whole field need not
            // have a terminator inside it.
            const char* start = reinterpret_cast<const char*>(&values[1]);
            result.assign(start, start + strnlen(start, static_cast<std::size_t>(text.DataSize)));
        }
        // A text result is handed back with a terminating zero byte.
        result.push_back(0);
        return true;
    }

    void LogCustomFunctionError(const std::string& functionName, const std::string& message) override
    {
        Log.push_back(functionName + ": " + message);
    }
};

class ExprCustomFunctionsTest : public ::testing::Test {
protected:
    // The registered host is global and points into this fixture. TearDown has to clear it before
    // Host is destroyed, or a later evaluation could reach a dead object.
    void SetUp() override { SetCustomFunctionHost(&Host); }
    void TearDown() override { SetCustomFunctionHost(nullptr); }

    // The parser learns custom functions from its owner.
    struct Owner : TQUELDAExprParserOwner {
        // Reduces the host's description to result type, subtype and number of parameters. It uses
        // the registered host without a check, so one must be set whenever Call parses a function
        // name.
        bool FindCustomFunction(const std::string& name, TQUELDAExprFunctionSignature& signature) override
        {
            TQUELDACustomFunctionInfo info;
            if (!GetCustomFunctionHost()->FindCustomFunction(name, info)) return false;
            signature = {info.ResultType, info.ResultSubType, static_cast<int>(info.Params.size())};
            return true;
        }
    };

    // Runs the whole path from text to rendered result. NextToken has to load the first token
    // before parsing starts, and the verifier has to bind the columns to the table before
    // evaluation reads them. The result is rendered to a string while the tree is still alive.
    std::string Call(const std::string& text, TestTable& table)
    {
        Owner owner;
        TQUELDAExprParser parser(&owner);
        parser.FErrorCode = QUELDA_SQLPARSE;
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        ExprTreePtr tree = parser.ParseExpression1(kEvalOptions);
        TQUELDAExprVerifier verifier(&table);
        verifier.FErrorCode = QUELDA_SQLPARSE;
        verifier.VerifyExpression(tree.get(), false, true, false);
        EvaluateExpression(*tree, nullptr, 0, &table);
        return Render(*tree);
    }

    TestHost Host;
};

// The column's source names the table.
class Kunden : public TQUELDABaseObject, public TQUELDAExprDataSource {
public:
    bool TextSearch(std::uint16_t, const std::string&, const char*, std::int32_t, const char*, std::int32_t) override
    {
        return false;
    }
    std::int32_t TextOccurs(std::uint16_t, const std::string&, const char*, std::int32_t, const char*,
                            std::int32_t) override
    {
        return 0;
    }
    std::int32_t LastAutoIncID() override { return 0; }
    std::string SourceTableName() override { return "Kunden"; }
};

// Adds a data source to each field that the base class resolves. The token keeps a pointer to
// Source, so the table must outlive the tree; in Call it does, since the caller owns the table.
class BoundTable : public TestTable {
public:
    Kunden Source;
    bool VerifyField(TQUELDAExprToken& field) override
    {
        if (!TestTable::VerifyField(field)) return false;
        field.FDataSource = &Source;
        return true;
    }
};

TEST_F(ExprCustomFunctionsTest, ArgumentsAreNamedAndPassedWithNullBytes)
{
    BoundTable table;
    table.Set("Ort", NumberColumn<std::int32_t>(dtInteger, 37));
    EXPECT_EQ(Call("Addiere(Ort, 5)", table), "42");
    EXPECT_EQ(Host.CalledName, "ADDIERE");
    // Stops the test here if the count is wrong, since the next checks index into the vector.
    ASSERT_EQ(Host.Arguments.size(), 2u);
    // A column argument is named after table, column and its position counted from 1; a constant
    // has no column and becomes Param_ plus its position.
    EXPECT_EQ(Host.Arguments[0].FieldName, "Kunden_Ort_1");
    EXPECT_EQ(Host.Arguments[1].FieldName, "Param_2");
    EXPECT_EQ(Host.Arguments[0].FieldNum, 1);
    // The offset is that of the argument's null byte: 1 null byte and 4 data bytes of the first
    // INTEGER put the second at 5, and both together take 10 bytes.
    EXPECT_EQ(Host.Arguments[1].Offset, 5);
    EXPECT_EQ(Host.Values.size(), 10u);

    TestTable plain;
    plain.Set("Ort", NumberColumn<std::int32_t>(dtInteger, 1));
    EXPECT_EQ(Call("Addiere(Ort, NULL)", plain), "1");
    // A plain TestTable sets no source here, so the table part is empty but its underscore stays.
    EXPECT_EQ(Host.Arguments[0].FieldName, "_Ort_1");
    EXPECT_EQ(Host.Values[5], 0);
}

// A text of nothing but blanks reaches the function as NULL, and the blanks after Tag are missing
// from the result. The host trims nothing itself.
TEST_F(ExprCustomFunctionsTest, BlankTextsArriveAsNull)
{
    TestTable table;
    table.Set("Text", TextColumn("   "));
    table.Set("Wort", TextColumn("Tag  "));
    EXPECT_EQ(Call("Echo(Text)", table), "NULL");
    EXPECT_EQ(Host.Values[0], 0);
    EXPECT_EQ(Call("Echo(Wort)", table), "Tag");
    EXPECT_EQ(Host.Values[0], 1);
}

// The 8 data bytes are a 4-byte length and a 4-byte handle, at 1 and 5 behind the null byte. The
// length is 601 for 600 characters, matching the size given to the column.
TEST_F(ExprCustomFunctionsTest, LongTextsArriveAsLengthAndHandle)
{
    TestTable table;
    const std::string longText(600, 'x');
    table.Set("Lang", TextColumn(longText, 601));
    EXPECT_EQ(Call("Echo(Lang)", table), longText);
    const TQUELDACustomFunctionArgument& a = Host.Arguments[0];
    EXPECT_EQ(a.DataType, dtBlob);
    EXPECT_EQ(a.SubType, dstMemo);
    EXPECT_EQ(a.DataSize, 8);
    EXPECT_EQ(kvx::ReadValue<std::int32_t>(&Host.Values[1]), 601);
    EXPECT_EQ(kvx::ReadValue<std::uint32_t>(&Host.Values[5]), 1u);
}

// The exception must not leave the evaluation: it turns into one log entry and a NULL, which then
// makes the surrounding addition NULL as well.
TEST_F(ExprCustomFunctionsTest, AFailingFunctionGivesNullAndIsLogged)
{
    TestTable table;
    Host.Raise = true;
    EXPECT_EQ(Call("Addiere(1, 2) + 1", table), "NULL");
    ASSERT_EQ(Host.Log.size(), 1u);
    EXPECT_EQ(Host.Log[0], "Addiere: division by zero in Addiere");
    SetCustomFunctionHost(nullptr);
    // Built by hand because Call needs a registered host to parse the name. Evaluating a custom
    // function with no host must give NULL.
    TQUELDAExprToken orphan;
    orphan.FTokenType = etFUNC;
    orphan.FTokenOperator = eoCUSTOMFUNC;
    orphan.FTokenLiteral = "Addiere";
    orphan.FDataType = dtInteger;
    orphan.SetDataSize(4);
    EvaluateExpression(orphan, nullptr, 0, nullptr);
    EXPECT_TRUE(orphan.FIsNull);
}

} // namespace
