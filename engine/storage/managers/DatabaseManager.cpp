// Database manager: life cycle, the sorted list of open table managers, and
// creating, opening, closing, renaming, deleting, testing and listing the
// tables of the database.
#include "engine/storage/managers/DatabaseManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/text/Strings.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

// The first five digits of the thread's number: the start of the names of
// its temporary tables. Taken once per thread (a system call each time
// otherwise) and again in a forked child, whose names must differ from the
// parent's: each process keeps its own half-written files apart.
thread_local std::string tTempNamePrefix;

void ForgetTempNamePrefix()
{
    tTempNamePrefix.clear();
}

const std::string& TempNamePrefix()
{
    static const bool forgetInChild = [] { return ::pthread_atfork(nullptr, nullptr, ForgetTempNamePrefix) == 0; }();
    if (tTempNamePrefix.empty() || !forgetInChild)
        tTempNamePrefix =
            std::to_string(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(CurrentThreadID()))))
                .substr(0, 5);
    return tTempNamePrefix;
}

constexpr std::size_t MaxTableNameLength = 60;

// The definitions of a new temporary table as one image (empty where such a
// table is never kept: encrypted, or a field with an expression tree).
std::vector<std::uint8_t> TemporaryCreationImage(std::int32_t LocaleID, std::uint16_t MajorVersion,
                                                 std::uint16_t MinorVersion, bool Encrypted,
                                                 const std::string& Description, std::int32_t IndexPageSize,
                                                 std::int32_t BlobBlockSize, std::int32_t LastAutoIncID,
                                                 std::span<const TQUELDAFieldDefinition> Fields,
                                                 std::uint8_t NumberOfIndexes,
                                                 const TQUELDAIndexDefinitionSlots& Indexes, bool UseTemporaryFlag,
                                                 bool IsResultSet)
{
    // An emptied table's counter of automatic numbers starts again at 0: a
    // table made with another start is never kept.
    if (Encrypted || LastAutoIncID > 0)
        return {};
    for (const TQUELDAFieldDefinition& field : Fields)
        if (field.ExpressionTokens != nullptr)
            return {};
    const std::int32_t values[] = {LocaleID,      MajorVersion,
                                   MinorVersion,  IndexPageSize,
                                   BlobBlockSize, LastAutoIncID,
                                   NumberOfIndexes, UseTemporaryFlag ? 1 : 0,
                                   IsResultSet ? 1 : 0, static_cast<std::int32_t>(Fields.size()),
                                   static_cast<std::int32_t>(Description.size())};
    // The memory bound the files were made under (0: on the disk from the
    // start) belongs to the definitions.
    const std::int64_t memoryBound = GetEngineManager().Settings().TempTableMemory;
    const std::size_t slots = std::min<std::size_t>(NumberOfIndexes, QUELDAMaxSecondaryIndexes) + 2;
    std::vector<std::uint8_t> image(sizeof(values) + sizeof(memoryBound) + Description.size() +
                                    Fields.size() * QUELDAFieldDefinitionSize + slots * QUELDAIndexDefinitionSize);
    std::uint8_t* at = image.data();
    std::memcpy(at, values, sizeof(values));
    at += sizeof(values);
    std::memcpy(at, &memoryBound, sizeof(memoryBound));
    at += sizeof(memoryBound);
    std::memcpy(at, Description.data(), Description.size());
    at += Description.size();
    for (const TQUELDAFieldDefinition& field : Fields) {
        PackFieldDefinition(field, at, false);
        at += QUELDAFieldDefinitionSize;
    }
    for (std::size_t p = 0; p + 1 < slots; ++p) {
        PackIndexDefinition(Indexes[p], at);
        at += QUELDAIndexDefinitionSize;
    }
    PackIndexDefinition(Indexes[QUELDAFullTextIndexPos], at);
    // The packed images cut long texts short: the texts themselves too.
    const auto text = [&image](const std::string& value) {
        const auto size = static_cast<std::uint32_t>(value.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&size);
        image.insert(image.end(), bytes, bytes + sizeof(size));
        image.insert(image.end(), value.begin(), value.end());
    };
    for (const TQUELDAFieldDefinition& field : Fields) {
        for (const std::string* value : {&field.FieldName, &field.Description, &field.Minimum, &field.Maximum,
                                         &field.Default, &field.FieldOrigin, &field.FieldDatabaseOrigin})
            text(*value);
    }
    for (std::size_t p = 0; p + 1 < slots; ++p)
        text(Indexes[p].IndexName);
    text(Indexes[QUELDAFullTextIndexPos].IndexName);
    return image;
}

} // namespace

