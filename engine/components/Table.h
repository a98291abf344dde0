// Engine components: the table component. It opens one table of its
// database as a cursor, selects an index by name or by field names,
// searches by key, limits the records to key ranges, reads the table's
// structure into its definitions and creates tables from them (with the
// full-text index parameters), and forwards the whole-table operations.
// Operations that need no open table run on a temporary cursor.
#pragma once

#include "engine/components/DataSet.h"
#include "engine/components/Definitions.h"
#include "engine/storage/maintenance/Repair.h"
#include "platform/data/DataLinks.h"
#include "platform/rtl/StringList.h"

#include <memory>
#include <string>
#include <vector>

struct TQUELDAPackedStructure;

// The table options of CreateTable.
struct TQUELDACreateTableParams {
    std::int32_t LocaleID = 0;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    std::int32_t IndexPageSize = 4096;
    std::int32_t BlobBlockSize = 512;
    std::int32_t LastAutoIncValue = -1;
    // Full-text index: field names separated by ";", stop words, and the
    // word-separating and word characters (empty: the engine's defaults).
    std::string TextIndexFields;
    const rtl::TStringList* TextIndexStopWords = nullptr;
    std::string TextIndexSpaceChars;
    std::string TextIndexIncludeChars;
};

class TQUELDATable : public TQUELDADBDataSet {
public:
    explicit TQUELDATable(data::TComponent* owner = nullptr);
    ~TQUELDATable() override;

    std::string EngineVersion() const;
    const std::string& TableName() const { return FTableName; }
    // A path sets DatabaseName to its folder and TableName to the rest;
    // "\" becomes "/". Needs a closed dataset.
    void SetTableName(const std::string& value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    TQUELDAFieldDefs& TableFieldDefs() { return *FFieldDefs; }
    TQUELDAIndexDefs& IndexDefs() { return *FIndexDefs; }
    bool StoreDefs = false;

    // Index selection.
    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
    void SetIndexName(const std::string& value);
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
    void SetIndexFieldNames(const std::string& value);
    void GetIndexNames(rtl::TStringList& list);
    int IndexFieldCount() const { return IndexFieldCountValue(); }
    // "Field index out of range"; "Cannot access index field '%s'".
    data::TField* IndexFields(int index);
    void UpdateIndexDefs() override;
    void AddIndex(const std::string& name, const std::string& fields, data::TIndexOptions options,
                  const std::string& descFields = {}, TIndexCompression compression = icNone,
                  bool noKeyStatistics = false);
    void DeleteIndex(const std::string& name);
    void DeleteAllIndexes();

    // Key search.
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<rtl::Variant>& keyValues);
    void FindNearest(const std::vector<rtl::Variant>& keyValues);
    int KeyFieldCount() const;
    void SetKeyFieldCount(int value);

    // Ranges.
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void SetRange(const std::vector<rtl::Variant>& startValues, const std::vector<rtl::Variant>& endValues);
    void CancelRange();
    bool Ranged() const;

    // Master and detail: the range of the active index follows the
    // master's fields. "Circular data links are not allowed".
    data::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    void SetMasterSource(data::TDataSource* source);
    const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::string& fields) { FMasterLink->SetFieldNames(fields); }
    data::TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }
    void GetDetailLinkFields(std::vector<data::TField*>& masterFields,
                             std::vector<data::TField*>& detailFields) override;
    // Positions on the record another table component of the same table
    // stands on. "Source and destination tables are incompatible".
    void GotoCurrent(TQUELDATable& table);

    // Structure. "Only one primary index allowed per table"; over 1,024
    // fields 9492, over 30 secondary indexes 9487, before anything is written.
    // Every operation on the table as a whole (alter, empty, copy, optimise,
    // delete, rename, verify, repair, upgrade, adding and deleting indexes)
    // is refused with 11950 while the database has a transaction in
    // progress, which stays as it was.
    void CreateTable(const TQUELDACreateTableParams& params = {});
    // Changes the closed table to the definitions: a field keeps its
    // FieldNo (a new one, FieldNo 0, gets the next number above the
    // highest), the records are kept and converted. Checks as CreateTable;
    // OnAlterProgress and OnDataLost are asked; a stopped or failed alter
    // leaves the table as it was.
    void AlterTable(const TQUELDACreateTableParams& params = {}, bool suppressBackups = false);
    void EmptyTable();
    // Copies the table (structure with its indexes, and the records when
    // copyData) into newTableName of the database newDatabaseName.
    void CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData = true);
    // Rewrites the closed table in the order of an index (empty: primary);
    // the old files stay under the backup extensions unless suppressBackups.
    void OptimizeTable(const std::string& optimizeIndexName = {}, bool suppressBackups = false);
    void DeleteTable();
    // Verify, repair and upgrade work on the closed table (temporary
    // exclusive cursor); true when nothing was found.
    bool VerifyTable();
    bool RepairTable(bool forceIndexRebuild = false);
    // What the last verify or repair of this component did with each record
    // (engine/storage/maintenance/Repair.h; empty for a remote table).
    const TQUELDARepairReport& LastRepairReport() const { return FLastRepairReport; }
    void UpgradeTable();
    // Delimited text. A field list holds names (null: every field); more
    // than 1,024 names are refused (9492) before the engine runs.
    void ImportTable(const std::string& fileToImport, char delimiter = ',', bool readHeaders = false,
                     const rtl::TStringList* fieldsToImport = nullptr, const std::string& dateFormat = "yyyy-mm-dd",
                     const std::string& timeFormat = "hh:nn:ss", char decSeparator = '.');
    void ExportTable(const std::string& exportToFile, char delimiter = ',', bool writeHeaders = false,
                     const rtl::TStringList* fieldsToExport = nullptr, const std::string& dateFormat = "yyyy-mm-dd",
                     const std::string& timeFormat = "hh:nn:ss", char decSeparator = '.');
    // The engine's stream format of the table's records.
    void LoadFromStream(data::TStream& sourceStream);
    void SaveToStream(data::TStream& destStream);
    void RenameTable(const std::string& newTableName);
    bool Exists();

    // Table facts.
    std::int32_t PhysicalRecordCount() const;
    std::int64_t TableSize();
    std::string Description();
    bool Encrypted();
    std::int32_t LastAutoIncValue();
    std::int32_t IndexPageSize();
    std::int32_t BlobBlockSize();
    std::string TextIndexFields();
    // The full-text parameters: stop words (the table keeps the list; the
    // next read replaces it) and the characters as text in code order.
    const rtl::TStringList& TextIndexStopWords();
    std::string TextIndexSpaceChars();
    std::string TextIndexIncludeChars();
    std::int32_t LocaleID();
    // The user version the table's data header carries (0 to 65535 each).
    std::uint16_t UserMajorVersion();
    std::uint16_t UserMinorVersion();
    double LastUpdated();
    std::string FullTableName() const;

    // Provider support.
    std::string PSGetTableName() override { return FTableName; }
    void PSSetCommandText(const std::string& text) override
    {
        if (!text.empty())
            SetTableName(text);
    }
    std::string PSGetKeyFields() override;
    void PSSetParams(data::TParams* params) override;
    // The index of IndexName / IndexFieldNames, else the first primary, else
    // the first unique index whose fields the dataset shows.
    std::unique_ptr<data::TIndexDef> PSGetDefaultOrder() override;
    std::unique_ptr<data::TIndexDefs> PSGetIndexDefs(data::TSet<data::TIndexType> types) override;

    // Locks of the open table.
    void LockTable();
    void UnlockTable();
    bool RecordIsLocked();
    bool TableIsLocked();
    bool LockSemaphore(std::int32_t value);
    bool UnlockSemaphore(std::int32_t value);

