// The built-in functions of the expression language as the evaluator
// computes them, split by concern: text (ExprFunctionsText.cpp), numbers
// and mathematics (ExprFunctionsMath.cpp), conversion, conditions, dates,
// text index and the dispatch (ExprFunctions.cpp). Each evaluates the
// arguments it needs and writes its result into the function node.
#pragma once

#include "engine/expr/evaluator/ExprEvaluator.h"

#include <cstdint>
#include <string>

namespace kvx {

// Evaluates a function node (built-ins, aggregates' arguments, custom
// functions); EXISTS nodes stay unchanged.
void EvaluateFunction(TQUELDAExprToken& node, const ExprEvalContext& context);

// Text functions; false when op is not one of them.
bool EvaluateTextFunction(TQUELDAExprToken& node, const ExprEvalContext& context);
// Numeric and mathematical functions; false when op is not one of them.
bool EvaluateMathFunction(TQUELDAExprToken& node, const ExprEvalContext& context);

// A count or position argument as a 32-bit integer: SMALLINT and WORD
// widened, INTEGER, the low 32 bits of a LARGEINT, anything else (NULL
// included) 0.
std::int32_t IntegerArgument(const TQUELDAExprToken* argument);

// Longest text a text function produces.
inline constexpr std::int32_t QUELDAMaxTextResult = 512;

// Writes text as the node's text result with the given data size (at least
// its length + 1); the node keeps a text or BLOB type (plain text when it
// had another). With emptyIsNull an empty text makes the node NULL.
void SetTextResult(TQUELDAExprToken& node, const std::string& text, std::int32_t size, bool emptyIsNull);
// The node becomes NULL with its value bytes over its size zeroed; type,
// size and decimals stay.
void SetNullValue(TQUELDAExprToken& node);

} // namespace kvx
