// Small routines over whole expression trees: structural equality, the
// rewrites the optimisers use, predicates over a tree, the numeric reading
// of constants and the text of a tree for plan texts and error contexts.
// Deep copy and freeing are in ExprTree.h. None of these raises engine
// errors; a tree is used by one thread at a time.
#pragma once

#include "engine/expr/tokens/ExprTree.h"

#include <cstdint>
#include <string>

// True when both trees are equal node by node (TQUELDAExprToken::Compare)
// with the same shape; two empty trees are equal, one empty tree is not.
inline bool ExprTreesEqual(const TQUELDAExprToken* a, const TQUELDAExprToken* b)
{
    return CompareExprTree(a, b);
}

// Exchanges the left and right operands.
void SwapOperands(TQUELDAExprToken& node);
// "<" <-> ">", "<=" <-> ">="; "=" and "<>" stay.
void MirrorComparisonOperator(TQUELDAExprToken& node);
// Mirrors the operator and swaps the operands (constant-first becomes
// column-first).
void ReverseComparison(TQUELDAExprToken& node);
// a and b, hanging under different parents, trade places: each parent's
// owning slot (operand or argument) that held one now holds the other, and
// the parent links follow. Does nothing when either has no parent (a root
// belongs to its holder, not to a node).
void ExchangeTokens(TQUELDAExprToken& a, TQUELDAExprToken& b);
// tree := condition when tree is empty, else a new AND node (BOOLEAN,
// literal "AND") with the old tree left and condition right. Takes
// ownership of condition.
void AppendAndCondition(ExprTreePtr& tree, ExprTreePtr condition);

// Predicates. They walk unary operands, both sides of binary and compare
// nodes and the arguments of extended-binary and function nodes.
bool ExpressionHasFields(const TQUELDAExprToken* tree);
// A column outside the argument of an aggregate.
bool ExpressionHasNonAggregateFields(const TQUELDAExprToken* tree);
// An aggregate function (compare nodes are not entered).
bool ExpressionHasAggregates(const TQUELDAExprToken* tree);
bool ExpressionHasConstants(const TQUELDAExprToken* tree);
bool ExpressionHasTextSearch(const TQUELDAExprToken* tree);
// A NOT node (the operands of unary nodes are not entered).
bool ExpressionHasNot(const TQUELDAExprToken* tree);
bool IsAggregateOperator(std::uint8_t op);
bool IsCaseFunction(const TQUELDAExprToken* node);
// UPPER or LOWER of exactly one argument that is a column.
bool IsCaseFunctionOfField(const TQUELDAExprToken* node);
bool IsTextSearchToken(const TQUELDAExprToken* node);
// The first column met (left before right, arguments in order), or nullptr.
TQUELDAExprToken* FindFirstFieldToken(TQUELDAExprToken* tree);
// Unary: that of its operand; binary and compare: the later (line, then
// column; left on a tie) of both sides'; any other node: itself.
const TQUELDAExprToken* LastPositionedToken(const TQUELDAExprToken* node);
// SUM 21, RUNSUM 22, AVG 26, STDDEV 27, MIN 24, MAX 25, COUNT 23, LIST 109,
// ignoring case; eoNOTDEFINED (0) for any other text.
TQUELDAExprOperator AggregateOperatorByName(const std::string& name);

// A numeric value as a float: SMALLINT, INTEGER, FLOAT, DECIMAL (through its
// currency value), WORD, LARGEINT; 0 for any other type.
double NumericValueToFloat(std::uint8_t dataType, const void* value);
// SMALLINT sign-extended, INTEGER, WORD, the low 32 bits of a LARGEINT; 0
// for any other type.
std::int32_t NumericValueToInt32(std::uint8_t dataType, const void* value);

// The tree as text, words joined by single blanks; nullptr gives "".
std::string ExpressionToText(const TQUELDAExprToken* tree);
