// The unary operators: NOT (a NULL Boolean counts as false, so NOT gives
// true), and the signs, which keep the operand's type: a negation that the
// type cannot hold (the smallest SMALLINT, INTEGER or LARGEINT, a WORD
// above 0, a DECIMAL beyond the currency range) raises the overflow error.
#include "engine/expr/evaluator/Operators.h"

#include "engine/expr/evaluator/OperatorSupport.h"

#include <limits>

using namespace kvx;

namespace {

// A signed integer keeps its width; its smallest value has no negation there.
template <typename T>
void SignOfSigned(const unsigned char* in, unsigned char* out, bool negate, const TQUELDAExprToken& result,
                  std::uint8_t type)
{
    const T v = ReadValue<T>(in);
    if (negate && v == std::numeric_limits<T>::min())
        RaiseIntegerOverflow("-", type, result.FLine, result.FColumn);
    WriteValue<T>(out, negate ? static_cast<T>(-v) : v);
}

} // namespace

void EvaluateUnaryOperator(std::uint8_t op, const TQUELDAExprToken& operand, TQUELDAExprToken& result)
{
    const TQUELDAExprOperator operation = OperationOf(op);
    if (operation == eoNOT) {
        SetBooleanResult(result, !TruthOf(operand));
        return;
    }
    if (operation != eoMINUS && operation != eoPLUS) return;
    const std::uint8_t type = operand.FDataType;
    const bool supported = type == dtSmallInt || type == dtWord || type == dtInteger || type == dtDate ||
                           type == dtTime || type == dtLargeInt || type == dtFloat || type == dtTimeStamp ||
                           type == dtDecimal;
    if (!supported) return;
    const std::int32_t size = DataTypeValueSize(type, 0);
    if (operand.FIsNull) {
        SetNullResult(result, type, size, operand.FDataDecimals);
        return;
    }
    SetResultType(result, type, size, operand.FDataDecimals);
    const bool negate = operation == eoMINUS;
    const unsigned char* in = operand.Value();
    unsigned char* out = result.Value();
    switch (type) {
    case dtSmallInt: SignOfSigned<std::int16_t>(in, out, negate, result, type); break;
    case dtInteger: SignOfSigned<std::int32_t>(in, out, negate, result, type); break;
    case dtLargeInt: SignOfSigned<std::int64_t>(in, out, negate, result, type); break;
    case dtWord: { // unsigned: only 0 has a negation of its own type
        const std::uint16_t v = ReadValue<std::uint16_t>(in);
        if (negate && v != 0)
            RaiseIntegerOverflow("-", type, result.FLine, result.FColumn);
        WriteValue<std::uint16_t>(out, v);
        break;
    }
    case dtDate:
    case dtTime: {
        const std::uint32_t v = ReadValue<std::uint32_t>(in);
        WriteValue<std::uint32_t>(out, negate ? 0u - v : v);
        break;
    }
    case dtFloat:
    case dtTimeStamp: {
        const double v = ReadValue<double>(in);
        WriteValue<double>(out, negate ? -v : v);
        // A signed literal is still the decimal it spells (-0.1).
        if (const TWrittenNumber* written = operand.WrittenNumber())
            result.FWrittenNumber = negate ? NegatedWrittenNumber(*written) : *written;
        break;
    }
    default: { // DECIMAL, re-encoded with the operand's decimals
        std::int64_t c = 0;
        if (!ReadBcdCurrency(in, c) || (negate && c == std::numeric_limits<std::int64_t>::min()) ||
            !WriteBcdCurrency(out, negate ? -c : c, operand.FDataDecimals))
            RaiseIntegerOverflow(negate ? "-" : "+", type, result.FLine, result.FColumn);
        break;
    }
    }
}
