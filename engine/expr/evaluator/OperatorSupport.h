// Shared steps of the operator routines: writing Boolean, NULL and typed
// results into a result node, and reading operands as texts and numbers.
#pragma once

#include "engine/expr/tokens/ExprToken.h"
#include "engine/expr/values/ValueForms.h"
#include "engine/expr/values/ValueNumbers.h"

#include <cstring>
#include <string>

namespace kvx {

inline bool IsTextType(std::uint8_t type) { return type == dtString || type == dtBlob; }
inline bool IsBytesType(std::uint8_t type) { return type == dtBytes || type == dtVarBytes; }
// >, <, >= or <=: the comparisons that order their operands.
inline bool IsOrderingOperator(std::uint8_t op) { return op == eoGT || op == eoLT || op == eoGE || op == eoLE; }
// Whether comparison op holds for a compare result cmp (<0, 0, >0).
inline bool ComparisonHolds(std::uint8_t op, int cmp)
{
    switch (op) {
    case eoEQ: return cmp == 0;
    case eoNE: return cmp != 0;
    case eoGT: return cmp > 0;
    case eoLT: return cmp < 0;
    case eoGE: return cmp >= 0;
    case eoLE: return cmp <= 0;
    default: return false;
    }
}

// A typed result: type, size, decimals, not NULL, no written number; the
// value is written by the caller.
inline void SetResultType(TQUELDAExprToken& result, std::uint8_t type, std::int32_t size, std::uint8_t decimals = 0)
{
    result.FDataType = type;
    result.FSubType = 0;
    result.SetDataSize(size);
    result.FDataDecimals = decimals;
    result.FIsNull = false;
    result.FWrittenNumber = {};
}

// A Boolean result (normalised to 0 or 1).
inline void SetBooleanResult(TQUELDAExprToken& result, bool value)
{
    SetResultType(result, dtBoolean, 2);
    WriteValue<std::uint16_t>(result.Value(), value ? 1 : 0);
}

// A NULL result of the given type with its value bytes zeroed.
inline void SetNullResult(TQUELDAExprToken& result, std::uint8_t type, std::int32_t size, std::uint8_t decimals = 0)
{
    SetResultType(result, type, size, decimals);
    result.FIsNull = true;
    std::memset(result.Value(), 0, static_cast<std::size_t>(result.FValueBufferSize));
}

// The text of a text or BLOB operand; a NULL text is empty.
inline std::string TextOf(const TQUELDAExprToken& node)
{
    return node.FIsNull ? std::string() : node.ValueAsString();
}

// The text of a text or BLOB operand as TextOf gives it, without a copy
// where the value buffer holds its terminator (else copied into `spare`).
inline const char* TextPointer(const TQUELDAExprToken& node, std::string& spare)
{
    if (node.FIsNull)
        return "";
    const auto* begin = reinterpret_cast<const char*>(node.Value());
    if (node.FValueBufferSize > 0 && std::memchr(begin, 0, static_cast<std::size_t>(node.FValueBufferSize)))
        return begin;
    spare = node.ValueAsString();
    return spare.c_str();
}

// The 16-bit truth value of an operand; NULL counts as false.
inline bool TruthOf(const TQUELDAExprToken& node)
{
    return !node.FIsNull && ReadValue<std::uint16_t>(node.Value()) != 0;
}

} // namespace kvx

namespace kvx {

// +, -, *, / and MOD (OperatorsArithmetic.cpp).
void EvaluateArithmetic(std::uint8_t op, const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                        TQUELDAExprToken& result);

// No integer result wraps: one beyond the range of its type (an INTEGER
// sum past 2147483647, the negation of the smallest value) raises the
// execution error 11950 "Integer overflow in <where>: result out of the
// <type> range", at the line and column given (OperatorsArithmetic.cpp).
// A DECIMAL result or sum beyond the currency range raises the same error
// as "Numeric overflow in <where>: result out of the DECIMAL range", a
// DATE, TIME or TIMESTAMP beyond its range as "Date overflow ...", "Time
// overflow ..." or "Timestamp overflow ... result out of the DATE range"
// (TIME, TIMESTAMP).
[[noreturn]] void RaiseIntegerOverflow(const std::string& where, std::uint8_t type, std::int32_t line = 0,
                                       std::int32_t column = 0);
[[noreturn]] void RaiseIntegerOverflow(const TQUELDAExprToken& node, std::uint8_t type);

} // namespace kvx
