// Database manager: life cycle, the sorted list of open table managers, and
// creating, opening, closing, renaming, deleting, testing and listing the
// tables of the database.
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableNotes.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/text/Strings.h"
#include "engine/storage/maintenance/Leftovers.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/maintenance/ScratchDatabase.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <pthread.h>

namespace {

// A kept result table that nothing was written to since it was emptied
// (the result of a merged query whose rows went to the merge in memory):
// its headers are the cleared ones and written, its cache holds no block.
// Emptying it again would change nothing but its headers' stamps.
bool KeptTableStillEmpty(TQUELDATableManager& tm)
{
    // Both files must be open with no dirty header, no cached block and no queued write before the
    // headers say anything about the table. A single queued write would mean that the file is
    // about to change, so the answer is then false and KeepResultTable takes the full emptying
    // instead.
    TQUELDADataFile& data = tm.DataFile();
    TQUELDAIndexFile& index = tm.IndexFile();
    if (!data.IsOpen() || !index.IsOpen() || data.HeaderDirty() || index.HeaderDirty() || data.BufferCount() != 0 ||
        index.BufferCount() != 0 || data.QueuedWriteCount() != 0 || index.QueuedWriteCount() != 0)
        return false;
    // These are the values of a table without rows: the next record at the end of the file is 1,
    // nothing is on the free lists, and every root page equals a value-initialized array. One row
    // added and deleted again leaves RecordCount at 0 but not NextEndingRecord at 1, so such a
    // table does not count as still empty.
    const TQUELDADataHeader& d = data.GetHeader();
    const TQUELDAIndexHeader& i = index.GetHeader();
    return d.NextFreeRecord == 0 && d.NextEndingRecord == 1 && d.LastRecordID == 0 && d.LastAutoIncID == 0 &&
           d.RecordCount == 0 && i.NextFreePage == 0 && i.NextEndingPage == 1 &&
           i.RootPages == decltype(i.RootPages){} && i.DataRootPages == decltype(i.DataRootPages){};
}

// The first five digits of the thread's number: the start of the names of
// its temporary tables. Taken once per thread (a system call each time
// otherwise) and again in a forked child, whose names must differ from the
// parent's: each process keeps its own half-written files apart.
thread_local std::string tTempNamePrefix;

void ForgetTempNamePrefix()
{
    // A forked child has just the thread that called fork, and the handler runs in it, so clearing
    // this one thread-local string is enough for the whole child.
    tTempNamePrefix.clear();
}

const std::string& TempNamePrefix()
{
    // The handler is registered once per process, by the first thread that gets here. Should the
    // registration fail, the flag stays false and the prefix is worked out on each call, so that a
    // child still does not use its parent's.
    static const bool forgetInChild = [] { return ::pthread_atfork(nullptr, nullptr, ForgetTempNamePrefix) == 0; }();
    // The number is cut to 32 bits and widened to 64 before std::abs, since the smallest 32-bit
    // value has no positive counterpart in 32 bits. Thread 1234567 gives "12345"; -2147483648
    // gives "21474".
    if (tTempNamePrefix.empty() || !forgetInChild)
        tTempNamePrefix =
            std::to_string(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(CurrentThreadID()))))
                .substr(0, 5);
    return tTempNamePrefix;
}

// The limit applies to database names in the constructor and to table keys in TableKey, counted in
// bytes. Two table names that agree in their first 60 bytes therefore have the same key and count
// as one table.
constexpr std::size_t MaxTableNameLength = 60;

} // namespace

TQUELDADatabaseManager::TQUELDADatabaseManager(TQUELDASessionManager& Owner, const std::string& NewName,
                                               const std::string& NewDirectory)
    : FSessionManager(Owner), FName(NewName.substr(0, MaxTableNameLength)), FDirectory(NewDirectory)
{
    // A remote database gets neither a lock manager nor any recovery here. For a local one the
    // lock manager must be open first, because it tells whether the database is read-only, and the
    // recovery steps below change the folder.
    if (!IsRemote()) {
        FLockManager = std::make_unique<TQUELDADatabaseLockManager>(*this, EngineManager().FileServices(),
                                                                    EngineManager().Settings());
        FLockManager->Open();
        FReadOnly = FLockManager->ReadOnly();
        if (!FReadOnly && !InMemory()) {
            // The recovery steps report through ReportLeftAlone, which keeps each text until
            // SetEventHandlers supplies a log handler.
            const TQUELDANoteReport report = [this](const std::string& text) { ReportLeftAlone(text); };
            try {
                // Engine errors are swallowed for this step alone. An exception of the steps after
                // it leaves the constructor, and the database is then not opened.
                QUELDASafeSwap::RecoverFolder(FDirectory, ProperDatabaseName(), report);
            } catch (const EQUELDAEngineError&) {
                // Left for the next opener of a table (SafeSwap.h).
            }
            QUELDATableNotes::RecoverFolder(FDirectory, report);
            QUELDAFinishLeftovers(*this);
            QUELDARemoveStaleScratchFolders(FDirectory);
        }
    }
}

TQUELDADatabaseManager::~TQUELDADatabaseManager()
{
    // Reset comes first, while the tables are still there for the rollback. No exception may leave
    // a destructor, so all of them end here.
    try {
        Reset(false);
    } catch (...) {
        // A failed rollback leaves the files as they were.
    }
    // These three containers refer to table managers that the list below owns, so they are emptied
    // before the tables are destroyed.
    FTransactionTableManagers.clear();
    FKeptResultTables.clear();
    FResultTables.clear();
    while (!FTableManagers.empty()) {
        // The address leaves the member set before its table is destroyed, so PositionOf does not
        // take a destroyed table for a member.
        FTableMembers.erase(FTableManagers.back().get());
        FTableManagers.pop_back();
    }
    FParkedTables.clear();
    // The lock manager goes after the open and the parked tables, so it outlives every table
    // manager of this database.
    FLockManager.reset();
}

