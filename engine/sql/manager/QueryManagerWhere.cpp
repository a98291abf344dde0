// Query manager: the WHERE split (join conditions into inner joins, multi-
// table conditions into the scan tree), the join structure of the
// preparation (cartesian links, JOIN clauses, RIGHT OUTER JOINs and their
// operands, the join check, the order the joins read the tables in), and
// at execution the WHERE conditions as cursor filters, the choice of the
// driver table, the join filters and their plan lines.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/Strings.h"
#include "engine/sql/manager/ExprSlots.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/EstimateSums.h"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// The level a prepared condition had without key ranges of case-blind
// prefixes on indexes that compare with case (the only compares for
// equality the optimiser marks partial): such a condition was tested
// row by row as written, and still is, the range only bounding the rows.
TQUELDAOptimizeLevel LevelWithoutCaseBlindRanges(const TQUELDAExprToken* token)
{
    if (token == nullptr)
        return olNone;
    const TQUELDAExprOperator op = OperationOf(token->FTokenOperator);
    if (token->FTokenType == etCOMPARE && op == eoEQ && token->FOptimizeLevel == olPartial)
        return olNone;
    if (token->FTokenType == etUNARY && op == eoNOT)
        return LevelWithoutCaseBlindRanges(token->FLeftExpToken.get()) == olNone ? olNone : olPartial;
    if (token->FTokenType == etBINARY && (op == eoAND || op == eoOR)) {
        const TQUELDAOptimizeLevel left = LevelWithoutCaseBlindRanges(token->FLeftExpToken.get());
        const TQUELDAOptimizeLevel right = LevelWithoutCaseBlindRanges(token->FRightExpToken.get());
        return op == eoAND ? TQUELDACursor::EvaluateAndOptimizeLevels(left, right)
                           : TQUELDACursor::EvaluateOrOptimizeLevels(left, right);
    }
    return token->FOptimizeLevel;
}

bool WhereIsComparison(const TQUELDAExprToken* node)
{
    if (!node || (node->FTokenType != etBINARY && node->FTokenType != etCOMPARE))
        return false;
    return node->FTokenOperator >= eoEQ && node->FTokenOperator <= eoLE;
}

bool WhereIsLogical(const TQUELDAExprToken* node, TQUELDAExprOperator op)
{
    return node && node->FTokenType == etBINARY && node->FTokenOperator == op;
}

std::vector<std::string> SplitTableSet(const std::string& set)
{
    std::vector<std::string> names;
    std::string part;
    std::istringstream in(set);
    while (std::getline(in, part, ';'))
        if (!part.empty())
            names.push_back(part);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareTextAnsi(a, b) < 0; });
    return names;
}

bool ContainsAllNames(const std::vector<std::string>& all, const std::vector<std::string>& some)
{
    for (const std::string& name : some)
        if (std::none_of(all.begin(), all.end(), [&](const std::string& n) { return CompareTextAnsi(n, name) == 0; }))
            return false;
    return true;
}

// Merge of two table sets; true when neither holds the other.
bool MergeTableSets(const std::string& first, const std::string& second, std::string& merged)
{
    if (first.empty() || second.empty()) {
        merged = first.empty() ? second : first;
        return false;
    }
    if (first.find(';') == std::string::npos && second.find(';') == std::string::npos) {
        if (CompareTextAnsi(first, second) == 0) {
            merged = first;
            return false;
        }
        merged = first + ";" + second;
        return true;
    }
    const std::vector<std::string> a = SplitTableSet(first), b = SplitTableSet(second);
    if (ContainsAllNames(a, b)) {
        merged = a.size() >= b.size() ? first : second;
        return false;
    }
    if (ContainsAllNames(b, a)) {
        merged = second;
        return false;
    }
    merged = first + ";" + second;
    return true;
}

bool ReadsSeveralTables(const std::string& set)
{
    return set.find(';') != std::string::npos;
}

TQUELDASourceTable* TableOfColumn(const TQUELDAExprToken* tree)
{
    const TQUELDAExprToken* field = FindFirstFieldToken(const_cast<TQUELDAExprToken*>(tree));
    return field ? dynamic_cast<TQUELDASourceTable*>(field->FDataSource) : nullptr;
}

bool ReadsSourceTable(const TQUELDAExprToken* tree, const TQUELDASourceTable* Table)
{
    if (!tree)
        return false;
    if (tree->FTokenType == etFIELD && tree->FDataSource == Table)
        return true;
    if (ReadsSourceTable(tree->FLeftExpToken.get(), Table) || ReadsSourceTable(tree->FRightExpToken.get(), Table))
        return true;
    for (const ExprTreePtr& argument : tree->FArgumentExpTokens)
        if (ReadsSourceTable(argument.get(), Table))
            return true;
    return false;
}

// Whether the condition reads a column of a source table of Query other
// than A and B (columns of an outer query are values here).
bool ReadsOtherSourceTables(const TQUELDAExprToken* tree, const TQUELDAQueryManager* Query,
                            const TQUELDASourceTable* A, const TQUELDASourceTable* B)
{
    if (!tree)
        return false;
    if (tree->FTokenType == etFIELD) {
        const auto* table = dynamic_cast<const TQUELDASourceTable*>(tree->FDataSource);
        if (table && table->FQueryManager == Query && table != A && table != B)
            return true;
    }
    if (ReadsOtherSourceTables(tree->FLeftExpToken.get(), Query, A, B) ||
        ReadsOtherSourceTables(tree->FRightExpToken.get(), Query, A, B))
        return true;
    for (const ExprTreePtr& argument : tree->FArgumentExpTokens)
        if (ReadsOtherSourceTables(argument.get(), Query, A, B))
            return true;
    return false;
}

bool OnlyColumnsOf(const TQUELDAExprToken* tree, const TQUELDASourceTable* table)
{
    if (!tree)
        return true;
    if (tree->FTokenType == etFIELD && tree->FDataSource != table)
        return false;
    if (!OnlyColumnsOf(tree->FLeftExpToken.get(), table) || !OnlyColumnsOf(tree->FRightExpToken.get(), table))
        return false;
    for (const ExprTreePtr& argument : tree->FArgumentExpTokens)
        if (!OnlyColumnsOf(argument.get(), table))
            return false;
    return true;
}

// Columns of the source tables of another (outer) query: a correlated
// sub-select reads them as values of the outer row.
bool IsOuterColumn(const TQUELDAExprToken& node, const TQUELDAQueryManager* query)
{
    if (node.FTokenType != etFIELD)
        return false;
    const auto* table = dynamic_cast<const TQUELDASourceTable*>(node.FDataSource);
    return table && table->FQueryManager != query;
}

bool WhereHasColumnsOf(const TQUELDAExprToken* tree, const TQUELDAQueryManager* query, bool Outer)
{
    if (!tree)
        return false;
    if (tree->FTokenType == etFIELD && IsOuterColumn(*tree, query) == Outer)
        return true;
    if (WhereHasColumnsOf(tree->FLeftExpToken.get(), query, Outer) ||
        WhereHasColumnsOf(tree->FRightExpToken.get(), query, Outer))
        return true;
    for (const ExprTreePtr& argument : tree->FArgumentExpTokens)
        if (WhereHasColumnsOf(argument.get(), query, Outer))
            return true;
    return false;
}

std::string PlanRuler(const std::string& title, char c = '-')
{
    return std::string(title.size(), c);
}

} // namespace

// --- Verification ----------------------------------------------------------------------------------

void TQUELDAQueryManager::VerifyWhereCondition(bool SetupParameters)
{
    if (!FWhereExpressionTokens)
        return;
    VerifyTree(FWhereExpressionTokens.get(), TFieldBinder::Statement, true, true, SetupParameters);
    if (FWhereExpressionTokens->FDataType != dtBoolean)
        Verifier().ExpectedTypesError(*FWhereExpressionTokens, DataTypes({dtBoolean}), SubTypes({0}));
}

void TQUELDAQueryManager::VerifyScanCondition(bool SetupParameters)
{
    if (!FScanExpressionTokens)
        return;
    VerifyTree(FScanExpressionTokens.get(), TFieldBinder::Statement, true, true, SetupParameters);
    if (FScanExpressionTokens->FDataType != dtBoolean)
        Verifier().ExpectedTypesError(*FScanExpressionTokens, DataTypes({dtBoolean}), SubTypes({0}));
}

void TQUELDAQueryManager::VerifyJoinCondition(TQUELDAExprToken* Condition, bool SetupParameters)
{
    if (!Condition)
        return;
    TQUELDAExprToken* parent = Condition->FUpperExpToken;
    VerifyTree(Condition, TFieldBinder::Statement, true, true, SetupParameters);
    Condition->FUpperExpToken = parent;
    if (Condition->FDataType != dtBoolean)
        Verifier().ExpectedTypesError(*Condition, DataTypes({dtBoolean}), SubTypes({0}));
}

