// Freeing, copying and comparing whole expression trees.
#include "engine/expr/ExprTree.h"

#include <unordered_set>
#include <vector>

// Frees, deep-copies and compares expression trees by following the left, right and argument
// links. Freeing walks with its own stack and deletes only when the walk is over, because a
// deleted node's links can no longer be read. Copying recurses and records the new nodes in a
// list, so that an exception midway can release a half-built copy. Comparison recurses through
// both trees in step and stops at the first difference.
void FreeExprTree(TQUELDAExprToken* root)
{
    if (!root) return;
    // Collect first, then free: a node reachable twice is freed once.
    std::unordered_set<TQUELDAExprToken*> seen;
    std::vector<TQUELDAExprToken*> pending{root};
    while (!pending.empty()) {
        TQUELDAExprToken* node = pending.back();
        pending.pop_back();
        if (!node || !seen.insert(node).second) continue;
        pending.push_back(node->FLeftExpToken);
        pending.push_back(node->FRightExpToken);
        for (TQUELDAExprToken* arg : node->FArgumentExpTokens)
            pending.push_back(arg);
    }
    for (TQUELDAExprToken* node : seen)
        delete node;
}

namespace {

TQUELDAExprToken* CopyNode(const TQUELDAExprToken* source, TQUELDAExprToken* parent,
                           std::vector<TQUELDAExprToken*>& made)
{
    if (!source) return nullptr;
    auto* copy = new TQUELDAExprToken;
    // Recorded before Copy runs, so a node whose Copy throws is still deleted by CopyExprTree.
    made.push_back(copy);
    copy->Copy(*source);
    copy->FLine = source->FLine;
    copy->FColumn = source->FColumn;
    copy->FUpperExpToken = parent;
    copy->FLeftExpToken = nullptr;
    copy->FRightExpToken = nullptr;
    // Sized up front with nulls: a null argument keeps its position, and the loop below fills the
    // slots by index.
    copy->FArgumentExpTokens.assign(source->FArgumentExpTokens.size(), nullptr);
    copy->FLeftExpToken = CopyNode(source->FLeftExpToken, copy, made);
    copy->FRightExpToken = CopyNode(source->FRightExpToken, copy, made);
    for (std::size_t i = 0; i < source->FArgumentExpTokens.size(); ++i)
        copy->FArgumentExpTokens[i] = CopyNode(source->FArgumentExpTokens[i], copy, made);
    return copy;
}

} // namespace

ExprTreePtr CopyExprTree(const TQUELDAExprToken* root)
{
    std::vector<TQUELDAExprToken*> made;
    try {
        return ExprTreePtr(CopyNode(root, nullptr, made));
    } catch (...) {
        // The flat list is enough here; a half-built tree may not yet link its newest nodes to
        // their parents.
        for (TQUELDAExprToken* node : made) delete node;
        throw;
    }
}

bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b)
{
    if (!a || !b) return a == b;
    if (!a->Compare(*b)) return false;
    if (!CompareExprTree(a->FLeftExpToken, b->FLeftExpToken)) return false;
    if (!CompareExprTree(a->FRightExpToken, b->FRightExpToken)) return false;
    if (a->FArgumentExpTokens.size() != b->FArgumentExpTokens.size()) return false;
    for (std::size_t i = 0; i < a->FArgumentExpTokens.size(); ++i)
        if (!CompareExprTree(a->FArgumentExpTokens[i], b->FArgumentExpTokens[i])) return false;
    return true;
}
