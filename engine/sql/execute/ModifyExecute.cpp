// Execution of INSERT, UPDATE and DELETE: INSERT VALUES appends one record;
// INSERT ... SELECT, UPDATE and DELETE walk rows inside the statement's own
// transaction (or the caller's) with intermediate commits. An UPDATE
// changes every record at most once: the walk of the target runs in
// physical order, which no change moves a record in, and a bitmap of the
// records changed so far passes over a record met again (through a join or
// a re-read after its own change).
#include "engine/sql/manager/QueryManager.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/objects/Bitmap.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/execute/ModifyTransaction.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Marks every source table of the statement that is the target table itself
// (same database, same name) so that its own changes are not taken for
// changes by other users; the mark goes when the scope is left.
class TModifySelfUpdateMark {
public:
    TModifySelfUpdateMark(TQUELDAItemList<TQUELDASourceTable>& Tables, TQUELDASourceTable& Target)
    {
        for (std::int32_t i = 0; i < Tables.Count(); ++i) {
            TQUELDASourceTable& table = *Tables[i];
            if (table.FCursor && table.FDatabaseManager == Target.FDatabaseManager &&
                CompareTextAnsi(table.TableName(), Target.TableName()) == 0)
                FMarked.push_back(table.FCursor);
        }
        for (TQUELDACursor* cursor : FMarked)
            cursor->SetNoCursorChangeDetection(true);
    }
    ~TModifySelfUpdateMark()
    {
        for (TQUELDACursor* cursor : FMarked)
            cursor->SetNoCursorChangeDetection(false);
    }
    TModifySelfUpdateMark(const TModifySelfUpdateMark&) = delete;
    TModifySelfUpdateMark& operator=(const TModifySelfUpdateMark&) = delete;

private:
    std::vector<TQUELDACursor*> FMarked;
};

// A value that is one "?" and nothing else.
bool IsLoneParameter(const TQUELDAExprToken& Value)
{
    return Value.FIsParameter && Value.FTokenType == etCONST && !Value.FLeftExpToken && !Value.FRightExpToken &&
           Value.ArgumentCount() == 0;
}

} // namespace

void TQUELDAQueryManager::ExecuteModifyStatement()
{
    FRowsAffected = 0;
    FAborted = false;
    FWhereCostSet = false;
    FTotalWhereCost = 0;
    ResetFilters();
    FTempScanExpressionTokens.reset();
    FHasTempScanExpressions = false;
    if (!FStatementManager->ConstantParameters().empty())
        ReverifyConditions();
    if (FQueryType == qtInsert && FSubQueries.Count() == 0) {
        ExecuteInsertValues();
        return;
    }
    // The IN sub-selects of an UPDATE or DELETE condition are answered from
    // their results: they run before the rows are walked.
    if (FQueryType == qtUpdate || FQueryType == qtDelete)
        for (std::int32_t i = 0; i < FSubQueries.Count(); ++i) {
            TQUELDACursor* subResult = nullptr;
            if (FSubQueries[i]->FSubSelectType == stSubSelect && !FSubQueries[i]->ExecuteSelect(subResult))
                return;
        }
    RefreshSourceTables();
    RefreshExtraTables();
    switch (FQueryType) {
    case qtInsert: ExecuteInsertSelect(); break;
    case qtUpdate: ExecuteModifyWalk(true); break;
    case qtDelete: ExecuteModifyWalk(false); break;
    default: break;
    }
}

void TQUELDAQueryManager::ReverifyConditions()
{
    // INSERT VALUES of lone parameters: the verification below would give
    // each its column's type and value, check the column against itself and
    // put the bound values back. Of all that only the check that a text
    // bound for a date or time column reads as one can fail; it runs on a
    // copy of such a value, and nothing else is copied.
    if (FQueryType == qtInsert && FSubQueries.Count() == 0 && FUpdateFields.Count() == FUpdateValues.Count()) {
        bool lone = true;
        for (std::int32_t i = 0; i < FUpdateValues.Count() && lone; ++i)
            lone = IsLoneParameter(*FUpdateValues[i]->FExpressionTokens);
        if (lone) {
            for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i) {
                const TQUELDAExprToken& column = *FUpdateFields[i]->FExpressionTokens;
                const TQUELDAExprToken& value = *FUpdateValues[i]->FExpressionTokens;
                if (value.FDataType != dtString ||
                    (column.FDataType != dtDate && column.FDataType != dtTime && column.FDataType != dtTimeStamp))
                    continue;
                TQUELDAExprToken text;
                text.Copy(value);
                text.FLine = value.FLine;
                text.FColumn = value.FColumn;
                Verifier().VerifyDateTimeLiteral(column, text);
            }
            return;
        }
    }
    // The verification gives each "?" its partner's value and type; the
    // values bound for this execution are kept.
    const std::vector<TQUELDAExprToken*>& parameters = FStatementManager->ConstantParameters();
    std::vector<std::unique_ptr<TQUELDAExprToken>> bound;
    for (TQUELDAExprToken* parameter : parameters) {
        bound.push_back(std::make_unique<TQUELDAExprToken>());
        bound.back()->CopyValue(*parameter);
    }
    const auto restore = [&] {
        for (std::size_t i = 0; i < parameters.size(); ++i)
            parameters[i]->CopyValue(*bound[i]);
    };
    kvx::TScopeGuard keep(restore);
    if (FQueryType == qtInsert || FQueryType == qtUpdate)
        VerifyUpdateValues(true, true);
    if (FQueryType != qtInsert) {
        VerifyWhereCondition();
        VerifyScanCondition();
        VerifyJoins();
    }
    keep.Release();
}

