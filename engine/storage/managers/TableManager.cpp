// Table manager: construction, the names of the table's files, opening,
// creating, closing, renaming and deleting the table, and the forwards to
// the headers of its three files.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/SpillFile.h"
#include "engine/foundation/locks/LockManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Strings.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableNotes.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableSwap.h"

#include <cerrno>
#include <optional>

namespace {

// The rollback journal beside a table's files.
const std::string JournalExtension = ".jnl";
// Appended to a file's name while a creation builds it.
const std::string NewFileSuffix = "-new";

// Where a table file's folder (with its delimiter) ends in its full name:
// its files share the folder.
std::size_t TableFolderLength(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

TQUELDATableManager::TQUELDATableManager(TQUELDADatabaseManager& Owner)
    : FDatabaseManager(Owner),
      FDataFile(Owner.EngineManager().FileServices(), *this),
      FIndexFile(Owner.EngineManager().FileServices(), *this),
      FBlobFile(Owner.EngineManager().FileServices(), *this),
      FDataPassword(&Owner.SessionManager())
{
    FSemaphoreLocks.SetBitCount(static_cast<std::int32_t>(EngineSettings().LockBytes.SemaphoreLockRange));
    // Before any byte of the files moves, other processes learn it from the
    // shared counter: a reader that misses without the read lock sees it.
    FJournal.SetBeforeFilesChange([this] { FChangeCounter.BumpBeforeChange(); });
    FJournal.SetChangeCounter([this](std::uint64_t& value) {
        if (!FChangeCounter.Valid() || !EngineSettings().SharedChangeCounter)
            return false;
        value = FChangeCounter.Load();
        return true;
    });
}

TQUELDATableManager::~TQUELDATableManager()
{
    try {
        if (FInTransaction)
            RollbackTransaction();
    } catch (...) {
        // The files stay as they were before the transaction.
    }
    try {
        FUseCount = 0;
        CloseTable(true, true);
    } catch (...) {
        // Closing a table that goes away: nothing can be reported.
    }
    if (FIsOpen || FParked) {
        try {
            CloseFiles();
        } catch (...) {
        }
    }
}

TQUELDASessionManager& TQUELDATableManager::SessionManager() const
{
    return FDatabaseManager.SessionManager();
}

std::string TQUELDATableManager::ProperDatabaseName() const
{
    return FDatabaseManager.ProperDatabaseName();
}

bool TQUELDATableManager::IsRemote() const
{
    return FDatabaseManager.IsRemote();
}

bool TQUELDATableManager::Connected() const
{
    return SessionManager().Connected();
}

bool TQUELDATableManager::ForceBufferFlush() const
{
    return SessionManager().ForceBufferFlush();
}

bool TQUELDATableManager::StrictChangeDetection() const
{
    return SessionManager().StrictChangeDetection();
}

const TQUELDAEngineSettings& TQUELDATableManager::EngineSettings() const
{
    return FDatabaseManager.EngineManager().Settings();
}

TMD5Digest TQUELDATableManager::SignatureDigest() const
{
    return FDatabaseManager.EngineManager().SignatureDigest();
}

kvx::EngineErrorDetails TQUELDATableManager::ErrorContext() const
{
    return {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()};
}

void TQUELDATableManager::DecUseCount()
{
    if (FUseCount > 0)
        --FUseCount;
}

void TQUELDATableManager::DecClientUseCount()
{
    if (FClientUseCount > 0)
        --FClientUseCount;
}

std::int32_t TQUELDATableManager::LastBlobUpdateStamp() const
{
    return FDataFile.BlobFieldCount() > 0 ? FBlobFile.GetHeader().UpdateStamp : 0;
}

std::int64_t TQUELDATableManager::BlobFileSize() const
{
    return FDataFile.BlobFieldCount() > 0 ? FBlobFile.FileSize() : 0;
}

// --- File names ----------------------------------------------------------------

std::string TQUELDATableManager::TableFileName(const std::string& Extension) const
{
    const TQUELDAEngineSettings& s = EngineSettings();
    std::string base = RemoveFileExt(kvx::TrimSpaces(FTableName), s.DataExtension);
    if (FTemporary)
        base = RemoveFileExt(base, s.DataTempExtension);
    return FDatabaseManager.Directory() + base + Extension;
}

void TQUELDATableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet)
{
    const TQUELDAEngineSettings& s = EngineSettings();
    // A temporary table's new files start in memory, all three within one
    // budget, and move to the disk only beyond it.
    std::shared_ptr<TQUELDASpillBudget> budget;
    if (FTemporary && !FDatabaseManager.InMemory() && s.TempTableMemory > 0)
        budget = std::make_shared<TQUELDASpillBudget>(s.TempTableMemory);
    FDataFile.SetFileName(TableFileName(FTemporary ? s.DataTempExtension : s.DataExtension));
    FIndexFile.SetFileName(TableFileName(FTemporary ? s.IndexTempExtension : s.IndexExtension));
    FBlobFile.SetFileName(TableFileName(FTemporary ? s.BlobTempExtension : s.BlobExtension));
    for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&FDataFile),
                                   static_cast<TQUELDABufferedFile*>(&FIndexFile),
                                   static_cast<TQUELDABufferedFile*>(&FBlobFile)}) {
        f->SetExclusive(FExclusive);
        f->SetReadOnly(FReadOnly);
        f->SetInMemory(FDatabaseManager.InMemory());
        f->SetTemporary(UseTemporaryFlag && FTemporary);
        f->SetSpillBudget(budget);
    }
    FIndexFile.SetBufferAll(IsResultSet && !FDatabaseManager.InMemory());
    FJournal.SetFileName(TableFileName(JournalExtension));
    FJournal.SetErrorNames(ProperDatabaseName(), ProperTableName());
    FJournal.SetLeftAloneReport([this](const std::string& text) { FDatabaseManager.ReportLeftAlone(text); });
    FJournal.SetEnabled(false);
    const std::array<TQUELDABufferedFile*, 3> files{&FDataFile, &FIndexFile, &FBlobFile};
    for (std::uint8_t id = 0; id < files.size(); ++id) {
        FJournal.SetFile(id, files[id]);
        files[id]->SetJournal(&FJournal, id);
    }
}

