// Comparisons, AND and OR, the prepared partial text comparison, and the
// dispatch of the two-operand operators.
#include "engine/expr/evaluator/Operators.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/values/ValueConvert.h"

#include <algorithm>
#include <optional>

using namespace kvx;

namespace {

template <typename T>
int Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Milliseconds of a DATE (midnight) or TIMESTAMP operand.
double StampOf(const TQUELDAExprToken& node)
{
    if (node.FDataType == dtDate)
        return static_cast<double>(ReadValue<std::int32_t>(node.Value())) * kMSecsPerDay;
    return ReadValue<double>(node.Value());
}

// The DECIMAL currency value c against another number; -1, 0 or 1. An
// integer and a number a literal wrote compare exactly (0.1 is the decimal
// 0.1, 0.12345 lies between 0.1234 and 0.1235); any other FLOAT is a binary
// value and meets the DECIMAL as the FLOAT nearest to it (CAST(c AS FLOAT)),
// so a DECIMAL 0.1 equals a FLOAT column holding 0.1.
int CompareCurrencyWith(std::int64_t c, const Number& other)
{
    if (other.kind == Number::Currency) return Sign(c, other.i);
    if (other.kind == Number::Integer) return Sign<__int128>(c, static_cast<__int128>(other.i) * kCurrencyScale);
    if (other.written) return CompareCurrencyWithWritten(c, *other.written);
    return Sign(DoubleOf(Number{Number::Currency, c}), other.d);
}

// Compares two numbers of the number classes; nullopt for a pair without a rule.
std::optional<int> CompareNumbers(const Number& l, const Number& r)
{
    if (l.kind == Number::Currency) return CompareCurrencyWith(l.i, r);
    if (r.kind == Number::Currency) return -CompareCurrencyWith(r.i, l);
    if (l.kind == Number::Integer && r.kind == Number::Integer) return Sign(l.i, r.i);
    const long double a = l.kind == Number::Float ? l.d : static_cast<long double>(l.i);
    const long double b = r.kind == Number::Float ? r.d : static_cast<long double>(r.i);
    return Sign(a, b);
}

// The value comparison of two operands once the NULL rule has not decided;
// nullopt when the pair has no rule.
std::optional<int> CompareValues(TQUELDAExprOperator op, const TQUELDAExprToken& left,
                                 const TQUELDAExprToken& right, std::uint32_t localeID)
{
    const std::uint8_t lt = left.FDataType, rt = right.FDataType;
    if (lt == dtNone || rt == dtNone)
        return std::nullopt;
    if (IsTextType(lt) && IsTextType(rt)) {
        std::string spareA, spareB;
        return NormalizeCompareResult(
            CompareLocaleText(localeID, TextPointer(left, spareA), TextPointer(right, spareB), false, 0));
    }
    if (lt == dtBoolean || rt == dtBoolean) {
        // Truth values, for = and <> against Booleans and integers only.
        const bool pair = (lt == dtBoolean || IsIntegerType(lt)) && (rt == dtBoolean || IsIntegerType(rt));
        if (!pair || IsOrderingOperator(op)) return std::nullopt;
        // Two Booleans (a column against TRUE or FALSE): their words read
        // straight.
        const bool a = lt == dtBoolean ? ReadValue<std::uint16_t>(left.Value()) != 0
                                       : ReadNumber(lt, left.Value())->i != 0;
        const bool b = rt == dtBoolean ? ReadValue<std::uint16_t>(right.Value()) != 0
                                       : ReadNumber(rt, right.Value())->i != 0;
        return a == b ? 0 : 1;
    }
    if (IsNumberType(lt) && IsNumberType(rt)) {
        std::optional<Number> a = ReadNumber(lt, left.Value()), b = ReadNumber(rt, right.Value());
        if (!a || !b) return std::nullopt;
        a->written = left.WrittenNumber();
        b->written = right.WrittenNumber();
        return CompareNumbers(*a, *b);
    }
    if ((lt == dtDate || lt == dtTimeStamp) && (rt == dtDate || rt == dtTimeStamp)) {
        if (lt == dtDate && rt == dtDate)
            return Sign(ReadValue<std::int32_t>(left.Value()), ReadValue<std::int32_t>(right.Value()));
        return Sign(StampOf(left), StampOf(right));
    }
    if (lt == dtTime && rt == dtTime)
        return Sign(ReadValue<std::int32_t>(left.Value()), ReadValue<std::int32_t>(right.Value()));
    if (IsBytesType(lt) && IsBytesType(rt) && !IsOrderingOperator(op)) {
        const std::int32_t n = std::min({left.FDataSize, left.FValueBufferSize, right.FValueBufferSize});
        return n > 0 && std::memcmp(left.Value(), right.Value(), static_cast<std::size_t>(n)) != 0 ? 1 : 0;
    }
    return std::nullopt;
}

void EvaluateComparison(TQUELDAExprOperator op, const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                        std::uint32_t localeID, TQUELDAExprToken& result)
{
    const bool textOrdering = IsOrderingOperator(op) && IsTextType(left.FDataType);
    if (!textOrdering && (left.FIsNull || right.FIsNull)) {
        const bool both = left.FIsNull && right.FIsNull;
        switch (op) {
        case eoEQ: SetBooleanResult(result, both); return;
        case eoNE: SetBooleanResult(result, !both); return;
        case eoGE: case eoLE: SetBooleanResult(result, both); return;
        default: SetBooleanResult(result, false); return;
        }
    }
    if (textOrdering && (IsTextType(right.FDataType) || right.FDataType == dtNone)) {
        // The NULL flags are not consulted: a NULL text compares as empty.
        std::string spareA, spareB;
        SetBooleanResult(result, ComparisonHolds(op, NormalizeCompareResult(CompareLocaleText(
                                               localeID, TextPointer(left, spareA), TextPointer(right, spareB), false, 0))));
        return;
    }
    if (left.FDataType == dtNone || right.FDataType == dtNone) {
        // The NULL literal's type against a value: different.
        SetBooleanResult(result, op == eoNE);
        return;
    }
    if (std::optional<int> cmp = CompareValues(op, left, right, localeID))
        SetBooleanResult(result, ComparisonHolds(op, *cmp));
}

} // namespace

