// Joins of source tables: the condition, its reduction into the parts a
// target filter can take, the filter on the target's cursor and the first
// joined row of the target for the current source row.
#include "engine/sql/statements/SourceTable.h"

#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprOperators.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/sql/manager/ExprSlots.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/filters/Filter.h"

#include <algorithm>
#include <vector>

namespace {

bool JoinIsComparison(const TQUELDAExprToken* node)
{
    if (!node || (node->FTokenType != etBINARY && node->FTokenType != etCOMPARE))
        return false;
    const std::uint8_t op = node->FTokenOperator;
    return op >= eoEQ && op <= eoLE;
}

bool JoinIsLogical(const TQUELDAExprToken* node, TQUELDAExprOperator op)
{
    return node && node->FTokenType == etBINARY && node->FTokenOperator == op;
}

// Every comparison reached through NOT, AND, OR and arithmetic turned around.
void FlipComparisons(TQUELDAExprToken* node)
{
    if (!node)
        return;
    if (JoinIsComparison(node)) {
        ReverseComparison(*node);
        return;
    }
    if (node->FTokenType == etUNARY) {
        FlipComparisons(node->FLeftExpToken.get());
    } else if (node->FTokenType == etBINARY) {
        FlipComparisons(node->FLeftExpToken.get());
        FlipComparisons(node->FRightExpToken.get());
    }
}

const TQUELDABaseObject* FirstColumnSource(TQUELDAExprToken* side)
{
    const TQUELDAExprToken* field = FindFirstFieldToken(side);
    return field ? field->FDataSource : nullptr;
}

} // namespace

TQUELDAJoin::TQUELDAJoin(TQUELDASourceTable* Owner, TQUELDAJoinType JoinType, ExprTreePtr JoinTokens,
                         TQUELDASourceTable* TargetTable)
    : FSourceTable(Owner), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(std::move(JoinTokens))
{
    if (FJoinTokens)
        FJoinTokens->FUpperExpToken = nullptr;
}

TQUELDAJoin::~TQUELDAJoin()
{
    try {
        ResetJoinFilter();
    } catch (...) {
        // The filter goes with the target's cursor in any case.
    }
}

void TQUELDAJoin::AddJoinTokens(TQUELDAJoinType JoinType, ExprTreePtr Condition)
{
    if (!Condition)
        return;
    FJoinType = JoinType;
    Condition->FUpperExpToken = nullptr;
    AppendAndCondition(FJoinTokens, std::move(Condition));
}

void TQUELDAJoin::FlipJoinTokens()
{
    FlipComparisons(FJoinTokens.get());
}

bool TQUELDAJoin::DependsUpon(const TQUELDASourceTable* ParentTable) const
{
    struct Walk {
        const TQUELDASourceTable* Parent;
        bool operator()(TQUELDAExprToken* node) const
        {
            if (!node)
                return false;
            if (node->FTokenType == etUNARY && node->FTokenOperator == eoNOT)
                return (*this)(node->FLeftExpToken.get());
            if (JoinIsLogical(node, eoAND) || JoinIsLogical(node, eoOR))
                return (*this)(node->FLeftExpToken.get()) || (*this)(node->FRightExpToken.get());
            if (JoinIsComparison(node))
                return FirstColumnSource(node->FLeftExpToken.get()) == Parent ||
                       FirstColumnSource(node->FRightExpToken.get()) == Parent;
            return false;
        }
    };
    // The joins below the target, each table once: a join graph that a
    // re-rooting left with a cycle must not lead the walk round it forever.
    std::vector<const TQUELDAJoin*> pending{this};
    std::vector<const TQUELDASourceTable*> visited;
    while (!pending.empty()) {
        const TQUELDAJoin* join = pending.back();
        pending.pop_back();
        if (Walk{ParentTable}(join->FJoinTokens.get()) || Walk{ParentTable}(join->FOperandTokens.get()))
            return true;
        const TQUELDASourceTable* target = join->FTargetTable;
        if (std::find(visited.begin(), visited.end(), target) != visited.end())
            continue;
        visited.push_back(target);
        for (const auto& below : target->FJoins)
            pending.push_back(below.get());
    }
    return false;
}