TQUELDADatabaseFactory TQUELDADatabaseManager::Factory()
{
    return [](TQUELDASessionManager& session, const std::string& name, const std::string& directory) {
        return std::make_unique<TQUELDADatabaseManager>(session, name, directory);
    };
}

TQUELDAEngineManager& TQUELDADatabaseManager::EngineManager() const
{
    return FSessionManager.EngineManager();
}

void TQUELDADatabaseManager::DecUseCount()
{
    // The count stops at zero, so a surplus call changes nothing.
    if (FUseCount > 0)
        --FUseCount;
}

void TQUELDADatabaseManager::SetRemoteInfo(std::int32_t RemoteID, bool ReadOnly)
{
    FRemoteID = RemoteID;
    FReadOnly = ReadOnly;
}

void TQUELDADatabaseManager::Reset(bool ResetCursors)
{
    // The flag stands for the whole reset and is taken back on both ways out, by return and by
    // exception. A new early return in between would leave it set.
    FResetting = true;
    try {
        FCallbackDatabaseObject.reset();
        if (!IsRemote() && FInTransaction)
            RollbackTransaction(true);
        // A copy: a statement's reset may close tables of this database.
        const std::vector<TQUELDADatabaseStatement*> statements = FStatementManagers;
        for (TQUELDADatabaseStatement* statement : statements)
            statement->Reset();
        // Locks are released after the rollback and the statements' resets, so both still run
        // under them.
        if (ResetCursors)
            ReleaseLocks();
    } catch (...) {
        FResetting = false;
        throw;
    }
    FResetting = false;
}

void TQUELDADatabaseManager::ReleaseLocks()
{
    // Goes over the open tables of the sorted list; parked tables are not visited.
    for (auto& tm : FTableManagers) {
        tm->UnlockAll(false);
        tm->UnlockAllSemaphores();
    }
}

void TQUELDADatabaseManager::AddStatementManager(TQUELDADatabaseStatement* StatementManager)
{
    // A null or already listed statement is ignored. Each statement thus stands in the list once,
    // Reset reaches it once, and one RemoveStatementManager is enough to take it out.
    if (StatementManager && std::find(FStatementManagers.begin(), FStatementManagers.end(), StatementManager) ==
                                FStatementManagers.end())
        FStatementManagers.push_back(StatementManager);
}

void TQUELDADatabaseManager::RemoveStatementManager(TQUELDADatabaseStatement* StatementManager)
{
    auto found = std::find(FStatementManagers.begin(), FStatementManagers.end(), StatementManager);
    if (found == FStatementManagers.end())
        return;
    // The entry goes before the session is told, so a call back into this method for the same
    // statement finds nothing and returns. The session hears nothing of a statement that was not
    // listed.
    FStatementManagers.erase(found);
    FSessionManager.DoRemoveStatementManager(StatementManager);
}

void TQUELDADatabaseManager::SetEventHandlers(const TQUELDADatabaseEventHandlers& Handlers)
{
    OnSteppedProgress = Handlers.SteppedProgress;
    OnLog = Handlers.Log;
    // Replays the texts that ReportLeftAlone kept while there was no log handler. With two kept
    // and FLeftAloneLogged at 0, both are logged and the counter ends at 2, so setting handlers
    // again repeats neither. Without a log handler the counter stays and the texts wait on.
    if (OnLog)
        for (; FLeftAloneLogged < FLeftAlone.size(); ++FLeftAloneLogged)
            OnLog(FLeftAlone[FLeftAloneLogged]);
}

bool TQUELDADatabaseManager::InMemory() const
{
    return IsMemoryDatabaseName(FName);
}

std::string TQUELDADatabaseManager::ProperDatabaseName() const
{
    // A server and a remote client name the database by its name, a local engine by its folder.
    // The errors raised in this class take their database name from here, so on a server they do
    // not show the folder.
    if (IsRemote() || FSessionManager.GetIsServer())
        return FName;
    return RemoveTrailingBackslash(FDirectory);
}

void TQUELDADatabaseManager::ListTableNames(std::vector<std::string>& TableNameList)
{
    // Cleared before the search, so the caller's old names are gone even when the search raises an
    // error.
    TableNameList.clear();
    if (IsRemote()) {
        RemoteListTableNames(TableNameList);
        return;
    }
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    EngineManager().FileServices().Files.GetFileNames(InMemory(), FDirectory + "*" + s.DataExtension, false, false,
                                                      TableNameList);
}

void TQUELDADatabaseManager::CheckNotReadOnly(const std::string& TableName) const
{
    // A server tells its client a database is read-only also where the
    // user may only not write rows there: whether he may make, rename or
    // delete a table the server decides by his rights, as for the SQL
    // statements that do the same.
    if (FReadOnly && !IsRemote())
        EngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = TableName});
}

// --- The sorted list of table managers ------------------------------------------------

std::string_view TQUELDADatabaseManager::TableKey(std::string_view TableName, bool IsTemporary) const
{
    // Every step takes a part of the name: the sorted list is searched
    // with a key per probe, and none of them is copied.
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    // The result is a view into TableName and is valid just as long as the caller's text. With the
    // data extension .dat, " Orders.dat " becomes "Orders"; for a temporary table the temporary
    // extension is taken off as well. The second trim removes blanks that stood before the
    // extension, and the cut to the longest name comes last.
    std::string_view name = ExtractFileBaseNameView(kvx::TrimSpaces(TableName), s.DataExtension);
    if (IsTemporary)
        name = RemoveFileExtView(name, s.DataTempExtension);
    return kvx::TrimSpaces(name).substr(0, MaxTableNameLength);
}

std::string TQUELDADatabaseManager::BaseTableName(const std::string& TableName, bool IsTemporary) const
{
    // An owned copy of the key, for callers that keep it longer than the name they passed.
    return std::string(TableKey(TableName, IsTemporary));
}

