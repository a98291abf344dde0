// Checks and completion of a table's structure.
#include "engine/storage/tablefiles/TableStructure.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/records/RecordBuffer.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>

namespace {

// The context of an error in the structure of c's table: `details` with the
// database and table name filled in.
kvx::EngineErrorDetails ErrorContext(const TQUELDAStructureContext& c, kvx::EngineErrorDetails details = {})
{
    // Overwrites both names in the details passed in; callers supply just the field or index name.
    details.DatabaseName = c.DatabaseName;
    details.TableName = c.TableName;
    return details;
}

// The types whose Length counts; the field check sets it to 0 for the others.
bool IsSizedType(std::uint8_t dataType)
{
    return dataType == QUELDA_TYPE_STRING || dataType == QUELDA_TYPE_BYTES || dataType == QUELDA_TYPE_VARBYTES;
}

// Returns the first match as a pointer into the caller's array, valid as long as that array is, or
// nullptr.
const TQUELDAFieldDefinition* FindByNumber(std::span<const TQUELDAFieldDefinition> fields, std::uint16_t n)
{
    for (const TQUELDAFieldDefinition& f : fields)
        if (f.FieldNum == n)
            return &f;
    return nullptr;
}

// Walks the key fields of one slot and returns the key sum; every entry is
// checked by `visit` (which raises or returns the entry's width + 1).
template <typename Visit>
int SumKeyFields(const TQUELDAStructureContext& c, const TQUELDAIndexDefinition& def, const std::string& indexName,
                 int& count, Visit visit)
{
    int sum = 0;
    count = 0;
    for (std::size_t p = 0; p < QUELDAMaxKeyFields; ++p) {
        const std::uint16_t n = def.KeyFields[p];
        if (n == 0) {
            // A zero ends the list when the next entry is zero too or when it is the last entry.
            // The list 3, 0, 7 has a gap and raises, since the 7 would otherwise be dropped
            // silently.
            if (p + 1 == QUELDAMaxKeyFields || def.KeyFields[p + 1] == 0)
                break;
            GetEngineManager().RaiseError(QUELDA_INVALIDIDXDESC,
                                          ErrorContext(c, {.FieldName = "0", .IndexName = indexName}));
        }
        sum += visit(n);
        ++count;
    }
    return sum;
}

// The primary index has no name and is unique whatever the caller set. Without a first key field
// the whole slot is replaced by the default index, so its other settings are lost.
void CompleteAutoPrimary(TQUELDAIndexDefinition& primary)
{
    primary.IndexName.clear();
    primary.KeyUnique = true;
    if (primary.KeyFields[0] == 0)
        primary = MakeAutoPrimaryIndex();
}

} // namespace

void CheckTableStructure(const TQUELDAStructureContext& context, std::int32_t localeID, bool encrypted,
                         const std::string& password, std::int32_t indexPageSize, std::int32_t blobBlockSize,
                         std::span<TQUELDAFieldDefinition> fieldDefinitions, std::uint8_t numberOfIndexes,
                         TQUELDAIndexSlotArray& indexDefinitions, bool allowExpressionFields)
{
    if (encrypted) {
        // Only this trimmed copy is measured: a password of nothing but blanks counts as empty,
        // and trimmed blanks do not count towards the 128. The caller's password stays as it was.
        const std::string trimmed = kvx::TrimBlanks(password);
        if (trimmed.empty() || trimmed.size() > 128)
            GetEngineManager().RaiseError(QUELDA_INVALIDPASSWORD, ErrorContext(context));
    }
    // Locale 0 is accepted without asking whether it is installed.
    if (localeID != 0 && !IsValidLocaleID(static_cast<std::uint32_t>(localeID)))
        GetEngineManager().RaiseError(QUELDA_CANNOTLOADLDDRV, ErrorContext(context));
    if (fieldDefinitions.empty() || fieldDefinitions.size() > QUELDAMaxFields)
        GetEngineManager().RaiseError(QUELDA_FLDLIMIT, ErrorContext(context));
    // Sizes that are no multiple of 8 would make a table that cannot be opened.
    if (!IsValidIndexPageSize(indexPageSize))
        GetEngineManager().RaiseError(QUELDA_INDEXLIMIT, ErrorContext(context));
    // Has to be refused here, because the index check only clamps the number and would leave the
    // surplus definitions unchecked.
    if (numberOfIndexes > QUELDAMaxSecondaryIndexes)
        GetEngineManager().RaiseError(QUELDA_INDEXLIMIT, ErrorContext(context));
    if (!IsValidBlobBlockSize(blobBlockSize))
        GetEngineManager().RaiseError(QUELDA_BLOBLIMIT, ErrorContext(context));
    // Fields go first: the index check adds up key sizes from field definitions whose lengths and
    // data sizes this call has settled.
    CheckFieldDefinitions(context, true, fieldDefinitions, allowExpressionFields);
    CheckIndexDefinitions(context, indexPageSize, indexDefinitions, numberOfIndexes, fieldDefinitions);
}

