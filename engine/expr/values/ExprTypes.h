// Engine data types and the small enumerations of the expression language.
// Data type and sub-type numbers are shared by records, index keys,
// expression nodes, SQL columns and wire values; their binary value forms
// are described in ValueForms.h.
#pragma once

#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/TypeTexts.h"

#include <cstdint>

// Engine data type numbers (one byte).
enum : std::uint8_t {
    dtNone = 0,       // the type of the NULL literal
    dtString = 1,     // zero-terminated 8-bit text
    dtDate = 2,       // signed 32-bit day number, 1 January of year 1 = 1
    dtBlob = 3,       // BLOB bytes (text BLOBs zero-terminated)
    dtBoolean = 4,    // 16-bit word, 0 = false
    dtSmallInt = 5,   // signed 16-bit
    dtInteger = 6,    // signed 32-bit
    dtFloat = 7,      // IEEE double
    dtDecimal = 8,    // 34-byte BCD record
    dtBytes = 9,      // raw bytes
    dtTime = 10,      // signed 32-bit milliseconds of the day
    dtTimeStamp = 11, // double: day number x 86,400,000 + milliseconds of the day
    dtWord = 12,      // unsigned 16-bit
    dtVarBytes = 15,  // raw bytes
    dtLargeInt = 18,  // signed 64-bit
};

// Engine sub-type numbers (one byte).
enum : std::uint8_t {
    dstNone = 0,
    dstMoney = 21,
    dstMemo = 22,
    dstGraphic = 26,
    dstAutoInc = 29,
    dstFixedChar = 31,
    dstWideString = 32,
    dstGuid = 50,
};

// DataTypeValueSize, the size of a value buffer for a data type, is the
// foundation's (FieldHelpers.h).

// What a parse call accepts; TQUELDAParseOptions holds bit n for modifier n.
enum TQUELDAParseModifiers : std::uint8_t {
    pmAllowAggregates,
    pmAllowAllFields,
    pmAllowExtPredicates,
    pmAllowParameters,
    pmAllowSubSelects,
    pmAllowTableQualifier,
};

using TQUELDAParseOptions = std::uint8_t;

constexpr TQUELDAParseOptions ParseOption(TQUELDAParseModifiers m)
{
    return static_cast<TQUELDAParseOptions>(1u << m);
}
constexpr bool HasParseOption(TQUELDAParseOptions options, TQUELDAParseModifiers m)
{
    return (options & ParseOption(m)) != 0;
}
constexpr TQUELDAParseOptions WithParseOption(TQUELDAParseOptions options, TQUELDAParseModifiers m)
{
    return static_cast<TQUELDAParseOptions>(options | ParseOption(m));
}
constexpr TQUELDAParseOptions WithoutParseOption(TQUELDAParseOptions options, TQUELDAParseModifiers m)
{
    return static_cast<TQUELDAParseOptions>(options & ~ParseOption(m));
}
// The options of an expression nested in another: all-fields is dropped.
constexpr TQUELDAParseOptions InnerParseOptions(TQUELDAParseOptions options)
{
    return WithoutParseOption(options, pmAllowAllFields);
}

enum TQUELDASubSelectType : std::uint8_t { stNone, stInsertSelect, stSubSelect };

enum TQUELDAResultCalculation : std::uint8_t {
    rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcStdDev, rcStdDevSum, rcCount, rcList
};
