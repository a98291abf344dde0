// Numeric and mathematical functions: ABS, ROUND, TRUNCATE, MOD, PI, SIGN,
// RAND, CEILING, FLOOR and the floating-point functions. A NULL argument
// gives NULL. ACOS, ASIN, COT, EXP, LOG and LOG10 give NULL outside their
// domain; the other floating-point functions raise 11950 with the
// function's name instead of producing a NaN or an infinity, and CEILING
// and FLOOR raise it for a value beyond 64 bits.
#include "engine/expr/functions/ExprFunctions.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/Numbers.h"
#include "engine/expr/evaluator/Operators.h"
#include "engine/expr/evaluator/OperatorSupport.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>

namespace kvx {

namespace {

// A numeric argument read as an extended-precision number: integers
// exactly, FLOAT unchanged, DECIMAL as its currency value / 10,000, any other
// type 0.
long double NumberArgument(const TQUELDAExprToken& argument)
{
    const unsigned char* v = argument.Value();
    switch (argument.FDataType) {
    case dtSmallInt: return ReadValue<std::int16_t>(v);
    case dtWord: return ReadValue<std::uint16_t>(v);
    case dtInteger: return ReadValue<std::int32_t>(v);
    case dtLargeInt: return static_cast<long double>(ReadValue<std::int64_t>(v));
    case dtFloat: return ReadValue<double>(v);
    // The currency value is an integer in ten-thousandths: 1.5 is held as 15,000 and divided back
    // to 1.5.
    case dtDecimal: return static_cast<long double>(BcdToCurrencyValue(v)) / 10000.0L;
    default: return 0;
    }
}

void SetFloatResult(TQUELDAExprToken& node, double value)
{
    SetResultType(node, dtFloat, 8);
    WriteValue<double>(node.Value(), value);
}

[[noreturn]] void FloatingPointError(const TQUELDAExprToken& node, const std::string& what)
{
    // This call must not return: the function is declared noreturn, and its callers go straight on
    // to store the value after their checks.
    GetEngineManager().RaiseError(QUELDA_SQLEXEC,
                                  {.Message = "Floating-point error in " + node.FTokenLiteral + ": " + what,
                                   .Line = node.FLine,
                                   .Column = node.FColumn});
}

const char* FunctionName(std::uint8_t op)
{
    // Names the operators that pass through SetCheckedFloat. One newly sent there needs a case
    // here, or its error message has an empty name.
    switch (op) {
    case eoATAN: return "ATAN";
    case eoCOS: return "COS";
    case eoSIN: return "SIN";
    case eoTAN: return "TAN";
    case eoSQRT: return "SQRT";
    case eoDEGREES: return "DEGREES";
    case eoRADIANS: return "RADIANS";
    case eoATAN2: return "ATAN2";
    case eoPOWER: return "POWER";
    default: return "";
    }
}

// A result of a function that must not fail silently.
void SetCheckedFloat(TQUELDAExprToken& node, std::uint8_t op, long double value)
{
    // NaN has to be tested on its own, because it compares false with everything and would pass
    // the range test below.
    if (std::isnan(value))
        FloatingPointError(node, std::string("argument outside the domain of ") + FunctionName(op));
    // The limit is that of double, the stored type. Where long double has the wider range,
    // POWER(10, 400) is finite there but cannot be stored, so it is caught before the conversion.
    if (std::isinf(value) || std::fabs(value) > std::numeric_limits<double>::max())
        FloatingPointError(node, std::string("result of ") + FunctionName(op) + " out of range");
    SetFloatResult(node, static_cast<double>(value));
}

// The first group: an argument outside the domain gives NULL.
std::optional<long double> Guarded(std::uint8_t op, long double x)
{
    long double r;
    switch (op) {
    // No range test is needed for ACOS and ASIN: outside -1 to 1 the library returns NaN, which
    // the final check turns into an empty result.
    case eoACOS: r = std::acos(x); break;
    case eoASIN: r = std::asin(x); break;
    case eoCOT: {
        const long double t = std::tan(x);
        // Avoids dividing by zero, so COT(0) is NULL.
        if (t == 0) return std::nullopt;
        r = 1.0L / t;
        break;
    }
    case eoEXP: r = std::exp(x); break;
    // Zero and negative arguments are both made NaN, so they fail the final check in the same way.
    case eoLOG: r = x > 0 ? std::log(x) : std::numeric_limits<long double>::quiet_NaN(); break;
    default: r = x > 0 ? std::log10(x) : std::numeric_limits<long double>::quiet_NaN(); break;
    }
    // The common gate for all six functions: NaN, infinity or anything too large for a double
    // becomes empty. EXP(1000), about 2E434, therefore gives NULL and no error.
    if (!std::isfinite(r) || std::fabs(r) > std::numeric_limits<double>::max()) return std::nullopt;
    return r;
}

std::mt19937_64& RandomEngine()
{
    // Each thread has its own engine, seeded once at its first use, so no lock is needed and a
    // thread's numbers continue from call to call.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

void Absolute(TQUELDAExprToken& node)
{
    // Changes the value in place, so the node must already hold a copy of the argument, as it does
    // after CopyValue in EvaluateMathFunction.
    unsigned char* v = node.Value();
    switch (node.FDataType) {
    case dtSmallInt: {
        const std::int16_t x = ReadValue<std::int16_t>(v);
        // The smallest value has no positive counterpart in its width: -32768 would need 32768,
        // but SMALLINT ends at 32767. The wider integers and the currency value have the same
        // limit.
        if (x == std::numeric_limits<std::int16_t>::min()) RaiseIntegerOverflow(node, dtSmallInt);
        if (x < 0) WriteValue<std::int16_t>(v, static_cast<std::int16_t>(-x));
        break;
    }
    case dtInteger: {
        const std::int32_t x = ReadValue<std::int32_t>(v);
        if (x == std::numeric_limits<std::int32_t>::min()) RaiseIntegerOverflow(node, dtInteger);
        if (x < 0) WriteValue<std::int32_t>(v, -x);
        break;
    }
    case dtLargeInt: {
        const std::int64_t x = ReadValue<std::int64_t>(v);
        if (x == std::numeric_limits<std::int64_t>::min()) RaiseIntegerOverflow(node, dtLargeInt);
        if (x < 0) WriteValue<std::int64_t>(v, -x);
        break;
    }
    case dtFloat:
        WriteValue<double>(v, std::fabs(ReadValue<double>(v)));
        break;
    case dtDecimal: {
        const std::int64_t c = BcdToCurrencyValue(v);
        if (c == std::numeric_limits<std::int64_t>::min()) RaiseIntegerOverflow(node, dtDecimal);
        // Zero and positive decimals keep their encoding untouched; a negated value that cannot be
        // encoded with the node's decimals makes the node NULL.
        if (c < 0 && !WriteBcdCurrency(v, -c, node.FDataDecimals)) SetNullValue(node);
        break;
    }
    default:
        // A WORD is unsigned and already its own absolute value; other types stay as copied.
        break;
    }
}

// ROUND and TRUNCATE on the node, which holds a copy of the argument.
void RoundOrTruncate(TQUELDAExprToken& node, bool round, std::int32_t n, std::uint8_t argumentDecimals)
{
    unsigned char* v = node.Value();
    // FLOAT and DECIMAL are the only types changed here; an integer stays as copied, whatever the
    // number of places.
    if (node.FDataType == dtFloat) {
        const double x = ReadValue<double>(v);
        const auto places = static_cast<std::uint8_t>(n);
        WriteValue<double>(v, round ? RoundToDecimals(places, x) : TruncToDecimals(places, x));
    } else if (node.FDataType == dtDecimal) {
        try {
            const rtl::Currency c{BcdToCurrencyValue(v)};
            const auto places = static_cast<std::uint8_t>(n);
            const rtl::Currency r = round ? RoundCurrencyToDecimals(places, c) : TruncCurrencyToDecimals(places, c);
            // Rounding 1.256 to 2 places takes the currency value from 12,560 to 12,600. ROUND
            // encodes that with the node's decimals, TRUNCATE with those of the argument.
            if (!WriteBcdCurrency(v, r.Value, round ? node.FDataDecimals : argumentDecimals)) SetNullValue(node);
        } catch (const rtl::EConvertError&) {
            SetNullValue(node);
        }
    }
}

void CeilingOrFloor(TQUELDAExprToken& node, bool ceiling, long double x)
{
    const long double r = ceiling ? std::ceil(x) : std::floor(x);
    // 2^63 is the first value beyond a 64-bit integer.
    constexpr long double limit = 9223372036854775808.0L;
    // The test must precede the cast, which is undefined outside 64 bits. -2^63 itself still fits,
    // 2^63 does not, and the negated form also catches a NaN.
    if (!(r >= -limit && r < limit))
        FloatingPointError(node, std::string(ceiling ? "CEILING" : "FLOOR") + " result out of range");
    SetResultType(node, dtLargeInt, 8);
    // The result is LARGEINT whatever type came in: for -1.5, CEILING stores -1 and FLOOR stores
    // -2.
    WriteValue<std::int64_t>(node.Value(), static_cast<std::int64_t>(r));
}

} // namespace

bool EvaluateMathFunction(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    // Settles the functions with argument rules of their own and returns false for foreign
    // operators before any argument is evaluated, so EvaluateFunction can go on with an untouched
    // node.
    switch (op) {
    case eoPI:
        SetFloatResult(node, std::numbers::pi);
        return true;
    case eoRAND: {
        const TQUELDAExprToken* range = EvaluateArgument(node, 0, context);
        // Here a NULL argument does not give NULL: it counts as no argument, and the result is a
        // fraction from 0 up to but not including 1.
        if (!range || range->FIsNull) {
            SetFloatResult(node, std::uniform_real_distribution<double>(0.0, 1.0)(RandomEngine()));
        } else {
            const std::int32_t n = IntegerArgument(range);
            // RAND(10) gives a whole number from 0 to 9, stored as FLOAT. The test for n <= 1 also
            // keeps the distribution's upper bound from falling below its lower one.
            const std::int32_t r = n <= 1 ? 0 : std::uniform_int_distribution<std::int32_t>(0, n - 1)(RandomEngine());
            SetFloatResult(node, r);
        }
        return true;
    }
    case eoMOD: {
        TQUELDAExprToken* left = EvaluateArgument(node, 0, context);
        TQUELDAExprToken* right = EvaluateArgument(node, 1, context);
        // The binary operator does the work, including the result type. If an argument is missing
        // the node is left as it was, yet the operator still counts as handled.
        if (left && right) EvaluateBinaryOperator(eoMOD, *left, *right, context.Locale, node);
        return true;
    }
    case eoABS: case eoROUND: case eoTRUNCATE: case eoSIGN: case eoCEILING: case eoFLOOR:
    case eoACOS: case eoASIN: case eoCOT: case eoEXP: case eoLOG: case eoLOG10:
    case eoATAN: case eoCOS: case eoSIN: case eoTAN: case eoSQRT: case eoDEGREES: case eoRADIANS:
    case eoATAN2: case eoPOWER:
        break;
    default:
        return false;
    }

    const TQUELDAExprToken* x = EvaluateArgument(node, 0, context);
    // The second argument is evaluated only for the four functions that read it. ROUND and
    // TRUNCATE can do without it, as IntegerArgument turns a missing or NULL one into 0 places;
    // ATAN2 and POWER become NULL.
    const TQUELDAExprToken* y = (op == eoROUND || op == eoTRUNCATE || op == eoATAN2 || op == eoPOWER)
                                    ? EvaluateArgument(node, 1, context)
                                    : nullptr;
    const bool twoArguments = op == eoATAN2 || op == eoPOWER;
    if (!x || x->FIsNull || (twoArguments && (!y || y->FIsNull))) {
        SetNullValue(node);
        return true;
    }
    const long double a = NumberArgument(*x);
    switch (op) {
    case eoABS:
        // ABS works on a copy of the stored value and not on the number read above, so the
        // argument's type is kept.
        node.CopyValue(*x);
        Absolute(node);
        break;
    case eoROUND:
    case eoTRUNCATE: {
        // ROUND keeps the decimals the node was typed with, TRUNCATE the argument's.
        const bool typedDecimal = node.FDataType == dtDecimal;
        // Must be saved before CopyValue, which brings in the argument's decimals; ROUND then puts
        // the saved number back.
        const std::uint8_t decimals = node.FDataDecimals;
        node.CopyValue(*x);
        if (op == eoROUND && typedDecimal) node.FDataDecimals = decimals;
        RoundOrTruncate(node, op == eoROUND, IntegerArgument(y), x->FDataDecimals);
        break;
    }
    case eoSIGN:
        SetResultType(node, dtInteger, 4);
        WriteValue<std::int32_t>(node.Value(), a > 0 ? 1 : (a < 0 ? -1 : 0));
        break;
    case eoCEILING:
    case eoFLOOR:
        CeilingOrFloor(node, op == eoCEILING, a);
        break;
    case eoACOS: case eoASIN: case eoCOT: case eoEXP: case eoLOG: case eoLOG10:
        if (const auto r = Guarded(op, a)) SetFloatResult(node, static_cast<double>(*r));
        else SetNullResult(node, dtFloat, 8);
        break;
    case eoATAN: SetCheckedFloat(node, op, std::atan(a)); break;
    case eoCOS: SetCheckedFloat(node, op, std::cos(a)); break;
    case eoSIN: SetCheckedFloat(node, op, std::sin(a)); break;
    case eoTAN: SetCheckedFloat(node, op, std::tan(a)); break;
    case eoSQRT: SetCheckedFloat(node, op, a < 0 ? std::numeric_limits<long double>::quiet_NaN() : std::sqrt(a)); break;
    case eoDEGREES: SetCheckedFloat(node, op, a * 180.0L / std::numbers::pi_v<long double>); break;
    case eoRADIANS: SetCheckedFloat(node, op, a * std::numbers::pi_v<long double> / 180.0L); break;
    case eoATAN2: SetCheckedFloat(node, op, std::atan2(a, NumberArgument(*y))); break;
    default: { // POWER
        const long double b = NumberArgument(*y);
        // The library gives an infinity for zero raised to a negative power, which would be
        // reported as out of range; NaN makes it a domain error. A negative base with a fractional
        // exponent yields NaN by itself.
        const long double r = (a == 0 && b < 0) ? std::numeric_limits<long double>::quiet_NaN() : std::pow(a, b);
        SetCheckedFloat(node, op, r);
        break;
    }
    }
    return true;
}

} // namespace kvx
