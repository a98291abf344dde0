// Writing the evaluated values of INSERT and UPDATE into the target record:
// NULL, BLOB and memo values, and the conversion of every other value to
// its column's type before the record writer puts it.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/values/ValueConvert.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The most bytes of a value that are converted and put.
constexpr std::size_t kModifyValueBytes = 513;

// The work buffer's size for a value of a column of this size.
std::size_t ModifyValueBufferSize(std::uint16_t ColumnSize)
{
    return std::max<std::size_t>({kModifyValueBytes, ColumnSize, 64}) + 1;
}

} // namespace

const TQUELDAFieldDefinition* TQUELDAQueryManager::InsertSelectResultField(TQUELDAQueryManager& Select,
                                                                           std::int32_t Index) const
{
    const TQUELDAUpdateField& column = *FUpdateFields[Index];
    const TQUELDAExprToken& value = *FUpdateValues[Index]->FExpressionTokens;
    TQUELDACursor* result = Select.ResultCursor();
    if (result == nullptr || result->IsRemote() || value.FTokenType != etFIELD || value.FSourceObject != &Select ||
        value.FLeftExpToken || value.FRightExpToken || value.ArgumentCount() != 0 || value.FIsParameter ||
        column.FDataType == dtBlob || value.FDataType != column.FDataType)
        return nullptr;
    const TQUELDAFieldDefinition* field = result->GetPhysicalFieldDefinitionByNumber(value.FFieldNumber);
    if (field == nullptr || field->DataType == QUELDA_TYPE_BLOB || field->DataSize == 0)
        return nullptr;
    return field;
}

void TQUELDAQueryManager::WriteResultFieldValue(std::int32_t Index, const TQUELDAFieldDefinition& Field,
                                                const std::uint8_t* Row, TQUELDARecordWriter& Writer,
                                                std::uint8_t* Record)
{
    // The column's value is the field's bytes (a text's last byte zero);
    // of the same type it is put unconverted, at most 513 bytes of it, as
    // WriteUpdateValue puts it.
    const TQUELDAUpdateField& column = *FUpdateFields[Index];
    if (Row[Field.Offset] == 0) {
        Writer.PutField(column.FFieldNum, Record, nullptr);
        return;
    }
    // A field of the column's own type and size is put from the row itself:
    // the writer reads at most the column's bytes (of a text, those before
    // its last byte), which are the very bytes the copy below would hold.
    if (Field.DataType == column.FDataType && Field.DataSize == column.FDataSize &&
        Field.DataSize <= kModifyValueBytes) {
        Writer.PutField(column.FFieldNum, Record, Row + Field.Offset + 1);
        return;
    }
    const std::size_t size = std::min<std::size_t>(Field.DataSize, kModifyValueBytes);
    std::vector<std::uint8_t>& buffer = FModifyValueWork;
    const std::size_t bufferSize = ModifyValueBufferSize(column.FDataSize);
    if (buffer.size() < bufferSize)
        buffer.resize(bufferSize);
    std::memcpy(buffer.data(), Row + Field.Offset + 1, size);
    // The writer reads at most the column's bytes of the value: only those
    // after the field's are zeroed (not the whole work buffer, for every
    // column of every row).
    const std::size_t read = std::min<std::size_t>(bufferSize, column.FDataSize + 1u);
    if (size < read)
        std::memset(buffer.data() + size, 0, read - size);
    if (Field.DataType == QUELDA_TYPE_STRING && Field.DataSize <= size)
        buffer[Field.DataSize - 1u] = 0;
    if (column.FDataType == dtString && size == kModifyValueBytes)
        buffer[kModifyValueBytes - 1] = 0;
    Writer.PutField(column.FFieldNum, Record, buffer.data());
}

void TQUELDAQueryManager::WriteUpdateValue(std::int32_t Index, TQUELDACursor& Target, TQUELDARecordWriter& Writer,
                                           std::uint8_t* Record, bool Update)
{
    const TQUELDAUpdateField& column = *FUpdateFields[Index];
    const TQUELDAUpdateValue& item = *FUpdateValues[Index];
    TQUELDAExprToken& value = *item.FExpressionTokens;
    const std::uint16_t field = column.FFieldNum;

    if (column.FDataType == dtBlob) {
        if (value.FIsNull && !Update) {
            Writer.PutField(field, Record, nullptr);
            return;
        }
        std::uint32_t size = 0;
        Target.OpenBlob(field, Record, TQUELDACursor::BlobModeReadWrite, false, false, size);
        Target.TruncateBlob(field, Record, 0, false);
        if (value.FIsNull)
            return;
        std::int32_t bytes = value.FDataSize;
        if (value.FDataType == dtString || (value.FDataType == dtBlob && value.FSubType == dstMemo))
            bytes = std::max(bytes - 1, 0);
        if (value.FDataType == dtString)
            bytes = std::min<std::int32_t>(bytes, static_cast<std::int32_t>(value.ValueAsString().size()));
        bytes = std::min(bytes, value.FValueBufferSize);
        if (bytes > 0)
            Target.PutBlob(field, Record, 0, value.Value(), static_cast<std::uint32_t>(bytes), false);
        return;
    }
    if (value.FIsNull) {
        Writer.PutField(field, Record, nullptr);
        return;
    }

    // The work buffer holds the value (at most 513 bytes; a longer text is
    // cut with its terminator kept) and whatever the conversion makes of it.
    const std::size_t size = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(value.FDataSize, 0)), kModifyValueBytes);
    std::vector<std::uint8_t>& buffer = FModifyValueWork;
    const std::size_t bufferSize = ModifyValueBufferSize(column.FDataSize);
    const std::size_t copied = std::min<std::size_t>(size, value.FValueBufferSize);
    if (column.FDataType == value.FDataType) {
        // Put unconverted: the writer reads at most the column's bytes of
        // the value (of a text, those before its zero or its last byte).
        // Where the value's own bytes hold all it reads, it reads them
        // there; else only the work buffer's bytes past the copied ones are
        // zeroed (not the whole buffer, for every column of every row).
        const std::uint8_t* bytes = static_cast<const TQUELDAExprToken&>(value).Value();
        const std::size_t textRead = column.FDataSize > 0 ? column.FDataSize - 1u : 0u;
        const bool whole = column.FDataType == dtString
                               ? std::memchr(bytes, 0, std::min<std::size_t>(copied, textRead)) != nullptr
                               : copied >= column.FDataSize;
        if (whole) {
            Writer.PutField(field, Record, bytes);
            return;
        }
        if (buffer.size() < bufferSize)
            buffer.resize(bufferSize);
        std::memcpy(buffer.data(), value.Value(), copied);
        const std::size_t read = std::min<std::size_t>(bufferSize, column.FDataSize + 1u);
        if (copied < read)
            std::memset(buffer.data() + copied, 0, read - copied);
    } else {
        // The conversion may read and write the whole buffer.
        buffer.assign(bufferSize, 0);
        std::memcpy(buffer.data(), value.Value(), copied);
    }
    if (value.FDataType == dtString && size == kModifyValueBytes)
        buffer[kModifyValueBytes - 1] = 0;
    if (column.FDataType != value.FDataType &&
        !ConvertFieldValue(value.FDataType, static_cast<std::uint16_t>(size), value.FDataDecimals, buffer.data(),
                           column.FDataDecimals, column.FDataSize, column.FDataType))
        ExecuteError("Internal error: type mismatch between column " + column.FFieldName + " and constant value " +
                     item.FExpressionLiteral + (Update ? " in UPDATE statement" : " in INSERT statement"));
    Writer.PutField(field, Record, buffer.data());
}