// Makes one pass in which each field is cleaned, compared with all others, checked and then sized.
// When a field raises, the fields before it are already completed and those after it are
// untouched.
void CheckFieldDefinitions(const TQUELDAStructureContext& context, bool assignOffsets,
                           std::span<TQUELDAFieldDefinition> fields, bool allowExpressionFields)
{
    // Offsets count from the start of the record, so the first stored field begins right after the
    // record header.
    std::uint32_t offset = QUELDARecordHeaderSize;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TQUELDAFieldDefinition& def = fields[i];
        // The name is trimmed and cut before it is compared. Later fields are still uncut at this
        // point, so two long names that differ only beyond the limit are compared in their cut
        // form when the later one has its turn.
        def.FieldName = kvx::TrimBlanks(def.FieldName).substr(0, QUELDAMaxNameLength);
        const std::string& name = def.FieldName;
        // The two pseudo-field names are reserved in any letter case, as are their numbers in key
        // field lists.
        bool badName = name.empty() || rtl::SameText(name, "RecordID") || rtl::SameText(name, "RecordHash") ||
                       !kvx::HasValidNameStart(name);
        for (std::size_t j = 0; j < fields.size() && !badName; ++j)
            badName = j != i && rtl::SameText(kvx::TrimBlanks(fields[j].FieldName), name);
        if (badName)
            GetEngineManager().RaiseError(QUELDA_INVALIDFIELDNAME, ErrorContext(context, {.FieldName = name}));

        bool badDefinition = def.DataType == 0;
        // Field numbers must be unique because key fields refer to fields by number and a lookup
        // takes the first match. The two pseudo-field numbers are exempt.
        for (std::size_t j = 0; j < fields.size() && !badDefinition; ++j)
            badDefinition = j != i && fields[j].FieldNum == def.FieldNum && def.FieldNum != QUELDARecordIDFieldNum &&
                            def.FieldNum != QUELDARecordHashFieldNum;
        if (badDefinition)
            GetEngineManager().RaiseError(QUELDA_INVALIDFLDTYPE, ErrorContext(context, {.FieldName = name}));

        if (IsSizedType(def.DataType)) {
            // The limit depends on the subtype: length 300 passes for a plain string but is
            // refused for a wide one.
            const std::uint16_t limit = def.SubType == QUELDA_SUBTYPE_WIDESTRING ? 256 : 512;
            if (def.Length < 1 || def.Length > limit)
                GetEngineManager().RaiseError(QUELDA_INVALIDFLDTYPE, ErrorContext(context, {.FieldName = name}));
        } else {
            // A length given for another type is dropped, not refused.
            def.Length = 0;
        }
        if (!IsValidDefaultValue(def.Default, def.DataType) ||
            !IsValidDefaultValue(def.Minimum, def.DataType) ||
            !IsValidDefaultValue(def.Maximum, def.DataType))
            GetEngineManager().RaiseError(QUELDA_INVALIDVCHKSTRUCT, ErrorContext(context, {.FieldName = name}));
        // Compression 0 is accepted for every type; 1 to 9 only for a BLOB, so 10 is refused even
        // there.
        if (def.Compression != 0 && (def.DataType != QUELDA_TYPE_BLOB || def.Compression > 9))
            GetEngineManager().RaiseError(QUELDA_INVALIDFLDTYPE, ErrorContext(context, {.FieldName = name}));
        if (def.ExpressionField && !allowExpressionFields)
            GetEngineManager().RaiseError(QUELDA_INVALIDFLDTYPE, ErrorContext(context, {.FieldName = name}));

        // Length and decimals are put in order before the two calculations below, which work from
        // this definition.
        if (def.DataType != QUELDA_TYPE_BCD)
            def.Decimals = 0;
        CalcFieldDataSize(def);
        CalcFieldDataDecimals(def);
        // An expression field takes no room in the record: it gets no offset and does not move the
        // fields after it.
        if (!def.ExpressionField) {
            if (assignOffsets)
                def.Offset = static_cast<std::uint16_t>(offset);
            // Each stored field takes one byte more than its data. With a data size of 4 in the
            // first field, the second begins 5 bytes after the first.
            offset += def.DataSize + 1u;
        }
    }
}

