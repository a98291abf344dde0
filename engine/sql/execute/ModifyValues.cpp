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

} // namespace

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
    std::vector<std::uint8_t> buffer(std::max<std::size_t>({kModifyValueBytes, column.FDataSize, 64}) + 1, 0);
    std::memcpy(buffer.data(), value.Value(), std::min<std::size_t>(size, value.FValueBufferSize));
    if (value.FDataType == dtString && size == kModifyValueBytes)
        buffer[kModifyValueBytes - 1] = 0;
    if (column.FDataType != value.FDataType &&
        !ConvertFieldValue(value.FDataType, static_cast<std::uint16_t>(size), value.FDataDecimals, buffer.data(),
                           column.FDataDecimals, column.FDataSize, column.FDataType))
        ExecuteError("Internal error: type mismatch between column " + column.FFieldName + " and constant value " +
                     item.FExpressionLiteral + (Update ? " in UPDATE statement" : " in INSERT statement"));
    Writer.PutField(field, Record, buffer.data());
}
