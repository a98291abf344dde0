// Engine components: the dataset core. TQUELDADataSet serves the dataset
// framework (platform/data) from one engine table cursor: records,
// bookmarks, field values, editing with a record lock and a hash check
// (a record changed by another user since it was read is refused at Edit),
// posting and deleting through the record writer, and key buffers for key
// searches and ranges. TQUELDADBDataSet binds a dataset to a database
// component and a session by name.
//
// Record buffer: the engine record image (RecordSize bytes), the calculated
// fields, 4 bytes record number, 1 byte bookmark flag, 3 spare bytes, then
// the cursor's bookmark.
#pragma once

#include "engine/components/BlobStream.h"
#include "engine/components/ComponentHelpers.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSet.h"

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQUELDACursor;
class TQUELDACachedUpdates;
namespace kvx::components {
class TQUELDARecord;
}
class TQUELDARecordWriter;
class TQUELDADatabase;
class TQUELDASession;
class TQUELDADatabaseManager;
class TQUELDATableManager;

namespace kvx::components {
// The table manager behind an open local cursor (11010 for another cursor).
TQUELDATableManager& CursorTableManager(TQUELDACursor& cursor);
// Switches the cursor's index by name ("" the primary index); 10022.
void SelectIndexByName(TQUELDACursor& cursor, const std::string& indexName);
} // namespace kvx::components

// The engine's use of indexes for the filters in effect.
enum class TFilterOptimizeLevel : std::uint8_t { foNone, foPartial, foFull };
// The operation of a record that failed while cached updates were applied.
enum class TUpdateType : std::uint8_t { utInsert, utUpdate, utDelete };

class TQUELDADataSet;
// A dataset's update object (serves one dataset at a time).
class TQUELDADataSetUpdateObject : public data::TComponent {
public:
    explicit TQUELDADataSetUpdateObject(data::TComponent* owner = nullptr) : TComponent(owner) {}
    virtual TQUELDADataSet* GetLinkedDataSet() const = 0;
    virtual void SetLinkedDataSet(TQUELDADataSet* dataSet) = 0;
    virtual void Apply(data::TUpdateKind updateKind) = 0;
};

// A key buffer: Modified, the number of key fields given, a record image.
struct TQUELDAKeyBufferData {
    bool Modified = false;
    int FieldCount = 0;
    std::vector<std::uint8_t> Data;
};

class TQUELDADataSet : public data::TDataSet, public TQUELDABlobDataSet {
public:
    explicit TQUELDADataSet(data::TComponent* owner = nullptr);
    ~TQUELDADataSet() override;

    using TProgressEvent = std::function<void(TQUELDADataSet* Sender, std::uint16_t PercentDone)>;
    using TSteppedProgressEvent =
        std::function<void(TQUELDADataSet* Sender, const std::string& Step, std::uint16_t PercentDone)>;
    using TLogEvent = std::function<void(TQUELDADataSet* Sender, const std::string& LogMessage)>;
    // Cause: 0 unknown, 1 key violation, 2 validity check, 3 field
    // deletion, 4 field conversion.
    using TDataLostEvent = std::function<void(TQUELDADataSet* Sender, std::uint8_t Cause,
                                              const std::string& ContextInfo, bool& Continue, bool& StopAsking)>;

