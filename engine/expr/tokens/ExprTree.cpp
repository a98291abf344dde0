// Copying, comparing and measuring whole expression trees. Each walk keeps
// its own work list instead of recursing, so a tree of any depth is safe.
#include "engine/expr/tokens/ExprTree.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <utility>
#include <vector>

namespace {

// Calls visit(child) for every child of the node: operands, then arguments
// (empty argument slots included, as nullptr).
template <typename Node, typename Visit>
void ForEachChild(Node& node, Visit&& visit)
{
    visit(node.FLeftExpToken.get());
    visit(node.FRightExpToken.get());
    for (const ExprTreePtr& argument : node.FArgumentExpTokens)
        visit(argument.get());
}

} // namespace

int ExprTreeDepth(const TQUELDAExprToken* root, int limit, const TQUELDAExprToken** beyond)
{
    if (!root) return 0;
    // Each entry pairs a node with its level, the root being 1. For "a + b + c" the upper plus is
    // level 1, the lower plus and c are level 2, and a and b are level 3, so the result is 3.
    std::vector<std::pair<const TQUELDAExprToken*, int>> pending{{root, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        const TQUELDAExprToken* node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (depth > deepest) {
            deepest = depth;
            // Stops at the first node too deep, so a huge tree is not walked to its end. With a
            // limit of 256 the answer is 257 however deep the tree really goes; callers should
            // test for more than the limit. In other cases `beyond` is left untouched.
            if (deepest > limit) {
                if (beyond) *beyond = node;
                return limit + 1;
            }
        }
        ForEachChild(*node, [&](const TQUELDAExprToken* child) {
            if (child) pending.emplace_back(child, depth + 1);
        });
    }
    return deepest;
}

std::string NestingLimitText(int levels)
{
    return "more than " + std::to_string(levels) + " levels";
}

void RaiseNestingLimit(const std::string& what, std::int32_t line, std::int32_t column,
                       const std::string& databaseName, const std::string& tableName)
{
    // The function is declared noreturn, so this call has to leave by an exception.
    GetEngineManager().RaiseError(QUELDA_NESTINGLIMIT, {.DatabaseName = databaseName,
                                                        .TableName = tableName,
                                                        .Message = what,
                                                        .Line = line,
                                                        .Column = column});
}

ExprTreePtr CopyExprTree(const TQUELDAExprToken* root)
{
    if (!root) return nullptr;
    // Each entry is a source node and the slot of its copy, already linked
    // into the copied parent (the root's slot is the result).
    ExprTreePtr result;
    struct Step {
        const TQUELDAExprToken* Source;
        ExprTreePtr* Slot;
        TQUELDAExprToken* Parent;
    };
    std::vector<Step> pending{{root, &result, nullptr}};
    while (!pending.empty()) {
        // Taken by value, because the pushes below may move the list's storage.
        const Step step = pending.back();
        pending.pop_back();
        const TQUELDAExprToken& source = *step.Source;
        auto copy = std::make_unique<TQUELDAExprToken>();
        copy->Copy(source);
        copy->FLine = source.FLine;
        copy->FColumn = source.FColumn;
        copy->FUpperExpToken = step.Parent;
        // The node stays at its address when its owner moves into the slot, so this reference
        // remains valid.
        TQUELDAExprToken& made = *copy;
        *step.Slot = std::move(copy);
        // The list gets its full length before addresses of its slots are put on the work list;
        // growing it later would leave those pointers dangling. Slots that are empty in the source
        // stay empty, which keeps argument positions.
        made.FArgumentExpTokens.resize(source.FArgumentExpTokens.size());
        if (source.FLeftExpToken) pending.push_back({source.FLeftExpToken.get(), &made.FLeftExpToken, &made});
        if (source.FRightExpToken) pending.push_back({source.FRightExpToken.get(), &made.FRightExpToken, &made});
        for (std::size_t i = 0; i < source.FArgumentExpTokens.size(); ++i)
            if (source.FArgumentExpTokens[i])
                pending.push_back({source.FArgumentExpTokens[i].get(), &made.FArgumentExpTokens[i], &made});
    }
    // Each copy is hung into its slot as soon as it is filled, so if an allocation fails midway,
    // `result` frees everything linked so far.
    return result;
}

bool CompareExprTree(const TQUELDAExprToken* a, const TQUELDAExprToken* b)
{
    std::vector<std::pair<const TQUELDAExprToken*, const TQUELDAExprToken*>> pending{{a, b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (!x || !y) {
            // A child missing on one side only makes the trees differ; missing on both sides it
            // counts as equal.
            if (x != y) return false;
            continue;
        }
        if (!x->Compare(*y)) return false;
        // Must come before the loop below, which uses one index for both lists.
        if (x->FArgumentExpTokens.size() != y->FArgumentExpTokens.size()) return false;
        // Operands are paired by side, so "a = b" and "b = a" are different trees.
        pending.emplace_back(x->FLeftExpToken.get(), y->FLeftExpToken.get());
        pending.emplace_back(x->FRightExpToken.get(), y->FRightExpToken.get());
        for (std::size_t i = 0; i < x->FArgumentExpTokens.size(); ++i)
            pending.emplace_back(x->FArgumentExpTokens[i].get(), y->FArgumentExpTokens[i].get());
    }
    return true;
}
