// Record writing: the steps of append, modify and delete. Every step that
// can refuse (validity, unique keys, a stale record) runs before the first
// change; a failure after it drops the table's unwritten changes so the
// files keep their last good state.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordCounters.h"
#include "engine/storage/records/RecordDefaults.h"
#include "engine/storage/records/RecordHash.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/btree/SortedKeys.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

// Calls f for every index, primary first, and selects the cursor's index again.
template <typename F>
void ForEachIndex(TQUELDACursor& cursor, F&& f)
{
    const std::uint8_t count = cursor.TableManager()->IndexFile().IndexCount();
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        cursor.SelectIndex(pos);
        f();
    }
}

// The write state of the cursor's open BLOB values, put back when a record
// write fails: a failed write drops the table's unwritten changes, so the
// values must not keep blocks that were allocated for it.
class TBlobWriteState {
public:
    // A cursor without BLOB fields has no values open: nothing to note.
    TBlobWriteState(TQUELDACursor& cursor, bool hasBlobs)
    {
        if (!hasBlobs)
            return;
        for (TQUELDABlobBuffer* buffer : cursor.OpenBlobBuffers())
            FSaved.push_back({buffer, buffer->FBlockNumber, buffer->FSignature, buffer->FIsDirty});
    }
    void Restore(TQUELDACursor& cursor) const
    {
        const auto open = cursor.OpenBlobBuffers();
        for (const TSaved& saved : FSaved) {
            if (std::find(open.begin(), open.end(), saved.Buffer) == open.end())
                continue;
            saved.Buffer->FBlockNumber = saved.BlockNumber;
            saved.Buffer->FSignature = saved.Signature;
            saved.Buffer->FIsDirty = saved.Dirty;
        }
    }

private:
    struct TSaved {
        TQUELDABlobBuffer* Buffer;
        std::int32_t BlockNumber;
        std::int32_t Signature;
        bool Dirty;
    };
    std::vector<TSaved> FSaved;
};

} // namespace

template <typename F, typename R>
void TQUELDARecordWriter::ChangeTable(std::uint8_t keepIndex, bool refreshFilter, F&& change, R&& refresh)
{
    kvx::TScopeGuard discard([&] { FCursor.DiscardTableChanges(); });
    change();
    discard.Dismiss();
    FCursor.SelectIndex(keepIndex);
    if (refreshFilter)
        refresh();
}

bool TQUELDARecordWriter::LockIfNeeded(std::int32_t recordNumber)
{
    if (FCursor.TableManager()->RecordIsLocked(recordNumber))
        return false;
    FCursor.LockRecord(recordNumber);
    return true;
}

