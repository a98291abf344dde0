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
#include "engine/storage/records/RecordWrite.h"

#include <cstring>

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

std::vector<std::uint8_t> KeyBuffer(const TQUELDACursor& cursor)
{
    return std::vector<std::uint8_t>(cursor.KeySize() + 8u, 0);
}

} // namespace

template <typename F>
void TQUELDARecordWriter::ChangeTable(std::uint8_t keepIndex, bool refreshFilter, F&& change)
{
    kvx::TScopeGuard discard([&] { FCursor.DiscardTableChanges(); });
    change();
    discard.Dismiss();
    FCursor.SelectIndex(keepIndex);
    if (refreshFilter)
        FCursor.RefreshRangeAndFilters();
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
    FCursor.LockRecord(slot);
    kvx::TScopeGuard unlockSlot([&] { FCursor.UnlockRecord(slot, true); });
    kvx::TScopeGuard restoreIndex([&] { FCursor.SelectIndex(keepIndex); });

    std::vector<std::uint8_t> scratch(recordBuffer, recordBuffer + FCursor.RecordSize());
    if (!copyRecordNo)
        TQUELDACursor::PutRecordNo(scratch.data(), 0);
    const auto& fields = StoredFields();
    if (!skipAutoInc && HasAutoIncFields(fields))
        AssignAutoIncFields(scratch.data(), fields, data.LastAutoIncID());
    if (FieldsHaveValidityChecks(fields))
        CheckRecordValidity(scratch.data());
    if (!SuppressRecordIDs)
        TQUELDACursor::PutRecordID(scratch.data(), NextRecordIDAfter(data.LastRecordID()));
    if (setRecordHash)
        TQUELDACursor::PutRecordHash(scratch.data(), CalcRecordHash(scratch.data()));
    if (!skipKeyChecks)
        CheckUniqueKeys(scratch.data(), nullptr);

    ChangeTable(keepIndex, refreshFilter, [&] {
        TQUELDARecord* record = nullptr;
        data.AllocateRecord(&FCursor, record);
        const auto number = static_cast<std::int32_t>(record->Number());
        std::memcpy(record->Buffer() + QUELDARecordHeaderSize, scratch.data() + QUELDARecordHeaderSize,
                    FCursor.PhysicalRecordSize() - QUELDARecordHeaderSize);
        record->SetID(TQUELDACursor::GetRecordID(scratch.data()));
        record->SetHash(TQUELDACursor::GetRecordHash(scratch.data()));
        record->SetIsDirty(true);
        data.PutRecord(record);
        data.IncRecordCount();
        if (HasAutoIncFields(fields)) {
            data.SetLastAutoIncID(AdvanceAutoIncID(scratch.data(), fields, data.LastAutoIncID()));
            // The session remembers the value for its last-insert question.
            if (auto* link = dynamic_cast<TQUELDATableManagerLink*>(FCursor.TableManager()))
                link->Table().SessionManager().SetSessionLastAutoInc(data.LastAutoIncID());
        }
        data.SetLastRecordID(AdvanceRecordID(data.LastRecordID(), TQUELDACursor::GetRecordID(scratch.data())));
        TQUELDACursor::PutRecordNo(scratch.data(), number);
        ForEachIndex(FCursor, [&] {
            std::vector<std::uint8_t> key = KeyBuffer(FCursor);
            FCursor.GetKeyValues(scratch.data(), key.data());
            FCursor.InsertKey(key.data(), number);
        });
        FCursor.SelectIndex(keepIndex);
        FCursor.FlushBuffers(false, false, true, true, false);
        std::memcpy(recordBuffer, scratch.data(), QUELDARecordHeaderSize);
    });
    restoreIndex.Release();
    unlockSlot.Release();
    unlockTable.Release();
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
    kvx::TScopeGuard restoreIndex([&] { FCursor.SelectIndex(keepIndex); });
    // The buffer holds the new values; its header the hash as read.
    const std::vector<std::uint8_t> old = StoredUnchanged(number, TQUELDACursor::GetRecordHash(recordBuffer));

    std::vector<std::uint8_t> scratch(recordBuffer, recordBuffer + FCursor.RecordSize());
    TQUELDACursor::PutRecordNo(scratch.data(), number);
    const auto& fields = StoredFields();
    if (FieldsHaveValidityChecks(fields))
        CheckRecordValidity(scratch.data());
    if (!SuppressRecordIDs)
        TQUELDACursor::PutRecordID(scratch.data(), TQUELDACursor::GetRecordID(old.data()));
    TQUELDACursor::PutRecordHash(scratch.data(), CalcRecordHash(scratch.data()));
    if (!skipKeyChecks)
        CheckUniqueKeys(scratch.data(), old.data());

    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    bool indexChanged = false;
    ChangeTable(keepIndex, refreshFilter, [&] {
        WriteStored(number, scratch.data());
        data.SetLastRecordID(AdvanceRecordID(data.LastRecordID(), TQUELDACursor::GetRecordID(scratch.data())));
        ForEachIndex(FCursor, [&] {
            std::vector<std::uint8_t> oldKey = KeyBuffer(FCursor);
            std::vector<std::uint8_t> newKey = KeyBuffer(FCursor);
            FCursor.GetKeyValues(old.data(), oldKey.data());
            FCursor.GetKeyValues(scratch.data(), newKey.data());
            if (FCursor.CompareKeys(oldKey.data(), newKey.data(), FCursor.KeySize()) != 0 ||
                std::memcmp(oldKey.data(), newKey.data(), FCursor.KeySize()) != 0) {
                FCursor.UpdateKey(oldKey.data(), newKey.data(), number);
                indexChanged = true;
            }
        });
        FCursor.SelectIndex(keepIndex);
        FCursor.FlushBuffers(false, false, true, indexChanged, false);
        std::memcpy(recordBuffer, scratch.data(), QUELDARecordHeaderSize);
    });
    restoreIndex.Release();
    unlockRecord.Release();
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
    const std::vector<std::uint8_t> old = StoredUnchanged(number, TQUELDACursor::GetRecordHash(recordBuffer));

    TQUELDADataFile& data = FCursor.TableManager()->DataFile();
    ChangeTable(keepIndex, refreshFilter, [&] {
        ForEachIndex(FCursor, [&] {
            std::vector<std::uint8_t> key = KeyBuffer(FCursor);
            FCursor.GetKeyValues(old.data(), key.data());
            FCursor.DeleteKey(key.data());
        });
        FCursor.SelectIndex(keepIndex);
        data.DecRecordCount();
        TQUELDARecord* record = nullptr;
        if (!data.GetRecord(&FCursor, number, false, 0, record) || record == nullptr)
            GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, FCursor.ErrorContext());
        data.ReleaseRecord(*record);
        data.PutRecord(record);
        FCursor.FlushBuffers(false, false, true, true, false);
    });
    restoreIndex.Release();
    unlockRecord.Release();
    unlockTable.Release();
}
