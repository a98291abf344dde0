// Auto-increment values and record IDs of new records.
#include "engine/storage/records/RecordCounters.h"

#include "engine/foundation/os/OSNumbers.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <limits>

namespace {

// Hands out auto-increment values and record IDs from counters the caller holds. Before a record
// is stored, auto-increment fields whose flag byte is 0 are filled; afterwards the advance
// functions work out the new counters. Nothing is kept here, so the caller must save what they
// return.
bool IsAutoInc(const TQUELDAFieldDefinition& field)
{
    return field.DataType == QUELDA_TYPE_INTEGER && field.SubType == QUELDA_SUBTYPE_AUTOINC && !field.ExpressionField;
}

} // namespace

void AssignAutoIncFields(std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                         std::int32_t lastAutoIncID)
{
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!IsAutoInc(field) || record[field.Offset] != 0)
            continue;
        // The value lies behind the field's flag byte, hence the + 1. The counter does not move
        // inside the loop, so two blank auto-increment fields would get the same value.
        rtl::PutLE<std::int32_t>(record + field.Offset + 1, 4, 0, IncWrap(lastAutoIncID));
        record[field.Offset] = 1;
    }
}

std::int32_t AdvanceAutoIncID(const std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                              std::int32_t lastAutoIncID)
{
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!IsAutoInc(field) || record[field.Offset] == 0)
            continue;
        const std::int32_t value = rtl::GetLE<std::int32_t>(record + field.Offset + 1, 4, 0);
        // With the counter at 10, a value of 7 leaves it at 10 and a value of 15 moves it to 15.
        lastAutoIncID = value == std::numeric_limits<std::int32_t>::max() ? value : std::max(lastAutoIncID, value);
    }
    return lastAutoIncID;
}

bool HasAutoIncFields(std::span<const TQUELDAFieldDefinition> fields)
{
    return std::any_of(fields.begin(), fields.end(), IsAutoInc);
}

std::int32_t NextRecordIDAfter(std::int32_t lastRecordID)
{
    return IncWrap(lastRecordID);
}

std::int32_t AdvanceRecordID(std::int32_t lastRecordID, std::int32_t recordID)
{
    return std::max(lastRecordID, recordID);
}
