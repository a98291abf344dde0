// Query manager: running a prepared SELECT. A live result is the master
// table's cursor with the WHERE conditions as filters; a canned result is
// the result table, filled row by row by one of five executors (one grouped
// row, GROUP BY, DISTINCT, @@IDENTITY, plain rows) with TOP and the row
// limit, then merged with the results of UNION, INTERSECT and EXCEPT
// (QueryManagerMerge.cpp). Also the plan frame of a statement, the IN
// sub-select test and saving a result into a table.
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/tokens/ExprOperators.h"
#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/remote/WireFormat.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Strings.h"
#include "engine/sql/manager/ExprSlots.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/sql/manager/StagedResultTable.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/btree/IndexRecordOrder.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/filters/Filter.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace {

// A hash of a group's key bytes that finds a group by a view of them.
struct TGroupKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

constexpr std::uint8_t kExecPhysicalOrder = 255;
// Walks over a result table use its primary index: its view is always
// current, also right after rows were added on another index.
constexpr std::uint8_t kExecWalkOrder = 0;
constexpr std::uint16_t kExecReadOK = 0;
constexpr const char* kExecDistinctPlanLine =
    "Duplicate result set rows will be removed using a temporary index on all of the result set columns";

// The rows a DISTINCT keeps, known by the bytes of their record hash (the
// visible columns' values; hidden and BLOB fields count as zero): short
// rows as those bytes, longer ones as their digest.
class TExecKeptRows {
public:
    // False when a row of these bytes was kept before; else the row counts
    // as kept from now on and its digest goes to Hash.
    bool Keep(std::span<const std::uint8_t> Bytes, TMD5Digest& Hash)
    {
        const std::string_view text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
        if (Bytes.size() <= kBytesKept) {
            if (kept_.find(text) != kept_.end())
                return false;
            Hash = MD5Buffer(Bytes.data(), static_cast<std::uint32_t>(Bytes.size()));
            kept_.emplace(text);
            return true;
        }
        Hash = MD5Buffer(Bytes.data(), static_cast<std::uint32_t>(Bytes.size()));
        return kept_.emplace(reinterpret_cast<const char*>(&Hash), sizeof Hash).second;
    }

private:
    static constexpr std::size_t kBytesKept = 256;
    std::set<std::string, std::less<>> kept_;
};

std::string ExecRuler(char c, std::size_t width = 80)
{
    return std::string(width, c);
}

std::string ExecTitleRuler(const std::string& title)
{
    return std::string(title.size(), '-');
}

// The keys of a statement's own result table are sorted in memory before
// they go into its primary index, a quarter of the temporary-table bound at
// a time (at least 64 KiB). A named result table takes each key as its row
// is written: it has no such place.
struct TExecResultSortPlace {
    std::size_t Bound = 0;
    std::string RunFolder; // empty: every key in memory
};

std::optional<TExecResultSortPlace> ExecResultSortPlace(TQUELDACursor& result)
{
    if (!result.Temporary() || result.IsRemote())
        return std::nullopt;
    const std::int64_t memory = GetEngineManager().Settings().TempTableMemory;
    TExecResultSortPlace place;
    place.Bound = static_cast<std::size_t>(std::max<std::int64_t>(memory / 4, 64 * 1024));
    // Keys beyond the bound wait in runs beside the result's own files.
    const TQUELDADatabaseManager& database =
        static_cast<TQUELDATableManagerLink*>(result.TableManager())->Table().DatabaseManager();
    if (!database.InMemory())
        place.RunFolder = kvx::NativePath(database.Directory());
    return place;
}

template <typename TSorted>
std::optional<TSorted> SortResultKeysOrRows(TQUELDACursor& result, TQUELDARecordWriter& writer, bool wanted)
{
    std::optional<TExecResultSortPlace> place = wanted ? ExecResultSortPlace(result) : std::nullopt;
    if (!place)
        return std::nullopt;
    return std::optional<TSorted>(std::in_place, result, writer, place->Bound, std::move(place->RunFolder));
}

std::optional<TQUELDASortedResultKeys> SortResultKeys(TQUELDACursor& result, TQUELDARecordWriter& writer,
                                                      bool wanted)
{
    return SortResultKeysOrRows<TQUELDASortedResultKeys>(result, writer, wanted);
}

// A sorted result's rows, and the part of them its cursor has not asked
// for yet once every row is in: the rows are appended, in their order and
// by blocks, as the cursor reads further. They are the statement's own (a
// copy of the source rows in the sort's memory and runs), so a change of
// the source after the execution does not show. A failed append stays the
// answer to every later request: the merge may have handed out rows that
// never reached the result, and a shorter result must not pass as whole.
class TExecSortedPendingRows : public TQUELDAPendingRows {
public:
    TExecSortedPendingRows(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound,
                           std::string runFolder)
    {
        Rows.emplace(result, writer, bound, std::move(runFolder));
    }
    bool AddRows(TQUELDACursor&, std::int32_t rows) override
    {
        if (FFailure)
            std::rethrow_exception(FFailure);
        // A reader that goes on reads on: the first request appends a page
        // of the list, the next one several, and then every row is
        // appended (the result's index then built once bottom-up), so a
        // walk to the end costs little more than the rows appended at once.
        // The result's records lie in its file in its order: a reader that
        // only steps reads them by number, and the index of the rest is built
        // when something first asks it (a request for every row).
        std::int64_t wanted = rows;
        if (rows >= 0) {
            if (Rows->RowsToCome() == 0)
                return Rows->IndexWaits();
            wanted = FRequests < 2 ? std::max<std::int64_t>(rows, kFirstRows << (3 * FRequests)) : -1;
            ++FRequests;
        }
        try {
            if (rows >= 0)
                return Rows->AppendRows(wanted, true) || Rows->IndexWaits();
            Rows->AppendRows(-1);
            Rows->BuildIndex();
            return false;
        } catch (...) {
            FFailure = std::current_exception();
            throw;
        }
    }
    std::int64_t RowsToCome() const override
    {
        return FFailure ? -1 : static_cast<std::int64_t>(Rows->RowsToCome());
    }
    bool IndexWaits() const override { return Rows->IndexWaits(); }

    std::optional<TQUELDASortedResultRows> Rows;

private:
    static constexpr std::int64_t kFirstRows = 64;
    int FRequests = 0;
    std::exception_ptr FFailure;
};

// A sorted result's rows wait whole (the same bound, the same folder for
// runs) and are appended in the result's order.
std::shared_ptr<TExecSortedPendingRows> SortResultRows(TQUELDACursor& result, TQUELDARecordWriter& writer,
                                                       bool wanted)
{
    std::optional<TExecResultSortPlace> place =
        wanted && TQUELDASortedResultRows::RowsCanWait(result, writer) ? ExecResultSortPlace(result) : std::nullopt;
    if (!place)
        return nullptr;
    return std::make_shared<TExecSortedPendingRows>(result, writer, place->Bound, std::move(place->RunFolder));
}

