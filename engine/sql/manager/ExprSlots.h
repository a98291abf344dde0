// Moving subtrees out of the condition trees of a statement (WHERE, join
// conditions): a term leaves its parent's owning slot (or the root) and an
// AND or OR that lost one side is replaced by the other side; a condition
// is cut into the terms of its AND chain. Beside it the
// test whether a value can stand in a cursor filter as a constant of a
// column's type.
#pragma once

#include "engine/expr/tokens/ExprOperators.h"
#include "engine/expr/tokens/ExprTree.h"

#include <utility>
#include <vector>

namespace kvx::sql {

// The owning slot of a node: its parent's operand or argument, or the root
// when it has no parent.
inline ExprTreePtr& OwningSlot(TQUELDAExprToken& Node, ExprTreePtr& Root)
{
    TQUELDAExprToken* parent = Node.FUpperExpToken;
    if (parent) {
        if (parent->FLeftExpToken.get() == &Node)
            return parent->FLeftExpToken;
        if (parent->FRightExpToken.get() == &Node)
            return parent->FRightExpToken;
        for (ExprTreePtr& argument : parent->FArgumentExpTokens)
            if (argument.get() == &Node)
                return argument;
    }
    return Root;
}

// The node with its subtree, out of the tree (its slot left empty).
inline ExprTreePtr TakeOutOfTree(TQUELDAExprToken& Node, ExprTreePtr& Root)
{
    ExprTreePtr taken = std::move(OwningSlot(Node, Root));
    if (taken)
        taken->FUpperExpToken = nullptr;
    return taken;
}

// After both sides of an AND or OR were looked at: both taken out, the node
// goes too (answer true); one taken out, the other side takes the node's
// place; none, nothing changes.
inline bool CollapseLogical(TQUELDAExprToken& Node, bool LeftTaken, bool RightTaken, ExprTreePtr& Root)
{
    if (!LeftTaken && !RightTaken)
        return false;
    if (LeftTaken && RightTaken) {
        TakeOutOfTree(Node, Root);
        return true;
    }
    ExprTreePtr other = std::move(LeftTaken ? Node.FRightExpToken : Node.FLeftExpToken);
    TQUELDAExprToken* parent = Node.FUpperExpToken;
    if (other)
        other->FUpperExpToken = parent;
    OwningSlot(Node, Root) = std::move(other); // frees the node
    return false;
}

// A condition cut into the terms of its AND chain, each out of the tree
// (the AND nodes go).
inline void SplitAndTerms(ExprTreePtr Tree, std::vector<ExprTreePtr>& Terms)
{
    if (!Tree)
        return;
    Tree->FUpperExpToken = nullptr;
    if (Tree->FTokenType == etBINARY && Tree->FTokenOperator == eoAND && Tree->FLeftExpToken &&
        Tree->FRightExpToken) {
        SplitAndTerms(std::move(Tree->FLeftExpToken), Terms);
        SplitAndTerms(std::move(Tree->FRightExpToken), Terms);
        return;
    }
    Terms.push_back(std::move(Tree));
}

// Whether a value of From's type and size can stand in a filter as a
// constant of Into's type (a column's): the filter compares index keys made
// from the constant's bytes in the column's type, and re-evaluates the
// constant for every row of its source into that type. Only the same type
// keeps every value (and its NULL) exactly; any other pair is compared as
// it is, the wider type deciding (2.5 against an INTEGER is not 2).
inline bool ConvertsWithoutLoss(const TQUELDAExprToken& From, const TQUELDAExprToken& Into)
{
    if (From.FDataType != Into.FDataType)
        return false;
    return From.FDataType != dtString || From.FDataSize <= Into.FDataSize;
}

} // namespace kvx::sql
