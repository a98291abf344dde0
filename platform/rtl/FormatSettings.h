// Runtime stand-ins: the process-wide format settings that the platform's
// number and date-time texts use (decimal separator, date order, two-digit
// year window). The program sets them once at start-up, before any engine
// thread runs; afterwards they are only read. The engine's own text forms do
// not depend on them.
#pragma once

#include <string>

namespace rtl {

struct TFormatSettings {
    char DecimalSeparator = ',';
    char DateSeparator = '.';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "dd.mm.yyyy";
    std::string LongTimeFormat = "hh:mm:ss";
    // Two-digit years are read within this many years before today; 0 reads
    // them in the current century.
    int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings (German defaults).
TFormatSettings& FormatSettings();

} // namespace rtl