TQUELDADatabaseManager::TQUELDADatabaseManager(TQUELDASessionManager& Owner, const std::string& NewName,
                                               const std::string& NewDirectory)
    : FSessionManager(Owner), FName(NewName.substr(0, MaxTableNameLength)), FDirectory(NewDirectory)
{
    if (!IsRemote()) {
        FLockManager = std::make_unique<TQUELDADatabaseLockManager>(*this, EngineManager().FileServices(),
                                                                    EngineManager().Settings());
        FLockManager->Open();
        FReadOnly = FLockManager->ReadOnly();
        if (!FReadOnly && !InMemory()) {
            try {
                QUELDASafeSwap::RecoverFolder(FDirectory, ProperDatabaseName());
            } catch (const EQUELDAEngineError&) {
                // Left for the next opener of a table (SafeSwap.h).
            }
            QUELDARemoveStaleScratchFolders(FDirectory);
        }
    }
}

TQUELDADatabaseManager::~TQUELDADatabaseManager()
{
    DropKeptResult();
    try {
        Reset(false);
    } catch (...) {
        // A failed rollback leaves the files as they were.
    }
    FTransactionTableManagers.clear();
    while (!FTableManagers.empty())
        FTableManagers.pop_back();
    FParkedTables.clear();
    DropKeptResult();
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
    FResetting = true;
    try {
        FCallbackDatabaseObject.reset();
        if (!IsRemote() && FInTransaction)
            RollbackTransaction(true);
        // A copy: a statement's reset may close tables of this database.
        const std::vector<TQUELDADatabaseStatement*> statements = FStatementManagers;
        for (TQUELDADatabaseStatement* statement : statements)
            statement->Reset();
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
    for (auto& tm : FTableManagers) {
        tm->UnlockAll(false);
        tm->UnlockAllSemaphores();
    }
}

void TQUELDADatabaseManager::AddStatementManager(TQUELDADatabaseStatement* StatementManager)
{
    if (StatementManager && std::find(FStatementManagers.begin(), FStatementManagers.end(), StatementManager) ==
                                FStatementManagers.end())
        FStatementManagers.push_back(StatementManager);
}

void TQUELDADatabaseManager::RemoveStatementManager(TQUELDADatabaseStatement* StatementManager)
{
    auto found = std::find(FStatementManagers.begin(), FStatementManagers.end(), StatementManager);
    if (found == FStatementManagers.end())
        return;
    FStatementManagers.erase(found);
    FSessionManager.DoRemoveStatementManager(StatementManager);
}

void TQUELDADatabaseManager::SetEventHandlers(const TQUELDADatabaseEventHandlers& Handlers)
{
    OnSteppedProgress = Handlers.SteppedProgress;
    OnLog = Handlers.Log;
}

bool TQUELDADatabaseManager::InMemory() const
{
    return IsMemoryDatabaseName(FName);
}

std::string TQUELDADatabaseManager::ProperDatabaseName() const
{
    if (IsRemote() || FSessionManager.GetIsServer())
        return FName;
    return RemoveTrailingBackslash(FDirectory);
}

void TQUELDADatabaseManager::ListTableNames(std::vector<std::string>& TableNameList)
{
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
    if (FReadOnly)
        EngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = TableName});
}

// --- The sorted list of table managers ------------------------------------------------

std::string TQUELDADatabaseManager::BaseTableName(const std::string& TableName, bool IsTemporary) const
{
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    std::string base = ExtractFileBaseName(kvx::TrimSpaces(TableName), s.DataExtension);
    if (IsTemporary)
        base = RemoveFileExt(base, s.DataTempExtension);
    return std::string(kvx::TrimSpaces(base)).substr(0, MaxTableNameLength);
}

std::string TQUELDADatabaseManager::KeyOf(const TQUELDATableManager& TableManager) const
{
    return BaseTableName(TableManager.GetTableName(), TableManager.Temporary());
}

