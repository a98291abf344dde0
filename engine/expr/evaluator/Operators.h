// What the operators of the expression language compute: comparisons,
// AND and OR, arithmetic with its date and time rules, unary NOT and signs,
// the prepared partial text comparison of filters, and the test for a
// partial-match (prefix) pattern. The evaluator calls these after it has
// evaluated the operands; they write the value, null flag and type of the
// result node. Only overflow raises (11950, OperatorSupport.h). Operand
// pairs without a rule leave the result unchanged. Any thread, one tree per
// thread.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

#include <cstdint>
#include <optional>

// NOT, unary minus and unary plus (only the low seven bits of op count).
void EvaluateUnaryOperator(std::uint8_t op, const TQUELDAExprToken& operand, TQUELDAExprToken& result);

// =, <>, >, <, >=, <=, AND, OR, +, -, *, / and MOD. Comparisons never give
// NULL: two NULLs are equal, NULL differs from every value, ordering with
// one NULL is false (a NULL text on the left of an ordering compares as
// empty). Arithmetic with a NULL operand and division or MOD by zero give
// NULL. A result its type cannot hold raises the overflow error: integers
// beyond their type, DECIMAL beyond the currency range, a DATE or TIMESTAMP
// moved out of the years 1 to 9999, a TIME moved out of its day.
void EvaluateBinaryOperator(std::uint8_t op, const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                            std::uint32_t localeID, TQUELDAExprToken& result);

// The order of two non-NULL values of one kind: texts (by the locale's
// collation, as "<" compares them), numbers, DATE and TIMESTAMP values, or
// TIME values; -1, 0 or 1 as "<", "=" and ">" would hold between them.
// nullopt for a pair without an order.
std::optional<int> CompareOrderedValues(const TQUELDAExprToken& left, const TQUELDAExprToken& right,
                                        std::uint32_t localeID);

// = or <> of a text left operand against the right operand over the first
// partialLength characters (0: whole texts), optionally ignoring case.
void ComparePartialText(std::uint8_t op, std::int32_t partialLength, bool caseInsensitive,
                        std::uint32_t localeID, TQUELDAExprToken& result, const TQUELDAExprToken& right,
                        const TQUELDAExprToken& left);

// True when the zero-terminated text is a prefix pattern: literal characters
// followed by one trailing wildcard (or wildcards only), wildcards escaped
// by the escape character (0: none) counting as literals.
bool IsPrefixPattern(const char* text, char wildcard, char escape);
