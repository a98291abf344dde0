// Engine components: the dataset core over one table cursor, and the
// binding of a dataset to its database component.
#include "engine/components/DataSet.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/components/Query.h"

#include "engine/components/Database.h"
#include "engine/components/RecordDataSet.h"
#include "engine/storage/maintenance/CachedUpdates.h"
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

using namespace data;


namespace kvx::components {

// The cursor's table manager is reached through a link object. A failed cast, which includes a
// null manager, raises error 11010 with the cursor's own context. The next line dereferences the
// link, so this relies on RaiseError not returning.
TQUELDATableManager& CursorTableManager(TQUELDACursor& cursor)
{
    auto* link = dynamic_cast<TQUELDATableManagerLink*>(cursor.TableManager());
    if (link == nullptr)
        GetEngineManager().RaiseError(11010, cursor.ErrorContext());
    return link->Table();
}

// Works through a temporary maintenance object over the cursor and its table. The name must
// already be in the engine's string form; SwitchToIndex converts it with ToEngine before calling.
void SelectIndexByName(TQUELDACursor& cursor, const std::string& indexName)
{
    TQUELDAIndexMaintenance(cursor, CursorTableManager(cursor)).SetIndexName(indexName);
}

} // namespace kvx::components

TQUELDADataSet::TQUELDADataSet(TComponent* owner) : TDataSet(owner) {}

TQUELDADataSet::~TQUELDADataSet()
{
    SetUpdateObject(nullptr);
}

// While updates are cached, writes go through the cache's writer; otherwise one writer is made on
// first use and kept for the cursor. FHandle is dereferenced here, so callers need an open cursor
// unless caching supplies the writer.
TQUELDARecordWriter& TQUELDADataSet::Writer()
{
    if (FCachingUpdates && FCachedUpdates)
        return FCachedUpdates->Writer();
    if (!FWriter)
        FWriter = std::make_unique<TQUELDARecordWriter>(*FHandle);
    return *FWriter;
}

// Code 0 means success and returns quietly. Other codes are raised with the cursor's error context
// when there is a cursor, and the given message replaces the one in that context.
void TQUELDADataSet::CheckCursorError(std::uint16_t code, const std::string& message)
{
    if (code == 0)
        return;
    kvx::EngineErrorDetails details = FHandle ? FHandle->ErrorContext() : kvx::EngineErrorDetails{};
    details.Message = message;
    GetEngineManager().RaiseError(code, details);
}

// ---- open and close -------------------------------------------------------------

void TQUELDADataSet::OpenCursor(bool infoQuery)
{
    FHandle = CreateHandle();
    if (!FHandle)
        DatabaseError(SErrorCreatingTableHandle, this);
    // The handle is stored before the inherited open runs, because InternalOpen and
    // InternalInitFieldDefs read it.
    TDataSet::OpenCursor(infoQuery);
}

// A null result makes OpenCursor raise SErrorCreatingTableHandle, so a dataset opens only where an
// override returns a cursor.
std::unique_ptr<TQUELDACursor> TQUELDADataSet::CreateHandle()
{
    return nullptr;
}

void TQUELDADataSet::CloseCursor()
{
    // The cursor goes last: the inherited close and the end of caching run while FHandle is still
    // set.
    TDataSet::CloseCursor();
    // Closing ends caching without applying.
    if (FCachingUpdates)
        EndCaching();
    if (FHandle)
        DisposeHandle();
}

void TQUELDADataSet::DisposeHandle()
{
    // The writer was built on *FHandle, so it has to go before the cursor does.
    FWriter.reset();
    if (FHandle) {
        // Moving the cursor out leaves FHandle null before CloseCursor runs, so code that tests
        // FHandle already sees a closed dataset. A table cursor is destroyed at the end of this
        // block; a result set is only let go.
        std::unique_ptr<TQUELDACursor> cursor = std::move(FHandle);
        if (!cursor->ResultSet())
            cursor->CloseCursor(true);
        else
            (void)cursor.release();  // the query owns its result set
    }
}

// Lays out a record buffer as record, calculated fields, 8 bytes of record info, then bookmark.
// The info holds the record number in its first four bytes and the bookmark flag at offset 4. With
// a record of 100 bytes, 20 bytes of calculated fields and a 16-byte bookmark, the info starts at
// 120, the bookmark at 128, and the buffer takes 144.
void TQUELDADataSet::ComputeLayout()
{
    FRecordSize = FHandle->RecordSize();
    SetBookmarkSize(FHandle->BookmarkSize());
    FRecInfoOfs = FRecordSize + CalcFieldsSize();
    FBookmarkOfs = FRecInfoOfs + 8;
    FRecBufSize = FRecInfoOfs + BookmarkSize() + 8;
}

void TQUELDADataSet::InternalOpen()
{
    // The record size is needed early: ClearKeyBuffer below sizes the key buffers from it.
    FRecordSize = FHandle->RecordSize();
    SetBookmarkSize(FHandle->BookmarkSize());
    FCanModify = !FHandle->ReadOnly();
    // Marking the definitions as out of date makes Update read them again from this cursor, by way
    // of InternalInitFieldDefs and ReadFieldDefs.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields())
        CreateFields();
    else
        DropParkedFields();
    BindFields(true);
    UpdateDisplayLabels();
    UpdateFieldOrigins();
    // Waits for BindFields, since the offsets include CalcFieldsSize(), which depends on the bound
    // fields.
    ComputeLayout();
    // Takes the full buffer size, although edits copy only FRecordSize bytes into it, because
    // GetActiveRecordBuffer hands it out as a record buffer in dsOldValue.
    FOldRecordBuffer.assign(static_cast<std::size_t>(FRecBufSize), 0);
    for (auto& k : FKeyBuffers)
        ClearKeyBuffer(k);
    // The setters reach a cursor only while one is open, so sizes chosen before the open are
    // applied here.
    FHandle->SetRecordsToRead(FRemoteReadSize);
    FHandle->SetReadAheadRecords(FLocalReadSize);
    AfterOpenHandle();
    FExprFilter = FFuncFilter = 0;
    FInternalFiltered = false;
    if (Filtered())
        ActivateFilters();
    // Positioned last, after AfterOpenHandle and the filters, so that the start is the start of
    // what the cursor then shows.
    FHandle->SetToBegin();
}

