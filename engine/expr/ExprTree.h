// Whole expression trees: the owning root that frees a tree, deep copies
// and structural comparison. Nodes do not own their children; a tree has one
// owner, the holder of its root, and is freed bottom-up in one go.
#pragma once

#include "engine/expr/ExprToken.h"

#include <memory>

// Frees every node reachable from root through the operands and arguments
// (each node once, also when a subtree is reachable twice). nullptr is fine.
void FreeExprTree(TQUELDAExprToken* root);

struct ExprTreeDeleter {
    void operator()(TQUELDAExprToken* root) const { FreeExprTree(root); }
};

// The owning root of a tree: frees the whole tree when it goes.
using ExprTreePtr = std::unique_ptr<TQUELDAExprToken, ExprTreeDeleter>;

// A deep copy of the tree: every node copied (Copy), with line and column,
// children copied in turn and linked to their new parent. FParamExpToken
// links, bitmaps and optimiser choices are not carried over.
ExprTreePtr CopyExprTree(const TQUELDAExprToken* root);

// True when both trees have the same shape and every pair of nodes compares
// equal (TQUELDAExprToken::Compare). Two empty trees are equal.
bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b);
