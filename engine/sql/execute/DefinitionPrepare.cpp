// Preparation of CREATE TABLE, CREATE INDEX and ALTER TABLE: the column and
// index items of the parse become the storage layer's field and index
// definitions in the query manager's slots (fields 1 .. FFieldCount, index
// slot 0 the primary index, 1 .. FIndexCount the secondary indexes, 31 the
// text index). ALTER TABLE starts from the table's stored structure and
// marks FStructureAltered when the statement changes anything.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {

// FieldSlot holds every definition to this column limit. The two widths below are applied by
// cutting, not by an error: names keep 60 bytes, descriptions and the default, minimum and maximum
// texts keep 100.
constexpr std::uint16_t kDefinitionMaxColumns = 1024;
constexpr std::size_t kDefinitionNameWidth = 60;
constexpr std::size_t kDefinitionTextWidth = 100;

// Counts bytes, not characters. Text that fits comes back unchanged, an empty one included; a
// 70-byte name cut to 60 loses its last 10 bytes without any message.
std::string CutDefinitionText(const std::string& text, std::size_t width)
{
    return text.size() > width ? text.substr(0, width) : text;
}

// The primary index of a table without a primary key of its own: one key field, the record ID.
// CREATE TABLE uses it when no index is written, ALTER TABLE when the primary key is dropped.
TQUELDAIndexDefinition RecordNumberPrimaryIndex()
{
    TQUELDAIndexDefinition definition;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = QUELDARecordIDFieldNum;
    return definition;
}

// The cast is not checked at run time, so the cursor's table manager must really be a link object.
// The result is a reference into that table, not a copy.
TQUELDATableManager& DefinitionTableOf(TQUELDACursor& cursor)
{
    return static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
}

} // namespace

// The slot array is made on first use, so a statement that defines nothing carries none. Once made
// it stays at the same address, and ResetDefinitions clears it in place.
TQUELDAIndexSlotArray& TQUELDAQueryManager::IndexDefinitions()
{
    if (!FIndexDefinitionSlots)
        FIndexDefinitionSlots = std::make_unique<TQUELDAIndexSlotArray>();
    return *FIndexDefinitionSlots;
}

const TQUELDAIndexSlotArray& TQUELDAQueryManager::IndexDefinitions() const
{
    // Reading must not create the array, so a manager without one answers with a shared empty
    // array. It is shared by all managers and handed out as const only.
    static const TQUELDAIndexSlotArray none{};
    return FIndexDefinitionSlots ? *FIndexDefinitionSlots : none;
}

// Each Prepare method starts here, so a statement prepared again finds nothing of the previous
// run. The single element left is the unused slot 0, which lets a field's position serve directly
// as its index in the vector.
void TQUELDAQueryManager::ResetDefinitions()
{
    FFieldDefinitions.assign(1, TQUELDAFieldDefinition{});
    FFieldCount = 0;
    IndexDefinitions() = {};
    FIndexCount = 0;
}

// Returns the slot for a field position and grows the vector up to it. Growing can move the
// elements, so a reference from an earlier call must not be used after the next one. At gives the
// error its place in the statement; without it the error is reported at 0, 0.
TQUELDAFieldDefinition& TQUELDAQueryManager::FieldSlot(std::uint32_t Slot, const TQUELDAExprToken* At)
{
    // Slot 0 is never used; a table holds at most 1024 columns.
    if (Slot > kDefinitionMaxColumns) {
        const std::string message = "Maximum number of columns (1024) exceeded";
        if (At)
            Verifier().GeneralError(*At, message);
        Verifier().GeneralError(0, 0, message);
    }
    if (FFieldDefinitions.size() <= Slot)
        FFieldDefinitions.resize(Slot + 1u);
    return FFieldDefinitions[Slot];
}

// Copies a new column's properties, all but FieldNum, which the caller sets because CREATE and
// ALTER number fields differently. Members not assigned here keep what they held, so the callers
// pass a fresh definition.
void TQUELDAQueryManager::FillNewField(const TQUELDACreateField& Item, TQUELDAFieldDefinition& Definition)
{
    Definition.DataType = Item.FDataType;
    Definition.SubType = Item.FSubType;
    Definition.Length = 0;
    Definition.Decimals = 0;
    // Length counts for these three types only, and decimals for dtDecimal only. For other types
    // both stay 0, whatever the item carries.
    if (Item.FDataType == dtString || Item.FDataType == dtBytes || Item.FDataType == dtVarBytes)
        Definition.Length = Item.FLength;
    if (Item.FDataType == dtDecimal)
        Definition.Decimals = Item.FDecimals;
    Definition.FieldName = CutDefinitionText(Item.FFieldName, kDefinitionNameWidth);
    Definition.Description = CutDefinitionText(Item.FDescription, kDefinitionTextWidth);
    Definition.CharCase = Item.FCharCase;
    Definition.Required = Item.FRequired;
    Definition.Default = CutDefinitionText(Item.FDefaultValue, kDefinitionTextWidth);
    Definition.Minimum = CutDefinitionText(Item.FMinimumValue, kDefinitionTextWidth);
    Definition.Maximum = CutDefinitionText(Item.FMaximumValue, kDefinitionTextWidth);
    Definition.Compression = Item.FCompression;
    Definition.ExpressionField = false;
}