bool TQUELDATableManager::JournalEligible() const
{
    return !IsRemote() && !FDatabaseManager.InMemory() && !FTemporary && !FReadOnly;
}

void TQUELDATableManager::RecoverSwapNotes()
{
    const TQUELDANoteReport report = [this](const std::string& text) { FDatabaseManager.ReportLeftAlone(text); };
    try {
        QUELDASafeSwap::RecoverFolder(FDatabaseManager.Directory(), ProperDatabaseName(), report);
    } catch (const EQUELDAEngineError&) {
        // A note that cannot be finished now stays for the next opener; the
        // tables it names are whole, old or new, or have no data file yet.
    }
    // A rename, move or deletion of a table cut short likewise.
    QUELDATableNotes::RecoverFolder(FDatabaseManager.Directory(), report);
}

bool TQUELDATableManager::RecoverHotJournal()
{
    if (!JournalEligible() || FJournal.GroupActive() || !FJournal.MayBeHot())
        return false;
    FJournal.SetErrorNames(ProperDatabaseName(), ProperTableName());
    const bool recovered = FJournal.RecoverHot();
    if (recovered)
        ChangedUnderOthers();
    return recovered;
}

std::vector<TQUELDABufferedFile*> TQUELDATableManager::OpenBufferedFiles()
{
    std::vector<TQUELDABufferedFile*> files;
    if (FDataFile.IsOpen())
        files.push_back(&FDataFile);
    if (FIndexFile.IsOpen())
        files.push_back(&FIndexFile);
    if (FDataFile.BlobFieldCount() > 0 && FBlobFile.IsOpen())
        files.push_back(&FBlobFile);
    return files;
}

// --- Opening and closing -----------------------------------------------------------

void TQUELDATableManager::OpenOrRecreateIndex()
{
    try {
        FIndexFile.OpenFile();
        return;
    } catch (const EQUELDAEngineError& e) {
        // Only a missing index file is rebuilt; an index file that cannot be
        // read is reported and left as it is.
        if (e.ErrorCode() != QUELDA_OSENOENT)
            throw;
    }
    FMissingIndex = true;
    FIndexFile.CloseFile();
    // The index file holds the table's keys: no more readers than its data.
    kvx::FileStatus data;
    FIndexFile.SetReadersOf(FDataFile.Status(data) ? std::optional<kvx::FileStatus>(data) : std::nullopt);
    kvx::TScopeGuard forget([this] { FIndexFile.SetReadersOf(std::nullopt); });
    FIndexFile.CreateFile();
    FIndexFile.SetIndexDefinition(QUELDAPrimaryIndexPos, MakeAutoPrimaryIndex());
    FIndexFile.SetIndexDefinition(QUELDAFullTextIndexPos, MakeFullTextIndex());
    FIndexFile.WriteHeader(true);
    FIndexFile.WriteIndexDefinitions(true);
    FIndexFile.CloseFile();
    FIndexFile.OpenFile();
}

