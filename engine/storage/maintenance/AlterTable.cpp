// Altering a table: choosing the way, the in-place change of definitions
// and header, and the restructure through a scratch table and the safe swap.
#include "engine/storage/maintenance/AlterTable.h"

#include "engine/expr/values/ValueConvert.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/locale/LocaleStringList.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexBulkBuild.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t AlterRecordIDField = 65535;
constexpr std::uint16_t AlterRecordHashField = 65534;
// A memo taken into a string field gives at most this many bytes.
constexpr std::size_t AlterMemoToStringBytes = 512;

// The data-lost questions of one alter: once StopAsking is set, every later
// loss keeps the last Continue answer without asking.
class TAlterLosses {
public:
    explicit TAlterLosses(const TQUELDADataLostEvent& event) : FEvent(event) {}
    // True when the alter goes on.
    bool Lose(std::uint8_t cause, const std::string& context)
    {
        if (!FStopAsking && FEvent)
            FEvent(cause, context, FContinue, FStopAsking);
        return FContinue;
    }

private:
    const TQUELDADataLostEvent& FEvent;
    bool FContinue = true;
    bool FStopAsking = false;
};

struct TAlterStored {
    std::vector<TQUELDAFieldDefinition> Fields;
    TQUELDAIndexSlotArray Indexes{};
    std::uint8_t IndexCount = 0;
};

TAlterStored StoredStructure(TQUELDATableManager& table)
{
    TAlterStored stored;
    for (std::uint16_t pos = 1; pos <= table.DataFile().FieldCount(); ++pos)
        stored.Fields.push_back(*table.DataFile().GetFieldDefinitionByPos(pos));
    stored.IndexCount = table.IndexCount();
    for (std::uint8_t pos = 0; pos <= stored.IndexCount; ++pos)
        stored.Indexes[pos] = table.IndexFile().GetIndexDefinition(pos);
    stored.Indexes[QUELDAFullTextIndexPos] = table.IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    return stored;
}

// The full-text parameters an alter leaves the table with: those the
// options give, the table's own for the others.
struct TAlterTextParams {
    std::vector<std::string> StopWords;
    TQUELDACharSet SpaceChars;
    TQUELDACharSet IncludeChars;
    bool Changed = false; // differs from the table's own
};

TAlterTextParams EffectiveTextParams(TQUELDACursor& source, const TQUELDATableOptions& options)
{
    TAlterTextParams params;
    const TQUELDALocaleStringList& current = source.TextStopWords();
    for (int i = 0; i < current.Count(); ++i)
        params.StopWords.push_back(current[i]);
    params.SpaceChars = source.TextSpaceChars();
    params.IncludeChars = source.TextIncludeChars();
    if (options.TextIndexStopWords) {
        // Equal: the same number of words, each found under the locale.
        TQUELDALocaleStringList given;
        given.SetLocaleID(current.GetLocaleID());
        for (const std::string& word : *options.TextIndexStopWords)
            given.Add(word);
        bool same = given.Count() == current.Count();
        for (int i = 0; same && i < current.Count(); ++i)
            same = given.IndexOf(current[i]) >= 0;
        if (!same) {
            params.StopWords = *options.TextIndexStopWords;
            params.Changed = true;
        }
    }
    const auto take = [&](const std::string& members, TQUELDACharSet& set) {
        if (members.empty())
            return;
        TQUELDACharSet given;
        for (const char c : members)
            given.set(static_cast<unsigned char>(c));
        if (given != set) {
            set = given;
            params.Changed = true;
        }
    };
    take(options.TextIndexSpaceChars, params.SpaceChars);
    take(options.TextIndexIncludeChars, params.IncludeChars);
    return params;
}

// The members of a character set in ascending order.
std::string AlterCharMembers(const TQUELDACharSet& set)
{
    std::string members;
    for (std::size_t c = 0; c < set.size(); ++c)
        if (set.test(c))
            members.push_back(static_cast<char>(c));
    return members;
}

