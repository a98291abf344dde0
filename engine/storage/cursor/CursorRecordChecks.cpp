// The checks of every record a cursor reads: what one read can see of a
// damaged record is raised as 8962 naming the table, never handed on as a
// record. A verify finds the rest (docs/maintenance.md).
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordChecks.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool CursorCheckActive(const std::uint8_t* record)
{
    return record[0] == QUELDA_RECACTIVE || record[0] == QUELDA_RECCACHEDAPPEND;
}

} // namespace

bool TQUELDACursor::ReadRecordLooksSound(std::int32_t number, const std::uint8_t* record,
                                         const std::uint8_t* indexKey)
{
    if (number < 1 || number > PhysicalRecordsUsed())
        return false;
    if (!CursorCheckActive(record))
        return indexKey == nullptr;   // in physical order a deleted slot is stepped over
    if (!RecordBytesLookSound(number, record))
        return false;
    if (indexKey == nullptr)
        return true;
    // GetKeyValues writes the whole key (every read passes here).
    TQUELDAKeyBuffer key;
    GetKeyValues(record, key.data());
    return CompareKeys(key.data(), indexKey, FKey.KeySize) == 0;
}

bool TQUELDACursor::RecordBytesLookSound(std::int32_t number, const std::uint8_t* record)
{
    // The check depends on the bytes and the fields alone: bytes equal to
    // those it passed pass again. A record the cursor reads again while it
    // stands on it (a dataset's refreshes, a lookup's steps) is compared,
    // not walked field by field; different bytes (another record, a
    // change, a damaged block read anew) are checked. The bytes are kept
    // from a record's second check in a row on, so a scan, which checks
    // each record once, does not copy every record a second time.
    const std::uint16_t size = PhysicalRecordSize();
    if (FSoundRecord.size() == size && std::memcmp(FSoundRecord.data(), record, size) == 0)
        return true;
    if (CheckRecordBytes(record, size, StoredFields().Fields))
        return false;
    if (number == FSoundNumber)
        FSoundRecord.assign(record, record + size);
    FSoundNumber = number;
    return true;
}

bool TQUELDACursor::RecordDamageConfirmed(std::int32_t number, const std::uint8_t* indexKey)
{
    // Fresh headers, pages and records: under the read lock no other
    // process is between the writes of one change.
    if (number < 1 || number > PhysicalRecordsUsed())
        return true;
    std::vector<std::uint8_t> record(FRecordSize);
    if (!ReadRecord(number, QUELDA_DIRNONE, record.data()))
        return false;
    if (!CursorCheckActive(record.data()))
        return indexKey != nullptr && KeyExistsForRecord(indexKey, number);
    if (CheckRecordBytes(record.data(), PhysicalRecordSize(), StoredFields().Fields))
        return true;
    if (indexKey == nullptr)
        return false;
    TQUELDAKeyBuffer key{};
    GetKeyValues(record.data(), key.data());
    return !KeyExistsForRecord(key.data(), number);
}

bool TQUELDACursor::RecordChecksApply() const
{
    // The repair reads what is damaged on purpose. A session's own
    // temporary table (a canned result, a sort) holds only records this
    // process wrote, in its memory or a spill file nobody else opens: there
    // is nothing to find.
    return !FRepairing && !FRemote && FTableManager && !FCurrentRecord.empty() && !(FTemporary && FExclusive);
}

void TQUELDACursor::CheckReadRecord(std::int32_t number, const std::uint8_t* indexKey)
{
    CheckRecordRead(number, FCurrentRecord.data(), indexKey);
}

void TQUELDACursor::CheckRecordRead(std::int32_t number, const std::uint8_t* record, const std::uint8_t* indexKey)
{
    // A full-text entry's key is a word, not the record's key.
    if (!RecordChecksApply())
        return;
    if (FKey.IndexPos == QUELDAFullTextIndexPos)
        indexKey = nullptr;
    if (ReadRecordLooksSound(number, record, indexKey))
        return;
    // Another process may have changed the record after this cursor took
    // the index entry: look again under the read lock.
    TQUELDAKeyBuffer entry{};
    if (indexKey != nullptr) {
        std::memcpy(entry.data(), indexKey, FKey.KeySize);
        indexKey = entry.data();
    }
    const bool locked = TakeRetryReadLock();
    kvx::TScopeGuard unlock([&] {
        if (locked)
            GiveBackRetryReadLock();
    });
    const bool damaged = RecordDamageConfirmed(number, indexKey);
    unlock.Release();
    if (damaged)
        GetEngineManager().RaiseError(QUELDA_FILECORRUPT, ErrorContext());
}

