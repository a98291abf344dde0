// The bridge between table cursors and the database and table managers.
#include "engine/storage/CursorBinding.h"

#include "engine/foundation/QUELDAEngineManager.h"
#include "engine/foundation/QUELDASession.h"
#include "engine/storage/DatabaseManager.h"
#include "engine/storage/TableManager.h"

// Answers the cursor's two interfaces by passing calls on to a table manager, a database manager,
// or the session and engine managers reached through the latter. The table binding holds only a
// reference, so locks, buffers, stamps and file sizes are the table manager's own. The database
// binding adds the one piece of state: two maps keyed by table manager, one owning the bindings,
// the other counting their uses. OpenTable and CloseTable must be paired, because the count
// decides when a binding is destroyed.
std::string TQUELDACursorTableBinding::ProperTableName() const { return FTable.ProperTableName(); }
TQUELDADataFile& TQUELDACursorTableBinding::DataFile() { return FTable.DataFile(); }
TQUELDAIndexFile& TQUELDACursorTableBinding::IndexFile() { return FTable.IndexFile(); }
bool TQUELDACursorTableBinding::ReadOnly() const { return FTable.ReadOnly(); }
bool TQUELDACursorTableBinding::MarkedReadOnly() const { return FTable.MarkedReadOnly(); }
std::int32_t TQUELDACursorTableBinding::LastDataUpdateStamp() const { return FTable.LastDataUpdateStamp(); }
std::int32_t TQUELDACursorTableBinding::LastIndexUpdateStamp() const { return FTable.LastIndexUpdateStamp(); }
std::int32_t TQUELDACursorTableBinding::LastBlobUpdateStamp() const { return FTable.LastBlobUpdateStamp(); }
// The lock calls keep no count here and do not retry. Openers that were given the same table
// manager share one binding, so their locks all go to that one manager.
bool TQUELDACursorTableBinding::ReadLockTable() { return FTable.ReadLockTable(); }
void TQUELDACursorTableBinding::ReadUnlockTable() { FTable.ReadUnlockTable(); }
bool TQUELDACursorTableBinding::WriteLockTable() { return FTable.WriteLockTable(); }
void TQUELDACursorTableBinding::WriteUnlockTable() { FTable.WriteUnlockTable(); }
bool TQUELDACursorTableBinding::LockRecord(std::int32_t recordToLock) { return FTable.LockRecord(recordToLock); }
void TQUELDACursorTableBinding::UnlockRecord(std::int32_t recordToUnlock) { FTable.UnlockRecord(recordToUnlock); }
bool TQUELDACursorTableBinding::LockTable() { return FTable.LockTable(); }
void TQUELDACursorTableBinding::UnlockTable() { FTable.UnlockTable(); }
bool TQUELDACursorTableBinding::LockSemaphore(std::int32_t semaphore) { return FTable.LockSemaphore(semaphore); }
bool TQUELDACursorTableBinding::UnlockSemaphore(std::int32_t semaphore) { return FTable.UnlockSemaphore(semaphore); }
bool TQUELDACursorTableBinding::RecordIsLocked(std::int32_t recordNum) const { return FTable.RecordIsLocked(recordNum); }
bool TQUELDACursorTableBinding::TableIsLocked() const { return FTable.TableIsLocked(); }

void TQUELDACursorTableBinding::FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                             bool forceBlobHeader, bool forceOSFlush)
{
    // All five flags are plain bools passed by position, so swapping two of them would still
    // compile.
    FTable.FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush);
}

void TQUELDACursorTableBinding::UpdateHeaderStamps(bool dataHeader, bool indexHeader, bool blobHeader)
{
    FTable.UpdateHeaderStamps(dataHeader, indexHeader, blobHeader);
}

void TQUELDACursorTableBinding::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes)
{
    FTable.FreeBuffers(adjustBuffers, readHeaders, readIndexes);
}

void TQUELDACursorTableBinding::FlushOSBuffers() { FTable.FlushOSBuffers(); }
std::int64_t TQUELDACursorTableBinding::DataFileSize() const { return FTable.DataFileSize(); }
std::int64_t TQUELDACursorTableBinding::IndexFileSize() const { return FTable.IndexFileSize(); }
std::int64_t TQUELDACursorTableBinding::BlobFileSize() const { return FTable.BlobFileSize(); }

std::string TQUELDACursorDatabaseBinding::ProperDatabaseName() const { return FDatabase.ProperDatabaseName(); }
std::string TQUELDACursorDatabaseBinding::Directory() const { return FDatabase.Directory(); }
bool TQUELDACursorDatabaseBinding::IsServer() const { return FDatabase.EngineManager().IsServer(); }

bool TQUELDACursorDatabaseBinding::StrictChangeDetection() const
{
    return FDatabase.SessionManager().StrictChangeDetection();
}

std::uint8_t TQUELDACursorDatabaseBinding::LockProtocol() const
{
    // The interface carries the protocol as one byte; a value above 255 would lose its upper bits
    // in this cast.
    return static_cast<std::uint8_t>(FDatabase.SessionManager().LockProtocol());
}

TQUELDACursorTable& TQUELDACursorDatabaseBinding::OpenTable(const std::string& tableName,
                                                            const std::string& errorTableName, bool exclusive,
                                                            bool temporary, bool resultSet, bool sourceTable,
                                                            bool systemOpen, bool doHeaderChecks)
{
    // This comes first so that an open error leaves both maps untouched.
    TQUELDATableManager* tm = FDatabase.OpenTable(tableName, errorTableName, exclusive, temporary, resultSet,
                                                  sourceTable, systemOpen, doHeaderChecks);
    // A manager seen for the first time gets an empty slot here, which the next step fills; a
    // repeated one finds its existing binding.
    auto& binding = FTables[tm];
    if (!binding)
        binding = std::make_unique<TQUELDACursorTableBinding>(*tm);
    // A new entry starts at 0, so the first open makes it 1 and a second open of the same manager
    // makes it 2.
    ++FUses[tm];
    // The binding lives on the heap, so this reference stays valid while other tables are opened
    // and closed, until its own count runs out.
    return *binding;
}

void TQUELDACursorDatabaseBinding::CloseTable(TQUELDACursorTable& table, bool freeIfTemporary, bool resultSet,
                                              bool sourceTable, bool systemOpen)
{
    // The cast is unchecked: the table must come from OpenTable. The manager's address is taken
    // now because the binding may be destroyed below.
    TQUELDATableManager* tm = &static_cast<TQUELDACursorTableBinding&>(table).Table();
    // With two opens, the first close leaves 1 and keeps the binding; the second reaches 0 and
    // removes both entries, after which the caller's reference is dangling.
    if (--FUses[tm] <= 0) {
        FUses.erase(tm);
        FTables.erase(tm);
    }
    // Runs on each close, not just the last, so the database manager sees one close per open.
    FDatabase.CloseTable(tm, freeIfTemporary, resultSet, sourceTable, systemOpen);
}