// Whether records must be rewritten (the tests in their order).
bool NeedsRestructure(TQUELDATableManager& table, const TQUELDATableOptions& options, const TAlterStored& stored,
                      const std::vector<TQUELDAFieldDefinition>& fields)
{
    TQUELDADataFile& data = table.DataFile();
    if (options.Encrypted != data.Encrypted() || options.Password != table.Password())
        return true;
    if (options.IndexPageSize != data.IndexPageSize() || options.BlobBlockSize != data.BlobBlockSize() ||
        options.LocaleID != table.LocaleID())
        return true;
    if (fields.size() != stored.Fields.size())
        return true;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (FieldDefinitionChanged(stored.Fields[i], fields[i]))
            return true;
    return false;
}

// Whether an index must be rebuilt (the records stay).
bool NeedsIndexRebuild(const TQUELDAStructureContext& context, bool textParamsChanged, const TAlterStored& stored,
                       const std::vector<TQUELDAFieldDefinition>& fields, std::uint8_t numberOfIndexes,
                       const TQUELDAIndexSlotArray& indexes)
{
    if (numberOfIndexes != stored.IndexCount || textParamsChanged)
        return true;
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        if (IndexDefinitionChanged(context, stored.Indexes[pos], indexes[pos], stored.Fields, fields))
            return true;
    return IndexDefinitionChanged(context, stored.Indexes[QUELDAFullTextIndexPos], indexes[QUELDAFullTextIndexPos],
                                  stored.Fields, fields);
}

// Names, descriptions and the header's options written over the stored ones.
void AlterInPlace(TQUELDATableManager& table, const TQUELDATableOptions& options,
                  const std::vector<TQUELDAFieldDefinition>& fields, std::uint8_t numberOfIndexes,
                  const TQUELDAIndexSlotArray& indexes)
{
    TQUELDADataFile& data = table.DataFile();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TQUELDAFieldDefinition def = fields[i];
        def.FieldNum = data.GetFieldDefinitionByPos(static_cast<std::uint16_t>(i + 1))->FieldNum;
        data.UpdateFieldDefinitionByPos(static_cast<std::uint16_t>(i + 1), def);
    }
    data.WriteFieldDefinitions();
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        if (pos > 0 || !table.AutoPrimaryIndex())
            table.IndexFile().UpdateIndexDefinition(pos, indexes[pos]);
    table.UpdateDataHeader(options.LocaleID, options.UserMajorVersion, options.UserMinorVersion, options.Encrypted,
                           options.Password, options.Description, options.IndexPageSize, options.BlobBlockSize,
                           options.LastAutoIncID);
    table.FlushBuffers(false, true, true, table.BlobFieldCount() > 0, true);
}