void TQUELDAQueryManager::VerifyJoins(bool SetupParameters)
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable& table = *FSourceTables[i];
        for (auto& join : table.FJoins) {
            VerifyJoinCondition(join->FJoinTokens.get(), SetupParameters);
            VerifyJoinCondition(join->FOperandTokens.get(), SetupParameters);
        }
        VerifyJoinCondition(table.FJoinScanTokens.get(), SetupParameters);
    }
}

void TQUELDAQueryManager::ReduceJoins()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        FSourceTables[i]->ReduceJoins();
}

// --- Condition trees ---------------------------------------------------------------------------

void TQUELDAQueryManager::AddWhereCondition(ExprTreePtr Condition)
{
    if (!Condition)
        return;
    AppendAndCondition(FWhereExpressionTokens, std::move(Condition));
    FHasWhereExpression = true;
}

void TQUELDAQueryManager::AddScanCondition(ExprTreePtr Condition)
{
    if (!Condition)
        return;
    AppendAndCondition(FScanExpressionTokens, std::move(Condition));
    FHasScanExpressions = true;
}

void TQUELDAQueryManager::AddTempScanCondition(ExprTreePtr Condition)
{
    if (!Condition)
        return;
    AppendAndCondition(FTempScanExpressionTokens, std::move(Condition));
    FHasTempScanExpressions = true;
}

bool TQUELDAQueryManager::ConditionTables(std::string& TableSet, TQUELDAExprToken* Condition)
{
    TableSet.clear();
    if (!Condition)
        return false;
    switch (Condition->FTokenType) {
    case etUNARY:
        return ConditionTables(TableSet, Condition->FLeftExpToken.get());
    case etBINARY:
    case etCOMPARE: {
        std::string left, right;
        const bool a = ConditionTables(left, Condition->FLeftExpToken.get());
        const bool b = ConditionTables(right, Condition->FRightExpToken.get());
        if (WhereIsComparison(Condition) && !left.empty() && !right.empty()) {
            MergeTableSets(left, right, TableSet);
            // A side that reads several tables by itself (a comparison of
            // two tables used as a value) is no join of one table to
            // another: only the joined row can answer it.
            return a || b || ReadsSeveralTables(left) || ReadsSeveralTables(right);
        }
        const bool cross = MergeTableSets(left, right, TableSet);
        if (!WhereIsLogical(Condition, eoAND) && !WhereIsLogical(Condition, eoOR) && ReadsSeveralTables(TableSet))
            return true;
        return a || b || cross;
    }
    case etEXTBINARY:
    case etFUNC: {
        const std::uint8_t op = Condition->FTokenOperator;
        if (op == eoSUBIN || op == eoNOTSUBIN)
            return true;
        for (const ExprTreePtr& argument : Condition->FArgumentExpTokens) {
            std::string set;
            if (ConditionTables(set, argument.get()))
                return true;
            std::string merged;
            if (MergeTableSets(TableSet, set, merged))
                return true;
            TableSet = merged;
        }
        // A function over several tables (CASE, IF, COALESCE comparing
        // two tables' columns inside) has its value only on the joined
        // row, whatever its arguments compare.
        return ReadsSeveralTables(TableSet);
    }
    case etFIELD: {
        auto* table = dynamic_cast<TQUELDASourceTable*>(Condition->FDataSource);
        // A column of an outer query is a value of the outer row here.
        if (table && table->FQueryManager != this)
            return false;
        TableSet = table ? table->AliasName() : Condition->FSourceAlias;
        return false;
    }
    default:
        return false;
    }
}

bool TQUELDAQueryManager::HasCrossTableCondition(TQUELDAExprToken* Condition)
{
    if (!Condition)
        return false;
    std::string left, right, merged;
    if (Condition->FTokenType == etUNARY)
        return HasCrossTableCondition(Condition->FLeftExpToken.get());
    if (WhereIsLogical(Condition, eoAND) || WhereIsLogical(Condition, eoOR))
        return HasCrossTableCondition(Condition->FLeftExpToken.get()) ||
               HasCrossTableCondition(Condition->FRightExpToken.get());
    if (WhereIsComparison(Condition) && ExpressionHasFields(Condition->FLeftExpToken.get()) &&
        ExpressionHasFields(Condition->FRightExpToken.get())) {
        ConditionTables(left, Condition->FLeftExpToken.get());
        ConditionTables(right, Condition->FRightExpToken.get());
        return MergeTableSets(left, right, merged);
    }
    if (Condition->FTokenType == etEXTBINARY && Condition->ArgumentCount() > 0 &&
        ExpressionHasFields(Condition->GetArgumentExpToken(0))) {
        ConditionTables(left, Condition->GetArgumentExpToken(0));
        for (int i = 1; i < Condition->ArgumentCount(); ++i) {
            TQUELDAExprToken* argument = Condition->GetArgumentExpToken(i);
            if (!ExpressionHasFields(argument))
                continue;
            ConditionTables(right, argument);
            if (MergeTableSets(left, right, merged))
                return true;
        }
    }
    return false;
}

bool TQUELDAQueryManager::HasOwnColumns(const TQUELDAExprToken* Condition) const
{
    return WhereHasColumnsOf(Condition, this, false);
}

bool TQUELDAQueryManager::HasOuterColumns(const TQUELDAExprToken* Condition) const
{
    return WhereHasColumnsOf(Condition, this, true);
}

ExprTreePtr TQUELDAQueryManager::FoldOuterColumns(const TQUELDAExprToken* Condition)
{
    ExprTreePtr copy = CopyExprTree(Condition);
    const auto locale = static_cast<std::uint32_t>(FLocaleID);
    struct Fold {
        TQUELDAQueryManager& Query;
        std::uint32_t Locale;
        void operator()(ExprTreePtr& slot)
        {
            if (!slot)
                return;
            if (Query.HasOuterColumns(slot.get()) && !Query.HasOwnColumns(slot.get())) {
                TQUELDAExprToken* parent = slot->FUpperExpToken;
                ExprTreePtr constant =
                    EvaluateConstantSubtree(*slot, *slot, nullptr, Locale, &Query.SourceRowSupplier());
                constant->FUpperExpToken = parent;
                slot = std::move(constant);
                return;
            }
            (*this)(slot->FLeftExpToken);
            (*this)(slot->FRightExpToken);
            for (ExprTreePtr& argument : slot->FArgumentExpTokens)
                (*this)(argument);
        }
    };
    Fold{*this, locale}(copy);
    return copy;
}

// --- WHERE split ------------------------------------------------------------------------------------

void TQUELDAQueryManager::ExtractWhereJoins(bool NoWhereJoins)
{
    if (!FWhereExpressionTokens)
        return;
    AnalyzeWhereCondition(FWhereExpressionTokens.get(), nullptr, NoWhereJoins);
    if (!FWhereExpressionTokens)
        FHasWhereExpression = false;
}

