// Engine components: the dataset's engine filters, record search, Locate
// and Lookup, cached updates with their error handler, and the update
// object.
#include "engine/components/DataSet.h"

#include "engine/components/Database.h"
#include "engine/components/RecordDataSet.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/maintenance/CachedUpdates.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"

#include <cstring>

using namespace data;
using kvx::components::ToEngine;

namespace {

// Equals the 128 entries of FIndexFieldMap; LocateRecord refuses a longer list of key fields.
constexpr std::size_t kLocateMaxFields = 128;
// Error code that FindRecord and Locate take as "not found" when Resync raises it; they pass on
// other engine errors.
constexpr std::uint16_t kLocateNoCurrentRecord = 8709;

} // namespace

// ---- filter handles ------------------------------------------------------------------

std::int32_t TQUELDADataSet::NewExprFilter()
{
    // Returns 0 without a cursor or with an empty expression. ReplaceFilter reads 0 as "no
    // filter", so emptying Filter drops the old filter and puts nothing in its place.
    if (!FHandle || Filter().empty())
        return 0;
    std::int32_t handle = 0;
    FHandle->AddFilter(ToEngine(Filter()), nullptr, true, {}, false, true,
                       FilterOptions().Contains(foCaseInsensitive), FilterOptions().Contains(foNoPartialCompare),
                       handle);
    return handle;
}

// The filter's callback captures this and goes through FilterRecord, which looks up OnFilterRecord
// at call time. Returns 0 when no handler is set.
std::int32_t TQUELDADataSet::NewFuncFilter()
{
    if (!FHandle || !OnFilterRecord())
        return 0;
    std::int32_t handle = 0;
    FHandle->AddFilter({}, nullptr, false,
                       [this](TQUELDABaseObject*, std::int32_t, const void* record, std::int32_t) {
                           return FilterRecord(record);
                       },
                       true, true, false, false, handle);
    return handle;
}

// Swaps one engine filter for another. The caller has already made the new handle when the old one
// is dropped. The new filter is activated only while Filtered or FInternalFiltered is true, so
// callers must set that flag first; otherwise the handle is just stored. A handle of 0 leaves the
// field empty.
void TQUELDADataSet::ReplaceFilter(std::int32_t& field, std::int32_t handle)
{
    const bool inEffect = Filtered() || FInternalFiltered;
    if (inEffect)
        CursorPosChanged();
    if (field != 0 && FHandle)
        FHandle->DropFilter(field, false);
    field = handle;
    if (inEffect && field != 0 && FHandle)
        FHandle->ActivateFilter(field);
}

// The event filter looks only at the records the filters before it let
// through; after the expression filter changed it is made again behind it,
// or it would keep the old expression's view.
void TQUELDADataSet::RebuildFuncFilter()
{
    if (FFuncFilter != 0)
        ReplaceFilter(FFuncFilter, NewFuncFilter());
}

// Makes both filters anew from the current properties and drops handles left by an earlier
// DeactivateFilters. The expression filter goes first so that the event filter sees its result.
// The execution time is the sum of both readings.
void TQUELDADataSet::ActivateFilters()
{
    FFilterExecutionTime = 0;
    if (!FHandle)
        return;
    ReplaceFilter(FExprFilter, NewExprFilter());
    FFilterExecutionTime += FHandle->FilterExecutionTime();
    ReplaceFilter(FFuncFilter, NewFuncFilter());
    FFilterExecutionTime += FHandle->FilterExecutionTime();
}

// Switches the filters off in the reverse order of ActivateFilters. The handles stay in their
// fields; the next ReplaceFilter drops them.
void TQUELDADataSet::DeactivateFilters()
{
    if (!FHandle)
        return;
    if (FFuncFilter != 0)
        FHandle->DeactivateFilter(FFuncFilter);
    if (FExprFilter != 0)
        FHandle->DeactivateFilter(FExprFilter);
}

