// The data file of a table: open, create, header, field definitions,
// counters, the free-record chain and the byte-range locks.
#include "engine/storage/tablefiles/DataFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSNumbers.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

// Manages a table's data file: a header, the field definitions behind it, then fixed-length
// records numbered from 1. OpenFile loads them in that order because the field count fixes where
// records start and the encrypted flag how bytes are read. The methods share FHeader, whose
// setters mark it dirty; field definitions have their own dirty flag and a version that lookups by
// number compare. Records are read through the scan area or the buffer cache, and deleted ones
// wait in a free chain that AllocateRecord uses before growing the file. Record locks are single
// bytes counted down from a base position.
TQUELDADataFile::TQUELDADataFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner)
    : TQUELDATableFile(services, owner, FHeader), FRecordIDField(MakeRecordIDField()),
      FRecordHashField(MakeRecordHashField())
{
}

// --- Open, create, close -------------------------------------------------------

void TQUELDADataFile::OpenFile()
{
    TQUELDATableFile::OpenFile();
    FHeader = {};
    FFieldDefinitions.clear();
    DefinitionsChanged();
    ReadHeader();
    CheckOpenedHeader();
    // Checked before FieldCount sizes the definition list and the read of the field area.
    if (FHeader.FieldCount > QUELDAMaxFields || !IsValidIndexPageSize(FHeader.IndexPageSize) || !IsValidBlobBlockSize(FHeader.BlobBlockSize))
        GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, kvx::TableErrorContext(*this));
    // Comes before ReadFieldDefinitions, which already decrypts what it reads.
    if (FHeader.Encrypted)
        Owner().VerifyDigest(FHeader.Digest);
    for (std::uint16_t i = 0; i < FHeader.FieldCount; ++i)
        FFieldDefinitions.push_back(std::make_unique<TQUELDAFieldDefinition>());
    ReadFieldDefinitions();
    // CacheBufferLimit and HeaderSize work from the record length and field count, so the buffers
    // wait until the header is loaded.
    InitializeBuffers();
}

void TQUELDADataFile::CloseFile()
{
    FreeFieldDefinitions();
    TQUELDATableFile::CloseFile();
}

void TQUELDADataFile::CreateFile()
{
    TQUELDATableFile::CreateFile();
    FHeader = {};
    FFieldDefinitions.clear();
    DefinitionsChanged();
    StartNewHeader();
    // 1 is the number the first record will get; IOBlocksUsed gives 0 until then.
    FHeader.NextEndingRecord = 1;
}

// --- Cache geometry ----------------------------------------------------------------

std::unique_ptr<TQUELDABuffer> TQUELDADataFile::NewCacheBuffer()
{
    return std::make_unique<TQUELDARecord>(*this);
}

void TQUELDADataFile::RaiseFileCorrupt()
{
    GetEngineManager().RaiseError(QUELDA_FILECORRUPT, kvx::TableErrorContext(*this));
}

void TQUELDADataFile::CheckFileCapacity()
{
    // Tested before a record is added: with a limit of 1000, 999 records in use allow one more and
    // 1000 do not.
    if (static_cast<std::int64_t>(IOBlocksUsed()) >= Owner().EngineSettings().MaximumNumRecords)
        GetEngineManager().RaiseError(QUELDA_TABLEFULL, kvx::TableErrorContext(*this));
    TQUELDATableFile::CheckFileCapacity();
}

void TQUELDADataFile::CountNewBlock()
{
    ++FHeader.NextEndingRecord;
    MarkHeaderDirty();
}

std::int32_t TQUELDADataFile::CacheBufferLimit()
{
    const TQUELDAEngineSettings& s = Owner().EngineSettings();
    const std::int32_t limit = QUELDACacheBufferLimit(s.MaxDataBufferSize, s.MaxDataBufferCount, FHeader.RecordLength);
    // A private temporary table writes its records in runs of what its
    // cache holds when no buffer is clean: large runs for a large result.
    if (Owner().PrivateTemporaryTable())
        return std::max(limit,
                        QUELDACacheBufferLimit(s.TempTableWriteRun, s.MaxDataBufferCount, FHeader.RecordLength));
    return limit;
}