void TQUELDARecordWriter::DoAppend(std::uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash,
                                   bool skipKeyChecks, bool skipAutoInc, bool copyRecordNo)
{
    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    const std::uint8_t keepIndex = FCursor.IndexPos();
    FCursor.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FCursor.WriteUnlockTable(); });
    const std::int32_t slot = data.GetNextFreeRecordNumber();
    // The free slot's lock is the writer's own: no record-lock trigger.
    const bool suppressed = FCursor.SuppressTriggers();
    FCursor.SetSuppressTriggers(true);
    kvx::TScopeGuard restoreTriggers([&] { FCursor.SetSuppressTriggers(suppressed); });
    FCursor.LockNewSlot(slot);
    kvx::TScopeGuard unlockSlot([&] { FCursor.UnlockRecord(slot, true); });
    kvx::TScopeGuard restoreIndex([&] { FCursor.SelectIndex(keepIndex); });

    std::vector<std::uint8_t>& scratch = FScratchImage;
    scratch.assign(recordBuffer, recordBuffer + FCursor.RecordSize());
    if (!copyRecordNo)
        TQUELDACursor::PutRecordNo(scratch.data(), 0);
    const TQUELDACursor::TStoredFields& storedFields = FCursor.StoredFields();
    const auto& fields = storedFields.Fields;
    const bool assignAutoInc = !skipAutoInc && !KeepAutoIncValues;
    if (assignAutoInc && storedFields.HasAutoIncFields)
        AssignAutoIncFields(scratch.data(), fields, data.LastAutoIncID());
    if (storedFields.HasValidityChecks)
        CheckRecordValidity(scratch.data());
    // A generated ID above the table's last one (no wrap-around) is in no
    // record yet: the primary index is not searched for it.
    bool freshRecordID = false;
    if (!SuppressRecordIDs) {
        const std::int32_t recordID = NextRecordIDAfter(data.LastRecordID());
        freshRecordID = recordID > data.LastRecordID();
        TQUELDACursor::PutRecordID(scratch.data(), recordID);
    }
    if (setRecordHash || HashEveryRecord)
        TQUELDACursor::PutRecordHash(scratch.data(), CalcRecordHash(scratch.data()));
    // The places the unique check finds, their index pages taken, are this
    // record's alone: given back however the append ends.
    FCursor.ForgetCheckedPlaces();
    kvx::TScopeGuard forgetPlaces([&] { FCursor.ForgetCheckedPlaces(); });
    if (!skipKeyChecks)
        CheckUniqueKeys(scratch.data(), nullptr, freshRecordID);

    const bool hasBlobs = FCursor.BlobFieldCount() > 0;
    const TBlobWriteState blobState(FCursor, hasBlobs);
    bool blobsWritten = false;
    std::int32_t stored = 0;
    try {
        ChangeTable(keepIndex, refreshFilter, [&] {
            // A failed change drops the table's unwritten changes, and the
            // keys held back for records among them.
            kvx::TScopeGuard dropHeldKeys([&] { DropDeferredKeys(); });
            // A reused slot hands its (emptied) BLOB chains on to the new
            // record, so deleted values do not leak their blocks.
            // A slot past the file's last record held none: it has no
            // chains to hand on, and no image of it is read or zeroed.
            std::vector<std::uint8_t>& previous = FOldImage;
            const std::uint8_t* previousRecord = nullptr;
            if (hasBlobs && slot < data.GetHeader().NextEndingRecord) {
                previous.assign(FCursor.RecordSize(), 0);
                if (FCursor.ReadRecord(slot, QUELDA_DIRNONE, previous.data()) && previous[0] == QUELDA_RECDELETED)
                    previousRecord = previous.data();
            }
            // WriteStored below writes the record's every byte after its
            // header: they need no zeros first. The new record's cache
            // buffer stays taken until that write into it (one look into
            // the cache for both); a failure before gives it back first.
            TQUELDARecord* record = nullptr;
            kvx::TScopeGuard putBack([&] {
                if (record != nullptr)
                    data.PutRecord(std::exchange(record, nullptr));
            });
            data.AllocateRecord(&FCursor, record, FCursor.PhysicalRecordSize() - QUELDARecordHeaderSize);
            const auto number = static_cast<std::int32_t>(record->Number());
            stored = number;
            if (hasBlobs)
                FCursor.ReuseBlobChains(previousRecord, scratch.data());
            TQUELDACursor::PutRecordNo(scratch.data(), number);
            data.IncRecordCount();
            if (storedFields.HasAutoIncFields) {
                data.SetLastAutoIncID(AdvanceAutoIncID(scratch.data(), fields, data.LastAutoIncID()));
                // The session remembers the value for its last-insert question
                // (not where values were copied as they are).
                if (!KeepAutoIncValues)
                    if (auto* link = dynamic_cast<TQUELDATableManagerLink*>(FCursor.TableManager()))
                        link->Table().SessionManager().SetSessionLastAutoInc(data.LastAutoIncID());
            }
            data.SetLastRecordID(AdvanceRecordID(data.LastRecordID(), TQUELDACursor::GetRecordID(scratch.data())));
            const std::uint8_t indexCount = FCursor.TableManager()->IndexFile().IndexCount();
            for (std::uint8_t pos = 0; pos <= indexCount; ++pos) {
                // A held-back key waits in its batch; its index is not selected.
                if (pos < FDeferredKeys.size() && FDeferredKeys[pos] != nullptr) {
                    TQUELDASortedKeys& batch = *FDeferredKeys[pos];
                    kvx::BuildRecordKey(batch.Info(), scratch.data(), FDeferredKey.data());
                    batch.Add(FDeferredKey.data(), number);
                    FDeferredBytes += batch.Info().KeySize + 4;
                    continue;
                }
                FCursor.SelectIndex(pos);
                std::uint8_t* key = KeyScratch(0);
                FCursor.GetKeyValues(scratch.data(), key);
                if (OnPrimaryKey && pos == QUELDAPrimaryIndexPos)
                    OnPrimaryKey(key, number);
                else
                    // Nothing changed the index since its unique check:
                    // the key goes where that check's descent led.
                    FCursor.InsertKeyAtCheckedPlace(key, number);
            }
            FCursor.AddRecordTextWords(scratch.data());
            FCursor.SelectIndex(keepIndex);
            if (hasBlobs) {
                FCursor.UpdateBlobSignatures(scratch.data(), false);
                blobsWritten = FCursor.WriteBlobBuffers();
                FCursor.UpdateBlobBlocks(scratch.data(), false, false);
            }
            WriteStored(number, scratch.data(), std::exchange(record, nullptr));
            putBack.Dismiss();
            FCursor.FlushBuffers(false, false, true, true, blobsWritten);
            std::memcpy(recordBuffer, scratch.data(), QUELDARecordHeaderSize);
            dropHeldKeys.Dismiss();
        }, [&] { FCursor.RefreshRangeAndFilterUpdate(stored, scratch.data(), nullptr); });
    } catch (...) {
        blobState.Restore(FCursor);
        throw;
    }
    forgetPlaces.Release();
    restoreIndex.Release();
    unlockSlot.Release();
    unlockTable.Release();
    if (hasBlobs)
        FCursor.FreeAllBlobs(false);
}