std::string TrimRight(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace

// The rows of a result still to come, read from its statement's source.
class TQUELDALazyResultRows : public TQUELDAPendingRows {
public:
    explicit TQUELDALazyResultRows(TQUELDAQueryManager& Query) : FQuery(Query) {}
    bool AddRows(TQUELDACursor&, std::int32_t Rows) override { return FQuery.AddLazyRows(Rows); }

private:
    TQUELDAQueryManager& FQuery;
};

TQUELDATableManager& TQUELDAQueryManager::ResultTableManager() const
{
    return static_cast<TQUELDATableManagerLink*>(FResultCursor->TableManager())->Table();
}

// --- Plan frame -----------------------------------------------------------------------------------

void TQUELDAQueryManager::AddPlanHeader()
{
    if (!GeneratePlan())
        return;
    if (FParentQuery == nullptr && FMergeType == mtNone) {
        const std::int64_t version = kvx::wire::EngineVersion;
        std::ostringstream text;
        text << version / 10000 << '.' << std::setw(2) << std::setfill('0') << (version % 10000) / 100 << " Build 1";
        AddPlanLine(ExecRuler('='));
        AddPlanLine("SQL statement (Executed with " + text.str() + ")");
        AddPlanLine(ExecRuler('='));
        AddPlanLine("");
        AddPlanLine(TrimRight(Parser().Expression()));
        AddPlanLine("");
        return;
    }
    AddPlanLine(ExecRuler('-'));
    AddPlanLine(FMergeType != mtNone ? SetOperationToStr(FMergeType) + " query" : std::string("Sub-query"));
    AddPlanLine(ExecRuler('-'));
    AddPlanLine("");
    AddPlanLine(FStatementText);
    AddPlanLine("");
}

void TQUELDAQueryManager::AddPlanTrailer()
{
    if (!GeneratePlan())
        return;
    if (FParentQuery == nullptr && FMergeType == mtNone) {
        std::ostringstream seconds;
        seconds << FExecutionTime;
        AddPlanLine(ExecRuler('='));
        AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " + seconds.str() + " seconds");
        AddPlanLine(ExecRuler('='));
        return;
    }
    AddPlanLine(ExecRuler('-'));
    AddPlanLine("");
}

void TQUELDAQueryManager::AddLivePlanLines()
{
    if (!GeneratePlan())
        return;
    TQUELDASourceTable* master = MasterSourceTable();
    AddPlanLine("Result Set Generation");
    AddPlanLine(ExecTitleRuler("Result Set Generation"));
    AddPlanLine("");
    AddPlanLine("Result set will be live");
    AddPlanLine("");
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
    if (!FOrderByExistingIndex || !FOrderedResult)
        AddPlanLine("Result set will be in physical record order for the table " + master->TableName());
    else if (FOrderByIndexPos == 0)
        AddPlanLine("Result set will be ordered by the primary index for the table " + master->TableName());
    else
        AddPlanLine("Result set will be ordered by the secondary index " +
                    master->FCursor->GetIndexDefinition(FOrderByIndexPos).IndexName + " for the table " +
                    master->TableName());
    AddPlanLine("");
}

void TQUELDAQueryManager::AddCannedPlanLines()
{
    if (!GeneratePlan())
        return;
    AddPlanLine("Result Set Generation");
    AddPlanLine(ExecTitleRuler("Result Set Generation"));
    AddPlanLine("");
    AddPlanLine("Result set will be canned");
    AddPlanLine("");
    const bool severalGroups = FGroupedResult && !FSingleRowResult;
    if (FGroupedResult && FSingleRowResult) {
        AddPlanLine("Result set will consist of one grouped row");
        AddPlanLine("");
    } else if (severalGroups) {
        AddPlanLine("Result set will consist of one or more grouped rows");
        AddPlanLine("");
        AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
        AddPlanLine("");
        for (std::int32_t i = 0; i < FGroupByFields.Count(); ++i) {
            const std::uint16_t number = FGroupByFields[i]->FFieldNum;
            if (number >= 1 && number <= FResultFields.Count())
                AddPlanLine(FResultFields[number - 1]->FResultName);
        }
        AddPlanLine("");
        if (FHavingExpressionTokens) {
            AddPlanLine("The expression:");
            AddPlanLine("");
            AddPlanLine(ExpressionToText(FHavingExpressionTokens.get()));
            AddPlanLine("");
            AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
            AddPlanLine("");
        }
        if (FDistinctResult) {
            AddPlanLine(kExecDistinctPlanLine);
            AddPlanLine("");
        }
    } else if (FDistinctResult) {
        AddPlanLine("Result set will consist of one or more distinct rows");
        AddPlanLine("");
        AddPlanLine(kExecDistinctPlanLine);
        AddPlanLine("");
    } else {
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanLine("");
    }
    if (FOrderedResult && !FAutoOrderedResult) {
        TQUELDASourceTable* master = MasterSourceTable();
        if (FOrderByExistingIndex) {
            if (FOrderByIndexPos == 0)
                AddPlanLine("Result set will be ordered by the primary index for the table " + master->TableName());
            else
                AddPlanLine("Result set will be ordered by the secondary index " +
                            master->FCursor->GetIndexDefinition(FOrderByIndexPos).IndexName + " for the table " +
                            master->TableName());
            AddPlanLine("");
        } else {
            AddPlanLine(FOrderByCaseInsensitive
                            ? "Result set will be ordered by the following column(s) using a case-insensitive "
                              "temporary index:"
                            : "Result set will be ordered by the following column(s) using a case-sensitive "
                              "temporary index:");
            AddPlanLine("");
            for (std::int32_t i = 0; i < FOrderByFields.Count(); ++i) {
                const std::uint16_t number = FOrderByFields[i]->FFieldNum;
                if (number >= 1 && number <= FResultFields.Count())
                    AddPlanLine(FResultFields[number - 1]->FResultName + " " +
                                (FOrderByFields[i]->FDescending ? "DESC" : "ASC"));
            }
            AddPlanLine("");
        }
    } else if (severalGroups) {
        AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
        AddPlanLine("");
    }
    if (FMergeQueries.Count() > 0) {
        AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
                    "operations, and any distinct merging will use a temporary index");
        AddPlanLine("");
    }
}

// --- ExecuteSelect ----------------------------------------------------------------------------------