bool TQUELDADatabaseManager::FindTableManagerPos(const std::string& Key, std::size_t& Pos) const
{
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
    return FindTableManagerPos(BaseTableName(TableName, IsTemporary), pos) ? FTableManagers[pos].get() : nullptr;
}

std::size_t TQUELDADatabaseManager::PositionOf(const TQUELDATableManager* TableManager) const
{
    for (std::size_t i = 0; i < FTableManagers.size(); ++i)
        if (FTableManagers[i].get() == TableManager)
            return i;
    return FTableManagers.size();
}

void TQUELDADatabaseManager::InsertTableManager(std::unique_ptr<TQUELDATableManager> TableManager)
{
    std::size_t pos = 0;
    FindTableManagerPos(KeyOf(*TableManager), pos);
    FTableManagers.insert(FTableManagers.begin() + static_cast<std::ptrdiff_t>(pos), std::move(TableManager));
}

std::unique_ptr<TQUELDATableManager> TQUELDADatabaseManager::ExtractTableManager(
    const TQUELDATableManager* TableManager)
{
    const std::size_t pos = PositionOf(TableManager);
    if (pos == FTableManagers.size())
        return nullptr;
    std::unique_ptr<TQUELDATableManager> taken = std::move(FTableManagers[pos]);
    FTableManagers.erase(FTableManagers.begin() + static_cast<std::ptrdiff_t>(pos));
    if (FHandedOver == taken.get())
        FHandedOver = nullptr;
    std::erase(FTransactionTableManagers, taken.get());
    return taken;
}

void TQUELDADatabaseManager::CountClientUse(TQUELDATableManager& TableManager, bool IsResultSet, bool IsSourceTable,
                                            bool Add)
{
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
    CheckNotReadOnly(NewTableName);
    const auto create = [&](TQUELDATableManager& tm) {
        tm.CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
                       NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, FieldDefinitions,
                       NumberOfIndexes, IndexDefinitions, UseTemporaryFlag, IsResultSet);
    };
    if (!IsTemporary)
        DropParkedTable(NewTableName);
    std::vector<std::uint8_t> image;
    if (IsTemporary && !IsRemote())
        image = TemporaryCreationImage(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                                       NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID,
                                       FieldDefinitions, NumberOfIndexes, IndexDefinitions, UseTemporaryFlag,
                                       IsResultSet);
    if (FKeptResult && IsTemporary &&
        CompareTextAnsi(KeyOf(*FKeptResult), BaseTableName(NewTableName, true)) == 0) {
        // The kept result under the name GetTempTableName offered: taken
        // back empty where the definitions are the same, else dropped (its
        // files go, the name is free for the new table).
        std::unique_ptr<TQUELDATableManager> kept = std::move(FKeptResult);
        FKeptResultOffered = false;
        if (!image.empty() && kept->CreationImage() == image && FKeptResultProcess == CurrentProcessID() &&
            kept->IsOpen() && kept->UseCount() == 0) {
            kept->TakeBackEmptied();
            ++FKeptResultsTakenBack;
            TQUELDATableManager* reused = kept.get();
            InsertTableManager(std::move(kept));
            return reused;
        }
    }
    if (TQUELDATableManager* existing = FindTableManager(NewTableName, IsTemporary)) {
        if (existing->UseCount() > 0 || existing->TableInTransaction())
            EngineManager().RaiseError(
                QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = existing->ProperTableName()});
        // An idle table kept open: its files go before they are replaced.
        existing->CloseTable(true, true);
        existing->SetExclusive(true);
        existing->SetTemporary(IsTemporary);
        existing->SetReadOnly(false);
        create(*existing);
        existing->SetCreationImage(std::move(image));
        return existing;
    }
    auto tm = std::make_unique<TQUELDATableManager>(*this);
    tm->SetTableName(NewTableName);
    tm->SetExclusive(true);
    tm->SetTemporary(IsTemporary);
    create(*tm);
    tm->SetCreationImage(std::move(image));
    TQUELDATableManager* created = tm.get();
    InsertTableManager(std::move(tm));
    return created;
}

