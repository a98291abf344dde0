// Whole expression trees: deep copies and structural comparison. A tree has
// one owner, the holder of its root's ExprTreePtr; every node owns its
// children (ExprToken.h), so dropping the root frees the tree once, and a
// subtree changes owner by moving its ExprTreePtr, never by sharing it.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

// A deep copy of the tree: every node copied (Copy), with line and column,
// children copied in turn and linked to their new parent. FParamExpToken
// links, bitmaps and optimiser choices are not carried over.
ExprTreePtr CopyExprTree(const TQUELDAExprToken* root);

// True when both trees have the same shape and every pair of nodes compares
// equal (TQUELDAExprToken::Compare). Two empty trees are equal.
bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b);