// Runs OnFilterRecord on one engine record: FFilterBuffer points at that record and the state is
// dsFilter for the length of the call. The previous buffer is kept because LocateRecord has its
// own search record there while its search runs, and a filter called then must put it back.
bool TQUELDADataSet::FilterRecord(const void* record)
{
    // Accepted unless the handler says otherwise: a handler that throws before it touches the flag
    // lets the record through.
    bool accept = true;
    TDataSetState saved = SetTempState(dsFilter);
    std::uint8_t* previous = FFilterBuffer;
    FFilterBuffer = static_cast<std::uint8_t*>(const_cast<void*>(record));
    try {
        if (OnFilterRecord())
            OnFilterRecord()(this, accept);
    } catch (...) {
        // A failing handler never stops the engine's filtering.
        InternalHandleException();
    }
    FFilterBuffer = previous;
    RestoreState(saved);
    return accept;
}

// ---- filter properties -------------------------------------------------------------------

void TQUELDADataSet::SetFilterText(const std::string& text)
{
    // On an active, filtered dataset the engine filter is exchanged at once. Otherwise the text is
    // just stored, and ActivateFilters builds the filter from it later.
    const bool live = Active() && Filtered();
    if (live) {
        CheckBrowseMode();
        if (text != Filter()) {
            // Stored before the exchange because NewExprFilter reads the expression back through
            // Filter().
            TDataSet::SetFilterText(text);
            FFilterExecutionTime = 0;
            ReplaceFilter(FExprFilter, NewExprFilter());
            FFilterExecutionTime = FHandle ? FHandle->FilterExecutionTime() : 0;
            RebuildFuncFilter();
        }
    }
    TDataSet::SetFilterText(text);
    if (live)
        First();
}

void TQUELDADataSet::SetFilterOptions(TFilterOptions options)
{
    const bool live = Active() && Filtered();
    if (live) {
        CheckBrowseMode();
        if (options != FilterOptions()) {
            // As with the text, the new options must be in place first: NewExprFilter takes case
            // sensitivity and partial comparison from FilterOptions().
            TDataSet::SetFilterOptions(options);
            FFilterExecutionTime = 0;
            ReplaceFilter(FExprFilter, NewExprFilter());
            FFilterExecutionTime = FHandle ? FHandle->FilterExecutionTime() : 0;
            RebuildFuncFilter();
        }
    }
    TDataSet::SetFilterOptions(options);
    if (live)
        First();
}

void TQUELDADataSet::SetFiltered(bool value)
{
    if (!Active()) {
        TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        // The property changes before the filters do, since ReplaceFilter activates a new handle
        // only if Filtered() is already true. Setting the value it already has leaves the filters
        // alone but still moves to the first record.
        TDataSet::SetFiltered(value);
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
    }
    First();
}

void TQUELDADataSet::SetOnFilterRecord(const TFilterRecordEvent& handler)
{
    if (!Active() || !Filtered()) {
        TDataSet::SetOnFilterRecord(handler);
        return;
    }
    CheckBrowseMode();
    // NewFuncFilter tests the stored handler, so it is set first. An empty handler gives handle 0,
    // which removes the event filter and leaves the expression filter in place.
    TDataSet::SetOnFilterRecord(handler);
    FFilterExecutionTime = 0;
    ReplaceFilter(FFuncFilter, NewFuncFilter());
    FFilterExecutionTime = FHandle ? FHandle->FilterExecutionTime() : 0;
    First();
}

TFilterOptimizeLevel TQUELDADataSet::FilterOptimizeLevel()
{
    CheckActive();
    if (!FHandle)
        return TFilterOptimizeLevel::foNone;
    // Levels other than olPartial and olFull are reported as foNone.
    switch (FHandle->FilterOptimizeLevel()) {
    case olPartial: return TFilterOptimizeLevel::foPartial;
    case olFull: return TFilterOptimizeLevel::foFull;
    default: return TFilterOptimizeLevel::foNone;
    }
}

// ---- record search -------------------------------------------------------------------------

