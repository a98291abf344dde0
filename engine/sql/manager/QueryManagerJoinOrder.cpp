// Query manager: the join order of a statement whose tables are joined by
// inner joins and cartesian links only. Every join condition, the join
// scan conditions and the multi-table conditions of the scan tree are cut
// into their AND terms; the tables are put in a chain, the driver first,
// each next table the one a condition with the tables before it narrows
// most (an equality on a leading index column first); each term becomes
// part of the join into the last of its tables in that chain. In a chain
// every table before a join's target stands still while the target is
// read, so a term may read any of them: the rows never depend on the
// order, only the speed does. Statements with outer joins keep the join
// tree of their preparation (QueryManagerWhere.cpp).
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/tokens/ExprOperators.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/sql/manager/ExprSlots.h"
#include "engine/sql/statements/SourceTable.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"

#include <algorithm>
#include <vector>

namespace {

// One AND term of a join or scan condition, with the source tables of
// this query whose columns it reads.
struct ChainTerm {
    ExprTreePtr Tree;
    std::vector<TQUELDASourceTable*> Tables;
    // Tested on each record read (cross-table expressions) instead of
    // being a filter of the target's cursor.
    bool ScanOnly = false;
};

bool IsSubSelectOperator(const TQUELDAExprToken& node)
{
    if (node.FTokenType != etEXTBINARY && node.FTokenType != etFUNC)
        return false;
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    return op == eoSUBIN || op == eoNOTSUBIN || op == eoSUBEXISTS || op == eoNOTSUBEXISTS;
}

// The tables of this query that the term reads; false when the term holds
// something other than columns of source tables and values (a sub-select).
bool TermTables(const TQUELDAExprToken* node, const TQUELDAQueryManager* query,
                std::vector<TQUELDASourceTable*>& tables)
{
    if (!node)
        return true;
    if (IsSubSelectOperator(*node))
        return false;
    if (node->FTokenType == etFIELD) {
        auto* table = dynamic_cast<TQUELDASourceTable*>(node->FDataSource);
        if (!table)
            return false;
        if (table->FQueryManager == query && std::find(tables.begin(), tables.end(), table) == tables.end())
            tables.push_back(table);
    }
    if (!TermTables(node->FLeftExpToken.get(), query, tables) || !TermTables(node->FRightExpToken.get(), query, tables))
        return false;
    for (const ExprTreePtr& argument : node->FArgumentExpTokens)
        if (!TermTables(argument.get(), query, tables))
            return false;
    return true;
}

// What TermTables would tell of one table: whether its walk lists the
// table before it ends, without the list (Stopped: the walk ended at a
// sub-select first).
enum class TermRead { No, Yes, Stopped };

TermRead TermReadsTable(const TQUELDAExprToken* node, const TQUELDASourceTable* table)
{
    if (!node)
        return TermRead::No;
    if (IsSubSelectOperator(*node))
        return TermRead::Stopped;
    if (node->FTokenType == etFIELD) {
        if (node->FDataSource == table)
            return TermRead::Yes;
        if (!dynamic_cast<TQUELDASourceTable*>(node->FDataSource))
            return TermRead::Stopped;
    }
    for (const TQUELDAExprToken* child : {node->FLeftExpToken.get(), node->FRightExpToken.get()})
        if (const TermRead read = TermReadsTable(child, table); read != TermRead::No)
            return read;
    for (const ExprTreePtr& argument : node->FArgumentExpTokens)
        if (const TermRead read = TermReadsTable(argument.get(), table); read != TermRead::No)
            return read;
    return TermRead::No;
}

bool IsEqualityOf(const TQUELDAExprToken& node)
{
    return (node.FTokenType == etBINARY || node.FTokenType == etCOMPARE) && OperationOf(node.FTokenOperator) == eoEQ;
}

// An equality between a column of the table that leads one of its indexes
// and an expression of other tables only: the join reads the table from
// that key. `fields` is the caller's room for the column's number.
bool IsIndexedEquality(const ChainTerm& term, TQUELDASourceTable* table, std::vector<std::uint16_t>& fields)
{
    const TQUELDAExprToken& node = *term.Tree;
    if (term.ScanOnly || !IsEqualityOf(node) || !node.FLeftExpToken || !node.FRightExpToken)
        return false;
    for (const TQUELDAExprToken* side : {node.FLeftExpToken.get(), node.FRightExpToken.get()}) {
        const TQUELDAExprToken* other =
            side == node.FLeftExpToken.get() ? node.FRightExpToken.get() : node.FLeftExpToken.get();
        if (side->FTokenType != etFIELD || side->FDataSource != table)
            continue;
        if (TermReadsTable(other, table) == TermRead::Yes)
            continue;
        std::uint8_t position = 0;
        TQUELDAIndexSearch search(*table->FCursor);
        fields.assign(1, side->FFieldNumber);
        if (search.IndexAvailableForFields(fields, false, true, position))
            return true;
    }
    return false;
}

// The planner's estimates saturate: a product or sum of row counts stops
// at this bound instead of running into infinity, so that estimates of
// long chains still compare and every chain is complete. No table set an
// engine can hold comes near it (2^31 records of up to 65,534 bytes each,
// read over a few hundred tables, reach it only as a product).
constexpr double kChainEstimateBound = 1e300;

double ChainProduct(double a, double b)
{
    const double product = a * b;
    return product < kChainEstimateBound ? product : kChainEstimateBound;
}

double ChainSum(double a, double b)
{
    const double sum = a + b;
    return sum < kChainEstimateBound ? sum : kChainEstimateBound;
}

} // namespace

