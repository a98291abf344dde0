// What one read of a record can tell about its bytes without another file:
// the status byte, the record ID, and each
// stored field against what its type can hold. The checks cost one pass
// over the record's bytes; a verify (Repair.h) finds the rest. Stateless,
// any thread.
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>
#include <span>

enum class TQUELDARecordFault : std::uint8_t {
    None,
    Status,      // neither active nor a cached append
    RecordID,    // 0 or negative
    NullFlag,    // a field's flag byte other than 0 and 1
    TextLength,  // a text without its terminating zero inside the field
    TextTail,    // bytes other than zero behind a text's end
    TextByte,    // a byte the code page has no character for
    Date,        // a day number outside 1.1.0001 .. 31.12.9999
    Time,        // milliseconds outside the day
    Boolean,     // a Boolean other than 0 and 1
    Float,       // a float or timestamp that is not a finite number
    Blob,        // a negative first block number
};

struct TQUELDARecordCheck {
    TQUELDARecordFault Fault = TQUELDARecordFault::None;
    const TQUELDAFieldDefinition* Field = nullptr;   // the field at fault, if a field
    explicit operator bool() const { return Fault != TQUELDARecordFault::None; }
};

// The first fault of an active record's bytes (physicalRecordSize bytes).
TQUELDARecordCheck CheckRecordBytes(const std::uint8_t* record, std::uint16_t physicalRecordSize,
                                    std::span<const TQUELDAFieldDefinition> fields);

// The first fault of an active record's header: its status and record ID
// (what CheckRecordBytes checks before the fields).
TQUELDARecordFault CheckRecordHeader(const std::uint8_t* record, std::uint16_t physicalRecordSize);

// The first fault of one stored field's bytes.
TQUELDARecordFault CheckFieldBytes(const TQUELDAFieldDefinition& field, const std::uint8_t* record,
                                   std::uint16_t physicalRecordSize);

// Makes every field at fault null (its bytes zero); returns how many it
// cleared. The record header is left alone.
int ClearFaultyFields(std::uint8_t* record, std::uint16_t physicalRecordSize,
                      std::span<const TQUELDAFieldDefinition> fields);

// A short English name of a fault for log lines.
const char* RecordFaultName(TQUELDARecordFault fault);