void TQUELDADataSet::InternalClose()
{
    // The cursor's filters go with it.
    FExprFilter = FFuncFilter = 0;
    FInternalFiltered = false;
    FFilterExecutionTime = 0;
    ModifiedBlobFields.clear();
    for (auto& k : FKeyBuffers)
        k = TQUELDAKeyBufferData{};
    // With no current key buffer, GetActiveRecordBuffer gives null in dsSetKey instead of pointing
    // into data that has just been emptied.
    FKeyBuffer = nullptr;
    FOldRecordBuffer.clear();
    BindFields(false);
    // Kept for the next open of the same result (CreateFields).
    if (DefaultFields())
        ParkDefaultFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCanModify = false;
    FCaseInsIndex = false;
}

// The data covers the record part only, without calculated fields, record info or bookmark.
// FRecordSize must be set before the call.
void TQUELDADataSet::ClearKeyBuffer(TQUELDAKeyBufferData& buffer)
{
    buffer.Modified = false;
    buffer.FieldCount = 0;
    buffer.Data.assign(FRecordSize, 0);
}

void TQUELDADataSet::ClearFieldDefs()
{
    FieldDefs().Clear();
}

// Adds one definition in the dataset's own list. Values of unknown type are skipped, which
// ReadFieldDefs allows for when it compares counts.
void TQUELDADataSet::AddFieldDef(const TQUELDAFieldDefValues& v)
{
    if (v.DataType == ftUnknown)
        return;
    FieldDefs().BeginUpdate();
    // Ends the update on every exit, so a setter that throws does not leave the definitions stuck
    // in an update.
    struct TEnd {
        TFieldDefs& d;
        ~TEnd() { d.EndUpdate(); }
    } end{FieldDefs()};
    TFieldDef* def = FieldDefs().AddFieldDef();
    def->SetName(v.Name);
    def->SetDataType(v.DataType);
    def->SetSize(v.Size);
    // An ftAutoInc field is not marked required, whatever its definition says. ReadFieldDefs
    // compares with the same rule, and the two must stay in step or equal definitions would be
    // rebuilt at each open.
    def->SetRequired(v.DataType == ftAutoInc ? false : v.Required);
    def->SetFieldNo(v.FieldNo);
}

// Gives the converted form of one field definition and converts only when the cursor's definition
// differs from the kept one. Numbers start at 1: on a cursor with 5 fields, number 3 uses entry 2
// of the list, while number 7 uses the spare. The pointer holds only until the list is resized or
// the entry is converted again.
const TQUELDADataSet::TConvertedDefinition* TQUELDADataSet::ConvertedDefinition(TQUELDACursor& cursor,
                                                                                 std::uint16_t number)
{
    if (number == 0)
        return nullptr;
    const TQUELDAFieldDefinition* def = cursor.GetFieldDefinition(number);
    // Numbers past the cursor's fields (none kept for them) use one spare
    // entry, converted every time.
    if (number > cursor.FieldCount())
        FConvertedSpare.Present = false;
    else if (FConvertedDefinitions.size() < number)
        FConvertedDefinitions.resize(cursor.FieldCount());
    TConvertedDefinition& kept = number > cursor.FieldCount() ? FConvertedSpare : FConvertedDefinitions[number - 1u];
    if (def == nullptr) {
        // The entry is marked as empty, so a definition that later turns up under this number is
        // converted afresh.
        kept.Present = false;
        return nullptr;
    }
    // The whole definition compared: the conversion, the label and the
    // origin read nothing else, so equal definitions convert alike (a member
    // the conversion does not read only costs a conversion more).
    if (kept.Present && kept.Definition == *def)
        return &kept;
    ++FDefinitionConversions;
    // Present only once all of it is converted: a conversion that throws
    // leaves nothing to be taken for converted.
    kept.Present = false;
    kept.Definition = *def;
    kept.Values = FieldDefinitionToFieldDef(*def);
    kept.Label = kvx::components::FromEngine(def->Description);
    kept.Origin = kvx::components::FromEngine(def->FieldOrigin);
    kept.Present = true;
    return &kept;
}

// Gathers the visible fields of known type, compares them with the present definitions and
// rebuilds the list only when something differs.
void TQUELDADataSet::ReadFieldDefs(TQUELDACursor& cursor)
{
    // Sized first: the values are taken by address from the kept list.
    FConvertedDefinitions.resize(cursor.FieldCount());
    std::vector<const TQUELDAFieldDefValues*> values;
    values.reserve(cursor.FieldCount());
    for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
        const TConvertedDefinition* def = ConvertedDefinition(cursor, i);
        // Hidden fields get no definition, but the fields after them keep their engine numbers, so
        // a field's number can be higher than its place in the list.
        if (def == nullptr || def->Definition.Hidden)
            continue;
        if (def->Values.DataType != ftUnknown)
            values.push_back(&def->Values);
    }
    // Definitions that the same steps would make again stay as they are
    // (the same result opened again).
    bool same = KeepsSameFieldDefs() && FieldDefs().Count() == static_cast<int>(values.size());
    for (std::size_t i = 0; same && i < values.size(); ++i) {
        const TQUELDAFieldDefValues& v = *values[i];
        // A number that is not above 0 is compared as the position in the list: for i = 2 the
        // definition is expected to carry field number 3.
        same = FieldDefs()[static_cast<int>(i)]->SameAs(v.Name, v.DataType, v.Size,
                                                         v.DataType == ftAutoInc ? false : v.Required,
                                                         v.FieldNo > 0 ? v.FieldNo : static_cast<int>(i) + 1);
    }
    if (same)
        return;
    ClearFieldDefs();
    for (const TQUELDAFieldDefValues* v : values)
        AddFieldDef(*v);
}

void TQUELDADataSet::InternalInitFieldDefs()
{
    if (FHandle)
        ReadFieldDefs(*FHandle);
}

// Labels come from the engine's field descriptions. Calculated and lookup fields, and those
// without a positive field number, have no engine definition and keep their own labels.
void TQUELDADataSet::UpdateDisplayLabels()
{
    if (!FHandle || !FAutoDisplayLabels)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup || f->FieldNo() <= 0)
            continue;
        const TConvertedDefinition* def = ConvertedDefinition(*FHandle, static_cast<std::uint16_t>(f->FieldNo()));
        // A field without a description keeps the label it has.
        if (def != nullptr && !def->Definition.Description.empty())
            f->SetDisplayLabel(def->Label);
    }
}