// Turns a key column's name into a field number, ignoring case. The number is the field's
// FieldNum, not its position: after an ALTER TABLE, field number 5 may stand at position 2. The
// field slots must be filled before any index definition is.
std::uint16_t TQUELDAQueryManager::ResolveKeyField(const TQUELDACreateIndexField& Field)
{
    for (std::uint16_t i = 1; i <= FFieldCount; ++i)
        if (rtl::SameText(FFieldDefinitions[i].FieldName, Field.FFieldName))
            return FFieldDefinitions[i].FieldNum;
    // Tested after the table's columns, so a column that is itself named RecordID or RecordHash
    // wins over the built-in field.
    if (rtl::SameText(Field.FFieldName, "RecordID"))
        return QUELDARecordIDFieldNum;
    if (rtl::SameText(Field.FFieldName, "RecordHash"))
        return QUELDARecordHashFieldNum;
    // With a token the error points at the place in the statement; without one the message carries
    // the name instead. Both calls have to raise, as nothing is returned after them.
    if (Field.FExpressionTokens)
        Verifier().ExpectedTokenTypesError(*Field.FExpressionTokens, TokenTypeBit(etFIELD));
    Verifier().GeneralError(0, 0, "Expected column name but instead found " + Field.FFieldName);
}

void TQUELDAQueryManager::FillIndexDefinition(const TQUELDACreateIndex& Item, TQUELDAIndexDefinition& Definition)
{
    // Start from an empty definition: the slot may hold the table's stored index, whose key fields
    // must not mix with the new ones.
    Definition = TQUELDAIndexDefinition{};
    Definition.IndexName = CutDefinitionText(Item.FIndexName, kDefinitionNameWidth);
    Definition.KeyUnique = Item.FUnique;
    Definition.KeyCaseInsensitive = Item.FCaseInsensitive;
    Definition.KeyCompressionType = Item.FCompressionLevel;
    Definition.NoKeyStatistics = Item.FNoKeyStats;
    // Only the first QUELDAMaxKeyFields columns are taken, which keeps the writes within the key
    // arrays.
    const std::int32_t count = std::min<std::int32_t>(Item.FFieldsList.Count(), QUELDAMaxKeyFields);
    Definition.KeyFieldCount = static_cast<std::uint8_t>(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const TQUELDACreateIndexField& field = *Item.FFieldsList[i];
        Definition.KeyFields[static_cast<std::size_t>(i)] = ResolveKeyField(field);
        Definition.KeyDescendingFields[static_cast<std::size_t>(i)] = field.FDescending ? 1 : 0;
        // One descending column is enough to set the flag for the whole key: (A, B DESC) gives the
        // field flags 0, 1 and KeyDescending true.
        if (field.FDescending)
            Definition.KeyDescending = true;
    }
}

void TQUELDAQueryManager::FillTextIndexDefinition(TQUELDAIndexDefinition& Definition)
{
    Definition = TQUELDAIndexDefinition{};
    Definition.IndexName = QUELDAFullTextIndexName;
    Definition.KeyCompressionType = 3;
    Definition.NoKeyStatistics = true;
    // Without a text index in the statement the slot still gets its name and settings, but no key
    // fields.
    if (!FCreateTextIndex)
        return;
    const std::int32_t count = std::min<std::int32_t>(FCreateTextIndex->FFieldsList.Count(), QUELDAMaxKeyFields);
    Definition.KeyFieldCount = static_cast<std::uint8_t>(count);
    for (std::int32_t i = 0; i < count; ++i)
        Definition.KeyFields[static_cast<std::size_t>(i)] = ResolveKeyField(*FCreateTextIndex->FFieldsList[i]);
}