bool TQUELDADataSet::FindRecord(bool restart, bool goForward)
{
    // Moves to the first, last, next or prior record that passes the filters. When Filtered is
    // false the filters are activated for this one step, so the search works on an otherwise
    // unfiltered dataset.
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // Without restart the step starts from where the cursor stands, so the cursor is first brought
    // to the active record, before the filters change its view.
    CursorPosChanged();
    UpdateCursorPos();
    bool switched = false;
    if (!Filtered() && Active() && !FInternalFiltered) {
        // Set before ActivateFilters, or ReplaceFilter would store the handles without activating
        // them.
        FInternalFiltered = true;
        switched = true;
        ActivateFilters();
    }
    std::uint16_t code = 0;
    {
        // Takes the temporary filters off at the end of this block, also on an exception. Resync
        // below therefore fills the buffers from the unfiltered view, around the record found.
        kvx::TScopeGuard back([&] {
            if (switched) {
                DeactivateFilters();
                FInternalFiltered = false;
            }
        });
        if (FHandle) {
            if (goForward) {
                if (restart)
                    FHandle->SetToBegin();
                code = FHandle->GetNextRecord(nullptr);
            } else {
                if (restart)
                    FHandle->SetToEnd();
                code = FHandle->GetPriorRecord(nullptr);
            }
        }
    }
    // A nonzero code means that no record was reached. The cursor test is needed too, because code
    // keeps its 0 when there is no cursor.
    if (FHandle && code == 0) {
        try {
            Resync(TResyncMode{rmExact, rmCenter});
            SetFound(true);
        } catch (const EQUELDAEngineError& e) {
            if (e.ErrorCode() != kLocateNoCurrentRecord)
                throw;
        }
    }
    if (Found())
        DoAfterScroll();
    return Found();
}

// ---- locate and lookup -----------------------------------------------------------------------

bool TQUELDADataSet::LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues,
                                  TLocateOptions options, std::vector<std::uint8_t>& searchRecord)
{
    // Writes the key values through the fields into an empty record image, then searches the
    // cursor for that image. On success searchRecord holds the record found, which Lookup reads
    // its results from. The engine cursor moves; showing the new position is left to the caller.
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    if (fields.empty())
        DatabaseError("No fields specified for locate", this);
    if (fields.size() > kLocateMaxFields)
        DatabaseError("Too many fields for locate", this);
    if (!FHandle)
        return false;
    searchRecord.assign(FRecordSize, 0);
    // In dsFilter, with FFilterBuffer on the image, the field setters below write to the search
    // record and not to the record shown.
    TDataSetState saved = SetTempState(dsFilter);
    std::uint8_t* previous = FFilterBuffer;
    FFilterBuffer = searchRecord.data();
    TQUELDARecordWriter& writer = Writer();
    writer.SuppressFieldTrimming = options.Contains(loPartialKey);
    // The writer is the dataset's own and serves later posts, so the trimming flag must go back,
    // also when a field below is refused with an exception.
    kvx::TScopeGuard back([&] {
        writer.SuppressFieldTrimming = false;
        FFilterBuffer = previous;
        RestoreState(saved);
    });
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TField* field = fields[i];
        if (field->IsBlob())
            DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {field->FieldName()}, this);
        rtl::Variant value;
        // An array gives its values to the fields by position; missing ones count as Null and
        // surplus ones are ignored. A single value belongs to the first field: two fields with the
        // value 7 search for 7 in the first and a cleared second.
        if (keyValues.IsArray())
            value = i < keyValues.Count() ? keyValues[i] : rtl::Variant::Null();
        else
            value = i == 0 ? keyValues : rtl::Variant::Null();
        if (value.IsNull() || value.IsEmpty())
            field->Clear();
        else if (field->DataType() == ftLargeint)
            field->SetAsLargeInt(value.AsInt64());
        else if (field->DataType() == ftString || field->DataType() == ftFixedChar ||
                 field->DataType() == ftWideString)
            field->SetAsString(value.AsUtf8());
        else
            field->SetValue(value);
    }
    // Partial matching applies to the last key field, and only if it is an ftString. The length is
    // taken after conversion to engine text: "Smi" gives 3. In other cases it stays 0, the same as
    // a search without loPartialKey.
    std::uint16_t partialLength = 0;
    if (options.Contains(loPartialKey) && fields.back()->DataType() == ftString)
        partialLength = static_cast<std::uint16_t>(ToEngine(fields.back()->AsString()).size());
    std::vector<std::uint16_t> numbers;
    for (TField* field : fields) {
        // The search wants the engine's field numbers, so names are resolved against the cursor. A
        // field with no physical definition there is refused before the search starts.
        const TQUELDAFieldDefinition* def = FHandle->GetPhysicalFieldDefinitionForFieldName(ToEngine(field->FieldName()));
        if (def == nullptr)
            DatabaseErrorFmt(SFieldNotFound, {field->FieldName()}, this);
        numbers.push_back(def->FieldNum);
    }
    TQUELDAIndexSearch search(*FHandle);
    // The same buffer is passed for the keys and for the record found, so the key image is
    // overwritten.
    return search.Locate(numbers, searchRecord.data(), options.Contains(loCaseInsensitive), partialLength,
                         searchRecord.data());
}

