// Locale format settings: the number, currency, date and time formats that
// apply while a table's locale is active. Locale 0 has the engine's fixed
// settings; other locales take their values from the system's locale data.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TQUELDALocaleSettings {
    std::string CurrencyString;
    std::int32_t CurrencyFormat = 0;
    std::int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    std::int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames; // Sunday first
    std::array<std::string, 7> LongDayNames;  // Sunday first
};

// The settings of a locale without user overrides. Thread-safe.
void GetDefaultLocaleSettings(std::uint32_t localeID, TQUELDALocaleSettings& localeSettings);