std::int32_t TQUELDADataFile::ReadAheadCap()
{
    // A quarter of the cache, but at least one buffer: a capacity of 100 gives 25, and one of 3
    // gives 1 instead of 0.
    return std::max(BufferCapacity() / 4, 1);
}

std::int64_t TQUELDADataFile::HeaderSize() const
{
    // Records begin right behind the definitions, so a change of FieldCount moves the position
    // where they start.
    return static_cast<std::int64_t>(QUELDADataHeaderSize) +
           static_cast<std::int64_t>(QUELDAFieldDefinitionSize) * FHeader.FieldCount;
}

std::uint32_t TQUELDADataFile::IOBlocksUsed() const
{
    return FHeader.NextEndingRecord > 0 ? static_cast<std::uint32_t>(FHeader.NextEndingRecord - 1) : 0;
}

std::int32_t TQUELDADataFile::CursorReadAhead(TQUELDABufferCursor* cursor, std::uint8_t direction)
{
    if (!cursor)
        return 1;
    // The upper bound is kept at 1 or more because std::clamp is undefined when its low bound
    // exceeds its high one.
    return std::clamp(cursor->ReadAheadCount(direction), 1, std::max(ReadAheadBuffers(), 1));
}

std::uint32_t TQUELDADataFile::ScanReadBytes() const
{
    return Owner().EngineSettings().ScanReadSize;
}

bool TQUELDADataFile::FirstMissThroughScanArea() const
{
    return Owner().PrivateTemporaryTable();
}

// --- Header ---------------------------------------------------------------------------

void TQUELDADataFile::PackHeader(std::uint8_t* image) const
{
    PackDataHeader(FHeader, image);
}

void TQUELDADataFile::UnpackHeader(const std::uint8_t* image)
{
    FHeader = UnpackDataHeader(image);
}

void TQUELDADataFile::BeforeHeaderWrite()
{
    // The stored date is the current time less a fixed offset, so a reader has to add
    // QUELDADateDelta back.
    FHeader.LastUpdated = rtl::Now() - QUELDADateDelta;
}

// Resets the record counters and empties the free chain. Field count, record length and
// LastBlobSignature are not among the values set here.
void TQUELDADataFile::ClearHeader()
{
    TQUELDATableFile::ClearHeader();
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
    MarkHeaderDirty();
}

// Replaces the whole group of settings, so a caller passes the current value for whatever should
// stay. BuildFieldArea and ReadFieldDefinitions follow the Encrypted flag stored here from then
// on.
void TQUELDADataFile::UpdateHeader(std::int32_t newLocaleID, std::uint16_t newUserMajorVersion,
                                   std::uint16_t newUserMinorVersion, bool newEncrypted,
                                   const TMD5Digest& newDigest, const std::string& newDescription,
                                   std::int32_t newIndexPageSize, std::int32_t newBlobBlockSize,
                                   std::int32_t newLastAutoIncID)
{
    FHeader.LocaleID = newLocaleID;
    FHeader.UserMajorVersion = newUserMajorVersion;
    FHeader.UserMinorVersion = newUserMinorVersion;
    FHeader.Encrypted = newEncrypted;
    FHeader.Digest = newDigest;
    FHeader.Description = newDescription.substr(0, QUELDAMaxTextLength);
    FHeader.IndexPageSize = newIndexPageSize;
    FHeader.BlobBlockSize = newBlobBlockSize;
    FHeader.LastAutoIncID = newLastAutoIncID;
    MarkHeaderDirty();
}

// --- Field definitions ------------------------------------------------------------------