void TQUELDAQueryManager::PrepareCreateTable()
{
    ResetDefinitions();
    OpenResultTable();
    for (std::int32_t i = 0; i < FCreateFields.Count(); ++i) {
        const TQUELDACreateField& item = *FCreateFields[i];
        // Kept in 32 bits until FieldSlot has checked the limit; cut to 16 bits first, column
        // 65537 would pass as column 1.
        const auto slot = static_cast<std::uint32_t>(i + 1);
        TQUELDAFieldDefinition& definition = FieldSlot(slot, item.FExpressionTokens.get());
        definition = TQUELDAFieldDefinition{};
        definition.FieldNum = static_cast<std::uint16_t>(slot);
        FillNewField(item, definition);
        // Raised with each column, so that ResolveKeyField sees all of them when the indexes are
        // filled below.
        FFieldCount = static_cast<std::uint16_t>(slot);
    }
    if (FCreateIndexes.Count() == 0) {
        IndexDefinitions()[QUELDAPrimaryIndexPos] = RecordNumberPrimaryIndex();
    } else {
        for (std::int32_t i = 0; i < FCreateIndexes.Count(); ++i) {
            const TQUELDACreateIndex& item = *FCreateIndexes[i];
            // Item 0 is the primary index and items 1 to 30 are the secondary ones. Item 31 raises
            // here, before it could be written into slot 31, which belongs to the text index.
            if (i > QUELDAMaxSecondaryIndexes)
                Verifier().GeneralError(item.FLine, item.FColumn,
                                        "Maximum number of secondary indexes (30) exceeded");
            FillIndexDefinition(item, IndexDefinitions()[static_cast<std::size_t>(i)]);
            // The primary index is not counted: three items leave FIndexCount at 2.
            FIndexCount = static_cast<std::uint8_t>(i);
        }
    }
    FillTextIndexDefinition(IndexDefinitions()[QUELDAFullTextIndexPos]);
}

// The cursor's settings are made before OpenCursor, which opens the table with them.
void TQUELDAQueryManager::OpenSystemResultCursor(bool Exclusive)
{
    FResultCursor->SetExclusive(Exclusive);
    FResultCursor->SetTemporary(false);
    FResultCursor->SetResultSet(false);
    FResultCursor->SetSystemOpen(true);
    FResultCursor->OpenCursor();
}

void TQUELDAQueryManager::PrepareCreateIndex()
{
    ResetDefinitions();
    OpenResultTable();
    // Reading the structure needs no exclusive use: with IF NOT EXISTS an
    // index that is there already changes nothing, and a table other users
    // have open must not refuse that. The build itself opens exclusively.
    OpenSystemResultCursor(false);
    // An error raised while the structure is read or the index is resolved must not leave the
    // table open.
    kvx::TScopeGuard close([this] { FResultCursor->CloseCursor(); });
    const std::uint16_t count = FResultCursor->PhysicalFieldCount();
    for (std::uint16_t i = 1; i <= count; ++i)
        FieldSlot(i, nullptr) = *FResultCursor->GetPhysicalFieldDefinitionByPos(i);
    FFieldCount = count;
    // The index is put in slot 0, as ResetDefinitions left FIndexCount at 0 and the table's own
    // indexes are not loaded here. The fields had to be copied first, since the key columns are
    // looked up among them.
    if (FCreateIndexes.Count() > 0)
        FillIndexDefinition(*FCreateIndexes[0], IndexDefinitions()[FIndexCount]);
    close.Release();
}

