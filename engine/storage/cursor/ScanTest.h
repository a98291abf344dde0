// A scan's question about a record before the record is copied out (the
// statement's WHERE on one table), and what the step made of it
// (TQUELDACursor::GetNextRecordTested).
#pragma once

#include <cstdint>
#include <functional>

// Asked with the record's bytes where the cursor read them. A field it
// reads is checked before its bytes are used (the column supplier asks
// TQUELDACursor::IsRecordUnderTest and calls CheckTestedField).
using TQUELDAScanTest = std::function<bool(const std::uint8_t* record)>;

enum class TQUELDAScanVerdict : std::uint8_t {
    Untested,   // read, checked and copied out as GetNextRecord does; the test was not asked
    Accepted,   // the test took it: checked whole and copied out
    Rejected,   // the test refused it: the cursor stands on it, nothing copied out
};