void TQUELDADataFile::SetFieldDefinitions(std::span<const TQUELDAFieldDefinition> definitions)
{
    // The span must not refer to definitions this object holds, because they are destroyed here
    // before the copying starts.
    FFieldDefinitions.clear();
    DefinitionsChanged();
    FHeader.FieldCount = static_cast<std::uint16_t>(definitions.size());
    FHeader.BlobFieldCount = 0;
    MarkHeaderDirty();
    std::uint32_t length = QUELDARecordHeaderSize;
    for (const TQUELDAFieldDefinition& def : definitions) {
        FFieldDefinitions.push_back(std::make_unique<TQUELDAFieldDefinition>(def));
        if (def.DataType == QUELDA_TYPE_BLOB) {
            // Tested before counting, so exactly QUELDAMaxBlobFields BLOB fields are allowed.
            if (FHeader.BlobFieldCount == QUELDAMaxBlobFields)
                GetEngineManager().RaiseError(QUELDA_BLOBLIMIT, kvx::TableErrorContext(*this));
            ++FHeader.BlobFieldCount;
        }
        // An expression field takes no room in the record. Other fields take their data size plus
        // one byte, so sizes of 4 and 20 add 5 and 21.
        if (!def.ExpressionField)
            length += def.DataSize + 1u;
    }
    // Rounded up to a multiple of 8, so 43 becomes 48. The limit is tested while the length is
    // still 32 bits wide, since the cast to 16 bits could make an oversized record look small.
    length = static_cast<std::uint32_t>(RoundUpToMultiple(length, 8));
    if (length > QUELDAMaxRecordLength)
        GetEngineManager().RaiseError(QUELDA_RECTOOBIG, kvx::TableErrorContext(*this));
    FHeader.RecordLength = static_cast<std::uint16_t>(length);
    FFieldsAreDirty = true;
}

// Reads the definitions as one area and decrypts it in one piece, matching the way BuildFieldArea
// encrypts it. Edits not yet written are overwritten by the file's values, which is why the dirty
// flag is cleared.
bool TQUELDADataFile::ReadFieldDefinitions()
{
    const std::size_t count = FHeader.FieldCount;
    std::vector<std::uint8_t> area(count * QUELDAFieldDefinitionSize);
    if (!area.empty()) {
        kvx::ReadAt(*this, QUELDADataHeaderSize, area.data(), static_cast<std::int32_t>(area.size()));
        if (FHeader.Encrypted)
            Owner().Decrypt(area.data(), static_cast<std::uint32_t>(area.size()));
    }
    FFieldDefinitions.resize(count);
    DefinitionsChanged();
    for (std::size_t i = 0; i < count; ++i) {
        // Existing objects are refilled rather than replaced, so pointers to them stay valid.
        if (!FFieldDefinitions[i])
            FFieldDefinitions[i] = std::make_unique<TQUELDAFieldDefinition>();
        UnpackFieldDefinition(area.data() + i * QUELDAFieldDefinitionSize, *FFieldDefinitions[i], true);
    }
    FFieldsAreDirty = false;
    return true;
}

std::vector<std::uint8_t> TQUELDADataFile::BuildFieldArea() const
{
    std::vector<std::uint8_t> area(FFieldDefinitions.size() * QUELDAFieldDefinitionSize, 0);
    for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i)
        PackFieldDefinition(*FFieldDefinitions[i], area.data() + i * QUELDAFieldDefinitionSize, true);
    if (FHeader.Encrypted && !area.empty())
        Owner().Encrypt(area.data(), static_cast<std::uint32_t>(area.size()));
    return area;
}

bool TQUELDADataFile::WriteFieldDefinitions()
{
    // False tells the caller that nothing had changed and nothing was written.
    if (!FFieldsAreDirty)
        return false;
    const std::vector<std::uint8_t> area = BuildFieldArea();
    if (!area.empty())
        kvx::WriteAt(*this, QUELDADataHeaderSize, area.data(), static_cast<std::int32_t>(area.size()));
    if (Owner().ForceBufferFlush())
        Sync();
    // Cleared last, so an exception from the write or the sync leaves the definitions marked as
    // still to be written.
    FFieldsAreDirty = false;
    return true;
}

void TQUELDADataFile::FreeFieldDefinitions()
{
    FFieldDefinitions.clear();
    // Makes the table of field numbers out of date, so the next lookup by number rebuilds it
    // instead of using positions in the old list.
    DefinitionsChanged();
}