void TQUELDADataSet::UpdateFieldOrigins()
{
    if (!FHandle)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup || f->FieldNo() <= 0)
            continue;
        const TConvertedDefinition* def = ConvertedDefinition(*FHandle, static_cast<std::uint16_t>(f->FieldNo()));
        // Unlike the labels, an empty origin is also set, so an origin from an earlier open does
        // not linger.
        if (def != nullptr)
            f->SetOrigin(def->Origin);
    }
}

// Switching this on relabels an open dataset at once. Switching it off leaves the labels already
// given, since UpdateDisplayLabels then returns straight away.
void TQUELDADataSet::SetAutoDisplayLabels(bool value)
{
    if (value == FAutoDisplayLabels)
        return;
    FAutoDisplayLabels = value;
    UpdateDisplayLabels();
}

// Copies what the dataset needs to know of the active index. Without a cursor, or on a query's
// result set, the count is 0, which SetFieldData takes as leave to use any engine field in a key
// edit.
void TQUELDADataSet::GetIndexInfo()
{
    if (!FHandle || FHandle->ResultSet()) {
        FCaseInsIndex = false;
        FIndexFieldCount = 0;
        FKeySize = 0;
        return;
    }
    const TQUELDAIndexDefinition& def = FHandle->GetIndexDefinition(FHandle->IndexPos());
    FCaseInsIndex = def.KeyCaseInsensitive;
    // In physical navigation no index orders the records, so no field counts as an index field.
    // The map below is still filled, but GetIsIndexField reads only the first FIndexFieldCount
    // entries of it.
    FIndexFieldCount = FHandle->IsPhysicalNavigation() ? 0 : def.KeyFieldCount;
    // Copies as many entries as FIndexFieldMap holds, so KeyFields must have at least that many.
    for (std::size_t i = 0; i < FIndexFieldMap.size(); ++i)
        FIndexFieldMap[i] = def.KeyFields[i];
    FKeySize = FHandle->KeySize();
}

// Changes the index of an open cursor and rebuilds the record buffers around it, as the bookmark
// size may differ from one index to the next.
void TQUELDADataSet::SwitchToIndex(const std::string& indexName)
{
    // A range is made of key values of the old index, so it is given up first. The cursor is then
    // put on the active record, from which the switch starts.
    CancelKeyRange();
    UpdateCursorPos();
    if (FHandle)
        kvx::components::SelectIndexByName(*FHandle, kvx::components::ToEngine(indexName));
    // Cleared until GetIndexInfo reads the new index, so that a failure in between leaves nothing
    // of the old one behind.
    FKeySize = 0;
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    try {
        // The buffers are freed before the layout changes and allocated after it, because
        // AllocRecordBuffer takes its size from FRecBufSize. Old buffers read with new offsets
        // could be overrun.
        SetBufListSize(0);
        ComputeLayout();
        FOldRecordBuffer.assign(static_cast<std::size_t>(FRecBufSize), 0);
        SetBufListSize(BufferCount() + 1);
    } catch (...) {
        // Without buffers of the right size the dataset cannot stay open, so it is closed before
        // the error goes on.
        SetState(dsInactive);
        CloseCursor();
        throw;
    }
    GetIndexInfo();
}

// ---- buffers ---------------------------------------------------------------------

TRecordBuffer TQUELDADataSet::AllocRecordBuffer()
{
    // Allocated with new[] and released by FreeRecordBuffer with delete[]; the two must stay a
    // pair. The zero fill gives blank flags for calculated fields and record number 0.
    auto* b = new std::uint8_t[static_cast<std::size_t>(FRecBufSize)];
    std::memset(b, 0, static_cast<std::size_t>(FRecBufSize));
    return b;
}

void TQUELDADataSet::FreeRecordBuffer(TRecordBuffer& buffer)
{
    delete[] buffer;
    buffer = nullptr;
}

void TQUELDADataSet::GetBookmarkData(TRecordBuffer buffer, void* bookmark)
{
    // The caller's memory must have room for BookmarkSize() bytes; no length is passed to check
    // against.
    std::memcpy(bookmark, buffer + FBookmarkOfs, static_cast<std::size_t>(BookmarkSize()));
}

void TQUELDADataSet::SetBookmarkData(TRecordBuffer buffer, const void* bookmark)
{
    std::memcpy(buffer + FBookmarkOfs, bookmark, static_cast<std::size_t>(BookmarkSize()));
}

TBookmarkFlag TQUELDADataSet::GetBookmarkFlag(TRecordBuffer buffer)
{
    // The flag is the byte right after the four-byte record number in the record info.
    return static_cast<TBookmarkFlag>(buffer[FRecInfoOfs + 4]);
}

void TQUELDADataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[FRecInfoOfs + 4] = static_cast<std::uint8_t>(flag);
}