void EvaluateBinaryOperator(std::uint8_t op, const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                            std::uint32_t localeID, TQUELDAExprToken& result)
{
    const TQUELDAExprOperator operation = OperationOf(op);
    switch (operation) {
    case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE:
        EvaluateComparison(operation, left, right, localeID, result);
        return;
    case eoAND:
        SetBooleanResult(result, TruthOf(left) && TruthOf(right));
        return;
    case eoOR:
        SetBooleanResult(result, TruthOf(left) || TruthOf(right));
        return;
    case eoADD: case eoSUB: case eoMUL: case eoDIV: case eoMOD:
        EvaluateArithmetic(operation, left, right, result);
        return;
    default:
        return;
    }
}

std::optional<int> CompareOrderedValues(const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                                        std::uint32_t localeID)
{
    return CompareValues(eoLT, left, right, localeID);
}

void ComparePartialText(std::uint8_t op, std::int32_t partialLength, bool caseInsensitive,
                        std::uint32_t localeID, TQUELDAExprToken& result, const TQUELDAExprToken& right,
                        const TQUELDAExprToken& left)
{
    const TQUELDAExprOperator operation = OperationOf(op);
    if (operation != eoEQ && operation != eoNE) return;
    if (left.FIsNull || right.FIsNull) {
        const bool both = left.FIsNull && right.FIsNull;
        SetBooleanResult(result, operation == eoEQ ? both : !both);
        return;
    }
    if (right.FDataType == dtNone) {
        SetBooleanResult(result, operation == eoNE);
        return;
    }
    if (!IsTextType(left.FDataType) || !IsTextType(right.FDataType)) return;
    std::string spareA, spareB;
    const auto length = static_cast<std::uint16_t>(std::clamp<std::int32_t>(partialLength, 0, 65535));
    const int cmp = CompareLocaleText(localeID, TextPointer(left, spareA), TextPointer(right, spareB),
                                      caseInsensitive, length);
    SetBooleanResult(result, operation == eoEQ ? cmp == 0 : cmp != 0);
}