bool TQUELDAQueryManager::HasOuterJoins() const
{
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        for (const auto& join : FSourceTables[i]->FJoins)
            if (join->FJoinType != jtNone && join->FJoinType != jtInner)
                return true;
    return false;
}

bool TQUELDAQueryManager::ChainInnerJoins(bool ChooseOrder, bool KeepDriver)
{
    const std::int32_t count = FSourceTables.Count();
    std::vector<TQUELDASourceTable*> tables;
    for (std::int32_t i = 0; i < count; ++i)
        tables.push_back(FSourceTables[i]);

    // Every condition into its AND terms.
    std::vector<ExprTreePtr> joinTerms, scanTerms;
    for (TQUELDASourceTable* table : tables) {
        for (auto& join : table->FJoins)
            kvx::sql::SplitAndTerms(std::move(join->FJoinTokens), joinTerms);
        table->FJoins.clear();
        kvx::sql::SplitAndTerms(std::move(table->FJoinScanTokens), scanTerms);
    }
    std::vector<ChainTerm> terms;
    std::string set;
    // The term's tables as TermTables lists them (read: already listed).
    auto addTerm = [&](ExprTreePtr tree, bool scanOnly, std::vector<TQUELDASourceTable*>* read = nullptr) {
        ChainTerm term;
        if (read) {
            term.Tables = std::move(*read);
        } else {
            // Most terms compare two tables' columns.
            term.Tables.reserve(2);
            TermTables(tree.get(), this, term.Tables);
        }
        term.ScanOnly = scanOnly || ConditionTables(set, tree.get());
        term.Tree = std::move(tree);
        terms.push_back(std::move(term));
    };
    terms.reserve(joinTerms.size() + scanTerms.size());
    for (ExprTreePtr& tree : joinTerms)
        addTerm(std::move(tree), false);
    for (ExprTreePtr& tree : scanTerms)
        addTerm(std::move(tree), true);
    // Conditions of the WHERE clause between several tables join them too,
    // unless NOWHEREJOINS keeps them for the finished rows.
    if (!FNoWhereJoins && FScanExpressionTokens) {
        std::vector<ExprTreePtr> whereTerms;
        kvx::sql::SplitAndTerms(std::move(FScanExpressionTokens), whereTerms);
        terms.reserve(terms.size() + whereTerms.size());
        for (ExprTreePtr& tree : whereTerms) {
            std::vector<TQUELDASourceTable*> read;
            if (TermTables(tree.get(), this, read) && read.size() >= 2)
                addTerm(std::move(tree), false, &read);
            else
                AppendAndCondition(FScanExpressionTokens, std::move(tree));
        }
        FHasScanExpressions = FScanExpressionTokens != nullptr;
    }

    // The order: the driver, then each time the table that the conditions
    // with the tables placed so far narrow most. What each term offers each
    // of its tables is weighed once, before the search.
    const std::size_t n = tables.size();
    auto indexOf = [&](TQUELDASourceTable* table) {
        return static_cast<std::size_t>(std::find(tables.begin(), tables.end(), table) - tables.begin());
    };
    struct TermUse {
        std::size_t Table;
        double Share; // the part of the table's records one combination keeps
        bool Indexed; // read from the key of an index of the table
    };
    std::vector<std::vector<TermUse>> uses(terms.size());
    std::vector<std::vector<std::size_t>> termsOf(n);
    std::vector<std::uint16_t> fields;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const ChainTerm& term = terms[t];
        if (!ChooseOrder || term.Tables.size() < 2)
            continue;
        uses[t].reserve(term.Tables.size());
        for (TQUELDASourceTable* table : term.Tables) {
            const bool indexed = IsIndexedEquality(term, table, fields);
            const bool equality = indexed || (!term.ScanOnly && IsEqualityOf(*term.Tree));
            uses[t].push_back({indexOf(table), equality ? 10.0 : 3.0, indexed});
            termsOf[indexOf(table)].push_back(t);
        }
    }
    std::vector<double> rows(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        rows[i] = ChooseOrder ? static_cast<double>(tables[i]->FCursor->RecordCount()) : 0;

    // The chain from one driver, greedily: each time the table whose terms
    // with the tables placed so far leave the fewest rows per combination
    // (an equality about a tenth, first where the join reads it from an
    // index key; another condition a third; an unconnected table all its
    // records). A table's estimate only falls when a term of it becomes
    // complete, so it is brought up to date as tables are placed. The
    // chain's cost is the records the joins read: a table read from an
    // index key its matches per combination of the tables before it, any
    // other table all its records (its filter's view is built from them).
    // A chain that costs more than Bound is given up (GiveUp; the first
    // chain never is, so one complete chain always stands).
    std::vector<double> estimate(n);
    std::vector<bool> indexed(n), placed(n);
    // The tables of each term not placed yet: a term is complete for its
    // last table when one is left.
    std::vector<std::size_t> unplaced(terms.size());
    auto chainFrom = [&](std::size_t driver, std::vector<std::size_t>& chain, double Bound, bool GiveUp) {
        chain.clear();
        estimate = rows;
        std::fill(indexed.begin(), indexed.end(), false);
        std::fill(placed.begin(), placed.end(), false);
        for (std::size_t t = 0; t < terms.size(); ++t)
            unplaced[t] = uses[t].size();
        double combinations = 1;
        double cost = 0;
        auto place = [&](std::size_t table) {
            placed[table] = true;
            chain.push_back(table);
            cost = ChainSum(
                cost, ChainProduct(combinations, chain.size() == 1 || indexed[table] ? estimate[table] : rows[table]));
            combinations = ChainProduct(combinations, std::max(1.0, estimate[table]));
            for (std::size_t t : termsOf[table]) {
                if (--unplaced[t] != 1)
                    continue;
                for (const TermUse& use : uses[t]) {
                    if (placed[use.Table])
                        continue;
                    indexed[use.Table] = indexed[use.Table] || use.Indexed;
                    estimate[use.Table] = std::min(estimate[use.Table], std::max(1.0, rows[use.Table] / use.Share));
                }
            }
        };
        place(driver);
        while (chain.size() < n && (!GiveUp || cost < Bound)) {
            std::size_t best = n;
            for (std::size_t i = 0; i < n; ++i) {
                if (placed[i])
                    continue;
                if (!ChooseOrder) {
                    best = i;
                    break;
                }
                if (best == n || estimate[i] < estimate[best] ||
                    (estimate[i] == estimate[best] && indexed[i] && !indexed[best]))
                    best = i;
            }
            place(best);
        }
        return chain.size() < n ? Bound : cost;
    };
    // The driver: the table with the fewest records after the WHERE
    // filters, unless a chain from another table that no term reads from
    // an index key reads fewer records (a chain of equalities on keys is
    // read from its end rather than from its middle).
    std::vector<bool> keyTarget(n, false);
    for (const std::vector<TermUse>& termUses : uses)
        for (const TermUse& use : termUses)
            keyTarget[use.Table] = keyTarget[use.Table] || use.Indexed;
    std::size_t first = 0;
    if (ChooseOrder && !KeepDriver)
        for (std::size_t i = 1; i < n; ++i)
            if (rows[i] < rows[first])
                first = i;
    std::vector<std::size_t> chosen, candidate;
    double chosenCost = chainFrom(first, chosen, kChainEstimateBound, false);
    if (ChooseOrder && !KeepDriver)
        for (std::size_t i = 0; i < n; ++i)
            if (i != first && !keyTarget[i] && rows[i] < chosenCost) {
                const double cost = chainFrom(i, candidate, chosenCost, true);
                if (cost < chosenCost && candidate.size() == n) {
                    chosenCost = cost;
                    chosen.swap(candidate);
                }
            }
    std::vector<TQUELDASourceTable*> order;
    for (std::size_t i : chosen)
        order.push_back(tables[i]);
    bool changed = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (FSourceTables[static_cast<std::int32_t>(i)] != order[i])
            changed = true;
        FSourceTables.SetObject(static_cast<std::int32_t>(i), order[i]);
    }
    RenumberJoinOrders();

    // The chain, and each term in the join into the last of its tables.
    for (std::size_t i = 1; i < order.size(); ++i)
        order[i - 1]->FJoins.push_back(std::make_unique<TQUELDAJoin>(order[i - 1], jtNone, nullptr, order[i]));
    for (ChainTerm& term : terms) {
        TQUELDASourceTable* last = nullptr;
        for (TQUELDASourceTable* table : term.Tables)
            if (!last || table->FJoinOrder > last->FJoinOrder)
                last = table;
        if (!last) {
            AppendAndCondition(FScanExpressionTokens, std::move(term.Tree));
            FHasScanExpressions = true;
        } else if (term.ScanOnly || last->FJoinOrder == 1) {
            last->AddJoinScanTokens(std::move(term.Tree));
        } else {
            TQUELDASourceTable* source = order[last->FJoinOrder - 2u];
            source->FJoins.front()->AddJoinTokens(jtInner, std::move(term.Tree));
        }
    }
    return changed;
}
