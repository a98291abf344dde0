// The cursor's side of filter expressions: binding field names to stored
// fields and reading field values of a record for the evaluator.
#include "engine/storage/filters/FilterLink.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/tablefiles/DataFile.h"

#include <cstring>

// Binds field tokens of a filter to the cursor's physical fields and later fills those tokens from
// raw record buffers. Binding leaves the field number in the token, and reading uses that number
// to find the definition again, so a token has to be bound before its value is read. The
// definitions are kept in a list that is dropped when the data file or its definitions version
// changes. Plain values are copied from the record, BLOB values through a BLOB opened for the one
// read. Text searches and the other requests go straight to the cursor.
bool TQUELDACursorExprLink::VerifyField(TQUELDAExprToken& field)
{
    if (!FCursor.FieldExists(field.FFieldName))
        return false;
    const TQUELDAFieldDefinition* def = FCursor.GetPhysicalFieldDefinitionForFieldName(field.FFieldName);
    if (def == nullptr || def->FieldNum == 0)
        return false;
    field.FFieldNumber = def->FieldNum;
    field.FDataType = def->DataType;
    field.FSubType = def->SubType;
    field.SetDataSize(def->DataSize);
    field.FDataDecimals = def->DataDecimals;
    field.FDataSource = this;
    return true;
}

const TQUELDAFieldDefinition* TQUELDACursorExprLink::StoredField(std::uint16_t fieldNumber)
{
    const TQUELDADataFile& file = FCursor.TableManager()->DataFile();
    // The kept pointers hold for one data file at one definitions version, so a change of either
    // empties the list before an entry is used.
    if (&file != FStoredFieldsFile || file.DefinitionsVersion() != FStoredFieldsVersion) {
        FStoredFields.clear();
        FStoredFieldsFile = &file;
        FStoredFieldsVersion = file.DefinitionsVersion();
    }
    if (fieldNumber < FStoredFields.size()) {
        const TQUELDAFieldDefinition* kept = FStoredFields[fieldNumber];
        if (kept != nullptr && kept->FieldNum == fieldNumber)
            return kept;
    }
    const TQUELDAFieldDefinition* def = FCursor.GetPhysicalFieldDefinitionByNumber(fieldNumber);
    // Slots are indexed by field number: field 7 in an empty list makes eight slots, and 0 to 6
    // stay null until they are looked up.
    if (fieldNumber >= FStoredFields.size())
        FStoredFields.resize(static_cast<std::size_t>(fieldNumber) + 1u, nullptr);
    FStoredFields[fieldNumber] = def;
    return def;
}

void TQUELDACursorExprLink::GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field)
{
    if (field.FDataSource == nullptr)
        field.FDataSource = this;
    auto* record = static_cast<std::uint8_t*>(const_cast<void*>(recordBuffer));
    const TQUELDAFieldDefinition* def = StoredField(field.FFieldNumber);
    if (FCursor.IsRecordUnderTest(record))
        FCursor.CheckTestedField(*def);
    // A stored field starts with a flag byte at Offset, 0 for blank, and its data begin at Offset
    // + 1.
    const bool blank = record[def->Offset] == 0;
    field.FIsNull = blank;
    if (def->DataType == QUELDA_TYPE_BLOB) {
        const bool memo = def->SubType == QUELDA_SUBTYPE_MEMO;
        if (blank) {
            // NULL whatever it holds: the value of a BLOB read empty,
            // without opening it.
            const std::int32_t length = memo ? 1 : 0;
            field.SetValueBufferSize(1);
            field.FDataSize = length;
            field.Value()[0] = 0;
            return;
        }
        // The value is read whole through a BLOB opened on a copy of the
        // record, so the caller's buffer keeps its reference.
        std::vector<std::uint8_t> copy(record, record + FCursor.RecordSize());
        std::uint32_t size = 0;
        FCursor.OpenBlob(def->FieldNum, copy.data(), TQUELDACursor::BlobModeRead, true, true, size);
        std::string bytes(size, '\0');
        std::uint32_t got = 0;
        try {
            FCursor.GetBlob(def->FieldNum, copy.data(), 0, bytes.data(), size, got, true);
        } catch (...) {
            // The BLOB is freed on a failed read too, with the same copy it was opened on, before
            // the exception goes on.
            FCursor.FreeBlob(def->FieldNum, copy.data(), true, true);
            throw;
        }
        FCursor.FreeBlob(def->FieldNum, copy.data(), true, true);
        // A memo's length counts a closing zero byte: 5 bytes read give 6 for a memo and 5 for
        // other BLOBs. The clearing below supplies that byte, so it must come before the copy.
        const auto length = static_cast<std::int32_t>(got + (memo ? 1 : 0));
        // An empty BLOB still gets a (zeroed) byte of buffer.
        field.SetValueBufferSize(std::max(length, 1));
        field.FDataSize = length;
        std::memset(field.Value(), 0, static_cast<std::size_t>(std::max(length, 1)));
        if (got > 0)
            std::memcpy(field.Value(), bytes.data(), got);
        // A BLOB without content is blank (NULL), also when it was written
        // empty.
        field.FIsNull = blank || got == 0;
        return;
    }
    if (field.FDataSize != def->DataSize)
        field.SetDataSize(def->DataSize);
    std::memcpy(field.Value(), record + def->Offset + 1, def->DataSize);
    // The last byte of a string is forced to zero, so a field with a DataSize of 20 yields at most
    // 19 characters.
    if (def->DataType == QUELDA_TYPE_STRING)
        field.Value()[def->DataSize - 1] = 0;
}

bool TQUELDACursorExprLink::TextSearch(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                                       std::int32_t valueLength, const char* words, std::int32_t wordsLength)
{
    // The cursor takes the words before the value, the reverse of this method's order; TextOccurs
    // swaps them in the same way.
    return FCursor.TextSearch(fieldNumber, fieldName, words, wordsLength, value, valueLength);
}

std::int32_t TQUELDACursorExprLink::TextOccurs(std::uint16_t fieldNumber, const std::string& fieldName,
                                               const char* value, std::int32_t valueLength, const char* words,
                                               std::int32_t wordsLength)
{
    return FCursor.TextOccurs(fieldNumber, fieldName, words, wordsLength, value, valueLength);
}

std::int32_t TQUELDACursorExprLink::LastAutoIncID()
{
    return FCursor.LastAutoIncID();
}

std::string TQUELDACursorExprLink::SourceTableName()
{
    return FCursor.TableName();
}