bool TQUELDAQueryManager::AnalyzeWhereCondition(TQUELDAExprToken* Condition, TQUELDAExprToken* Parent,
                                                bool NoWhereJoins)
{
    if (!Condition)
        return false;
    Condition->FUpperExpToken = Parent;
    std::string set;
    auto toScan = [&] {
        AddScanCondition(kvx::sql::TakeOutOfTree(*Condition, FWhereExpressionTokens));
        return true;
    };
    if (Condition->FTokenType == etUNARY) {
        if (Condition->FTokenOperator != eoNOT)
            return false;
        if (!ConditionTables(set, Condition) && !HasCrossTableCondition(Condition->FLeftExpToken.get())) {
            AnalyzeWhereCondition(Condition->FLeftExpToken.get(), Condition, NoWhereJoins);
            return false;
        }
        return toScan();
    }
    if (WhereIsLogical(Condition, eoOR) &&
        (ConditionTables(set, Condition) || HasCrossTableCondition(Condition->FLeftExpToken.get()) ||
         HasCrossTableCondition(Condition->FRightExpToken.get())))
        return toScan();
    if (WhereIsLogical(Condition, eoAND) || WhereIsLogical(Condition, eoOR)) {
        const bool left = AnalyzeWhereCondition(Condition->FLeftExpToken.get(), Condition, NoWhereJoins);
        const bool right = AnalyzeWhereCondition(Condition->FRightExpToken.get(), Condition, NoWhereJoins);
        return kvx::sql::CollapseLogical(*Condition, left, right, FWhereExpressionTokens);
    }
    if (WhereIsComparison(Condition)) {
        // Columns of an outer query count as values: a comparison with them
        // is a condition on this query's table, not a join.
        const bool leftColumns = HasOwnColumns(Condition->FLeftExpToken.get());
        const bool rightColumns = HasOwnColumns(Condition->FRightExpToken.get());
        if (leftColumns && rightColumns) {
            if (ConditionTables(set, Condition))
                return toScan();
            std::string leftSet, rightSet;
            ConditionTables(leftSet, Condition->FLeftExpToken.get());
            ConditionTables(rightSet, Condition->FRightExpToken.get());
            if (CompareTextAnsi(leftSet, rightSet) == 0)
                return false;
            if (NoWhereJoins)
                return toScan();
            TQUELDASourceTable* a = FindSourceTableByAlias(leftSet);
            TQUELDASourceTable* b = FindSourceTableByAlias(rightSet);
            if (!a || !b || leftSet.find(';') != std::string::npos || rightSet.find(';') != std::string::npos)
                Verifier().GeneralError(*Condition,
                                        "Internal error: cannot validate table correlation names involved in join");
            // A table of an outer join's target side has its rows without a
            // match as well; WHERE tests them after the join, so a join
            // below the outer join would keep rows that WHERE removes.
            if (IsBelowOuterJoin(a) || IsBelowOuterJoin(b))
                return toScan();
            if (b->FJoinOrder < a->FJoinOrder) {
                ReverseComparison(*Condition);
                std::swap(a, b);
            }
            if (a->IsJoinedTo(jtInner, b)) {
                // joins a to b already: the condition joins them too
            } else if (a->IsJoinedTo(jtLeftOuter, b) || b->IsJoinedTo(jtLeftOuter, a)) {
                return toScan();
            } else if (b->IsJoinedTo(jtInner, a)) {
                ReverseComparison(*Condition);
                std::swap(a, b);
            } else if (!IsInnerJoinTarget(b)) {
                // b is free to become a's target
            } else if (IsJoinedThrough(a, b) || IsInnerJoinTarget(a)) {
                return toScan();
            } else {
                if (FQueryType != qtSelect && a->FJoinOrder == 1) {
                    ReRootJoins(jtInner, b);
                    RenumberJoinOrders();
                } else {
                    ReverseComparison(*Condition);
                    a->FJoinOrder = static_cast<std::uint16_t>(b->FJoinOrder + 1);
                    a->BumpJoinOrders();
                    std::swap(a, b);
                }
            }
            const TQUELDAExprToken* right = Condition->FRightExpToken.get();
            if (right->FTokenType == etCONST || !ExpressionHasConstants(right)) {
                ExprTreePtr taken = kvx::sql::TakeOutOfTree(*Condition, FWhereExpressionTokens);
                a->AddJoin(jtInner, std::move(taken), b);
                if (b->FJoinOrder <= a->FJoinOrder) {
                    b->FJoinOrder = static_cast<std::uint16_t>(a->FJoinOrder + 1);
                    b->BumpJoinOrders();
                }
                FJoinedResult = true;
                return true;
            }
            return toScan();
        }
        if (rightColumns && !leftColumns)
            ReverseComparison(*Condition);
        return ConditionTables(set, Condition) ? toScan() : false;
    }
    if (Condition->FTokenType == etEXTBINARY || Condition->FTokenType == etFUNC)
        return ConditionTables(set, Condition) ? toScan() : false;
    return false;
}

// --- Join graph ---------------------------------------------------------------------------------------

TQUELDASourceTable* TQUELDAQueryManager::FindJoinSource(TQUELDAJoinType JoinType, const TQUELDASourceTable* Table) const
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (FSourceTables[i]->IsJoinedTo(JoinType, Table))
            return FSourceTables[i];
    return nullptr;
}

bool TQUELDAQueryManager::IsInnerJoinTarget(const TQUELDASourceTable* Table) const
{
    return FindJoinSource(jtInner, Table) != nullptr;
}

bool TQUELDAQueryManager::IsJoinTargetOfKind(TQUELDAJoinType JoinType, const TQUELDASourceTable* Table) const
{
    // Without a join of the kind no table is its target: one look at every
    // join in place of a walk up the inner joins with a search of all
    // tables at each step (the WHERE analysis asks for both sides of every
    // join condition).
    bool anyOfKind = false;
    for (std::int32_t i = 0; i < FSourceTables.Count() && !anyOfKind; ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FJoinType == JoinType) {
                anyOfKind = true;
                break;
            }
    if (!anyOfKind)
        return false;
    for (const TQUELDASourceTable* t = Table; t;) {
        if (FindJoinSource(JoinType, t))
            return true;
        t = FindJoinSource(jtInner, t);
        if (t == Table)
            break;
    }
    return false;
}

bool TQUELDAQueryManager::IsBelowOuterJoin(const TQUELDASourceTable* Table) const
{
    // Every table of a RIGHT OUTER JOIN's operand stands as NULL where the
    // operand has no match.
    return IsJoinTargetOfKind(jtLeftOuter, Table) || OperandJoinOf(Table) != nullptr;
}

TQUELDASourceTable* TQUELDAQueryManager::FindJoinRoot(TQUELDASourceTable* Table) const
{
    TQUELDASourceTable* root = Table;
    for (std::int32_t guard = 0; guard <= FSourceTables.Count(); ++guard) {
        TQUELDASourceTable* up = FindJoinSource(jtInner, root);
        if (!up)
            up = FindJoinSource(jtLeftOuter, root);
        if (!up)
            up = FindJoinSource(jtRightOuter, root);
        if (!up)
            break;
        root = up;
    }
    return root;
}

bool TQUELDAQueryManager::IsJoinedThrough(const TQUELDASourceTable* TableA, const TQUELDASourceTable* TableB) const
{
    for (const auto& join : TableA->FJoins) {
        if (join->FJoinType == jtNone)
            continue;
        if (join->FTargetTable == TableB || IsJoinedThrough(join->FTargetTable, TableB))
            return true;
    }
    return false;
}

void TQUELDAQueryManager::SortSourceTablesByJoinOrder()
{
    FSourceTables.Sort([](TQUELDABaseObject* a, TQUELDABaseObject* b) {
        const auto x = static_cast<TQUELDASourceTable*>(a)->FJoinOrder;
        const auto y = static_cast<TQUELDASourceTable*>(b)->FJoinOrder;
        return x < y ? -1 : (x > y ? 1 : 0);
    });
}

void TQUELDAQueryManager::RenumberJoinOrders()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        FSourceTables[i]->FJoinOrder = static_cast<std::uint16_t>(i + 1);
}

void TQUELDAQueryManager::MoveSourceTable(TQUELDASourceTable* Table, std::int32_t NewPosition)
{
    const std::int32_t at = FSourceTables.Find(Table);
    if (at < 0)
        ExecuteError("Internal error: join optimization error");
    FSourceTables.Exchange(at, NewPosition);
}

// --- Join structure ----------------------------------------------------------------------------------

void TQUELDAQueryManager::AddCartesianJoins()
{
    for (std::int32_t i = 0; i + 1 < FSourceTables.Count(); ++i)
        FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1]);
}

TQUELDASourceTable* TQUELDAQueryManager::FindJoinSourceTable(TQUELDAExprToken* Condition, TQUELDASourceTable* Target)
{
    if (!Condition)
        return nullptr;
    if (WhereIsLogical(Condition, eoAND) || WhereIsLogical(Condition, eoOR)) {
        TQUELDASourceTable* left = FindJoinSourceTable(Condition->FLeftExpToken.get(), Target);
        TQUELDASourceTable* right = FindJoinSourceTable(Condition->FRightExpToken.get(), Target);
        if (left && right)
            return left->FJoinOrder > right->FJoinOrder ? left : right;
        return left ? left : right;
    }
    if (WhereIsComparison(Condition)) {
        const bool leftColumns = ExpressionHasFields(Condition->FLeftExpToken.get());
        const bool rightColumns = ExpressionHasFields(Condition->FRightExpToken.get());
        if (leftColumns && rightColumns) {
            TQUELDASourceTable* left = TableOfColumn(Condition->FLeftExpToken.get());
            if (left && left != Target)
                return left;
            TQUELDASourceTable* right = TableOfColumn(Condition->FRightExpToken.get());
            if (right && right != Target) {
                ReverseComparison(*Condition);
                return right;
            }
            return nullptr;
        }
        if (leftColumns)
            return FindJoinSourceTable(Condition->FLeftExpToken.get(), Target);
        if (rightColumns)
            return FindJoinSourceTable(Condition->FRightExpToken.get(), Target);
        return nullptr;
    }
    if (Condition->FTokenType == etUNARY)
        return FindJoinSourceTable(Condition->FLeftExpToken.get(), Target);
    if (Condition->FTokenType == etFIELD) {
        auto* table = dynamic_cast<TQUELDASourceTable*>(Condition->FDataSource);
        return table != Target ? table : nullptr;
    }
    if ((Condition->FTokenType == etEXTBINARY || Condition->FTokenType == etFUNC) &&
        ExpressionHasFields(Condition->GetArgumentExpToken(0)))
        for (const ExprTreePtr& argument : Condition->FArgumentExpTokens)
            if (TQUELDASourceTable* table = TableOfColumn(argument.get()); table && table != Target)
                return table;
    return nullptr;
}