void TQUELDAQueryManager::ExecuteInsertValues()
{
    TQUELDACursor& target = *FTargetTable->FCursor;
    // One writer for every execution of the statement: a prepared INSERT
    // run row after row made and freed its record, hash and key buffers
    // for every row.
    if (!FTargetTable->FInsertWriter)
        FTargetTable->FInsertWriter = std::make_unique<TQUELDARecordWriter>(target);
    TQUELDARecordWriter& writer = *FTargetTable->FInsertWriter;
    // The new record is zero-filled once, by InitRecord (its byte behind
    // the record here).
    const std::size_t size = target.RecordSize() + 1u;
    const std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size]);
    record[size - 1] = 0;
    writer.InitRecord(record.get());
    kvx::TScopeGuard release([&] { target.CancelAllBlobs(record.get()); });
    for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i) {
        EvaluateConstantExpression(*FUpdateValues[i]->FExpressionTokens);
        WriteUpdateValue(i, target, writer, record.get(), false);
    }
    writer.AppendRecord(record.get(), true);
    release.Release();
    FRowsAffected = 1;
}

bool TQUELDAQueryManager::InsertSelectCanStream(TQUELDAQueryManager& Select) const
{
    // Everything the rows' values depend on is read before the first row
    // goes in, as from a stored result: only the source table's own fields
    // (no computed column, sub-select, BLOB or other table), and nothing
    // the target's write could change in the source (no record trigger or
    // error event of the engine's user, which may change any table;
    // another table of the same database, so never the target itself).
    if (FSubQueries.Count() != 1 || Select.FSubQueries.Count() != 0 || Select.FMergeQueries.Count() != 0 ||
        Select.FExtraTables.Count() != 0 || Select.FSourceTables.Count() != 1 || Select.FJoinedResult ||
        Select.FGroupedResult || Select.FDistinctResult || Select.FIdentityOnly || Select.FOrderedResult ||
        Select.FTopRows != -1 || Select.FMaxNumOfRows >= 0 || Select.FHavingExpressionTokens ||
        Select.FHasExpressions || Select.FInPlaceResult || GetEngineManager().RecordHooksAct())
        return false;
    for (std::int32_t i = 0; i < Select.FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *Select.FResultFields[i];
        if (column.FIsExpression || column.FCalculationType != rcNone || column.FResultDataType == dtBlob)
            return false;
    }
    const TQUELDASourceTable* source = Select.MasterSourceTable();
    const TQUELDASourceTable& target = *FTargetTable;
    return source != nullptr && source->FCursor != nullptr && target.FCursor != nullptr &&
           !source->FCursor->IsRemote() && !target.FCursor->IsRemote() &&
           source->FDatabaseManager == target.FDatabaseManager &&
           source->FCursor->TableManager() != target.FCursor->TableManager() &&
           CompareTextAnsi(source->TableName(), target.TableName()) != 0;
}

void TQUELDAQueryManager::InsertSelectRow(TQUELDAQueryManager& Select, TQUELDARecordWriter& Writer,
                                          const std::vector<const TQUELDAFieldDefinition*>& ResultFields,
                                          const std::uint8_t* Row, std::vector<std::uint8_t>& Record)
{
    TQUELDACursor& target = *FTargetTable->FCursor;
    Writer.InitRecord(Record.data());
    kvx::TScopeGuard release([&] { target.CancelAllBlobs(Record.data()); });
    for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i) {
        if (const TQUELDAFieldDefinition* field = ResultFields[static_cast<std::size_t>(i)]) {
            WriteResultFieldValue(i, *field, Row, Writer, Record.data());
            continue;
        }
        EvaluateResultExpression(Select, Row, *FUpdateValues[i]->FExpressionTokens);
        WriteUpdateValue(i, target, Writer, Record.data(), false);
    }
    Writer.AppendRecord(Record.data(), true);
    release.Release();
}