void TQUELDATableManager::OpenFiles(bool DoHeaderChecks)
{
    AssignTableParams(true, false);
    // A swap of table files cut short by a crash is finished first (a table
    // it left half swapped has no data file until then).
    if (JournalEligible())
        RecoverSwapNotes();
    FChangeCounterSynced = false;
    FQuiet = false;
    // The files are opened under the table's read lock in the lock file: a
    // maintenance operation of another process holds the write lock from
    // before it gives up its exclusive opening until its rewritten files
    // are in place, so an opening waits for it (or gets the lock error),
    // never finds the table half swapped or writes into the old files.
    TQUELDADatabaseLockManager* lockManager = FDatabaseManager.LockManager();
    // (A session's own temporary tables are nobody else's.)
    TQUELDATableLockManager* gate = lockManager != nullptr && (!FExclusive || !FTemporary)
                                        ? lockManager->AddTable(FDatabaseManager.BaseTableName(FTableName, FTemporary))
                                        : nullptr;
    // A transaction lock (the table's or the database's region) does not
    // pass the gate: the swap holds the table's write region only.
    bool gateLocked = false;
    if (gate != nullptr && !gate->HasState(TQUELDALockState::lsReadLocked) &&
        !gate->HasState(TQUELDALockState::lsWriteLocked)) {
        // An exclusive opening does not wait: a writer or a whole-table
        // operation elsewhere means the table is in use.
        if (FExclusive) {
            gateLocked = gate->GateReadLock(false);
            if (!gateLocked)
                FDatabaseManager.EngineManager().RaiseError(QUELDA_OSEACCES, ErrorContext());
        } else {
            gateLocked = gate->GateReadLock(true);
        }
    }
    const auto openGate = [&] {
        if (gateLocked)
            gate->ReadUnlock();
        gateLocked = false;
    };
    // The counter's slot follows the data file's identity (device and
    // inode), looked up by its name: under the gate, where no whole-table
    // operation elsewhere can swap other files in between this look and the
    // opening below. A slot looked up before the gate could be that of the
    // files the swap replaces: writes to the new files would then move
    // another counter, and a parked or lock-free reader would take its old
    // blocks for the files' own.
    // (A counter file that is not the engine's raises: the gate goes
    // with the error.)
    bool counted = false;
    std::uint64_t beforeOpen = 0;
    try {
        FChangeCounter = !IsRemote() && !FDatabaseManager.InMemory() && !FTemporary
                             ? TQUELDAChangeCounter::ForFile(FDatabaseManager.Directory(), FDataFile.FileName())
                             : TQUELDAChangeCounter();
        // The counter before the files read their headers: unmoved when the
        // read lock below is taken, those headers are read once only.
        counted = FChangeCounter.Valid() && EngineSettings().SharedChangeCounter;
        beforeOpen = counted ? FChangeCounter.Load() : 0;
        // Without the folder's counter, which another user's file under its
        // name keeps from this user, the table is only read: those who map
        // the counter would read past his changes without the lock.
        std::uint32_t counterOwner = 0;
        FCounterUnwritable = FChangeCounter.OthersUnwritable(counterOwner);
        FDataFile.OpenFile();
        // An exclusive writer moves the counter before it changes anything:
        // a table parked elsewhere (ParkFiles) then opens afresh, whatever
        // the opening rewrites in place without a header write. Its own
        // headers were read with the file held exclusively, so they agree
        // with the files as of the moved value.
        if (FExclusive && JournalEligible() && FChangeCounter.Valid()) {
            FChangeCounter.BumpBeforeChange();
            if (counted)
                beforeOpen = FChangeCounter.Load();
        }
        OpenOrRecreateIndex();
        if (HasBlobFile())
            FBlobFile.OpenFile();
    } catch (...) {
        try {
            openGate();
        } catch (...) {
            // The opening's own error is the one reported.
        }
        throw;
    }
    FReadOnly = FReadOnly || FDataFile.ReadOnly() || FIndexFile.ReadOnly() || (HasBlobFile() && FBlobFile.ReadOnly()) ||
                FCounterUnwritable;
    FMarkedReadOnly =
        FDataFile.MarkedReadOnly() || FIndexFile.MarkedReadOnly() || (HasBlobFile() && FBlobFile.MarkedReadOnly());
    if (FMarkedReadOnly)
        FReadOnly = true;
    FTableManagerLocks = nullptr;
    if (!FExclusive && !FMarkedReadOnly)
        FTableManagerLocks = gate;
    else
        openGate();
    // The headers are read under the read lock. A hot journal is rolled
    // back first, under the write lock, before anything reads the table;
    // it is looked for under the read lock, so that a table found without
    // one stays without one until the lock goes.
    bool readLocked = gateLocked || (FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock());
    bool journalChecked = true;
    if (JournalEligible() && FJournal.MayBeHot()) {
        if (readLocked)
            FTableManagerLocks->ReadUnlock();
        RecoverUnderWriteLock();
        readLocked = FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock();
        journalChecked = false;
    }
    FJournal.SetEnabled(JournalEligible());
    try {
        // The counter, loaded before the headers: they agree with the files
        // as of this value (no writer runs under the read lock). When it has
        // not moved since before the files opened and no journal is hot, no
        // write group began since: the headers that the files read when they
        // opened are the files' headers now, and are not read again.
        const std::uint64_t seen = counted ? FChangeCounter.Load() : 0;
        if (!(counted && readLocked && journalChecked && seen == beforeOpen))
            ReadHeaders();
        if (DoHeaderChecks)
            CheckHeaders();
        if (counted && readLocked) {
            FChangeCounterSeen = seen;
            FChangeCounterSynced = true;
            if (journalChecked)
                NoteQuietCounter();
        }
    } catch (...) {
        if (readLocked)
            FTableManagerLocks->ReadUnlock();
        throw;
    }
    if (readLocked)
        FTableManagerLocks->ReadUnlock();
}

void TQUELDATableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks)
{
    if (!SystemOpen)
        ++FUseCount;
    if (FIsOpen)
        return;
    FIsOpen = true;
    if (IsRemote())
        return;
    FMissingIndex = false;
    try {
        if (!(FParked && ResumeParkedFiles(DoHeaderChecks)))
            OpenFiles(DoHeaderChecks);
    } catch (...) {
        // A failed open leaves nothing open, whether or not the database
        // keeps its tables open.
        if (!SystemOpen)
            DecUseCount();
        try {
            CloseFiles();
        } catch (...) {
        }
        throw;
    }
}

void TQUELDATableManager::RefuseWrite() const
{
    // Only where the files themselves would let this user write.
    if (FCounterUnwritable && !FDatabaseManager.ReadOnly() && !FDataFile.ReadOnly() && !FIndexFile.ReadOnly() &&
        !(HasBlobFile() && FBlobFile.ReadOnly()))
        FChangeCounter.RefuseWriter(FDatabaseManager.Directory());
}