bool TQUELDADataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, TLocateOptions options)
{
    DoBeforeScroll();
    std::vector<std::uint8_t> record;
    if (!LocateRecord(keyFields, keyValues, options, record))
        return false;
    bool found = true;
    try {
        // LocateRecord left the cursor on the match; this makes the dataset show it. If the record
        // can't be fetched any more, the result is false, but the after-scroll event still runs,
        // unlike in FindRecord.
        Resync(TResyncMode{rmExact, rmCenter});
    } catch (const EQUELDAEngineError& e) {
        if (e.ErrorCode() != kLocateNoCurrentRecord)
            throw;
        found = false;
    }
    DoAfterScroll();
    return found;
}

rtl::Variant TQUELDADataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                    const std::string& resultFields)
{
    rtl::Variant result = rtl::Variant::Null();
    std::vector<std::uint8_t> record;
    // The current record stays where it is.
    if (!LocateRecord(keyFields, keyValues, {}, record)) {
        CursorPosChanged();
        return result;
    }
    // The search moved the engine cursor but not the record shown. With no Resync here, the
    // framework has to be told that the cursor is no longer on the active record.
    CursorPosChanged();
    TDataSetState saved = SetTempState(dsFilter);
    std::uint8_t* previous = FFilterBuffer;
    // FieldValues now reads from the record found and not from the current one. The record vector
    // must outlive the guard that puts the old buffer back, so it is declared before it.
    FFilterBuffer = record.data();
    kvx::TScopeGuard back([&] {
        FFilterBuffer = previous;
        RestoreState(saved);
    });
    result = FieldValues(resultFields);
    return result;
}

// ---- filter state --------------------------------------------------------------------------

void TQUELDADataSet::SaveFilterState()
{
    // BeginCachedUpdates calls this when FHandle is already the cache's cursor. The handles belong
    // to the table cursor, so they are set aside without being dropped, and the base class setters
    // are used because the overrides would act on the wrong cursor.
    FSaved.Filtered = Filtered();
    FSaved.InternalFiltered = FInternalFiltered;
    FSaved.FilterText = Filter();
    FSaved.FilterOptions = FilterOptions();
    FSaved.ExprFilter = FExprFilter;
    FSaved.FuncFilter = FFuncFilter;
    FSaved.FilterExecutionTime = FFilterExecutionTime;
    FExprFilter = FFuncFilter = 0;
    FFilterExecutionTime = 0;
    FInternalFiltered = false;
    TDataSet::SetFiltered(false);
    TDataSet::SetFilterText({});
    TDataSet::SetFilterOptions({});
    FSaved.KeyBuffers = FKeyBuffers;
    for (auto& k : FKeyBuffers)
        ClearKeyBuffer(k);
}

void TQUELDADataSet::ClearFilterState()
{
    // Uses the overriding setters on purpose: filters set while caching live on the cache's cursor
    // and are deactivated there. It must therefore run before EndCaching puts the table cursor
    // back.
    SetFiltered(false);
    FInternalFiltered = false;
    SetOnFilterRecord({});
    SetFilterText({});
    SetFilterOptions({});
    CancelKeyRange();
}