// Clears only the area between the record and the record info. A zero first byte is what makes a
// calculated field read as blank.
void TQUELDADataSet::ClearCalcFields(TRecordBuffer buffer)
{
    std::memset(buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// Chooses the buffer that field reads and writes work on in the present state. States not listed
// give null and false, and callers treat that as having no record.
bool TQUELDADataSet::GetActiveRecordBuffer(std::uint8_t*& buffer)
{
    buffer = nullptr;
    switch (State()) {
    case dsInactive:
    case dsBrowse:
    case dsBlockRead:
        // An empty dataset still has a buffer, but no record in it, so its fields have to read as
        // blank.
        if (!IsEmpty())
            buffer = ActiveBuffer();
        break;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        buffer = ActiveBuffer();
        break;
    case dsSetKey:
        // A key edit works on the key buffer, so values set for a search never reach the active
        // record.
        buffer = FKeyBuffer != nullptr ? FKeyBuffer->Data.data() : nullptr;
        break;
    case dsCalcFields:
        buffer = CalcBuffer();
        break;
    case dsOldValue:
        buffer = FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
        break;
    case dsFilter:
        buffer = FFilterBuffer;
        break;
    default:
        break;
    }
    return buffer != nullptr;
}

// ---- records ---------------------------------------------------------------------

TGetResult TQUELDADataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    // Reads one record into the buffer and fills the parts behind it. Cursor codes become results:
    // 0 is grOK, 8705 is grBOF, 8706 is grEOF, and the rest are grError or, with doCheck, an
    // exception.
    if (!FHandle)
        return grError;
    std::uint16_t code = 0;
    std::string message;
    try {
        switch (mode) {
        case gmCurrent:
            code = FHandle->GetCurrentRecord(buffer, false);
            break;
        case gmNext:
            code = FHandle->GetNextRecord(buffer);
            break;
        case gmPrior:
            code = FHandle->GetPriorRecord(buffer);
            break;
        }
    } catch (const std::exception& e) {
        // An exception is turned into a code, so that the switch below handles thrown and returned
        // errors alike. With doCheck the original exception goes on instead.
        code = GetEngineManager().ConvertExceptionToCode(e);
        message = e.what();
        if (doCheck)
            throw;
    }
    // The cursor's record number is kept in the buffer itself, so GetRecNo can answer for this
    // record after the cursor has moved on.
    auto storeNumber = [&] { rtl::PutLE<std::int32_t>(buffer, FRecInfoOfs + 4, FRecInfoOfs, FHandle->RecordNumber()); };
    switch (code) {
    case 0:
        buffer[FRecInfoOfs + 4] = static_cast<std::uint8_t>(bfCurrent);
        storeNumber();
        GetCalcFields(buffer);
        // The bookmark is stored with the record so that InternalSetToRecord can bring the cursor
        // back to it later.
        FHandle->GetBookmark(buffer + FBookmarkOfs);
        return grOK;
    case 8705:
        storeNumber();
        return grBOF;
    case 8706:
        storeNumber();
        return grEOF;
    default:
        // Code 8709 is still an error, but the buffer keeps the record number as it does at either
        // end.
        if (code == 8709)
            storeNumber();
        if (doCheck)
            CheckCursorError(code, message);
        return grError;
    }
}

void TQUELDADataSet::InternalFirst()
{
    FHandle->SetToBegin();
}

void TQUELDADataSet::InternalLast()
{
    FHandle->SetToEnd();
}

void TQUELDADataSet::InternalGotoBookmark(const void* bookmark)
{
    FHandle->SetToBookmark(static_cast<const std::uint8_t*>(bookmark), false, false);
}

void TQUELDADataSet::InternalSetToRecord(TRecordBuffer buffer)
{
    // Uses the bookmark that GetRecord or SetBookmarkData left in the buffer, so the buffer must
    // have been filled before.
    FHandle->SetToBookmark(buffer + FBookmarkOfs, false, false);
}

void TQUELDADataSet::InternalHandleException()
{
    ApplicationHandleException();
}

void TQUELDADataSet::InternalInitRecord(TRecordBuffer buffer)
{
    Writer().InitRecord(buffer);
}

// Only the first FIndexFieldCount entries of the map count; those after them may be left over from
// the index definition.
bool TQUELDADataSet::GetIsIndexField(TField* field) const
{
    if (field->FieldNo() <= 0)
        return false;
    for (int i = 0; i < FIndexFieldCount; ++i)
        if (FIndexFieldMap[static_cast<std::size_t>(i)] == field->FieldNo())
            return true;
    return false;
}

int TQUELDADataSet::GetRecordCount() const
{
    CheckActive();
    if (!FHandle)
        return 0;
    // Without an engine instance the filtered count is used, as if the setting were on.
    const bool countFiltered = GetEngineInstance() == nullptr || GetEngineInstance()->Settings().FilterRecordCounts;
    // The total is given when filters are in effect but should not count, and for a result set
    // that has a source table. The other cases use RecordCount().
    if ((!countFiltered && FHandle->FiltersInEffect()) || (FHandle->ResultSet() && FHandle->SourceTable()))
        return FHandle->TotalRecordCount();
    return FHandle->RecordCount();
}

// Record numbers serve as positions only where they run without gaps. If filtered counts are off,
// an open cursor is enough; if they are on, filters or a result set with a source table rule it
// out, as in GetRecordCount.
bool TQUELDADataSet::IsSequenced()
{
    const bool countFiltered = GetEngineInstance() == nullptr || GetEngineInstance()->Settings().FilterRecordCounts;
    if (!countFiltered)
        return FHandle != nullptr;
    return FHandle && !FHandle->FiltersInEffect() && !(FHandle->ResultSet() && FHandle->SourceTable());
}

int TQUELDADataSet::GetRecNo() const
{
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // An offset of 0 means ComputeLayout has not run yet, so there is no stored number to read and
    // -1 is returned.
    if (b == nullptr || FRecInfoOfs == 0)
        return -1;
    return rtl::GetLE<std::int32_t>(b, FRecInfoOfs + 4, FRecInfoOfs);
}

void TQUELDADataSet::SetRecNo(int value)
{
    // A pending edit is settled before the cursor leaves its record.
    CheckBrowseMode();
    if (value == RecNo())
        return;
    DoBeforeScroll();
    FHandle->SetToRecordNumber(value);
    // The cursor has been moved directly, so the buffers are filled again around its new position.
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

bool TQUELDADataSet::GetCurrentRecord(TRecordBuffer buffer)
{
    // The active buffer must hold a record that was really read, which GetRecord marks with
    // bfCurrent.
    if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
        return false;
    // Reading ahead for the buffer list can leave the cursor on another record, so it is first put
    // back on the active one.
    UpdateCursorPos();
    return FHandle->GetCurrentRecord(buffer, false) == 0;
}

bool TQUELDADataSet::BookmarkValid(const TBookmark& bookmark)
{
    if (!FHandle || bookmark.empty())
        return false;
    // The test really moves the cursor. The dataset is told first, so that it does not go on
    // assuming that the cursor stands on its active record.
    CursorPosChanged();
    return FHandle->SetToBookmark(bookmark.data(), false, false);
}

int TQUELDADataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b)
{
    // Two empty bookmarks are equal, and an empty one sorts after one that is set: an empty a
    // gives 1, an empty b gives -1.
    if (a.empty() && b.empty())
        return 0;
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    if (!FHandle)
        return 0;
    const int r = FHandle->CompareBookmarks(a.data(), b.data());
    // The cursor's answer 2 is passed on as 0, so callers see such bookmarks as equal.
    return r == 2 ? 0 : r;
}

// ---- editing ---------------------------------------------------------------------

void TQUELDADataSet::InternalEdit()
{
    if (!FHandle)
        return;
    TRecordBuffer b = ActiveBuffer();
    std::uint16_t code = 0;
    try {
        // Reads the record again straight into the active buffer, so the edit starts from what the
        // table holds now and not from an earlier read.
        code = FHandle->GetCurrentRecord(b, true);
    } catch (...) {
        // The old values are copied even when the read throws, so that they match the buffer on
        // every way out.
        std::memcpy(FOldRecordBuffer.data(), b, FRecordSize);
        throw;
    }
    // Copied before the code is checked, since CheckCursorError may throw.
    std::memcpy(FOldRecordBuffer.data(), b, FRecordSize);
    CheckCursorError(code);
}

// Prepares the buffer of a new record. With CopyOnAppend it starts as a clone of the current
// record, and the old values get the same copy; otherwise the old values are zeroed.
void TQUELDADataSet::DoOnNewRecord()
{
    if (FHandle && CopyOnAppend) {
        UpdateCursorPos();
        std::uint8_t* buffer = nullptr;
        if (GetActiveRecordBuffer(buffer)) {
            Writer().CloneCurrentRecord(buffer);
            std::memcpy(FOldRecordBuffer.data(), buffer, FRecordSize);
        }
    } else if (!FOldRecordBuffer.empty()) {
        std::memset(FOldRecordBuffer.data(), 0, FRecordSize);
    }
    // The inherited call comes last, so its event handler sees the cloned values and can change
    // them.
    TDataSet::DoOnNewRecord();
}

void TQUELDADataSet::InternalPost()
{
    TDataSet::InternalPost();
    // With caching, the change goes to the cached updates and the table is not written. The list
    // of changed BLOB fields is only emptied here; ReleaseModifiedBlobs is not called.
    if (!FHandle || FCachingUpdates) {
        ModifiedBlobFields.clear();
        if (!FHandle)
            return;
        if (State() == dsEdit)
            FCachedUpdates->ModifyRecord(ActiveBuffer());
        else if (State() == dsInsert)
            FCachedUpdates->InsertRecord(ActiveBuffer());
        FCachedUpdatesModified = true;
        return;
    }
    // A failed write leaves the record in its edit with its values open.
    if (State() == dsEdit) {
        // Taken before the write, because a changed key may move the cursor; StandOnWrittenRecord
        // needs to know which record was written.
        const std::int32_t number = FHandle->PhysicalRecordNumber();
        Writer().ModifyRecord(ActiveBuffer(), true, true, false);
        // The cursor's copy of its record follows the write (a delete right
        // after it passes the hash check), and the cursor stands on the
        // record where its key puts it now, also on a server.
        FHandle->StandOnWrittenRecord(ActiveBuffer(), number);
    } else if (State() == dsInsert)
        Writer().AppendRecord(ActiveBuffer(), true, true, false, false, false);
    // The record is written: a value that cannot be freed now (a lost
    // server) must not report the post as failed and invite a second one.
    try {
        ReleaseModifiedBlobs();
    } catch (...) {
        ModifiedBlobFields.clear();
    }
}

void TQUELDADataSet::ReleaseModifiedBlobs()
{
    // The values the edit's BLOB streams changed stay open on the cursor
    // until the record is written or given up; then nothing refers to them
    // any longer (the framework reads the record anew), and left open they
    // would pile up on the cursor, each later write walking all of them.
    std::uint8_t* rec = ActiveBuffer();
    std::set<int> fields;
    // The member is emptied before anything is freed, so if FreeBlob throws, the same fields are
    // not tried again by a later post or cancel.
    fields.swap(ModifiedBlobFields);
    if (rec == nullptr)
        return;
    for (const int fieldNo : fields) {
        const auto no = static_cast<std::uint16_t>(fieldNo);
        if (FHandle->ValidBlobHandle(no, rec, false))
            FHandle->FreeBlob(no, rec, false, false);
    }
}

void TQUELDADataSet::InternalAddRecord(TRecordBuffer buffer, bool)
{
    // The unnamed flag is not used: the record goes in the same way whether or not the caller
    // asked for an append.
    if (FCachingUpdates) {
        FCachedUpdates->InsertRecord(buffer);
        FCachedUpdatesModified = true;
        return;
    }
    Writer().AppendRecord(buffer, true, true, false, false, false);
}

void TQUELDADataSet::DoBeforeDelete()
{
    // Kept before the inherited call, so a handler that runs before the delete can still read the
    // old values. An empty dataset has no record to copy.
    if (!IsEmpty() && !FOldRecordBuffer.empty())
        std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
    TDataSet::DoBeforeDelete();
}

void TQUELDADataSet::InternalDelete()
{
    if (!FHandle)
        return;
    // BLOB values still open on the active record are given up before the record itself is
    // deleted.
    InternalCancel();
    FreeFieldBuffers();
    if (FCachingUpdates) {
        FCachedUpdates->DeleteRecord(ActiveBuffer());
        FCachedUpdatesModified = true;
        return;
    }
    Writer().DeleteRecord(ActiveBuffer(), true);
}

void TQUELDADataSet::InternalCancel()
{
    if (!FHandle) {
        ModifiedBlobFields.clear();
        return;
    }
    try {
        // Only dsEdit has passed through InternalEdit, so only there does the writer have a record
        // to cancel. BLOB values are released in every state.
        if (State() == dsEdit)
            Writer().CancelRecord();
        ReleaseModifiedBlobs();
        if (ActiveBuffer() != nullptr)
            FHandle->CancelAllBlobs(ActiveBuffer());
    } catch (...) {
        ModifiedBlobFields.clear();
        // Errors are dropped while the component is being destroyed, as nothing could handle them
        // by then; otherwise they reach the caller.
        if (!ComponentState().Contains(csDestroying))
            throw;
    }
}

void TQUELDADataSet::InternalRefresh()
{
    // With caching, the cache is filled anew and counts as unmodified afterwards. No cached change
    // is applied on this path.
    if (FCachingUpdates) {
        FCachedUpdates->PopulateCachedUpdates();
        FCachedUpdatesModified = false;
        return;
    }
    if (FHandle)
        FHandle->Refresh();
}

void TQUELDADataSet::Post()
{
    // A key edit has no record to write, so posting it only ends the edit and keeps the values.
    if (State() == dsSetKey) {
        EndKeyEdit(true);
        return;
    }
    TDataSet::Post();
}

void TQUELDADataSet::Cancel()
{
    if (State() == dsSetKey) {
        EndKeyEdit(false);
        return;
    }
    TDataSet::Cancel();
}

// Ends a key edit and returns to browsing. It serves both Post, which keeps the values, and
// Cancel, which does not.
void TQUELDADataSet::EndKeyEdit(bool keep)
{
    // Gives attached controls the chance to hand over text still being typed while the state is
    // still dsSetKey.
    DataEvent(deCheckBrowseMode);
    // Kept values are already in place, since SetFieldData writes them straight into the key
    // buffer, so only the flag is stored. Otherwise entry 5 is copied back over the buffer, so it
    // must hold the state from before the edit.
    if (keep)
        FKeyBuffer->Modified = Modified();
    else if (FKeyBuffer != nullptr)
        *FKeyBuffer = FKeyBuffers[5];
    SetState(dsBrowse);
    // Controls have been showing key values and must now read the active record again.
    DataEvent(deDataSetChange);
}

// ---- field data ----------------------------------------------------------------------

bool TQUELDADataSet::GetFieldData(TField* field, void* buffer)
{
    // Positive field numbers belong to the engine's part of the record; the rest live in the
    // calculated area behind it.
    if (field->FieldNo() > 0)
        return GetFieldData(field->FieldNo(), buffer);
    std::uint8_t* rec = nullptr;
    if (!GetActiveRecordBuffer(rec))
        return false;
    const TDataSetState s = State();
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsBlockRead)
        return true;
    // A calculated field takes one flag byte followed by its value. With a record size of 100 and
    // an offset of 10, the flag is at 110 and the value starts at 111; a flag of 0 means blank.
    const std::uint8_t* p = rec + FRecordSize + field->Offset();
    if (p[0] == 0)
        return false;
    if (buffer != nullptr)
        std::memcpy(buffer, p + 1, static_cast<std::size_t>(field->DataSize()));
    return true;
}