void TQUELDADatabaseManager::HandOverCreatedTable(TQUELDATableManager& TableManager)
{
    ReleaseHandOver();
    FHandedOver = TableManager.Temporary() && !IsRemote() ? &TableManager : nullptr;
}

void TQUELDADatabaseManager::ReleaseHandOver()
{
    if (FHandedOver == nullptr)
        return;
    auto* tm = const_cast<TQUELDATableManager*>(FHandedOver);
    FHandedOver = nullptr;
    CloseTable(tm, false, false, false, false);
}

TQUELDATableManager* TQUELDADatabaseManager::OpenTable(const std::string& ExistingTableName,
                                                       const std::string& ExistingErrorTableName, bool IsExclusive,
                                                       bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                                       bool IsSystemOpen, bool DoHeaderChecks)
{
    if (FHandedOver != nullptr) {
        TQUELDATableManager* tm = FindTableManager(ExistingTableName, IsTemporary);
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
        if (IsSystemOpen)
            return tm;
        if (tm->UseCount() > 0 || tm->TableInTransaction() || FKeepTablesOpen) {
            if ((tm->Exclusive() || IsExclusive) && (tm->UseCount() > 0 || !tm->TableInTransaction()))
                EngineManager().RaiseError(QUELDA_OSEACCES,
                                           {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
            tm->OpenTable(false, DoHeaderChecks);
            CountClientUse(*tm, IsResultSet, IsSourceTable, true);
            return tm;
        }
        tm->SetExclusive(IsExclusive);
        tm->SetTemporary(IsTemporary);
        tm->OpenTable(false, DoHeaderChecks);
        CountClientUse(*tm, IsResultSet, IsSourceTable, true);
        if (FInTransaction && !FRestrictedTransaction && !IsResultSet)
            tm->StartTransaction();
        return tm;
    }
    // A parked table serves a shared opening when its files are as it
    // left them (TQUELDATableManager::OpenTable); any other opening drops it.
    std::unique_ptr<TQUELDATableManager> tm = IsTemporary ? nullptr : TakeParkedTable(ExistingTableName);
    if (tm && (IsExclusive || IsSystemOpen))
        tm.reset();
    if (!tm)
        tm = std::make_unique<TQUELDATableManager>(*this);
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
    if (IsSystemOpen) {
        tm.CloseTable(FreeIfTemporary, true);
        if (tm.UseCount() == 0 && !tm.TableInTransaction())
            ExtractTableManager(&tm);
        return;
    }
    // A statement's result closed by its cursor's last use: kept, emptied,
    // for the next result of its shape (see MaxKeptResultMemory).
    if (IsResultSet && FreeIfTemporary && tm.UseCount() == 1 && tm.Temporary() && !tm.TableInTransaction() &&
        !tm.CreationImage().empty() && FHandedOver != &tm && !IsRemote() && !FResetting) {
        if (tm.CloseEmptied(MaxKeptResultMemory)) {
            std::unique_ptr<TQUELDATableManager> kept = ExtractTableManager(&tm);
            FKeptResult = std::move(kept);
            FKeptResultProcess = CurrentProcessID();
            FKeptResultOffered = false;
            return;
        }
    } else if (tm.UseCount() > 0) {
        tm.CloseTable(FreeIfTemporary, false);
    }
    if (tm.UseCount() == 0 && !tm.TableInTransaction() && (!FKeepTablesOpen || tm.Exclusive())) {
        std::unique_ptr<TQUELDATableManager> taken = ExtractTableManager(&tm);
        if (taken && taken->Parked()) {
            CountClientUse(*taken, IsResultSet, IsSourceTable, false);
            FParkedTables.push_back(std::move(taken));
            if (FParkedTables.size() > MaxParkedTables)
                FParkedTables.erase(FParkedTables.begin());
        }
    } else {
        CountClientUse(tm, IsResultSet, IsSourceTable, false);
    }
}

bool TQUELDADatabaseManager::MayParkTables() const
{
    return !FKeepTablesOpen && !FReadOnly && !IsRemote() && !InMemory() && FLockManager != nullptr;
}

std::unique_ptr<TQUELDATableManager> TQUELDADatabaseManager::TakeParkedTable(const std::string& TableName)
{
    if (FParkedTables.empty())
        return nullptr;
    const std::string key = BaseTableName(TableName, false);
    for (auto it = FParkedTables.begin(); it != FParkedTables.end(); ++it) {
        if (CompareTextAnsi(KeyOf(**it), key) == 0) {
            std::unique_ptr<TQUELDATableManager> taken = std::move(*it);
            FParkedTables.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void TQUELDADatabaseManager::DropParkedTable(const std::string& TableName)
{
    TakeParkedTable(TableName).reset();
}

void TQUELDADatabaseManager::DropKeptResult()
{
    FKeptResultOffered = false;
    FKeptResult.reset();
}

void TQUELDADatabaseManager::CloseUnusedTables()
{
    DropParkedTables();
    DropKeptResult();
    for (std::size_t i = FTableManagers.size(); i-- > 0;) {
        if (i < FTableManagers.size() && FTableManagers[i]->UseCount() == 0)
            CloseTable(FTableManagers[i].get(), true, false, false, false);
    }
}

void TQUELDADatabaseManager::CloseKeptTable(TQUELDATableManager& TableManager)
{
    if (!FKeepTablesOpen)
        return;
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
    DropParkedTable(ExistingTableName);
    NewDatabaseManager.DropParkedTable(NewTableName);
    if (TQUELDATableManager* tm = FindTableManager(ExistingTableName)) {
        if (tm->UseCount() > 0)
            EngineManager().RaiseError(QUELDA_OSEACCES,
                                       {.DatabaseName = ProperDatabaseName(), .TableName = tm->ProperTableName()});
        CloseKeptTable(*tm);
        std::unique_ptr<TQUELDATableManager> taken = ExtractTableManager(tm);
        try {
            taken->RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
        } catch (...) {
            InsertTableManager(std::move(taken));
            throw;
        }
        taken->SetTableName(NewTableName);
        InsertTableManager(std::move(taken));
        return;
    }
    TQUELDATableManager temporary(*this);
    temporary.SetTableName(ExistingTableName);
    temporary.RenameTable(NewDatabaseManager, NewTableName, BackupExtensions);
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
        tm->DeleteTable();
        ExtractTableManager(tm);
        return;
    }
    TQUELDATableManager temporary(*this);
    temporary.SetTableName(ExistingTableName);
    temporary.DeleteTable();
}

bool TQUELDADatabaseManager::TableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary)
{
    const std::string base = BaseTableName(SearchTableName, IsTemporary);
    if (FindTableManager(base, IsTemporary) != nullptr)
        return true;
    if (OpenOnly)
        return false;
    if (IsRemote())
        return RemoteTableExists(SearchTableName);
    const TQUELDAEngineSettings& s = EngineManager().Settings();
    const std::string fileName = FDirectory + base + (IsTemporary ? s.DataTempExtension : s.DataExtension);
    return EngineManager().FileServices().Files.FileExists(fileName, InMemory());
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
    // The kept result's name, once, while no file of it is on the disk
    // (where the result goes when it outgrows the memory bound); its own
    // files are in memory under it.
    if (FKeptResult && !FKeptResultOffered && !IsRemote()) {
        const std::string base = KeyOf(*FKeptResult);
        files = {FDirectory + base + s.DataTempExtension, FDirectory + base + s.IndexTempExtension,
                 FDirectory + base + s.BlobTempExtension};
        if (FKeptResultProcess == CurrentProcessID() && FindTableManager(base, true) == nullptr &&
            !TQUELDAFileRegistry::AnyFileOnDisk(files)) {
            FKeptResultOffered = true;
            return base + s.DataExtension;
        }
        DropKeptResult();
    }
    for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
        const std::string base = prefix + std::to_string(n);
        if (IsRemote()) {
            if (!TableExists(base + s.DataExtension, false, true))
                return base + s.DataExtension;
            continue;
        }
        if (FindTableManager(base, true) != nullptr)
            continue;
        files = {FDirectory + base + s.DataTempExtension, FDirectory + base + s.IndexTempExtension,
                 FDirectory + base + s.BlobTempExtension};
        if (!registry.AnyFileExists(files, InMemory()))
            return base + s.DataExtension;
    }
    EngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = prefix});
}

// --- Events --------------------------------------------------------------------------------

void TQUELDADatabaseManager::DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone)
{
    if (!OnSteppedProgress)
        return;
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