void TQUELDADataSet::RestoreFilterState()
{
    // Puts the saved handles back as they were, without making new filters. The base class setters
    // avoid a second activation and a move to the first record.
    FExprFilter = FSaved.ExprFilter;
    FFuncFilter = FSaved.FuncFilter;
    FInternalFiltered = FSaved.InternalFiltered;
    FFilterExecutionTime = FSaved.FilterExecutionTime;
    TDataSet::SetFilterText(FSaved.FilterText);
    TDataSet::SetFilterOptions(FSaved.FilterOptions);
    TDataSet::SetFiltered(FSaved.Filtered);
    FKeyBuffers = FSaved.KeyBuffers;
    // Buffers 3 and 4 stand for a range in effect. They are emptied so that ReapplyKeyRange sets
    // the range anew from buffers 1 and 2.
    ClearKeyBuffer(FKeyBuffers[3]);
    ClearKeyBuffer(FKeyBuffers[4]);
    ReapplyKeyRange();
}

// ---- cached updates ----------------------------------------------------------------------------

void TQUELDADataSet::BeginCachedUpdates()
{
    CheckActive();
    if (FCachingUpdates)
        return;
    CheckBrowseMode();
    // From here until EndCaching the table cursor lives in FCachedHandle, where TableHandle()
    // finds it.
    FCachedHandle = std::move(FHandle);
    try {
        FCachedUpdates = std::make_unique<TQUELDACachedUpdates>(*FCachedHandle);
        TQUELDACursor& cache = FCachedUpdates->GetCachedUpdatesCursor();
        // FHandle holds this cursor without owning it; FCachedUpdates does. It must leave FHandle
        // through release(), or it would be destroyed twice.
        FHandle.reset(&cache);
        FCachingUpdates = true;
        FCachedUpdatesModified = false;
        SaveFilterState();
        CursorPosChanged();
        UpdateCursorPos();
        Resync(TResyncMode{});
    } catch (...) {
        // The flag is set just before SaveFilterState, so it tells whether there is saved state to
        // bring back. If making the cache failed, the filters were not touched.
        if (FCachingUpdates) {
            RestoreFilterState();
            FCachingUpdates = false;
        }
        (void)FHandle.release();
        // FHandle has let go of the cache's cursor by now, so the holder can be destroyed with it
        // before the table cursor returns.
        FCachedUpdates.reset();
        FHandle = std::move(FCachedHandle);
        throw;
    }
}

void TQUELDADataSet::EndCaching()
{
    (void)FHandle.release();  // the holder's cursor is the cached updates'
    FHandle = std::move(FCachedHandle);
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
    // Moved to a local so that the dataset is already back on its table, with no cache attached,
    // when FreeCachedUpdates runs.
    std::unique_ptr<TQUELDACachedUpdates> cached = std::move(FCachedUpdates);
    if (cached)
        cached->FreeCachedUpdates();
}

void TQUELDADataSet::CancelCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    // A pending edit is given up before the cursors change, and before SetFiltered in
    // ClearFilterState calls CheckBrowseMode.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey)
        Cancel();
    ClearFilterState();
    EndCaching();
    RestoreFilterState();
    // The table may have changed while the cache was shown, not least through ApplyCachedUpdates,
    // which also ends by calling this method.
    FHandle->Refresh();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(TResyncMode{});
}

void TQUELDADataSet::CacheError(std::uint8_t* record, std::uint8_t* oldRecord, std::int32_t recordNumber,
                                const std::exception& error, std::uint8_t operation, bool retrying,
                                std::uint8_t& response)
{
    // Without a handler, or if the handler leaves Action alone, the error is raised.
    TUpdateAction action = uaFail;
    if (OnCachedUpdateError) {
        if (!FCacheCallbackRecord)
            FCacheCallbackRecord = std::make_unique<kvx::components::TQUELDARecord>();
        kvx::components::TQUELDARecord& holder = *FCacheCallbackRecord;
        TQUELDACursor& table = *FCachedHandle;
        // On a retry the holder is still bound to the same record and in edit, so it is not bound
        // again. For a new failure, an edit left open by the previous failed record is finished
        // first.
        if (!retrying) {
            if (holder.IsEditing())
                holder.FinishEdit();
            if (table.BlobFieldCount() > 0 && oldRecord != nullptr)
                table.CreateBlobCopies(oldRecord, false);
            holder.Bind(&table, recordNumber, false, record, oldRecord);
            holder.BeginEdit();
        }
        // An operation that is neither an insert nor a change is reported as a delete.
        const TUpdateType type = operation == QUELDA_UPDATEINSERT   ? TUpdateType::utInsert
                                 : operation == QUELDA_UPDATECHANGE ? TUpdateType::utUpdate
                                                                    : TUpdateType::utDelete;
        OnCachedUpdateError(this, &holder, error, type, action);
    }
    switch (action) {
    case uaAbort: response = QUELDA_CACHEABORT; break;
    case uaRetry: response = QUELDA_CACHERETRY; break;
    // uaApplied is answered like uaSkip: the engine passes over the record, and the handler has
    // dealt with it or given it up.
    case uaSkip:
    case uaApplied: response = QUELDA_CACHESKIP; break;
    default: response = QUELDA_CACHERAISE; break;
    }
}