void TQUELDARecordWriter::DoModify(std::uint8_t* recordBuffer, bool unlockIt, bool refreshFilter,
                                   bool skipKeyChecks)
{
    const std::int32_t number = FCursor.PhysicalRecordNumber();
    if (number <= 0) {
        GetEngineManager().RaiseError(QUELDA_NOCURRREC, FCursor.ErrorContext());
    }
    const std::uint8_t keepIndex = FCursor.IndexPos();
    FCursor.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FCursor.WriteUnlockTable(); });
    // An edit that did not lock its record takes the lock now, so the hash
    // check below and the write are one step (no update is lost).
    const bool lockedHere = LockIfNeeded(number);
    kvx::TScopeGuard unlockRecord([&] {
        if (lockedHere || unlockIt)
            FCursor.UnlockRecord(number, true);
    });
    // The keys of every index are built and compared without selecting the
    // index (each selection resets the cursor's index page and filter state,
    // and a write selected every index of the table for every row, several
    // times); only an index whose key changes is selected, to be searched
    // or changed. The cursor ends as a selection of each index and of
    // keepIndex again left it whenever that walk selected another index
    // (ReselectIndex). A change that selected no index (no key changed, no
    // unique key searched) leaves the cursor's index, filters and page as
    // they were: nothing of the index file changed under them, and a step
    // from a page position checks that the page still holds its key.
    const std::uint8_t indexCount = FCursor.TableManager()->IndexFile().IndexCount();
    const bool roundTrip = indexCount > 0 || keepIndex != 0;
    const std::uint64_t selectionsBefore = FCursor.IndexSelections();
    const auto restoreIndex = [&] {
        if (FCursor.IndexPos() != keepIndex)
            FCursor.SelectIndex(keepIndex);
        else if (roundTrip && FCursor.IndexSelections() != selectionsBefore)
            FCursor.ReselectIndex();
    };
    kvx::TScopeGuard restoreIndexOnError(restoreIndex);
    // The buffer holds the new values; its header the hash as read. The
    // stored record's cache buffer stays taken from the check to the write
    // into it: one look into the cache for both. Nothing else writes the
    // record in between, as this writer holds the record's lock and the
    // table's write lock from before the check to after the write.
    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    TQUELDARecord* held = nullptr;
    kvx::TScopeGuard putBackHeld([&] {
        if (held != nullptr)
            data.PutRecord(std::exchange(held, nullptr));
    });
    std::vector<std::uint8_t>& old = FStoredImage;
    StoredUnchanged(number, TQUELDACursor::GetRecordHash(recordBuffer), old, &held);

    std::vector<std::uint8_t>& scratch = FScratchImage;
    scratch.assign(recordBuffer, recordBuffer + FCursor.RecordSize());
    TQUELDACursor::PutRecordNo(scratch.data(), number);
    if (FCursor.StoredFields().HasValidityChecks)
        CheckRecordValidity(scratch.data());
    if (!SuppressRecordIDs)
        TQUELDACursor::PutRecordID(scratch.data(), TQUELDACursor::GetRecordID(old.data()));
    // The hash digests the bytes after the header. Where they are the
    // stored record's byte for byte (a change that gives every field its
    // value back), the stored record keeps its hash, which the check above
    // found to be the hash as read: the record stays as it was, byte for
    // byte, and no MD5 of it is taken.
    const std::uint16_t physicalSize = FCursor.PhysicalRecordSize();
    const bool storedBytesAlike =
        physicalSize > QUELDARecordHeaderSize && old.size() >= physicalSize &&
        std::memcmp(scratch.data() + QUELDARecordHeaderSize, old.data() + QUELDARecordHeaderSize,
                    physicalSize - QUELDARecordHeaderSize) == 0;
    if (storedBytesAlike)
        TQUELDACursor::PutRecordHash(scratch.data(), TQUELDACursor::GetRecordHash(old.data()));
    else
        TQUELDACursor::PutRecordHash(scratch.data(), CalcRecordHash(scratch.data()));
    // Rows waiting to be stored come in where the first selection took them.
    if (roundTrip)
        FCursor.CompletePendingRows();
    BuildModifyKeys(scratch.data(), old.data(), storedBytesAlike);
    if (!skipKeyChecks)
        CheckChangedUniqueKeys();

    bool indexChanged = false;
    const bool hasBlobs = FCursor.BlobFieldCount() > 0;
    const TBlobWriteState blobState(FCursor, hasBlobs);
    bool blobsWritten = false;
    try {
        ChangeTable(keepIndex, refreshFilter, [&] {
            data.SetLastRecordID(AdvanceRecordID(data.LastRecordID(), TQUELDACursor::GetRecordID(scratch.data())));
            for (std::size_t pos = 0; pos < FModifyKeys.size(); ++pos) {
                TModifyKey& keys = FModifyKeys[pos];
                if (!keys.Changed)
                    continue;
                FCursor.SelectIndex(static_cast<std::uint8_t>(pos));
                FCursor.UpdateKey(keys.Old.data(), keys.New.data(), number);
                indexChanged = true;
            }
            // The full-text index's words of the old values (a copy of the
            // stored record only where the table has that index).
            if (FCursor.HasTextIndex()) {
                std::vector<std::uint8_t>& oldRecord = FOldImage;
                oldRecord.assign(old.begin(), old.end());
                oldRecord.resize(FCursor.RecordSize(), 0);
                TQUELDACursor::PutRecordNo(oldRecord.data(), number);
                if (FCursor.UpdateRecordTextWords(oldRecord.data(), scratch.data()))
                    indexChanged = true;
            }
            restoreIndex();
            if (hasBlobs) {
                FCursor.UpdateBlobSignatures(scratch.data(), false);
                blobsWritten = FCursor.WriteBlobBuffers();
                FCursor.UpdateBlobBlocks(scratch.data(), false, false);
            }
            WriteStored(number, scratch.data(), std::exchange(held, nullptr));
            FCursor.FlushBuffers(false, false, true, indexChanged, blobsWritten);
            std::memcpy(recordBuffer, scratch.data(), QUELDARecordHeaderSize);
        }, [&] { FCursor.RefreshRangeAndFilterUpdate(number, scratch.data(), old.data()); });
    } catch (...) {
        blobState.Restore(FCursor);
        throw;
    }
    // The change restored the selection before the record's write; only
    // the view's refresh after it may have moved the cursor since. Without
    // it a second selection would do the same again.
    if (refreshFilter)
        restoreIndexOnError.Release();
    else
        restoreIndexOnError.Dismiss();
    putBackHeld.Release();
    unlockRecord.Release();
    unlockTable.Release();
    if (hasBlobs)
        FCursor.FreeAllBlobs(false);
}

