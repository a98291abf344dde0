// Arithmetic operators: +, -, *, / and MOD for every pair of number types,
// text concatenation, and the date, time and time stamp rules. No result
// wraps or goes missing: an integer result beyond its type's range, a
// DECIMAL one beyond the currency range and a DATE, TIME or TIMESTAMP
// moved out of the years 1 to 9999 (a TIME out of its day) raise the
// overflow error.
#include "engine/expr/evaluator/OperatorSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <limits>
#include <type_traits>
#include <optional>

namespace kvx {

namespace {

// How a pair of operand types is computed, and the result it gives.
enum class Rule {
    Int32,          // SMALLINT, INTEGER, WORD among themselves
    Int64,          // any integer pair with a LARGEINT
    Float,          // doubles (also integer / integer)
    DecimalInt,     // DECIMAL with an integer (either side)
    DecimalDecimal, // two DECIMALs
    FloatDecimal,   // FLOAT with DECIMAL (either side)
    DatePlusInt,    // DATE +/- integer (integer + DATE for +)
    DateMinusDate,
    TimePlusInt,
    TimeMinusTime,
    StampPlusInt,
    StampMinusDate,
    StampMinusTime,
    StampMinusStamp,
};

struct Plan {
    Rule rule;
    std::uint8_t resultType;
    std::int32_t resultSize;
    std::uint8_t decimals;
};

bool IsInt(std::uint8_t t) { return IsIntegerType(t); }

std::optional<Plan> Classify(TQUELDAExprOperator op, const TQUELDAExprToken& left, const TQUELDAExprToken& right)
{
    const std::uint8_t lt = left.FDataType, rt = right.FDataType;
    const bool add = op == eoADD, sub = op == eoSUB;

    if (IsInt(lt) && IsInt(rt)) {
        if (op == eoDIV) return Plan{Rule::Float, dtFloat, 8, 0};
        if (lt == dtLargeInt || rt == dtLargeInt) return Plan{Rule::Int64, dtLargeInt, 8, 0};
        return Plan{Rule::Int32, dtInteger, 4, 0};
    }
    if (op == eoMOD) return std::nullopt; // integer operands only
    if ((lt == dtFloat && (rt == dtFloat || IsInt(rt))) || (IsInt(lt) && rt == dtFloat))
        return Plan{Rule::Float, dtFloat, 8, 0};
    if (lt == dtDecimal && rt == dtDecimal) return Plan{Rule::DecimalDecimal, dtDecimal, 34, left.FDataDecimals};
    if (lt == dtDecimal && IsInt(rt)) return Plan{Rule::DecimalInt, dtDecimal, 34, left.FDataDecimals};
    if (IsInt(lt) && rt == dtDecimal) return Plan{Rule::DecimalInt, dtDecimal, 34, right.FDataDecimals};
    if ((lt == dtFloat && rt == dtDecimal) || (lt == dtDecimal && rt == dtFloat))
        return Plan{Rule::FloatDecimal, dtFloat, 8, 0};
    if (!add && !sub) return std::nullopt;

    if (lt == dtDate && IsInt(rt)) return Plan{Rule::DatePlusInt, dtDate, 4, 0};
    if (add && IsInt(lt) && rt == dtDate) return Plan{Rule::DatePlusInt, dtDate, 4, 0};
    if (lt == dtTime && IsInt(rt)) return Plan{Rule::TimePlusInt, dtTime, 4, 0};
    if (add && IsInt(lt) && rt == dtTime) return Plan{Rule::TimePlusInt, dtTime, 4, 0};
    if (lt == dtTimeStamp && IsInt(rt)) return Plan{Rule::StampPlusInt, dtTimeStamp, 8, 0};
    if (add && IsInt(lt) && rt == dtTimeStamp) return Plan{Rule::StampPlusInt, dtTimeStamp, 8, 0};
    if (!sub) return std::nullopt;
    if (lt == dtDate && rt == dtDate) return Plan{Rule::DateMinusDate, dtInteger, 4, 0};
    if (lt == dtTime && rt == dtTime) return Plan{Rule::TimeMinusTime, dtInteger, 4, 0};
    if (lt == dtTimeStamp && rt == dtDate) return Plan{Rule::StampMinusDate, dtFloat, 8, 0};
    if (lt == dtTimeStamp && rt == dtTime) return Plan{Rule::StampMinusTime, dtFloat, 8, 0};
    if (lt == dtTimeStamp && rt == dtTimeStamp) return Plan{Rule::StampMinusStamp, dtFloat, 8, 0};
    return std::nullopt;
}

Number NumberOf(const TQUELDAExprToken& node)
{
    return ReadNumber(node.FDataType, node.Value()).value_or(Number{});
}

bool IsZero(const Number& n)
{
    return n.kind == Number::Float ? n.d == 0.0 : n.i == 0;
}

// The bounds of a DATE (day numbers), TIME and TIMESTAMP (milliseconds).
struct MomentRange {
    double first;
    double last;
};

MomentRange RangeOf(std::uint8_t type)
{
    switch (type) {
    case dtDate: return {kFirstDayNumber, kLastDayNumber};
    case dtTime: return {0, kMSecsPerDay - 1.0};
    default: // TIMESTAMP: any moment of the first to the last day
        return {static_cast<double>(kFirstDayNumber) * kMSecsPerDay,
                (static_cast<double>(kLastDayNumber) + 1) * kMSecsPerDay - 1};
    }
}

// A DATE, TIME or TIMESTAMP moved by a whole number of days or
// milliseconds; the full integer counts (a LARGEINT too). Beyond the
// type's range it raises the overflow error naming the operator.
double MovedMoment(const TQUELDAExprToken& result, std::uint8_t type, double base, std::int64_t delta, bool subtract)
{
    // Exact for every in-range base and a delta below 2^53; a larger delta
    // is far outside every range whatever its rounding.
    const double moved = subtract ? base - static_cast<double>(delta) : base + static_cast<double>(delta);
    const MomentRange range = RangeOf(type);
    if (!(moved >= range.first && moved <= range.last))
        RaiseIntegerOverflow(result, type);
    return moved;
}

// DATE - DATE and TIME - TIME: the difference as an INTEGER.
std::int32_t Difference(const TQUELDAExprToken& result, const TQUELDAExprToken& left, const TQUELDAExprToken& right)
{
    std::int32_t out = 0;
    if (__builtin_sub_overflow(ReadValue<std::int32_t>(left.Value()), ReadValue<std::int32_t>(right.Value()), &out))
        RaiseIntegerOverflow(result, dtInteger);
    return out;
}

// +, -, * in the type of the width, or nullopt when the result leaves its
// range; MOD with the sign of the dividend (minimum by -1 gives 0, the
// true remainder).
template <typename Signed>
std::optional<Signed> IntegerOp(TQUELDAExprOperator op, std::int64_t x64, std::int64_t y64)
{
    const auto x = static_cast<Signed>(x64), y = static_cast<Signed>(y64);
    Signed out{};
    switch (op) {
    case eoADD: if (__builtin_add_overflow(x, y, &out)) return std::nullopt; return out;
    case eoSUB: if (__builtin_sub_overflow(x, y, &out)) return std::nullopt; return out;
    case eoMUL: if (__builtin_mul_overflow(x, y, &out)) return std::nullopt; return out;
    default: return y == -1 ? Signed{0} : static_cast<Signed>(x % y);
    }
}

const char* IntegerTypeName(std::uint8_t type)
{
    switch (type) {
    case dtSmallInt: return "SMALLINT";
    case dtWord: return "WORD";
    case dtLargeInt: return "LARGEINT";
    case dtDecimal: return "DECIMAL";
    case dtDate: return "DATE";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    default: return "INTEGER";
    }
}

// The kind of overflow a message names: numbers, dates or times.
const char* OverflowKind(std::uint8_t type)
{
    switch (type) {
    case dtDecimal: return "Numeric";
    case dtDate: return "Date";
    case dtTime: return "Time";
    case dtTimeStamp: return "Timestamp";
    default: return "Integer";
    }
}

double FloatOp(TQUELDAExprOperator op, double a, double b)
{
    switch (op) {
    case eoADD: return a + b;
    case eoSUB: return a - b;
    case eoMUL: return a * b;
    default: return a / b;
    }
}

// A currency result, or nullopt when it leaves the 64-bit range.
std::optional<std::int64_t> Fits(__int128 v)
{
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// DECIMAL arithmetic on currency values; l and r are the operands' currency
// values (an integer operand already times 10,000), li/ri the integers
// themselves for the rules that use them.
std::optional<std::int64_t> DecimalOp(TQUELDAExprOperator op, Rule rule, const Number& l, const Number& r)
{
    const bool leftDecimal = l.kind == Number::Currency;
    const __int128 lc = leftDecimal ? __int128(l.i) : __int128(l.i) * kCurrencyScale;
    const __int128 rc = r.kind == Number::Currency ? __int128(r.i) : __int128(r.i) * kCurrencyScale;
    switch (op) {
    case eoADD: return Fits(lc + rc);
    case eoSUB: return Fits(lc - rc);
    case eoMUL:
        if (rule == Rule::DecimalInt) // currency value times the integer
            return Fits(leftDecimal ? __int128(l.i) * r.i : __int128(r.i) * l.i);
        return Fits(DivideRoundHalfEven(__int128(l.i) * r.i, kCurrencyScale));
    default: // DIV
        if (rule == Rule::DecimalInt && !leftDecimal) // integer / DECIMAL
            return Fits(DivideRoundHalfEven(__int128(l.i) * 100000000, r.i));
        if (rule == Rule::DecimalInt) // DECIMAL / integer
            return Fits(DivideRoundHalfEven(l.i, r.i));
        return Fits(DivideRoundHalfEven(__int128(l.i) * kCurrencyScale, r.i));
    }
}

// DECIMAL arithmetic reads its operands as currency values: an operand
// beyond the currency range raises instead of counting as 0.
void CheckDecimalOperands(const TQUELDAExprToken& result, const TQUELDAExprToken& left, const TQUELDAExprToken& right)
{
    for (const TQUELDAExprToken* operand : {&left, &right}) {
        std::int64_t currency = 0;
        if (operand->FDataType == dtDecimal && !ReadBcdCurrency(operand->Value(), currency))
            RaiseIntegerOverflow(result, dtDecimal);
    }
}

double FloatDecimalOp(TQUELDAExprOperator op, const Number& l, const Number& r)
{
    const double scale = static_cast<double>(kCurrencyScale);
    const bool leftDecimal = l.kind == Number::Currency;
    const double c = static_cast<double>(leftDecimal ? l.i : r.i);
    const double f = leftDecimal ? r.d : l.d;
    switch (op) {
    case eoADD: return (c + f * scale) / scale;
    case eoSUB: return leftDecimal ? (c - f * scale) / scale : (f * scale - c) / scale;
    case eoMUL: return c * f / scale;
    default: return leftDecimal ? c / f / scale : f / c * scale;
    }
}

void Concatenate(const TQUELDAExprToken& left, const TQUELDAExprToken& right, TQUELDAExprToken& result)
{
    const std::string text = TextOf(left) + TextOf(right);
    const bool blob = left.FDataType == dtBlob || right.FDataType == dtBlob;
    const std::int32_t needed = static_cast<std::int32_t>(text.size()) + 1;
    SetResultType(result, blob ? dtBlob : dtString, std::max(result.FDataSize, needed));
    if (blob) result.FSubType = dstMemo;
    result.SetValueBufferSize(needed); // never shrinks below the value
    std::memcpy(result.Value(), text.c_str(), text.size() + 1);
}

} // namespace

void RaiseIntegerOverflow(const std::string& where, std::uint8_t type, std::int32_t line, std::int32_t column)
{
    GetEngineManager().RaiseError(QUELDA_SQLEXEC, {.Message = std::string(OverflowKind(type)) + " overflow in " + where +
                                                              ": result out of the " + IntegerTypeName(type) +
                                                              " range",
                                                   .Line = line,
                                                   .Column = column});
}

void RaiseIntegerOverflow(const TQUELDAExprToken& node, std::uint8_t type)
{
    RaiseIntegerOverflow(node.FTokenLiteral, type, node.FLine, node.FColumn);
}

void EvaluateArithmetic(std::uint8_t opByte, const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                        TQUELDAExprToken& result)
{
    const TQUELDAExprOperator op = OperationOf(opByte);
    if (op == eoADD && IsTextType(left.FDataType) && IsTextType(right.FDataType)) {
        Concatenate(left, right, result); // never NULL
        return;
    }
    const std::optional<Plan> plan = Classify(op, left, right);
    if (!plan) return;
    const Number l = NumberOf(left), r = NumberOf(right);
    const bool divides = op == eoDIV || op == eoMOD;
    if (left.FIsNull || right.FIsNull || (divides && IsZero(r))) {
        SetNullResult(result, plan->resultType, plan->resultSize, plan->decimals);
        return;
    }
    SetResultType(result, plan->resultType, plan->resultSize, plan->decimals);
    unsigned char* out = result.Value();
    const double msPerDay = kMSecsPerDay;
    switch (plan->rule) {
    case Rule::Int32: {
        const std::optional<std::int32_t> v = IntegerOp<std::int32_t>(op, l.i, r.i);
        if (!v)
            RaiseIntegerOverflow(result, dtInteger);
        WriteValue<std::int32_t>(out, *v);
        break;
    }
    case Rule::Int64: {
        const std::optional<std::int64_t> v = IntegerOp<std::int64_t>(op, l.i, r.i);
        if (!v)
            RaiseIntegerOverflow(result, dtLargeInt);
        WriteValue<std::int64_t>(out, *v);
        break;
    }
    case Rule::Float:
        WriteValue<double>(out, FloatOp(op, DoubleOf(l), DoubleOf(r)));
        break;
    case Rule::DecimalInt:
    case Rule::DecimalDecimal: {
        CheckDecimalOperands(result, left, right);
        const std::optional<std::int64_t> c = DecimalOp(op, plan->rule, l, r);
        if (!c || !WriteBcdCurrency(out, *c, plan->decimals))
            RaiseIntegerOverflow(result, dtDecimal);
        break;
    }
    case Rule::FloatDecimal:
        CheckDecimalOperands(result, left, right);
        WriteValue<double>(out, FloatDecimalOp(op, l, r));
        break;
    case Rule::DatePlusInt:
    case Rule::TimePlusInt: {
        const bool valueLeft = !IsIntegerType(left.FDataType);
        const double base = ReadValue<std::int32_t>((valueLeft ? left : right).Value());
        const double moved = MovedMoment(result, plan->resultType, base, valueLeft ? r.i : l.i, op == eoSUB);
        WriteValue<std::int32_t>(out, static_cast<std::int32_t>(moved));
        break;
    }
    case Rule::StampPlusInt: {
        const bool valueLeft = left.FDataType == dtTimeStamp;
        const double base = ReadValue<double>((valueLeft ? left : right).Value());
        WriteValue<double>(out, MovedMoment(result, dtTimeStamp, base, valueLeft ? r.i : l.i, op == eoSUB));
        break;
    }
    case Rule::DateMinusDate:
    case Rule::TimeMinusTime:
        WriteValue<std::int32_t>(out, Difference(result, left, right));
        break;
    case Rule::StampMinusDate:
        WriteValue<double>(out, ReadValue<double>(left.Value()) - ReadValue<std::int32_t>(right.Value()) * msPerDay);
        break;
    case Rule::StampMinusTime:
        WriteValue<double>(out, ReadValue<double>(left.Value()) - ReadValue<std::int32_t>(right.Value()));
        break;
    case Rule::StampMinusStamp:
        WriteValue<double>(out, ReadValue<double>(left.Value()) - ReadValue<double>(right.Value()));
        break;
    }
}

} // namespace kvx
