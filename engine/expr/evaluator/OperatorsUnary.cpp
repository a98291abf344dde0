// The unary operators: NOT (a NULL Boolean counts as false, so NOT gives
// true), and the signs, which keep the operand's type.
#include "engine/expr/evaluator/Operators.h"

#include "engine/expr/evaluator/OperatorSupport.h"

using namespace kvx;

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
    case dtSmallInt:
    case dtWord: { // 16 bits, wrapping
        const std::uint16_t v = ReadValue<std::uint16_t>(in);
        WriteValue<std::uint16_t>(out, negate ? static_cast<std::uint16_t>(0u - v) : v);
        break;
    }
    case dtInteger:
    case dtDate:
    case dtTime: {
        const std::uint32_t v = ReadValue<std::uint32_t>(in);
        WriteValue<std::uint32_t>(out, negate ? 0u - v : v);
        break;
    }
    case dtLargeInt: {
        const std::uint64_t v = ReadValue<std::uint64_t>(in);
        WriteValue<std::uint64_t>(out, negate ? 0u - v : v);
        break;
    }
    case dtFloat:
    case dtTimeStamp: {
        const double v = ReadValue<double>(in);
        WriteValue<double>(out, negate ? -v : v);
        break;
    }
    default: { // DECIMAL, re-encoded with the operand's decimals
        const std::int64_t c = BcdToCurrencyValue(in);
        if (!WriteBcdCurrency(out, negate ? -c : c, operand.FDataDecimals))
            SetNullResult(result, type, size, operand.FDataDecimals);
        break;
    }
    }
}