// The index rebuild, in the table's own files: the changed indexes (and
// the added ones) are emptied, given their new definitions and built from
// the records; the other indexes keep their pages. The unique checks of a
// record come before any of its keys goes in, so a colliding record has
// keys only in the unchanged indexes; such records are listed and removed
// once every index is complete. All of it is one write group of the
// exclusive table, committed by the caller's flush. False when the
// data-lost answer stopped it.
bool RebuildAlteredIndexes(TQUELDACursor& source, TQUELDATableManager& table, const TQUELDAStructureContext& context,
                           const TAlterStored& stored, const std::vector<TQUELDAFieldDefinition>& fields,
                           std::uint8_t numberOfIndexes, const TQUELDAIndexSlotArray& indexes,
                           const TAlterTextParams& text, TAlterLosses& losses, TQUELDAProgressRule& progress)
{
    TQUELDAIndexFile& indexFile = table.IndexFile();
    TQUELDAIndexMaintenance maintenance(source, table);
    source.SelectIndex(QUELDAPhysicalIndexPos);
    for (int pos = stored.IndexCount; pos > numberOfIndexes; --pos) {
        maintenance.EmptyIndexPages(static_cast<std::uint8_t>(pos));
        indexFile.DeleteIndex(static_cast<std::uint8_t>(pos), true);
    }
    std::array<bool, QUELDAIndexSlots> changed{};
    const auto renew = [&](std::uint8_t pos, bool added) {
        if (!added)
            maintenance.EmptyIndexPages(pos);
        TQUELDAIndexDefinition def = indexes[pos];
        if (pos == QUELDAPrimaryIndexPos) {
            if (def.KeyFieldCount == 0) {
                def = MakeAutoPrimaryIndex();
            } else {
                def.IndexName.clear();
                def.KeyUnique = true;
            }
        }
        indexFile.SetIndexDefinition(pos, def);
        changed[pos] = true;
    };
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos) {
        const bool added = pos > stored.IndexCount;
        if (added || IndexDefinitionChanged(context, stored.Indexes[pos], indexes[pos], stored.Fields, fields))
            renew(pos, added);
    }
    if (text.Changed || IndexDefinitionChanged(context, stored.Indexes[QUELDAFullTextIndexPos],
                                               indexes[QUELDAFullTextIndexPos], stored.Fields, fields))
        renew(QUELDAFullTextIndexPos, false);
    indexFile.SetIndexCount(numberOfIndexes);
    if (text.Changed) {
        // The words are split by the new parameters, stored with the rest.
        source.SetTextIndexParams(&text.StopWords, text.SpaceChars, text.IncludeChars);
        source.WriteTextIndexParams();
    }

    const auto indexName = [&](std::uint8_t pos) {
        const std::string& name = indexFile.GetIndexDefinition(pos).IndexName;
        return name.empty() ? std::string("Primary") : name;
    };
    const std::int32_t used = source.PhysicalRecordsUsed();
    std::vector<std::uint8_t> record(source.RecordSize());
    std::vector<std::int32_t> collided;
    // The changed indexes are built in bulk; a record whose key collides in
    // one of them with an earlier record that keeps its keys is lost, as
    // when the records' keys went in one after the other in slot order.
    std::vector<std::uint8_t> positions;
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        if (changed[pos])
            positions.push_back(pos);
    TQUELDAIndexBulkBuild build(source, table, positions);
    std::vector<std::int32_t> active;
    for (std::int32_t slot = 1; slot <= used; ++slot) {
        QUELDACheckCancel();
        if (source.ReadRecord(slot, QUELDA_DIRNONE, record.data()) &&
            TQUELDACursor::GetRecordStatus(record.data()) == QUELDA_RECACTIVE) {
            TQUELDACursor::PutRecordNo(record.data(), slot);
            build.AddRecord(record.data(), slot);
            active.push_back(slot);
        }
        progress.Step(slot, used);
    }
    for (const auto& [slot, pos] : build.Collisions()) {
        if (!losses.Lose(dlKeyViolation, indexName(pos)))
            return false;
        collided.push_back(slot);
    }
    build.Write(collided);
    if (changed[QUELDAFullTextIndexPos]) {
        for (const std::int32_t slot : active) {
            QUELDACheckCancel();
            if (std::binary_search(collided.begin(), collided.end(), slot) ||
                !source.ReadRecord(slot, QUELDA_DIRNONE, record.data()))
                continue;
            TQUELDACursor::PutRecordNo(record.data(), slot);
            source.BuildRecordTextWords(record.data());
        }
    }
    // Only a complete rebuild costs records.
    std::array<bool, QUELDAIndexSlots> keyed{};
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        keyed[pos] = !changed[pos];
    keyed[QUELDAFullTextIndexPos] = !changed[QUELDAFullTextIndexPos];
    for (const std::int32_t slot : collided)
        maintenance.RemoveUnindexableRecord(slot, keyed);
    return true;
}

// The whole value of an open BLOB field.
std::string ReadAlterBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, std::uint8_t* record)
{
    std::uint32_t size = 0;
    cursor.OpenBlob(fieldNum, record, TQUELDACursor::BlobModeRead, false, false, size);
    kvx::TScopeGuard close([&] { cursor.FreeBlob(fieldNum, record, false, false); });
    std::string bytes(size, '\0');
    std::uint32_t got = 0;
    if (size > 0)
        cursor.GetBlob(fieldNum, record, 0, bytes.data(), size, got, false);
    bytes.resize(got);
    return bytes;
}