void TQUELDAQueryManager::ExecuteInsertSelect()
{
    TQUELDAQueryManager& select = *FSubQueries[0];
    TQUELDACursor& target = *FTargetTable->FCursor;
    TQUELDARecordWriter writer(target);
    TQUELDAModifyTransaction transaction(*FTargetTable->FDatabaseManager, target, FCommitIntervalSet,
                                         FCommitInterval, FCommitFlush);
    std::vector<std::uint8_t> record(target.RecordSize() + 1u, 0);
    // The values taken from the result row's bytes, where they are a
    // column of it: the result's fields as the SELECT's execution left
    // them, looked up at the first row.
    std::vector<const TQUELDAFieldDefinition*> resultFields;
    // The keys of the target's indexes that are not unique are held back
    // and put in sorted (each index's batch walks its leaves in order
    // instead of one descent from the root per row) before every commit,
    // at the statement's end and beyond the index builds' memory. Nothing
    // reads the target between: the rows' values are read from the SELECT
    // (another table, or its stored result), and no record trigger or error
    // hook of the engine's user runs.
    const TQUELDAEngineManager& engine = GetEngineManager();
    if (!target.IsRemote() && !engine.RecordHooksAct())
        writer.DeferKeys();
    const std::int64_t heldKeysBound = std::max<std::int64_t>(engine.Settings().IndexBuildMemory, 1);
    transaction.BeforeCommit = [&writer] { writer.InsertDeferredKeys(); };
    // A failure: an own transaction rolls the rows back, and their keys go;
    // inside the caller's transaction the rows written so far stay, so their
    // keys go in (unless the failure dropped the table's changes, and the
    // keys with them).
    kvx::TScopeGuard heldKeys([&] {
        if (!writer.KeysDeferred())
            return;
        if (transaction.OwnTransactionOpen()) {
            writer.DropDeferredKeys();
            return;
        }
        try {
            writer.InsertDeferredKeys();
        } catch (...) {
            // The table's changes are dropped: the transaction can only be
            // rolled back, and the error on its way is the one to tell.
        }
    });
    const auto insertRow = [&](const std::uint8_t* row) {
        if (resultFields.empty())
            for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i)
                resultFields.push_back(InsertSelectResultField(select, i));
        InsertSelectRow(select, writer, resultFields, row, record);
        if (writer.DeferredKeyBytes() > heldKeysBound)
            writer.InsertDeferredKeys();
    };
    FRowsAffected = 0;
    // Rows the SELECT hands over as it reads them go in at once, inside
    // the transaction started at the first of them. Where it stores them
    // after all (its walk is not in its result's order), they are read
    // back from its result as below.
    bool started = false;
    const auto start = [&] {
        if (!started)
            transaction.Start();
        started = true;
    };
    select.FRowsStreamed = false;
    if (InsertSelectCanStream(select)) {
        select.FStreamedRows = [&](const std::uint8_t* row) {
            start();
            insertRow(row);
            transaction.RowChanged();
            FRowsAffected = transaction.RowsAffected();
        };
        kvx::TScopeGuard unhook([&] { select.FStreamedRows = nullptr; });
        TQUELDACursor* subResult = nullptr;
        const bool completed = select.ExecuteSelect(subResult);
        if (select.FRowsStreamed) {
            start();
            // Stopped through the progress event while the rows went in.
            FAborted = !completed;
            writer.InsertDeferredKeys();
            FinishModifyTransaction(transaction, 100);
            return;
        }
        if (!completed)
            return;
    } else {
        for (std::int32_t i = 0; i < FSubQueries.Count(); ++i) {
            TQUELDACursor* subResult = nullptr;
            if (!FSubQueries[i]->ExecuteSelect(subResult))
                return;
        }
    }
    TQUELDACursor& rows = *select.ResultCursor();
    start();
    const std::uint16_t step = ProgressPercent();
    std::uint16_t lastReported = 0;
    const std::int32_t total = std::max(rows.RecordCount(), 1);
    std::int32_t visited = 0;
    std::vector<std::uint8_t> row(rows.RecordSize() + 1u, 0);
    rows.SetToBegin();
    while (rows.GetNextRecord(row.data()) == QUELDA_READOK) {
        ++visited;
        const auto percent = static_cast<std::uint16_t>(std::min<std::int64_t>(100, visited * 100LL / total));
        if (step != 0 && percent >= lastReported + step) {
            lastReported = percent;
            bool abort = false;
            DoAbortProgress(percent, abort);
            if (abort) {
                FAborted = true;
                break;
            }
        }
        if (TQUELDACursor::GetRecordStatus(row.data()) == QUELDA_RECDELETED)
            continue;
        insertRow(row.data());
        transaction.RowChanged();
        FRowsAffected = transaction.RowsAffected();
    }
    writer.InsertDeferredKeys();
    FinishModifyTransaction(transaction, lastReported);
}