std::string_view TQUELDADatabaseManager::KeyOf(const TQUELDATableManager& TableManager) const
{
    // Kept by the table manager: every probe of the sorted list's search
    // and every parked table passed asks for it.
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    return TableManager.ListKey(s.DataExtension, s.DataTempExtension, [&] {
        return TableKey(TableManager.GetTableName(), TableManager.Temporary());
    });
}

bool TQUELDADatabaseManager::FindTableManagerPos(std::string_view Key, std::size_t& Pos) const
{
    // A binary search that needs the list sorted by key under CompareTextAnsi. On a match Pos is
    // that table, not necessarily the first of several with the same key; otherwise it is the
    // place where the key belongs. Looking for D among A, C, E: mid 1 is C, so low becomes 2; mid
    // 2 is E, so high becomes 2; Pos is 2 and the answer false.
    std::size_t low = 0;
    std::size_t high = FTableManagers.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        const int c = CompareTextAnsi(KeyOf(*FTableManagers[mid]), Key);
        if (c == 0) {
            Pos = mid;
            return true;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    Pos = low;
    return false;
}

TQUELDATableManager* TQUELDADatabaseManager::FindTableManager(const std::string& TableName, bool IsTemporary) const
{
    std::size_t pos = 0;
    // IsTemporary decides just how the name is cut down to its key. The found table's own
    // Temporary flag is not compared, so the result can be a table of either kind that has this
    // key.
    return FindTableManagerPos(TableKey(TableName, IsTemporary), pos) ? FTableManagers[pos].get() : nullptr;
}

std::size_t TQUELDADatabaseManager::PositionOf(const TQUELDATableManager* TableManager) const
{
    // The address is looked up before the table is touched, so a pointer to a table that has left
    // the list is not followed. The list's size stands for "not found", and callers compare with
    // it.
    if (FTableMembers.count(TableManager) == 0)
        return FTableManagers.size();
    // A table of the list is found among those of its key; were the list
    // out of order, by a walk.
    const std::string_view key = KeyOf(*TableManager);
    // lower_bound is used rather than FindTableManagerPos because several tables may share a key
    // and the walk must begin at the first. With keys A, B, B, C and the second B wanted, it
    // starts at 1, passes that table and returns 2.
    const auto first = std::lower_bound(FTableManagers.begin(), FTableManagers.end(), key,
                                        [this](const std::unique_ptr<TQUELDATableManager>& tm, std::string_view k) {
                                            return CompareTextAnsi(KeyOf(*tm), k) < 0;
                                        });
    for (auto it = first; it != FTableManagers.end() && CompareTextAnsi(KeyOf(**it), key) == 0; ++it)
        if (it->get() == TableManager)
            return static_cast<std::size_t>(it - FTableManagers.begin());
    for (std::size_t i = 0; i < FTableManagers.size(); ++i)
        if (FTableManagers[i].get() == TableManager)
            return i;
    return FTableManagers.size();
}

void TQUELDADatabaseManager::InsertTableManager(std::unique_ptr<TQUELDATableManager> TableManager)
{
    std::size_t pos = 0;
    // The answer is not needed: Pos is a valid place either way. A table with an equal key goes in
    // front of the one found, which keeps the list sorted.
    FindTableManagerPos(KeyOf(*TableManager), pos);
    FTableMembers.insert(TableManager.get());
    FTableManagers.insert(FTableManagers.begin() + static_cast<std::ptrdiff_t>(pos), std::move(TableManager));
    // The largest number of tables open at once is remembered and not lowered here; CloseTable
    // takes it into account when it limits the parked tables.
    FMostTablesOpen = std::max(FMostTablesOpen, FTableManagers.size());
}

std::unique_ptr<TQUELDATableManager> TQUELDADatabaseManager::ExtractTableManager(
    const TQUELDATableManager* TableManager)
{
    // Hands the table's ownership to the caller, or nullptr when it is not in the list. Dropping
    // the returned pointer destroys the table.
    const std::size_t pos = PositionOf(TableManager);
    if (pos == FTableManagers.size())
        return nullptr;
    std::unique_ptr<TQUELDATableManager> taken = std::move(FTableManagers[pos]);
    FTableManagers.erase(FTableManagers.begin() + static_cast<std::ptrdiff_t>(pos));
    // Every other container or member here that refers to the table forgets it now, since the
    // caller may destroy it at once. A new member that holds table pointers must be cleared here
    // as well.
    FTableMembers.erase(taken.get());
    if (FHandedOver == taken.get())
        FHandedOver = nullptr;
    ForgetResultTable(taken.get());
    std::erase(FTransactionTableManagers, taken.get());
    return taken;
}

void TQUELDADatabaseManager::CountClientUse(TQUELDATableManager& TableManager, bool IsResultSet, bool IsSourceTable,
                                            bool Add)
{
    // The use is counted when both flags are equal: an ordinary opening (neither) or a result set
    // that is also a source table (both). OpenTable and CloseTable must pass the same flags for
    // one use, or the count drifts.
    if (IsResultSet != IsSourceTable)
        return;
    if (Add)
        TableManager.IncClientUseCount();
    else
        TableManager.DecClientUseCount();
}

// --- Tables ----------------------------------------------------------------------------

TQUELDATableManager* TQUELDADatabaseManager::CreateTable(
    const std::string& NewTableName, std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
    std::uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
    const std::string& NewDescription, std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
    std::int32_t NewLastAutoIncID, std::span<const TQUELDAFieldDefinition> FieldDefinitions,
    std::uint8_t NumberOfIndexes, const TQUELDAIndexDefinitionSlots& IndexDefinitions, bool IsTemporary,
    bool UseTemporaryFlag, bool IsResultSet)
{
    // Refuses before anything is touched, so a table in use and a parked one stay as they were.
    CheckTableReplaceable(NewTableName, IsTemporary);
    const auto create = [&](TQUELDATableManager& tm) {
        tm.CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
                       NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, FieldDefinitions,
                       NumberOfIndexes, IndexDefinitions, UseTemporaryFlag, IsResultSet);
    };
    // A parked manager belongs to the files that are about to be replaced, so it goes before the
    // new ones are made.
    if (!IsTemporary)
        DropParkedTable(NewTableName);
    if (TQUELDATableManager* existing = FindTableManager(NewTableName, IsTemporary)) {
        // An idle table kept open: its files go before they are replaced.
        existing->CloseTable(true, true);
        existing->SetExclusive(true);
        existing->SetTemporary(IsTemporary);
        existing->SetReadOnly(false);
        // The manager is used again at its place in the list, so its address stays valid and the
        // list needs no sorting.
        create(*existing);
        return existing;
    }
    auto tm = std::make_unique<TQUELDATableManager>(*this);
    tm->SetTableName(NewTableName);
    tm->SetExclusive(true);
    tm->SetTemporary(IsTemporary);
    create(*tm);
    TQUELDATableManager* created = tm.get();
    // The new table enters the list after its creation succeeded. When the creation throws, the
    // manager is destroyed and the list is as before. The plain pointer is taken first because the
    // move empties tm.
    InsertTableManager(std::move(tm));
    return created;
}