bool TQUELDAQueryManager::ExecuteSelect(TQUELDACursor*& ResultSet)
{
    ResultSet = nullptr;
    DropLazyFill();
    const std::uint32_t started = TickCountMS();
    AddPlanHeader();
    for (std::int32_t i = 0; i < FSubQueries.Count(); ++i) {
        TQUELDACursor* subResult = nullptr;
        if (!FSubQueries[i]->ExecuteSelect(subResult))
            return false;
    }
    for (std::int32_t i = 0; i < FMergeQueries.Count(); ++i) {
        TQUELDACursor* mergeResult = nullptr;
        if (!FMergeQueries[i]->ExecuteSelect(mergeResult))
            return false;
    }

    FWhereCostSet = false;
    FTotalWhereCost = 0;
    FAborted = false;
    FSourceRecordsRead = 0;
    ResetFilters();
    if (FSubSelectFilterHandle != 0 && FResultCursor) {
        const std::int32_t handle = FSubSelectFilterHandle;
        FSubSelectFilterHandle = 0;
        FResultCursor->DropFilter(handle);
    }
    FSubSelectInNode = nullptr;
    if (!InQuietRun())
        FSubSelectPlanWritten = false;
    FTempScanExpressionTokens.reset();
    FHasTempScanExpressions = false;
    if (!FStatementManager->ConstantParameters().empty())
        ReverifyConditions();
    RefreshSourceTables();
    RefreshExtraTables();

    bool completed = true;
    if (FInPlaceResult) {
        AddLivePlanLines();
        if (FWhereExpressionTokens) {
            AddWherePlanHeader(false);
            ApplyWhereClause(false);
        }
        FResultCursor->SetToBegin();
    } else {
        AddCannedPlanLines();
        if (FStagedResult) {
            // The table is replaced as a whole, which no transaction of its
            // database can hold: refused before anything is staged.
            FResultDatabaseManager->CheckTransaction(FResultCursor->ProperTableName());
            RestageResultTable();
        }
        TQUELDACursor& result = *FResultCursor;
        result.DropFilter(0);
        result.SelectIndex(0);
        // A result table made by this preparation and never filled is
        // empty already: emptying it again would only rewrite its headers.
        // A named one is refused inside a transaction as EmptyTable refuses
        // it; a temporary one outside the transaction is the statement's own.
        if (FResultTableUnfilled && !FResultDatabaseManager->IsRemote() && result.TotalRecordCount() == 0) {
            TQUELDATableManager& table = ResultTableManager();
            if (!table.Temporary() || table.TableInTransaction())
                table.DatabaseManager().CheckTransaction(table.ProperTableName());
        } else
            EmptyTable(result);
        FResultTableUnfilled = false;
        SelectResultIndex();
        if (FWhereExpressionTokens) {
            AddWherePlanHeader(true);
            ApplyWhereClause(true);
        }
        // Without outer joins every WHERE filter is on its table before the
        // order is chosen, so the order counts each table's records as the
        // joins will read them.
        const bool filtersFirst = FJoinedResult && !HasOuterJoins();
        if (FWhereExpressionTokens && filtersFirst) {
            AddWherePlanHeader(false);
            ApplyWhereClause(false);
        }
        if (FJoinedResult)
            OptimizeJoinOrder();
        if (FWhereExpressionTokens && !filtersFirst) {
            AddWherePlanHeader(false);
            ApplyWhereClause(false);
        }
        AddScanPlanLines();
        if (FJoinedResult) {
            BuildJoinFilters();
            AddJoinExecutionPlanLines();
        }
        // A compound's rows whose keys still wait when the statement fails:
        // the keys of those written go in (errors left to the statement's).
        kvx::TScopeGuard dropCompoundKeys([this] { FCompoundKeys.reset(); });
        if (FIdentityOnly)
            completed = ExecuteIdentitySelect();
        else if (LazyFillAllowed())
            StartLazyFill();
        else if (FGroupedResult && FSingleRowResult)
            completed = ExecuteSingleRowSelect();
        else if (FGroupedResult)
            completed = ExecuteGroupedSelect();
        else if (FDistinctResult)
            completed = ExecuteDistinctSelect();
        else if (FStreamedRows)
            completed = ExecuteStreamedSelect();
        else
            completed = ExecutePlainSelect();
        if (completed)
            MergeResults();
        // A named result is a table as any other once its rows are in: its
        // records carry a table's hashes (verify checks them), also where
        // the rows compared without their hidden columns.
        if (!result.Temporary())
            ResultWriter().StoreTableHashes();
        // A stopped statement leaves the table as it was.
        if (FStagedResult && completed)
            PlaceResultTable();
        result.Refresh();
        result.SelectIndex(0);
        result.SetToBegin();
        if (FLazyActive)
            result.SetPendingRows(FLazyRows.get());
        else if (FSortedRows)
            result.SetPendingRows(FSortedRows.get());
    }
    FRowsAffected = FLazyActive ? FLazyRowCount : FResultCursor->RecordCount();
    const std::uint32_t ended = TickCountMS();
    FExecutionTime = ended > started ? (ended - started) / 1000.0 : 0.0;
    AddPlanTrailer();
    ResultSet = FResultCursor;
    FIsOpen = true;
    return completed;
}

void TQUELDAQueryManager::RestageResultTable()
{
    if (FStagedResult->Staged() && FResultTableUnfilled)
        return;
    if (FSortedRows) {
        FResultCursor->SetPendingRows(nullptr);
        FSortedRows.reset();
    }
    FResultWriter.reset();
    FResultCursor->CloseCursor();
    FResultTableUnfilled = false;
    WithResultPassword(
        [this] { FStagedResult->Stage(*FResultDatabaseLink, [this] { OpenCreatedResultCursor(false); }); });
}

void TQUELDAQueryManager::PlaceResultTable()
{
    TQUELDATableManager& table = ResultTableManager();
    table.FlushBuffers(false, true, true, table.BlobFieldCount() > 0, true);
    FResultWriter.reset();
    FResultCursor->CloseCursor();
    FStagedResult->Place(*FResultDatabaseLink, [this] { WithResultPassword([this] { FResultCursor->OpenCursor(); }); });
}

void TQUELDAQueryManager::SelectResultIndex()
{
    TQUELDACursor& result = *FResultCursor;
    if (FSubSelectType == stSubSelect || FMergeType != mtNone)
        result.SelectIndex(kExecWalkOrder);
    else if (FGroupedResult && !FSingleRowResult)
        result.SelectIndex(1);
    else if (FDistinctResult)
        result.SelectIndex(1);
    else
        result.SelectIndex(0);
}

bool TQUELDAQueryManager::RowLimitReached(std::int32_t RowsProduced) const
{
    // Rows that a temporary index orders are all stored and cut afterwards.
    const bool arriveInOrder = !FOrderedResult || FOrderByExistingIndex;
    if (FMaxNumOfRows >= 0 && arriveInOrder && RowsProduced >= FMaxNumOfRows)
        return true;
    return FTopRows != -1 && FMergeQueries.Count() == 0 && !FHavingExpressionTokens && !FGroupedResult &&
           !FDistinctResult && (!FOrderedResult || FOrderByExistingIndex) && RowsProduced >= FTopRows;
}

void TQUELDAQueryManager::RowProgress(bool Final)
{
    if (InQuietRun())
        return;
    const std::uint16_t step = ProgressPercent();
    if (Final) {
        if (FLastProgress < 100) {
            FLastProgress = 100;
            bool abort = false;
            DoAbortProgress(100, abort);
        }
        return;
    }
    TQUELDASourceTable* master = MasterSourceTable();
    if (!master || !master->FCursor)
        return;
    const std::int32_t record = master->FCursor->PhysicalRecordNumber();
    // Refused records the read stepped over count as visited rows.
    const std::int32_t passed = master->TakeRefusedPassed();
    if (record == FLastDriverRecord && passed == 0)
        return;
    FVisitedRows += passed;
    if (record != FLastDriverRecord) {
        FLastDriverRecord = record;
        ++FVisitedRows;
    }
    // A key lookup's view is its one record, as its filter's would be.
    const std::int32_t total = master->KeyLookup() ? 1 : std::max(master->FCursor->RecordCount(), 1);
    const auto percent = static_cast<std::uint16_t>(std::min<std::int64_t>(100, FVisitedRows * 100LL / total));
    if (step == 0 || percent < FLastProgress + step)
        return;
    FLastProgress = percent;
    bool abort = false;
    DoAbortProgress(percent, abort);
    if (abort)
        FAborted = true;
}

template <typename TStore>
bool TQUELDAQueryManager::RowLoop(TStore&& Store, bool LimitByStoredRows)
{
    FVisitedRows = 0;
    FLastDriverRecord = -1;
    FLastProgress = 0;
    ForgetPlainColumns();
    TQUELDARecordWriter& writer = ResultWriter();
    const std::size_t size = FResultCursor->RecordSize();
    std::vector<std::uint8_t> row(size + 1u, 0);
    // Each row starts as a copy of one blank record, made at the first row,
    // where the blank record is the same for every row (its defaults are
    // not read again per row).
    const bool fixedBlank = writer.InitRecordIsFixed();
    std::vector<std::uint8_t> blank;
    std::int32_t produced = 0;
    SetMasterScanTest(true);
    kvx::TScopeGuard untest([this] { SetMasterScanTest(false); });
    for (bool have = FirstSourceRow(); have; have = NextSourceRow()) {
        QUELDACheckCancel();
        RowProgress(false);
        if (FAborted)
            break;
        if (!SourceRowPassesScan())
            continue;
        if (!fixedBlank) {
            writer.InitRecord(row.data());
        } else {
            if (blank.empty()) {
                blank.assign(size + 1u, 0);
                writer.InitRecord(blank.data());
            }
            std::memcpy(row.data(), blank.data(), size);
        }
        FillResultRow(row.data());
        if (FHasExpressions)
            CalculateResultExpressions(row.data());
        if (LimitByStoredRows && RowLimitReached(produced))
            break;
        if (Store(row))
            ++produced;
        FlushSourceBlobs();
    }
    if (!FAborted)
        RowProgress(true);
    return !FAborted;
}