// Positions count from 1. The two built-in fields are recognised by their reserved numbers before
// the range test; other values outside the list give null.
TQUELDAFieldDefinition* TQUELDADataFile::GetFieldDefinitionByPos(std::uint16_t fieldIndex)
{
    if (fieldIndex == QUELDARecordIDFieldNum)
        return &FRecordIDField;
    if (fieldIndex == QUELDARecordHashFieldNum)
        return &FRecordHashField;
    if (fieldIndex < 1 || fieldIndex > FFieldDefinitions.size())
        return nullptr;
    return FFieldDefinitions[fieldIndex - 1].get();
}

// Looks the number up in the table that IndexFieldNumbers builds and falls back to walking the
// list. Either way a hit in the list also refreshes the definition's FieldPos.
TQUELDAFieldDefinition* TQUELDADataFile::GetFieldDefinitionByNumber(std::uint16_t fieldNum)
{
    if (fieldNum == QUELDARecordIDFieldNum)
        return &FRecordIDField;
    if (fieldNum == QUELDARecordHashFieldNum)
        return &FRecordHashField;
    if (FFieldNumbersVersion != DefinitionsVersion())
        IndexFieldNumbers();
    if (fieldNum < FPositionsByNumber.size()) {
        const std::uint16_t pos = FPositionsByNumber[fieldNum];
        // A definition changed in place without a new version no longer
        // matches its entry: the walk below decides then.
        if (pos != 0 && pos <= FFieldDefinitions.size() && FFieldDefinitions[pos - 1]->FieldNum == fieldNum) {
            FFieldDefinitions[pos - 1]->FieldPos = pos;
            return FFieldDefinitions[pos - 1].get();
        }
    }
    for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (FFieldDefinitions[i]->FieldNum == fieldNum) {
            FFieldDefinitions[i]->FieldPos = static_cast<std::uint16_t>(i + 1);
            return FFieldDefinitions[i].get();
        }
    }
    return nullptr;
}

// Builds a table from field number to position, with 0 for numbers not in use. Fields numbered 1,
// 4 and 2 give the entries 0, 1, 3, 0, 2, so number 4 leads to position 2. An empty list leaves a
// single 0.
void TQUELDADataFile::IndexFieldNumbers()
{
    std::uint16_t highest = 0;
    for (const auto& def : FFieldDefinitions)
        highest = std::max(highest, def->FieldNum);
    FPositionsByNumber.assign(static_cast<std::size_t>(highest) + 1u, 0);
    for (std::size_t i = FFieldDefinitions.size(); i > 0; --i) // the first of equal numbers wins
        FPositionsByNumber[FFieldDefinitions[i - 1]->FieldNum] = static_cast<std::uint16_t>(i);
    FFieldNumbersVersion = DefinitionsVersion();
}

// The built-in fields are compared first, so they would hide a listed field of the same name.
// Among listed fields the first match wins, and its FieldPos is refreshed.
TQUELDAFieldDefinition* TQUELDADataFile::GetFieldDefinitionByName(const std::string& name)
{
    if (rtl::SameText(name, FRecordIDField.FieldName))
        return &FRecordIDField;
    if (rtl::SameText(name, FRecordHashField.FieldName))
        return &FRecordHashField;
    for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (rtl::SameText(FFieldDefinitions[i]->FieldName, name)) {
            FFieldDefinitions[i]->FieldPos = static_cast<std::uint16_t>(i + 1);
            return FFieldDefinitions[i].get();
        }
    }
    return nullptr;
}

// For a listed field the result is its position, not its FieldNum, so it goes with
// GetFieldDefinitionByPos and not with GetFieldDefinitionByNumber. 0 means that no field has the
// name.
std::uint16_t TQUELDADataFile::GetFieldNumber(const std::string& name)
{
    if (rtl::SameText(name, FRecordIDField.FieldName))
        return QUELDARecordIDFieldNum;
    if (rtl::SameText(name, FRecordHashField.FieldName))
        return QUELDARecordHashFieldNum;
    for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i)
        if (rtl::SameText(FFieldDefinitions[i]->FieldName, name))
            return static_cast<std::uint16_t>(i + 1);
    return 0;
}

