// Emptying and optimising a table through cursors.
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/TableMaintenance.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "platform/rtl/ByteIO.h"

#include <cstring>
#include <optional>

namespace {

// The transaction check of a whole-table operation on an open cursor's
// table (TQUELDADatabaseManager::CheckTransaction).
void CheckWholeTableTransaction(TQUELDACursor& cursor)
{
    // A result set's rows (not a source table's) belong to its statement,
    // and so does a temporary table outside the transaction (a statement's
    // result, which may live in the caller's database): neither is any
    // transaction's.
    if (cursor.ResultSet() && !cursor.SourceTable())
        return;
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    if (!table.Temporary() || table.TableInTransaction())
        table.DatabaseManager().CheckTransaction(cursor.ProperTableName());
}

} // namespace

void EmptyTable(TQUELDACursor& cursor)
{
    CheckWholeTableTransaction(cursor);
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(cursor.DatabaseManager().RemoteChannel())) {
        // The server checks rights, access and its transaction.
        remote->EmptyTable(cursor);
        return;
    }
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();
    table.EmptyTable();
    table.FlushBuffers(false, true, true, table.BlobFieldCount() > 0, false);
    cursor.RefreshRangeAndFilters();
    cursor.SetToBegin();
}

namespace {

// The index position of a name ("" the primary index); 10022 when none.
std::uint8_t IndexPosOf(TQUELDACursor& cursor, TQUELDATableManager& table, const std::string& name)
{
    for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos)
        if (CompareTextAnsi(table.IndexFile().GetIndexDefinition(pos).IndexName, name) == 0)
            return pos;
    GetEngineManager().RaiseError(QUELDA_INVALIDINDEXNAME, cursor.ErrorContext({.IndexName = name}));
}

// Creates the scratch table with the source's structure and options.
void CreateLikeSource(TQUELDATableManager& source, TQUELDADatabaseManager& scratch, const std::string& tempName,
                      const std::string& errorTableName, bool copyIndexes)
{
    TQUELDADataFile& data = source.DataFile();
    std::vector<TQUELDAFieldDefinition> fields;
    for (std::uint16_t i = 1; i <= data.FieldCount(); ++i)
        fields.push_back(*data.GetFieldDefinitionByPos(i));
    TQUELDAIndexSlotArray indexes{};
    const std::uint8_t secondary = copyIndexes ? source.IndexCount() : 0;
    if (copyIndexes) {
        for (std::uint8_t pos = 0; pos <= secondary; ++pos)
            indexes[pos] = source.IndexFile().GetIndexDefinition(pos);
        if (source.AutoPrimaryIndex())
            indexes[0] = TQUELDAIndexDefinition{};
        indexes[QUELDAIndexSlots - 1] = source.IndexFile().GetIndexDefinition(QUELDAIndexSlots - 1);
    }
    TQUELDATableOptions options;
    options.LocaleID = source.LocaleID();
    options.UserMajorVersion = source.UserMajorVersion();
    options.UserMinorVersion = source.UserMinorVersion();
    options.Encrypted = data.Encrypted();
    options.Password = source.Password();
    options.Description = source.Description();
    options.IndexPageSize = data.IndexPageSize();
    options.BlobBlockSize = data.BlobBlockSize();
    options.LastAutoIncID = data.LastAutoIncID();
    TQUELDATableManager& created =
        CreateTableFiles(scratch, tempName, errorTableName, options, true, fields, secondary, indexes);
    scratch.CloseTable(&created, false, false, false, false);
}