void TQUELDAQueryManager::UpdateResultRows(std::uint8_t IndexPos,
                                           const std::function<int(std::vector<std::uint8_t>&)>& Change)
{
    TQUELDACursor& result = *FResultCursor;
    TQUELDARecordWriter& writer = ResultWriter();
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(IndexPos);
    std::vector<std::uint8_t> row(result.RecordSize() + 1u, 0);
    // The rows are found first: a change may move a row in this index.
    const std::size_t size = result.BookmarkSize();
    std::vector<std::uint8_t> bookmarks;
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == kExecReadOK) {
        bookmarks.resize(bookmarks.size() + size);
        result.GetBookmark(bookmarks.data() + bookmarks.size() - size);
    }
    for (std::size_t at = 0; at < bookmarks.size(); at += size) {
        if (!result.SetToBookmark(bookmarks.data() + at, false) ||
            result.GetCurrentRecord(row.data(), false) != kExecReadOK)
            continue;
        const int what = Change(row);
        if (what == 1)
            writer.ModifyRecord(row.data());
        else if (what == 2)
            writer.DeleteRecord(row.data());
    }
    result.SelectIndex(previous);
}

void TQUELDAQueryManager::TrimToTopRows(std::int32_t Limit)
{
    TQUELDACursor& result = *FResultCursor;
    TQUELDARecordWriter& writer = ResultWriter();
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(0);
    std::vector<std::uint8_t> row(result.RecordSize() + 1u, 0);
    while (result.RecordCount() > Limit) {
        result.SetToEnd();
        if (result.GetPriorRecord(row.data()) != kExecReadOK)
            break;
        writer.DeleteRecord(row.data());
    }
    result.SelectIndex(previous);
}

void TQUELDAQueryManager::AddTopRow(std::uint8_t* Row)
{
    TQUELDACursor& result = *FResultCursor;
    ResultWriter().AppendRecord(Row);
    if (result.RecordCount() > FTopRows)
        TrimToTopRows(FTopRows);
}

// --- Rows stored while the result is read -------------------------------------------------------------

bool TQUELDAQueryManager::LazyFillAllowed()
{
    // One table, plain columns, every row kept: nothing needs all rows
    // before the first is shown.
    if (FParentQuery != nullptr || FMergeType != mtNone || FSubSelectType != stNone || FSubQueries.Count() > 0 ||
        FMergeQueries.Count() > 0 || FSourceTables.Count() != 1 || FJoinedResult || FGroupedResult ||
        FDistinctResult || FIdentityOnly || FTopRows != -1 || FMaxNumOfRows >= 0 || FHasBlobFields ||
        FHasExpressions || FScanExpressionTokens || FTempScanExpressionTokens || InQuietRun())
        return false;
    // A named result (INTO) is a table the statement makes: every row is
    // in it when the statement returns, read or not (rows still to come
    // are dropped with the cursor).
    if (!FResultCursor->Temporary())
        return false;
    // The rows come in the result's order from an index of the table.
    if (!OrderIndexGivesResultOrder() || MasterSourceTable()->KeyLookup())
        return false;
    TQUELDACursor& source = *MasterSourceTable()->FCursor;
    // What the statement reads later must be what it would have read now:
    // only a table the statement holds alone (no other process, session or
    // cursor has it open while the statement is open, so no one changes
    // it), outside a transaction (whose rollback would take rows back),
    // keeps its rows until the last one is stored.
    if (!source.Exclusive() || source.IsRemote())
        return false;
    if (static_cast<TQUELDATableManagerLink*>(source.TableManager())->Table().InTransaction())
        return false;
    // The view's count is the number of rows only when every condition
    // went into the view whole.
    return source.FilterCount() == 0 || source.FilterOptimizeLevel() == olFull;
}

bool TQUELDAQueryManager::SortedRowsMayWait() const
{
    // Not a part of another statement (which reads the rows at once), no
    // row limit cut afterwards, the statement's own local result.
    return FParentQuery == nullptr && FMergeType == mtNone && FSubSelectType == stNone && FMergeQueries.Count() == 0 &&
           FTopRows == -1 && FMaxNumOfRows < 0 && !InQuietRun() && FResultIsOwnCursor && FResultCursor != nullptr &&
           !FResultCursor->IsRemote();
}

bool TQUELDAQueryManager::OrderIndexGivesResultOrder()
{
    if (!FOrderedResult || FAutoOrderedResult || FLazyOrderIndexPos == kExecPhysicalOrder || FJoinedResult ||
        FSourceTables.Count() != 1 || FMergeQueries.Count() > 0)
        return false;
    TQUELDASourceTable* master = MasterSourceTable();
    if (master == nullptr || master->FCursor == nullptr || !master->FCursor->IsOpen() || !FResultCursor ||
        master->FCursor->IsRemote())
        return false;
    TQUELDACursor& source = *master->FCursor;
    // The result's order is the index's, row for row: a unique index whose
    // keys are the ORDER BY columns, compared alike, with the values whole.
    if (source.LocaleID() != FResultCursor->LocaleID())
        return false;
    const TQUELDAIndexDefinition& index = source.GetIndexDefinition(FLazyOrderIndexPos);
    if (!index.KeyUnique || index.KeyFieldCount != FOrderByFields.Count())
        return false;
    for (std::int32_t i = 0; i < FOrderByFields.Count(); ++i) {
        const TQUELDAResultField& column = *FResultFields[FOrderByFields[i]->FFieldNum - 1];
        const TQUELDAFieldDefinition* from = source.GetFieldDefinition(column.FFieldNum);
        const TQUELDAFieldDefinition* to = FResultCursor->GetFieldDefinition(column.FResultNum);
        if (from == nullptr || to == nullptr || from->DataType != to->DataType || from->DataSize != to->DataSize)
            return false;
    }
    return true;
}

bool TQUELDAQueryManager::PrimaryIndexGivesResultOrder()
{
    TQUELDASourceTable* master = MasterSourceTable();
    if (FSourceTables.Count() != 1 || FJoinedResult || FOrderedResult || master == nullptr ||
        master->FCursor == nullptr || master->FCursor->IsRemote() || FResultCursor == nullptr ||
        FResultCursor->IsRemote() || master->FCursor->IndexPos() != 0)
        return false;
    TQUELDACursor& source = *master->FCursor;
    const TQUELDAIndexDefinition& from = source.GetIndexDefinition(0);
    const TQUELDAIndexDefinition& to = FResultCursor->GetIndexDefinition(0);
    if (from.KeyDescending || to.KeyDescending || from.KeyCaseInsensitive || to.KeyCaseInsensitive)
        return false;
    for (std::size_t k = 0; k < from.KeyDescendingFields.size(); ++k)
        if (from.KeyDescendingFields[k] != 0 || to.KeyDescendingFields[k] != 0)
            return false;
    // The result's rows keep their source records' IDs: both in record ID
    // order.
    if (IsAutoPrimaryIndex(to))
        return IsAutoPrimaryIndex(from) && to.KeyFieldCount == 1;
    // Else the result's key is each key column of the source's unique
    // primary index, compared alike, then the record ID (never reached).
    if (IsAutoPrimaryIndex(from) || !from.KeyUnique || source.LocaleID() != FResultCursor->LocaleID() ||
        to.KeyFieldCount != from.KeyFieldCount + 1 || to.KeyFields[from.KeyFieldCount] != QUELDARecordIDFieldNum)
        return false;
    for (std::uint8_t k = 0; k < from.KeyFieldCount; ++k) {
        const TQUELDAFieldDefinition* field = source.GetPhysicalFieldDefinitionByPos(from.KeyFields[k]);
        const TQUELDAFieldDefinition* resultField = FResultCursor->GetFieldDefinition(to.KeyFields[k]);
        if (field == nullptr || resultField == nullptr || field->DataType != resultField->DataType ||
            field->DataSize != resultField->DataSize)
            return false;
        bool holds = false;
        for (std::int32_t i = 0; i < FResultFields.Count() && !holds; ++i) {
            const TQUELDAResultField& column = *FResultFields[i];
            holds = column.FResultNum == to.KeyFields[k] && column.FSourceTable == master && !column.FIsExpression &&
                    column.FCalculationType == rcNone && column.FFieldNum == field->FieldNum;
        }
        if (!holds)
            return false;
    }
    return true;
}