bool TQUELDADataSet::GetFieldData(int fieldNo, void* buffer)
{
    std::uint8_t* rec = nullptr;
    if (!GetActiveRecordBuffer(rec) || !FHandle)
        return false;
    // Without a buffer only the blank flag is read (a field's IsNull): no
    // value is copied anywhere.
    bool blank = true;
    Writer().GetField(static_cast<std::uint16_t>(fieldNo), rec, static_cast<std::uint8_t*>(buffer), blank);
    return !blank;
}

void TQUELDADataSet::SetFieldData(TField* field, const void* buffer)
{
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
        s != dsInternalCalc)
        DatabaseError(SDataSetNotInEditMode, this);
    // A key edit takes only fields of the active index. With an index field count of 0, as for
    // result sets and physical navigation, any engine field is allowed.
    if (s == dsSetKey && (field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field))))
        DatabaseErrorFmt(SFieldNotInCurrentIndex, {field->DisplayName()}, this);
    std::uint8_t* rec = nullptr;
    GetActiveRecordBuffer(rec);
    if (rec == nullptr)
        return;
    if (field->FieldNo() < 1) {
        std::uint8_t* p = rec + FRecordSize + field->Offset();
        // A null buffer makes the field blank by clearing the flag; the old value bytes stay
        // behind it but are no longer read.
        p[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr)
            std::memcpy(p + 1, buffer, static_cast<std::size_t>(field->DataSize()));
    } else {
        // While calculated fields are worked out, only they may be set, not the record's stored
        // fields.
        if (s == dsCalcFields)
            DatabaseError(SDataSetNotInEditMode, this);
        // Read-only guards the stored record, so it does not apply to search keys or filter
        // values.
        if (field->ReadOnly() && s != dsSetKey && s != dsFilter)
            DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
        // Validation comes before the write, so a rejected value leaves the buffer as it was.
        field->Validate(buffer);
        if (field->FieldKind() != fkInternalCalc)
            Writer().PutField(static_cast<std::uint16_t>(field->FieldNo()), rec,
                              static_cast<const std::uint8_t*>(buffer), false, false);
    }
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue) {
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
        // An expression field can depend on the field just changed, so each one gets a change
        // event of its own and its controls read it again.
        if (field->FieldKind() == fkData && FHandle && FHandle->HasExpressionFields())
            for (int i = 0; i < FieldCount(); ++i) {
                TField* f = Fields()[i];
                if (f == field || f->FieldNo() <= 0)
                    continue;
                const TQUELDAFieldDefinition* def =
                    FHandle->GetFieldDefinition(static_cast<std::uint16_t>(f->FieldNo()));
                if (def != nullptr && def->ExpressionField)
                    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(f));
            }
    }
}