void TQUELDADatabaseManager::CheckTableReplaceable(const std::string& TableName, bool IsTemporary)
{
    CheckNotReadOnly(TableName);
    // A table open here or changed in the running transaction is in use,
    // which is no matter of rights: "already in use", naming it.
    if (TQUELDATableManager* existing = FindTableManager(TableName, IsTemporary))
        if (existing->UseCount() > 0 || existing->TableInTransaction())
            EngineManager().RaiseError(
                QUELDA_TABLEOPEN, {.DatabaseName = ProperDatabaseName(), .TableName = existing->ProperTableName()});
}

void TQUELDADatabaseManager::HandOverCreatedTable(TQUELDATableManager& TableManager)
{
    // One table at a time can be waiting for its opening; an earlier one that nobody opened is
    // closed first. A table that is not temporary, or one of a remote database, leaves nothing
    // waiting.
    ReleaseHandOver();
    FHandedOver = TableManager.Temporary() && !IsRemote() ? &TableManager : nullptr;
}

void TQUELDADatabaseManager::ReleaseHandOver()
{
    if (FHandedOver == nullptr)
        return;
    auto* tm = const_cast<TQUELDATableManager*>(FHandedOver);
    // Cleared before the close, so that nothing reached from CloseTable sees the table as still
    // waiting and releases it a second time.
    FHandedOver = nullptr;
    CloseTable(tm, false, false, false, false);
}

// --- Kept result tables ----------------------------------------------------------

bool TQUELDADatabaseManager::TResultTableShape::operator==(const TResultTableShape& Other) const
{
    if (NumberOfIndexes != Other.NumberOfIndexes || LocaleID != Other.LocaleID || PageSize != Other.PageSize ||
        BlobBlockSize != Other.BlobBlockSize || UserMajorVersion != Other.UserMajorVersion ||
        UserMinorVersion != Other.UserMinorVersion || Description != Other.Description || Fields != Other.Fields ||
        Indexes[QUELDAFullTextIndexPos] != Other.Indexes[QUELDAFullTextIndexPos])
        return false;
    // Slots 0 up to and including NumberOfIndexes count: with two indexes these are 0, 1 and 2.
    // What stands in later slots is ignored, except the full-text slot, which is compared above
    // whatever the number of indexes.
    for (std::size_t i = 0; i <= NumberOfIndexes && i < Indexes.size(); ++i)
        if (Indexes[i] != Other.Indexes[i])
            return false;
    return true;
}

void TQUELDADatabaseManager::ForgetResultTable(const TQUELDATableManager* TableManager)
{
    const auto note = FResultTables.find(TableManager);
    if (note == FResultTables.end())
        return;
    // FKeptResultTables holds the note's address, so the note must leave that list before it is
    // erased. For the same reason FResultTables has to be a container whose elements do not move
    // when others come and go.
    if (note->second.Kept)
        UnkeepResultTable(note->second);
    FResultTables.erase(note);
}

void TQUELDADatabaseManager::UnkeepResultTable(TResultTableNote& Note)
{
    // The note itself stays in FResultTables, so the table can be kept again after its next use.
    Note.Kept = false;
    std::erase(FKeptResultTables, &Note);
}

void TQUELDADatabaseManager::NoteResultTable(TQUELDATableManager& TableManager, TResultTableShape Shape)
{
    // A table has one note at most. An older one is dropped even when the table gets no new one
    // below, so a note cannot outlive the conditions it was made under.
    ForgetResultTable(&TableManager);
    if (IsRemote() || !TableManager.Temporary() || TableManager.Encrypted() || TableManager.BlobFieldCount() > 0)
        return;
    TResultTableNote& note = FResultTables[&TableManager];
    note.Table = &TableManager;
    note.Shape = std::move(Shape);
    // KeepResultTable compares these versions at the close; a table whose definitions changed
    // meanwhile no longer has the noted shape and is closed instead.
    note.DataVersion = TableManager.DataFile().DefinitionsVersion();
    note.IndexVersion = TableManager.IndexFile().DefinitionsVersion();
    note.Bounds = TableBounds();
    // The number grows with each note and orders FKeptResultTables from the oldest note to the
    // newest.
    note.Order = ++FNextResultNote;
}