void TQUELDAQueryManager::StartLazyFill()
{
    TQUELDACursor& source = *MasterSourceTable()->FCursor;
    FLazySourceIndex = source.IndexPos();
    source.SelectIndex(FLazyOrderIndexPos);
    FLazyRowCount = source.RecordCount();
    FLazyStarted = false;
    FLazyFailure = nullptr;
    FLastProgress = 0;
    ForgetPlainColumns();
    RowProgress(true);
    if (FLazyRowCount <= 0) {
        source.SelectIndex(FLazySourceIndex);
        FLazyRowCount = 0;
        return;
    }
    if (!FLazyRows)
        FLazyRows = std::make_shared<TQUELDALazyResultRows>(*this);
    FLazyActive = true;
}

bool TQUELDAQueryManager::AddLazyRows(std::int32_t Rows)
{
    if (FLazyFailure)
        std::rethrow_exception(FLazyFailure);
    if (!FLazyActive)
        return false;
    TQUELDARecordWriter& writer = ResultWriter();
    std::vector<std::uint8_t> row(FResultCursor->RecordSize() + 1u, 0);
    try {
        for (std::int32_t added = 0; Rows < 0 || added < Rows; ++added) {
            const bool have = FLazyStarted ? NextSourceRow() : FirstSourceRow();
            FLazyStarted = true;
            if (!have) {
                FinishLazyFill();
                return false;
            }
            writer.InitRecord(row.data());
            FillResultRow(row.data());
            writer.AppendRecord(row.data(), true, false);
        }
    } catch (...) {
        FLazyFailure = std::current_exception();
        throw;
    }
    return true;
}

void TQUELDAQueryManager::FinishLazyFill()
{
    if (!FLazyActive)
        return;
    FLazyActive = false;
    FLazyStarted = false;
    TQUELDASourceTable* master = MasterSourceTable();
    if (master != nullptr && master->FCursor != nullptr && master->FCursor->IsOpen())
        master->FCursor->SelectIndex(FLazySourceIndex);
}

void TQUELDAQueryManager::DropLazyFill()
{
    if (FResultCursor != nullptr && FResultIsOwnCursor && FResultCursor->RowsPending())
        FResultCursor->SetPendingRows(nullptr);
    FSortedRows.reset();
    FLazyFailure = nullptr;
    try {
        FinishLazyFill();
    } catch (...) {
        // The source cursor goes with the statement or is set again by the
        // next run.
    }
}

// --- Executors -----------------------------------------------------------------------------------------