void TQUELDATableManager::CloseFiles()
{
    // A group cut short by an error is rolled back before the files close.
    if (FJournal.GroupActive()) {
        try {
            FJournal.Rollback();
        } catch (...) {
        }
        ChangedUnderOthers();
    }
    // An exclusive table's empty journal goes with it; a shared table's
    // stays, as another process may be about to use it. Only an opening
    // that holds the data file exclusively removes it: one refused because
    // the table is open elsewhere, or one parked (its shares given up, so
    // that the table may be open elsewhere now), must not delete the
    // journal that a writer there has just created (the writer then failed
    // to open it again, 9218, or wrote its group into a deleted file).
    if (FExclusive && JournalEligible() && FDataFile.IsOpen() && !FDataFile.Parked())
        FJournal.RemoveIfEmpty();
    DropParkedFiles();
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
}

void TQUELDATableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen)
{
    if (!FIsOpen)
        return;
    if (!SystemOpen)
        DecUseCount();
    if (FInTransaction || FUseCount > 0)
        return;
    if (IsRemote()) {
        UnlockAll(false);
        FIsOpen = false;
        return;
    }
    if (FExclusive && !FReadOnly) {
        if (FreeIfTemporary && FTemporary)
            FreeBuffers(true, false, false);
        else
            FlushBuffers(true, false, false, false, false);
    }
    if (FJournal.GroupActive())
        FlushBuffers(false, false, false, false, false);
    UnlockAll(false);
    // A cover that the transaction's end could not give back (logged there).
    FDatabaseManager.AfterCommitStep([&] { UncoverRecordLocks(); }, "table " + ProperTableName());
    UnlockAllSemaphores();
    if (FTableManagerLocks != nullptr) {
        FTableManagerLocks->ReadUnlock();
        FTableManagerLocks->WriteUnlock(true);
    }
    if (FDatabaseManager.KeepTablesOpen() && !SystemOpen && !FExclusive)
        return;
    if (!SystemOpen && ParkFiles())
        return;
    CloseFiles();
}

bool TQUELDATableManager::FilesHeldInMemory()
{
    for (TQUELDABufferedFile* f : OpenBufferedFiles()) {
        if (f->InMemory())
            continue;
        auto* spill = dynamic_cast<TQUELDASpillFile*>(f->BaseFile());
        if (spill == nullptr || !spill->HeldInMemory())
            return false;
    }
    return true;
}

bool TQUELDATableManager::ParkFiles()
{
    if (!FDatabaseManager.MayParkTables() || IsRemote() || FTemporary || FMarkedReadOnly || FMissingIndex ||
        FInTransaction || FUseCount > 0 || FDataFile.Encrypted() || FJournal.GroupActive() ||
        StrictChangeDetection() || !FChangeCounter.Valid() || !EngineSettings().SharedChangeCounter)
        return false;
    // The cached headers and blocks agree with the files as of the value
    // of a look under the read lock that found no hot journal.
    if (!FExclusive && (!FChangeCounterSynced || !FQuiet || FQuietCounter != FChangeCounterSeen))
        return false;
    const std::vector<TQUELDABufferedFile*> files = OpenBufferedFiles();
    for (TQUELDABufferedFile* f : files)
        if (!f->CacheClean())
            return false;
    if (FExclusive) {
        // Held alone and flushed: nobody else has changed the files since
        // this opening took them, so the headers and clean cache are the
        // files' own as of the counter's value now. Any later change moves
        // it (a write group, an exclusive opening, a rollback or recovery).
        // The empty journal goes as at a close, while the files are still
        // held alone.
        FJournal.RemoveIfEmpty();
        FQuietCounter = FChangeCounter.Load();
        FQuiet = true;
    }
    // Each file gives up its share as a close would; a file that cannot be
    // parked makes the caller close them all.
    for (TQUELDABufferedFile* f : files)
        if (!f->ParkOpening())
            return false;
    FJournal.SetEnabled(false);
    FTableManagerLocks = nullptr;
    FWrittenTo = false;
    FIsOpen = false;
    FParked = true;
    return true;
}

void TQUELDATableManager::DropParkedFiles()
{
    // Also the end of every close: the files go with their descriptors.
    FParked = false;
    FJournal.SetEnabled(false);
    FTableManagerLocks = nullptr;
    FChangeCounter = TQUELDAChangeCounter();
    FChangeCounterSynced = false;
    FQuiet = false;
    FIndexFile.CloseFile();
    FBlobFile.CloseFile();
    FDataFile.CloseFile();
}