protected:
    std::unique_ptr<TQUELDACursor> CreateHandle() override;
    void AfterOpenHandle() override;
    void CancelKeyRange() override;
    void ReapplyKeyRange() override { ApplyKeyRange(); }
    // The master link is saved and detached with the filters.
    void SaveFilterState() override;
    void RestoreFilterState() override;
    void ClearFieldDefs() override;
    void AddFieldDef(const TQUELDAFieldDefValues& values) override;
    bool KeepsSameFieldDefs() const override { return false; }
    bool GetCanModify() const override;
    void DefChanged(data::TDefCollection* sender) override;
    void DoOnNewRecord() override;

private:
    void PackStructure(const TQUELDACreateTableParams& params, bool alter, TQUELDAPackedStructure& out);
    std::unique_ptr<TQUELDACursor> NewCursor(bool exclusive, bool open);
    // Runs `work` on the open cursor or a temporary one.
    template <typename F>
    void WithCursor(int flag, bool exclusive, bool open, F&& work);
    // The transaction check of a whole-table operation, before a temporary
    // cursor would open (and so hold) the table in the transaction: 11950
    // while the database has a transaction in progress.
    void CheckNoTransaction();
    std::string ResolveIndexName();
    void BeginKeyEdit(int buffer, bool clear);
    void SetKeyValues(int buffer, const std::vector<rtl::Variant>& values);
    bool ApplyKeyRange();
    bool ResetKeyRange();
    std::vector<std::uint8_t> KeyOf(const TQUELDAKeyBufferData& buffer);
    std::uint16_t FieldNumberOf(const std::string& name) const;
    std::uint16_t ProgressStep() const;
    // The field definitions a transfer names (all without a list).
    std::vector<const TQUELDAFieldDefinition*> TransferFields(TQUELDACursor& cursor, const rtl::TStringList* names,
                                                              bool mustExist);
    void AfterTransfer(bool resync);
    // Key buffers 1 and 2 := the master's values.
    void SetLinkRanges();
    void CheckMasterRange();
    void MasterChanged();
    std::string FieldNameOf(std::uint16_t number) const;

    std::unique_ptr<TQUELDAFieldDefs> FFieldDefs;
    std::unique_ptr<TQUELDAIndexDefs> FIndexDefs;
    std::unique_ptr<data::TMasterDataLink> FMasterLink;
    rtl::TStringList FTempStopWords;
    TQUELDARepairReport FLastRepairReport;
    bool FAddingTableDef = false;
    bool FClearingTableDef = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    // The caller's own choice (SetReadOnly); FReadOnly also says what an
    // open found. A cursor is opened read-only by that choice alone: what
    // the table turns out to be it finds itself, and a server's table that
    // is read-only to a user who may not write its rows (but may, say, add
    // indexes) is the server's to refuse by his rights.
    bool FReadOnlyAsked = false;
    bool FFieldsIndex = false;
    std::string FTableName;
    std::string FIndexName;
    data::TDataSource* FSaveMasterSource = nullptr;
    std::string FSaveMasterFields;
};