bool TQUELDAQueryManager::ExecutePlainSelect()
{
    TQUELDASourceTable* master = MasterSourceTable();
    const std::uint8_t sourceIndex = master->FCursor->IndexPos();
    if (FOrderByExistingIndex)
        master->FCursor->SelectIndex(FOrderByIndexPos);
    TQUELDARecordWriter& writer = ResultWriter();
    const bool keepIDs =
        FSourceTables.Count() == 1 && IsAutoPrimaryIndex(FResultCursor->GetIndexDefinition(0)) && !FIdentityOnly;
    writer.SuppressRecordIDs = keepIDs;
    const bool top = FTopRows != -1 && FMergeQueries.Count() == 0 && !FOrderByExistingIndex;
    // A row's hash is compared only when rows of another query are merged
    // into this result (UNION, INTERSECT, EXCEPT; not where UNION ALL is
    // every merge); DISTINCT has its own executor. A row without one reads
    // as unchanged when it is edited.
    const bool hashRows = FMergeQueries.Count() > 0 && MergesMatchRows();
    // The result's primary keys are sorted and written in bulk once the
    // rows are in (no row of the result is looked up while they arrive)
    // where the rows do not come in the keys' order: an ORDER BY that no
    // index gives, and a join, whose rows come in the order of its nested
    // reads while its keys are the master table's primary key columns and
    // the record ID. One table without an order keeps one insert per key
    // (no sort key is made for it).
    const bool unorderedKeys = (FOrderedResult || FSourceTables.Count() > 1) && !FOrderByExistingIndex;
    // A sorted result whose order no index of the source gives: its rows
    // wait whole and are appended in the result's order once every row is
    // in, so the result is read from its file front to back.
    std::shared_ptr<TExecSortedPendingRows> sortedRows =
        SortResultRows(*FResultCursor, writer,
                       !top && unorderedKeys && FOrderedResult && FMergeQueries.Count() == 0 &&
                           !OrderIndexGivesResultOrder());
    std::optional<TQUELDASortedResultKeys> sorted =
        SortResultKeys(*FResultCursor, writer, !top && unorderedKeys && !sortedRows);
    // A compound statement's own rows: nothing looks into the result before
    // the merge, so they go in as the sorted ones do, and their keys wait
    // on into the merges that only append (MergeResults). The primary key
    // ends in the record ID, which no two rows share: no key is checked.
    // An INTERSECT reads each row met and then every row in the index's
    // order; rows appended one by one are still in the table's cache.
    FCompoundKeys.reset();
    const TQUELDAMergeType firstMerge = FMergeQueries.Count() > 0 ? FMergeQueries[0]->FMergeType : mtNone;
    if (!sorted && !sortedRows && !top && firstMerge != mtNone && firstMerge != mtIntersect &&
        firstMerge != mtIntersectAll)
        if (std::optional<TExecResultSortPlace> place = ExecResultSortPlace(*FResultCursor))
            FCompoundKeys = std::make_unique<TQUELDASortedResultKeys>(*FResultCursor, writer, place->Bound,
                                                                      std::move(place->RunFolder));
    TQUELDASortedResultKeys* const keys = sorted ? &*sorted : FCompoundKeys.get();
    // A compound statement's own rows keep their source records' IDs: an ID
    // above every one before it cannot be in the result yet, so its key is
    // not looked up (the result's only unique index is the primary one).
    bool idsAscend = !keys && FMergeQueries.Count() > 0 && keepIDs && !top && !FResultCursor->IsRemote();
    const std::uint8_t resultIndexes = ResultTableManager().IndexFile().IndexCount();
    for (std::uint8_t pos = 1; idsAscend && pos <= resultIndexes; ++pos)
        idsAscend = !FResultCursor->IsIndexUnique(pos);
    bool firstRow = true;
    std::int32_t highestID = 0;
    // Every row of the one source table goes into the result: where they
    // cannot all stay within the temporary-table bound, the result's
    // records go to the disk from the first one (held in memory first, they
    // would all be copied out again once the bound is passed).
    bool moveToDisk = false;
    if (!top && FSourceTables.Count() == 1 && !FHasWhereExpression && FResultCursor->Temporary() &&
        !FResultCursor->IsRemote()) {
        const std::int64_t memory = GetEngineManager().Settings().TempTableMemory;
        const std::int64_t bytes =
            static_cast<std::int64_t>(master->FCursor->RecordCount()) * FResultCursor->RecordSize();
        moveToDisk = memory > 0 && bytes > memory;
    }
    // A merged query's rows go to the merge in memory where they fit (not
    // where every row of a table too large for the bound comes).
    const bool held = !moveToDisk && !top && HoldMergeRows();
    if (moveToDisk)
        ResultTableManager().DataFile().MoveToDisk();
    // Where a unique index of the table gives the result's order, the rows
    // are still read in the table's order (each block once), and each
    // row's place is its record's place in that index, read from the
    // index's pages alone: the keys need neither a sort nor the texts'
    // sort keys.
    std::vector<std::uint32_t> rankOf;
    // The table's change counter, loaded under its read lock before the
    // walk and again after the last row: unmoved, no byte of the table
    // changed between the walk and the reads, so the places hold for the
    // rows as read and the index's compare need not confirm their order.
    bool counted = false;
    std::uint64_t countBefore = 0;
    TQUELDATableManager* sourceTable = nullptr;
    if (sorted && !held && OrderIndexGivesResultOrder()) {
        sourceTable = &static_cast<TQUELDATableManagerLink*>(master->FCursor->TableManager())->Table();
        master->FCursor->ReadLockTable();
        {
            kvx::TScopeGuard unlock([&] { master->FCursor->ReadUnlockTable(); });
            counted = sourceTable->SharedChangeCount(countBefore);
        }
        std::vector<std::int32_t> numbers;
        if (kvx::ReadIndexRecordOrder(*master->FCursor, FLazyOrderIndexPos, numbers) && !numbers.empty()) {
            const std::int32_t last = *std::max_element(numbers.begin(), numbers.end());
            rankOf.assign(static_cast<std::size_t>(std::max(last, 0)) + 1u, TQUELDASortedResultKeys::kNoRank);
            for (std::size_t i = 0; i < numbers.size(); ++i)
                if (numbers[i] > 0)
                    rankOf[static_cast<std::size_t>(numbers[i])] = static_cast<std::uint32_t>(i);
            sorted->UseRanks();
        }
    }
    // Where nothing looks at the result's rows before the last is in, they
    // go into its file by blocks of records (written at the latest by the
    // keys' Flush).
    const bool rowsByBlocks = keys != nullptr && !held && !top && keys->GatherRows();
    const bool completed = RowLoop(
        [&](std::vector<std::uint8_t>& row) {
            if (keepIDs)
                TQUELDACursor::PutRecordID(row.data(), TQUELDACursor::GetRecordID(master->CurrentRecord()));
            if (top) {
                AddTopRow(row.data());
                return true;
            }
            if (FHeldMergeRows.Active) {
                HoldMergeRow(row.data(), keepIDs);
                return true;
            }
            if (!rankOf.empty()) {
                const std::int32_t number = master->FCursor->PhysicalRecordNumber();
                sorted->SetNextRank(number > 0 && static_cast<std::size_t>(number) < rankOf.size()
                                        ? rankOf[static_cast<std::size_t>(number)]
                                        : TQUELDASortedResultKeys::kNoRank);
            }
            if (sortedRows) {
                sortedRows->Rows->Add(row.data());
                return true;
            }
            if (rowsByBlocks) {
                keys->AppendRow(row.data(), hashRows);
                return true;
            }
            bool newID = false;
            if (idsAscend) {
                const std::int32_t id = TQUELDACursor::GetRecordID(row.data());
                newID = firstRow || id > highestID;
                if (newID)
                    highestID = id;
                firstRow = false;
            }
            writer.AppendRecord(row.data(), true, hashRows, newID);
            return true;
        },
        true);
    if (completed)
        FinishHeldMergeRows();
    else
        StoreHeldMergeRows();
    if (sortedRows) {
        // Every row is in the sort: the result's cursor appends them as it
        // reads further, where nothing else looks at them first.
        if (completed && sortedRows->Rows->RowsToCome() > 0 && SortedRowsMayWait() &&
            sortedRows->Rows->CanAppendLater())
            FSortedRows = sortedRows;
        else
            sortedRows->Rows->Flush();
        sortedRows.reset();
    }
    if (sorted) {
        std::uint64_t countAfter = 0;
        if (completed && !rankOf.empty() && counted && sourceTable->SharedChangeCount(countAfter) &&
            countAfter == countBefore)
            sorted->RanksConfirmed();
        sorted->Flush();
        sorted.reset();
    }
    // The keys wait on into the merge; a row limit cuts the rows first.
    if (FCompoundKeys && (!completed || FMaxNumOfRows >= 0))
        FlushCompoundKeys();
    writer.SuppressRecordIDs = false;
    if (FOrderByExistingIndex)
        master->FCursor->SelectIndex(sourceIndex);
    if (completed && FMaxNumOfRows >= 0)
        TrimToTopRows(FMaxNumOfRows);
    return completed;
}

bool TQUELDAQueryManager::ExecuteStreamedSelect()
{
    // A walk of the whole table in physical order goes through its primary
    // index instead, which gives the rows in the stored result's order.
    TQUELDACursor& source = *MasterSourceTable()->FCursor;
    const std::uint8_t sourceIndex = source.IndexPos();
    const bool byPrimary = sourceIndex == QUELDAPhysicalIndexPos && source.FilterCount() == 0;
    if (byPrimary)
        source.SelectIndex(0);
    FRowsStreamed = PrimaryIndexGivesResultOrder();
    if (!FRowsStreamed) {
        if (byPrimary)
            source.SelectIndex(sourceIndex);
        return ExecutePlainSelect();
    }
    kvx::TScopeGuard restoreIndex([&] {
        if (byPrimary)
            source.SelectIndex(sourceIndex);
    });
    TQUELDASourceTable& master = *MasterSourceTable();
    // As ExecutePlainSelect keeps them where the result is ordered by them.
    const bool keepIDs = IsAutoPrimaryIndex(FResultCursor->GetIndexDefinition(0));
    return RowLoop(
        [&](std::vector<std::uint8_t>& row) {
            if (keepIDs)
                TQUELDACursor::PutRecordID(row.data(), TQUELDACursor::GetRecordID(master.CurrentRecord()));
            FStreamedRows(row.data());
            return true;
        },
        true);
}

bool TQUELDAQueryManager::ExecuteDistinctSelect()
{
    TQUELDARecordWriter& writer = ResultWriter();
    // The stored rows, kept in memory while the rows arrive: a row is stored
    // when no stored row has the same hashed bytes (the record hash's, the
    // key of the "Distinct" index).
    TExecKeptRows stored;
    std::optional<TQUELDASortedResultKeys> sorted = SortResultKeys(*FResultCursor, writer, true);
    const bool completed = RowLoop(
        [&](std::vector<std::uint8_t>& row) {
            TMD5Digest hash{};
            if (!stored.Keep(writer.RecordHashBytes(row.data()), hash))
                return false;
            TQUELDACursor::PutRecordHash(row.data(), hash);
            writer.AppendRecord(row.data(), true, false);
            return true;
        },
        true);
    if (sorted) {
        sorted->Flush();
        sorted.reset();
    }
    if (completed && FTopRows != -1 && FMergeQueries.Count() == 0)
        TrimToTopRows(FTopRows);
    if (completed && FMaxNumOfRows >= 0)
        TrimToTopRows(FMaxNumOfRows);
    return completed;
}