bool TQUELDATableManager::ResumeParkedFiles(bool DoHeaderChecks)
{
    FParked = false;
    TQUELDADatabaseLockManager* lockManager = FDatabaseManager.LockManager();
    if (FTemporary || lockManager == nullptr) {
        DropParkedFiles();
        return false;
    }
    // The gate as an opening takes it: a whole-table operation elsewhere
    // that holds the write lock until its files are swapped in is waited
    // for (or its lock error raised), as by an opening; an exclusive one
    // does not wait, and its fresh opening reports the table in use.
    TQUELDATableLockManager* gate = lockManager->AddTable(FDatabaseManager.BaseTableName(FTableName, false));
    bool gateLocked = false;
    bool resumed = false;
    try {
        const bool gateHeld =
            gate->HasState(TQUELDALockState::lsReadLocked) || gate->HasState(TQUELDALockState::lsWriteLocked);
        if (!gateHeld)
            gateLocked = gate->GateReadLock(!FExclusive);
        // Each file's share as it was parked: an exclusive opening's is
        // refused while the table is open anywhere else.
        resumed = (gateHeld || gateLocked || !FExclusive) && FDataFile.ResumeOpening() &&
                  FIndexFile.ResumeOpening() && (!HasBlobFile() || FBlobFile.ResumeOpening());
        // Unmoved since the last quiet look: no write group began since (a
        // group moves it before its first table write, an exclusive opening
        // when it opens), so the files hold what the cache and headers hold.
        resumed = resumed && FChangeCounter.Load() == FQuietCounter;
        if (resumed) {
            FReadOnly = FReadOnly || FDataFile.ReadOnly() || FIndexFile.ReadOnly() ||
                        (HasBlobFile() && FBlobFile.ReadOnly()) || FCounterUnwritable;
            FTableManagerLocks = FExclusive ? nullptr : gate;
            FJournal.SetEnabled(JournalEligible());
            if (FExclusive) {
                // As an exclusive opening that may write: the counter moves
                // before anything changes, so that a table parked elsewhere
                // opens afresh.
                if (JournalEligible())
                    FChangeCounter.BumpBeforeChange();
                FChangeCounterSynced = false;
                FQuiet = false;
            }
            // The counter has not moved since the park: the headers in
            // memory are the files' own, and where a check passed them and
            // nothing read or changed them since, it would find the same.
            if (DoHeaderChecks && !(FHeadersChecked == HeaderMarks()))
                CheckHeaders();
        }
    } catch (...) {
        try {
            if (gateLocked)
                gate->ReadUnlock();
        } catch (...) {
            // The error that ended the opening is the one reported.
        }
        DropParkedFiles();
        throw;
    }
    if (gateLocked)
        gate->ReadUnlock();
    if (!resumed)
        DropParkedFiles();
    return resumed;
}