// --- Reducing the condition ------------------------------------------------------------------

bool TQUELDAJoin::IsOptimizable(TQUELDAExprToken& Term)
{
    TQUELDACursor* cursor = FTargetTable->FCursor;
    if (!cursor)
        return false;
    ExprTreePtr prepared = FSourceTable->FQueryManager->PrepareJoinFilterTree(*this, &Term);
    if (!prepared)
        return false;
    return cursor->GetExpressionOptimizeLevel(prepared.get(), false) != olNone;
}

// A term about one table: for an inner join moved to WHERE outside an OR
// (not inside the operand of a RIGHT OUTER JOIN, whose rows it decides,
// where WHERE tests the rows of the whole join); for a left outer join the
// whole condition goes to the join scan when no index serves it;
// everything else stays.
bool TQUELDAJoin::TakeSingleTableTerm(TQUELDAExprToken* Term, TQUELDAExprToken* Parent, bool InOr)
{
    TQUELDAQueryManager& query = *FSourceTable->FQueryManager;
    if (FJoinType == jtInner) {
        if (InOr || query.OperandJoinOf(FTargetTable))
            return false;
        query.AddWhereCondition(kvx::sql::TakeOutOfTree(*Term, FJoinTokens));
        query.FHasWhereExpression = true;
        return true;
    }
    if (FJoinType == jtLeftOuter) {
        if (Parent || InOr || IsOptimizable(*Term))
            return false;
        FTargetTable->AddJoinScanTokens(kvx::sql::TakeOutOfTree(*Term, FJoinTokens));
        return true;
    }
    return false;
}

bool TQUELDAJoin::ReduceTerm(TQUELDAExprToken* Term, TQUELDAExprToken* Parent, bool InOr)
{
    if (!Term)
        return false;
    TQUELDAQueryManager& query = *FSourceTable->FQueryManager;
    std::string tables;
    auto toJoinScan = [&] {
        FTargetTable->AddJoinScanTokens(kvx::sql::TakeOutOfTree(*Term, FJoinTokens));
        return true;
    };
    const std::uint8_t op = Term->FTokenOperator;
    if (Term->FTokenType == etUNARY) {
        if (op != eoNOT)
            return false;
        if (query.ConditionTables(tables, Term))
            return toJoinScan();
        if (FJoinType == jtInner || FJoinType == jtLeftOuter)
            return TakeSingleTableTerm(Term, Parent, InOr);
        ReduceTerm(Term->FLeftExpToken.get(), Term, InOr);
        return false;
    }
    if (JoinIsLogical(Term, eoAND) || JoinIsLogical(Term, eoOR)) {
        const bool isOr = op == eoOR;
        if (isOr && query.ConditionTables(tables, Term))
            return toJoinScan();
        if (!query.HasCrossTableCondition(Term->FLeftExpToken.get()) &&
            !query.HasCrossTableCondition(Term->FRightExpToken.get()) && ExpressionHasFields(Term)) {
            std::string set;
            query.ConditionTables(set, Term);
            if (set.find(';') == std::string::npos)
                return TakeSingleTableTerm(Term, Parent, InOr);
        }
        const bool inner = InOr || isOr;
        const bool left = ReduceTerm(Term->FLeftExpToken.get(), Term, inner);
        const bool right = ReduceTerm(Term->FRightExpToken.get(), Term, inner);
        return kvx::sql::CollapseLogical(*Term, left, right, FJoinTokens);
    }
    if (JoinIsComparison(Term)) {
        const bool leftColumns = ExpressionHasFields(Term->FLeftExpToken.get());
        const bool rightColumns = ExpressionHasFields(Term->FRightExpToken.get());
        if (leftColumns && rightColumns)
            return query.ConditionTables(tables, Term) ? toJoinScan() : false;
        if (!leftColumns && !rightColumns)
            return false;
        if (rightColumns)
            ReverseComparison(*Term);
        if (query.ConditionTables(tables, Term))
            return toJoinScan();
        return TakeSingleTableTerm(Term, Parent, InOr);
    }
    if (Term->FTokenType == etEXTBINARY || Term->FTokenType == etFUNC) {
        if (query.ConditionTables(tables, Term))
            return toJoinScan();
        if (!ExpressionHasFields(Term))
            return false;
        return TakeSingleTableTerm(Term, Parent, InOr);
    }
    return false;
}

