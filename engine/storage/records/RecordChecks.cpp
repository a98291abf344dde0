// The record checks of one read: header and field bytes against what the
// writers store (FieldAccess.cpp: a text is followed by zeros up to the
// field's end, a Boolean is 0 or 1, a null field's flag is 0).
#include "engine/storage/records/RecordChecks.h"

#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordBuffer.h"
#include "platform/rtl/ByteIO.h"

#include <cmath>
#include <cstring>

namespace {

// Day numbers of 1.1.0001 and 31.12.9999; milliseconds of a day.
constexpr std::int32_t RecordCheckFirstDay = 1;
constexpr std::int32_t RecordCheckLastDay = 3652059;
constexpr std::int32_t RecordCheckDayMSecs = 86400000;

// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D: no character of Windows-1252.
bool RecordCheckUndefinedByte(std::uint8_t b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// Whether [p, end) holds one of the undefined bytes; the bytes up to
// `limit` (the field's end, at or behind `end`) may be read. All of them
// have the high bit set: eight bytes without it are passed at once (most
// texts are plain ASCII), also the text's last few where the field holds
// eight bytes from there on; the others are looked at one by one.
bool RecordCheckHasUndefinedByte(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t* limit)
{
    constexpr std::uint64_t highBits = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if ((word & highBits) == 0)
            continue;
        for (int i = 0; i < 8; ++i)
            if (RecordCheckUndefinedByte(p[i]))
                return true;
    }
    if (p == end)
        return false;
    if (limit - p >= 8) {
        // The text's last bytes with its terminator and the start of its
        // tail, whose bytes are zeros where the record is sound.
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if ((word & highBits) == 0)
            return false;
    }
    for (; p < end; ++p)
        if (RecordCheckUndefinedByte(*p))
            return true;
    return false;
}

TQUELDARecordFault RecordCheckText(const TQUELDAFieldDefinition& field, const std::uint8_t* value)
{
    if (field.SubType == QUELDA_SUBTYPE_WIDESTRING || field.DataSize == 0)
        return TQUELDARecordFault::None;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(value, 0, field.DataSize));
    if (end == nullptr)
        return TQUELDARecordFault::TextLength;
    if (RecordCheckHasUndefinedByte(value, end, value + field.DataSize))
        return TQUELDARecordFault::TextByte;
    // The tail from the terminating zero on is all zeros exactly when each
    // of its bytes equals the next one.
    const std::size_t tail = static_cast<std::size_t>(value + field.DataSize - end);
    if (tail > 1 && std::memcmp(end, end + 1, tail - 1) != 0)
        return TQUELDARecordFault::TextTail;
    return TQUELDARecordFault::None;
}

} // namespace

TQUELDARecordFault CheckFieldBytes(const TQUELDAFieldDefinition& field, const std::uint8_t* record,
                                   std::uint16_t physicalRecordSize)
{
    if (field.ExpressionField || kvx::IsPseudoField(field))
        return TQUELDARecordFault::None;
    if (static_cast<std::size_t>(field.Offset) + field.DataSize + 1u > physicalRecordSize ||
        field.Offset < QUELDARecordHeaderSize)
        return TQUELDARecordFault::None;
    const std::uint8_t flag = record[field.Offset];
    if (flag > 1)
        return TQUELDARecordFault::NullFlag;
    const std::uint8_t* value = record + field.Offset + 1;
    if (field.DataType == QUELDA_TYPE_STRING)
        return RecordCheckText(field, value);   // a null text is all zeros as well
    if (flag == 0)
        return TQUELDARecordFault::None;
    switch (field.DataType) {
    case QUELDA_TYPE_DATE: {
        const std::int32_t day = rtl::GetLE<std::int32_t>(value, 4, 0);
        return day < RecordCheckFirstDay || day > RecordCheckLastDay ? TQUELDARecordFault::Date
                                                                     : TQUELDARecordFault::None;
    }
    case QUELDA_TYPE_TIME: {
        const std::int32_t ms = rtl::GetLE<std::int32_t>(value, 4, 0);
        return ms < 0 || ms >= RecordCheckDayMSecs ? TQUELDARecordFault::Time : TQUELDARecordFault::None;
    }
    case QUELDA_TYPE_BOOLEAN:
        return value[0] > 1 || (field.DataSize > 1 && value[1] != 0) ? TQUELDARecordFault::Boolean
                                                                     : TQUELDARecordFault::None;
    case QUELDA_TYPE_FLOAT:
    case QUELDA_TYPE_TIMESTAMP: {
        double d = 0;
        std::memcpy(&d, value, sizeof d);
        return std::isfinite(d) ? TQUELDARecordFault::None : TQUELDARecordFault::Float;
    }
    case QUELDA_TYPE_BLOB:
        return rtl::GetLE<std::int32_t>(value, 4, 0) < 0 ? TQUELDARecordFault::Blob : TQUELDARecordFault::None;
    default:
        return TQUELDARecordFault::None;
    }
}