// Completes and checks the primary index, then the secondary ones, then the full-text slot, which
// has rules of its own. The fields must have been through the field check, since key sizes are
// taken from them.
void CheckIndexDefinitions(const TQUELDAStructureContext& context, std::int32_t indexPageSize,
                           TQUELDAIndexSlotArray& indexes, std::uint8_t numberOfIndexes,
                           std::span<TQUELDAFieldDefinition> fields)
{
    // Three keys of the largest size must fit in a page less 13 bytes. A page of 4,096 allows
    // (4096 - 13) / 3 = 1361 bytes; for one of 16,384 the result is 5457 and the fixed maximum
    // takes over.
    const int maxKey = std::min(QUELDAMaxKeySum, (indexPageSize - 13) / 3);
    // The clamp keeps the loop within the primary and secondary slots, whatever number is passed.
    const std::uint8_t last = std::min<std::uint8_t>(numberOfIndexes, QUELDAMaxSecondaryIndexes);
    for (std::uint8_t j = 0; j <= last; ++j) {
        TQUELDAIndexDefinition& def = indexes[j];
        std::string indexName;
        if (j == QUELDAPrimaryIndexPos) {
            // Must precede the key walk, so that an empty primary index has its default key fields
            // by then.
            CompleteAutoPrimary(def);
            indexName = "Primary";
        } else {
            def.IndexName = kvx::TrimBlanks(def.IndexName).substr(0, QUELDAMaxNameLength);
            indexName = def.IndexName;
            if (!kvx::HasValidNameStart(indexName))
                GetEngineManager().RaiseError(QUELDA_INVALIDINDEXNAME, ErrorContext(context, {.IndexName = indexName}));
            // Starts at 1 because the primary index in slot 0 has an empty name. Only slots up to
            // the last used one are compared, so leftovers above it do no harm.
            for (std::uint8_t k = 1; k <= last; ++k)
                if (k != j && rtl::SameText(kvx::TrimBlanks(indexes[k].IndexName), indexName))
                    GetEngineManager().RaiseError(QUELDA_INDEXEXISTS, ErrorContext(context, {.IndexName = indexName}));
        }
        int count = 0;
        const int sum = SumKeyFields(context, def, indexName, count, [&](std::uint16_t n) -> int {
            // The pseudo-fields are answered before the lookup, which would refuse them when they
            // are not in the field list. A key of both gives 5 + 17 = 22.
            if (n == QUELDARecordIDFieldNum)
                return 5;
            if (n == QUELDARecordHashFieldNum)
                return 17;
            const TQUELDAFieldDefinition* field = FindByNumber(fields, n);
            if (!field)
                GetEngineManager().RaiseError(
                    QUELDA_INVALIDIDXDESC,
                    ErrorContext(context, {.FieldName = std::to_string(n), .IndexName = indexName}));
            if (field->DataType == QUELDA_TYPE_BLOB)
                GetEngineManager().RaiseError(
                    QUELDA_SEARCHCOLREQD,
                    ErrorContext(context, {.FieldName = field->FieldName, .IndexName = indexName}));
            return GetFieldKeySize(*field) + 1;
        });
        // A secondary index without key fields sums to 0 and is refused here.
        if (sum < 1 || sum > maxKey)
            GetEngineManager().RaiseError(QUELDA_INVALIDKEY, ErrorContext(context, {.IndexName = indexName}));
        def.KeyFieldCount = static_cast<std::uint8_t>(count);
        // Keys that need not be unique get 4 more bytes, added after the limit test. A key of
        // RecordID and a field with key size 10 sums to 5 + 11 = 16, and its size is 16 when
        // unique, else 20.
        def.KeySize = static_cast<std::uint16_t>(sum + (def.KeyUnique ? 0 : 4));
    }

    // The full-text slot is completed on every call, whatever the number of indexes. Name, key
    // size, compression and statistics flag are overwritten; the caller decides its key fields.
    TQUELDAIndexDefinition& text = indexes[QUELDAFullTextIndexPos];
    text.IndexName = QUELDAFullTextIndexName;
    text.KeySize = QUELDAFullTextKeySize;
    text.KeyCompressionType = 3;
    text.NoKeyStatistics = true;
    int count = 0;
    // The walk serves only to check and count the fields. Its sum is dropped, as the key size is
    // fixed, and a list without fields is accepted with count 0.
    SumKeyFields(context, text, text.IndexName, count, [&](std::uint16_t n) -> int {
        const TQUELDAFieldDefinition* field = FindByNumber(fields, n);
        if (!field)
            GetEngineManager().RaiseError(
                QUELDA_INVALIDIDXDESC,
                ErrorContext(context, {.FieldName = std::to_string(n), .IndexName = text.IndexName}));
        // Memo BLOBs are allowed here, though the other indexes refuse every BLOB.
        const bool isText = field->DataType == QUELDA_TYPE_STRING ||
                            (field->DataType == QUELDA_TYPE_BLOB && field->SubType == QUELDA_SUBTYPE_MEMO);
        if (!isText)
            GetEngineManager().RaiseError(
                QUELDA_SEARCHCOLREQD,
                ErrorContext(context, {.FieldName = field->FieldName, .IndexName = text.IndexName}));
        return 0;
    });
    text.KeyFieldCount = static_cast<std::uint8_t>(count);
}