void TQUELDADataSet::ApplyCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    CheckBrowseMode();
    // One transaction over the table unless the caller runs one: a failure
    // or an abort leaves the table as it was and keeps every change cached.
    auto* bound = dynamic_cast<TQUELDADBDataSet*>(this);
    TQUELDADatabase* database = bound != nullptr ? bound->Database() : nullptr;
    // Without a database, or inside the caller's transaction, nothing is started here, and so
    // nothing is committed or rolled back here either.
    const bool ownTransaction = database != nullptr && !database->InTransaction();
    bool aborted = false;
    TQUELDACacheErrorHandler handler = [&](std::int32_t recordNumber, std::uint16_t, std::uint8_t* record,
                                           std::uint8_t* oldRecord, const std::exception& error,
                                           std::uint8_t operation, bool retrying, std::uint8_t& response) {
        CacheError(record, oldRecord, recordNumber, error, operation, retrying, response);
        // An abort is noted here because it has to be told from a normal return after the call.
        // Skipped records don't set the flag, so the others are still committed.
        if (response == QUELDA_CACHEABORT)
            aborted = true;
    };
    if (ownTransaction) {
        rtl::TStringList tables;
        tables.Add(kvx::components::FromEngine(FCachedHandle->TableName()));
        database->StartTransaction(&tables);
    }
    try {
        FCachedUpdates->ApplyCachedUpdatesToCursor(*FCachedHandle, handler);
    } catch (...) {
        if (FCacheCallbackRecord && FCacheCallbackRecord->IsEditing())
            FCacheCallbackRecord->FinishEdit();
        // After the rollback the dataset goes on caching, so the caller can correct the data and
        // apply again. Without an own transaction the cache is dropped instead, and the table is
        // shown as it now stands.
        if (ownTransaction) {
            database->Rollback();
            throw;
        }
        CancelCachedUpdates();
        throw;
    }
    if (FCacheCallbackRecord && FCacheCallbackRecord->IsEditing())
        FCacheCallbackRecord->FinishEdit();
    if (ownTransaction) {
        // Returning here keeps the dataset caching. An abort inside a caller's transaction goes on
        // to the end of the method, where caching ends.
        if (aborted) {
            database->Rollback();
            return;
        }
        database->Commit();
    }
    // The changes are in the table by now; this discards the cache, restores the filters and reads
    // the table again.
    CancelCachedUpdates();
}

// ---- update object ------------------------------------------------------------------------------

void TQUELDADataSet::SetUpdateObject(TQUELDADataSetUpdateObject* value)
{
    if (value == FUpdateObject)
        return;
    // The old object is unlinked only if it still points here; another dataset may have taken it
    // over.
    if (FUpdateObject != nullptr && FUpdateObject->GetLinkedDataSet() == this)
        FUpdateObject->SetLinkedDataSet(nullptr);
    FUpdateObject = value;
    if (value != nullptr) {
        // An object linked to another dataset is taken from it. If B holds the object and A is
        // given it, B's call clears B's pointer and the link, and then the link is set to A. The
        // link must be set last, or B's call would clear it.
        if (TQUELDADataSet* other = value->GetLinkedDataSet(); other != nullptr && other != this)
            other->SetUpdateObject(nullptr);
        value->SetLinkedDataSet(this);
    }
}
