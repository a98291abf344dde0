// Helpers for the evaluation tests: a small table of typed columns that
// binds column nodes and supplies their values, and one call that parses,
// verifies and evaluates an expression text and renders its result.
#pragma once

#include "engine/foundation/text/Convert.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Win1252.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvx::test {

// A column with its type and current value.
struct TestColumn {
    std::uint8_t DataType = dtString;
    std::uint8_t SubType = 0;
    std::int32_t DataSize = 0;
    std::uint8_t Decimals = 0;
    bool IsNull = true;
    std::vector<std::uint8_t> Value;
};

inline TestColumn TextColumn(const std::string& text, std::int32_t size = 41)
{
    TestColumn c{dtString, 0, size, 0, text.empty(), std::vector<std::uint8_t>(text.begin(), text.end())};
    c.Value.push_back(0);
    return c;
}

template <typename T>
TestColumn NumberColumn(std::uint8_t type, T value, bool isNull = false)
{
    TestColumn c{type, 0, static_cast<std::int32_t>(sizeof(T)), 0, isNull, std::vector<std::uint8_t>(sizeof(T))};
    WriteValue<T>(c.Value.data(), value);
    return c;
}

inline TestColumn DateColumn(int y, int m, int d)
{
    return NumberColumn<std::int32_t>(dtDate, rtl::DateToDayNumber(rtl::EncodeDate(y, m, d)));
}

inline TestColumn NullColumn(std::uint8_t type)
{
    TestColumn c{type, 0, DataTypeValueSize(type, 0), 0, true, {}};
    return c;
}

// Binds column nodes by name (ignoring case) and supplies their values;
// counts the values it supplied.
class TestTable : public TQUELDAExprVerifierOwner, public TQUELDAFieldValueSupplier {
public:
    std::map<std::string, TestColumn> Columns; // upper-case names
    int Reads = 0;

    void Set(const std::string& name, TestColumn column) { Columns[rtl::UpperCase(name)] = std::move(column); }

    bool VerifyField(TQUELDAExprToken& field) override
    {
        auto it = Columns.find(rtl::UpperCase(field.FFieldName));
        if (it == Columns.end()) return false;
        field.FDataType = it->second.DataType;
        field.FSubType = it->second.SubType;
        field.SetDataSize(it->second.DataSize);
        field.FDataDecimals = it->second.Decimals;
        field.FFieldNumber = static_cast<std::uint16_t>(std::distance(Columns.begin(), it) + 1);
        return true;
    }

    void GetFieldValue(const void*, TQUELDAExprToken& field) override
    {
        ++Reads;
        std::memset(field.Value(), 0, static_cast<std::size_t>(field.FValueBufferSize));
        auto it = Columns.find(rtl::UpperCase(field.FFieldName));
        if (it == Columns.end()) { // "*" of COUNT(*) is a row, never NULL
            field.FIsNull = field.FFieldName != "*";
            return;
        }
        const TestColumn& c = it->second;
        field.FIsNull = c.IsNull;
        if (!c.IsNull) std::memcpy(field.Value(), c.Value.data(), c.Value.size());
    }
};

inline constexpr TQUELDAParseOptions kEvalOptions = 0x3D; // all but "*" as a column

// Parses and verifies text against the table (no Boolean rewrite, unknown
// types allowed), as SQL does.
inline ExprTreePtr ParseAndVerify(const std::string& text, TestTable& table, bool transformBooleans = false)
{
    TQUELDAExprParser parser;
    parser.FErrorCode = QUELDA_SQLPARSE;
    parser.FErrorContext = "SQL statement";
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    ExprTreePtr tree = parser.ParseExpression1(kEvalOptions);
    TQUELDAExprVerifier verifier(&table);
    verifier.FErrorCode = QUELDA_SQLPARSE;
    verifier.FErrorContext = "SQL statement";
    verifier.VerifyExpression(tree.get(), transformBooleans, true, false);
    return tree;
}

// The node's value as text: NULL, TRUE/FALSE, numbers, texts, dates.
inline std::string Render(const TQUELDAExprToken& node)
{
    if (node.FIsNull) return "NULL";
    const unsigned char* v = node.Value();
    switch (node.FDataType) {
    case dtString: case dtBlob: return node.ValueAsString();
    case dtBoolean: return ReadValue<std::uint16_t>(v) ? "TRUE" : "FALSE";
    case dtSmallInt: return std::to_string(ReadValue<std::int16_t>(v));
    case dtWord: return std::to_string(ReadValue<std::uint16_t>(v));
    case dtInteger: return std::to_string(ReadValue<std::int32_t>(v));
    case dtLargeInt: return std::to_string(ReadValue<std::int64_t>(v)) + "L";
    case dtFloat: return FloatToEngineStr(ReadValue<double>(v)) + "F";
    case dtDecimal: return CurrencyToEngineStr(rtl::Currency{BcdToCurrencyValue(v)}) + "D";
    case dtDate: return DateToEngineStr(rtl::DayNumberToDate(ReadValue<std::int32_t>(v)));
    case dtTime: return std::to_string(ReadValue<std::int32_t>(v)) + "ms";
    case dtTimeStamp: return FloatToEngineStr(ReadValue<double>(v)) + "ms";
    default: return "type " + std::to_string(node.FDataType);
    }
}

// Parses, verifies and evaluates; the rendered result, or "error <code>: <message>".
inline std::string Evaluate(const std::string& text, TestTable& table)
{
    try {
        ExprTreePtr tree = ParseAndVerify(text, table);
        EvaluateExpression(*tree, nullptr, 0, &table);
        return Render(*tree);
    } catch (const EQUELDAEngineError& e) {
        return "error " + std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
    }
}

inline std::string Evaluate(const std::string& text)
{
    TestTable table;
    return Evaluate(text, table);
}

} // namespace kvx::test