void PutAlterBlob(TQUELDACursor& cursor, std::uint16_t fieldNum, std::uint8_t* record, const std::string& bytes)
{
    std::uint32_t size = 0;
    cursor.OpenBlob(fieldNum, record, TQUELDACursor::BlobModeReadWrite, false, false, size);
    cursor.TruncateBlob(fieldNum, record, 0, false);
    if (!bytes.empty())
        cursor.PutBlob(fieldNum, record, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
}

void ReleaseAlterBlobs(TQUELDACursor& cursor, std::uint8_t* record)
{
    cursor.CancelAllBlobs(record);
    for (int round = 0; round < 16; ++round)
        cursor.ReleaseRecordBlobs(record, false);
}

// Copies one old field's value into the new record; false when it is lost.
bool CarryAlterValue(TQUELDACursor& source, TQUELDARecordWriter& from, std::uint16_t oldPos,
                     const TQUELDAFieldDefinition& oldDef, std::uint8_t* oldRecord, TQUELDACursor& target,
                     TQUELDARecordWriter& to, std::uint16_t newPos, const TQUELDAFieldDefinition& newDef,
                     std::uint8_t* newRecord)
{
    std::vector<std::uint8_t> value(std::max<std::size_t>({oldDef.DataSize, newDef.DataSize, 513}) + 8, 0);
    bool blank = false;
    from.GetField(oldPos, oldRecord, value.data(), blank);
    if (blank) {
        to.PutField(newPos, newRecord, nullptr);
        return true;
    }
    if (oldDef.DataType == QUELDA_TYPE_BLOB) {
        const std::string bytes = ReadAlterBlob(source, oldPos, oldRecord);
        if (newDef.DataType == QUELDA_TYPE_BLOB) {
            PutAlterBlob(target, newPos, newRecord, bytes);
            return true;
        }
        if (newDef.DataType == QUELDA_TYPE_STRING && oldDef.SubType == QUELDA_SUBTYPE_MEMO) {
            std::fill(value.begin(), value.end(), 0);
            std::memcpy(value.data(), bytes.data(), std::min(bytes.size(), AlterMemoToStringBytes));
            to.PutField(newPos, newRecord, value.data());
            return true;
        }
        return false;
    }
    if (newDef.DataType == QUELDA_TYPE_BLOB) {
        const std::size_t length = oldDef.DataType == QUELDA_TYPE_STRING
                                       ? ::strnlen(reinterpret_cast<const char*>(value.data()), oldDef.DataSize)
                                       : oldDef.DataSize;
        PutAlterBlob(target, newPos, newRecord, std::string(reinterpret_cast<const char*>(value.data()), length));
        return true;
    }
    if (!ConvertFieldValue(oldDef.DataType, oldDef.DataSize, oldDef.DataDecimals, value.data(), newDef.DataDecimals,
                           newDef.DataSize, newDef.DataType))
        return false;
    to.PutField(newPos, newRecord, value.data());
    return true;
}

// The data-lost cause of a failed append.
std::uint8_t AlterCauseOf(const EQUELDAEngineError& e, std::string& context)
{
    switch (e.ErrorCode()) {
    case QUELDA_KEYVIOL:
        context = e.ErrorIndexName();
        return dlKeyViolation;
    case QUELDA_MINVALERR:
    case QUELDA_MAXVALERR:
    case QUELDA_REQDERR:
        context = e.ErrorFieldName();
        return dlValidityCheckFail;
    default:
        context.clear();
        return dlUnknown;
    }
}

} // namespace

std::map<std::uint16_t, std::uint16_t> RenumberFieldsAfterAlter(std::vector<TQUELDAFieldDefinition>& fields,
                                                                 std::uint8_t numberOfIndexes,
                                                                 TQUELDAIndexSlotArray& indexes)
{
    std::map<std::uint16_t, std::uint16_t> positions;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        positions[fields[i].FieldNum] = static_cast<std::uint16_t>(i + 1);
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    }
    const auto translate = [&](TQUELDAIndexDefinition& def) {
        for (std::uint8_t k = 0; k < def.KeyFieldCount; ++k) {
            const std::uint16_t field = def.KeyFields[k];
            if (field == AlterRecordIDField || field == AlterRecordHashField)
                continue;
            const auto found = positions.find(field);
            if (found != positions.end())
                def.KeyFields[k] = found->second;
        }
    };
    for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
        translate(indexes[pos]);
    translate(indexes[QUELDAFullTextIndexPos]);
    return positions;
}