    TQUELDACursor* Handle() const { return FHandle.get(); }
    // Events of long operations (installed for the operation only).
    TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
    TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TDataLostEvent OnDataLost;
    bool CopyOnAppend = false;
    bool StoreActive = true;
    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool value);
    std::uint16_t KeySize() const { return FKeySize; }
    int RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int value);
    int LocalReadSize() const { return FLocalReadSize; }
    void SetLocalReadSize(int value);
    std::int32_t RecordID();
    void SetRecordID(std::int32_t value);
    // 32 upper-case hexadecimal characters.
    std::string RecordHash();
    int FilterRecordCount();
    void FlushBuffers();

    // Framework overrides.
    bool GetFieldData(data::TField* field, void* buffer) override;
    bool GetFieldData(int fieldNo, void* buffer) override;
    void SetFieldData(data::TField* field, const void* buffer) override;
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer) override;
    std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field, data::TBlobStreamMode mode) override;
    bool GetCurrentRecord(data::TRecordBuffer buffer) override;
    bool IsSequenced() override;
    bool BookmarkValid(const data::TBookmark& bookmark) override;
    int CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) override;
    void SetRecNo(int value) override;
    // A block read asks the remote cursor for a block's records per
    // request: RemoteReadSize := the block size.
    void SetBlockReadSize(int value) override;
    void Post() override;
    void Cancel() override;

    // Filters: Filter (an expression) and OnFilterRecord become engine
    // filters of the cursor while Filtered is true; every change shows the
    // first record.
    void SetFiltered(bool value) override;
    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(data::TFilterOptions options) override;
    void SetOnFilterRecord(const data::TFilterRecordEvent& handler) override;
    TFilterOptimizeLevel FilterOptimizeLevel();
    double FilterExecutionTime() const { return FFilterExecutionTime; }

    // Locate and Lookup by field values ("No fields specified for locate",
    // "Too many fields for locate", "Blob field '%s' not allowed in locate
    // or lookup"). Lookup keeps the current record.
    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, data::TLocateOptions options) override;
    rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                        const std::string& resultFields) override;

    // Cached updates: the dataset shows a copy of its view in which Post and
    // Delete are kept until ApplyCachedUpdates writes them to the table (in
    // one transaction when none is active: a failure or an abort rolls
    // every record back and the changes stay cached) or
    // CancelCachedUpdates drops them. Filters, ranges and the master link
    // of the table are hidden while caching and come back after.
    using TCachedUpdateErrorEvent = std::function<void(TQUELDADataSet* Sender, kvx::components::TQUELDARecord* CurrentRecord,
                                                       const std::exception& E, TUpdateType UpdateType,
                                                       data::TUpdateAction& Action)>;
    TCachedUpdateErrorEvent OnCachedUpdateError;
    void BeginCachedUpdates();
    void ApplyCachedUpdates();
    void CancelCachedUpdates();
    bool CachingUpdates() const { return FCachingUpdates; }
    bool CachedUpdatesModified() const { return FCachedUpdatesModified; }
    TQUELDADataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
    void SetUpdateObject(TQUELDADataSetUpdateObject* value);

    // Provider support.
    using TUpdateRecordEvent =
        std::function<void(data::TDataSet* DataSet, data::TUpdateKind UpdateKind, data::TUpdateAction& UpdateAction)>;
    TUpdateRecordEvent OnUpdateRecord;
    bool PSIsSQLSupported() override { return true; }
    void PSReset() override;
    std::unique_ptr<data::EUpdateError> PSGetUpdateException(const rtl::Exception& error,
                                                             const data::EUpdateError* previous) override;
    bool PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta) override;

    // The buffer the current state shows (false: none).
    bool GetActiveRecordBuffer(std::uint8_t*& buffer);
    TQUELDACursor* BlobCursor() const override { return FHandle.get(); }
    bool BlobRecordBuffer(std::uint8_t*& buffer) override { return GetActiveRecordBuffer(buffer); }
    bool BlobStrictEditState() const override { return true; }
    // Makes another index the active one.
    void SwitchToIndex(const std::string& indexName);

