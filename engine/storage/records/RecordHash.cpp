// The record hash over a record's field area.
#include "engine/storage/records/RecordHash.h"

#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether a field's bytes are part of the masked record.
bool RecordHashKeepsField(const TQUELDAFieldDefinition& field, std::uint16_t physicalRecordSize)
{
    if (field.ExpressionField || kvx::IsPseudoField(field) || field.DataType == QUELDA_TYPE_BLOB || field.Hidden)
        return false;
    const std::size_t end = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
    return field.Offset >= QUELDARecordHeaderSize && end <= physicalRecordSize;
}

// Adds `count` zero bytes to the digest.
void RecordHashAddZeros(TMD5Context& context, std::size_t count)
{
    static constexpr std::uint8_t zeros[256] = {};
    for (; count > 0;) {
        const std::size_t n = std::min(count, sizeof zeros);
        MD5Update(context, zeros, static_cast<std::uint32_t>(n));
        count -= n;
    }
}

// The digest of the masked record without making it: the kept fields'
// bytes and zeros between them, in one pass. False (and nothing digested)
// where the kept fields do not follow each other in offset order; the
// caller then digests the masked copy.
bool RecordHashMaskedInPlace(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                             std::span<const TQUELDAFieldDefinition> fields, TMD5Digest& digest)
{
    std::size_t at = QUELDARecordHeaderSize;
    for (const TQUELDAFieldDefinition& field : fields)
        if (RecordHashKeepsField(field, physicalRecordSize)) {
            if (field.Offset < at)
                return false;
            at = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
        }
    TMD5Context context;
    MD5Init(context);
    at = QUELDARecordHeaderSize;
    for (const TQUELDAFieldDefinition& field : fields) {
        if (!RecordHashKeepsField(field, physicalRecordSize))
            continue;
        RecordHashAddZeros(context, field.Offset - at);
        MD5Update(context, record + field.Offset, field.DataSize + 1u);
        at = static_cast<std::size_t>(field.Offset) + field.DataSize + 1u;
    }
    RecordHashAddZeros(context, physicalRecordSize - at);
    digest = MD5Final(context);
    return true;
}

} // namespace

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
        if (!RecordHashKeepsField(field, physicalRecordSize))
            continue;
        std::memcpy(hashRecord.data() + field.Offset, record + field.Offset, field.DataSize + 1u);
    }
    return {hashRecord.data() + QUELDARecordHeaderSize, count};
}

TMD5Digest CalcRecordHash(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                          std::span<const TQUELDAFieldDefinition> fields, bool maskFields,
                          std::vector<std::uint8_t>& hashRecord)
{
    if (maskFields && physicalRecordSize > QUELDARecordHeaderSize) {
        TMD5Digest digest;
        if (RecordHashMaskedInPlace(record, physicalRecordSize, fields, digest))
            return digest;
    }
    const std::span<const std::uint8_t> bytes =
        RecordHashBytes(record, physicalRecordSize, fields, maskFields, hashRecord);
    return MD5Buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