bool TQUELDAQueryManager::ExecuteGroupedSelect()
{
    TQUELDARecordWriter& writer = ResultWriter();
    TQUELDACursor& result = *FResultCursor;
    // The groups are found by their "GroupBy" key and folded in memory; each
    // group is written once when every source row has been folded in (also
    // after an abort, so the rows read so far stay in the result).
    std::unordered_map<std::string, std::size_t, TGroupKeyHash, std::equal_to<>> groupOf;
    std::vector<std::vector<std::uint8_t>> groups;
    const std::uint8_t previousIndex = result.IndexPos();
    result.SelectIndex(1);
    std::vector<std::uint8_t> key(result.KeySize() + 1u, 0);
    const bool completed = RowLoop(
        [&](std::vector<std::uint8_t>& row) {
            result.GetKeyValues(row.data(), key.data());
            const std::string_view groupKey(reinterpret_cast<const char*>(key.data()), result.KeySize());
            const auto found = groupOf.find(groupKey);
            if (found != groupOf.end()) {
                AccumulateGroupRow(row.data(), groups[found->second].data());
            } else {
                groupOf.emplace(groupKey, groups.size());
                groups.push_back(row);
            }
            return true;
        },
        false);
    result.SelectIndex(previousIndex);
    {
        std::optional<TQUELDASortedResultKeys> sorted = SortResultKeys(result, writer, true);
        for (std::vector<std::uint8_t>& group : groups)
            writer.AppendRecord(group.data());
        if (sorted)
            sorted->Flush();
    }
    if (!completed)
        return false;
    if (FHasRunSums) {
        std::vector<TQUELDAAggregateCell> totals(static_cast<std::size_t>(FResultFields.Count()));
        UpdateResultRows(0, [&](std::vector<std::uint8_t>& row) {
            AddRunningSums(row.data(), totals);
            return 1;
        });
    }
    if (FHasAvgs || FHasStdDevs || FHasAggregateCalcs)
        UpdateResultRows(1, [&](std::vector<std::uint8_t>& row) {
            FinishAverages(row.data());
            CalculateAggregateExpressions(row.data());
            return 1;
        });
    if (FHavingExpressionTokens)
        UpdateResultRows(kExecWalkOrder,
                         [&](std::vector<std::uint8_t>& row) { return EvaluateHavingCondition(row.data()) ? 0 : 2; });
    // DISTINCT takes the grouped rows as the client sees them: groups that
    // differ only in a hidden group column are one row. The first of equal
    // rows in the result's order stays.
    if (FDistinctResult) {
        TExecKeptRows kept;
        UpdateResultRows(kExecWalkOrder, [&](std::vector<std::uint8_t>& row) {
            TMD5Digest hash{};
            return kept.Keep(writer.RecordHashBytes(row.data()), hash) ? 0 : 2;
        });
    }
    if (FTopRows != -1 && FMergeQueries.Count() == 0)
        TrimToTopRows(FTopRows);
    if (FMaxNumOfRows >= 0)
        TrimToTopRows(FMaxNumOfRows);
    return true;
}

bool TQUELDAQueryManager::ExecuteSingleRowSelect()
{
    TQUELDARecordWriter& writer = ResultWriter();
    std::vector<std::uint8_t> accumulated(FResultCursor->RecordSize() + 1u, 0);
    writer.InitRecord(accumulated.data());
    bool any = false;
    bool completed = true;
    TQUELDASourceTable* master = MasterSourceTable();
    if (FSimpleFunctionResult) {
        TQUELDAResultField& column = *FResultFields[0];
        TQUELDACursor& cursor = *master->FCursor;
        if (column.FCountAll) {
            TQUELDAExprToken count;
            count.FDataType = dtInteger;
            count.SetDataSize(4);
            const std::int32_t records = cursor.RecordCount();
            std::memcpy(count.Value(), &records, 4);
            count.FIsNull = false;
            PutValue(accumulated.data(), column.FResultNum, count);
            any = true;
        } else {
            const std::uint8_t sourceIndex = cursor.IndexPos();
            cursor.SelectIndex(FSimpleFunctionIndexPos);
            const bool descending = cursor.GetIndexDefinition(FSimpleFunctionIndexPos).KeyDescendingFields[0] != 0;
            const bool forward = (column.FCalculationType == rcMin) != descending;
            TQUELDAExprToken* argument = column.FExpressionTokens->GetArgumentExpToken(0);
            for (bool have = forward ? master->FirstRecord() : master->LastRecord(); have;
                 have = forward ? master->NextRecord() : master->PriorRecord()) {
                EvaluateSourceExpression(*argument);
                if (argument->FIsNull)
                    continue;
                ForgetPlainColumns();
                FillResultRow(accumulated.data());
                break;
            }
            cursor.SelectIndex(sourceIndex);
        }
    } else {
        completed = RowLoop(
            [&](std::vector<std::uint8_t>& row) {
                if (!any)
                    accumulated = row;
                else
                    AccumulateGroupRow(row.data(), accumulated.data());
                any = true;
                return true;
            },
            false);
        if (!any)
            for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
                TQUELDAResultField& column = *FResultFields[i];
                if (column.FCalculationType != rcCount)
                    continue;
                TQUELDAExprToken zero;
                zero.FDataType = dtInteger;
                zero.SetDataSize(4);
                zero.FIsNull = false;
                PutValue(accumulated.data(), column.FResultNum, zero);
            }
    }
    if (!completed)
        return false;
    // Constant columns beside the aggregates: also without any source row.
    if (FHasExpressions)
        CalculateResultExpressions(accumulated.data());
    if (FHasAvgs || FHasStdDevs)
        FinishAverages(accumulated.data());
    if (FHasAggregateCalcs)
        CalculateAggregateExpressions(accumulated.data());
    writer.AppendRecord(accumulated.data());
    return true;
}

bool TQUELDAQueryManager::ExecuteIdentitySelect()
{
    TQUELDARecordWriter& writer = ResultWriter();
    std::vector<std::uint8_t> row(FResultCursor->RecordSize() + 1u, 0);
    writer.InitRecord(row.data());
    TQUELDAExprToken identity;
    identity.FDataType = dtInteger;
    identity.SetDataSize(4);
    const std::int32_t value = SessionManager()->SessionLastAutoInc();
    std::memcpy(identity.Value(), &value, 4);
    identity.FIsNull = false;
    PutValue(row.data(), 1, identity);
    writer.AppendRecord(row.data());
    return true;
}

// --- IN sub-select ---------------------------------------------------------------------------------------

ExprTreePtr TQUELDAQueryManager::PrepareSubSelectTree(TQUELDAExprToken& InNode, const void* RecordBuffer,
                                                      TQUELDAFieldValueSupplier* Supplier)
{
    TQUELDAExprToken* value = InNode.GetArgumentExpToken(0);
    if (!value || FResultFields.Count() == 0)
        return nullptr;
    const TQUELDAResultField& column = *FResultFields[0];
    auto condition = std::make_unique<TQUELDAExprToken>();
    condition->FTokenType = etBINARY;
    condition->FTokenOperator = eoEQ;
    condition->FTokenLiteral = "=";
    condition->FDataType = dtBoolean;
    condition->SetDataSize(2);
    condition->FLine = InNode.FLine;
    condition->FColumn = InNode.FColumn;
    // The sub-select's column on the left, as the result table holds it.
    auto field = std::make_unique<TQUELDAExprToken>();
    field->FTokenType = etFIELD;
    field->FTokenLiteral = column.FResultName;
    field->FFieldName = column.FResultName;
    field->FFieldNumber = column.FResultNum;
    field->FDataType = column.FResultDataType;
    field->FSubType = column.FResultSubType;
    field->SetDataSize(column.FResultDataSize);
    field->FDataDecimals = column.FResultDataDecimals;
    field->FUpperExpToken = condition.get();
    // The outer value on the right, as a value of the column's type that
    // keeps the outer expression for the next outer row. A value of
    // another type (2.5 against an INTEGER column, a longer text) keeps its
    // own and stands first: no index key is made from it, and each row is
    // compared with the value as it is.
    const bool columnType = kvx::sql::ConvertsWithoutLoss(*value, *field);
    ExprTreePtr outer = EvaluateConstantSubtree(columnType ? *field : *value, *value, RecordBuffer,
                                                static_cast<std::uint32_t>(FLocaleID), Supplier);
    if (ExpressionHasFields(value))
        outer->FParamExpToken = value;
    outer->FUpperExpToken = condition.get();
    const TQUELDAExprToken* subSelectSide = column.FExpressionTokens.get();
    condition->FCaseInsensitive = subSelectSide && IsCaseFunction(subSelectSide) && IsCaseFunction(value) &&
                                  OperationOf(subSelectSide->FTokenOperator) == OperationOf(value->FTokenOperator);
    condition->FLeftExpToken = columnType ? std::move(field) : std::move(outer);
    condition->FRightExpToken = columnType ? std::move(outer) : std::move(field);
    return condition;
}