void TQUELDAJoin::ReduceJoinExpression()
{
    if (!FJoinTokens)
        return;
    ReduceTerm(FJoinTokens.get(), nullptr, false);
}

// --- Filter -------------------------------------------------------------------------------------

void TQUELDAJoin::BuildJoinFilter()
{
    if (!FJoinTokens || FJoinFilterHandle != 0 || !FTargetTable->FCursor)
        return;
    TQUELDAQueryManager& query = *FSourceTable->FQueryManager;
    ExprTreePtr prepared = query.PrepareJoinFilterTree(*this, FJoinTokens.get());
    if (!prepared)
        return;
    TQUELDACursor& cursor = *FTargetTable->FCursor;
    // A join target whose condition compares a leading index column with
    // the source row is read from that key on; any other target is read
    // in physical order, its matching records coming straight from the
    // filter's record set.
    if (!ChooseRangeRead(*prepared))
        cursor.SelectIndex(255);
    std::int32_t handle = 0;
    // The filter owns the tree from the call on, also when the add fails
    // (a failed read of its scan).
    TQUELDAExprToken* tokens = prepared.release();
    cursor.AddFilter("", tokens, true, {}, true, query.FJoinOptimizeCosts, false, false, handle);
    FJoinFilterHandle = handle;
    FJoinFilterReset = true;
    TQUELDAFilter* filter = cursor.FindFilter(handle);
    if (FRangeRead) {
        FTargetTable->FRangeJoin = this;
        ChooseExactRangeKey(filter->Tokens());
    }
    if (!query.GeneratePlan())
        return;
    if (ExpressionHasTextSearch(FJoinTokens.get())) {
        query.AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) "
                          "for any I/O costs");
        query.AddPlanLine("");
    }
    if (ExpressionHasNot(FJoinTokens.get())) {
        query.AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be "
                          "partially-optimized due to the need for an additional record scan to remove deleted "
                          "records");
        query.AddPlanLine("");
    }
    query.AddPlanLine("The expression:");
    query.AddPlanLine("");
    query.AddPlanLine(ExpressionToText(FJoinTokens.get()));
    query.AddPlanLine("");
    std::string line = filter->FRewritten ? "has been rewritten and is " : "is ";
    line += OptimizationLevelToStr(filter->FOptimizeLevel);
    if (query.FJoinOptimizeCosts)
        line += " and is estimated to cost " + std::to_string(tokens->FOptimizeCost) + " bytes per candidate row";
    query.AddPlanLine(line);
    query.AddPlanLine("");
    if (FTargetTable->FJoinScanTokens) {
        query.AddPlanLine("The expression:");
        query.AddPlanLine("");
        query.AddPlanLine(ExpressionToText(FTargetTable->FJoinScanTokens.get()));
        query.AddPlanLine("");
        query.AddPlanLine("is " + OptimizationLevelToStr(olNone));
        query.AddPlanLine("");
    }
}

