// Dataset framework: the generic dataset. It keeps a window of record
// buffers over the records of a data source (an engine table or query
// result), the dataset state, the fields, bookmarks, editing with error
// events, calculated fields and the data sources that show it. A concrete
// dataset supplies the records through the protected virtual operations
// (record fetch, bookmarks, field data, open/close, post/delete ...).
//
// Not thread-safe: a dataset is used by the thread that owns it.
// A derived dataset calls Destroying() and Close() in its own destructor,
// so that its overrides still run while it closes.
#pragma once

#include "platform/data/Component.h"
#include "platform/data/DBError.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Fields.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Streams.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

#include <cstdint>
#include <typeindex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace data {

class TDataSource;
class TParams;

// One record buffer of the window; its layout is the concrete dataset's.
using TRecordBuffer = std::uint8_t*;
// A bookmark: the concrete dataset's BookmarkSize bytes; empty = none.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
// An edit, post or delete failed with `error`; `action` (daFail at first)
// says whether to raise it, abort silently or retry the operation.
using TDataSetErrorEvent = std::function<void(TDataSet*, const rtl::Exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // ---- opening and closing ----------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    // Opening runs BeforeOpen, the cursor open (OpenCursor), fills the
    // buffer window, enters dsBrowse, then AfterOpen and, unless empty,
    // AfterScroll. A failed open leaves the dataset closed. Closing runs
    // BeforeClose, state dsInactive, CloseCursor, AfterClose.
    void SetActive(bool value);
    TDataSetState State() const { return state_; }
    // "Operation bei geschlossener / geöffneter Datenmenge nicht möglich".
    void CheckActive() const;
    void CheckInactive() const;

    // ---- navigation ---------------------------------------------------------
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by `distance` records; the result is the number moved. Running
    // past the ends sets Eof / Bof.
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return activeRecord_ >= recordCount_; }
    // How many default field objects the dataset has made; an open that
    // takes the fields its last close parked makes none.
    std::uint64_t FieldsMade() const { return fieldsMade_; }
    int RecNo() const { return GetRecNo(); }
    // The record-number write; the default does nothing.
    virtual void SetRecNo(int /*value*/) {}
    // Number of records, -1 when the dataset cannot tell. Needs an active dataset.
    int RecordCount() const;
    // Re-reads the window around the cursor's record. With rmExact the
    // record must still exist ("Datensatz nicht gefunden"); with rmCenter
    // it is placed in the middle of the window.
    void Resync(TResyncMode mode);
    void Refresh();
    // Ends an edit (post when modified, else cancel) or a key edit.
    void CheckBrowseMode();
    // Moves the underlying cursor to the active record / forgets its place.
    void UpdateCursorPos();
    void CursorPosChanged() { currentRecord_ = -1; }
    // Tells the data links to push their edits into the fields.
    void UpdateRecord();

    // ---- editing ------------------------------------------------------------
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Adds a record with the values given (in field order) in one step.
    void InsertRecord(const std::vector<rtl::Variant>& values) { AddRecord(values, false); }
    void AppendRecord(const std::vector<rtl::Variant>& values) { AddRecord(values, true); }
    // Assigns values to the fields in order (needs an edit state).
    void SetFields(const std::vector<rtl::Variant>& values);
    bool CanModify() const { return GetCanModify(); }
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

    // ---- bookmarks ----------------------------------------------------------
    bool BookmarkAvailable() const;
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() const { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    virtual bool BookmarkValid(const TBookmark& /*bookmark*/) { return false; }
    // -1, 0 or 1; the default compares nothing (0).
    virtual int CompareBookmarks(const TBookmark& /*a*/, const TBookmark& /*b*/) { return 0; }
    int BookmarkSize() const { return bookmarkSize_; }

    // ---- fields -------------------------------------------------------------
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FieldByName(std::string_view name) const;
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    void GetFieldNames(rtl::TStringList& list) const { fields_.GetFieldNames(list); }
    // The fields named in `names` (separated by ";"); an unknown name raises
    // "Das Feld '%s' wurde nicht gefunden".
    void GetFieldList(std::vector<TField*>& list, std::string_view names) const;
    // One field's value, or an array of values for several names.
    rtl::Variant FieldValues(std::string_view names) const;
    void SetFieldValues(std::string_view names, const rtl::Variant& value);
    TFieldDefs& FieldDefs() { return *fieldDefs_; }
    // True while the fields were created from the definitions at open.
    bool DefaultFields() const { return defaultFields_; }
    // The field class of a data type (DefaultFieldClass by default).
    virtual TFieldClass GetFieldClass(TFieldType type) const;
    // Field definitions from the data source (opens the cursor for it when
    // the dataset is closed).
    void InitFieldDefs();
    // Bringing index definitions up to date (TIndexDefs::Update).
    virtual void UpdateIndexDefs() {}
    // A definition collection of this dataset changed.
    virtual void DefChanged(TDefCollection* /*sender*/) {}

    // Field data in the native form; the concrete dataset decides where it
    // lives. The result is false for NULL; `buffer` may be null.
    virtual bool GetFieldData(TField* field, void* buffer);
    virtual bool GetFieldData(int /*fieldNo*/, void* /*buffer*/) { return false; }
    virtual void SetFieldData(TField* /*field*/, const void* /*buffer*/) {}
    // With native false the value is in the platform form (DataConvert).
    bool GetFieldData(TField* field, void* buffer, bool native);
    void SetFieldData(TField* field, const void* buffer, bool native);
    // Converts a field value between the platform form and the native form;
    // they differ only for BCD (Currency against the 34-byte BCD).
    virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
    // A stream over a BLOB field's value in the active record.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    // A BLOB field's value of the active record; the result is its size.
    virtual int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer);
    virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
    virtual bool IsSequenced() { return true; }

    // ---- search and filters ---------------------------------------------------
    bool FindFirst() { return FindRecord(true, true); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool FindLast() { return FindRecord(true, false); }
    bool Found() const { return found_; }
    virtual bool Locate(const std::string& /*keyFields*/, const rtl::Variant& /*keyValues*/, TLocateOptions /*options*/)
    {
        return false;
    }
    virtual rtl::Variant Lookup(const std::string& /*keyFields*/, const rtl::Variant& /*keyValues*/,
                                const std::string& /*resultFields*/)
    {
        return rtl::Variant::Null();
    }
    const std::string& Filter() const { return filterText_; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value) { filtered_ = value; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
    virtual void SetFilterText(const std::string& text) { filterText_ = text; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& handler) { onFilterRecord_ = handler; }

    // ---- links and controls ---------------------------------------------------
    // While controls are disabled the data sources hear nothing but the
    // requests to push and end edits; EnableControls sends one change.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    virtual void DataEvent(TDataEvent event, std::intptr_t info = 0);
    // True when `source` or a source up its master chain shows this dataset.
    bool IsLinkedTo(TDataSource* source) const;
    // The master data source (the data-source query); none by default.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
    int BufferCount() const { return bufferCount_; }
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }
    int CalcFieldsSize() const { return calcFieldsSize_; }
    bool AutoCalcFields = true;
    int BlockReadSize() const { return blockReadSize_; }
    virtual void SetBlockReadSize(int value);

    // ---- provider support -----------------------------------------------------
    virtual std::string PSGetTableName() { return {}; }
    virtual std::string PSGetKeyFields() { return {}; }
    virtual std::string PSGetQuoteChar() { return "\""; }
    virtual bool PSInTransaction() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSIsSQLSupported() { return false; }
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool /*commit*/) {}
    virtual void PSReset() {}
    // Named provider attributes (none by default).
    virtual void PSGetAttributes(std::vector<std::pair<std::string, rtl::Variant>>& /*list*/) {}
    virtual void PSExecute();
    virtual int PSExecuteStatement(const std::string& sql, TParams* params);
    virtual int PSExecuteStatement(const std::string& sql, TParams* params, std::unique_ptr<TDataSet>& resultSet);
    virtual bool PSUpdateRecord(TUpdateKind /*kind*/, TDataSet* /*delta*/) { return false; }
    // An update error for `error` (raised by an update), following `previous`.
    virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const rtl::Exception& error, const EUpdateError* previous);
    virtual void PSSetCommandText(const std::string& /*text*/) {}
    virtual TParams* PSGetParams() { return nullptr; }
    virtual void PSSetParams(TParams* /*params*/) {}
    // The default order as an index definition (null: none). The caller owns it.
    virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
    virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TSet<TIndexType> /*types*/) { return nullptr; }

    // ---- events ---------------------------------------------------------------
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
    // Opens the dataset when Active was set while the component was read.
    void Loaded() override;

    // ---- operations the concrete dataset supplies ------------------------------
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    // Reads the current / next / prior record into `buffer`. With doCheck a
    // failure raises instead of returning grError.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalClose() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalHandleException() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool IsCursorOpen() const = 0;

    // ---- operations with a default --------------------------------------------
    // Checks the required fields ("Feld '%s' muss einen Wert haben").
    virtual void InternalPost();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
    virtual void CloseBlob(TField* /*field*/) {}
    // InfoQuery: only the field definitions are read.
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh();
    virtual void DoAfterRefresh();
    virtual void DoOnCalcFields();
    virtual void DoOnNewRecord();
    virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
    virtual bool GetCanModify() const { return true; }
    // A field's value as it reads in another state (old, new, current value).
    virtual rtl::Variant GetStateFieldValue(TDataSetState state, TField* field);
    virtual void SetStateFieldValue(TDataSetState state, TField* field, const rtl::Variant& value);
    virtual bool GetIsIndexField(TField* /*field*/) const { return false; }
    // Fill the window forward / backward; the result is the number read.
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual int GetRecordCount() const { return -1; }
    virtual int GetRecNo() const { return -1; }
    // InternalInitRecord, ClearCalcFields, bookmark flag "inserted".
    virtual void InitRecord(TRecordBuffer buffer);
    // Computes lookup fields and runs OnCalcFields for `buffer` (in dsCalcFields).
    virtual void CalculateFields(TRecordBuffer buffer);

    // ---- helpers for concrete datasets ------------------------------------------
    void SetState(TDataSetState value);
    // Enters a temporary state (events held back); RestoreState leaves it.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState previous);
    // Holds a temporary state for the length of a scope.
    class TTempState {
    public:
        TTempState(TDataSet& dataSet, TDataSetState state) : dataSet_(dataSet), saved_(dataSet.SetTempState(state)) {}
        ~TTempState() { dataSet_.RestoreState(saved_); }
        TTempState(const TTempState&) = delete;
        TTempState& operator=(const TTempState&) = delete;

    private:
        TDataSet& dataSet_;
        TDataSetState saved_;
    };
    // Computes the calculated fields of `buffer` when it has any.
    void GetCalcFields(TRecordBuffer buffer);
    // Creates the default fields of the definitions; fields parked by the
    // last close are given their definitions again instead when they are
    // as many, of the same classes and names (ParkDefaultFields).
    void CreateFields();
    void DestroyFields();
    // Takes the default fields out of the dataset at its close as their
    // destruction would (the same field-list events, the same order) but
    // keeps them for the next CreateFields. A field that another component
    // watches, owns components or has another owner is destroyed.
    void ParkDefaultFields();
    // Destroys the parked fields.
    void DropParkedFields();
    // Numbers data fields from the definitions and lays out calculated
    // fields (Offset, CalcFieldsSize); false unbinds.
    void BindFields(bool binding);
    void FreeFieldBuffers();
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    void SetFound(bool value) { found_ = value; }
    // The buffer list holds exactly `size` buffers (the window and a spare).
    void SetBufListSize(int size);
    void ClearBuffers();
    int ActiveRecord() const { return activeRecord_; }
    int BufferedRecords() const { return recordCount_; }
    TRecordBuffer Buffers(int index) const { return buffers_.at(static_cast<std::size_t>(index)); }
    // The spare buffer behind the window (search records, lookups).
    TRecordBuffer TempBuffer() const { return buffers_.at(static_cast<std::size_t>(recordCount_)); }
    // Runs `operation` after bringing the cursor to the active record; an
    // rtl::Exception (but not EAbort) goes to `onError`, whose answer raises
    // it (daFail), aborts silently (daAbort) or retries (daRetry).
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
    bool InternalOpenComplete() const { return internalOpenComplete_; }