// Loads the table's options, fields and indexes, then applies the statement's items to them in the
// order written. Columns come before indexes, so a key can name a column added or renamed in the
// same statement.
void TQUELDAQueryManager::PrepareAlterTable()
{
    ResetDefinitions();
    OpenResultTable();
    FResultCursor->SetExclusive(true);
    FResultCursor->SetTemporary(false);
    FResultCursor->SetResultSet(false);
    FResultCursor->SetSystemOpen(true);
    // This test has to come before OpenCursor. With IF EXISTS and no such table the method ends
    // with the definitions still empty and FStructureAltered untouched.
    if (FOnlyIfExists && !FResultDatabaseManager->TableExists(FResultCursor->TableName(), false, false))
        return;
    FResultCursor->OpenCursor();
    kvx::TScopeGuard close([this] { FResultCursor->CloseCursor(); });
    TQUELDATableManager& table = DefinitionTableOf(*FResultCursor);

    // Table options: what the statement did not write stays as it is.
    if (FEncryptedSet)
        FStructureAltered = true;
    else {
        FEncrypted = table.DataFile().Encrypted();
        FEncryptionPassword = table.Password();
    }
    // An option that is written counts as a change even when its value equals the stored one; the
    // two are not compared.
    if (FLocaleIDSet)
        FStructureAltered = true;
    else
        FLocaleID = table.LocaleID();
    if (FIndexPageSizeSet)
        FStructureAltered = true;
    else
        FIndexPageSize = table.DataFile().IndexPageSize();
    if (FBlobBlockSizeSet)
        FStructureAltered = true;
    else
        FBlobBlockSize = table.DataFile().BlobBlockSize();
    if (FDescriptionSet)
        FStructureAltered = true;
    else
        FDescription = table.Description();
    if (FUserMajorVersionSet)
        FStructureAltered = true;
    else
        FUserMajorVersion = table.UserMajorVersion();
    if (FUserMinorVersionSet)
        FStructureAltered = true;
    else
        FUserMinorVersion = table.UserMinorVersion();
    if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet)
        FStructureAltered = true;

    // The stored fields up to the first hidden one (the internal fields of
    // saved results come last and are dropped).
    std::uint16_t highest = 0;
    const std::uint16_t stored = table.DataFile().FieldCount();
    for (std::uint16_t i = 1; i <= stored; ++i) {
        const TQUELDAFieldDefinition& field = *table.DataFile().GetFieldDefinitionByPos(i);
        // Leaving the loop here also keeps FFieldCount at the last visible field.
        if (field.Hidden)
            break;
        FieldSlot(i, nullptr) = field;
        FFieldCount = i;
        // The highest field number in use, which can exceed the number of fields; added columns
        // are numbered from it.
        highest = std::max(highest, field.FieldNum);
    }
    // Returns a position, not a field number; 0 means not found, as slot 0 is unused. It searches
    // the list as changed so far, so a column dropped by an earlier item can be added again.
    auto findField = [this](const std::string& name) -> std::uint16_t {
        for (std::uint16_t i = 1; i <= FFieldCount; ++i)
            if (rtl::SameText(FFieldDefinitions[i].FieldName, name))
                return i;
        return 0;
    };
    // The field ends up at position "to" in either direction. With A B C D, moving 4 to 2 gives A
    // D B C, and moving 1 to 3 gives B C A D. The copy is needed because erase destroys the
    // original.
    auto moveField = [this](std::uint16_t from, std::uint16_t to) {
        const TQUELDAFieldDefinition moving = FFieldDefinitions[from];
        FFieldDefinitions.erase(FFieldDefinitions.begin() + from);
        FFieldDefinitions.insert(FFieldDefinitions.begin() + to, moving);
    };

    for (std::int32_t i = 0; i < FCreateFields.Count(); ++i) {
        TQUELDACreateField& item = *FCreateFields[i];
        const TQUELDAExprToken* token = item.FExpressionTokens.get();
        if (item.FAddField) {
            item.FFieldNum = static_cast<std::uint16_t>(FFieldCount + 1);
            if (findField(item.FFieldName) != 0) {
                if (item.FOnlyIfNotExists)
                    continue;
                const std::string message = "Duplicate " + item.FFieldName + " column not allowed";
                if (token)
                    Verifier().GeneralError(*token, message);
                Verifier().GeneralError(0, 0, message);
            }
            FStructureAltered = true;
            const auto newCount = static_cast<std::uint16_t>(FFieldCount + 1);
            // Called for its error alone, when a table of 1024 columns would get another; the slot
            // itself is made by the insert below.
            if (newCount > kDefinitionMaxColumns)
                FieldSlot(newCount, token); // raises
            TQUELDAFieldDefinition definition;
            // A number above all those in use, independent of the position: stored numbers 1, 2, 5
            // give 6 even for a column put first. A number freed by a drop in this statement is
            // not used again.
            definition.FieldNum = ++highest;
            FillNewField(item, definition);
            // Position 0 or one past the end appends. With three columns newCount is 4, so 4 is
            // accepted as written and 9 becomes 4.
            const std::uint16_t position = item.FAtPos != 0 && item.FAtPos <= newCount ? item.FAtPos : newCount;
            FFieldDefinitions.insert(FFieldDefinitions.begin() + position, definition);
            FFieldCount = newCount;
        } else if (item.FRedefineField) {
            std::uint16_t position = findField(item.FFieldName);
            if (position == 0) {
                if (item.FOnlyIfExists)
                    continue;
                Verifier().ExpectedTokenTypesError(*token, TokenTypeBit(etFIELD));
            }
            item.FFieldNum = FFieldDefinitions[position].FieldNum;
            if (item.FAtPos != 0) {
                // Moving adds no column, so the last position allowed is FFieldCount, one less
                // than for an added column.
                const std::uint16_t target = std::min<std::uint16_t>(item.FAtPos, FFieldCount);
                if (target != position) {
                    moveField(position, target);
                    position = target;
                    FStructureAltered = true;
                }
            }
            // Taken only after the move, whose erase and insert would leave an earlier reference
            // invalid.
            TQUELDAFieldDefinition& definition = FFieldDefinitions[position];
            // A type of 0 means none was written, and the stored type stays. A new type replaces
            // length and decimals as a whole, so nothing of the old type's measures remains.
            if (item.FDataType != 0) {
                definition.DataType = item.FDataType;
                definition.SubType = item.FSubType;
                definition.Length = 0;
                definition.Decimals = 0;
                if (item.FDataType == dtString || item.FDataType == dtBytes || item.FDataType == dtVarBytes)
                    definition.Length = item.FLength;
                if (item.FDataType == dtDecimal)
                    definition.Decimals = item.FDecimals;
                definition.DataSize = 0;
                definition.DataDecimals = 0;
                FStructureAltered = true;
            }
            if (!item.FNewFieldName.empty()) {
                definition.FieldName = CutDefinitionText(item.FNewFieldName, kDefinitionNameWidth);
                FStructureAltered = true;
            }
            if (item.FDescriptionSet) {
                definition.Description = CutDefinitionText(item.FDescription, kDefinitionTextWidth);
                FStructureAltered = true;
            }
            if (item.FCharCaseSet) {
                definition.CharCase = item.FCharCase;
                FStructureAltered = true;
            }
            if (item.FRequiredSet) {
                definition.Required = item.FRequired;
                FStructureAltered = true;
            }
            if (item.FDefaultValueSet) {
                definition.Default = CutDefinitionText(item.FDefaultValue, kDefinitionTextWidth);
                FStructureAltered = true;
            }
            if (item.FMinimumValueSet) {
                definition.Minimum = CutDefinitionText(item.FMinimumValue, kDefinitionTextWidth);
                FStructureAltered = true;
            }
            if (item.FMaximumValueSet) {
                definition.Maximum = CutDefinitionText(item.FMaximumValue, kDefinitionTextWidth);
                FStructureAltered = true;
            }
            if (item.FCompressionSet) {
                definition.Compression = item.FCompression;
                FStructureAltered = true;
            }
        } else if (item.FDropField) {
            const std::uint16_t position = findField(item.FFieldName);
            if (position == 0) {
                if (item.FOnlyIfExists)
                    continue;
                Verifier().ExpectedTokenTypesError(*token, TokenTypeBit(etFIELD));
            }
            // Later fields move down one position but keep their field numbers.
            FFieldDefinitions.erase(FFieldDefinitions.begin() + position);
            --FFieldCount;
            FStructureAltered = true;
        }
    }

    // Index definitions: the table's, then the statement's key changes.
    FIndexCount = table.IndexCount();
    // Runs up to and including FIndexCount, since slot 0 holds the primary index: two secondary
    // indexes fill slots 0 to 2.
    for (std::uint8_t pos = 0; pos <= FIndexCount; ++pos)
        IndexDefinitions()[pos] = table.IndexFile().GetIndexDefinition(pos);
    // Follows the items as they are applied: dropping the primary key and then adding one passes,
    // while adding two in one statement raises at the second. REDEFINE is accepted in either
    // state.
    bool userPrimary = !table.AutoPrimaryIndex();
    for (std::int32_t i = 0; i < FCreateIndexes.Count(); ++i) {
        const TQUELDACreateIndex& item = *FCreateIndexes[i];
        FStructureAltered = true;
        if (item.FAddIndex || item.FRedefineIndex) {
            if (item.FAddIndex && userPrimary)
                Verifier().GeneralError(item.FLine, item.FColumn,
                                        "Cannot REDEFINE an existing primary index using the ADD keyword");
            TQUELDAIndexDefinition& primary = IndexDefinitions()[QUELDAPrimaryIndexPos];
            FillIndexDefinition(item, primary);
            primary.KeyDescending = false;
            userPrimary = true;
        } else {
            IndexDefinitions()[QUELDAPrimaryIndexPos] = RecordNumberPrimaryIndex();
            userPrimary = false;
        }
    }

    // Slot 31 lies outside the loop above, so the stored text index is copied separately. It stays
    // unless the statement brings its own, which then replaces it whole.
    IndexDefinitions()[QUELDAFullTextIndexPos] = table.IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    if (FCreateTextIndex) {
        FillTextIndexDefinition(IndexDefinitions()[QUELDAFullTextIndexPos]);
        FStructureAltered = true;
    }
    close.Release();
}