void TQUELDAQueryManager::FinishModifyTransaction(TQUELDAModifyTransaction& Transaction, std::uint16_t LastReported)
{
    if (FAborted) {
        Transaction.Abort();
        FRowsAffected = Transaction.RowsAffected();
        return;
    }
    Transaction.Finish();
    FRowsAffected = Transaction.RowsAffected();
    if (LastReported < 100) {
        bool abort = false;
        DoAbortProgress(100, abort);
    }
}

void TQUELDAQueryManager::ExecuteModifyWalk(bool Update)
{
    if (FWhereExpressionTokens) {
        AddWherePlanHeader(true);
        ApplyWhereClause(true);
    }
    if (FJoinedResult)
        OptimizeJoinOrder();
    if (FWhereExpressionTokens) {
        AddWherePlanHeader(false);
        ApplyWhereClause(false);
    }
    AddScanPlanLines();
    if (FJoinedResult)
        BuildJoinFilters();

    TQUELDASourceTable& targetTable = *FTargetTable;
    TQUELDACursor& target = *targetTable.FCursor;
    TQUELDAModifyTransaction transaction(*targetTable.FDatabaseManager, target, FCommitIntervalSet, FCommitInterval,
                                         FCommitFlush);
    transaction.Start();
    TModifySelfUpdateMark mark(FSourceTables, targetTable);
    const bool physicalWalk = MasterSourceTable() == &targetTable;
    if (physicalWalk)
        target.SelectIndex(QUELDAPhysicalIndexPos);
    // A walk of the target alone in physical order passes each record once
    // and never looks back: a changed record's place in the view (its
    // filter and range bits, each filter evaluated again on the new values)
    // is of no use to it, and the view is built anew at the next execution.
    // Walks over joins, and in an index's order, keep the view up to date.
    const bool refreshView = !(physicalWalk && !FJoinedResult && FSourceTables.Count() == 1);

    TQUELDARecordWriter writer(target);
    // The rows changed already, which a walk in an index's order can meet
    // again: a flat bitmap over the record numbers, grown as they need it,
    // tested for every row read.
    TQUELDABitmap changed;
    const auto markChanged = [&changed](std::int32_t Number) {
        if (Number > changed.BitCount())
            changed.SetBitCount(static_cast<std::int32_t>(
                std::min<std::int64_t>(std::max<std::int64_t>(Number, std::int64_t{changed.BitCount()} * 2),
                                       std::numeric_limits<std::int32_t>::max())));
        changed.SetBit(Number);
    };
    std::vector<std::uint8_t> record(target.RecordSize() + 1u, 0);
    FRowsAffected = 0;
    FVisitedRows = 0;
    FLastDriverRecord = -1;
    FLastProgress = 0;
    SetMasterScanTest(true);
    kvx::TScopeGuard untest([this] { SetMasterScanTest(false); });
    bool have = FirstSourceRow();
    while (have) {
        RowProgress(false);
        if (FAborted)
            break;
        const std::int32_t number = target.PhysicalRecordNumber();
        if (changed.BitSet(number) || !SourceRowPassesScan()) {
            have = NextSourceRow();
            continue;
        }
        if (Update) {
            // Locking checks that the record is still the one read.
            target.GetCurrentRecord(record.data(), false);
            target.GetCurrentRecord(record.data(), true);
            try {
                for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i) {
                    EvaluateSourceExpression(*FUpdateValues[i]->FExpressionTokens);
                    WriteUpdateValue(i, target, writer, record.data(), true);
                }
                writer.ModifyRecord(record.data(), true, refreshView);
            } catch (...) {
                target.CancelAllBlobs(record.data());
                writer.CancelRecord();
                throw;
            }
            target.CancelAllBlobs(record.data());
            markChanged(number);
            transaction.RowChanged();
            FRowsAffected = transaction.RowsAffected();
            have = NextSourceRow();
        } else {
            target.GetCurrentRecord(record.data(), false);
            writer.DeleteRecord(record.data(), false);
            markChanged(number);
            transaction.RowChanged();
            FRowsAffected = transaction.RowsAffected();
            // The row that now stands at the current position comes next.
            have = RefreshSourceRow();
        }
    }
    FinishModifyTransaction(transaction, FLastProgress);
}
