// Opening and closing a table cursor, its logical field list and the
// switch to an index with its key information.
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/tablefiles/TableStructure.h"

#include <algorithm>
#include <cstring>

void TQUELDACursor::OpenCursor(bool noRemoteCall, bool initializeOnly)
{
    if (FIsOpen)
        return;
    if (FRemote) {
        FRemote->OpenCursor(*this, noRemoteCall);
        return;
    }
    FFieldDefinitions.clear();
    FieldDefinitionsChanged();
    // The full-text parameters are those of the table as it is now (an
    // alter may have changed them since this cursor last had it open).
    if (!FTextParamsDirty)
        FTextParamsRead = false;
    FKey = {};
    FKey.IndexPos = QUELDAOpeningIndexPos;
    if (!initializeOnly)
        FTableManager = &FDatabaseManager.OpenTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                                    FSourceTable, FSystemOpen, !(FRepairing || FAlteringStructure));
    FIsOpen = true;
    try {
        if (FTableManager->ReadOnly())
            FReadOnly = true;
        FMarkedReadOnly = FTableManager->MarkedReadOnly();
        if (FMarkedReadOnly)
            FReadOnly = true;
        TQUELDADataFile& data = FTableManager->DataFile();
        FLocaleID = data.LocaleID();
        FFieldCount = data.FieldCount();
        FRecordSize = data.RecordLength();
        SynchLastUpdateStamps();
        LoadFieldDefinitions();

        FCurrentRecord.assign(FRecordSize, 0);
        FCurrentTestedOnly = false;
        FCurrentUnread = false;
        FCurrentPage = std::make_unique<TQUELDAPage>(FTableManager->IndexFile());
        FCurrentPage->Initialize(QUELDAOpeningIndexPos);
        FCurKeyCounter = 1;
        FSequenceNumber = 1;
        FSequencePending = false;
        FBeginSequenceNumber = 1;
        FEndSequenceNumber = StoredRecordCount();
        // A closed cursor's range keys are zero already (CloseCursor).
        FRangeInEffect = false;
        FFiltersInEffect = false;
        FFilterRecordCount = 0;
        FCombinedFilters.clear();
        FBOF = false;
        FEOF = false;
        if (FRepairing)
            return;
        SelectIndex(FSourceTable ? QUELDAPhysicalIndexPos : QUELDAPrimaryIndexPos);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        CloseCursor(true);
        throw;
    }
}