bool TQUELDAQueryManager::CanEvaluateAtJoinOrder(TQUELDAExprToken* Condition, std::uint16_t Position) const
{
    if (!Condition)
        return true;
    if (Condition->FTokenType == etFIELD) {
        auto* table = dynamic_cast<TQUELDASourceTable*>(Condition->FDataSource);
        if (table && table->FQueryManager == this && table->FJoinOrder > Position)
            return false;
    }
    if (!CanEvaluateAtJoinOrder(Condition->FLeftExpToken.get(), Position) ||
        !CanEvaluateAtJoinOrder(Condition->FRightExpToken.get(), Position))
        return false;
    for (const ExprTreePtr& argument : Condition->FArgumentExpTokens)
        if (!CanEvaluateAtJoinOrder(argument.get(), Position))
            return false;
    return true;
}

void TQUELDAQueryManager::AddJoinExpressions()
{
    for (std::int32_t i = 0; i < FJoinExpressions.Count(); ++i) {
        TQUELDAJoinExpression& clause = *FJoinExpressions[i];
        VerifyJoinCondition(clause.FJoinTokens.get());
        TQUELDASourceTable* target = clause.FTargetTable;
        TQUELDASourceTable* source = FindJoinSourceTable(clause.FJoinTokens.get(), target);
        if (!source)
            Verifier().GeneralError(*clause.FJoinTokens,
                                    "JOIN clause expression for table " + target->AliasName() + " is invalid");
        if (source->FJoinOrder >= target->FJoinOrder ||
            !CanEvaluateAtJoinOrder(clause.FJoinTokens.get(), target->FJoinOrder))
            Verifier().GeneralError(*clause.FJoinTokens, "Table correlation name " + source->AliasName() +
                                                             " in JOIN clause expression is invalid");
        // The join hangs on the table of its condition that the joins stand
        // on last, so that every table the condition reads stands on its row
        // when the target is read (a table that hangs on an earlier one
        // beside it would be read after the target).
        const std::vector<TQUELDASourceTable*> order = JoinReadOrder(MasterSourceTable());
        std::size_t last = 0;
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] != target && order[k] != source && ReadsSourceTable(clause.FJoinTokens.get(), order[k]))
                last = k;
        const auto sourceAt = static_cast<std::size_t>(std::find(order.begin(), order.end(), source) - order.begin());
        if (last > sourceAt)
            source = order[last];
        source->AddJoin(clause.FJoinType, std::move(clause.FJoinTokens), target);
    }
    // A JOIN clause whose join hangs on another table than the one listed
    // before its target leaves that table's cartesian link to the target:
    // no way to the target (the join check would drop it), it must not
    // lead the re-rooting of a RIGHT OUTER JOIN round the join tree.
    std::vector<const TQUELDASourceTable*> joined;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FJoinType != jtNone)
                joined.push_back(join->FTargetTable);
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        auto& joins = FSourceTables[i]->FJoins;
        joins.erase(std::remove_if(joins.begin(), joins.end(),
                                   [&joined](const std::unique_ptr<TQUELDAJoin>& join) {
                                       return join->FJoinType == jtNone &&
                                              std::find(joined.begin(), joined.end(), join->FTargetTable) !=
                                                  joined.end();
                                   }),
                    joins.end());
    }
}

void TQUELDAQueryManager::ReRootJoins(TQUELDAJoinType JoinType, TQUELDASourceTable* Table)
{
    TQUELDASourceTable* c = FindJoinSource(JoinType, Table);
    if (!c && JoinType == jtRightOuter)
        c = FindJoinSource(jtInner, Table);
    if (!c && JoinType == jtRightOuter)
        c = FindJoinSource(jtNone, Table);
    if (!c)
        return;
    ReRootJoins(JoinType, c);
    auto found = std::find_if(c->FJoins.begin(), c->FJoins.end(),
                              [&](const std::unique_ptr<TQUELDAJoin>& j) { return j->FTargetTable == Table; });
    if (found == c->FJoins.end())
        ExecuteError("Internal error: join optimization error");
    std::unique_ptr<TQUELDAJoin> join = std::move(*found);
    const bool droveSeveral = c->FJoins.size() > 1;
    c->FJoins.erase(found);
    join->FSourceTable = Table;
    join->FTargetTable = c;
    join->FlipJoinTokens();
    if (join->FJoinType == jtRightOuter)
        join->FJoinType = jtLeftOuter;
    const std::int32_t position = Table->GetJoinPosition(join.get());
    Table->FJoins.insert(Table->FJoins.begin() + position, std::move(join));
    const std::int32_t cPos = FSourceTables.Find(c);
    const std::int32_t bPos = FSourceTables.Find(Table);
    if (cPos < 0 || bPos < 0)
        ExecuteError("Internal error: join optimization error");
    if (droveSeveral) {
        MoveSourceTable(Table, cPos);
    } else {
        MoveSourceTable(c, bPos);
    }
}

void TQUELDAQueryManager::ResolveRightOuterJoins()
{
    // One RIGHT OUTER JOIN at a time, the first written first: its operand
    // may hold the ones before it, never one after it.
    for (;;) {
        TQUELDAJoin* right = nullptr;
        for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
            for (const auto& join : FSourceTables[i]->FJoins)
                if (join->FJoinType == jtRightOuter &&
                    (!right || join->FTargetTable->FOutputOrder < right->FTargetTable->FOutputOrder))
                    right = join.get();
        if (!right)
            return;
        TQUELDASourceTable* table = right->FTargetTable;
        TQUELDASourceTable* source = right->FSourceTable;
        if (FQueryType != qtSelect && FindJoinRoot(table) == MasterSourceTable())
            Verifier().GeneralError(table->FLine, table->FColumn,
                                    table->TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
        // Re-rooted at the source, the operand is read from the rows the
        // condition finds there; that keeps its rows where the way up from
        // the source to the operand's root passes inner joins and cartesian
        // links only. Below an outer join of the operand it is read from its
        // root, and the whole condition is tested on its joined rows.
        TQUELDASourceTable* root = source;
        bool belowOuter = false;
        for (std::int32_t steps = 0; steps < FSourceTables.Count(); ++steps) {
            TQUELDAJoin* into = JoinInto(root);
            if (!into)
                break;
            belowOuter = belowOuter || into->FJoinType == jtLeftOuter;
            root = into->FSourceTable;
        }
        if (!belowOuter) {
            ReRootJoins(jtRightOuter, table);
            // The operand is joined first: every join of the table was
            // written after it and may read it.
            auto at = std::find_if(table->FJoins.begin(), table->FJoins.end(),
                                   [right](const std::unique_ptr<TQUELDAJoin>& j) { return j.get() == right; });
            std::rotate(table->FJoins.begin(), at, at + 1);
        } else {
            auto found = std::find_if(source->FJoins.begin(), source->FJoins.end(),
                                      [right](const std::unique_ptr<TQUELDAJoin>& j) { return j.get() == right; });
            std::unique_ptr<TQUELDAJoin> join = std::move(*found);
            source->FJoins.erase(found);
            join->FSourceTable = table;
            join->FTargetTable = root;
            join->FlipJoinTokens();
            join->FJoinType = jtLeftOuter;
            table->FJoins.insert(table->FJoins.begin(), std::move(join));
        }
        right->FOperandLimit = table->FOutputOrder;
        // What the condition reads of the operand beyond the table it leads
        // to is only there once the operand's joins below it stand.
        std::vector<ExprTreePtr> terms;
        kvx::sql::SplitAndTerms(std::move(right->FJoinTokens), terms);
        for (ExprTreePtr& term : terms) {
            const bool operand = ReadsOtherSourceTables(term.get(), this, table, right->FTargetTable);
            AppendAndCondition(operand ? right->FOperandTokens : right->FJoinTokens, std::move(term));
        }
        OrderSourceTablesFrom(table);
        // Re-rooted, an inner join of the operand may read a table that is
        // now read after its target: such a term is tested on the operand's
        // joined rows.
        for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
            for (const auto& join : FSourceTables[i]->FJoins) {
                TQUELDASourceTable* target = join->FTargetTable;
                if (join->FJoinType != jtInner || target->FOutputOrder >= right->FOperandLimit ||
                    CanEvaluateAtJoinOrder(join->FJoinTokens.get(), target->FJoinOrder))
                    continue;
                TQUELDAJoin* operand = OperandJoinOf(target);
                terms.clear();
                kvx::sql::SplitAndTerms(std::move(join->FJoinTokens), terms);
                for (ExprTreePtr& term : terms) {
                    const bool later = !CanEvaluateAtJoinOrder(term.get(), target->FJoinOrder);
                    AppendAndCondition(later ? operand->FOperandTokens : join->FJoinTokens, std::move(term));
                }
            }
    }
}

TQUELDAJoin* TQUELDAQueryManager::JoinInto(const TQUELDASourceTable* Table) const
{
    TQUELDAJoin* cartesian = nullptr;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FTargetTable == Table) {
                if (join->FJoinType != jtNone)
                    return join.get();
                if (!cartesian)
                    cartesian = join.get();
            }
    return cartesian;
}