private:
    friend class TDataLink;
    friend class TDataSource;
    friend class TField;

    void DoInternalOpen();
    void UpdateBufferCount();
    void SetBufferCount(int value);
    void ActivateBuffers();
    void MoveBuffer(int from, int to);
    void SetCurrentRecord(int index);
    bool GetNextRecord();
    bool GetPriorRecord();
    void BeginInsertAppend();
    void EndInsertAppend();
    void AddRecord(const std::vector<rtl::Variant>& values, bool append);
    void CheckCanModify() const;
    void CheckRequiredFields();
    void CalcLookupValue(TField* field);
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);

    TDataSetState state_ = dsInactive;
    std::vector<TRecordBuffer> buffers_;
    int bufferCount_ = 0;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool found_ = false;
    bool defaultFields_ = false;
    bool internalOpenComplete_ = false;
    bool streamedActive_ = false;
    int bookmarkSize_ = 0;
    int calcFieldsSize_ = 0;
    TRecordBuffer calcBuffer_ = nullptr;
    int blockReadSize_ = 0;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;
    TFields fields_;
    std::unique_ptr<TFieldDefs> fieldDefs_;
    std::vector<TDataSource*> dataSources_;
    // Default fields kept by the last close, in their order, each with the
    // class that made it.
    struct TParkedField {
        std::unique_ptr<TField> Field;
        TFieldClass Class;
    };
    std::vector<TParkedField> parkedFields_;
    std::uint64_t fieldsMade_ = 0;
    // Each default field CreateFields made: its class and its type.
    struct TDefaultField {
        const TField* Field;
        TFieldClass Class;
        std::type_index Type;
    };
    std::vector<TDefaultField> defaultFieldClasses_;
};

} // namespace data