std::array<std::int64_t, 10> TQUELDADatabaseManager::TableBounds() const
{
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    // TakeKeptResultTable compares the ten settings as one array. A table made under other
    // settings is not handed out, so a changed setting takes effect with the next result table.
    // Another setting added here needs the array's size raised wherever it is declared.
    return {s.TempTableMemory,   s.TempTableWriteRun,  s.MaxDataBufferSize, s.MaxDataBufferCount,
            s.MaxIndexBufferSize, s.MaxIndexBufferCount, s.MaxBlobBufferSize, s.MaxBlobBufferCount,
            s.ScanReadSize,       s.WriteRunSize};
}

TQUELDATableManager* TQUELDADatabaseManager::TakeKeptResultTable(const TResultTableShape& Shape)
{
    if (FInTransaction || FKeptResultTables.empty())
        return nullptr;
    const std::array<std::int64_t, 10> bounds = TableBounds();
    // Searched from the back, so the most recently noted table that fits is taken. Tables that do
    // not fit are passed over and stay kept.
    for (auto it = FKeptResultTables.rbegin(); it != FKeptResultTables.rend(); ++it) {
        TResultTableNote& note = **it;
        TQUELDATableManager& tm = *note.Table;
        if (tm.TableInTransaction() || note.Bounds != bounds || !(note.Shape == Shape))
            continue;
        // Off the kept list before the hand-over: HandOverCreatedTable may close an earlier table,
        // which can itself be kept and push the oldest one out. The table chosen here must not be
        // that one.
        UnkeepResultTable(note);
        // From here on it is like a table just created. It still has its one use from
        // KeepResultTable, which OpenTable then takes over without opening the files again.
        HandOverCreatedTable(tm);
        return &tm;
    }
    return nullptr;
}

void TQUELDADatabaseManager::DropKeptResultTables()
{
    // The tables are collected first because ForgetResultTable takes entries out of the very list
    // being read.
    std::vector<TQUELDATableManager*> kept;
    for (const TResultTableNote* n : FKeptResultTables)
        kept.push_back(n->Table);
    for (TQUELDATableManager* tm : kept)
        ForgetResultTable(tm);
    // With their notes gone, CloseTable cannot keep these tables and really closes them. The flags
    // (result set, not a source table) make CountClientUse do nothing, since the client's use was
    // given back when the table was kept.
    for (TQUELDATableManager* tm : kept)
        CloseTable(tm, true, true, false, false);
}

std::size_t TQUELDADatabaseManager::KeptResultTableCount() const
{
    return FKeptResultTables.size();
}

bool TQUELDADatabaseManager::KeepResultTable(TQUELDATableManager& TableManager, bool IsResultSet, bool IsSourceTable)
{
    const auto found = FResultTables.find(&TableManager);
    if (found == FResultTables.end())
        return false;
    TResultTableNote& note = found->second;
    TQUELDATableManager& tm = TableManager;
    // The one use must be that of the caller who is closing, and the table must still be the
    // private, temporary, BLOB-free one that was noted, its files wholly in memory. If one
    // condition fails, the note is dropped and CloseTable goes on as for any other table.
    if (note.Kept || FInTransaction || tm.UseCount() != 1 || !tm.IsOpen() || tm.TableInTransaction() ||
        !tm.Temporary() || !tm.Exclusive() || tm.BlobFieldCount() > 0 ||
        tm.DataFile().DefinitionsVersion() != note.DataVersion ||
        tm.IndexFile().DefinitionsVersion() != note.IndexVersion || !tm.FilesHeldInMemory()) {
        ForgetResultTable(&tm);
        return false;
    }
    try {
        // As a new execution empties its result (EmptyTable): the headers
        // cleared, the files cut back to them. A table still empty only
        // gives up its cache's areas, as the emptying would.
        if (KeptTableStillEmpty(tm)) {
            tm.FreeBuffers(true, false, false);
        } else {
            tm.EmptyTable();
            tm.FlushBuffers(false, true, true, false, false);
        }
        tm.UnlockAll(false);
        tm.UnlockAllSemaphores();
    } catch (...) {
        // Closed and deleted as any result table.
        ForgetResultTable(&tm);
        return false;
    }
    // The client's use ends here although the table stays open with its use count at 1; that
    // remaining use is the one a later OpenTable takes over.
    CountClientUse(tm, IsResultSet, IsSourceTable, false);
    note.Kept = true;
    // Read again after the emptying, so that the next close compares with the table as it is now.
    note.DataVersion = tm.DataFile().DefinitionsVersion();
    note.IndexVersion = tm.IndexFile().DefinitionsVersion();
    // Inserted by the note's number, not by the time of keeping: a note of order 5 goes between 3
    // and 7. The front is thus the oldest note, which the limit below drops first.
    FKeptResultTables.insert(std::upper_bound(FKeptResultTables.begin(), FKeptResultTables.end(), &note,
                                              [](const TResultTableNote* a, const TResultTableNote* b) {
                                                  return a->Order < b->Order;
                                              }),
                             &note);
    if (FKeptResultTables.size() > MaxKeptResultTables) {
        TQUELDATableManager* dropped = FKeptResultTables.front()->Table;
        // Without its note the dropped table is not kept again by the nested CloseTable. It may be
        // the very table just kept, if its note is the oldest; true is still the right answer
        // then, as it has been closed and the caller has nothing left to do.
        ForgetResultTable(dropped);
        CloseTable(dropped, true, true, false, false);
    }
    return true;
}

