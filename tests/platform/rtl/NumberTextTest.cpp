// The platform's float, currency and integer texts under a decimal
// separator.
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The text has just as many digits as it takes to read back the same double, so 0.1 stays short
// while 0.1 + 0.2 needs 17 digits. The values are compared exactly for that reason. Very large and
// very small numbers get an exponent.
TEST(NumberText, FloatTextIsShortestAndReadsBack)
{
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {1.5, "1,5"}, {0.1, "0,1"}, {-2.0, "-2"}, {100.0, "100"}, {1e20, "1E20"},
        {-2.5e-7, "-2,5E-7"}, {0.1 + 0.2, "0,30000000000000004"}, {0.0, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtl::FloatToStr(c.value, ','), c.text);
        double back = 0;
        ASSERT_TRUE(rtl::TryStrToFloat(c.text, back, ',')) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
    }
    EXPECT_EQ(rtl::FloatToStr(std::numeric_limits<double>::infinity(), '.'), "INF");
    EXPECT_EQ(rtl::FloatToStr(std::nan(""), '.'), "NAN");
}

TEST(NumberText, FloatReading)
{
    struct Case { const char* text; bool ok; double value; };
    // Spaces around the number are accepted, but none within it. Digits may be absent on one side
    // of the separator, yet an exponent needs both digits before it and its own. A value beyond
    // the range of a double is refused, as is the word nan, although FloatToStr writes NAN.
    const Case cases[] = {
        {" 12.5 ", true, 12.5}, {"+3", true, 3}, {".5", true, 0.5}, {"5.", true, 5},
        {"1e3", true, 1000}, {"1E-2", true, 0.01}, {"-0", true, 0},
        {"", false, 0}, {"1,5", false, 0}, {"1.2.3", false, 0}, {"e5", false, 0}, {"1e", false, 0},
        {"12a", false, 0}, {"1 000", false, 0}, {"1e999", false, 0}, {"nan", false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(rtl::TryStrToFloat(c.text, v, '.'), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_THROW(rtl::StrToFloat("x"), rtl::EConvertError);
    try {
        rtl::StrToFloat("abc");
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

TEST(NumberText, CurrencyTextAndExactReading)
{
    struct Case { std::int64_t value; const char* text; };
    // Trailing zeros are dropped, so 123000 ten-thousandths become 12,3. The lowest value must
    // work both ways although its magnitude does not fit a signed 64-bit integer.
    const Case cases[] = {
        {123000, "12,3"}, {-1, "-0,0001"}, {70000, "7"}, {0, "0"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477,5808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtl::CurrToStr(rtl::Currency{c.value}, ','), c.text);
        rtl::Currency back;
        ASSERT_TRUE(rtl::TryStrToCurr(c.text, back, ',')) << c.text;
        EXPECT_EQ(back.Value, c.value) << c.text;
    }

    struct Read { const char* text; bool ok; std::int64_t scaled; };
    // The 18 digits of 12345678901234.5678 are more than a double can hold, so the text must be
    // read without passing through one. Half a unit rounds away from zero, and anything less is
    // dropped. The range ends at .5807, one unit below the refused .5808; a zero stays zero
    // whatever its exponent.
    const Read reads[] = {
        {"0.00005", true, 1},    {"-0.00005", true, -1}, {"0.00004999", true, 0},
        {"1.5e2", true, 1500000}, {"12345678901234.5678", true, 123456789012345678},
        {"922337203685477.5807", true, std::numeric_limits<std::int64_t>::max()},
        {"922337203685477.5808", false, 0}, {"1e300", false, 0}, {"0e300", true, 0},
        {"abc", false, 0}, {"", false, 0},
    };
    for (const Read& r : reads) {
        // Starts at a value that no case expects, so a success that wrote nothing is noticed.
        rtl::Currency v{-7};
        EXPECT_EQ(rtl::TryStrToCurr(r.text, v, '.'), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v.Value, r.scaled) << r.text;
        }
    }
}

TEST(NumberText, DefaultSeparatorComesFromTheSettings)
{
    // This is neither of the usual separators, so a call below that used a fixed one instead of
    // the setting would fail.
    rtl::FormatSettings().DecimalSeparator = ';';
    EXPECT_EQ(rtl::FloatToStr(2.5), "2;5");
    EXPECT_EQ(rtl::CurrToStr(rtl::Currency{25000}), "2;5");
    EXPECT_DOUBLE_EQ(rtl::StrToFloat("2;5"), 2.5);
    EXPECT_EQ(rtl::StrToCurr("2;5").Value, 25000);
}

TEST(NumberText, Integers)
{
    struct Case { const char* text; bool ok32; bool ok64; };
    // Unlike the float reader, this one refuses spaces around the number. One sign is allowed, and
    // hexadecimal is not read. 2147483648 is 2^31, one too many for 32 bits but fine for 64;
    // 9223372036854775808 is 2^63 and too large for both.
    const Case cases[] = {
        {"0", true, true}, {"-2147483648", true, true}, {"2147483648", false, true},
        {"+12", true, true}, {"+-1", false, false}, {" 1", false, false}, {"1 ", false, false},
        {"", false, false}, {"9223372036854775808", false, false}, {"0x10", false, false},
    };
    for (const Case& c : cases) {
        std::int32_t v32;
        std::int64_t v64;
        EXPECT_EQ(rtl::TryStrToInt(c.text, v32), c.ok32) << c.text;
        EXPECT_EQ(rtl::TryStrToInt64(c.text, v64), c.ok64) << c.text;
    }
    try {
        rtl::StrToInt("12x");
        // Reached only if nothing was thrown; without it the test would pass without having
        // checked the message.
        ADD_FAILURE();
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
    }
}

} // namespace