// The record copy loop: every record of the source's view in its order
// into the target (physical order, record IDs kept, no key checks, no
// auto-increment), BLOB values copied whole; keepHash stores the source's
// hash instead of a new one. Returns the number of records written.
std::int32_t CopyRecords(TQUELDACursor& source, TQUELDATableManager& from, TQUELDACursor& target,
                         TQUELDATableManager& to, bool keepHash, TQUELDAProgressRule& progress)
{
    TQUELDARecordWriter writer(target);
    target.SetSuppressTriggers(true);
    writer.SuppressRecordIDs = true;
    writer.Exclusive = true;
    std::int32_t written = 0;
    std::vector<const TQUELDAFieldDefinition*> blobFields;
    for (std::uint16_t i = 1; i <= from.DataFile().FieldCount(); ++i)
        if (from.DataFile().GetFieldDefinitionByPos(i)->DataType == QUELDA_TYPE_BLOB)
            blobFields.push_back(from.DataFile().GetFieldDefinitionByPos(i));
    const std::int32_t total = source.RecordCount();
    std::vector<std::uint8_t> record(source.RecordSize());
    std::vector<std::uint8_t> copy(target.RecordSize());
    const std::uint16_t size = std::min(source.PhysicalRecordSize(), target.PhysicalRecordSize());
    source.SetToBegin();
    while (source.GetNextRecord(record.data()) == QUELDA_READOK) {
        writer.InitRecord(copy.data());
        std::memcpy(copy.data() + QUELDARecordHeaderSize, record.data() + QUELDARecordHeaderSize,
                    size - QUELDARecordHeaderSize);
        for (const TQUELDAFieldDefinition* field : blobFields) {
            std::uint8_t* value = copy.data() + field->Offset + 1;
            const std::int32_t first = rtl::GetLE<std::int32_t>(value, 4, 0);
            rtl::PutLE<std::int32_t>(value, 4, 0, 0);
            if (copy[field->Offset] == 0 || first <= 0)
                continue;
            std::string bytes;
            std::int32_t signature = 0;
            if (!from.BlobFile().ReadValue(&source, first, bytes, signature))
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, source.ErrorContext());
            std::int32_t newFirst = 0;
            to.BlobFile().WriteValue(&target, 0, to.GetNextBlobSignature(), bytes, newFirst);
            rtl::PutLE<std::int32_t>(value, 4, 0, newFirst);
            rtl::PutLE<std::int32_t>(value, field->DataSize, 4, to.GetLastBlobSignature());
        }
        TQUELDACursor::PutRecordID(copy.data(), TQUELDACursor::GetRecordID(record.data()));
        if (keepHash)
            TQUELDACursor::PutRecordHash(copy.data(), TQUELDACursor::GetRecordHash(record.data()));
        writer.AppendRecord(copy.data(), false, !keepHash, true, true);
        ++written;
        progress.Step(written, total);
    }
    return written;
}

} // namespace

namespace {

// The optimise of a local table, through a scratch table whose name goes
// to `tempName` once it has one.
std::int32_t OptimizeThroughScratch(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                                    const std::string& optimizeIndexName, bool suppressBackups, std::uint16_t step,
                                    const std::function<void(std::uint16_t)>& onProgress, std::string& tempName);

} // namespace

std::int32_t OptimizeTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                           const std::string& optimizeIndexName, bool suppressBackups, std::uint16_t step,
                           const std::function<void(std::uint16_t)>& onProgress)
{
    TQUELDADatabaseManager& db = database.Database();
    db.CheckTransaction(tableName);
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(database.RemoteChannel())) {
        remote->OptimizeTable(tableName, optimizeIndexName, suppressBackups, onProgress);
        return 0;
    }
    // Errors of the scratch table name the table optimised.
    std::string tempName;
    try {
        return OptimizeThroughScratch(database, tableName, optimizeIndexName, suppressBackups, step, onProgress,
                                      tempName);
    } catch (const EQUELDAEngineError& e) {
        QUELDANameTableForScratchError(e, tableName, tempName);
        throw;
    }
}