void TQUELDATableManager::CreateTable(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                                      std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                                      const std::string& NewPassword, const std::string& NewDescription,
                                      std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                                      std::int32_t NewLastAutoIncID,
                                      std::span<const TQUELDAFieldDefinition> FieldDefinitions,
                                      std::uint8_t NumberOfIndexes,
                                      const TQUELDAIndexDefinitionSlots& IndexDefinitions, bool UseTemporaryFlag,
                                      bool IsResultSet)
{
    ++FUseCount;
    FIsOpen = true;
    if (IsRemote())
        return;
    // Closes the files (deleting them after a failure before the data
    // file was in place) and gives the use back.
    const auto closeFiles = [this](bool deleteFiles) {
        for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&FIndexFile),
                                       static_cast<TQUELDABufferedFile*>(&FBlobFile),
                                       static_cast<TQUELDABufferedFile*>(&FDataFile)}) {
            try {
                f->FreeBuffers();
                f->CloseFile();
                if (deleteFiles && f->Exists())
                    f->DeleteFile();
            } catch (...) {
            }
        }
        FIsOpen = false;
        DecUseCount();
    };
    bool durable = true;
    bool inPlace = false;
    try {
        AssignTableParams(UseTemporaryFlag, IsResultSet);
        durable = CreateFilesAtomically(inPlace, [&] {
            WriteNewFiles(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
                          NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, FieldDefinitions,
                          NumberOfIndexes, IndexDefinitions);
        });
        FJournal.SetEnabled(JournalEligible());
    } catch (const EQUELDAEngineError& e) {
        if (!inPlace || !FolderNeedsSync(FDatabaseManager)) {
            // A table of a scratch folder goes with its folder.
            closeFiles(!inPlace);
            throw;
        }
        // Once in place the new table stays, and the table it replaced is
        // gone: a failure to open it again is told as a table made that
        // may not be whole on the disk, with the system's error, never as
        // a creation that failed.
        const int openError = e.OSErrorCode() != 0 ? e.OSErrorCode() : EIO;
        closeFiles(false);
        kvx::SetOSLastError(openError);
        GetEngineManager().RaiseFileError(QUELDA_NOTDURABLE,
                                          {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    } catch (...) {
        closeFiles(!inPlace);
        throw;
    }
    if (!durable) {
        // The table is made and stays (closed): creating it again would
        // replace it. Only its names may not be on the disk yet.
        const int syncError = OSLastError();
        closeFiles(false);
        kvx::SetOSLastError(syncError);
        GetEngineManager().RaiseFileError(QUELDA_NOTDURABLE,
                                          {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    }
}

bool TQUELDATableManager::FolderNeedsSync(const TQUELDADatabaseManager& Database) const
{
    // Temporary tables, in-memory ones and those of a scratch folder go
    // with a crash: their names need not survive one.
    return !IsRemote() && !Database.InMemory() && !FTemporary && !QUELDAIsScratchFolder(Database.Directory());
}

bool TQUELDATableManager::TableFileThere(const std::string& Name)
{
    const int status = OSFileStatus(Name);
    if (status < 0)
        GetEngineManager().RaiseFileError(OSErrorToEngineError(),
                                          {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    return status > 0;
}

bool TQUELDATableManager::CreateFilesAtomically(bool& InPlace, const std::function<void()>& WriteFiles)
{
    const std::array<TQUELDABufferedFile*, 3> files{&FDataFile, &FIndexFile, &FBlobFile};
    if (IsRemote() || FDatabaseManager.InMemory() || FTemporary) {
        WriteFiles();
        return true;
    }
    // Held from the first file to the last rename: the next opening of the
    // database removes the files of a creation that died (its "-new" files,
    // an index or BLOB file renamed before the data file), and it finds a
    // creation alive by this lock (docs/maintenance.md, "Leftovers").
    std::optional<TQUELDATableSwapHold> hold;
    if (FolderNeedsSync(FDatabaseManager))
        hold.emplace(FDatabaseManager, FTableName);
    // Built under temporary names; leftovers of a creation that was cut
    // short go first. Every file takes its temporary name before anything
    // can fail: a failure deletes the files under the names they have, and
    // the final ones are the table's that is replaced.
    std::array<std::string, 3> finalNames;
    for (std::size_t i = 0; i < files.size(); ++i) {
        finalNames[i] = files[i]->FileName();
        files[i]->SetFileName(finalNames[i] + NewFileSuffix);
    }
    for (TQUELDABufferedFile* f : files)
        if (f->Exists())
            f->DeleteFile();
    WriteFiles();
    const std::size_t count = HasBlobFile() ? 3 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (!files[i]->Flush())
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
        files[i]->CloseFile();
    }
    // A link (or anything but a regular file) under a name of the table was
    // put there by someone else: it is neither replaced nor moved aside, and
    // the creation is refused naming it (the new files are removed with it).
    for (const std::string& name : {finalNames[0], finalNames[1], finalNames[2], FJournal.FileName()}) {
        if (OSIsLinkOrSpecialFile(name))
            GetEngineManager().RaiseError(QUELDA_FOREIGNFILE,
                                          {.DatabaseName = ProperDatabaseName(), .TableName = name});
    }
    TQUELDAEngineFile oldData(files[0]->Services());
    oldData.SetFileName(finalNames[0]);
    if (oldData.Exists()) {
        // A table is replaced: it stays until the new one is complete, and
        // the safe swap puts the new files in its place all or nothing (its
        // old journal goes with the old files).
        TQUELDASwapTable swap;
        swap.TableName = ProperTableName();
        for (std::size_t i = 0; i < files.size(); ++i)
            swap.Files.push_back({i < count ? finalNames[i] + NewFileSuffix : std::string(), finalNames[i], ""});
        // Another user's file under the journal's name is no journal of
        // the table: it stays where it is.
        if (FJournal.Removable())
            swap.Files.push_back({"", FJournal.FileName(), ""});
        bool swapped = true;
        try {
            QUELDASafeSwap::Swap(finalNames[0].substr(0, TableFolderLength(finalNames[0])), {swap},
                                 ProperDatabaseName());
        } catch (const EQUELDAEngineError& e) {
            // Past the swap's note the new table is in place.
            if (e.ErrorCode() != QUELDA_NOTDURABLE)
                throw;
            swapped = false;
        }
        InPlace = true;
        const int swapError = OSLastError();
        for (std::size_t i = 0; i < files.size(); ++i)
            files[i]->SetFileName(finalNames[i]);
        for (std::size_t i = 0; i < count; ++i) {
            files[i]->OpenFile();
            files[i]->InitializeBuffers();
        }
        kvx::SetOSLastError(swapError);
        return swapped;
    }
    // Parts of a table that a cut-short creation renamed go data file
    // first: without it there is no table.
    for (std::size_t i = 0; i < files.size(); ++i) {
        TQUELDAEngineFile old(files[i]->Services());
        old.SetFileName(finalNames[i]);
        if (old.Exists())
            old.DeleteFile();
    }
    if (TableFileThere(FJournal.FileName()) && FJournal.Removable())
        OSDeleteFile(FJournal.FileName());
    // The data file comes last: once it is in place, the table is whole.
    for (std::size_t i = count; i-- > 0;)
        files[i]->RenameFile(finalNames[i]);
    if (count < 3)
        files[2]->SetFileName(finalNames[2]);
    InPlace = true;
    // Past the data file's rename the table is made; a failed sync of its
    // folder now only means that the names may not survive a crash.
    const bool durable = !FolderNeedsSync(FDatabaseManager) || OSSyncFolder(finalNames[0]);
    const int syncError = OSLastError();
    for (std::size_t i = 0; i < count; ++i) {
        files[i]->OpenFile();
        files[i]->InitializeBuffers();
    }
    kvx::SetOSLastError(syncError);
    return durable;
}

void TQUELDATableManager::WriteNewFiles(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                                        std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                                        const std::string& NewPassword, const std::string& NewDescription,
                                        std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                                        std::int32_t NewLastAutoIncID,
                                        std::span<const TQUELDAFieldDefinition> FieldDefinitions,
                                        std::uint8_t NumberOfIndexes,
                                        const TQUELDAIndexDefinitionSlots& IndexDefinitions)
{
    FDataFile.CreateFile();
    TMD5Digest digest{};
    if (NewEncrypted) {
        SessionManager().AddPassword(NewPassword);
        digest = GetDigestForPassword(NewPassword);
    }
    FDataFile.UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, digest,
                           NewDescription, NewIndexPageSize, NewBlobBlockSize,
                           NewLastAutoIncID == -1 ? 0 : NewLastAutoIncID);
    FDataFile.SetFieldDefinitions(FieldDefinitions);
    FDataFile.WriteHeader(true);
    FDataFile.WriteFieldDefinitions();
    FDataFile.InitializeBuffers();
    FIndexFile.CreateFile();
    FIndexFile.AddPrimaryIndex(IndexDefinitions[QUELDAPrimaryIndexPos]);
    for (std::uint8_t i = 1; i <= NumberOfIndexes && i <= QUELDAMaxSecondaryIndexes; ++i)
        FIndexFile.AddSecondaryIndex(IndexDefinitions[i]);
    FIndexFile.SetIndexDefinition(QUELDAFullTextIndexPos, IndexDefinitions[QUELDAFullTextIndexPos]);
    FIndexFile.WriteHeader(true);
    FIndexFile.WriteIndexDefinitions(true);
    FIndexFile.InitializeBuffers();
    if (HasBlobFile()) {
        FBlobFile.CreateFile();
        FBlobFile.WriteHeader(true);
        FBlobFile.InitializeBuffers();
    }
}

bool TQUELDATableManager::DeleteTable()
{
    if (IsRemote())
        return true;
    AssignTableParams(true, false);
    const bool inMemory = FDatabaseManager.InMemory();
    if (inMemory) {
        FDataFile.DeleteFile();
        for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&FIndexFile),
                                       static_cast<TQUELDABufferedFile*>(&FBlobFile)})
            if (f->Exists())
                f->DeleteFile();
        return true;
    }
    // Openings elsewhere wait until the files are gone (they take the
    // table's read lock before they open its files).
    std::optional<TQUELDATableSwapHold> hold;
    if (!FTemporary)
        hold.emplace(FDatabaseManager, FTableName);
    // Without its data file there is no table: its deletion is the commit
    // point, and the note before it names the rest, which the next opening
    // removes when it cannot go now.
    const std::size_t folderLength = TableFolderLength(FDataFile.FileName());
    std::vector<std::string> others;
    for (const std::string& name : {FIndexFile.FileName(), FBlobFile.FileName(), FJournal.FileName()})
        if (TableFileThere(name) && (name != FJournal.FileName() || FJournal.Removable()))
            others.push_back(name.substr(folderLength));
    return QUELDATableNotes::DeleteFiles(
        FDataFile.FileName().substr(0, folderLength), FDataFile.FileName().substr(folderLength), others,
        FolderNeedsSync(FDatabaseManager), [this] { FDataFile.DeleteFile(); }, ProperDatabaseName(),
        ProperTableName());
}