TQUELDAJoin* TQUELDAQueryManager::OperandJoinOf(const TQUELDASourceTable* Table) const
{
    TQUELDAJoin* innermost = nullptr;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FOperandLimit > Table->FOutputOrder &&
                (!innermost || join->FOperandLimit < innermost->FOperandLimit))
                innermost = join.get();
    return innermost;
}

std::vector<TQUELDASourceTable*> TQUELDAQueryManager::JoinReadOrder(TQUELDASourceTable* Root) const
{
    // A cartesian link that a JOIN clause left beside the join into its
    // table is no way to that table.
    std::vector<const TQUELDASourceTable*> joined;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FJoinType != jtNone)
                joined.push_back(join->FTargetTable);
    const auto isJoined = [&joined](const TQUELDASourceTable* table) {
        return std::find(joined.begin(), joined.end(), table) != joined.end();
    };
    std::vector<TQUELDASourceTable*> order;
    const auto placed = [&order](const TQUELDASourceTable* table) {
        return std::find(order.begin(), order.end(), table) != order.end();
    };
    // Depth first, each table's joins in their order: the order in which
    // the joins stand on their rows.
    std::vector<std::pair<TQUELDASourceTable*, std::size_t>> pending{{Root, 0}};
    order.push_back(Root);
    while (!pending.empty()) {
        TQUELDASourceTable* table = pending.back().first;
        const std::size_t next = pending.back().second++;
        if (next == table->FJoins.size()) {
            pending.pop_back();
            continue;
        }
        const TQUELDAJoin& join = *table->FJoins[next];
        TQUELDASourceTable* target = join.FTargetTable;
        if (placed(target) || (join.FJoinType == jtNone && isJoined(target)))
            continue;
        order.push_back(target);
        pending.emplace_back(target, 0);
    }
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (!placed(FSourceTables[i]))
            order.push_back(FSourceTables[i]);
    return order;
}

void TQUELDAQueryManager::OrderSourceTablesFrom(TQUELDASourceTable* Root)
{
    const std::vector<TQUELDASourceTable*> order = JoinReadOrder(Root);
    for (std::size_t i = 0; i < order.size(); ++i)
        FSourceTables.SetObject(static_cast<std::int32_t>(i), order[i]);
    RenumberJoinOrders();
}

void TQUELDAQueryManager::CheckWhereJoins()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable& table = *FSourceTables[i];
        for (std::int32_t j = static_cast<std::int32_t>(table.FJoins.size()) - 1; j >= 0; --j) {
            TQUELDAJoin* join = table.FJoins[static_cast<std::size_t>(j)].get();
            bool otherTargetsIt = false;
            for (std::int32_t k = 0; k < FSourceTables.Count() && !otherTargetsIt; ++k)
                for (const auto& other : FSourceTables[k]->FJoins)
                    if (other.get() != join && other->FJoinType != jtNone && other->FTargetTable == join->FTargetTable)
                        otherTargetsIt = true;
            if (otherTargetsIt) {
                if (join->FJoinType != jtNone)
                    Verifier().GeneralError(*join->FJoinTokens, "Table correlation name " +
                                                                    join->FTargetTable->AliasName() +
                                                                    " is the target of multiple join conditions in "
                                                                    "the WHERE or JOIN clause");
                table.FJoins.erase(table.FJoins.begin() + j);
            } else if (join->FJoinType == jtNone && join->FTargetTable->FJoinOrder == 1) {
                table.FJoins.erase(table.FJoins.begin() + j);
            }
        }
    }
}

// --- Join filters -------------------------------------------------------------------------------------

ExprTreePtr TQUELDAQueryManager::PrepareJoinFilterTree(TQUELDAJoin& Join, TQUELDAExprToken* Condition)
{
    if (!Condition)
        return nullptr;
    TQUELDASourceTable* target = Join.FTargetTable;
    const auto locale = static_cast<std::uint32_t>(FLocaleID);
    TQUELDAFieldValueSupplier* supplier = &FSourceRowSupplier;
    auto linked = [&](const TQUELDAExprToken& templateNode, TQUELDAExprToken& subtree, TQUELDAExprToken* parent) {
        ExprTreePtr constant = EvaluateConstantSubtree(templateNode, subtree, nullptr, locale, supplier);
        if (ExpressionHasFields(&subtree))
            constant->FParamExpToken = &subtree;
        constant->FUpperExpToken = parent;
        return constant;
    };
    auto prepared = [&](TQUELDAExprToken* tree, TQUELDAExprToken* parent) {
        ExprTreePtr copy = PrepareExpressionTree(tree, locale, false, false, supplier);
        if (copy)
            copy->FUpperExpToken = parent;
        return copy;
    };
    auto copyNode = [](const TQUELDAExprToken& node) {
        auto copy = std::make_unique<TQUELDAExprToken>();
        copy->Copy(node);
        copy->FLine = node.FLine;
        copy->FColumn = node.FColumn;
        return copy;
    };
    // A comparison that reads no column of the target: both sides are
    // values of the source row, each in its own type, so the comparison
    // takes the wider one as it does on the joined row (an INTEGER against
    // 1.5 is not cut to 1).
    auto bothConstant = [&](TQUELDAExprToken& node) {
        ExprTreePtr copy = copyNode(node);
        copy->FLeftExpToken = linked(*node.FLeftExpToken, *node.FLeftExpToken, copy.get());
        copy->FRightExpToken = linked(*node.FRightExpToken, *node.FRightExpToken, copy.get());
        return copy;
    };
    TQUELDAExprToken& node = *Condition;
    if (node.FTokenType == etUNARY && ExpressionHasFields(node.FLeftExpToken.get())) {
        ExprTreePtr copy = copyNode(node);
        copy->FLeftExpToken = PrepareJoinFilterTree(Join, node.FLeftExpToken.get());
        if (copy->FLeftExpToken)
            copy->FLeftExpToken->FUpperExpToken = copy.get();
        return copy;
    }
    if (node.FTokenType == etBINARY && !WhereIsComparison(&node) && node.FLeftExpToken && node.FRightExpToken) {
        ExprTreePtr copy = copyNode(node);
        copy->FLeftExpToken = PrepareJoinFilterTree(Join, node.FLeftExpToken.get());
        copy->FRightExpToken = PrepareJoinFilterTree(Join, node.FRightExpToken.get());
        if (copy->FLeftExpToken)
            copy->FLeftExpToken->FUpperExpToken = copy.get();
        if (copy->FRightExpToken)
            copy->FRightExpToken->FUpperExpToken = copy.get();
        return copy;
    }
    if (WhereIsComparison(&node)) {
        TQUELDAExprToken& left = *node.FLeftExpToken;
        TQUELDAExprToken& right = *node.FRightExpToken;
        const bool leftColumns = ExpressionHasFields(&left);
        const bool rightColumns = ExpressionHasFields(&right);
        if (leftColumns && rightColumns) {
            const bool leftTarget = OnlyColumnsOf(&left, target);
            const bool rightTarget = OnlyColumnsOf(&right, target);
            if (leftTarget && rightTarget)
                return prepared(&node, nullptr);
            if (rightTarget || leftTarget) {
                TQUELDAExprToken& own = rightTarget ? right : left;
                TQUELDAExprToken& other = rightTarget ? left : right;
                ExprTreePtr copy = copyNode(node);
                if (kvx::sql::ConvertsWithoutLoss(other, own)) {
                    // Target column first, the source row's value in its
                    // type: the form an index key is made from.
                    if (rightTarget)
                        MirrorComparisonOperator(*copy);
                    copy->FLeftExpToken = prepared(&own, copy.get());
                    copy->FRightExpToken = linked(own, other, copy.get());
                } else {
                    // A value that the column's type cannot hold (2.5
                    // against an INTEGER, a longer text) keeps its own type
                    // and stands first, so no index key is made from it and
                    // each record is compared with the value as it is.
                    if (leftTarget)
                        MirrorComparisonOperator(*copy);
                    copy->FLeftExpToken = linked(other, other, copy.get());
                    copy->FRightExpToken = prepared(&own, copy.get());
                }
                copy->FCaseInsensitive = IsCaseFunctionOfField(&left) && IsCaseFunctionOfField(&right) &&
                                         left.FTokenOperator == right.FTokenOperator;
                return copy;
            }
            return bothConstant(node);
        }
        if (rightColumns && !leftColumns)
            ReverseComparison(node);
        if (!OnlyColumnsOf(node.FLeftExpToken.get(), target))
            return bothConstant(node);
        return prepared(&node, nullptr);
    }
    if (node.FTokenType == etEXTBINARY && node.ArgumentCount() > 0 && ExpressionHasFields(node.GetArgumentExpToken(0)) &&
        !OnlyColumnsOf(node.GetArgumentExpToken(0), target)) {
        // BETWEEN or IN over values of the source row, each in its own type.
        ExprTreePtr copy = copyNode(node);
        for (int i = 0; i < node.ArgumentCount(); ++i) {
            TQUELDAExprToken& argument = *node.GetArgumentExpToken(i);
            copy->AddArgumentExpToken(linked(argument, argument, copy.get()));
        }
        return copy;
    }
    return prepared(&node, nullptr);
}