namespace {

std::int32_t OptimizeThroughScratch(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                                    const std::string& optimizeIndexName, bool suppressBackups, std::uint16_t step,
                                    const std::function<void(std::uint16_t)>& onProgress, std::string& tempName)
{
    TQUELDADatabaseManager& db = database.Database();
    TQUELDAScratchDatabase scratch(db, tableName);
    TQUELDACursorDatabaseLink scratchLink(scratch.Database());
    tempName = scratch.Database().GetTempTableName();
    TQUELDAProgressRule progress(step, onProgress);
    std::int32_t written = 0;
    std::optional<TQUELDATableSwapHold> hold;
    {
        TQUELDACursor source(database);
        source.SetTableName(tableName);
        source.SetExclusive(true);
        source.OpenCursor();
        TQUELDATableManager& from = static_cast<TQUELDATableManagerLink*>(source.TableManager())->Table();
        source.CheckNotReadOnly();
        source.SelectIndex(IndexPosOf(source, from, optimizeIndexName));
        source.RefreshRangeAndFilters();
        CreateLikeSource(from, scratch.Database(), tempName, source.ProperTableName(), true);

        TQUELDACursor target(scratchLink);
        target.SetTableName(tempName);
        target.SetErrorTableName(source.ProperTableName());
        target.SetExclusive(true);
        target.OpenCursor();
        // Nothing may be swapped in that could not be written.
        target.CheckNotReadOnly();
        TQUELDATableManager& to = static_cast<TQUELDATableManagerLink*>(target.TableManager())->Table();
        written = CopyRecords(source, from, target, to, false, progress);
        to.SetLastAutoIncID(from.GetLastAutoIncID());
        to.SetLastRecordID(from.GetLastRecordID());
        to.FlushBuffers(false, true, true, to.BlobFieldCount() > 0, true);
        target.CloseCursor();
        // No other process gets in between the exclusive opening and the swap.
        hold.emplace(db, tableName);
        source.CloseCursor();
    }
    SwapInRewrittenTable(db, tableName, scratch.Database(), tempName, suppressBackups);
    progress.Finish();
    return written;
}

} // namespace

void CopyTable(TQUELDACursor& source, TQUELDACursorDatabaseLink& destination, const std::string& newTableName,
               bool copyIndexes, bool copyData, std::uint16_t step, const std::function<void(std::uint16_t)>& onProgress,
               const std::string& errorTableName)
{
    TQUELDATableManager& from = static_cast<TQUELDATableManagerLink*>(source.TableManager())->Table();
    // Neither what the source's transaction holds nor a table made or
    // replaced in a database with a transaction may leave it by a copy.
    CheckWholeTableTransaction(source);
    destination.Database().CheckTransaction(errorTableName.empty() ? newTableName : errorTableName);
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(source.DatabaseManager().RemoteChannel())) {
        // The server copies into its database of the destination's name,
        // which must be a database of the same session.
        TQUELDADatabaseManager& target = destination.Database();
        if (&target.SessionManager() != &from.DatabaseManager().SessionManager())
            GetEngineManager().RaiseError(
                QUELDA_REMOTEINVREQUEST,
                {.RemoteName = from.DatabaseManager().RemoteConnection().GetRemoteLocation()});
        remote->CopyTable(source, target.Name(), newTableName, copyIndexes, copyData, onProgress);
        return;
    }
    source.ReadLockTable();
    kvx::TScopeGuard unlock([&] { source.ReadUnlockTable(); });
    CreateLikeSource(from, destination.Database(), newTableName, errorTableName, copyIndexes);
    if (!copyData)
        return;
    TQUELDACursor target(destination);
    target.SetTableName(newTableName);
    if (!errorTableName.empty())
        target.SetErrorTableName(errorTableName);
    target.SetExclusive(true);
    target.OpenCursor();
    target.CheckNotReadOnly();
    TQUELDATableManager& to = static_cast<TQUELDATableManagerLink*>(target.TableManager())->Table();
    TQUELDAProgressRule progress(step, onProgress);
    // The rows of a result set are written without their hash (nothing
    // reads it there): a copy of them gets its own, so that every table
    // the engine writes passes its verify.
    CopyRecords(source, from, target, to, !from.Temporary(), progress);
    progress.Finish();
    to.SetLastAutoIncID(from.GetLastAutoIncID());
    to.SetLastRecordID(from.GetLastRecordID());
    to.FlushBuffers(false, true, true, to.BlobFieldCount() > 0, true);
    target.CloseCursor();
}