// --- A scan's test of a record before it is copied out -------------------------------------------

TQUELDACursor::TScanVerdict TQUELDACursor::TestReadRecord(std::int32_t number, const std::uint8_t* record,
                                                          const TScanTest& test)
{
    // The record number and the header first, as the whole check begins;
    // the fields one by one as the test reads them (CheckTestedField). A
    // record the test takes is checked whole before it goes anywhere, so a
    // fault in a field the test did not read is raised for it as before;
    // one the test refuses goes nowhere, and its other fields are not
    // looked at.
    bool fieldsUnchecked = RecordChecksApply();
    if (fieldsUnchecked && (number < 1 || number > PhysicalRecordsUsed() ||
                            CheckRecordHeader(record, PhysicalRecordSize()) != TQUELDARecordFault::None)) {
        CheckRecordRead(number, record, nullptr);
        fieldsUnchecked = false;
    }
    bool accepted = false;
    {
        const TFieldChecks checks(*this, number, record, fieldsUnchecked);
        accepted = test(record);
        fieldsUnchecked = checks.FieldsUnchecked();
    }
    if (!accepted) {
        FCurrentTestedOnly = fieldsUnchecked;
        return TScanVerdict::Rejected;
    }
    if (record != FCurrentRecord.data())
        std::memcpy(FCurrentRecord.data(), record, FRecordSize);
    if (fieldsUnchecked)
        CheckReadRecord(number, nullptr);
    return TScanVerdict::Accepted;
}

void TQUELDACursor::CheckTestedField(const TQUELDAFieldDefinition& field)
{
    if (FTestedNumber == 0 || CheckFieldBytes(field, FTestedRecord, PhysicalRecordSize()) == TQUELDARecordFault::None)
        return;
    // Confirmed (and raised) as the whole check confirms a fault; a record
    // another process was changing is taken as that check takes it.
    const std::int32_t number = FTestedNumber;
    FTestedNumber = 0;
    CheckRecordRead(number, FTestedRecord, nullptr);
}

TQUELDACursor::TLentTest TQUELDACursor::TestLentRecord(std::int32_t number, const TScanTest& test,
                                                      TScanVerdict& verdict)
{
    if (FRemote || !FTableManager || FCurrentRecord.size() != FRecordSize)
        return TLentTest::NotLent;
    // Not in the area, or another process changed the table: the ordinary
    // read takes it (again under the read lock).
    const TQUELDADataFile::TRecordLend lend(FTableManager->DataFile(), this, number, FRecordSize);
    const std::uint8_t* record = lend.Bytes();
    if (record == nullptr)
        return TLentTest::NotLent;
    if (record[0] != QUELDA_RECACTIVE)
        return TLentTest::Inactive;
    FCurrentTestedOnly = false;
    FCurrentUnread = false;
    verdict = TestReadRecord(number, record, test);
    // The current record's bytes are another record's until it is read in.
    FCurrentUnread = verdict == TScanVerdict::Rejected;
    return TLentTest::Tested;
}

void TQUELDACursor::CheckCurrentTestedOnly()
{
    FCurrentTestedOnly = false;
    if (FCurrentUnread) {
        // Read as the step would have read it: a change since then is seen
        // as a read of the record standing current sees it.
        if (FCurRecordNumber <= 0 || !ReadRecord(FCurRecordNumber, QUELDA_DIRNONE, FCurrentRecord.data())) {
            std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
            FCurrentUnread = false;
            return;
        }
        FCurrentUnread = false;
    }
    if (FCurRecordNumber > 0)
        CheckReadRecord(FCurRecordNumber, nullptr);
}