void TQUELDARecordWriter::StoreTableHashes()
{
    const std::vector<TQUELDAFieldDefinition>& fields = StoredFields();
    if (FCursor.IsRemote() || !FCursor.ResultSet() || FCursor.BlobFieldCount() > 0 ||
        std::none_of(fields.begin(), fields.end(), [](const TQUELDAFieldDefinition& field) { return field.Hidden; }))
        return;
    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    const std::uint8_t keepIndex = FCursor.IndexPos();
    FCursor.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FCursor.WriteUnlockTable(); });
    std::vector<std::uint8_t>& image = FScratchImage;
    std::vector<std::uint8_t> hashRecord;
    ChangeTable(keepIndex, false, [&] {
        const auto slots = static_cast<std::int32_t>(data.IOBlocksUsed());
        for (std::int32_t number = 1; number <= slots; ++number) {
            TQUELDARecord* held = nullptr;
            ReadStored(number, image, &held);
            kvx::TScopeGuard putBack([&] {
                if (held != nullptr)
                    data.PutRecord(std::exchange(held, nullptr));
            });
            if (TQUELDACursor::GetRecordStatus(image.data()) != QUELDA_RECACTIVE)
                continue;
            const TMD5Digest hash =
                ::CalcRecordHash(image.data(), FCursor.PhysicalRecordSize(), fields, false, hashRecord);
            if (hash == TQUELDACursor::GetRecordHash(image.data()))
                continue;
            TQUELDACursor::PutRecordHash(image.data(), hash);
            WriteStored(number, image.data(), std::exchange(held, nullptr));
        }
        FCursor.FlushBuffers(false, false, true, false, false);
    }, [] {});
    unlockTable.Release();
}