void TQUELDADataSet::SetStateFieldValue(TDataSetState state, TField* field, const rtl::Variant& value)
{
    // Old values are a picture of the record before the change and cannot be set.
    if (state == dsOldValue)
        DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
    TDataSet::SetStateFieldValue(state, field, value);
}

// Reads a whole BLOB value and returns its size; 0 covers both an empty value and having no
// record.
int TQUELDADataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer)
{
    std::uint8_t* rec = nullptr;
    if (!FHandle || !GetActiveRecordBuffer(rec))
        return 0;
    const auto no = static_cast<std::uint16_t>(fieldNo);
    std::uint32_t size = 0;
    FHandle->OpenBlob(no, rec, TQUELDACursor::BlobModeRead, false, false, size);
    // Declared after OpenBlob, so a failed open is not freed. Errors from the free are swallowed,
    // because a destructor that throws while another error is under way would end the program.
    struct TFree {
        TQUELDACursor* c;
        std::uint16_t n;
        std::uint8_t* r;
        ~TFree()
        {
            try {
                c->FreeBlob(n, r, false, false);
            } catch (...) {
            }
        }
    } release{FHandle.get(), no, rec};
    if (size > 0) {
        // The buffer only ever grows, so callers must go by the returned size: a 500-byte buffer
        // given a 120-byte value stays at 500, and 120 is returned.
        if (buffer.size() < size)
            buffer.resize(size);
        std::uint32_t actual = 0;
        FHandle->GetBlob(no, rec, 0, buffer.data(), size, actual, false);
    }
    return static_cast<int>(size);
}