TQUELDAOptimizeLevel TQUELDAQueryManager::JoinOptimizeLevel()
{
    TQUELDAOptimizeLevel level = olFull;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (auto& join : FSourceTables[i]->FJoins) {
            if (!join->FJoinTokens)
                continue;
            ExprTreePtr tree = PrepareJoinFilterTree(*join, join->FJoinTokens.get());
            join->FJoinOptimizeLevel =
                tree ? join->FTargetTable->FCursor->GetExpressionOptimizeLevel(tree.get(), false) : olNone;
            level = TQUELDACursor::EvaluateAndOptimizeLevels(level, join->FJoinOptimizeLevel);
        }
    return level;
}

// --- Execution ----------------------------------------------------------------------------------------

void TQUELDAQueryManager::ResetFilters()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        FSourceTables[i]->ResetJoinFilters();
        FSourceTables[i]->ClearKeyLookup();
    }
    // A cursor without filters keeps its view: dropping nothing would still
    // rebuild it, for a table in physical order from every record.
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (TQUELDACursor* cursor = FSourceTables[i]->FCursor; cursor && cursor->IsOpen() && cursor->FilterCount() > 0)
            cursor->DropFilter(0);
}

void TQUELDAQueryManager::RefreshSourceTables()
{
    const bool plan = GeneratePlan();
    if (plan) {
        AddPlanLine("Tables Involved");
        AddPlanLine(PlanRuler("Tables Involved"));
        AddPlanLine("");
    }
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable& table = *FSourceTables[i];
        table.FCursor->Refresh();
        if (plan)
            AddPlanLine(table.TableName() + " (" + table.AliasName() +
                        (table.FCursor->Exclusive() ? ") table opened exclusive, has " : ") table opened shared, has ") +
                        std::to_string(table.FCursor->TotalRecordCount()) + " rows");
    }
    if (plan)
        AddPlanLine("");
}

void TQUELDAQueryManager::RefreshExtraTables()
{
    for (std::int32_t i = 0; i < FExtraTables.Count(); ++i) {
        TQUELDASourceTable& table = *FExtraTables[i];
        if (!table.FCursor)
            ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table.FCursor->Refresh();
    }
}

void TQUELDAQueryManager::AddWherePlanHeader(bool FirstPass)
{
    if (!GeneratePlan())
        return;
    const std::string title =
        FirstPass ? "WHERE Clause Execution (Optimized Only)" : "WHERE Clause Execution (Optimized and Un-Optimized)";
    AddPlanLine(title);
    AddPlanLine(PlanRuler(title));
    AddPlanLine("");
    if (!FNoWhereJoins) {
        AddPlanLine("Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
        AddPlanLine("Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave "
                    "the joins in the WHERE clause so that they are evaluated after the JOIN clause expressions");
        AddPlanLine("");
    }
    if (ExpressionHasTextSearch(FWhereExpressionTokens.get())) {
        AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
                    "I/O costs");
        AddPlanLine("");
    }
    if (ExpressionHasNot(FWhereExpressionTokens.get())) {
        AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
                    "the need for an additional record scan to remove deleted records");
        AddPlanLine("");
    }
}

void TQUELDAQueryManager::ApplyWhereClause(bool FirstPass)
{
    ApplyWhereConditions(FirstPass, FWhereExpressionTokens.get());
}

void TQUELDAQueryManager::ApplyWhereConditions(bool FirstPass, TQUELDAExprToken* Condition)
{
    if (!Condition)
        return;
    std::string set;
    ConditionTables(set, Condition);
    const bool several = set.find(';') != std::string::npos;
    if (several) {
        if (Condition->FTokenType == etUNARY) {
            ApplyWhereConditions(FirstPass, Condition->FLeftExpToken.get());
            return;
        }
        if (Condition->FTokenType == etBINARY) {
            ApplyWhereConditions(FirstPass, Condition->FLeftExpToken.get());
            ApplyWhereConditions(FirstPass, Condition->FRightExpToken.get());
            return;
        }
        ExecuteError("Internal error: table filter error");
    }
    TQUELDASourceTable* table = set.empty() ? MasterSourceTable() : FindSourceTableByAlias(set);
    if (!table)
        ExecuteError("Internal error: table correlation name " + set +
                     " referenced in WHERE clause is not defined in the FROM clause");
    ApplyWhereCondition(FirstPass, Condition, *table);
}

void TQUELDAQueryManager::ApplyWhereCondition(bool FirstPass, TQUELDAExprToken* Condition, TQUELDASourceTable& Table)
{
    const auto locale = static_cast<std::uint32_t>(FLocaleID);
    TQUELDACursor& cursor = *Table.FCursor;
    const bool plan = GeneratePlan();
    // The condition's text is for the plan only.
    const std::string text = plan ? ExpressionToText(Condition) : std::string();
    auto formA = [&](TQUELDAFilter& filter) {
        if (!plan)
            return;
        TQUELDAExprToken* root = filter.Tokens();
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(text);
        AddPlanLine("");
        AddPlanLine(std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                    OptimizationLevelToStr(filter.FOptimizeLevel) + ", covers " +
                    std::to_string(root ? root->FOptimizeCount : 0) + " rows or index keys, costs " +
                    std::to_string(root ? root->FOptimizeCost : 0) + " bytes, and will be applied to the " +
                    Table.TableName() + " table (" + Table.AliasName() + ") before any joins");
        AddPlanLine("");
    };
    auto formB = [&](TQUELDAOptimizeLevel level) {
        if (!plan)
            return;
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(text);
        AddPlanLine("");
        AddPlanLine("is " + OptimizationLevelToStr(level) + " and will be applied to each candidate row in the " +
                    Table.TableName() + " table (" + Table.AliasName() + ") as the result set is generated");
        AddPlanLine("");
    };
    auto formC = [&] {
        if (!plan)
            return;
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(text);
        AddPlanLine("");
        AddPlanLine("will be applied to each candidate row in the result set as the result set is generated due "
                    "to the " + Table.TableName() + " table (" + Table.AliasName() + ") being the target of an "
                    "OUTER join");
        AddPlanLine("");
    };
    auto addFilter = [&](ExprTreePtr tree) {
        std::int32_t handle = 0;
        // The filter owns the tree from the call on, also when the add
        // fails (a failed read of its scan).
        cursor.AddFilter("", tree.release(), true, {}, true, true, false, false, handle);
        return cursor.FindFilter(handle);
    };

    // The table's key lookup stands from the first pass: its one condition
    // is whole.
    if (!FirstPass && Table.KeyLookup())
        return;
    ExprTreePtr copy;
    if (HasOuterColumns(Condition)) {
        ExprTreePtr folded = FoldOuterColumns(Condition);
        copy = PrepareExpressionTree(folded.get(), locale, false, false, &FSourceRowSupplier);
    } else {
        copy = PrepareExpressionTree(Condition, locale, false, false, &FSourceRowSupplier);
    }
    if (!copy)
        return;
    if (FInPlaceResult || FSimpleFunctionResult) {
        TQUELDAFilter* filter = addFilter(std::move(copy));
        cursor.ActivateFilter(filter->Handle());
        formA(*filter);
        return;
    }
    const TQUELDAOptimizeLevel level = cursor.GetExpressionOptimizeLevel(copy.get(), false);
    const bool belowOuter = FJoinedResult && IsBelowOuterJoin(&Table);
    if (level != olNone) {
        if (!FirstPass)
            return;
        if (belowOuter) {
            AddTempScanCondition(CopyExprTree(Condition));
            formC();
            return;
        }
        // A condition that a case-blind key range only bounds is still
        // tested on each row as written (LIKE compares character by
        // character; the range's own test compares the whole prefix).
        if (!FJoinedResult && LevelWithoutCaseBlindRanges(copy.get()) == olNone)
            AddTempScanCondition(CopyExprTree(Condition));
        if (level == olFull && WhereIsKeyLookup(*copy, Table)) {
            const auto index = static_cast<std::uint8_t>(copy->FOptimizeNumber);
            Table.SetKeyLookup(index, std::move(copy));
            FWhereCostSet = true;
            return;
        }
        TQUELDAFilter* filter = addFilter(std::move(copy));
        cursor.ActivateFilter(filter->Handle());
        if (TQUELDAExprToken* root = filter->Tokens())
            FTotalWhereCost = SaturatedCostSum(FTotalWhereCost, root->FOptimizeCost);
        FWhereCostSet = true;
        formA(*filter);
        return;
    }
    if (FirstPass)
        return;
    if (!FJoinedResult) {
        AddTempScanCondition(CopyExprTree(Condition));
        formB(olNone);
        return;
    }
    if (belowOuter) {
        AddTempScanCondition(CopyExprTree(Condition));
        formC();
        return;
    }
    TQUELDAFilter* filter = addFilter(std::move(copy));
    TQUELDAExprToken* root = filter->Tokens();
    const std::int64_t cost = root ? root->FOptimizeCost : 0;
    if (FWhereCostSet && cost > FTotalWhereCost) {
        cursor.DropFilter(filter->Handle());
        AddTempScanCondition(CopyExprTree(Condition));
        formB(olNone);
        return;
    }
    FTotalWhereCost = SaturatedCostSum(FTotalWhereCost, cost);
    cursor.ActivateFilter(filter->Handle());
    formA(*filter);
}