void TQUELDACursor::CloseCursor(bool freeIfTemporary)
{
    SetPendingRows(nullptr);
    if (!FIsOpen)
        return;
    if (FRemote) {
        try {
            FRemote->CloseCursor(*this);
        } catch (...) {
            // A lost connection never keeps a cursor from closing.
        }
    }
    // Changed full-text parameters are written first: when that fails the
    // cursor stays open and the error passes on.
    if (!FRemote)
        WriteTextIndexParams();
    FreeAllBlobs(true, true);
    FFilters.clear();
    ClearFilterKeys();
    FRangeBitmap.ClearBits();
    FFiltersInEffect = false;
    FFilterBitmap.ClearBits();
    FCombinedFilters.clear();
    FPhysicalViewPending = false;
    // Without a range its keys are zero (ClearRange): only a range's keys
    // are cleared, not 8 KiB at every close.
    if (FRangeInEffect) {
        FBeginBuffer.fill(0);
        FEndBuffer.fill(0);
    }
    FRangeInEffect = false;
    FCurrentRecord.clear();
    FCurrentTestedOnly = false;
    FCurrentUnread = false;
    FCurrentPage.reset();
    SetEmptyPosition();
    FCurKeyCounter = 0;
    FBOF = false;
    FEOF = false;
    FReadLockDepth = 0;
    TQUELDACursorTable* table = FTableManager;
    FTableManager = nullptr;
    FLocaleID = 0;
    FreeFieldDefinitions();
    FKey = {};
    for (std::unique_ptr<TKeptKeyInfo>& kept : FKeptKeyInfo)
        kept.reset();
    FIsOpen = false;
    if (table)
        FDatabaseManager.CloseTable(*table, freeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
}

void TQUELDACursor::Reset()
{
    CloseCursor(true);
    if (FRemote)
        FRemote->FreeCursor(*this);
    FServerSynched = true;
    FTotalReadAheads = 0;
    FTotalSizeReadAheads = 0;
    FReadAheadBlocks = 0;
}

void TQUELDACursor::FreeFieldDefinitions()
{
    FFieldDefinitions.clear();
    FFieldCount = 0;
    FRecordSize = 0;
    FHasValidityChecks = false;
    FHasDefaultValues = false;
    FHasExpressionFields = false;
    FHasAutoIncFields = false;
    FieldDefinitionsChanged();
}

void TQUELDACursor::LoadFieldDefinitions()
{
    FHasAutoIncFields = false;
    FHasValidityChecks = false;
    FHasDefaultValues = false;
    FHasExpressionFields = false;
    FFieldDefinitions.clear();
    TQUELDADataFile& data = FTableManager->DataFile();
    FFieldDefinitions.reserve(data.FieldCount());
    for (std::uint16_t i = 1; i <= data.FieldCount(); ++i) {
        const TQUELDAFieldDefinition* stored = data.GetFieldDefinitionByPos(i);
        if (stored == nullptr)
            break;
        TQUELDAFieldDefinition& copy = FFieldDefinitions.emplace_back(*stored);
        if (copy.DataType == QUELDA_TYPE_INTEGER && copy.SubType == QUELDA_SUBTYPE_AUTOINC)
            FHasAutoIncFields = true;
        if (copy.Required || !copy.Minimum.empty() || !copy.Maximum.empty())
            FHasValidityChecks = true;
        if (!copy.Default.empty())
            FHasDefaultValues = true;
        if (FResultSet && !FSourceTable)
            copy.OriginFieldNum = copy.FieldNum;
    }
    FFieldCount = static_cast<std::uint16_t>(FFieldDefinitions.size());
    if (!FResultSet)
        SetDefaultFieldMapping();
    else
        FieldDefinitionsChanged();
}

void TQUELDACursor::SetDefaultFieldMapping()
{
    const std::string origin =
        (FDatabaseManager.IsServer() ? FDatabaseManager.ProperDatabaseName() : FDatabaseManager.Directory())
            .substr(0, QUELDAMaxTextLength);
    // Each field's origin is written into its own string: no joined and
    // cut copies per field.
    for (TQUELDAFieldDefinition& def : FFieldDefinitions) {
        std::string& fieldOrigin = def.FieldOrigin;
        fieldOrigin.assign(FTableName);
        fieldOrigin += '.';
        fieldOrigin += def.FieldName;
        if (fieldOrigin.size() > QUELDAMaxTextLength)
            fieldOrigin.resize(QUELDAMaxTextLength);
        def.OriginFieldNum = def.FieldNum;
        def.FieldDatabaseOrigin = origin;
    }
    FieldDefinitionsChanged();
}

void TQUELDACursor::SetFieldMapping(const std::vector<TQUELDAFieldDefinition>& definitions)
{
    std::vector<TQUELDAFieldDefinition> checked = definitions;
    CheckFieldDefinitions({ProperDatabaseName(), ProperTableName()}, false, checked, true);
    FFieldDefinitions.clear();
    FFieldDefinitions.reserve(checked.size());
    FHasExpressionFields = false;
    FFieldCount = static_cast<std::uint16_t>(checked.size());
    for (TQUELDAFieldDefinition& def : checked) {
        if (def.ExpressionField) {
            FHasExpressionFields = true;
            def.Offset = FRecordSize;
            FRecordSize = static_cast<std::uint16_t>(FRecordSize + def.DataSize + 1);
        }
        FFieldDefinitions.push_back(std::move(def));
    }
    FieldDefinitionsChanged();
    FCurrentRecord.resize(FRecordSize, 0);
    FCurrentTestedOnly = false;
    FCurrentUnread = false;
    FSoundRecord.clear();
    FSoundNumber = 0;
}

void TQUELDACursor::SelectIndex(std::uint8_t indexPos)
{
    if (indexPos == FKey.IndexPos)
        return;
    ++FIndexSelections;
    FKey.IndexPos = indexPos;
    ReselectIndex();
}

void TQUELDACursor::ReselectIndex()
{
    CompletePendingRows();
    LoadIndexInfo();
    // Physical order always runs through the record bitmap.
    UpdateFiltersInEffect();
    if (FCurrentPage)
        FCurrentPage->Initialize(FKey.IndexPos);
}

namespace {

// Copies the key information `from` over `to`. Key field entries past a
// key's KeyFieldCount are zero in both (every key information is built
// from an empty one), so only the entries either of them uses move: the
// whole structure moved 1.4 KiB of arrays for 128 key fields at every
// index selection, several for every row a write changes. Every member of
// TQUELDAKeyInfo is copied here.
void CopyKeyInfo(TQUELDAKeyInfo& to, const TQUELDAKeyInfo& from)
{
    const std::size_t used =
        std::min<std::size_t>(std::max(to.KeyFieldCount, from.KeyFieldCount), QUELDAMaxKeyFields);
    std::copy_n(from.KeyFields.begin(), used, to.KeyFields.begin());
    std::copy_n(from.KeyFieldDefinitions.begin(), used, to.KeyFieldDefinitions.begin());
    std::copy_n(from.KeyDescendingFields.begin(), used, to.KeyDescendingFields.begin());
    to.IndexPos = from.IndexPos;
    to.IndexName = from.IndexName;
    to.KeySize = from.KeySize;
    to.KeyFieldCount = from.KeyFieldCount;
    to.KeyDescending = from.KeyDescending;
    to.KeyUnique = from.KeyUnique;
    to.KeyCaseInsensitive = from.KeyCaseInsensitive;
    to.KeyCompressionType = from.KeyCompressionType;
    to.NoKeyStatistics = from.NoKeyStatistics;
    to.LocaleID = from.LocaleID;
}

} // namespace

void TQUELDACursor::LoadIndexInfo()
{
    const std::uint8_t pos = FKey.IndexPos;
    CopyKeyInfo(FKey, KeyInfoAt(pos));
    FKey.IndexPos = pos;
    FKey.LocaleID = static_cast<std::uint32_t>(FLocaleID);
}

const TQUELDAKeyInfo& TQUELDACursor::KeyInfoAt(std::uint8_t pos)
{
    if (pos == QUELDAPhysicalIndexPos || pos >= QUELDAIndexSlots || FTableManager == nullptr) {
        static const TQUELDAKeyInfo none{};
        return none;
    }
    // Built once per index while neither file's definitions move (another
    // session's or process's new or dropped index, a restructure, a reopen:
    // each of them reads or sets the definitions, which moves the version).
    const std::uint64_t indexVersion = FTableManager->IndexFile().DefinitionsVersion();
    const std::uint64_t dataVersion = FTableManager->DataFile().DefinitionsVersion();
    // Each position's entry stays where it is while the cursor is open: a
    // caller may hold one position's information and ask for another's.
    std::unique_ptr<TKeptKeyInfo>& slot = FKeptKeyInfo[pos];
    const bool made = slot == nullptr;
    if (made)
        slot = std::make_unique<TKeptKeyInfo>();
    TKeptKeyInfo& kept = *slot;
    if (made || kept.IndexVersion != indexVersion || kept.DataVersion != dataVersion || indexVersion == 0) {
        TQUELDAKeyInfo& key = kept.Key;
        if (!made)
            key = {};
        key.IndexPos = pos;
        const TQUELDAIndexDefinition& def = FTableManager->IndexFile().GetIndexDefinition(pos);
        key.IndexName = def.IndexName;
        key.KeySize = def.KeySize;
        key.KeyFieldCount = def.KeyFieldCount;
        key.KeyDescending = def.KeyDescending;
        key.KeyCaseInsensitive = def.KeyCaseInsensitive;
        key.KeyUnique = def.KeyUnique;
        key.KeyCompressionType = def.KeyCompressionType;
        key.NoKeyStatistics = def.NoKeyStatistics;
        TQUELDADataFile& data = FTableManager->DataFile();
        for (std::uint8_t i = 0; i < def.KeyFieldCount && i < QUELDAMaxKeyFields; ++i) {
            key.KeyFields[i] = def.KeyFields[i];
            key.KeyDescendingFields[i] = def.KeyDescendingFields[i] != 0;
            key.KeyFieldDefinitions[i] = data.GetFieldDefinitionByNumber(def.KeyFields[i]);
        }
        kept.IndexVersion = indexVersion;
        kept.DataVersion = dataVersion;
    }
    kept.Key.LocaleID = static_cast<std::uint32_t>(FLocaleID);
    return kept.Key;
}