TQUELDATableManager* TQUELDADatabaseManager::OpenTable(const std::string& ExistingTableName,
                                                       const std::string& ExistingErrorTableName, bool IsExclusive,
                                                       bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                                       bool IsSystemOpen, bool DoHeaderChecks)
{
    if (FHandedOver != nullptr) {
        TQUELDATableManager* tm = FindTableManager(ExistingTableName, IsTemporary);
        // FHandedOver is not null here, so the first comparison also rules out a table that was
        // not found, and tm may be used after it. The opening must want the table exclusive and
        // temporary, and the creation's use must be its only one.
        if (tm == FHandedOver && !IsSystemOpen && IsExclusive && IsTemporary && tm->UseCount() == 1 &&
            tm->IsOpen()) {
            // The creation's use becomes this opening's.
            FHandedOver = nullptr;
            tm->SetErrorTableName(ExistingErrorTableName);
            CountClientUse(*tm, IsResultSet, IsSourceTable, true);
            return tm;
        }
        // Not taken: the table is closed as after any creation.
        ReleaseHandOver();
    }
    if (TQUELDATableManager* tm = FindTableManager(ExistingTableName, IsTemporary)) {
        // A system opening of a listed table just borrows the manager: no use is counted, and its
        // mode stays as it is.
        if (IsSystemOpen)
            return tm;
        if (tm->UseCount() > 0 || tm->TableInTransaction() || FKeepTablesOpen) {
            // Held alone by another session of this database (a DROP
            // INDEX, an exclusive cursor), or wanted alone while open:
            // in use, naming the table.
            if ((tm->Exclusive() || IsExclusive) && (tm->UseCount() > 0 || !tm->TableInTransaction()))
                EngineManager().RaiseError(QUELDA_TABLEOPEN,
                                           {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
            // A further use of an open table keeps the mode it was opened in. A table without
            // users that merely waits for the end of a transaction comes here too, even when
            // wanted exclusively.
            tm->OpenTable(false, DoHeaderChecks);
            CountClientUse(*tm, IsResultSet, IsSourceTable, true);
            return tm;
        }
        // Nobody uses the table, so it may take the mode of this opening before its files are
        // opened.
        tm->SetExclusive(IsExclusive);
        tm->SetTemporary(IsTemporary);
        tm->OpenTable(false, DoHeaderChecks);
        CountClientUse(*tm, IsResultSet, IsSourceTable, true);
        // A table opened during an unrestricted transaction joins it at once; result sets stay
        // outside.
        if (FInTransaction && !FRestrictedTransaction && !IsResultSet)
            tm->StartTransaction();
        return tm;
    }
    // A parked table serves an opening of the mode it was parked in (shared
    // or exclusive) when its files are as it left them
    // (TQUELDATableManager::OpenTable); any other opening drops it.
    std::unique_ptr<TQUELDATableManager> tm = IsTemporary ? nullptr : TakeParkedTable(ExistingTableName);
    // The parked manager is destroyed before another one is made, so two managers do not hold the
    // same table's files during the opening.
    if (tm && (IsExclusive != tm->Exclusive() || IsSystemOpen))
        tm.reset();
    if (!tm)
        tm = std::make_unique<TQUELDATableManager>(*this);
    // Set for a parked manager as well: the caller may write the name differently, and the error
    // table's name belongs to each opening.
    tm->SetTableName(ExistingTableName);
    tm->SetErrorTableName(ExistingErrorTableName);
    tm->SetExclusive(IsExclusive);
    tm->SetTemporary(IsTemporary);
    tm->SetReadOnly(FReadOnly);
    tm->OpenTable(IsSystemOpen, DoHeaderChecks);
    if (!IsSystemOpen)
        CountClientUse(*tm, IsResultSet, IsSourceTable, true);
    if (FInTransaction && !FRestrictedTransaction && !IsResultSet)
        tm->StartTransaction();
    TQUELDATableManager* opened = tm.get();
    // Inserted last: if the opening or the start of the transaction throws, the manager is
    // destroyed and the list never saw it.
    InsertTableManager(std::move(tm));
    return opened;
}

void TQUELDADatabaseManager::CloseTable(TQUELDATableManager* ExistingTableManager, bool FreeIfTemporary,
                                        bool IsResultSet, bool IsSourceTable, bool IsSystemOpen)
{
    if (ExistingTableManager == nullptr || PositionOf(ExistingTableManager) == FTableManagers.size())
        EngineManager().RaiseError(
            QUELDA_OSENOENT,
            {.DatabaseName = ProperDatabaseName(),
             .TableName = ExistingTableManager != nullptr ? ExistingTableManager->ProperTableName() : std::string()});
    TQUELDATableManager& tm = *ExistingTableManager;
    // A noted result table may stay open for the next query instead of being closed. The test for
    // empty spares the usual close the search, and system closes do not come this way.
    if (!IsSystemOpen && !FResultTables.empty() && KeepResultTable(tm, IsResultSet, IsSourceTable))
        return;
    // Mirrors the system opening: the client count is left alone, because OpenTable did not raise
    // it.
    if (IsSystemOpen) {
        tm.CloseTable(FreeIfTemporary, true);
        if (tm.UseCount() == 0 && !tm.TableInTransaction())
            ExtractTableManager(&tm);
        return;
    }
    if (tm.UseCount() > 0)
        tm.CloseTable(FreeIfTemporary, false);
    // The table leaves the list when it has no use left, no running transaction needs it and
    // tables are not kept open; an exclusive one goes even then, since keeping it would shut
    // others out.
    if (tm.UseCount() == 0 && !tm.TableInTransaction() && (!FKeepTablesOpen || tm.Exclusive())) {
        std::unique_ptr<TQUELDATableManager> taken = ExtractTableManager(&tm);
        // If the manager parked itself in its close, it moves to the parked tables. Otherwise it
        // is destroyed at the end of this block, and its client count no longer matters.
        if (taken && taken->Parked()) {
            CountClientUse(*taken, IsResultSet, IsSourceTable, false);
            FParkedTables.push_back(std::move(taken));
            // The limit is the larger of MaxParkedTables and the most tables ever open at once,
            // but at most ParkedTablesBound. If these were 8, 20 and 64, the limit would be 20.
            // The front is the table parked longest ago.
            if (FParkedTables.size() > std::min(std::max(MaxParkedTables, FMostTablesOpen), ParkedTablesBound))
                FParkedTables.erase(FParkedTables.begin());
        }
    } else {
        CountClientUse(tm, IsResultSet, IsSourceTable, false);
    }
}

bool TQUELDADatabaseManager::MayParkTables() const
{
    // Tables can be parked in a local, writable database on disk whose lock manager exists, and
    // not while tables are kept open anyway.
    return !FKeepTablesOpen && !FReadOnly && !IsRemote() && !InMemory() && FLockManager != nullptr;
}

std::unique_ptr<TQUELDATableManager> TQUELDADatabaseManager::TakeParkedTable(const std::string& TableName)
{
    if (FParkedTables.empty())
        return nullptr;
    const std::string_view key = TableKey(TableName, false);
    for (auto it = FParkedTables.begin(); it != FParkedTables.end(); ++it) {
        // Only keys of one length can be the same (the case map is byte
        // for byte).
        const std::string_view parked = KeyOf(**it);
        if (parked.size() == key.size() && CompareTextAnsi(parked, key) == 0) {
            std::unique_ptr<TQUELDATableManager> taken = std::move(*it);
            // The manager was moved out before, so this removes an empty pointer and the table
            // lives on with the caller.
            FParkedTables.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void TQUELDADatabaseManager::DropParkedTable(const std::string& TableName)
{
    // Destroys the parked manager, if there is one; with none this resets a null pointer.
    TakeParkedTable(TableName).reset();
}

void TQUELDADatabaseManager::CloseUnusedTables()
{
    // Parked tables are not in the sorted list, and kept result tables still have one use, so the
    // loop below would reach neither.
    DropParkedTables();
    DropKeptResultTables();
    // Runs from the back, so a removal does not shift the tables still to be visited. The index is
    // checked again because a close may shorten the list by more than one.
    for (std::size_t i = FTableManagers.size(); i-- > 0;) {
        if (i < FTableManagers.size() && FTableManagers[i]->UseCount() == 0)
            CloseTable(FTableManagers[i].get(), true, false, false, false);
    }
}

void TQUELDADatabaseManager::CloseKeptTable(TQUELDATableManager& TableManager)
{
    if (!FKeepTablesOpen)
        return;
    // The flag is off just for this close, so that the table's files are really closed, and is set
    // again on both ways out. RenameTable and DeleteTable need this before they touch the files.
    FKeepTablesOpen = false;
    try {
        TableManager.CloseTable(true, true);
    } catch (...) {
        FKeepTablesOpen = true;
        throw;
    }
    FKeepTablesOpen = true;
}

void TQUELDADatabaseManager::RenameTable(const std::string& ExistingTableName,
                                         TQUELDADatabaseManager& NewDatabaseManager,
                                         const std::string& NewTableName, bool BackupExtensions)
{
    CheckNotReadOnly(ExistingTableName);
    // The new name is a table of the target database: a folder part is
    // refused as an unknown database, never cut down to the name's end.
    {
        // With the delimiters made uniform, one search finds a folder part: "sub/Orders" is
        // refused naming "sub". For "/Orders" the part before the delimiter is empty, so the
        // delimiter itself is named; "." and ".." are refused as they stand.
        const std::string name = NormalizePathDelimiters(kvx::TrimSpaces(NewTableName));
        const std::size_t delimiter = name.find_last_of("/:");
        if (delimiter != std::string::npos || name == "." || name == "..") {
            std::string folder = delimiter == std::string::npos ? name : name.substr(0, delimiter);
            if (folder.empty())
                folder = name.substr(0, delimiter + 1);
            EngineManager().RaiseError(QUELDA_REMOTENODB, {.DatabaseName = folder});
        }
    }
    // A table of the new name stays as it is: the rename is refused naming
    // it. The table itself under another case of its name is no other
    // table; backup names replace older backups.
    if (!BackupExtensions && !IsRemote()) {
        const std::string newBase = NewDatabaseManager.BaseTableName(NewTableName, false);
        const bool itself = NewDatabaseManager.Directory() == Directory() &&
                            CompareTextAnsi(TableKey(ExistingTableName, false), newBase) == 0;
        if (!itself && NewDatabaseManager.TableExists(NewTableName, false, false))
            EngineManager().RaiseError(QUELDA_TABLEEXISTS,
                                       {.DatabaseName = NewDatabaseManager.ProperDatabaseName(), .TableName = newBase});
    }
    // Parked managers of both names go first, as the files under the old and the new name are
    // about to change.
    DropParkedTable(ExistingTableName);
    NewDatabaseManager.DropParkedTable(NewTableName);
    if (TQUELDATableManager* tm = FindTableManager(ExistingTableName)) {
        if (tm->UseCount() > 0)
            EngineManager().RaiseError(QUELDA_OSEACCES,
                                       {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
        CloseKeptTable(*tm);
        // Out of the list while its name changes: the list is sorted by key, and a new name in the
        // old place would break the binary search.
        std::unique_ptr<TQUELDATableManager> taken = ExtractTableManager(tm);
        bool durable = true;
        try {
            durable = taken->RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
        } catch (...) {
            // The rename failed, so the table goes back under its old name, which it still has.
            InsertTableManager(std::move(taken));
            throw;
        }
        taken->SetTableName(NewTableName);
        InsertTableManager(std::move(taken));
        // Raised after the list is in order again, so the error leaves the manager consistent with
        // the renamed files.
        if (!durable)
            RaiseNotDurable(ExistingTableName);
        return;
    }
    // A table that is not open is renamed through a manager on the stack, which never enters the
    // list.
    TQUELDATableManager temporary(*this);
    temporary.SetTableName(ExistingTableName);
    if (!temporary.RenameTable(NewDatabaseManager, NewTableName, BackupExtensions))
        RaiseNotDurable(ExistingTableName);
}

void TQUELDADatabaseManager::RaiseNotDurable(const std::string& TableName)
{
    // The change is made and stays: a caller must not do it again.
    EngineManager().RaiseFileError(QUELDA_NOTDURABLE, {.DatabaseName = ProperDatabaseName(), .TableName = TableName});
}

void TQUELDADatabaseManager::DeleteTable(const std::string& ExistingTableName)
{
    CheckNotReadOnly(ExistingTableName);
    DropParkedTable(ExistingTableName);
    if (TQUELDATableManager* tm = FindTableManager(ExistingTableName)) {
        if (tm->UseCount() > 0)
            EngineManager().RaiseError(QUELDA_OSEACCES,
                                       {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
        CloseKeptTable(*tm);
        const bool durable = tm->DeleteTable();
        // The returned pointer is dropped at once, which destroys the table, so tm must not be
        // used after this line; the error below therefore takes the name from the argument. When
        // DeleteTable throws, the manager stays in the list.
        ExtractTableManager(tm);
        if (!durable)
            RaiseNotDurable(ExistingTableName);
        return;
    }
    TQUELDATableManager temporary(*this);
    temporary.SetTableName(ExistingTableName);
    if (!temporary.DeleteTable())
        RaiseNotDurable(ExistingTableName);
}

bool TQUELDADatabaseManager::TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary)
{
    const std::string base = BaseTableName(SearchTableName, IsTemporary);
    // The open tables are asked first, which needs no file access; with OpenOnly the answer ends
    // there.
    if (FindTableManager(base, IsTemporary) != nullptr)
        return true;
    if (OpenOnly)
        return false;
    if (IsRemote())
        return RemoteTableExists(SearchTableName);
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    const std::string fileName = FDirectory + base + (IsTemporary ? s.DataTempExtension : s.DataExtension);
    const int status = EngineManager().FileServices().Files.FileStatus(fileName, InMemory());
    // A negative status is a failed query, not a missing file. It is raised, so that a caller does
    // not take an unreadable folder for one without the table.
    if (status < 0)
        EngineManager().RaiseFileError(OSErrorToEngineError(),
                                       {.DatabaseName = ProperDatabaseName(), .TableName = SearchTableName});
    // A link under the data file's name is no table (someone else put it
    // there): creating the table names it (11048) instead of finding the
    // table there, and IF NOT EXISTS never answers for a table not made.
    return status > 0 && (InMemory() || !OSIsLinkOrSpecialFile(fileName));
}

std::string TQUELDADatabaseManager::GetTempTableName()
{
    const std::string& prefix = TempNamePrefix();
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    TQUELDAFileRegistry& registry = EngineManager().FileServices().Files;
    // A name is free when no table of this database has it and none of the
    // files a temporary table of that name may have (data, indexes, BLOBs)
    // exists: a free data file beside another's index file made the
    // table's creation fail, or its move to the disk.
    std::array<std::string, 3> files;
    // Tries each of the 65536 numbers at most once. The sum is cut to 16 bits, so from 65535 the
    // next number tried is 0.
    for (std::uint32_t tried = 0; tried <= 0xFFFF; ++tried) {
        const auto n = static_cast<std::uint16_t>(FNextTempName + tried);
        const std::string base = prefix + std::to_string(n);
        bool taken = false;
        if (IsRemote()) {
            taken = TableExists(base + s.DataExtension, false, true);
        } else {
            // The search in memory comes before the three file checks, which are needed just when
            // no open table has the name.
            taken = FindTableManager(base, true) != nullptr;
            if (!taken) {
                files = {FDirectory + base + s.DataTempExtension, FDirectory + base + s.IndexTempExtension,
                         FDirectory + base + s.BlobTempExtension};
                taken = registry.AnyFileExists(files, InMemory());
            }
        }
        if (!taken) {
            // The next search starts behind this number, so names just given out are not probed
            // again until the numbers come round.
            FNextTempName = static_cast<std::uint16_t>(n + 1);
            // The name has the ordinary data extension although the files will have the temporary
            // ones; TableKey takes it off again. Prefix "12345" and number 7 give "123457" plus
            // that extension.
            return base + s.DataExtension;
        }
    }
    EngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = prefix});
}

// --- Events --------------------------------------------------------------------------------

void TQUELDADatabaseManager::DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone)
{
    if (!OnSteppedProgress)
        return;
    // A step from a remote database is passed on as it came, without being read as a file name.
    if (IsRemote()) {
        OnSteppedProgress(Step, PercentDone);
        return;
    }
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    const std::size_t delimiter = Step.find_last_of("/\\");
    const std::string name = delimiter == std::string::npos ? Step : Step.substr(delimiter + 1);
    const std::pair<const std::string*, const char*> kinds[] = {
        {&s.DataExtension, " (data)"}, {&s.IndexExtension, " (indexes)"}, {&s.BlobExtension, " (BLOBs)"}};
    for (const auto& [extension, suffix] : kinds) {
        // RemoveFileExt returns the name unchanged when the extension is not this one, so a
        // difference means a match. With the data extension .dat, "/db/Orders.dat" is reported as
        // "Orders (data)". A local step with none of the three extensions is not reported.
        const std::string base = RemoveFileExt(name, *extension);
        if (base != name) {
            OnSteppedProgress(base + suffix, PercentDone);
            return;
        }
    }
}

void TQUELDADatabaseManager::DoLog(const std::string& LogMessage)
{
    if (OnLog)
        OnLog(LogMessage);
}

void TQUELDADatabaseManager::ReportLeftAlone(const std::string& Message)
{
    // The same text is kept and logged once, however often it is reported.
    if (std::find(FLeftAlone.begin(), FLeftAlone.end(), Message) != FLeftAlone.end())
        return;
    FLeftAlone.push_back(Message);
    // Logged at once just when all earlier texts have been logged. During the replay in
    // SetEventHandlers older ones may still be waiting; the new text then stays in the list, and
    // that loop logs it in its turn.
    if (OnLog && FLeftAloneLogged + 1 == FLeftAlone.size()) {
        ++FLeftAloneLogged;
        OnLog(Message);
    }
}