protected:
    // While the framework fills its buffer list, a remote cursor reads at
    // least as many records per request as the list holds.
    int GetNextRecords() override;
    int GetPriorRecords() override;
    // The cursor, created and opened (the table and query supply it).
    virtual std::unique_ptr<TQUELDACursor> CreateHandle();
    virtual void DisposeHandle();
    virtual void AfterOpenHandle() {}
    virtual void ClearFieldDefs();
    virtual void AddFieldDef(const TQUELDAFieldDefValues& values);
    // True when ReadFieldDefs may keep definitions that the cursor's would
    // make again unchanged; false where ClearFieldDefs and AddFieldDef keep
    // more than the definitions' name, type, size and flags (a table's).
    virtual bool KeepsSameFieldDefs() const { return true; }
    virtual void CancelKeyRange() {}
    // Applies the range in key buffers 1 and 2 again (a table's).
    virtual void ReapplyKeyRange() {}
    void UpdateDisplayLabels();
    void UpdateFieldOrigins();
    void GetIndexInfo();
    void ReadFieldDefs(TQUELDACursor& cursor);
    TQUELDARecordWriter& Writer();
    std::uint16_t RecordSizeValue() const { return FRecordSize; }
    // Key buffers: 0 search, 1/2 range being edited, 3/4 range in effect,
    // 5 the copy taken when a key edit begins.
    std::array<TQUELDAKeyBufferData, 6> FKeyBuffers;
    TQUELDAKeyBufferData* FKeyBuffer = nullptr;
    void ClearKeyBuffer(TQUELDAKeyBufferData& buffer);
    void EndKeyEdit(bool keep);
    int IndexFieldCountValue() const { return FIndexFieldCount; }
    std::uint16_t IndexFieldNo(int i) const { return FIndexFieldMap[static_cast<std::size_t>(i)]; }
    std::vector<std::uint8_t> FOldRecordBuffer;

    // Dataset framework.
    data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
    void GetBookmarkData(data::TRecordBuffer buffer, void* bookmark) override;
    void SetBookmarkData(data::TRecordBuffer buffer, const void* bookmark) override;
    data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
    void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag flag) override;
    data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return FRecordSize; }
    void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalHandleException() override;
    void InternalInitFieldDefs() override;
    void InternalInitRecord(data::TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalSetToRecord(data::TRecordBuffer buffer) override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    bool FindRecord(bool restart, bool goForward) override;
    // The filter state: saved and hidden while caching, then restored.
    virtual void SaveFilterState();
    virtual void ClearFilterState();
    virtual void RestoreFilterState();
    // The cursor that writes the table (the table cursor while caching).
    TQUELDACursor* TableHandle() const { return FCachedHandle ? FCachedHandle.get() : FHandle.get(); }
    void InternalPost() override;
    void InternalEdit() override;
    void InternalCancel() override;
    // Frees the values of ModifiedBlobFields on the active record buffer
    // once its record is written or given up, and empties the set.
    void ReleaseModifiedBlobs();
    void InternalRefresh() override;
    void ClearCalcFields(data::TRecordBuffer buffer) override;
    void CloseBlob(data::TField* field) override;
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void DoBeforeDelete() override;
    void DoOnNewRecord() override;
    bool GetCanModify() const override { return FCanModify; }
    bool GetIsIndexField(data::TField* field) const override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    void SetStateFieldValue(data::TDataSetState state, data::TField* field, const rtl::Variant& value) override;
    std::unique_ptr<TQUELDACursor> FHandle;

private:
    void ComputeLayout();
    std::int32_t NewExprFilter();
    std::int32_t NewFuncFilter();
    void ReplaceFilter(std::int32_t& field, std::int32_t handle);
    void RebuildFuncFilter();
    void ActivateFilters();
    void DeactivateFilters();
    bool FilterRecord(const void* record);
    bool LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues, data::TLocateOptions options,
                      std::vector<std::uint8_t>& searchRecord);
    void EndCaching();
    void CacheError(std::uint8_t* record, std::uint8_t* oldRecord, std::int32_t recordNumber,
                    const std::exception& error, std::uint8_t operation, bool retrying, std::uint8_t& response);
    void CheckCursorError(std::uint16_t code, const std::string& message = {});

    std::unique_ptr<TQUELDARecordWriter> FWriter;
    std::array<std::uint16_t, 128> FIndexFieldMap{};
    bool FCaseInsIndex = false;
    bool FCanModify = false;
    std::uint16_t FKeySize = 0;
    int FIndexFieldCount = 0;
    std::uint16_t FRecordSize = 0;
    int FRecInfoOfs = 0, FBookmarkOfs = 0, FRecBufSize = 0;
    bool FAutoDisplayLabels = false;
    int FRemoteReadSize = 1, FLocalReadSize = 1;

    // Filters (cursor filter handles, 0 = none) and their saved copies.
    std::int32_t FExprFilter = 0, FFuncFilter = 0;
    bool FInternalFiltered = false;
    std::uint8_t* FFilterBuffer = nullptr;
    double FFilterExecutionTime = 0;
    struct TSavedFilterState {
        bool Filtered = false, InternalFiltered = false;
        std::string FilterText;
        data::TFilterOptions FilterOptions;
        std::int32_t ExprFilter = 0, FuncFilter = 0;
        double FilterExecutionTime = 0;
        std::array<TQUELDAKeyBufferData, 6> KeyBuffers;
    } FSaved;

    // Cached updates: the table cursor is kept aside while FHandle shows
    // the holder's cursor (which FCachedUpdates owns).
    std::unique_ptr<TQUELDACachedUpdates> FCachedUpdates;
    std::unique_ptr<TQUELDACursor> FCachedHandle;
    std::unique_ptr<kvx::components::TQUELDARecord> FCacheCallbackRecord;
    bool FCachingUpdates = false;
    bool FCachedUpdatesModified = false;
    TQUELDADataSetUpdateObject* FUpdateObject = nullptr;

    // The cursor's field definitions as last converted for the dataset,
    // each with what its conversion gave (ReadFieldDefs): a result opened
    // again whose definitions hold the same bytes takes the converted
    // values from here instead of converting 45 names and texts anew.
    struct TConvertedDefinition {
        bool Present = false;                 // the cursor had a definition at that number
        TQUELDAFieldDefinition Definition;    // as converted (engine texts)
        TQUELDAFieldDefValues Values;         // the conversion (DataType ftUnknown: none kept)
        std::string Label, Origin;            // Description and FieldOrigin in UTF-8
    };
    std::vector<TConvertedDefinition> FConvertedDefinitions;
    TConvertedDefinition FConvertedSpare;
    std::uint64_t FDefinitionConversions = 0;
    // The converted form of the cursor's definition `number` (1-based),
    // converted now unless the kept one holds the same bytes.
    const TConvertedDefinition* ConvertedDefinition(TQUELDACursor& cursor, std::uint16_t number);