bool TQUELDAJoin::ChooseRangeRead(TQUELDAExprToken& Prepared)
{
    FRangeRead = false;
    FRangeConstant = nullptr;
    FRangeKeyType = dtNone;
    FRangeSource = nullptr;
    if (FSourceTable->FQueryManager->FQueryType != qtSelect)
        return false;
    TQUELDACursor& cursor = *FTargetTable->FCursor;
    // The equalities of the condition's AND chain: target column = value.
    std::vector<TQUELDAExprToken*> pending{&Prepared};
    while (!pending.empty()) {
        TQUELDAExprToken* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (JoinIsLogical(node, eoAND)) {
            pending.push_back(node->FRightExpToken.get());
            pending.push_back(node->FLeftExpToken.get());
            continue;
        }
        if (node->FTokenType != etBINARY || OperationOf(node->FTokenOperator) != eoEQ || node->FCaseInsensitive ||
            node->FPartialLength != 0)
            continue;
        TQUELDAExprToken* column = node->FLeftExpToken.get();
        TQUELDAExprToken* value = node->FRightExpToken.get();
        if (!column || !value || column->FTokenType != etFIELD || column->FDataSource != FTargetTable ||
            value->FTokenType != etCONST)
            continue;
        std::uint8_t position = 0;
        TQUELDAIndexSearch search(cursor);
        if (!search.IndexAvailableForFields({column->FFieldNumber}, false, true, position) ||
            cursor.GetIndexDefinition(position).KeyDescendingFields[0] != 0)
            continue;
        cursor.SelectIndex(position);
        FRangeRead = true;
        FRangeUnique = cursor.GetIndexDefinition(position).KeyUnique &&
                       cursor.GetIndexDefinition(position).KeyFieldCount == 1;
        FRangeIndexPos = position;
        FRangeConstant = value;
        return true;
    }
    return false;
}

void TQUELDAJoin::ChooseExactRangeKey(const TQUELDAExprToken* Condition)
{
    FRangeKeyType = dtNone;
    FRangeSource = nullptr;
    // The filter's condition as it holds it (it may have rewritten the
    // prepared one): the range's equality alone, nothing beside it.
    if (!Condition || Condition->FTokenType != etBINARY || OperationOf(Condition->FTokenOperator) != eoEQ ||
        Condition->FCaseInsensitive || Condition->FPartialLength != 0 || !FRangeConstant ||
        Condition->FRightExpToken.get() != FRangeConstant)
        return;
    const TQUELDAExprToken* column = Condition->FLeftExpToken.get();
    const TQUELDAFieldDefinition* keyField = FTargetTable->FCursor->KeyInfo().KeyFieldDefinitions[0];
    if (!column || column->FTokenType != etFIELD || column->FDataSource != FTargetTable || !keyField ||
        keyField->FieldNum != column->FFieldNumber || keyField->DataType != column->FDataType)
        return;
    // Integer forms only: their keys are equal exactly where the values
    // are (texts compare by locale, case and trailing blanks, floats have
    // two zeros, a Boolean is any word other than 0).
    switch (column->FDataType) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtDate:
    case dtTime:
        FRangeKeyType = column->FDataType;
        break;
    default:
        return;
    }
    const TQUELDAExprToken* parameter = FRangeConstant->FParamExpToken;
    if (!parameter || parameter->FTokenType != etFIELD || parameter->FDataType != FRangeKeyType)
        return;
    auto* source = dynamic_cast<TQUELDASourceTable*>(parameter->FDataSource);
    if (!source || source == FTargetTable || !source->FCursor)
        return;
    for (const TQUELDAFieldDefinition& field : source->FCursor->StoredFields().Fields)
        if (field.FieldNum == parameter->FFieldNumber) {
            if (field.DataType == keyField->DataType && field.DataSize == keyField->DataSize &&
                field.Offset + 1u + field.DataSize <= source->FRecordSize) {
                FRangeSource = source;
                FRangeSourceOffset = field.Offset;
            }
            return;
        }
}

