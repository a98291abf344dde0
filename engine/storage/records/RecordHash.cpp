// The record hash over a record's field area.
#include "engine/storage/records/RecordHash.h"

#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordBuffer.h"

#include <cstring>

namespace {

// Whether a field's bytes are part of the masked record.
bool RecordHashKeepsField(const TQUELDAFieldDefinition& field, std::uint16_t physicalRecordSize)
{
    if (field.ExpressionField || kvx::IsPseudoField(field) || field.DataType == QUELDA_TYPE_BLOB || field.Hidden)
        return false;
    // The flag byte and DataSize value bytes make up a field: at offset 25 with a DataSize of 4 it
    // ends before 30, where the next field may begin.
    const std::size_t end = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
    return field.Offset >= QUELDARecordHeaderSize && end <= physicalRecordSize;
}

// Whether the kept fields follow each other in offset order without
// overlapping (every table's layout).
bool RecordHashKeptInOrder(std::uint16_t physicalRecordSize, std::span<const TQUELDAFieldDefinition> fields)
{
    std::size_t at = QUELDARecordHeaderSize;
    for (const TQUELDAFieldDefinition& field : fields)
        if (RecordHashKeepsField(field, physicalRecordSize)) {
            // A field that starts before the end of the one before would let the single pass in
            // RecordHashBytes zero bytes it has to keep, so such a layout takes the field-by-field
            // copy.
            if (field.Offset < at)
                return false;
            at = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
        }
    return true;
}

} // namespace

std::span<const std::uint8_t> RecordHashBytes(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                                              std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                                              std::vector<std::uint8_t>& hashRecord)
{
    // A record with no bytes behind its header gives an empty span; without this test the
    // subtraction below could wrap to a huge count.
    if (physicalRecordSize <= QUELDARecordHeaderSize)
        return {record, 0};
    const std::uint32_t count = physicalRecordSize - QUELDARecordHeaderSize;
    // This span points into the caller's record and leaves hashRecord untouched, so it follows
    // later changes of the record.
    if (!maskFields)
        return {record + QUELDARecordHeaderSize, count};
    if (RecordHashKeptInOrder(physicalRecordSize, fields)) {
        // The field area copied whole, then zeros wherever no kept field
        // lies (BLOB references, hidden fields, gaps): one copy, and only
        // the masked bytes written twice.
        hashRecord.resize(physicalRecordSize);
        // The header part of hashRecord may hold bytes of an earlier use; the returned span starts
        // behind it.
        std::memcpy(hashRecord.data() + QUELDARecordHeaderSize, record + QUELDARecordHeaderSize, count);
        std::size_t at = QUELDARecordHeaderSize;
        for (const TQUELDAFieldDefinition& field : fields) {
            if (!RecordHashKeepsField(field, physicalRecordSize))
                continue;
            // With kept fields at 25 to 29 and 40 to 44, the bytes 30 to 39 are zeroed here.
            if (field.Offset > at)
                std::memset(hashRecord.data() + at, 0, field.Offset - at);
            at = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
        }
        // What lies behind the last kept field, or the whole area if none is kept.
        if (physicalRecordSize > at)
            std::memset(hashRecord.data() + at, 0, physicalRecordSize - at);
        return {hashRecord.data() + QUELDARecordHeaderSize, count};
    }
    // Starts from zeros and copies field by field, so the order of the fields does not matter. For
    // an ordered layout it would give the same bytes as the pass above.
    hashRecord.assign(physicalRecordSize, 0);
    for (const TQUELDAFieldDefinition& field : fields)
        if (RecordHashKeepsField(field, physicalRecordSize))
            std::memcpy(hashRecord.data() + field.Offset, record + field.Offset, field.DataSize + 1u);
    return {hashRecord.data() + QUELDARecordHeaderSize, count};
}

TMD5Digest CalcRecordHash(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                          std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                          std::vector<std::uint8_t>& hashRecord)
{
    // The buffer comes from the caller so that a run over many records can reuse its memory.
    const std::span<const std::uint8_t> bytes =
        RecordHashBytes(record, physicalRecordSize, fields, maskFields, hashRecord);
    return MD5Buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
