// Engine base library: the SQL rounding functions (TRUNC/TRUNCATE, ROUND)
// on floats and currency values, the currency/BCD conversions of DECIMAL
// values, the decimal form of old tables and the millisecond components of
// the *FROMMSECS functions. Stateless, any thread.
#pragma once

#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"

#include <cstdint>

// X truncated toward zero to N decimals (N capped at 20); 0 for 0.
double TruncToDecimals(std::uint8_t N, double X);
// X rounded to N decimals (N capped at 20), halves away from zero.
double RoundToDecimals(std::uint8_t N, double X);

// C truncated toward zero / rounded half away from zero to N decimals
// (N capped at 4). Raises rtl::EConvertError when rounding away from zero
// leaves the currency range.
rtl::Currency TruncCurrencyToDecimals(std::uint8_t N, rtl::Currency C);
rtl::Currency RoundCurrencyToDecimals(std::uint8_t N, rtl::Currency C);

// Zero-fills BCD, then writes C with precision 32 and Decimals places;
// false (BCD left zero-filled) when the value does not fit.
bool CurrencyToBCD(int Decimals, rtl::TBcd& BCD, rtl::Currency C);
// 0 for a BCD of precision 0. Raises rtl::EConvertError ("Invalid BCD
// value") for a malformed record or a value outside the currency range.
rtl::Currency BCDToCurrency(const rtl::TBcd& BCD);

// Old tables stored a decimal as an integer whose last decimal digit is the
// number of decimals: 12342 is 12.34, 52 is 0.05. Raises rtl::EConvertError
// when the value is outside the currency range.
rtl::Currency OldDecimalToCurrency(std::int64_t V);

// Components of a millisecond count (a year is 365 days), each taken from
// what the larger units leave; truncating toward zero.
std::int64_t MSecsYears(std::int64_t Ms);
std::int64_t MSecsDays(std::int64_t Ms);
std::int64_t MSecsHours(std::int64_t Ms);
std::int64_t MSecsMinutes(std::int64_t Ms);
std::int64_t MSecsSeconds(std::int64_t Ms);
std::int64_t MSecsMSecs(std::int64_t Ms);
