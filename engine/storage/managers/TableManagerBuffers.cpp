// Table manager: the cached records, pages and blocks of the table's files,
// writing and discarding them, and change detection by the data header's
// update stamp.
#include "engine/storage/managers/TableManager.h"

#include "engine/storage/managers/DatabaseManager.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/TableFile.h"

#include <exception>

bool TQUELDATableManager::GetRecord(TQUELDABufferCursor* Cursor, std::int32_t RecordNum, bool ReadAhead,
                                    std::uint8_t Direction, TQUELDARecord*& RecordToGet)
{
    return FDataFile.GetRecord(Cursor, RecordNum, ReadAhead, Direction, RecordToGet);
}

bool TQUELDATableManager::GetPage(TQUELDABufferCursor* Cursor, std::uint8_t DefinitionPos, std::int32_t PageNum,
                                  TQUELDAPage*& PageToGet)
{
    return FIndexFile.GetPage(Cursor, DefinitionPos, PageNum, PageToGet);
}

bool TQUELDATableManager::GetBlock(TQUELDABufferCursor* Cursor, std::int32_t BlockNum, bool ReadAhead,
                                   std::uint8_t Direction, TQUELDABlock*& BlockToGet)
{
    return FBlobFile.GetBlock(Cursor, BlockNum, ReadAhead, Direction, BlockToGet);
}

std::unique_ptr<TQUELDARecord> TQUELDATableManager::CreateRecord()
{
    auto record = std::make_unique<TQUELDARecord>(FDataFile);
    record->Initialize(0);
    return record;
}

std::unique_ptr<TQUELDAPage> TQUELDATableManager::CreatePage(std::uint8_t IndexPos)
{
    auto page = std::make_unique<TQUELDAPage>(FIndexFile);
    page->Initialize(IndexPos);
    return page;
}

void TQUELDATableManager::SetHoldDirtyBuffers(bool Value)
{
    FDataFile.SetHoldDirtyBuffers(Value);
    FIndexFile.SetHoldDirtyBuffers(Value);
    FBlobFile.SetHoldDirtyBuffers(Value);
}

bool TQUELDATableManager::FlushFile(TQUELDABufferedFile& File, bool Definitions, bool AdjustBuffers,
                                    bool ForceHeader, bool ForceOSFlush)
{
    const bool wroteBuffers = File.FlushBuffers();
    const bool wroteHeader = File.WriteHeader(ForceHeader || wroteBuffers);
    bool wroteDefinitions = false;
    if (Definitions)
        wroteDefinitions = &File == &FDataFile ? FDataFile.WriteFieldDefinitions()
                                               : FIndexFile.WriteIndexDefinitions(false);
    if ((wroteBuffers || wroteHeader || wroteDefinitions) && (ForceOSFlush || ForceBufferFlush()))
        File.Sync();
    if (AdjustBuffers)
        File.AdjustBuffers();
    return wroteHeader;
}

void TQUELDATableManager::JournalBeforeFlush(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader)
{
    if (!FJournal.Enabled())
        return;
    const std::vector<TQUELDABufferedFile*> files = OpenBufferedFiles();
    bool writes = ForceDataHeader || ForceIndexHeader || (ForceBlobHeader && HasBlobFile());
    for (TQUELDABufferedFile* f : files)
        writes = writes || f->QueuedWriteCount() > 0 || f->HeaderDirty();
    if (!writes && !FJournal.GroupActive())
        return;
    // Whatever is written, the data header is (its stamp moves).
    for (TQUELDABufferedFile* f : files) {
        FJournal.Protect(f == &FDataFile ? 0 : f == &FIndexFile ? 1 : 2, 0,
                         static_cast<std::int64_t>(QUELDAFileHeaderSize));
        f->JournalQueuedBlocks();
    }
    FJournal.SyncJournal();
}

void TQUELDATableManager::DiscardWriteGroup()
{
    if (FJournal.GroupActive()) {
        try {
            FJournal.Rollback();
        } catch (...) {
            // The journal stays hot: the next write lock or open rolls it back.
        }
    }
    ChangedUnderOthers();
    for (TQUELDABufferedFile* f : OpenBufferedFiles()) {
        f->FreeBuffers();
        try {
            f->ReadHeader();
            if (f == &FIndexFile)
                FIndexFile.ReadIndexDefinitions();
        } catch (...) {
            // Read again by the next change detection or open.
        }
    }
}

void TQUELDATableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                       bool ForceBlobHeader, bool ForceOSFlush)
{
    if (FReadOnly)
        return;
    if (FInTransaction) {
        UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        return;
    }
    try {
        JournalBeforeFlush(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        WriteBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, ForceOSFlush);
        FJournal.Commit();
    } catch (...) {
        if (FJournal.GroupActive())
            DiscardWriteGroup();
        throw;
    }
}

