// The table cursor's state: construction, properties, guards, change
// detection, and its access to the pages and records of its table, through
// which every other part of the cursor reaches the files.
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <atomic>
#include <cstring>

TQUELDACursor::TQUELDACursor(TQUELDACursorDatabase& owner, bool noRemoteCall)
    : FDatabaseManager(owner), FRemote(owner.RemoteChannel()), FBTree(*this)
{
    if (FRemote)
        FRemote->CreateCursor(*this, noRemoteCall);
}

TQUELDACursor::~TQUELDACursor()
{
    try {
        Reset();
    } catch (...) {
        // A destructor never throws; a failed close leaves the table to its
        // database.
    }
}

std::uint64_t TQUELDACursor::NextFieldsGeneration()
{
    static std::atomic<std::uint64_t> generations{0};
    return generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

// --- Names ------------------------------------------------------------------------------

namespace {

std::string BaseTableName(const std::string& value)
{
    std::string name = value;
    const auto slash = name.find_last_of("\\/:");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string& extension = GetEngineManager().Settings().DataExtension;
    if (name.size() >= extension.size() &&
        CompareTextAnsi(std::string_view(name).substr(name.size() - extension.size()), extension) == 0)
        name.erase(name.size() - extension.size());
    if (name.size() > QUELDAMaxNameLength)
        name.resize(QUELDAMaxNameLength);
    return name;
}

} // namespace

void TQUELDACursor::SetTableName(const std::string& value)
{
    CheckNotOpen();
    if (value != FTableName)
        FTableName = BaseTableName(value);
}

void TQUELDACursor::SetErrorTableName(const std::string& value)
{
    if (value != FErrorTableName)
        FErrorTableName = BaseTableName(value);
}

// --- Header values ------------------------------------------------------------------------

std::int32_t TQUELDACursor::IndexPageSize() const
{
    return FTableManager ? FTableManager->DataFile().IndexPageSize() : 0;
}

std::int32_t TQUELDACursor::BlobBlockSize() const
{
    return FTableManager ? FTableManager->DataFile().BlobBlockSize() : 0;
}

std::int32_t TQUELDACursor::LastRecordID() const
{
    return FTableManager->DataFile().LastRecordID();
}

std::int32_t TQUELDACursor::NextRecordID()
{
    return FTableManager->DataFile().NextRecordID();
}

std::int32_t TQUELDACursor::LastAutoIncID() const
{
    return FTableManager->DataFile().LastAutoIncID();
}

void TQUELDACursor::SetLastAutoIncID(std::int32_t value)
{
    FTableManager->DataFile().SetLastAutoIncID(value);
}

std::int32_t TQUELDACursor::NextFreeRecordNumber() const
{
    return FTableManager->DataFile().GetNextFreeRecordNumber();
}

std::uint16_t TQUELDACursor::PhysicalRecordSize() const
{
    return FTableManager->DataFile().RecordLength();
}

std::uint16_t TQUELDACursor::PhysicalFieldCount() const
{
    return FTableManager->DataFile().FieldCount();
}

std::uint16_t TQUELDACursor::BlobFieldCount() const
{
    return FTableManager->DataFile().BlobFieldCount();
}

std::int32_t TQUELDACursor::PhysicalRecordsUsed() const
{
    return FTableManager ? static_cast<std::int32_t>(FTableManager->DataFile().IOBlocksUsed()) : 0;
}

// --- Record header ---------------------------------------------------------------------------

std::int32_t TQUELDACursor::GetRecordNo(const std::uint8_t* record)
{
    return rtl::GetLE<std::int32_t>(record, QUELDARecordHeaderSize, 1);
}

void TQUELDACursor::PutRecordNo(std::uint8_t* record, std::int32_t value)
{
    rtl::PutLE<std::int32_t>(record, QUELDARecordHeaderSize, 1, value);
}

std::int32_t TQUELDACursor::GetRecordID(const std::uint8_t* record)
{
    return rtl::GetLE<std::int32_t>(record, QUELDARecordHeaderSize, 5);
}

void TQUELDACursor::PutRecordID(std::uint8_t* record, std::int32_t value)
{
    rtl::PutLE<std::int32_t>(record, QUELDARecordHeaderSize, 5, value);
}

TMD5Digest TQUELDACursor::GetRecordHash(const std::uint8_t* record)
{
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), record + 9, bytes.size());
    return TMD5Digest::FromBytes(bytes);
}