const std::uint8_t* TQUELDAJoin::RangeSourceValue() const
{
    const TQUELDASourceTable* source = FRangeSource;
    if (!source || source->FEndOfTable || source->FBeginOfTable)
        return nullptr;
    const std::uint8_t* record = source->CurrentRecord();
    return record[FRangeSourceOffset] != 0 ? record + FRangeSourceOffset + 1 : nullptr;
}

void TQUELDAJoin::ResetJoinFilter()
{
    if (FJoinFilterHandle == 0)
        return;
    const std::int32_t handle = FJoinFilterHandle;
    FJoinFilterHandle = 0;
    if (FTargetTable->FRangeJoin == this)
        FTargetTable->FRangeJoin = nullptr;
    FRangeRead = false;
    FRangeUnique = false;
    FRangeConstant = nullptr;
    FRangeKeyType = dtNone;
    FRangeSource = nullptr;
    TQUELDACursor* cursor = FTargetTable->FCursor;
    if (!cursor || !cursor->IsOpen())
        return;
    cursor->SetKeyRunReadAhead(0);
    cursor->SetLookupPastCache(false);
    // Without its last filter a cursor in physical order would rebuild its
    // view from every record of the table; the join is done with it.
    if (cursor->IsPhysicalNavigation())
        cursor->SelectIndex(0);
    cursor->DropFilter(handle);
}

bool TQUELDAJoin::OperandPasses() const
{
    if (!FOperandTokens)
        return true;
    TQUELDAQueryManager& query = *FSourceTable->FQueryManager;
    query.EvaluateSourceExpression(*FOperandTokens);
    return !FOperandTokens->FIsNull && (FOperandTokens->Value()[0] | FOperandTokens->Value()[1]) != 0;
}

bool TQUELDAJoin::InitializeJoin()
{
    // The source stands as NULL with the rest of its operand: so does the
    // target, nothing of it is read.
    if (FTargetTable->FOutputOrder < FSourceTable->NullsBelow()) {
        FTargetTable->FEndOfTable = true;
        FTargetTable->StartRowOfNulls(FSourceTable->NullsBelow());
        return true;
    }
    const std::uint8_t* value = FRangeRead && !FJoinFilterReset ? RangeSourceValue() : nullptr;
    if (value) {
        // The key decides: the source column's bytes give it, and the
        // filter's value (read by nothing while the key decides) waits.
        FTargetTable->SetRangeKeyValue(value);
    } else if (FRangeRead) {
        // The filter's values for this source row give the key; the view of
        // the target stays as it is.
        TQUELDAFilter& filter = *FTargetTable->FCursor->FindFilter(FJoinFilterHandle);
        filter.ResetFilterExpression(nullptr, FJoinFilterReset, &FSourceTable->FQueryManager->SourceRowSupplier());
        FJoinFilterReset = false;
        FTargetTable->SetRangeKey(*FRangeConstant);
    } else if (FJoinFilterHandle != 0) {
        TQUELDACursor& cursor = *FTargetTable->FCursor;
        cursor.ResetFilter(FJoinFilterHandle, nullptr, FJoinFilterReset,
                           &FSourceTable->FQueryManager->SourceRowSupplier());
        // A reset rebuilds the view only for values that changed; a condition
        // on the target alone has none, so its view is built on first use.
        if (FJoinFilterReset)
            cursor.ActivateFilter(FJoinFilterHandle);
        FJoinFilterReset = false;
    }
    bool found = FTargetTable->FirstRecordRead();
    if (FOperandTokens && found && !OperandPasses()) {
        // The first joined row of the operand whose condition holds; none:
        // the operand stands as NULL (FirstRecordRead does so at its end).
        do
            found = FTargetTable->NextRecordRead();
        while (found && !OperandPasses());
        if (!found && FJoinType == jtLeftOuter)
            FTargetTable->StandWithoutMatch();
    }
    return found || FJoinType == jtLeftOuter;
}