bool TQUELDATableManager::RenameTable(TQUELDADatabaseManager& NewDatabaseManager, const std::string& NewTableName,
                                      bool BackupExtensions)
{
    if (IsRemote())
        return true;
    AssignTableParams(true, false);
    const TQUELDAEngineSettings& s = EngineSettings();
    const std::string newFolder = NewDatabaseManager.Directory();
    const std::string base = ExtractFileBaseName(NewTableName, s.DataExtension);
    const std::pair<TQUELDABufferedFile*, std::string> files[] = {
        {&FDataFile, BackupExtensions ? s.DataBackupExtension : s.DataExtension},
        {&FIndexFile, BackupExtensions ? s.IndexBackupExtension : s.IndexExtension},
        {&FBlobFile, BackupExtensions ? s.BlobBackupExtension : s.BlobExtension},
    };
    if (FDatabaseManager.InMemory()) {
        for (const auto& [file, extension] : files)
            if (file->Exists())
                file->RenameFile(newFolder + base + extension);
        return true;
    }
    // Openings elsewhere wait until every file has its new name: none
    // finds the table half renamed (an opening that found the data file
    // without its index would make an empty one).
    std::optional<TQUELDATableSwapHold> hold;
    if (!FTemporary)
        hold.emplace(FDatabaseManager, FTableName);
    // Older files of the backup names are replaced.
    if (BackupExtensions)
        for (const auto& [file, extension] : files) {
            TQUELDAEngineFile target(file->Services());
            target.SetFileName(newFolder + base + extension);
            if (target.Exists())
                target.DeleteFile();
        }
    // A journal goes with its table; under backup names it has no table,
    // and an empty or cleared one holds nothing.
    const std::string journal = FJournal.FileName();
    const bool journalThere = TableFileThere(journal);
    const bool journalMoves = journalThere && !BackupExtensions && FJournal.MayBeHot();
    // Another user's file under the journal's name stays where it is.
    if (!journalMoves && journalThere && FJournal.Removable())
        OSDeleteFile(journal);
    // The data file last: the note makes the renames all or nothing.
    const std::size_t folderLength = TableFolderLength(FDataFile.FileName());
    std::vector<TQUELDANoteRename> renames;
    if (journalMoves)
        renames.push_back({journal.substr(folderLength), base + JournalExtension});
    for (std::size_t i = std::size(files); i-- > 0;)
        if (i == 0 || files[i].first->Exists())
            renames.push_back({files[i].first->FileName().substr(folderLength), base + files[i].second});
    const auto rename = [&](const std::string& from, const std::string& to) {
        TQUELDAEngineFile f(FDataFile.Services());
        f.SetFileName(from);
        f.RenameFile(to);
    };
    const bool durable = FolderNeedsSync(NewDatabaseManager) || FolderNeedsSync(FDatabaseManager);
    return QUELDATableNotes::MoveFiles(FDataFile.FileName().substr(0, folderLength), newFolder, renames, durable,
                                       rename, ProperDatabaseName(), ProperTableName());
}