void TQUELDACursor::PutRecordHash(std::uint8_t* record, const TMD5Digest& value)
{
    const auto bytes = value.Bytes();
    std::memcpy(record + 9, bytes.data(), bytes.size());
}

// --- Guards and errors -----------------------------------------------------------------------

kvx::EngineErrorDetails TQUELDACursor::ErrorContext(kvx::EngineErrorDetails details) const
{
    details.DatabaseName = ProperDatabaseName();
    details.TableName = ProperTableName();
    return details;
}

void TQUELDACursor::CheckExclusive() const
{
    if (!FExclusive)
        GetEngineManager().RaiseError(QUELDA_NEEDEXCLACCESS, ErrorContext());
}

void TQUELDACursor::CheckNotReadOnly() const
{
    if (!FReadOnly)
        return;
    if (FTableManager != nullptr)
        FTableManager->RefuseWrite();
    GetEngineManager().RaiseError(QUELDA_OSEACCES, ErrorContext());
}

void TQUELDACursor::CheckNotOpen() const
{
    if (FIsOpen)
        GetEngineManager().RaiseError(QUELDA_TABLEOPEN, ErrorContext());
}

// --- Change detection -----------------------------------------------------------------------

void TQUELDACursor::SynchLastUpdateStamps()
{
    if (!FTableManager)
        return;
    FLastDataUpdateStamp = FTableManager->LastDataUpdateStamp();
    FLastIndexUpdateStamp = FTableManager->LastIndexUpdateStamp();
    FLastBlobUpdateStamp = FTableManager->LastBlobUpdateStamp();
}

