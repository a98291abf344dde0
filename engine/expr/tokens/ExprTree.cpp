// Copying and comparing whole expression trees.
#include "engine/expr/tokens/ExprTree.h"

namespace {

ExprTreePtr CopyNode(const TQUELDAExprToken* source, TQUELDAExprToken* parent)
{
    if (!source) return nullptr;
    auto copy = std::make_unique<TQUELDAExprToken>();
    copy->Copy(*source);
    copy->FLine = source->FLine;
    copy->FColumn = source->FColumn;
    copy->FUpperExpToken = parent;
    copy->FLeftExpToken = CopyNode(source->FLeftExpToken.get(), copy.get());
    copy->FRightExpToken = CopyNode(source->FRightExpToken.get(), copy.get());
    copy->FArgumentExpTokens.reserve(source->FArgumentExpTokens.size());
    for (const ExprTreePtr& argument : source->FArgumentExpTokens)
        copy->AddArgumentExpToken(CopyNode(argument.get(), copy.get()));
    return copy;
}

} // namespace

ExprTreePtr CopyExprTree(const TQUELDAExprToken* root)
{
    return CopyNode(root, nullptr);
}

bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b)
{
    if (!a || !b) return a == b;
    if (!a->Compare(*b)) return false;
    if (!CompareExprTree(a->FLeftExpToken.get(), b->FLeftExpToken.get())) return false;
    if (!CompareExprTree(a->FRightExpToken.get(), b->FRightExpToken.get())) return false;
    if (a->FArgumentExpTokens.size() != b->FArgumentExpTokens.size()) return false;
    for (std::size_t i = 0; i < a->FArgumentExpTokens.size(); ++i)
        if (!CompareExprTree(a->FArgumentExpTokens[i].get(), b->FArgumentExpTokens[i].get())) return false;
    return true;
}
