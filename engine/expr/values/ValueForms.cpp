// BCD records of DECIMAL values in expression and record buffers.
#include "engine/expr/values/ValueForms.h"

#include "platform/rtl/Bcd.h"

#include <cstring>

namespace kvx {

// Moves DECIMAL values between 34-byte BCD records and 64-bit currency values, where 12.5 is
// 125000, and puts a zero in the output when a conversion fails.
bool ReadBcdCurrency(const void* buffer, std::int64_t& currency)
{
    rtl::Currency c;
    if (!rtl::BCDToCurr(rtl::TBcd::FromBytes(buffer, kBcdSize), c)) {
        currency = 0;
        return false;
    }
    currency = c.Value;
    return true;
}

std::int64_t BcdToCurrencyValue(const void* buffer)
{
    std::int64_t c = 0;
    ReadBcdCurrency(buffer, c);
    return c;
}

bool WriteBcdCurrency(void* buffer, std::int64_t currency, int decimals)
{
    rtl::TBcd bcd;
    const bool ok = rtl::CurrToBCD(rtl::Currency{currency}, bcd, 32, decimals);
    // An empty record replaces the failed result, so the buffer gets all 34 bytes either way.
    if (!ok) bcd = rtl::TBcd{};
    bcd.ToBytes(buffer, kBcdSize);
    return ok;
}

} // namespace kvx