void TQUELDATableManager::EmptyTable()
{
    try {
        ClearHeaders();
        FJournal.Commit();
    } catch (...) {
        if (FJournal.GroupActive())
            DiscardWriteGroup();
        throw;
    }
    FreeBuffers(true, false, false);
}

void TQUELDATableManager::EmptyIndex()
{
    try {
        FIndexFile.ClearHeader();
        FJournal.Commit();
    } catch (...) {
        if (FJournal.GroupActive())
            DiscardWriteGroup();
        throw;
    }
    FIndexFile.FreeBuffers();
}

std::string TQUELDATableManager::IndexBackupName(const TQUELDADatabaseManager& Database) const
{
    const TQUELDAEngineSettings& s = EngineSettings();
    return Database.Directory() + ExtractFileBaseName(kvx::TrimSpaces(FTableName), s.DataExtension) +
           s.IndexBackupExtension;
}

void TQUELDATableManager::RefuseForeignIndexBackup()
{
    const std::string name = IndexBackupName(FDatabaseManager);
    kvx::FileStatus data;
    if (FDataFile.Status(data))
        QUELDARefuseForeignToTable(kvx::ActiveFileSystem(), ProperDatabaseName(), name, data);
}

void TQUELDATableManager::InternalBackupIndex(TQUELDADatabaseManager& TempDatabaseManager)
{
    FlushBuffers(false, false, false, false, false);
    FIndexFile.CopyToFile(IndexBackupName(TempDatabaseManager), 0);
}

void TQUELDATableManager::InternalRestoreIndex(TQUELDADatabaseManager& TempDatabaseManager, bool RemoveOnly,
                                               bool RemoveBackup)
{
    const std::string backupName = IndexBackupName(TempDatabaseManager);
    if (!RemoveOnly) {
        FIndexFile.FreeBuffers();
        FIndexFile.CopyFromFile(backupName);
        FIndexFile.ReadHeader();
        FIndexFile.ReadIndexDefinitions();
    }
    TQUELDAEngineFile backup(FIndexFile.Services());
    backup.SetFileName(backupName);
    backup.SetInMemory(TempDatabaseManager.InMemory());
    if (RemoveBackup) {
        if (backup.Exists())
            backup.DeleteFile();
        return;
    }
    if (&TempDatabaseManager == &FDatabaseManager)
        return;
    backup.SetExclusive(true);
    backup.OpenFile();
    try {
        // The old index beside the table gets no more readers than the
        // table's data file.
        TQUELDAEngineFile kept(FIndexFile.Services());
        kept.SetFileName(IndexBackupName(FDatabaseManager));
        kept.SetExclusive(true);
        kvx::FileStatus data;
        if (FDataFile.Status(data))
            kept.SetReadersOf(data);
        kept.CreateFile();
        kvx::TScopeGuard closeKept([&] { kept.CloseFile(); });
        backup.CopyTo(kept, 0);
    } catch (...) {
        backup.CloseFile();
        throw;
    }
    backup.CloseFile();
    backup.DeleteFile();
}

// --- Headers -------------------------------------------------------------------------

void TQUELDATableManager::ReadHeaders()
{
    for (TQUELDABufferedFile* f : OpenBufferedFiles())
        f->ReadHeader();
}

void TQUELDATableManager::CheckHeaders()
{
    FHeadersChecked = {};
    FDataFile.CheckHeader();
    if (!FMissingIndex)
        FIndexFile.CheckHeader();
    if (HasBlobFile())
        FBlobFile.CheckHeader();
    FHeadersChecked = HeaderMarks();
}

TQUELDATableManager::THeadersChecked TQUELDATableManager::HeaderMarks() const
{
    // Versions and reads start above zero once a file was opened, so the
    // marks of a table never checked never equal these.
    THeadersChecked marks;
    std::size_t i = 0;
    for (const TQUELDATableFile* f : {static_cast<const TQUELDATableFile*>(&FDataFile),
                                      static_cast<const TQUELDATableFile*>(&FIndexFile),
                                      static_cast<const TQUELDATableFile*>(&FBlobFile)}) {
        marks.Marks[i++] = f->DefinitionsVersion();
        marks.Marks[i++] = f->HeaderReads();
    }
    return marks;
}

void TQUELDATableManager::RepairHeaders(TQUELDABufferCursor* Cursor, bool VerifyOnly, bool& DataValid,
                                        bool& IndexValid, bool& BlobValid)
{
    DataValid = FDataFile.RepairHeader(Cursor, VerifyOnly);
    IndexValid = FIndexFile.RepairHeader(Cursor, VerifyOnly);
    BlobValid = HasBlobFile() ? FBlobFile.RepairHeader(Cursor, VerifyOnly) : true;
}

void TQUELDATableManager::ClearHeaders()
{
    for (TQUELDABufferedFile* f : OpenBufferedFiles())
        f->ClearHeader();
}

void TQUELDATableManager::UpdateDataHeader(std::int32_t NewLocaleID, std::uint16_t NewUserMajorVersion,
                                           std::uint16_t NewUserMinorVersion, bool NewEncrypted,
                                           const std::string& NewPassword, const std::string& NewDescription,
                                           std::int32_t NewIndexPageSize, std::int32_t NewBlobBlockSize,
                                           std::int32_t NewLastAutoIncID)
{
    const TMD5Digest digest = NewEncrypted ? GetDigestForPassword(NewPassword) : TMD5Digest{};
    FDataFile.UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, digest,
                           NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID);
}