std::unique_ptr<TStream> TQUELDADataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    if (!field->IsBlob())
        DatabaseErrorFmt(SNotBlobField, {field->DisplayName()}, this);
    return std::make_unique<TQUELDABlobStream>(field, mode);
}

void TQUELDADataSet::CloseBlob(TField* field)
{
    std::uint8_t* rec = nullptr;
    // Frees only a value that is really open in this record, so closing twice does no harm.
    if (FHandle && GetActiveRecordBuffer(rec) && FHandle->ValidBlobHandle(static_cast<std::uint16_t>(field->FieldNo()), rec, false))
        FHandle->FreeBlob(static_cast<std::uint16_t>(field->FieldNo()), rec, false, false);
}

// ---- properties -----------------------------------------------------------------------

std::int32_t TQUELDADataSet::RecordID()
{
    CheckActive();
    // During calculation the record at hand is the one in the calculation buffer, which need not
    // be the active record.
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return b != nullptr ? TQUELDACursor::GetRecordID(b) : 0;
}

// Changes the ID in the buffer only; nothing is written to the table here.
void TQUELDADataSet::SetRecordID(std::int32_t value)
{
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (b != nullptr)
        TQUELDACursor::PutRecordID(b, value);
}

std::string TQUELDADataSet::RecordHash()
{
    CheckActive();
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (b == nullptr)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    const TMD5Digest d = TQUELDACursor::GetRecordHash(b);
    std::string out;
    for (std::uint8_t byte : d.Bytes()) {
        // High half first, then low half: byte 0x3F becomes "3F". An MD5 digest of 16 bytes gives
        // 32 characters.
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

int TQUELDADataSet::FilterRecordCount()
{
    CheckActive();
    // Asks the cursor directly, whatever FilterRecordCounts says, unlike GetRecordCount.
    return FHandle ? FHandle->RecordCount() : 0;
}

void TQUELDADataSet::SetRemoteReadSize(int value)
{
    // Values of 0 or less are ignored and the present size stays. A new size reaches an open
    // cursor at once, and a closed dataset passes it on in InternalOpen.
    if (value <= 0 || value == FRemoteReadSize)
        return;
    FRemoteReadSize = value;
    if (FHandle)
        FHandle->SetRecordsToRead(value);
}

void TQUELDADataSet::SetBlockReadSize(int value)
{
    data::TDataSet::SetBlockReadSize(value);
    // Block reading also fetches that many records per request. A value of 0 leaves the remote
    // read size unchanged.
    SetRemoteReadSize(value);
}

namespace {

// Raises the cursor's records per request to the buffer list's size for
// one fill, and restores it on every exit.
class TBufferListReadSize {
public:
    TBufferListReadSize(TQUELDACursor& cursor, int bufferCount) : FCursor(cursor), FSaved(cursor.RecordsToRead())
    {
        // Only ever raises the size: with 20 buffers, a saved size of 1 becomes 20, while a saved
        // size of 50 stays.
        FCursor.SetRecordsToRead(std::max(FSaved, bufferCount));
    }
    ~TBufferListReadSize() { FCursor.SetRecordsToRead(FSaved); }
    // A copy would restore the saved size a second time, possibly in the middle of another fill.
    TBufferListReadSize(const TBufferListReadSize&) = delete;
    TBufferListReadSize& operator=(const TBufferListReadSize&) = delete;

private:
    TQUELDACursor& FCursor;
    std::int32_t FSaved;
};

} // namespace

int TQUELDADataSet::GetNextRecords()
{
    if (!FHandle)
        return 0;
    // Lives until the inherited fill has returned, so the whole fill uses the raised size. It
    // holds a reference, so the cursor must stay open throughout.
    TBufferListReadSize size(*FHandle, BufferCount());
    return data::TDataSet::GetNextRecords();
}

int TQUELDADataSet::GetPriorRecords()
{
    if (!FHandle)
        return 0;
    TBufferListReadSize size(*FHandle, BufferCount());
    return data::TDataSet::GetPriorRecords();
}

void TQUELDADataSet::SetLocalReadSize(int value)
{
    if (value <= 0 || value == FLocalReadSize)
        return;
    FLocalReadSize = value;
    if (FHandle)
        FHandle->SetReadAheadRecords(value);
}

void TQUELDADataSet::FlushBuffers()
{
    CheckActive();
    if (!FHandle)
        return;
    // The engine's buffers are flushed only for an exclusive cursor. The operating system flush
    // follows in either case, so that it also covers what was just written.
    if (FHandle->Exclusive())
        FHandle->FlushBuffers(true, false, false, false, false);
    FHandle->FlushOSBuffers();
}

// ---- database binding ----------------------------------------------------------------

void TQUELDADBDataSet::SetDatabaseName(const std::string& v)
{
    // Converted first, so that the comparison below and the stored name use the same slash form.
    const std::string value = kvx::components::SlashPath(v);
    // While the component is being loaded, the name is taken without checks or events.
    if (ComponentState().Contains(csReading)) {
        FDatabaseName = value;
        return;
    }
    if (value == FDatabaseName)
        return;
    CheckInactive();
    // A closed dataset may still hold its database through another flag, such as the one for a
    // provider transaction.
    if (FDatabase != nullptr)
        DatabaseError("Cannot perform this operation on an open database", this);
    FDatabaseName = value;
    DataEvent(dePropertyChange);
}

void TQUELDADBDataSet::SetSessionName(const std::string& value)
{
    if (value == FSessionName)
        return;
    CheckInactive();
    FSessionName = value;
    DataEvent(dePropertyChange);
}

TQUELDADatabaseManager* TQUELDADBDataSet::DBHandle() const
{
    return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

// Looks in order at the session of the attached database, the session with the dataset's name, and
// the default session.
TQUELDASession* TQUELDADBDataSet::DBSession() const
{
    if (FDatabase != nullptr)
        return FDatabase->Session();
    if (GetEngineInstance() != nullptr) {
        if (TQUELDASession* s = GetEngineInstance()->FindSession(FSessionName))
            return s;
    }
    return GetDefaultSession();
}

TQUELDADatabase* TQUELDADBDataSet::OpenDatabase()
{
    return GetEngineInstance()->GetSessionByName(FSessionName)->OpenDatabase(FDatabaseName);
}

void TQUELDADBDataSet::CloseDatabase(TQUELDADatabase* database)
{
    if (database != nullptr && database->Session() != nullptr)
        database->Session()->CloseDatabase(database);
}

// Each bit is one reason to keep the database attached: the first bit set opens it, the last one
// cleared closes it. With bit 0 for the cursor and bit 6 for a transaction, the flags are 0x41;
// closing the cursor leaves 0x40 and the database stays. The result is the bit's former value, or
// false for a flag outside 0 to 15.
bool TQUELDADBDataSet::SetDBFlag(int flag, bool value)
{
    if (flag < 0 || flag > 15)
        return false;
    const auto bit = static_cast<std::uint16_t>(1u << flag);
    const bool was = (FDBFlags & bit) != 0;
    if (value) {
        if (was)
            return true;
        if (FDBFlags == 0) {
            if (!FSessionName.empty() && !FDatabaseName.empty()) {
                TQUELDASession* named = GetEngineInstance()->FindSession(FSessionName);
                TQUELDASession* def = GetDefaultSession();
                // A database known to the default session but not to the named one is bound to its
                // session before the open looks it up.
                if (named != nullptr && def != nullptr && named->LookupDatabase(FDatabaseName) == nullptr) {
                    if (TQUELDADatabase* d = def->LookupDatabase(FDatabaseName))
                        d->BindSession(true);
                }
            }
            FDatabase = OpenDatabase();
            FDatabase->RegisterClient(this);
        }
        // Set only after the database is open, so an open that throws leaves the flag clear.
        FDBFlags |= bit;
        return false;
    }
    if (!was)
        return false;
    FDBFlags &= static_cast<std::uint16_t>(~bit);
    if (FDBFlags == 0 && FDatabase != nullptr) {
        // The member is cleared before the client is unregistered and the database closed, so
        // anything called back from there finds the dataset already detached.
        TQUELDADatabase* d = FDatabase;
        FDatabase = nullptr;
        d->UnRegisterClient(this);
        CloseDatabase(d);
    }
    return true;
}

void TQUELDADBDataSet::OpenCursor(bool infoQuery)
{
    // The database must be attached before the cursor is made. If the open fails, the flag is
    // dropped again, so a dataset that did not open does not hold the database.
    SetDBFlag(0, true);
    try {
        TQUELDADataSet::OpenCursor(infoQuery);
    } catch (...) {
        SetDBFlag(0, false);
        throw;
    }
}

void TQUELDADBDataSet::CloseCursor()
{
    // The cursor closes while the database is still attached; the other way round, its table could
    // lose the database beneath it.
    TQUELDADataSet::CloseCursor();
    SetDBFlag(0, false);
}

// ---- provider support ------------------------------------------------------------------

void TQUELDADataSet::PSReset()
{
    data::TDataSet::PSReset();
    if (FHandle)
        FHandle->Refresh();
}

std::unique_ptr<data::EUpdateError> TQUELDADataSet::PSGetUpdateException(const rtl::Exception& error,
                                                                         const data::EUpdateError* previous)
{
    // Engine errors carry their own code into the update error, along with the code of the
    // previous error, or 0 if there was none. Other exceptions take the inherited way.
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&error))
        return std::make_unique<data::EUpdateError>(engine->Message(), std::string(), engine->ErrorCode(),
                                                    previous != nullptr ? previous->ErrorCode : 0);
    return data::TDataSet::PSGetUpdateException(error, previous);
}

bool TQUELDADataSet::PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta)
{
    if (!OnUpdateRecord)
        return false;
    // Starts as failed, so a handler that sets no action does not count as having applied the
    // record. Without a handler the answer is also false.
    data::TUpdateAction action = data::uaFail;
    OnUpdateRecord(delta, kind, action);
    return action == data::uaApplied;
}

