// Runtime stand-ins: the process-wide format settings, the program's one
// record of them: the platform's number and date-time texts, the engine's
// format-driven conversions and the window side's date texts all read it.
// The program sets them once at start-up, before any engine thread runs;
// afterwards they are only read. The engine's own text forms do not depend
// on them.
#pragma once

#include <string>

namespace rtl {

struct TFormatSettings {
    std::string CurrencyString = "\x80"; // Windows-1252 bytes
    char ThousandSeparator = '.';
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