public:
    // Engine field definitions this dataset converted to its own form so
    // far (each opening converts only definitions that changed).
    std::uint64_t DefinitionConversions() const { return FDefinitionConversions; }
};

class TQUELDADBDataSet : public TQUELDADataSet {
public:
    explicit TQUELDADBDataSet(data::TComponent* owner = nullptr) : TQUELDADataSet(owner) {}

    const std::string& DatabaseName() const { return FDatabaseName; }
    // "\" becomes "/"; needs a closed dataset and no held database.
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    TQUELDADatabase* Database() const { return FDatabase; }
    TQUELDADatabaseManager* DBHandle() const;
    TQUELDASession* DBSession() const;
    // Closes for the database's disconnect.
    virtual void CloseForDisconnect() { Close(); }
    // Use flags: 0 open cursor, 3 one operation, 4 field definitions, 5
    // index definitions. Returns whether the flag was set before.
    bool SetDBFlag(int flag, bool value);
    std::uint16_t DBFlags() const { return FDBFlags; }

    // Provider support: statements run through the database's Execute
    // (holding use flag 6), transactions on the database.
    int PSExecuteStatement(const std::string& sql, data::TParams* params) override;
    int PSExecuteStatement(const std::string& sql, data::TParams* params,
                           std::unique_ptr<data::TDataSet>& resultSet) override;
    std::string PSGetQuoteChar() override { return "\""; }
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return false; }
    void PSStartTransaction() override;
    void PSEndTransaction(bool commit) override;

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    TQUELDADatabase* OpenDatabase();
    void CloseDatabase(TQUELDADatabase* database);
    // Holds a use flag for a scope.
    class TDBFlagHold {
    public:
        TDBFlagHold(TQUELDADBDataSet& ds, int flag) : FDataSet(ds), FFlag(flag), FWas(ds.SetDBFlag(flag, true)) {}
        ~TDBFlagHold()
        {
            if (!FWas)
                FDataSet.SetDBFlag(FFlag, false);
        }
        TDBFlagHold(const TDBFlagHold&) = delete;
        TDBFlagHold& operator=(const TDBFlagHold&) = delete;

    private:
        TQUELDADBDataSet& FDataSet;
        int FFlag;
        bool FWas;
    };

private:
    std::uint16_t FDBFlags = 0;
    TQUELDADatabase* FDatabase = nullptr;
    std::string FDatabaseName, FSessionName;
};
