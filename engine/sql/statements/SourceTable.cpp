// Source tables: naming (table, database and correlation name) as the
// statement parsers set it.
#include "engine/sql/statements/SourceTable.h"

#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/storage/btree/PageSearch.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/filters/Filter.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

TQUELDASourceTable::TQUELDASourceTable(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

bool TQUELDASourceTable::TextSearch(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                                    std::int32_t valueLength, const char* words, std::int32_t wordsLength)
{
    return FCursor && FCursor->TextSearch(fieldNumber, fieldName, words, wordsLength, value, valueLength);
}

std::int32_t TQUELDASourceTable::TextOccurs(std::uint16_t fieldNumber, const std::string& fieldName,
                                            const char* value, std::int32_t valueLength, const char* words,
                                            std::int32_t wordsLength)
{
    return FCursor ? FCursor->TextOccurs(fieldNumber, fieldName, words, wordsLength, value, valueLength) : 0;
}

std::int32_t TQUELDASourceTable::LastAutoIncID()
{
    return FCursor ? FCursor->LastAutoIncID() : 0;
}

TQUELDASourceTable::~TQUELDASourceTable()
{
    Close();
}

bool TQUELDASourceTable::IsOpen() const
{
    return FCursor != nullptr && FCursor->IsOpen();
}

void TQUELDASourceTable::SetTableName(const std::string& Value)
{
    if (IsOpen())
        return;
    const std::string name = NormalizePathDelimiters(Value);
    if (name == FTableName)
        return;
    const std::string extension = GetEngineManager().Settings().DataExtension;
    TQUELDADatabaseManager* database = FQueryManager ? FQueryManager->DatabaseManager() : nullptr;
    const bool onServer = database != nullptr && database->SessionManager().GetIsServer();
    if (IsPathName(name)) {
        FTableName = ExtractFileBaseName(name, extension);
        const std::size_t slash = name.find_last_of("/:");
        const std::string directory = name.substr(0, slash + 1);
        if (onServer)
            FDatabaseName = StripBackslashes(directory);
        else if (IsMemoryDatabaseName(directory))
            FDatabaseName = "Memory";
        else
            FDatabaseName = RemoveTrailingBackslash(directory);
    } else {
        FTableName = RemoveFileExt(name, extension);
        if (database == nullptr)
            FDatabaseName.clear();
        else if (onServer)
            FDatabaseName = database->Name();
        else if (database->InMemory())
            FDatabaseName = "Memory";
        else
            FDatabaseName = database->Directory();
    }
    if (FAliasName.empty())
        FAliasName = FTableName;
}

void TQUELDASourceTable::SetAliasName(const std::string& Value)
{
    if (IsOpen() || Value == FAliasName)
        return;
    FAliasName = Value;
}

// --- Opening ---------------------------------------------------------------------------------

namespace {

TQUELDADatabaseManager& SourceDatabaseOf(TQUELDASessionDatabase* database)
{
    return static_cast<TQUELDADatabaseManager&>(*database);
}

constexpr std::uint16_t kSourceEndOfTable = 8706;
constexpr std::uint16_t kSourceBeginOfTable = 8705;

// A join and the joins below its target, each target once (a re-rooting
// may have left the join graph with a cycle).
void CollectJoinTree(const TQUELDAJoin& Join, std::vector<const TQUELDAJoin*>& Tree)
{
    std::vector<const TQUELDAJoin*> pending{&Join};
    while (!pending.empty()) {
        const TQUELDAJoin* join = pending.back();
        pending.pop_back();
        if (std::any_of(Tree.begin(), Tree.end(),
                        [join](const TQUELDAJoin* seen) { return seen->FTargetTable == join->FTargetTable; }))
            continue;
        Tree.push_back(join);
        for (const auto& below : join->FTargetTable->FJoins)
            pending.push_back(below.get());
    }
}

// Whether the condition reads a column of one of the tables.
bool ReadsAnyOf(const TQUELDAExprToken* Condition, const std::vector<const TQUELDASourceTable*>& Tables)
{
    if (!Condition || Tables.empty())
        return false;
    if (Condition->FTokenType == etFIELD &&
        std::find(Tables.begin(), Tables.end(), Condition->FDataSource) != Tables.end())
        return true;
    if (ReadsAnyOf(Condition->FLeftExpToken.get(), Tables) || ReadsAnyOf(Condition->FRightExpToken.get(), Tables))
        return true;
    return std::any_of(Condition->FArgumentExpTokens.begin(), Condition->FArgumentExpTokens.end(),
                       [&Tables](const ExprTreePtr& argument) { return ReadsAnyOf(argument.get(), Tables); });
}

} // namespace

void TQUELDASourceTable::Open(bool WantLive)
{
    if (IsOpen())
        return;
    TQUELDADatabaseManager& own = *FQueryManager->DatabaseManager();
    TQUELDASessionManager& session = own.SessionManager();
    if (session.GetIsServer()) {
        std::string path;
        session.DoGetPath(FDatabaseName, path);
        FDatabaseManager =
            &SourceDatabaseOf(session.OpenDatabase(FDatabaseName, path, own.KeepTablesOpen(), false, true));
        FQueryManager->CheckStatementRights(*FDatabaseManager);
    } else if (FDatabaseName == "Memory") {
        std::string path;
        session.DoGetPath("Memory", path);
        FDatabaseManager =
            &SourceDatabaseOf(session.OpenDatabase("Memory", path, own.KeepTablesOpen(), false, false));
    } else if (FDatabaseName.empty() || FDatabaseName == own.Directory() || FDatabaseName == own.Name()) {
        FDatabaseManager = &SourceDatabaseOf(
            session.OpenDatabase(own.Name(), own.Directory(), own.KeepTablesOpen(), false, false));
    } else {
        FDatabaseManager = &SourceDatabaseOf(
            session.OpenDatabase(FDatabaseName, FDatabaseName, own.KeepTablesOpen(), false, false));
    }
    FDatabaseLink = std::make_unique<TQUELDACursorDatabaseLink>(*FDatabaseManager);
    FCursor = new TQUELDACursor(*FDatabaseLink);
    try {
        FCursor->SetTableName(FTableName);
        FCursor->SetReadOnly(!WantLive);
        FCursor->SetExclusive(FExclusive);
        FCursor->SetSourceTable(true);
        FCursor->OpenCursor();
        ++FQueryManager->FSourceTablesOpened;
        FRecordSize = FCursor->RecordSize();
        FCurRecordBuffer.assign(FRecordSize, 0);
        // A local cursor's opening stood it before its first record: the
        // first read takes it from there without standing it there again.
        if (FCursor->IsRemote() || FLookupCondition || FRangeJoin) {
            FirstRecord();
        } else {
            FEndOfTable = false;
            FBeginOfTable = false;
            ReadOne(true);
        }
    } catch (...) {
        Close();
        throw;
    }
}

void TQUELDASourceTable::CloseCursor()
{
    if (!FCursor)
        return;
    try {
        FCursor->CloseCursor();
    } catch (...) {
        // Closing a source table has no caller to report to.
    }
}

void TQUELDASourceTable::Close()
{
    FJoins.clear();
    FInsertWriter.reset();
    if (FCursor) {
        CloseCursor();
        delete FCursor;
        FCursor = nullptr;
    }
    FDatabaseLink.reset();
    if (FDatabaseManager) {
        TQUELDADatabaseManager* database = FDatabaseManager;
        FDatabaseManager = nullptr;
        try {
            database->SessionManager().CloseDatabase(database, false);
        } catch (...) {
            // Released even when closing fails.
        }
    }
}

std::uint16_t TQUELDASourceTable::FindField(const std::string& FieldName) const
{
    if (!FCursor || FieldName.empty())
        return 0;
    const TQUELDAFieldDefinition* logical = FCursor->FindFieldDefinitionByName(FieldName);
    if (!logical)
        return 0;
    const TQUELDAFieldDefinition* field = FCursor->StoredFieldDefinitionOf(*logical);
    return field ? field->FieldNum : 0;
}

// --- Joins --------------------------------------------------------------------------------------

void TQUELDASourceTable::AddJoin(TQUELDAJoinType NewJoinType, ExprTreePtr Condition,
                                 TQUELDASourceTable* NewTargetTable)
{
    for (auto& join : FJoins)
        if (join->FTargetTable == NewTargetTable && (join->FJoinType == NewJoinType || join->FJoinType == jtNone)) {
            join->AddJoinTokens(NewJoinType, std::move(Condition));
            return;
        }
    FJoins.push_back(std::make_unique<TQUELDAJoin>(this, NewJoinType, std::move(Condition), NewTargetTable));
}

bool TQUELDASourceTable::IsJoinedTo(TQUELDAJoinType JoinType, const TQUELDASourceTable* Target) const
{
    return GetJoin(JoinType, Target) != nullptr;
}

TQUELDAJoin* TQUELDASourceTable::GetJoin(TQUELDAJoinType JoinType, const TQUELDASourceTable* Target) const
{
    for (const auto& join : FJoins)
        if (join->FJoinType == JoinType && join->FTargetTable == Target)
            return join.get();
    return nullptr;
}

void TQUELDASourceTable::BumpJoinOrders()
{
    for (auto& join : FJoins)
        if (join->FJoinType != jtNone) {
            join->FTargetTable->FJoinOrder = static_cast<std::uint16_t>(FJoinOrder + 1);
            join->FTargetTable->BumpJoinOrders();
        }
}

std::int32_t TQUELDASourceTable::GetJoinPosition(const TQUELDAJoin* Join) const
{
    // What the join and the joins below its target read: a table that a
    // join of this table reaches stands on its row only once that join
    // came first.
    std::vector<const TQUELDAJoin*> below;
    CollectJoinTree(*Join, below);
    std::int32_t position = 0;
    for (std::size_t i = 0; i < FJoins.size(); ++i) {
        std::vector<const TQUELDAJoin*> tree;
        CollectJoinTree(*FJoins[i], tree);
        std::vector<const TQUELDASourceTable*> reached;
        for (const TQUELDAJoin* join : tree)
            reached.push_back(join->FTargetTable);
        const bool reads = std::any_of(below.begin(), below.end(), [&reached](const TQUELDAJoin* join) {
            return ReadsAnyOf(join->FJoinTokens.get(), reached) || ReadsAnyOf(join->FOperandTokens.get(), reached) ||
                   ReadsAnyOf(join->FTargetTable->FJoinScanTokens.get(), reached);
        });
        if (reads || Join->DependsUpon(FJoins[i]->FTargetTable))
            position = static_cast<std::int32_t>(i) + 1;
    }
    return position;
}

void TQUELDASourceTable::ReduceJoins()
{
    for (auto& join : FJoins)
        if (join->FJoinTokens)
            join->ReduceJoinExpression();
}

void TQUELDASourceTable::BuildJoinFilters()
{
    // The tables reached by the joins so far: a later join whose tree reads
    // one of them depends on their rows, not on this table's alone.
    std::vector<const TQUELDASourceTable*> earlier;
    for (auto& join : FJoins) {
        join->BuildJoinFilter();
        join->FTargetTable->FNullLimit = join->FOperandLimit;
        std::vector<const TQUELDAJoin*> tree;
        CollectJoinTree(*join, tree);
        join->FReadsEarlierJoins = false;
        for (const TQUELDAJoin* below : tree)
            if (ReadsAnyOf(below->FJoinTokens.get(), earlier) || ReadsAnyOf(below->FOperandTokens.get(), earlier) ||
                ReadsAnyOf(below->FTargetTable->FJoinScanTokens.get(), earlier))
                join->FReadsEarlierJoins = true;
        for (const TQUELDAJoin* below : tree)
            earlier.push_back(below->FTargetTable);
    }
}

void TQUELDASourceTable::ResetJoinFilters()
{
    for (auto& join : FJoins)
        join->ResetJoinFilter();
}

void TQUELDASourceTable::AddJoinScanTokens(ExprTreePtr Condition)
{
    AppendAndCondition(FJoinScanTokens, std::move(Condition));
}

// --- Reading one table ------------------------------------------------------------------------

bool TQUELDASourceTable::PassesJoinScan()
{
    if (!FJoinScanTokens)
        return true;
    EvaluateExpression(*FJoinScanTokens, nullptr, static_cast<std::uint32_t>(FQueryManager->LocaleID()),
                       &FQueryManager->SourceRowSupplier());
    return !FJoinScanTokens->FIsNull && (FJoinScanTokens->Value()[0] | FJoinScanTokens->Value()[1]) != 0;
}

void TQUELDASourceTable::SetScanTest(std::function<bool()> Test)
{
    FScanTest = std::move(Test);
    FScanVerdict = TQUELDAScanVerdict::Untested;
    FRefusedPassed = 0;
    if (!FScanTest) {
        FCursorScanTest = nullptr;
        return;
    }
    FCursorScanTest = [this](const std::uint8_t* record) {
        FTestRecord = record;
        kvx::TScopeGuard done([this] { FTestRecord = nullptr; });
        return FScanTest();
    };
}

bool TQUELDASourceTable::ReadOne(bool Forward)
{
    FRangeKeyDone = false;
    FScanVerdict = TQUELDAScanVerdict::Untested;
    // The test is asked where nothing else of this table decides on the
    // row first (a join's key range or scan condition).
    const bool tested = Forward && FScanTest && !FRangeJoin && !FJoinScanTokens;
    for (;;) {
        // Between two records every join's reads stop when the statement
        // is cancelled (the server's stop, its client gone, its bounds).
        QUELDACheckCancel();
        // The key's run ends where the index's next entry leaves the key:
        // told from the index page, the record after the run is not read.
        // The look costs about a third of a record read, so a long run asks
        // at its 1st, 2nd, 4th, 8th ... step only and reads at most one
        // record past its end.
        const std::uint32_t step = ++FRangeSteps;
        if (Forward && FRangeJoin && !FRangeKey.empty() && (step & (step - 1)) == 0 &&
            FCursor->NextEntryLeavesKey(FRangeKey.data(), FRangeKeyLength)) {
            FEndOfTable = true;
            return false;
        }
        std::int32_t passed = 0;
        const std::uint16_t code =
            tested    ? FCursor->GetNextRecordTested(FCurRecordBuffer.data(), FCursorScanTest, FScanVerdict, &passed)
            : Forward ? FCursor->GetNextRecord(FCurRecordBuffer.data())
                      : FCursor->GetPriorRecord(FCurRecordBuffer.data());
        FQueryManager->FSourceRecordsRead += passed;
        FRefusedPassed += passed;
        if (code == 0)
            ++FQueryManager->FSourceRecordsRead;
        if (code == kSourceEndOfTable || code == kSourceBeginOfTable || code != 0 || !InRangeKey()) {
            (Forward ? FEndOfTable : FBeginOfTable) = true;
            FScanVerdict = TQUELDAScanVerdict::Untested;
            return false;
        }
        // A refused row stands read (the caller counts it) but not copied in.
        if (FScanVerdict == TQUELDAScanVerdict::Rejected)
            return true;
        if (TQUELDACursor::GetRecordStatus(FCurRecordBuffer.data()) != 0)
            continue;
        if (PassesRangeCondition() && PassesJoinScan())
            return true;
    }
}

// --- Reading as a join target through an index ----------------------------------------------------

void TQUELDASourceTable::SetRangeKey(const TQUELDAExprToken& Constant)
{
    // Sized once: the key is made anew for every source row.
    if (FRangeKey.size() != QUELDAKeyBufferSize)
        FRangeKey.resize(QUELDAKeyBufferSize);
    // A NULL value reads the blank keys (its flag byte); the condition
    // decides as it does for the filter of such a value.
    FRangeValueSize = 0;
    const bool hasKey = FCursor->ConstantToKey(&Constant, FRangeKey.data());
    FRangeKeyLength = hasKey ? KeyCompareLength(FCursor->KeyInfo(), 1, 0) : std::uint16_t{1};
    // The key stands for the value whole where the value has the column's
    // integer type: the equality holds exactly for the records of the key.
    const std::uint8_t type = FRangeJoin != nullptr ? FRangeJoin->FRangeKeyType : std::uint8_t{dtNone};
    FRangeKeyExact = hasKey && type != dtNone && Constant.FDataType == type &&
                     Constant.FValueBufferSize >= FCursor->KeyInfo().KeyFieldDefinitions[0]->DataSize;
    if (FRangeKeyExact)
        KeepRangeValue(Constant.Value());
}

void TQUELDASourceTable::SetRangeKeyValue(const std::uint8_t* Value)
{
    if (FRangeKey.size() != QUELDAKeyBufferSize)
        FRangeKey.resize(QUELDAKeyBufferSize);
    // As a constant's key: only the key's own bytes cleared.
    const TQUELDAKeyInfo& info = FCursor->KeyInfo();
    const TQUELDAFieldDefinition& field = *info.KeyFieldDefinitions[0];
    std::memset(FRangeKey.data(), 0, std::max<std::size_t>(FCursor->KeySize(), 1));
    FRangeKey[0] = 1;
    QUELDAFieldValueToKey(field.DataType, field.SubType, field.DataSize, Value, FRangeKey.data(), info.LocaleID,
                          info.KeyCaseInsensitive);
    FRangeKeyLength = KeyCompareLength(info, 1, 0);
    FRangeKeyExact = true;
    KeepRangeValue(Value);
}

void TQUELDASourceTable::KeepRangeValue(const std::uint8_t* Value)
{
    // An integer's key is its value's bytes in another order: a record of
    // the key holds the value's bytes themselves, told without building
    // its key.
    const TQUELDAFieldDefinition& field = *FCursor->KeyInfo().KeyFieldDefinitions[0];
    FRangeValueSize = 0;
    if (!kvx::IsPseudoField(field) && field.DataSize <= FRangeValue.size() &&
        field.Offset + 1u + field.DataSize <= FCurRecordBuffer.size()) {
        std::memcpy(FRangeValue.data(), Value, field.DataSize);
        FRangeValueSize = field.DataSize;
        FRangeValueOffset = field.Offset;
    }
}

std::uint8_t* TQUELDASourceTable::RangeWorkKey()
{
    if (FRangeWorkKey.size() != QUELDAKeyBufferSize)
        FRangeWorkKey.resize(QUELDAKeyBufferSize);
    std::memset(FRangeWorkKey.data(), 0, FCursor->KeySize());
    return FRangeWorkKey.data();
}

bool TQUELDASourceTable::InRangeKey()
{
    if (!FRangeJoin)
        return true;
    if (FRangeKey.empty())
        return false;
    if (FRangeValueSize != 0) {
        const std::uint8_t* field = FCurRecordBuffer.data() + FRangeValueOffset;
        return field[0] != 0 && std::memcmp(field + 1, FRangeValue.data(), FRangeValueSize) == 0;
    }
    std::uint8_t* key = RangeWorkKey();
    FCursor->GetKeyValues(FCurRecordBuffer.data(), key);
    return FCursor->CompareKeys(FRangeKey.data(), key, FRangeKeyLength) == 0;
}

bool TQUELDASourceTable::PassesRangeCondition()
{
    if (!FRangeJoin || FRangeKeyExact)
        return true;
    // The key only narrows the records down: the join's whole condition
    // decides (exact text compares, further conditions on the target).
    TQUELDAExprToken& condition = *FCursor->FindFilter(FRangeJoin->FJoinFilterHandle)->Tokens();
    EvaluateExpression(condition, FCurRecordBuffer.data(), static_cast<std::uint32_t>(FCursor->LocaleID()),
                       &FCursor->ExprLink());
    return !condition.FIsNull && (condition.Value()[0] | condition.Value()[1]) != 0;
}

bool TQUELDASourceTable::FirstRangeRecord()
{
    // The nearest key at or after the key's low end; beyond the last key
    // the cursor stands on the last record, which then lies below the key.
    FRangeKeyDone = false;
    FScanVerdict = TQUELDAScanVerdict::Untested;
    if (FRangeKey.empty()) {
        // No source row gave a key yet: nothing of this table belongs to it.
        FEndOfTable = true;
        return false;
    }
    FRangeSteps = 0;
    // A key of every byte (one field of a unique index) is its own low end.
    const std::uint8_t* low = FRangeKey.data();
    if (FRangeKeyLength < FCursor->KeySize()) {
        std::uint8_t* filled = RangeWorkKey();
        std::memcpy(filled, FRangeKey.data(), FCursor->KeySize());
        FillKeyLow(FCursor->KeyInfo(), filled, FRangeKeyLength);
        low = filled;
    }
    // A key of several records reads the next ones with its first where
    // they lie near each other in the file.
    const bool single = FRangeJoin->FRangeUnique && FRangeKeyLength > 1;
    FCursor->SetKeyRunReadAhead(single ? 0 : FRangeKeyLength);
    // Lookups whose keys ascend do not come back to a record they passed:
    // read past a full cache, they leave the blocks it holds where they are
    // and take no buffer from it each.
    bool ascending = false;
    if (single && FRangeKeyLength <= FLastLookupKey.size()) {
        const std::uint8_t* key = FRangeKey.data();
        const std::uint8_t* last = FLastLookupKey.data();
        ascending = FLastLookupLength == FRangeKeyLength &&
                    (kvx::KeysCompareAsBytes(FCursor->KeyInfo()) ? std::memcmp(key, last, FRangeKeyLength)
                                                                 : FCursor->CompareKeys(key, last, FRangeKeyLength)) > 0;
        std::memcpy(FLastLookupKey.data(), key, FRangeKeyLength);
        FLastLookupLength = FRangeKeyLength;
    } else {
        FLastLookupLength = 0;
    }
    FCursor->SetLookupPastCache(ascending);
    TQUELDAIndexSearch search(*FCursor);
    search.SetSingleRecord(single);
    search.Find(true, low, 0, true, 0, FCurRecordBuffer.data());
    if (FCursor->RecordCount() != 0)
        ++FQueryManager->FSourceRecordsRead;
    if (FCursor->RecordCount() == 0 || !InRangeKey()) {
        FEndOfTable = true;
        return false;
    }
    if (TQUELDACursor::GetRecordStatus(FCurRecordBuffer.data()) == 0 && PassesRangeCondition() && PassesJoinScan()) {
        // The key's only record: a unique key's, or one whose index entry
        // the search found last of its key (the entry after it, in the
        // search's copy of the leaf, holds another key). The next read of
        // the key then ends without a look at the index.
        FRangeKeyDone = (FRangeJoin->FRangeUnique && FRangeKeyLength > 1) ||
                        FCursor->PositionNextLeavesKey(FRangeKey.data(), FRangeKeyLength);
        return true;
    }
    return ReadOne(true);
}

bool TQUELDASourceTable::LastRangeRecord()
{
    // The last record of the key: walked up to from its first one.
    std::vector<std::uint8_t> last(FCursor->BookmarkSize(), 0);
    bool any = false;
    for (bool have = FirstRangeRecord(); have; have = ReadOne(true)) {
        FCursor->GetBookmark(last.data());
        any = true;
    }
    FEndOfTable = false;
    if (!any) {
        FBeginOfTable = true;
        return false;
    }
    FCursor->SetToBookmark(last.data(), false);
    FCursor->GetCurrentRecord(FCurRecordBuffer.data(), false);
    return true;
}

void TQUELDASourceTable::SetKeyLookup(std::uint8_t IndexPos, ExprTreePtr Condition)
{
    FLookupIndexPos = IndexPos;
    FLookupCondition = std::move(Condition);
}

void TQUELDASourceTable::ClearKeyLookup()
{
    FLookupCondition.reset();
}

bool TQUELDASourceTable::FirstLookupRecord()
{
    FScanVerdict = TQUELDAScanVerdict::Untested;
    // The key holds one record at most: whatever is read next ends.
    FEndOfTable = true;
    FBeginOfTable = true;
    TQUELDACursor& cursor = *FCursor;
    const std::uint8_t previous = cursor.IndexPos();
    cursor.SelectIndex(FLookupIndexPos);
    kvx::TScopeGuard back([&cursor, previous] { cursor.SelectIndex(previous); });
    const TQUELDAKeyInfo& info = cursor.KeyInfo();
    if (info.KeyFieldDefinitions[0] == nullptr)
        return false;
    // The range the filter of the equality would read: from the constant's
    // key, its low and high ends filled as the filter fills them.
    const TQUELDAFieldDefinition& def = *info.KeyFieldDefinitions[0];
    TQUELDAKeyBuffer begin{};
    TQUELDAKeyBuffer end{};
    if (!cursor.ConstantToKey(FLookupCondition->FRightExpToken.get(), begin.data()))
        return false;
    cursor.BuildRangeKeys(eoEQ, def.DataType, false, false, end.data(), begin.data(), 0, GetFieldKeySize(def));
    TQUELDAIndexSearch search(cursor);
    search.SetSingleRecord(true);
    search.Find(true, begin.data(), 0, true, 0, FCurRecordBuffer.data());
    if (cursor.RecordCount() == 0)
        return false;
    std::uint8_t* key = RangeWorkKey();
    cursor.GetKeyValues(FCurRecordBuffer.data(), key);
    if (cursor.CompareKeys(key, begin.data(), info.KeySize) < 0 || cursor.CompareKeys(key, end.data(), info.KeySize) > 0)
        return false;
    if (TQUELDACursor::GetRecordStatus(FCurRecordBuffer.data()) != 0)
        return false;
    ++FQueryManager->FSourceRecordsRead;
    FEndOfTable = false;
    FBeginOfTable = false;
    return true;
}

bool TQUELDASourceTable::FirstRecord()
{
    FEndOfTable = false;
    FBeginOfTable = false;
    FNullsBelow = 0;
    if (FLookupCondition)
        return FirstLookupRecord();
    if (FRangeJoin)
        return FirstRangeRecord();
    FCursor->SetToBegin();
    return ReadOne(true);
}

bool TQUELDASourceTable::LastRecord()
{
    FEndOfTable = false;
    FBeginOfTable = false;
    FNullsBelow = 0;
    if (FLookupCondition)
        return FirstLookupRecord();
    if (FRangeJoin)
        return LastRangeRecord();
    FCursor->SetToEnd();
    return ReadOne(false);
}

bool TQUELDASourceTable::NextRecord()
{
    FBeginOfTable = false;
    if (FLookupCondition) {
        FEndOfTable = true;
        return false;
    }
    if (FRangeKeyDone) {
        FRangeKeyDone = false;
        FEndOfTable = true;
        return false;
    }
    return ReadOne(true);
}

bool TQUELDASourceTable::PriorRecord()
{
    FEndOfTable = false;
    if (FLookupCondition) {
        FBeginOfTable = true;
        return false;
    }
    return ReadOne(false);
}

bool TQUELDASourceTable::RefreshRecord()
{
    if (FLookupCondition)
        return FirstLookupRecord();
    return ReadOne(true);
}

// --- Reading joined rows -----------------------------------------------------------------------

bool TQUELDASourceTable::InitializeJoins(bool StopAtFirstFailure)
{
    bool all = true;
    for (std::size_t i = 0; i < FJoins.size(); ++i) {
        if (FJoins[i]->InitializeJoin() || (all && StartJoinOnLaterRows(i)))
            continue;
        all = false;
        if (StopAtFirstFailure)
            break;
    }
    return all;
}

bool TQUELDASourceTable::StartJoinOnLaterRows(std::size_t Index)
{
    TQUELDAJoin& join = *FJoins[Index];
    if (!join.FReadsEarlierJoins)
        return false;
    while (PriorJoinReadNext(static_cast<std::int32_t>(Index)))
        if (join.InitializeJoin())
            return true;
    return false;
}

bool TQUELDASourceTable::FirstRecordRead()
{
    // At the end, the joins start from this table's row of NULLs: an outer
    // join's target without a match keeps it, and the joins below it are
    // read for that row (NextJoinedRowOfNulls).
    const auto atEnd = [this] {
        if (FQueryManager->MasterSourceTable() != this)
            StartRowOfNulls(FNullLimit);
        return false;
    };
    if (!FirstRecord())
        return atEnd();
    if (FJoins.empty())
        return true;
    for (;;) {
        if (InitializeJoins(false))
            return true;
        if (!NextRecord())
            return atEnd();
    }
}

bool TQUELDASourceTable::LastRecordRead()
{
    if (!LastRecord()) {
        if (!FJoins.empty())
            InitializeJoins(false);
        return false;
    }
    if (FJoins.empty())
        return true;
    for (;;) {
        if (InitializeJoins(false))
            return true;
        if (!PriorRecord())
            return false;
    }
}

bool TQUELDASourceTable::NextRecordRead()
{
    if (FJoins.empty())
        return NextRecord();
    if (PriorJoinReadNext(static_cast<std::int32_t>(FJoins.size())))
        return true;
    for (;;) {
        if (!NextRecord())
            return false;
        if (InitializeJoins(true))
            return true;
    }
}

bool TQUELDASourceTable::PriorRecordRead()
{
    if (FJoins.empty())
        return PriorRecord();
    if (PriorJoinReadPrior(static_cast<std::int32_t>(FJoins.size())))
        return true;
    for (;;) {
        if (!PriorRecord())
            return false;
        if (InitializeJoins(true))
            return true;
    }
}

bool TQUELDASourceTable::PriorJoinReadNext(std::int32_t Position)
{
    if (Position <= 0)
        return false;
    TQUELDAJoin& join = *FJoins[static_cast<std::size_t>(Position - 1)];
    TQUELDASourceTable& target = *join.FTargetTable;
    if (target.FEndOfTable) {
        if (target.NextJoinedRowOfNulls())
            return true;
    } else {
        while (target.NextRecordRead())
            if (join.OperandPasses())
                return true;
    }
    // The target restarts for the rows now current before it: its filter
    // is evaluated anew, since its condition may read any of them; where it
    // reads them and finds no row, the joins before it turn on.
    while (PriorJoinReadNext(Position - 1)) {
        if (join.InitializeJoin())
            return true;
        if (!join.FReadsEarlierJoins)
            return false;
    }
    return false;
}

bool TQUELDASourceTable::NextJoinedRowOfNulls()
{
    // The joins below started from the row of NULLs (FirstRecordRead at
    // the end): each of their further rows joins that row as well, as SQL
    // evaluates a later ON over the row an outer join made without a match.
    // Joins that stand as NULL with it have no further row (InitializeJoin
    // stands them as NULL again where the joins before them turn on).
    return !FJoins.empty() && PriorJoinReadNext(static_cast<std::int32_t>(FJoins.size()));
}

void TQUELDASourceTable::StartRowOfNulls(std::uint16_t Limit)
{
    FNullsBelow = Limit;
    if (!FJoins.empty())
        InitializeJoins(false);
}

void TQUELDASourceTable::StandWithoutMatch()
{
    FEndOfTable = true;
    FScanVerdict = TQUELDAScanVerdict::Untested;
    StartRowOfNulls(FNullLimit);
}

bool TQUELDASourceTable::PriorJoinReadPrior(std::int32_t Position)
{
    if (Position <= 0)
        return false;
    TQUELDAJoin& join = *FJoins[static_cast<std::size_t>(Position - 1)];
    if (!join.FTargetTable->FBeginOfTable && !join.FTargetTable->FEndOfTable && join.FTargetTable->PriorRecordRead())
        return true;
    if (!PriorJoinReadPrior(Position - 1))
        return false;
    const bool found = join.FTargetTable->LastRecordRead();
    return found || join.FJoinType == jtLeftOuter;
}

bool TQUELDASourceTable::RefreshRecordRead()
{
    if (!RefreshRecord()) {
        InitializeJoins(false);
        return false;
    }
    if (FJoins.empty())
        return true;
    for (;;) {
        if (InitializeJoins(true))
            return true;
        if (!NextRecord())
            return false;
    }
}