bool TQUELDAQueryManager::WhereIsKeyLookup(const TQUELDAExprToken& Condition, TQUELDASourceTable& Table)
{
    // The filter's plan lines tell its counts and costs; a result that
    // stores rows as they are read, a live result and every statement
    // other than a plain SELECT of one table keep the filter.
    if (GeneratePlan() || FQueryType != qtSelect || FInPlaceResult || FSimpleFunctionResult || FJoinedResult ||
        FSourceTables.Count() != 1 || FParentQuery != nullptr || FSubSelectType != stNone || FMergeType != mtNone ||
        FMergeQueries.Count() > 0 || FSubQueries.Count() > 0 || FGroupedResult || FDistinctResult || FIdentityOnly ||
        FHasBlobFields || FScanExpressionTokens || FTempScanExpressionTokens || OrderIndexGivesResultOrder())
        return false;
    TQUELDACursor& cursor = *Table.FCursor;
    if (cursor.IsRemote() || !cursor.IsOpen())
        return false;
    // One equality of the column with a value other than NULL, the column
    // the only key field of a unique index that compares with case.
    const TQUELDAExprToken* field = Condition.FLeftExpToken.get();
    const TQUELDAExprToken* value = Condition.FRightExpToken.get();
    if (Condition.FTokenType != etBINARY || OperationOf(Condition.FTokenOperator) != eoEQ || field == nullptr ||
        value == nullptr || field->FTokenType != etFIELD || field->FDataSource != &Table ||
        value->FTokenType != etCONST || value->FIsNull || Condition.FOptimizeNumber < 0 ||
        Condition.FOptimizeNumber >= QUELDAFullTextIndexPos)
        return false;
    const TQUELDAIndexDefinition& index = cursor.GetIndexDefinition(static_cast<std::uint8_t>(Condition.FOptimizeNumber));
    return index.KeyUnique && !index.KeyCaseInsensitive && index.KeyFieldCount == 1 &&
           index.KeyFields[0] == field->FFieldNumber;
}

std::string TQUELDAQueryManager::JoinDescription() const
{
    const TQUELDASourceTable* driver = MasterSourceTable();
    if (!driver)
        return {};
    std::string text = "The driver table is the " + driver->TableName() + " table (" + driver->AliasName() + ")";
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
        const TQUELDASourceTable& source = *FSourceTables[i];
        for (const auto& join : source.FJoins) {
            const TQUELDASourceTable& target = *join->FTargetTable;
            text += "\r\n\r\nThe " + source.TableName() + " table (" + source.AliasName() + ") is joined to the " +
                    target.TableName() + " table (" + target.AliasName() + ") with ";
            if (join->FJoinType == jtNone) {
                text += "a " + JoinTypeToStr(jtNone);
                continue;
            }
            text += "the " + JoinTypeToStr(join->FJoinType) + " expression:\r\n\r\n";
            std::string condition;
            for (const std::string& part : {ExpressionToText(join->FJoinTokens.get()),
                                             ExpressionToText(join->FOperandTokens.get()),
                                             ExpressionToText(target.FJoinScanTokens.get())})
                if (!part.empty())
                    condition += (condition.empty() ? "" : " AND ") + part;
            text += condition;
        }
    }
    return text;
}

bool TQUELDAQueryManager::JoinOrderValid()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (!CanEvaluateAtJoinOrder(join->FJoinTokens.get(), join->FTargetTable->FJoinOrder))
                return false;
    return true;
}

// A table joined after an outer join's target hangs on that target by a
// cartesian link or an inner join of a later JOIN clause. Where the target
// has no matching record such a table would not be read at all, while its
// rows must combine with every row of the outer join, matched or not, and
// an inner join's condition must hold for that row too. The join moves to
// the driver as a cartesian link and an inner join's condition is tested
// on each joined row, as WHERE would. Inside the operand of a RIGHT OUTER
// JOIN the same holds for the operand's own outer joins: the join moves to
// the operand's root and its condition is tested on each joined row of the
// operand.
void TQUELDAQueryManager::MoveJoinsAboveOuterJoins()
{
    TQUELDASourceTable* driver = MasterSourceTable();
    // Whether Table, or a table above it over inner joins and cartesian
    // links, is the target of an outer join inside the operand (nullptr:
    // of any outer join). A cartesian link from a table that may stand as
    // NULL is one moved into an operand here.
    const auto belowOuterJoin = [this](const TQUELDASourceTable* Table, const TQUELDAJoin* Operand) {
        const TQUELDASourceTable* t = Table;
        for (std::int32_t steps = 0; t && steps <= FSourceTables.Count(); ++steps) {
            const TQUELDASourceTable* up = nullptr;
            for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
                for (const auto& join : FSourceTables[i]->FJoins) {
                    if (join->FTargetTable != t)
                        continue;
                    if (join->FJoinType == jtLeftOuter && join.get() != Operand &&
                        (!Operand || join->FSourceTable->FOutputOrder < Operand->FOperandLimit))
                        return true;
                    if (!up && (join->FJoinType == jtInner || join->FJoinType == jtNone))
                        up = join->FSourceTable;
                }
            t = up;
        }
        return false;
    };
    // The join of Root through which Table is reached.
    const auto joinTowards = [this](const TQUELDASourceTable* Root, const TQUELDASourceTable* Table) {
        const TQUELDAJoin* last = nullptr;
        for (std::int32_t steps = 0; Table != Root && steps <= FSourceTables.Count(); ++steps) {
            const TQUELDAJoin* into = JoinInto(Table);
            if (!into)
                return static_cast<const TQUELDAJoin*>(nullptr);
            last = into;
            Table = into->FSourceTable;
        }
        return Table == Root ? last : nullptr;
    };
    // Each moved join right after the join of its root that led to it (and
    // after the joins moved there before it): the tables read after it
    // before, whose conditions may read it, are still read after it.
    std::vector<std::pair<const TQUELDAJoin*, const TQUELDAJoin*>> placedAfter;
    OrderSourceTablesFrom(driver);
    for (std::int32_t i = 1; i < FSourceTables.Count(); ++i) {
        TQUELDASourceTable& table = *FSourceTables[i];
        for (std::size_t j = 0; j < table.FJoins.size();) {
            TQUELDAJoin& join = *table.FJoins[j];
            TQUELDAJoin* operand = OperandJoinOf(join.FTargetTable);
            if ((join.FJoinType != jtNone && join.FJoinType != jtInner) || !belowOuterJoin(&table, operand)) {
                ++j;
                continue;
            }
            TQUELDASourceTable* root = operand ? operand->FTargetTable : driver;
            const TQUELDAJoin* anchor = joinTowards(root, &table);
            std::unique_ptr<TQUELDAJoin> moved = std::move(table.FJoins[j]);
            table.FJoins.erase(table.FJoins.begin() + static_cast<std::ptrdiff_t>(j));
            if (moved->FJoinTokens && operand)
                AppendAndCondition(operand->FOperandTokens, std::move(moved->FJoinTokens));
            else if (moved->FJoinTokens)
                AddScanCondition(std::move(moved->FJoinTokens));
            moved->FJoinType = jtNone;
            moved->FSourceTable = root;
            auto placed = std::find_if(placedAfter.begin(), placedAfter.end(),
                                       [anchor](const auto& entry) { return entry.first == anchor; });
            const TQUELDAJoin* after = placed != placedAfter.end() ? placed->second : anchor;
            auto at = std::find_if(root->FJoins.begin(), root->FJoins.end(),
                                   [after](const std::unique_ptr<TQUELDAJoin>& entry) { return entry.get() == after; });
            if (at != root->FJoins.end())
                ++at;
            const TQUELDAJoin* inserted = root->FJoins.insert(at, std::move(moved))->get();
            if (placed != placedAfter.end())
                placed->second = inserted;
            else
                placedAfter.emplace_back(anchor, inserted);
        }
    }
    PlaceJoinsAfterWhatTheyRead();
}