void TQUELDATableManager::WriteBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                       bool ForceBlobHeader, bool ForceOSFlush)
{
    bool dataHeaderWritten = false;
    bool otherHeaderWritten = false;
    if (FDataFile.IsOpen())
        dataHeaderWritten = FlushFile(FDataFile, true, AdjustBuffers, ForceDataHeader, ForceOSFlush);
    if (FIndexFile.IsOpen())
        otherHeaderWritten = FlushFile(FIndexFile, true, AdjustBuffers, ForceIndexHeader, ForceOSFlush);
    if (HasBlobFile() && FBlobFile.IsOpen())
        otherHeaderWritten = FlushFile(FBlobFile, false, AdjustBuffers, ForceBlobHeader, ForceOSFlush) ||
                             otherHeaderWritten;
    if (FDataFile.IsOpen() && !dataHeaderWritten && otherHeaderWritten) {
        FDataFile.WriteHeader(true);
        if (ForceOSFlush || ForceBufferFlush())
            FDataFile.Sync();
    }
}

void TQUELDATableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader)
{
    if (UpdateDataHeader && FDataFile.IsOpen())
        FDataFile.UpdateHeaderStamp();
    if (UpdateIndexHeader && FIndexFile.IsOpen())
        FIndexFile.UpdateHeaderStamp();
    if (UpdateBlobHeader && HasBlobFile() && FBlobFile.IsOpen())
        FBlobFile.UpdateHeaderStamp();
}

void TQUELDATableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes)
{
    // Inside a transaction the dropped buffers hold its earlier changes: a
    // commit now would write only part of it.
    if (FInTransaction && !FTransactionDamaged) {
        FTransactionDamaged = true;
        // Dropped while an error is on its way (a write failed, raised last
        // on this thread): its cause is the commit's cause.
        const bool failing = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
        FTransactionDamageOSError = failing ? TQUELDAEngineManager::RaisedOSErrorNumber() : 0;
    }
    // What the group wrote goes with the buffers that were not written.
    if (FJournal.GroupActive()) {
        try {
            FJournal.Rollback();
        } catch (...) {
            // The journal stays hot for the next write lock or open.
        }
    }
    ChangedUnderOthers();
    for (TQUELDABufferedFile* f : OpenBufferedFiles()) {
        f->FreeBuffers();
        if (AdjustBuffers)
            f->AdjustBuffers();
        if (ReadHeaders)
            f->ReadHeader();
        if (ReadIndexes && f == &FIndexFile)
            FIndexFile.ReadIndexDefinitions();
    }
}

void TQUELDATableManager::FlushOSBuffers()
{
    if (FReadOnly || ForceBufferFlush())
        return;
    for (TQUELDABufferedFile* f : OpenBufferedFiles())
        f->Sync();
}

bool TQUELDATableManager::PerformChangeDetection()
{
    // Inside a transaction no other writer can reach the table, and the
    // cache holds the transaction's changes: nothing may be dropped.
    if (FInTransaction || !FDataFile.IsOpen() || IsRemote())
        return false;
    // The shared counter, read before the header: a header written after
    // this load moves it again. Unmoved since the headers last agreed with
    // the files, no header can have moved.
    const bool counted = FChangeCounter.Valid() && EngineSettings().SharedChangeCounter;
    const std::uint64_t seen = counted ? FChangeCounter.Load() : 0;
    if (counted && FChangeCounterSynced && seen == FChangeCounterSeen)
        return false;
    const bool changed = DetectChangesOnDisk();
    if (counted) {
        FChangeCounterSeen = seen;
        FChangeCounterSynced = true;
    }
    return changed;
}

void TQUELDATableManager::ChangedUnderOthers()
{
    FChangeCounter.Bump();
    FChangeCounterSynced = false;
}

bool TQUELDATableManager::DetectChangesOnDisk()
{
    // The headers are read under the read lock, never in the middle of
    // another process's write group; an unchanged stamp needs no lock.
    if (FTableManagerLocks != nullptr && !FExclusive && !FMarkedReadOnly && !TableIsLocked() &&
        !HoldsTableLock()) {
        if (!FDataFile.StampMoved())
            return false;
        FTableManagerLocks->ReadLock();
        bool changed = false;
        try {
            changed = DetectChangesOnDisk();
        } catch (...) {
            FTableManagerLocks->ReadUnlock();
            throw;
        }
        FTableManagerLocks->ReadUnlock();
        return changed;
    }
    if (!FDataFile.CheckForChanges())
        return false;
    FDataFile.FreeBuffers();
    if (FIndexFile.IsOpen()) {
        FIndexFile.ReadHeader();
        FIndexFile.FreeBuffers();
    }
    if (HasBlobFile() && FBlobFile.IsOpen()) {
        FBlobFile.ReadHeader();
        FBlobFile.FreeBuffers();
    }
    return true;
}