void TQUELDARecordWriter::DoDelete(std::uint8_t* recordBuffer, bool refreshFilter)
{
    // An empty view has nothing to delete: said before any lock is taken.
    if (FCursor.IsBOF() && FCursor.IsEOF()) {
        std::memset(recordBuffer, 0, FCursor.RecordSize());
        GetEngineManager().RaiseError(QUELDA_NOCURRREC, FCursor.ErrorContext());
    }
    const std::int32_t number = FCursor.PhysicalRecordNumber();
    if (number <= 0)
        GetEngineManager().RaiseError(QUELDA_NOCURRREC, FCursor.ErrorContext());
    const std::uint8_t keepIndex = FCursor.IndexPos();
    FCursor.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FCursor.WriteUnlockTable(); });
    LockIfNeeded(number);
    kvx::TScopeGuard unlockRecord([&] { FCursor.UnlockRecord(number, true); });
    kvx::TScopeGuard restoreIndex([&] { FCursor.SelectIndex(keepIndex); });
    std::vector<std::uint8_t>& old = FStoredImage;
    StoredUnchanged(number, TQUELDACursor::GetRecordHash(recordBuffer), old);

    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    const bool hasBlobs = FCursor.BlobFieldCount() > 0;
    std::vector<std::uint8_t>& stored = FScratchImage;
    stored.assign(old.begin(), old.end());
    stored.resize(std::max<std::size_t>(stored.size(), FCursor.RecordSize()), 0);
    TQUELDACursor::PutRecordNo(stored.data(), number);
    bool blobsWritten = false;
    try {
        ChangeTable(keepIndex, refreshFilter, [&] {
            ForEachIndex(FCursor, [&] {
                std::uint8_t* key = KeyScratch(0);
                FCursor.GetKeyValues(old.data(), key);
                FCursor.DeleteKey(key);
            });
            FCursor.SelectIndex(keepIndex);
            data.DecRecordCount();
            if (hasBlobs) {
                // Every value is emptied in place: its first block stays
                // with the slot for the record that reuses it.
                FCursor.DeleteAllBlobs(stored.data());
                FCursor.DeleteRecordTextWords(stored.data());
                FCursor.SelectIndex(keepIndex);
                FCursor.UpdateBlobSignatures(stored.data(), true);
                blobsWritten = FCursor.WriteBlobBuffers();
                FCursor.UpdateBlobBlocks(stored.data(), false, true);
            } else {
                FCursor.DeleteRecordTextWords(stored.data());
                FCursor.SelectIndex(keepIndex);
            }
            TQUELDARecord* record = nullptr;
            if (!data.GetRecord(&FCursor, number, false, 0, record) || record == nullptr)
                GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
            std::memcpy(record->BufferForChange() + QUELDARecordHeaderSize, stored.data() + QUELDARecordHeaderSize,
                        FCursor.PhysicalRecordSize() - QUELDARecordHeaderSize);
            data.ReleaseRecord(*record);
            record->SetIsDirty(true);
            data.PutRecord(record);
            FCursor.FlushBuffers(false, false, true, true, blobsWritten);
        }, [&] { FCursor.RefreshRangeAndFilterDelete(number, old.data()); });
    } catch (...) {
        if (hasBlobs)
            FCursor.FreeAllBlobs(false);
        throw;
    }
    restoreIndex.Release();
    unlockRecord.Release();
    unlockTable.Release();
    if (hasBlobs)
        FCursor.FreeAllBlobs(false);
}

