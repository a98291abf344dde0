// The record hash over a record's field area.
#include "engine/storage/records/RecordHash.h"

#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordBuffer.h"

#include <cstring>

std::span<const std::uint8_t> RecordHashBytes(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                                              std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                                              std::vector<std::uint8_t>& hashRecord)
{
    if (physicalRecordSize <= QUELDARecordHeaderSize)
        return {record, 0};
    const std::uint32_t count = physicalRecordSize - QUELDARecordHeaderSize;
    if (!maskFields)
        return {record + QUELDARecordHeaderSize, count};
    hashRecord.assign(physicalRecordSize, 0);
    for (const TQUELDAFieldDefinition& field : fields) {
        if (field.ExpressionField || kvx::IsPseudoField(field) || field.DataType == QUELDA_TYPE_BLOB || field.Hidden)
            continue;
        const std::size_t end = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
        if (field.Offset < QUELDARecordHeaderSize || end > physicalRecordSize)
            continue;
        std::memcpy(hashRecord.data() + field.Offset, record + field.Offset, field.DataSize + 1u);
    }
    return {hashRecord.data() + QUELDARecordHeaderSize, count};
}

TMD5Digest CalcRecordHash(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                          std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                          std::vector<std::uint8_t>& hashRecord)
{
    const std::span<const std::uint8_t> bytes =
        RecordHashBytes(record, physicalRecordSize, fields, maskFields, hashRecord);
    return MD5Buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