// Copies what leaves the record layout alone. Data type, data size and the expression flag are not
// taken over, so RecordLength stays right without being recomputed. A position outside the list is
// ignored.
void TQUELDADataFile::UpdateFieldDefinitionByPos(std::uint16_t fieldIndex, const TQUELDAFieldDefinition& buffer)
{
    if (fieldIndex < 1 || fieldIndex > FFieldDefinitions.size())
        return;
    TQUELDAFieldDefinition& def = *FFieldDefinitions[fieldIndex - 1];
    def.FieldNum = buffer.FieldNum;
    def.FieldName = buffer.FieldName.substr(0, QUELDAMaxNameLength);
    def.SubType = buffer.SubType;
    def.Description = buffer.Description.substr(0, QUELDAMaxTextLength);
    def.Required = buffer.Required;
    def.Minimum = buffer.Minimum.substr(0, QUELDAMaxTextLength);
    def.Maximum = buffer.Maximum.substr(0, QUELDAMaxTextLength);
    def.Default = buffer.Default.substr(0, QUELDAMaxTextLength);
    FFieldsAreDirty = true;
    // FieldNum may have changed, so the table of field numbers has to be rebuilt.
    DefinitionsChanged();
}

// --- Counters ----------------------------------------------------------------------------------

void TQUELDADataFile::SetRecordCount(std::int32_t value)
{
    // Setting the value it already has does not mark the header dirty; the other setters of this
    // group work the same way.
    if (FHeader.RecordCount != value) {
        FHeader.RecordCount = value;
        MarkHeaderDirty();
    }
}

// AllocateRecord, AppendNewRecords and ReleaseRecord leave the count alone, so their callers have
// to keep it in step.
void TQUELDADataFile::IncRecordCount()
{
    ++FHeader.RecordCount;
    MarkHeaderDirty();
}

void TQUELDADataFile::DecRecordCount()
{
    --FHeader.RecordCount;
    MarkHeaderDirty();
}

void TQUELDADataFile::SetLastRecordID(std::int32_t value)
{
    if (FHeader.LastRecordID != value) {
        FHeader.LastRecordID = value;
        MarkHeaderDirty();
    }
}

void TQUELDADataFile::SetLastAutoIncID(std::int32_t value)
{
    if (FHeader.LastAutoIncID != value) {
        FHeader.LastAutoIncID = value;
        MarkHeaderDirty();
    }
}

void TQUELDADataFile::SetLastBlobSignature(std::int32_t value)
{
    if (FHeader.LastBlobSignature != value) {
        FHeader.LastBlobSignature = value;
        MarkHeaderDirty();
    }
}

std::int32_t TQUELDADataFile::NextRecordID()
{
    // Advances first and then returns, so the header holds the ID handed out last.
    FHeader.LastRecordID = IncWrap(FHeader.LastRecordID);
    MarkHeaderDirty();
    return FHeader.LastRecordID;
}

std::int32_t TQUELDADataFile::NextBlobSignature()
{
    FHeader.LastBlobSignature = IncWrap(FHeader.LastBlobSignature);
    MarkHeaderDirty();
    return FHeader.LastBlobSignature;
}