// Adds up key sizes the way the index check does, so a change to the widths or to the extra 4
// bytes belongs in both. It also completes the primary slot and recalculates the data size of the
// fields used in keys.
std::int32_t GetMaxPageSize(std::span<TQUELDAFieldDefinition> fields, std::uint8_t numberOfIndexes,
                            TQUELDAIndexSlotArray& indexes)
{
    CompleteAutoPrimary(indexes[QUELDAPrimaryIndexPos]);
    int largest = 0;
    const std::uint8_t last = std::min<std::uint8_t>(numberOfIndexes, QUELDAMaxSecondaryIndexes);
    for (std::uint8_t j = 0; j <= last; ++j) {
        const TQUELDAIndexDefinition& def = indexes[j];
        int sum = 0;
        for (std::size_t p = 0; p < QUELDAMaxKeyFields; ++p) {
            const std::uint16_t n = def.KeyFields[p];
            if (n == 0) {
                if (p + 1 == QUELDAMaxKeyFields || def.KeyFields[p + 1] == 0)
                    break;
                // A gap is stepped over, not reported: for 3, 0, 7 both fields count.
                continue;
            }
            if (n == QUELDARecordIDFieldNum) {
                sum += 5;
            } else if (n == QUELDARecordHashFieldNum) {
                sum += 17;
            } else {
                for (TQUELDAFieldDefinition& f : fields) {
                    if (f.FieldNum == n) {
                        // Recalculated because this can run before the field check, when the data
                        // size may not be set yet.
                        CalcFieldDataSize(f);
                        sum += GetFieldKeySize(f) + 1;
                        break;
                    }
                }
            }
        }
        largest = std::max(largest, sum + (def.KeyUnique ? 0 : 4));
    }
    // The widest index decides for the whole file. A key sum of 254 stays at 4,096 when unique,
    // but at 254 + 4 = 258 otherwise needs 8,192.
    if (largest <= 256)
        return 4096;
    if (largest <= 512)
        return 8192;
    return 16384;
}