void TQUELDAQueryManager::BuildSubSelectFilter(TQUELDAExprToken& InNode, const void* RecordBuffer,
                                               TQUELDAFieldValueSupplier* Supplier)
{
    TQUELDACursor& result = *FResultCursor;
    if (FSubSelectFilterHandle != 0 && FSubSelectInNode == &InNode) {
        result.ResetFilter(FSubSelectFilterHandle, static_cast<const std::uint8_t*>(RecordBuffer), false, Supplier);
        return;
    }
    if (FSubSelectFilterHandle != 0) {
        // Another IN node (a copy of the condition) reads this sub-select:
        // its values come from a different tree.
        const std::int32_t stale = FSubSelectFilterHandle;
        FSubSelectFilterHandle = 0;
        FSubSelectInNode = nullptr;
        result.DropFilter(stale);
    }
    ExprTreePtr condition = PrepareSubSelectTree(InNode, RecordBuffer, Supplier);
    if (!condition)
        return;
    std::int32_t handle = 0;
    result.AddFilter("", condition.release(), true, {}, true, true, false, false, handle);
    FSubSelectFilterHandle = handle;
    FSubSelectInNode = &InNode;
    if (GeneratePlan() && !FSubSelectPlanWritten) {
        FSubSelectPlanWritten = true;
        TQUELDAFilter& filter = *result.FindFilter(handle);
        AddPlanLine("Sub-Query Execution");
        AddPlanLine(ExecTitleRuler("Sub-Query Execution"));
        AddPlanLine("");
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(ExpressionToText(&InNode));
        AddPlanLine("");
        AddPlanLine(std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                    OptimizationLevelToStr(filter.FOptimizeLevel) + " and is estimated to cost " +
                    std::to_string(filter.Tokens() ? filter.Tokens()->FOptimizeCost : 0) +
                    " bytes per candidate row");
        AddPlanLine("");
    }
    result.ActivateFilter(handle);
}

bool TQUELDAQueryManager::SubSelectHasRows(TQUELDAExprToken& InNode, const void* RecordBuffer, std::uint32_t,
                                           TQUELDAFieldValueSupplier* Supplier)
{
    if (!FResultCursor || FResultFields.Count() == 0)
        return false;
    if (FCorrelated) {
        // The sub-select reads columns of the outer row: its result is made
        // again for this row, without plan lines or progress of its own.
        const bool quiet = FQuietRun;
        FQuietRun = true;
        kvx::TScopeGuard restore([&] { FQuietRun = quiet; });
        TQUELDACursor* resultSet = nullptr;
        ExecuteSelect(resultSet);
    }
    BuildSubSelectFilter(InNode, RecordBuffer, Supplier);
    return FResultCursor->RecordCount() > 0;
}

// --- Saving the result --------------------------------------------------------------------------------

void TQUELDAQueryManager::SaveSelectResult(const std::string& NewDatabaseName, const std::string& NewTableName,
                                           bool SendProgress)
{
    TQUELDACursor* cursor = FInPlaceResult ? MasterSourceTable()->FCursor : FResultCursor;
    if (!cursor || !cursor->IsOpen())
        ExecuteError("The statement has not been executed");
    cursor->CompletePendingRows();
    TQUELDASessionManager& session = *SessionManager();
    TQUELDADatabaseManager& own = *DatabaseManager();
    TQUELDADatabaseManager* target = nullptr;
    const std::string name = RemoveTrailingBackslashes(NormalizePathDelimiters(NewDatabaseName));
    if (name.empty())
        target = static_cast<TQUELDADatabaseManager*>(
            session.OpenDatabase(own.Name(), own.Directory(), own.KeepTablesOpen(), false, false));
    else if (IsMemoryDatabaseName(name)) {
        std::string path;
        session.DoGetPath("Memory", path);
        target = static_cast<TQUELDADatabaseManager*>(session.OpenDatabase("Memory", path, false, false, false));
    } else if (session.GetIsServer()) {
        // On a server the name is a configured database, not a folder.
        std::string path;
        session.DoGetPath(name, path);
        target = static_cast<TQUELDADatabaseManager*>(session.OpenDatabase(name, path, false, false, true));
    } else {
        target = static_cast<TQUELDADatabaseManager*>(session.OpenDatabase(name, name, false, false, false));
    }
    kvx::TScopeGuard release([&] {
        try {
            session.CloseDatabase(target, false);
        } catch (...) {
            // The copy's own error (if any) is the one to report.
        }
    });
    // The table is made or replaced as a whole: not inside a transaction
    // of its database.
    target->CheckTransaction(NewTableName);
    // On a server: the rights of making the table, or of replacing the one
    // of its name, in the target database, before anything is written.
    CheckEffectRights(*target, TableMakingEffect(target->TableExists(NewTableName, false, false)));
    TQUELDACursorDatabaseLink link(*target);
    std::function<void(std::uint16_t)> progress;
    if (SendProgress)
        progress = [this](std::uint16_t percent) { DoProgress(percent); };
    const std::string& dataExtension = GetEngineManager().Settings().DataExtension;
    const std::uint16_t step = std::max<std::uint16_t>(ProgressPercent(), 1);
    if (target->InMemory()) {
        // Nothing in memory outlives a crash: the copy takes the name in
        // place of a table of that name.
        const std::string scratch = RemoveFileExt(target->GetTempTableName(), dataExtension);
        try {
            CopyTable(*cursor, link, scratch, true, true, step, progress);
            if (target->TableExists(NewTableName, false, false))
                SwapInRewrittenTable(*target, NewTableName, *target, scratch, true);
            else
                target->RenameTable(scratch, *target, NewTableName, false);
        } catch (...) {
            try {
                if (target->TableExists(scratch, false, false))
                    target->DeleteTable(scratch);
            } catch (...) {
                // The copy's own error is the one to report.
            }
            throw;
        }
        return;
    }
    // The copy is made in a scratch folder of the target's and put in the
    // table's place by the safe swap, whether a table of the name exists
    // or not: its note is the commit point. Before it a failure or a crash
    // leaves the table as it was, or none, and no table of another name
    // (the scratch folder and the files staged for the swap go with the
    // next opening); after it the table is the saved result. What is told
    // names the table.
    try {
        TQUELDAScratchDatabase scratch(*target, NewTableName);
        TQUELDACursorDatabaseLink scratchLink(scratch.Database());
        const std::string scratchName = RemoveFileExt(scratch.Database().GetTempTableName(), dataExtension);
        CopyTable(*cursor, scratchLink, scratchName, true, true, step, progress, NewTableName);
        TQUELDATableSwapHold hold(*target, NewTableName);
        SwapInRewrittenTable(*target, NewTableName, scratch.Database(), scratchName, true);
    } catch (const EQUELDAEngineError& e) {
        if (e.ErrorTableName() == NewTableName)
            throw;
        // A failure of the scratch folder, of its table or of a lock file
        // is told of the table the result was to be saved to.
        RaiseAsErrorOfTable(e, e.ErrorDatabaseName(), NewTableName);
    }
}