TQUELDARecordFault CheckRecordHeader(const std::uint8_t* record, std::uint16_t physicalRecordSize)
{
    if (physicalRecordSize < QUELDARecordHeaderSize)
        return TQUELDARecordFault::None;
    if (record[0] != QUELDA_RECACTIVE && record[0] != QUELDA_RECCACHEDAPPEND)
        return TQUELDARecordFault::Status;
    // An ID above the table's counter is not refused: the counter wraps
    // from the largest integer to 1, and older records keep their IDs. The
    // little-endian ID is 0 or below: all bytes zero or the sign bit set.
    const std::uint8_t* id = record + 5;
    if ((id[3] & 0x80) != 0 || (id[0] | id[1] | id[2] | id[3]) == 0)
        return TQUELDARecordFault::RecordID;
    return TQUELDARecordFault::None;
}

TQUELDARecordCheck CheckRecordBytes(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                                    std::span<const TQUELDAFieldDefinition> fields)
{
    if (physicalRecordSize < QUELDARecordHeaderSize)
        return {};
    if (const TQUELDARecordFault fault = CheckRecordHeader(record, physicalRecordSize);
        fault != TQUELDARecordFault::None)
        return {fault, nullptr};
    for (const TQUELDAFieldDefinition& field : fields)
        if (const TQUELDARecordFault fault = CheckFieldBytes(field, record, physicalRecordSize);
            fault != TQUELDARecordFault::None)
            return {fault, &field};
    return {};
}

int ClearFaultyFields(std::uint8_t* record, std::uint16_t physicalRecordSize,
                      std::span<const TQUELDAFieldDefinition> fields)
{
    int cleared = 0;
    for (const TQUELDAFieldDefinition& field : fields) {
        if (CheckFieldBytes(field, record, physicalRecordSize) == TQUELDARecordFault::None)
            continue;
        std::memset(record + field.Offset, 0, field.DataSize + 1u);
        ++cleared;
    }
    return cleared;
}

const char* RecordFaultName(TQUELDARecordFault fault)
{
    switch (fault) {
    case TQUELDARecordFault::None: return "none";
    case TQUELDARecordFault::Status: return "record status";
    case TQUELDARecordFault::RecordID: return "record ID";
    case TQUELDARecordFault::NullFlag: return "null flag";
    case TQUELDARecordFault::TextLength: return "text without end";
    case TQUELDARecordFault::TextTail: return "bytes behind a text";
    case TQUELDARecordFault::TextByte: return "byte outside the code page";
    case TQUELDARecordFault::Date: return "date out of range";
    case TQUELDARecordFault::Time: return "time out of range";
    case TQUELDARecordFault::Boolean: return "Boolean out of range";
    case TQUELDARecordFault::Float: return "number not finite";
    case TQUELDARecordFault::Blob: return "BLOB reference";
    }
    return "unknown";
}