bool FieldDefinitionChanged(const TQUELDAFieldDefinition& o, const TQUELDAFieldDefinition& n)
{
    // Name and offset are not compared, so renaming or moving a field is no change by itself.
    if (o.FieldNum != n.FieldNum || o.DataType != n.DataType || o.DataSize != n.DataSize ||
        o.DataDecimals != n.DataDecimals || o.Required != n.Required || o.CharCase != n.CharCase ||
        o.Compression != n.Compression)
        return true;
    // Other subtype changes do not count here; turning a plain field into an autoincrement one
    // does, but not the reverse.
    if (n.SubType == QUELDA_SUBTYPE_AUTOINC && o.SubType == 0 && n.DataType == o.DataType)
        return true;
    return !rtl::SameText(o.Default, n.Default) || !rtl::SameText(o.Minimum, n.Minimum) ||
           !rtl::SameText(o.Maximum, n.Maximum);
}

bool IndexDefinitionChanged(const TQUELDAStructureContext& context, const TQUELDAIndexDefinition& o,
                            const TQUELDAIndexDefinition& n, std::span<const TQUELDAFieldDefinition> oldFields,
                            std::span<const TQUELDAFieldDefinition> newFields)
{
    // The name is left out, so a renamed index is not rebuilt for that. Equal field counts let the
    // loop below follow the new key list alone.
    if (o.KeySize != n.KeySize || o.KeyFieldCount != n.KeyFieldCount || o.KeyCaseInsensitive != n.KeyCaseInsensitive ||
        o.KeyUnique != n.KeyUnique || o.KeyCompressionType != n.KeyCompressionType ||
        o.NoKeyStatistics != n.NoKeyStatistics)
        return true;
    // Stand for the pseudo-fields on both sides of the comparison, so for these the entry numbers
    // and the descending flags decide.
    const TQUELDAFieldDefinition recordID = MakeRecordIDField();
    const TQUELDAFieldDefinition recordHash = MakeRecordHashField();
    for (std::size_t p = 0; p < QUELDAMaxKeyFields && n.KeyFields[p] != 0; ++p) {
        const std::uint16_t oe = o.KeyFields[p];
        const std::uint16_t ne = n.KeyFields[p];
        const TQUELDAFieldDefinition* oldField = nullptr;
        const TQUELDAFieldDefinition* newField = nullptr;
        if (ne == QUELDARecordIDFieldNum || ne == QUELDARecordHashFieldNum) {
            newField = ne == QUELDARecordIDFieldNum ? &recordID : &recordHash;
            oldField = newField;
        } else {
            newField = FindByNumber(newFields, ne);
            if (!newField)
                GetEngineManager().RaiseError(QUELDA_OUTOFRANGE,
                                              ErrorContext(context, {.FieldName = std::to_string(ne)}));
            // Old entries are positions counted from 1, so entry 3 means oldFields[2]. An entry
            // out of range leaves the pointer null, which counts as changed below.
            if (oe >= 1 && oe <= oldFields.size())
                oldField = &oldFields[oe - 1];
        }
        // The old entry is a position and the new one a field number, so they agree only where the
        // old field stands at the position equal to that number. The null test must come before
        // the dereference.
        if (oe != ne || o.KeyDescendingFields[p] != n.KeyDescendingFields[p] || !oldField ||
            FieldDefinitionChanged(*oldField, *newField))
            return true;
    }
    return false;
}

// With stored fields numbered 10, 20 and 30, the key 30, 10 becomes 3, 1. Entries that match no
// stored field stay as they are. Run it once per definition, since a second run would take the
// positions for field numbers.
void MapKeyFieldsToPositions(TQUELDAIndexDefinition& def, std::span<const TQUELDAFieldDefinition> storedFields)
{
    for (std::size_t p = 0; p < QUELDAMaxKeyFields && def.KeyFields[p] != 0; ++p) {
        for (std::size_t i = 0; i < storedFields.size(); ++i) {
            if (storedFields[i].FieldNum == def.KeyFields[p]) {
                def.KeyFields[p] = static_cast<std::uint16_t>(i + 1);
                // Needed for correctness, not just speed: the entry now holds a position. With
                // stored numbers 2, 1 the entry 2 becomes 1, and going on would match the second
                // field and turn it back into 2.
                break;
            }
        }
    }
}