int TQUELDADBDataSet::PSExecuteStatement(const std::string& sql, data::TParams* params)
{
    // Uses the same flag as provider transactions, so the database is attached for the statement
    // even when the dataset is closed.
    TDBFlagHold hold(*this, 6);
    TQUELDAParams copy;
    // The parameters are copied into the engine's own type. An empty list is passed on as null,
    // the same as no list.
    if (params != nullptr && params->Count() > 0)
        copy.Assign(params);
    return Database()->Execute(sql, params != nullptr && params->Count() > 0 ? &copy : nullptr, nullptr);
}

int TQUELDADBDataSet::PSExecuteStatement(const std::string& sql, data::TParams* params,
                                         std::unique_ptr<data::TDataSet>& resultSet)
{
    TDBFlagHold hold(*this, 6);
    // The query has no owner component; it passes to the caller through resultSet. If the
    // statement throws, it is destroyed here and resultSet stays untouched.
    auto query = std::make_unique<TQUELDAQuery>(nullptr);
    TQUELDAParams copy;
    if (params != nullptr && params->Count() > 0)
        copy.Assign(params);
    const int rows = Database()->Execute(sql, params != nullptr && params->Count() > 0 ? &copy : nullptr, query.get());
    resultSet = std::move(query);
    return rows;
}

// Only looks up what is already there and opens neither session nor database, so an unknown one
// simply means no transaction.
bool TQUELDADBDataSet::PSInTransaction()
{
    TQUELDASession* session = GetEngineInstance()->FindSession(FSessionName);
    if (session == nullptr)
        return false;
    TQUELDADatabase* database = session->LookupDatabase(FDatabaseName);
    return database != nullptr && database->InTransaction();
}

void TQUELDADBDataSet::PSStartTransaction()
{
    // The flag stays set until PSEndTransaction, so the database remains attached for the whole
    // transaction even if the dataset closes meanwhile. A start that fails gives it back.
    SetDBFlag(6, true);
    try {
        Database()->StartTransaction();
    } catch (...) {
        SetDBFlag(6, false);
        throw;
    }
}

void TQUELDADBDataSet::PSEndTransaction(bool commit)
{
    // Releases the flag on every exit, also when Commit or Rollback throws. Clearing it may close
    // the database, so this must not happen before the transaction has ended.
    kvx::TScopeGuard release([this] { SetDBFlag(6, false); });
    if (FDatabase != nullptr) {
        if (commit)
            FDatabase->Commit();
        else
            FDatabase->Rollback();
    }
}
