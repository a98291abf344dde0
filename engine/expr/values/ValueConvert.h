// Moving a value from one engine data type to another: in place inside one
// buffer (CAST, assignments to typed targets, set operations, INSERT and
// UPDATE values, ALTER TABLE and table import/export), and constants to the
// type of the column they are compared with (filters and WHERE clauses).
// Neither conversion raises. Stateless; any thread.
#pragma once

#include <cstdint>

// Converts the value in buffer from the source type and size to the target
// type and size. The buffer must hold a full value of either type (at least
// 513 bytes whenever text is involved). Sizes are value sizes in bytes, for
// text the declared length plus one; the decimals are those of a DECIMAL
// source (for its text) and of a DECIMAL target.
// True when converted. False when a text does not read as the target type,
// a number does not fit the target (an integer target never keeps only the
// low bits of a larger value), or the pair is not supported; the buffer then
// holds the target's zero value (DATE, TIME, TIMESTAMP: 30 December 1899
// 00:00; otherwise zero bytes over the target size).
bool ConvertFieldValue(std::uint8_t sourceType, std::uint16_t sourceSize, std::uint8_t sourceDecimals,
                       void* buffer, std::uint8_t targetDecimals, std::uint16_t targetSize,
                       std::uint8_t targetType);

// Converts a numeric, Boolean or date/time constant to the target type,
// clamping numbers to the target's limits. overflow is cleared on entry and
// set when the value was clamped. For a pair without a rule the target is
// left unchanged (overflow false).
void ConvertScalarValue(std::uint8_t sourceType, const void* source, std::uint8_t targetType,
                        bool& overflow, void* target, std::uint8_t targetDecimals);

// 0 and 1 stay, any other value becomes 1.
std::uint16_t NormalizeBoolean(std::uint16_t value);
// The sign of value: -1, 0 or 1.
inline std::int32_t NormalizeCompareResult(std::int32_t value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}