// Tells which number AllocateRecord would use next, without taking it: the head of the free chain,
// or one past the last record when the chain is empty.
std::int32_t TQUELDADataFile::GetNextFreeRecordNumber() const
{
    return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TQUELDADataFile::SetNextFreeRecordNumber(std::int32_t value)
{
    if (FHeader.NextFreeRecord != value) {
        FHeader.NextFreeRecord = value;
        MarkHeaderDirty();
    }
}

// --- Records and the free chain ------------------------------------------------------------------

bool TQUELDADataFile::GetRecord(TQUELDABufferCursor* cursor, std::int32_t number, bool readAhead,
                                std::uint8_t direction, TQUELDARecord*& record)
{
    record = nullptr;
    // One past the last record is allowed, because AllocateRecord asks for that number to append.
    if (number < 1 || number > FHeader.NextEndingRecord)
        RaiseFileCorrupt();
    TQUELDABuffer* buffer = nullptr;
    if (!GetBuffer(cursor, 0, static_cast<std::uint32_t>(number), readAhead, direction, buffer))
        return false;
    // The buffer is held for the caller, who gives it back with PutRecord.
    record = static_cast<TQUELDARecord*>(buffer);
    return true;
}

// Tries up to three sources in turn: the scan area for a forward read, a direct read past the
// cache for a read without direction, and then the cache. A changed table ends the call with
// false, while a record not found in one source moves on to the next.
bool TQUELDADataFile::CopyRecord(TQUELDABufferCursor* cursor, std::int32_t number, std::uint8_t direction,
                                 std::uint8_t* out, std::uint32_t outSize, bool pastCache)
{
    if (number < 1 || number > FHeader.NextEndingRecord)
        RaiseFileCorrupt();
    const std::uint32_t ioSize = IOBlockSize();
    // An encrypted record is decrypted whole: a reader of a part of it (its
    // status) takes it through the cache, where the reads after it find it
    // decrypted once.
    const bool fromArea = direction == 1 && (!Encrypted() || outSize >= ioSize);
    if (fromArea) {
        switch (TakeFromScanArea(cursor, static_cast<std::uint32_t>(number), direction, out, outSize)) {
        case TScanTake::stChanged:
            return false;
        case TScanTake::stTaken:
            // The area holds the bytes as the file stores them. They are decrypted in the caller's
            // buffer, which the condition for fromArea has shown to be large enough for a whole
            // record.
            if (Encrypted())
                Owner().Decrypt(out, ioSize);
            if (outSize > ioSize)
                std::memset(out + ioSize, 0, outSize - ioSize);
            return true;
        case TScanTake::stNotInArea:
            break;
        }
    }
    // An encrypted record goes through the cache, where it is decrypted.
    if (pastCache && direction == 0 && !Encrypted()) {
        switch (ReadPastCache(cursor, static_cast<std::uint32_t>(number), out, outSize)) {
        case TScanTake::stChanged:
            return false;
        case TScanTake::stTaken:
            return true;
        case TScanTake::stNotInArea:
            break;
        }
    }
    // A miss of a forward reader leaves the records after this one in the
    // scan area, where the reads after it take them.
    TQUELDABuffer* buffer = nullptr;
    if (!GetBuffer(cursor, 0, static_cast<std::uint32_t>(number), direction != 0, direction, buffer, fromArea))
        return false;
    auto* record = static_cast<TQUELDARecord*>(buffer);
    // Copies no more than either side holds; the rest of a larger output buffer is zeroed, so no
    // old bytes remain in it.
    const std::size_t size = std::min<std::size_t>(record->Size(), outSize);
    std::memcpy(out, record->Buffer(), size);
    if (size < outSize)
        std::memset(out + size, 0, outSize - size);
    // Follows the copy, because a buffer that is no longer held may be reused for another record.
    PutRecord(record);
    return true;
}

// Lends the record's bytes from the scan area instead of copying them. Encrypted tables are
// refused because the area is not decrypted. Null is no error: the caller can fall back on
// CopyRecord, which also raises the error for a bad number.
const std::uint8_t* TQUELDADataFile::LendRecord(TQUELDABufferCursor* cursor, std::int32_t number, std::uint32_t size)
{
    if (number < 1 || number > FHeader.NextEndingRecord || Encrypted() || size > IOBlockSize())
        return nullptr;
    TScanTake take = TScanTake::stNotInArea;
    return LendFromScanArea(cursor, static_cast<std::uint32_t>(number), take);
}

TQUELDABuffer* TQUELDADataFile::HoldCachedRecord(std::int32_t number, std::uint32_t size, std::uint8_t direction)
{
    // A number outside the file is CopyRecord's to refuse.
    if (number < 1 || number > FHeader.NextEndingRecord || size > IOBlockSize())
        return nullptr;
    TQUELDABuffer* buffer = HoldCachedBuffer(static_cast<std::uint32_t>(number), direction);
    // A buffer too small for the request is put back here, or it would stay held with nobody to
    // release it. One that is returned is the caller's to put back.
    if (buffer != nullptr && buffer->Size() < size) {
        PutBuffer(buffer);
        return nullptr;
    }
    return buffer;
}

// Takes the head of the free chain or appends a record, then clears it and marks it active. On
// success the record is still held for the caller. payloadWritten is the number of bytes behind
// the record header that the caller promises to fill.
bool TQUELDADataFile::AllocateRecord(TQUELDABufferCursor* cursor, TQUELDARecord*& record,
                                     std::uint32_t payloadWritten)
{
    record = nullptr;
    const std::int32_t head = FHeader.NextFreeRecord;
    if (head == 0) {
        if (!GetRecord(cursor, FHeader.NextEndingRecord, false, 0, record))
            return false;
    } else {
        // Only a deleted record inside the file may be reused: a damaged
        // chain must never hand out a live record.
        if (head < 1 || head >= FHeader.NextEndingRecord)
            RaiseFileCorrupt();
        if (!GetRecord(cursor, head, false, 0, record))
            return false;
        if (record->Status() != QUELDA_RECDELETED) {
            // Raising the error leaves the method, so the record has to be put back first.
            PutRecord(record);
            record = nullptr;
            RaiseFileCorrupt();
        }
        // Unlinks the record while its link is still intact; the clearing below may wipe it.
        FHeader.NextFreeRecord = record->NextFreeNumber();
        MarkHeaderDirty();
    }
    std::uint8_t* bytes = record->BufferForChange();
    const std::size_t size = record->Size();
    const std::size_t header = std::min<std::size_t>(QUELDARecordHeaderSize, size);
    // Bytes the caller will overwrite are not cleared. If the header took 40 bytes of a 200-byte
    // record, a payloadWritten of 100 would zero bytes 0 to 39 and 140 to 199 and leave 40 to 139
    // as they were.
    const std::size_t kept = std::min<std::size_t>(header + payloadWritten, size);
    std::fill(bytes, bytes + header, std::uint8_t{0});
    std::fill(bytes + kept, bytes + size, std::uint8_t{0});
    // Has to follow the fill, which zeroes the record header.
    record->SetStatus(QUELDA_RECACTIVE);
    record->SetOriginalNumber(static_cast<std::int32_t>(record->Number()));
    return true;
}

// Writes a run of finished records straight to the end of the file, past the cache. The bytes go
// out as given, so fileForm must hold count records of IOBlockSize bytes, already in the form the
// file stores.
void TQUELDADataFile::AppendNewRecords(const std::uint8_t* fileForm, std::uint32_t count)
{
    if (count == 0)
        return;
    // Free records are meant to be reused before the file grows, so a bulk append requires an
    // empty free chain.
    if (FHeader.NextFreeRecord != 0)
        RaiseFileCorrupt();
    const std::int64_t used = IOBlocksUsed();
    const std::int64_t blockSize = IOBlockSize();
    // With 10 records in use and 5 to add this is 14: a limit of 15 records lets the run pass and
    // one of 14 does not, just as with five single appends.
    const std::int64_t last = used + count - 1; // the blocks used before the last new one
    const TQUELDAEngineSettings& s = Owner().EngineSettings();
    // The checks CheckFileCapacity makes before each new block, for the last.
    if (last >= s.MaximumNumRecords || HeaderSize() + last * blockSize > s.MaximumFileSize)
        GetEngineManager().RaiseError(QUELDA_TABLEFULL, kvx::TableErrorContext(*this));
    const std::int64_t bytes = static_cast<std::int64_t>(count) * blockSize;
    // Write takes its length as a 32-bit number, so a larger run has to come in several calls.
    if (bytes > std::numeric_limits<std::int32_t>::max())
        RaiseFileCorrupt();
    // Seek and Write depend on the same file position, so both happen under one lock. The handler
    // releases it when either throws.
    LockFile();
    try {
        // Since numbers start at 1, the offset behind 10 used records is that of record 11.
        Seek(HeaderSize() + used * blockSize, 0);
        Write(fileForm, static_cast<std::int32_t>(bytes));
    } catch (...) {
        UnlockFile();
        throw;
    }
    UnlockFile();
    // Moved after the write, so a failed write leaves the header with its old end.
    FHeader.NextEndingRecord += static_cast<std::int32_t>(count);
    MarkHeaderDirty();
    TableManager().SetWrittenTo(true);
}

// Puts the record at the front of the free chain. With the head at 9, releasing record 4 links 4
// to 9 and makes 4 the head, so AllocateRecord returns it next. The deleted status matters there:
// a chained record without it is treated as corruption.
void TQUELDADataFile::ReleaseRecord(TQUELDARecord& record)
{
    record.SetStatus(QUELDA_RECDELETED);
    record.SetNextFreeNumber(FHeader.NextFreeRecord);
    FHeader.NextFreeRecord = static_cast<std::int32_t>(record.Number());
    MarkHeaderDirty();
}

// --- Byte-range locks --------------------------------------------------------------------------------

bool TQUELDADataFile::LockRecord(std::int32_t recordToLock)
{
    // The lock is one byte below the base: with a base of 1000, record 7 locks byte 993.
    // UnlockRecord has to arrive at the same byte.
    return LockRegion(Owner().EngineSettings().LockBytes.RecordLockByte - recordToLock, 1, true);
}

bool TQUELDADataFile::UnlockRecord(std::int32_t recordToUnlock)
{
    return LockRegion(Owner().EngineSettings().LockBytes.RecordLockByte - recordToUnlock, 1, false);
}

// Turns the records into their lock bytes, unlocks these in one call and converts the refused
// bytes back: with a base of 1000, byte 993 is record 7 again. Refused records are added to the
// list; entries already in it stay.
bool TQUELDADataFile::UnlockRecords(std::span<const std::int32_t> records, std::vector<std::int32_t>& refused)
{
    const std::int64_t base = Owner().EngineSettings().LockBytes.RecordLockByte;
    std::vector<std::int64_t> bytes;
    bytes.reserve(records.size());
    for (const std::int32_t record : records)
        bytes.push_back(base - record);
    std::vector<std::int64_t> refusedBytes;
    const bool unlocked = UnlockBytes(bytes, refusedBytes);
    for (const std::int64_t byte : refusedBytes)
        refused.push_back(static_cast<std::int32_t>(base - byte));
    return unlocked;
}

bool TQUELDADataFile::LockTable()
{
    const TQUELDALockBytes& b = Owner().EngineSettings().LockBytes;
    // Covers the lock bytes of records 1 to RecordLockRange in one region. With a base of 1000 and
    // a range of 100 these are bytes 900 to 999, so the table lock overlaps the lock of record 7
    // at 993.
    return LockRegion(b.RecordLockByte - b.RecordLockRange, b.RecordLockRange, true);
}

bool TQUELDADataFile::CoverRecordLocks()
{
    const TQUELDALockBytes& b = Owner().EngineSettings().LockBytes;
    // Uses the same region as LockTable, so the two must change together.
    return CoverRegion(b.RecordLockByte - b.RecordLockRange, b.RecordLockRange);
}

bool TQUELDADataFile::UncoverRecordLocks() { return UncoverRegion(); }

bool TQUELDADataFile::UnlockTable()
{
    const TQUELDALockBytes& b = Owner().EngineSettings().LockBytes;
    // Start and length have to match those LockTable used.
    return LockRegion(b.RecordLockByte - b.RecordLockRange, b.RecordLockRange, false);
}

bool TQUELDADataFile::LockSemaphore(std::int32_t semaphoreToLock)
{
    // Semaphores count down from a base of their own in the same way as records, so number 3 with
    // a base of 500 is byte 497.
    return LockRegion(Owner().EngineSettings().LockBytes.SemaphoreLockByte - semaphoreToLock, 1, true);
}

bool TQUELDADataFile::UnlockSemaphore(std::int32_t semaphoreToUnlock)
{
    return LockRegion(Owner().EngineSettings().LockBytes.SemaphoreLockByte - semaphoreToUnlock, 1, false);
}