TQUELDAAlterWay AlterTable(TQUELDACursorDatabaseLink& database, const std::string& tableName,
                           TQUELDATableOptions options, bool suppressBackups,
                           std::vector<TQUELDAFieldDefinition> fields, std::uint8_t numberOfIndexes,
                           TQUELDAIndexSlotArray indexes, std::uint16_t step,
                           const TQUELDAProgressRule::TReport& onProgress, const TQUELDADataLostEvent& onDataLost)
{
    TQUELDADatabaseManager& db = database.Database();
    db.CheckTransaction(tableName);
    options.IndexPageSize = RoundUpToMultipleOf8(options.IndexPageSize);
    options.BlobBlockSize = RoundUpToMultipleOf8(options.BlobBlockSize);
    const TQUELDAStructureContext context{db.ProperDatabaseName(), tableName};
    // A remote session checks here and has the server alter the table with
    // the caller's definitions, which it checks again; its progress and
    // data-lost questions come back to the handlers.
    auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(database.RemoteChannel());
    std::vector<TQUELDAFieldDefinition> callerFields;
    TQUELDAIndexSlotArray callerIndexes{};
    if (remote != nullptr) {
        callerFields = fields;
        callerIndexes = indexes;
    }
    {
        // The checks of create on positions; the completed definitions
        // (sizes, offsets, key sizes) come back under the caller's numbers.
        std::vector<TQUELDAFieldDefinition> checkedFields = fields;
        TQUELDAIndexSlotArray checkedIndexes = indexes;
        RenumberFieldsAfterAlter(checkedFields, numberOfIndexes, checkedIndexes);
        CheckTableStructure(context, options.LocaleID, options.Encrypted, options.Password, options.IndexPageSize,
                            options.BlobBlockSize, checkedFields, numberOfIndexes, checkedIndexes, false);
        const auto callerNumber = [&](std::uint16_t pos) {
            return pos >= 1 && pos <= fields.size() ? fields[pos - 1u].FieldNum : pos;
        };
        const auto backToCaller = [&](TQUELDAIndexDefinition& def) {
            for (std::uint8_t k = 0; k < def.KeyFieldCount; ++k)
                if (def.KeyFields[k] != AlterRecordIDField && def.KeyFields[k] != AlterRecordHashField)
                    def.KeyFields[k] = callerNumber(def.KeyFields[k]);
        };
        for (std::uint8_t pos = 0; pos <= numberOfIndexes; ++pos)
            backToCaller(checkedIndexes[pos]);
        backToCaller(checkedIndexes[QUELDAFullTextIndexPos]);
        for (std::size_t i = 0; i < fields.size(); ++i)
            checkedFields[i].FieldNum = fields[i].FieldNum;
        fields = checkedFields;
        indexes = checkedIndexes;
    }
    if (remote != nullptr) {
        remote->AlterTable(tableName, options, suppressBackups, callerFields, numberOfIndexes, callerIndexes.data(),
                           onProgress, onDataLost);
        return TQUELDAAlterWay::OnServer;
    }

    TQUELDACursor source(database);
    source.SetTableName(tableName);
    source.SetExclusive(true);
    source.OpenCursor();
    kvx::TScopeGuard closeSource([&] { source.CloseCursor(); });
    source.CheckNotReadOnly();
    source.SelectIndex(QUELDAPhysicalIndexPos);
    source.RefreshRangeAndFilters();
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(source.TableManager())->Table();
    if (options.LastAutoIncID == -1)
        options.LastAutoIncID = table.GetLastAutoIncID();
    const TAlterStored stored = StoredStructure(table);

    const TAlterTextParams text = EffectiveTextParams(source, options);
    if (!NeedsRestructure(table, options, stored, fields)) {
        if (!NeedsIndexRebuild(context, text.Changed, stored, fields, numberOfIndexes, indexes)) {
            AlterInPlace(table, options, fields, numberOfIndexes, indexes);
            return TQUELDAAlterWay::InPlace;
        }
    }
    const bool indexesOnly = !NeedsRestructure(table, options, stored, fields);
    TQUELDAProgressRule progress(step, onProgress);
    TAlterLosses losses(onDataLost);
    if (indexesOnly) {
        // An error of the scratch folder that keeps the index file names
        // the table being altered, as the rewrite's do.
        try {
            // The index file is kept in the scratch folder while its indexes are
            // rebuilt; a stop or a failure rolls the write group back and puts
            // the copy back, so all three files are as before.
            if (!suppressBackups && !db.InMemory())
                table.RefuseForeignIndexBackup();
            TQUELDAScratchDatabase scratch(db.SessionManager(), db.Directory(), source.ProperTableName());
            table.InternalBackupIndex(scratch.Database());
            const auto restore = [&] {
                source.SelectIndex(QUELDAPhysicalIndexPos);
                table.InternalRestoreIndex(scratch.Database(), false, true);
                table.FreeBuffers(true, true, true);
                // The cursor must not write new parameters when it closes.
                if (text.Changed)
                    source.ReadTextIndexParams();
            };
            bool completed = false;
            try {
                completed = RebuildAlteredIndexes(source, table, context, stored, fields, numberOfIndexes, indexes, text,
                                                  losses, progress);
                if (completed)
                    AlterInPlace(table, options, fields, numberOfIndexes, indexes);
            } catch (...) {
                restore();
                throw;
            }
            if (!completed) {
                restore();
                return TQUELDAAlterWay::Stopped;
            }
            table.InternalRestoreIndex(scratch.Database(), true, suppressBackups || db.InMemory());
            progress.Finish();
            return TQUELDAAlterWay::IndexRebuild;
        } catch (const EQUELDAEngineError& e) {
            QUELDANameTableForScratchError(e, source.ProperTableName(), std::string());
            throw;
        }
    }

    // The rewrite: every record into a scratch table with the new structure,
    // which takes the old table's place only when complete.
    std::vector<TQUELDAFieldDefinition> newFields = fields;
    const std::map<std::uint16_t, std::uint16_t> positions =
        RenumberFieldsAfterAlter(newFields, numberOfIndexes, indexes);
    // An error of the scratch table or its folder (their files, the
    // cursor) names the table being altered: the scratch table's number
    // means nothing to the user, whose table it is to become.
    std::string tempName;
    const auto rewrite = [&]() -> TQUELDAAlterWay {
        TQUELDAScratchDatabase scratch(db, source.ProperTableName());
        TQUELDACursorDatabaseLink scratchLink(scratch.Database());
        tempName = scratch.Database().GetTempTableName();
        const std::string& extension = GetEngineManager().Settings().DataExtension;
        if (tempName.ends_with(extension))
            tempName.resize(tempName.size() - extension.size());
        const bool knewPassword = !options.Encrypted || db.SessionManager().GetDataPassword(options.Password) != nullptr;
        if (!knewPassword)
            db.SessionManager().AddPassword(options.Password);
        kvx::TScopeGuard forgetPassword([&] {
            if (!knewPassword)
                db.SessionManager().DeletePassword(options.Password);
        });
        {
            TQUELDATableOptions createOptions = options;
            // The new table keeps the table's own full-text parameters unless
            // the options change them.
            if (text.Changed || table.IndexFile().GetDataRootPageNumber(QUELDAFullTextIndexPos) != 0) {
                createOptions.TextIndexStopWords = text.StopWords;
                createOptions.TextIndexSpaceChars = AlterCharMembers(text.SpaceChars);
                createOptions.TextIndexIncludeChars = AlterCharMembers(text.IncludeChars);
            }
            TQUELDATableManager& created = CreateTableFiles(scratch.Database(), tempName, source.ProperTableName(),
                                                            createOptions, true, newFields, numberOfIndexes, indexes);
            scratch.Database().CloseTable(&created, false, false, false, false);
        }
        TQUELDACursor target(scratchLink);
        target.SetTableName(tempName);
        target.SetErrorTableName(source.ProperTableName());
        target.SetExclusive(true);
        target.OpenCursor();
        kvx::TScopeGuard closeTarget([&] { target.CloseCursor(); });
        // Nothing may be swapped in that could not be written.
        target.CheckNotReadOnly();
        target.SelectIndex(QUELDAPhysicalIndexPos);
        target.RefreshRangeAndFilters();
        TQUELDATableManager& to = static_cast<TQUELDATableManagerLink*>(target.TableManager())->Table();
        TQUELDARecordWriter from(source);
        TQUELDARecordWriter writer(target);
        writer.SuppressRecordIDs = true;
        writer.Exclusive = true;

        // Where each old field goes: the new position of the definition that
        // carries its number.
        struct TAlterFieldMove {
            std::uint16_t OldPos;
            const TQUELDAFieldDefinition* OldDef;
            std::uint16_t NewPos;
            const TQUELDAFieldDefinition* NewDef;
        };
        std::vector<TAlterFieldMove> moves;
        for (std::size_t i = 0; i < stored.Fields.size(); ++i) {
            const TQUELDAFieldDefinition& old = stored.Fields[i];
            if (old.Hidden)
                continue;
            const auto found = positions.find(old.FieldNum);
            const std::uint16_t newPos = found == positions.end() ? 0 : found->second;
            moves.push_back({static_cast<std::uint16_t>(i + 1), &old, newPos,
                             newPos == 0 ? nullptr : target.GetFieldDefinition(newPos)});
        }

        std::vector<std::uint8_t> oldRecord(source.RecordSize());
        std::vector<std::uint8_t> newRecord(target.RecordSize());
        const std::int32_t used = source.PhysicalRecordsUsed();
        bool completed = true;
        for (std::int32_t slot = 1; slot <= used && completed; ++slot) {
            // A stop or a cancel leaves the table as it was: only the scratch
            // table was written, and it goes.
            QUELDACheckCancel();
            if (!source.ReadRecord(slot, QUELDA_DIRNONE, oldRecord.data()) ||
                TQUELDACursor::GetRecordStatus(oldRecord.data()) != QUELDA_RECACTIVE) {
                progress.Step(slot, used);
                continue;
            }
            writer.InitRecord(newRecord.data());
            bool keep = true;
            for (const TAlterFieldMove& move : moves) {
                bool carried = false;
                if (move.NewDef != nullptr)
                    carried = CarryAlterValue(source, from, move.OldPos, *move.OldDef, oldRecord.data(), target, writer,
                                              move.NewPos, *move.NewDef, newRecord.data());
                if (!carried &&
                    !losses.Lose(move.NewDef == nullptr ? dlFieldDeletion : dlFieldConversion, move.OldDef->FieldName)) {
                    keep = false;
                    completed = false;
                    break;
                }
            }
            if (keep) {
                TQUELDACursor::PutRecordID(newRecord.data(), TQUELDACursor::GetRecordID(oldRecord.data()));
                try {
                    writer.AppendRecord(newRecord.data(), false);
                } catch (const EQUELDAEngineError& e) {
                    // The scratch table could not be written: the alter fails.
                    if (QUELDAIsFileFailure(e) || e.ErrorCode() == QUELDA_READERR || e.ErrorCode() == QUELDA_WRITEERR ||
                        QUELDAWorkCancelled())
                        throw;
                    ReleaseAlterBlobs(target, newRecord.data());
                    std::string lossContext;
                    const std::uint8_t cause = AlterCauseOf(e, lossContext);
                    if (!losses.Lose(cause, lossContext))
                        completed = false;
                }
            }
            ReleaseAlterBlobs(target, newRecord.data());
            ReleaseAlterBlobs(source, oldRecord.data());
            progress.Step(slot, used);
        }
        if (!completed)
            return TQUELDAAlterWay::Stopped;

        to.SetLastAutoIncID(std::max(to.GetLastAutoIncID(), options.LastAutoIncID));
        to.DataFile().SetLastRecordID(table.DataFile().LastRecordID());
        to.FlushBuffers(false, true, true, to.BlobFieldCount() > 0, true);
        closeTarget.Release();
        // No other process gets in between the exclusive opening and the swap.
        TQUELDATableSwapHold hold(db, tableName);
        closeSource.Release();
        SwapInRewrittenTable(db, tableName, scratch.Database(), tempName, suppressBackups || db.InMemory());
        progress.Finish();
        return indexesOnly ? TQUELDAAlterWay::IndexRebuild : TQUELDAAlterWay::Restructure;
    };
    try {
        return rewrite();
    } catch (const EQUELDAEngineError& e) {
        QUELDANameTableForScratchError(e, source.ProperTableName(), tempName);
        throw;
    }
}