void TQUELDAQueryManager::PlaceJoinsAfterWhatTheyRead()
{
    TQUELDASourceTable* driver = MasterSourceTable();
    // Each move puts a join behind every table read so far; a join can
    // move once for every other one at most.
    std::int32_t joins = 0;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        joins += static_cast<std::int32_t>(FSourceTables[i]->FJoins.size());
    for (std::int32_t round = 0; round <= joins; ++round) {
        OrderSourceTablesFrom(driver);
        TQUELDASourceTable* owner = nullptr;
        std::size_t at = 0;
        for (std::int32_t i = 0; i < FSourceTables.Count() && !owner; ++i)
            for (std::size_t j = 0; j < FSourceTables[i]->FJoins.size(); ++j) {
                const TQUELDAJoin& join = *FSourceTables[i]->FJoins[j];
                const std::uint16_t position = join.FTargetTable->FJoinOrder;
                if (!CanEvaluateAtJoinOrder(join.FJoinTokens.get(), position) ||
                    !CanEvaluateAtJoinOrder(join.FTargetTable->FJoinScanTokens.get(), position)) {
                    owner = FSourceTables[i];
                    at = j;
                    break;
                }
            }
        if (!owner)
            return;
        // Joined to the row so far: last of its root's joins, behind every
        // table it reads (an outer join there is tested on the row of NULLs
        // of a table it reads as below it).
        std::unique_ptr<TQUELDAJoin> late = std::move(owner->FJoins[at]);
        owner->FJoins.erase(owner->FJoins.begin() + static_cast<std::ptrdiff_t>(at));
        const TQUELDAJoin* operand = OperandJoinOf(late->FTargetTable);
        TQUELDASourceTable* root = operand ? operand->FTargetTable : driver;
        late->FSourceTable = root;
        root->FJoins.push_back(std::move(late));
    }
}

// The join tree of a statement with outer joins: the smallest inner-join
// target becomes the driver when the joins' optimisation does not get
// worse and every condition can still be evaluated in the new order.
bool TQUELDAQueryManager::ReRootAtSmallestTable(TQUELDAOptimizeLevel Before)
{
    FLastSmallestTable.Clear();
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (FSourceTables[i]->FJoinScanTokens != nullptr)
            return false;
    for (std::int32_t attempt = 0; attempt < FSourceTables.Count() && !FNoJoinOptimizations; ++attempt) {
        TQUELDASourceTable* driver = MasterSourceTable();
        TQUELDASourceTable* candidate = nullptr;
        std::int32_t fewest = 0;
        for (std::int32_t i = 0; i < FSourceTables.Count(); ++i) {
            TQUELDASourceTable* table = FSourceTables[i];
            TQUELDASourceTable* source = FindJoinSource(jtInner, table);
            if (!source || IsBelowOuterJoin(source) || FLastSmallestTable.Find(table) >= 0)
                continue;
            if (FQueryType != qtSelect && (table == driver || FindJoinRoot(table) == driver))
                continue;
            // Only a table of the driver's own chain: re-rooting a chain that
            // hangs on a cartesian link would leave it unread.
            if (FQueryType == qtSelect && FindJoinRoot(table) != driver)
                continue;
            const std::int32_t count = table->FCursor->RecordCount();
            if (!candidate || count < fewest) {
                candidate = table;
                fewest = count;
            }
        }
        if (!candidate || fewest >= driver->FCursor->RecordCount())
            return false;
        // Numbered in the order the joins stand on their rows: a condition
        // can be evaluated where every table it reads comes before.
        ReRootJoins(jtInner, candidate);
        OrderSourceTablesFrom(candidate);
        FLastSmallestTable.AppendReference(candidate);
        const TQUELDAOptimizeLevel after = JoinOptimizeLevel();
        const bool notWorse = Before == olFull ? after == olFull : (Before == olPartial ? after != olNone : true);
        if (notWorse && JoinOrderValid())
            return true;
        ReRootJoins(jtInner, driver);
        OrderSourceTablesFrom(driver);
    }
    return false;
}

void TQUELDAQueryManager::OptimizeJoinOrder()
{
    // A SELECT ordered by an index of its driver keeps that driver; so do
    // UPDATE and DELETE, whose driver is the table they change.
    const bool keepDriver = FQueryType != qtSelect || FOrderByExistingIndex;
    const bool outer = HasOuterJoins();
    if (outer)
        MoveJoinsAboveOuterJoins();
    if (outer && keepDriver && FQueryType == qtSelect)
        return;
    const TQUELDAOptimizeLevel before = outer ? JoinOptimizeLevel() : olNone;
    const bool plan = GeneratePlan();
    if (plan) {
        AddPlanLine("Join Ordering");
        AddPlanLine(PlanRuler("Join Ordering"));
        AddPlanLine("");
        AddPlanLine(JoinDescription());
        AddPlanLine("");
        if (!FNoJoinOptimizations) {
            AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
            AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to "
                        "leave the joins in their declared order");
            AddPlanLine("");
        }
    }
    const std::string declared = plan ? JoinDescription() : std::string();
    bool optimized = outer ? ReRootAtSmallestTable(before) : ChainInnerJoins(!FNoJoinOptimizations, keepDriver);
    if (outer)
        PlaceJoinsAfterWhatTheyRead();
    // The chain may regroup the conditions in the declared order too.
    if (plan && !outer)
        optimized = JoinDescription() != declared;
    if (!plan)
        return;
    if (optimized) {
        AddPlanLine("Optimized Join Ordering");
        AddPlanLine(PlanRuler("Optimized Join Ordering"));
        AddPlanLine("");
        AddPlanLine(JoinDescription());
        AddPlanLine("");
    }
    if (FNoJoinOptimizations) {
        AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                    "clause");
        AddPlanLine("");
    } else if (!optimized) {
        AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
        AddPlanLine("");
    }
}

void TQUELDAQueryManager::BuildJoinFilters()
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        FSourceTables[i]->BuildJoinFilters();
}

void TQUELDAQueryManager::AddScanPlanLines()
{
    if (!GeneratePlan() || !FScanExpressionTokens)
        return;
    AddPlanLine("Scan Expression Execution");
    AddPlanLine(PlanRuler("Scan Expression Execution"));
    AddPlanLine("");
    AddPlanLine("The expression:");
    AddPlanLine("");
    AddPlanLine(ExpressionToText(FScanExpressionTokens.get()));
    AddPlanLine("");
    AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
                "generated");
    AddPlanLine("");
}

void TQUELDAQueryManager::AddJoinExecutionPlanLines()
{
    if (!GeneratePlan() || !FJoinedResult)
        return;
    AddPlanLine("Join Execution");
    AddPlanLine(PlanRuler("Join Execution"));
    AddPlanLine("");
    if (FJoinOptimizeCosts) {
        AddPlanLine("Costs ARE being taken into account when executing this join");
        AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                    "stop considering costs when optimizing this join");
    } else {
        AddPlanLine("Costs ARE NOT being taken into account when executing this join");
        AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                    "consider costs when optimizing this join");
    }
    AddPlanLine("");
}