bool TQUELDACursor::PerformChangeDetection() const
{
    if (NoLocking() || !FTableManager)
        return false;
    return FTableManager->LastDataUpdateStamp() != FLastDataUpdateStamp ||
           FTableManager->LastIndexUpdateStamp() != FLastIndexUpdateStamp ||
           FTableManager->LastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

void TQUELDACursor::PrepareRead()
{
    if (FDatabaseManager.StrictChangeDetection()) {
        ReadLockTable();
    } else if (!FNoCursorChangeDetection) {
        // Another process's commit is seen at the next read even when every
        // page this cursor needs is cached: the table asks the shared change
        // counter (one load while nothing changed) or, without one, the
        // data header's stamp.
        if (FTableManager != nullptr && !NoLocking())
            FTableManager->DetectOthersChanges();
        if (PerformChangeDetection())
            RefreshView();
    }
}

void TQUELDACursor::Refresh()
{
    if (FRemote) {
        FRemote->Refresh(*this);
        return;
    }
    // Nothing written since the table's last look under the read lock that
    // found no hot journal (the shared change counter at that look's value):
    // the lock would find the cached headers current and no journal to roll
    // back, as a cache miss does then without it. Only this cursor's view
    // may lag behind the table (another cursor of this process changed it).
    std::uint64_t unmoved = 0;
    if (!NoLocking() && FTableManager != nullptr && FReadLockDepth == 0 &&
        !FDatabaseManager.StrictChangeDetection() && !FTableManager->HoldsTableLock() &&
        FTableManager->MissNeedsNoLock(unmoved)) {
        if (PerformChangeDetection())
            RefreshView();
        return;
    }
    ReadLockTable();
    ReadUnlockTable();
}

void TQUELDACursor::ForceRefresh()
{
    RefreshView();
}

void TQUELDACursor::RefreshView()
{
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

// --- Buffer cursor --------------------------------------------------------------------------

bool TQUELDACursor::ReadLockAndDetectChanges()
{
    if (NoLocking() || !FTableManager)
        return false;
    // The cache asks on a miss; a lock taken here also covers the read that
    // follows (EndMissRead). A table lock held already (the cursor's own, a
    // retry's or a writer's) was checked when it was taken, and nothing can
    // change under it: the miss neither checks nor touches it (table locks
    // do not nest, an unlock here would give the holder's lock away).
    if (FMissReadLocked || FTableManager->HoldsTableLock())
        return false;
    // Nothing written since a look under the read lock (the shared counter
    // unmoved): the miss reads without the lock, and the cache asks
    // MissReadValid after its read whether the counter stayed put.
    if (FTableManager->MissNeedsNoLock(FMissCounter)) {
        FMissUnlocked = true;
        return false;
    }
    const bool changed = FTableManager->ReadLockTable();
    FMissReadLocked = true;
    if (changed)
        EndMissRead();
    return changed;
}

bool TQUELDACursor::DetectChanges()
{
    const bool changed = ReadLockAndDetectChanges();
    EndMissRead();
    return changed;
}

bool TQUELDACursor::MissReadValid()
{
    if (!FMissUnlocked)
        return true;
    FMissUnlocked = false;
    return FTableManager->MissReadUndisturbed(FMissCounter);
}

void TQUELDACursor::EndMissRead()
{
    FMissUnlocked = false;
    if (!FMissReadLocked)
        return;
    FMissReadLocked = false;
    FTableManager->ReadUnlockTable();
}

bool TQUELDACursor::TakeRetryReadLock()
{
    if (NoLocking() || !FTableManager || FDatabaseManager.StrictChangeDetection() || FMissReadLocked ||
        FTableManager->HoldsTableLock())
        return false;
    // Checks (and empties the caches) once more; the retry reads under it.
    FTableManager->ReadLockTable();
    if (!FTableManager->HoldsTableLock())
        return false;
    return true;
}

void TQUELDACursor::GiveBackRetryReadLock()
{
    if (FTableManager)
        FTableManager->ReadUnlockTable();
}

std::int32_t TQUELDACursor::ReadAheadCount(std::uint8_t direction)
{
    const std::int32_t cap = FTableManager ? FTableManager->DataFile().ReadAheadCap() : 1;
    return GetReadAheadCount(cap, direction);
}

// --- Pages --------------------------------------------------------------------------------

bool TQUELDACursor::GetIndexPage(std::int32_t pageNum, TQUELDAPage*& page)
{
    return FTableManager->IndexFile().GetPage(this, FKey.IndexPos, pageNum, page);
}

void TQUELDACursor::PutPage(TQUELDAPage* page)
{
    FTableManager->IndexFile().PutPage(page);
}

std::int32_t TQUELDACursor::GetRootPageNumber()
{
    return FTableManager->IndexFile().GetRootPageNumber(FKey.IndexPos);
}

void TQUELDACursor::SetRootPageNumber(std::int32_t value)
{
    FTableManager->IndexFile().SetRootPageNumber(FKey.IndexPos, value);
}

bool TQUELDACursor::GetRootPage(TQUELDAPage*& page, bool& retry)
{
    page = nullptr;
    retry = false;
    const std::int32_t root = GetRootPageNumber();
    if (root == 0)
        return false;
    if (!GetIndexPage(root, page)) {
        retry = true;
        return false;
    }
    const std::uint8_t type = page->PageType();
    if ((type != QUELDA_PAGEROOT && type != QUELDA_PAGEROOTLEAF) || page->NumberOfKeys() == 0) {
        PutPage(page);
        page = nullptr;
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
    }
    return true;
}

void TQUELDACursor::AllocateIndexPage(TQUELDAPage*& page)
{
    TQUELDAIndexFile& file = FTableManager->IndexFile();
    if (!file.AllocatePage(this, FKey.IndexPos, page) && !file.AllocatePage(this, FKey.IndexPos, page))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
}

void TQUELDACursor::ReleaseIndexPage(TQUELDAPage& page)
{
    FTableManager->IndexFile().ReleasePage(page);
}

void TQUELDACursor::DescendLevel()
{
    if (FCurIndexLevel >= QUELDAMaxIndexLevels)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, ErrorContext());
    ++FCurIndexLevel;
}

void TQUELDACursor::AscendLevel()
{
    if (FCurIndexLevel > 1)
        --FCurIndexLevel;
}

// --- Records --------------------------------------------------------------------------------

TQUELDARecord* TQUELDACursor::HoldRecord(std::int32_t recordNum, std::uint8_t direction)
{
    TQUELDADataFile& file = FTableManager->DataFile();
    TQUELDARecord* record = nullptr;
    if (!file.GetRecord(this, recordNum, direction != QUELDA_DIRNONE, direction, record)) {
        // Another process committed since the last check: read once more
        // under one read lock, which no write group can pass meanwhile.
        const bool locked = TakeRetryReadLock();
        kvx::TScopeGuard unlock([&] {
            if (locked)
                GiveBackRetryReadLock();
        });
        if (!file.GetRecord(this, recordNum, direction != QUELDA_DIRNONE, direction, record))
            return nullptr;
    }
    return record;
}

bool TQUELDACursor::CopyRecord(std::int32_t recordNum, std::uint8_t direction, std::uint8_t* buffer,
                              std::uint32_t size)
{
    TQUELDADataFile& file = FTableManager->DataFile();
    const bool pastCache = FLookupPastCache && direction == QUELDA_DIRNONE;
    if (!file.CopyRecord(this, recordNum, direction, buffer, size, pastCache)) {
        // As HoldRecord: once more under one read lock.
        const bool locked = TakeRetryReadLock();
        kvx::TScopeGuard unlock([&] {
            if (locked)
                GiveBackRetryReadLock();
        });
        if (!file.CopyRecord(this, recordNum, direction, buffer, size, pastCache))
            return false;
    }
    return true;
}

bool TQUELDACursor::ReadRecord(std::int32_t recordNum, std::uint8_t direction, std::uint8_t* buffer)
{
    // A forward scan's record comes from the data file's scan area where
    // the cache does not hold it: one copy, and no cache buffer taken from
    // the least recently used end and renumbered for a record that is only
    // looked at (a record a statement then changes is read again the
    // ordinary way, under its lock).
    return CopyRecord(recordNum, direction, buffer, static_cast<std::uint32_t>(FRecordSize));
}

bool TQUELDACursor::ReadRecordStatus(std::int32_t recordNum, std::uint8_t direction, std::uint8_t& status)
{
    // The status byte alone (the data file takes an encrypted record
    // through the cache, so that it is decrypted once).
    status = 0;
    return CopyRecord(recordNum, direction, &status, FRecordSize > 0 ? 1u : 0u);
}

void TQUELDACursor::DiscardTableChanges()
{
    if (FTableManager)
        FTableManager->FreeBuffers(false, true, true);
}

// --- Key maintenance --------------------------------------------------------------------------

void TQUELDACursor::InsertKey(const std::uint8_t* key, std::int32_t recordNumber)
{
    try {
        FBTree.InsertKey(key, recordNumber);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

void TQUELDACursor::InsertKeyAtCheckedPlace(const std::uint8_t* key, std::int32_t recordNumber)
{
    try {
        FBTree.InsertKeyAtPlace(key, recordNumber);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

void TQUELDACursor::InsertKeys(std::size_t count, const TQUELDABTree::TKeyAt& keyAt)
{
    try {
        FBTree.InsertKeys(count, keyAt);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

void TQUELDACursor::BuildIndexFromSorted(const TQUELDABTree::TSortedWalk& walk)
{
    try {
        FBTree.BuildFromSorted(walk);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

void TQUELDACursor::DeleteKey(const std::uint8_t* key)
{
    try {
        FBTree.DeleteKey(key);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

// One descent whether or not the index holds the key; as with DeleteKey, a
// failure drops the table's unwritten changes.
bool TQUELDACursor::DeleteKeyIfPresent(const std::uint8_t* key)
{
    try {
        return FBTree.DeleteKeyIfPresent(key);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

void TQUELDACursor::UpdateKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber)
{
    try {
        FBTree.MoveKey(oldKey, newKey, recordNumber);
    } catch (...) {
        DiscardTableChanges();
        throw;
    }
}

bool TQUELDACursor::KeyExists(const std::uint8_t* key)
{
    return FBTree.KeyExists(key);
}

bool TQUELDACursor::KeyExistsForRecord(const std::uint8_t* key, std::int32_t recordNumber)
{
    return FBTree.KeyExistsForRecord(key, recordNumber);
}

bool TQUELDACursor::VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey,
                                    std::int32_t expectedCount)
{
    return FBTree.VerifyIndexPage(pageNumber, expectedFirstKey, expectedCount);
}

void TQUELDACursor::RaiseKeyViolation() const
{
    GetEngineManager().RaiseError(
        QUELDA_KEYVIOL, ErrorContext({.IndexName = FKey.IndexName.empty() ? std::string("Primary") : FKey.IndexName}));
}

bool TQUELDACursor::IsIndexUnique(std::uint8_t indexPos)
{
    return FTableManager->IndexFile().GetIndexDefinition(indexPos).KeyUnique;
}
