// Auto-increment values and record IDs of new records: assigned from the
// table's counters before a record is stored, and the counters advanced
// from the record once it is stored. Stateless, any thread.
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>
#include <span>

// Gives every blank auto-increment field (integer, sub-type 29) the value
// after lastAutoIncID (2,147,483,647 is followed by 1); a field holding a
// value keeps it.
void AssignAutoIncFields(std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                         std::int32_t lastAutoIncID);
// The counter after storing `record`: the field's value when it is
// 2,147,483,647, else the larger of the counter and the value.
std::int32_t AdvanceAutoIncID(const std::uint8_t* record, std::span<const TQUELDAFieldDefinition> fields,
                              std::int32_t lastAutoIncID);
bool HasAutoIncFields(std::span<const TQUELDAFieldDefinition> fields);

// The record ID a new record gets after lastRecordID (wrapping to 1), and
// the counter after storing a record with recordID.
std::int32_t NextRecordIDAfter(std::int32_t lastRecordID);
std::int32_t AdvanceRecordID(std::int32_t lastRecordID, std::int32_t recordID);