void TQUELDARecordWriter::InsertSortedKeys(std::uint8_t indexPos,
                                           const std::function<void(const TSortedKeyAdd&)>& walk)
{
    const std::uint8_t keepIndex = FCursor.IndexPos();
    FCursor.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FCursor.WriteUnlockTable(); });
    kvx::TScopeGuard restoreIndex([&] { FCursor.SelectIndex(keepIndex); });
    ChangeTable(keepIndex, false, [&] {
        FCursor.SelectIndex(indexPos);
        if (FCursor.GetRootPageNumber() == 0) {
            FCursor.BuildIndexFromSorted(walk);
        } else {
            // Keys above the index's greatest go in at its right edge.
            FCursor.BuildIndexFromSorted([&](const TSortedKeyAdd& add) {
                walk([&](const std::uint8_t* key, std::int32_t number) {
                    std::uint8_t* scratch = KeyScratch(0);
                    std::memcpy(scratch, key, FCursor.KeySize());
                    add(scratch, number);
                });
            });
        }
        FCursor.FlushBuffers(false, false, true, true, false);
    }, [] {});
}

TQUELDARecordWriter::TQUELDARecordWriter(TQUELDACursor& cursor) : FCursor(cursor) {}

TQUELDARecordWriter::~TQUELDARecordWriter() = default;

void TQUELDARecordWriter::DeferKeys()
{
    DropDeferredKeys();
    const std::uint8_t count = FCursor.TableManager()->IndexFile().IndexCount();
    std::vector<std::unique_ptr<TQUELDASortedKeys>> batches(count + 1u);
    bool any = false;
    std::size_t keySize = 0;
    for (std::uint8_t pos = 1; pos <= count; ++pos) {
        if (pos == FCursor.IndexPos() || FCursor.IsIndexUnique(pos))
            continue;
        const TQUELDAKeyInfo& info = FCursor.KeyInfoAt(pos);
        if (!kvx::KeyHoldsRecordID(info))
            continue;
        // In memory only: the caller puts the keys in before they grow
        // beyond its bound.
        batches[pos] = std::make_unique<TQUELDASortedKeys>(info, info.KeySize,
                                                           std::numeric_limits<std::int64_t>::max(), std::string());
        keySize = std::max<std::size_t>(keySize, info.KeySize);
        any = true;
    }
    if (!any)
        return;
    FDeferredKeys = std::move(batches);
    FDeferredKey.assign(keySize + 8u, 0);
}

void TQUELDARecordWriter::InsertDeferredKeys()
{
    if (FDeferredBytes == 0)
        return;
    for (std::size_t pos = 0; pos < FDeferredKeys.size(); ++pos) {
        std::unique_ptr<TQUELDASortedKeys>& batch = FDeferredKeys[pos];
        if (batch == nullptr || batch->Count() == 0)
            continue;
        // A failure drops the table's unwritten changes: the records whose
        // keys wait are gone with them, and so are their keys.
        std::unique_ptr<TQUELDASortedKeys> keys = std::make_unique<TQUELDASortedKeys>(
            batch->Info(), batch->Info().KeySize, std::numeric_limits<std::int64_t>::max(), std::string());
        batch.swap(keys);
        kvx::TScopeGuard dropAll([&] { DropDeferredKeys(); });
        InsertSortedKeys(static_cast<std::uint8_t>(pos),
                         [&](const TSortedKeyAdd& add) { keys->ForEach(add); });
        dropAll.Dismiss();
    }
    FDeferredBytes = 0;
}

void TQUELDARecordWriter::DropDeferredKeys()
{
    FDeferredKeys.clear();
    FDeferredBytes = 0;
}
