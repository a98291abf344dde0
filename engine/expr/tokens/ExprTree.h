// Whole expression trees: deep copies and structural comparison. A tree has
// one owner, the holder of its root's ExprTreePtr; every node owns its
// children (ExprToken.h), so dropping the root frees the tree once, and a
// subtree changes owner by moving its ExprTreePtr, never by sharing it.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

#include <cstdint>
#include <string>

// The deepest expression the engine reads: levels of nesting in a text
// (parentheses, function calls and column names, signs, NOT, IN lists) and
// levels of a tree (a lone node is one level, a CASE takes two; a chain
// "a + b + c" is as deep as it is long).
// Every recursive walk of a tree (verifier, evaluator, optimiser, packing)
// is bounded by it. 256 levels of a text take about 1 MB of stack in the
// sanitizer build (a few hundred KB otherwise), well within a thread's.
inline constexpr int QUELDAMaxExprDepth = 256;
// Sub-selects nested in one statement: each level is a whole statement's
// parse, preparation and execution on the stack.
inline constexpr int QUELDAMaxSubSelectDepth = 64;
// Walks over trees the engine built or combined from bounded ones (a WHERE
// joined with a join condition, a filter with a range) allow this many
// more levels before they refuse a tree.
inline constexpr int QUELDAExprDepthMargin = 64;

// The number of levels of the tree (0 for none, 1 for a lone node),
// counted without recursion; a count beyond `limit` stops the walk and
// returns limit + 1, with the first node found beyond it in `beyond`.
int ExprTreeDepth(const TQUELDAExprToken* root, int limit = QUELDAMaxExprDepth,
                  const TQUELDAExprToken** beyond = nullptr);

// Raises QUELDA_NESTINGLIMIT ("Expression nested too deeply - <what> at
// line, column") at the node's position, naming the database and table
// where the caller has them.
[[noreturn]] void RaiseNestingLimit(const std::string& what, std::int32_t line, std::int32_t column,
                                    const std::string& databaseName = {}, const std::string& tableName = {});
// The raise's text for a bound of levels: "more than 512 levels".
std::string NestingLimitText(int levels);

// A deep copy of the tree: every node copied (Copy), with line and column,
// children copied in turn and linked to their new parent. FParamExpToken
// links, bitmaps and optimiser choices are not carried over.
ExprTreePtr CopyExprTree(const TQUELDAExprToken* root);

// True when both trees have the same shape and every pair of nodes compares
// equal (TQUELDAExprToken::Compare). Two empty trees are equal.
bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b);
