// Engine base library: format-driven conversions of table import and export.
// A field buffer holds a zero-terminated text on one side of a conversion
// and the stored value on the other (date: 32-bit day number; time: 32-bit
// milliseconds of the day; time stamp: 64-bit float of day number ×
// 86,400,000 + milliseconds; float: 64-bit float; BCD: 34 bytes, all
// little-endian). Every routine takes the buffer's capacity and never reads
// or writes past it. Stateless apart from reading the process-wide format
// settings; any thread.
#pragma once

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Date in the order of Format's D, M and Y letters, separated by Format's
// first other character; two-digit years through the settings' window.
// "'%s' is not a valid date".
rtl::TDateTime StrToDateFormat(std::string_view Text, std::string_view Format);
// Time in the order of Format's H, M (or N), S and Z letters; an AM/PM
// marker in Format reads a 12-hour clock. "'%s' is not a valid time".
rtl::TDateTime StrToTimeFormat(std::string_view Text, std::string_view Format);
// Date part, first space, time part. "'%s' is not a valid date and time".
rtl::TDateTime StrToDateTimeFormat(std::string_view Text, std::string_view DateFormat,
                                   std::string_view TimeFormat);

// The platform's reading under the current settings (short date format,
// long time format) would succeed.
bool IsDateText(std::string_view Text);
bool IsTimeText(std::string_view Text);
bool IsDateTimeText(std::string_view Text);

// Numbers with DecimalChar as the decimal separator. The readers raise
// rtl::EConvertError on bad text.
double StrToFloatSep(std::string_view Text, char DecimalChar);
rtl::Currency StrToCurrSep(std::string_view Text, char DecimalChar);
std::string FloatToStrSep(double Value, char DecimalChar);
std::string CurrToStrSep(rtl::Currency Value, char DecimalChar);

// Engine text in Buffer to the stored date (2), time (10) or time stamp
// (11). Other types: true, buffer unchanged. False on bad text, with the
// value of date-time 0 stored.
bool EngineTextToDateTimeField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType);
// The same with StrToDateFormat / StrToTimeFormat / StrToDateTimeFormat.
bool FormatTextToDateTimeField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                               std::string_view DateFormat, std::string_view TimeFormat);
// Stored date (DateFormat), time (TimeFormat) or time stamp (DateFormat,
// space, TimeFormat) to its text in Buffer. False, with an empty text, when
// the text does not fit. Other types: true, buffer unchanged.
bool DateTimeFieldToFormatText(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                               std::string_view DateFormat, std::string_view TimeFormat);
// Text to a stored float (7) or BCD with Decimals places (8); false, with
// the number 0 stored, on bad text or a value the BCD cannot hold.
// Other types: true, buffer unchanged.
bool FormatTextToNumberField(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                             int Decimals, char DecimalChar);
// Stored float (7) or BCD (8) to its text; false, with an empty text, on a
// malformed BCD or a text that does not fit. Other types: true, unchanged.
bool NumberFieldToFormatText(void* Buffer, std::size_t BufferSize, std::uint8_t DataType,
                             char DecimalChar);
