// Conversions between engine data types: text readers and writers, numbers
// between widths (out of range fails instead of keeping low bits), dates
// and times, BCD, byte values, and the clamping scalar conversion.
#include "engine/expr/values/ExprTypes.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using kvx::ReadValue;
using kvx::WriteValue;

// 45351 days after kDay18991230. Multiplied by kMsPerDay it is about 6.4e13, well inside the 53
// bits of a double, so stamps of whole milliseconds are exact and can be compared with EXPECT_EQ.
constexpr std::int32_t kDay20240229 = 738945; // day number, 1 January of year 1 = 1
// 30 December 1899, the date left in the buffer when DATE or TIMESTAMP text cannot be read. The
// other failed conversions in these tests leave zero.
constexpr std::int32_t kDay18991230 = 693594;
// A TIMESTAMP is a double: day number times this factor, plus the milliseconds since midnight.
// 13:05 adds 13 * 3600000 + 5 * 60000 = 47100000.
constexpr double kMsPerDay = 86400000.0;

// ConvertFieldValue works in place, so one buffer holds the source value and then the result. It
// has to be big enough for the larger of the two; the widest target used here is 513 bytes of
// text.
struct Buffer {
    alignas(8) std::array<unsigned char, 1024> Bytes{};
    void* Data() { return Bytes.data(); }
    // Reads up to the first zero byte, so it also shows whether a conversion to text wrote its
    // terminator.
    std::string Text() const { return reinterpret_cast<const char*>(Bytes.data()); }
};

Buffer TextBuffer(const std::string& text)
{
    Buffer b;
    // The + 1 copies the terminator too. Nothing checks the length, so a text may have at most
    // 1023 characters.
    std::memcpy(b.Data(), text.c_str(), text.size() + 1);
    return b;
}

template <typename T>
Buffer ValueBuffer(T value)
{
    Buffer b;
    // With SMALLINT -2 only two bytes are set and the next ones are 0xAA, so a widening that read
    // four bytes would not give -2. Text written over such a buffer needs its own terminator as
    // well.
    b.Bytes.fill(0xAA); // bytes a conversion must not rely on
    WriteValue<T>(b.Data(), value);
    return b;
}

// The currency argument is the value times 10000, whatever the number of decimals: 125000 with 2
// decimals is 12.50, and 10001 with 6 decimals is 1.000100.
Buffer DecimalBuffer(std::int64_t currency, int decimals)
{
    Buffer b;
    kvx::WriteBcdCurrency(b.Data(), currency, decimals);
    return b;
}

// The integer form of a value of an integer, Boolean, DATE or TIME type.
std::int64_t IntegerAt(const void* buffer, std::uint8_t type)
{
    // BOOLEAN is read as its whole word, which keeps a true value of 1 apart from one of 0xFFFF.
    // DATE, TIME and INTEGER share the four-byte default, and so does the refused BLOB target,
    // whose first four bytes are then expected to be zero.
    switch (type) {
    case dtSmallInt: return ReadValue<std::int16_t>(buffer);
    case dtWord: case dtBoolean: return ReadValue<std::uint16_t>(buffer);
    case dtLargeInt: return ReadValue<std::int64_t>(buffer);
    // The cast drops the fraction, so this suits a check for zero but not for an exact FLOAT
    // result; those are compared as doubles in their own tests.
    case dtFloat: return static_cast<std::int64_t>(ReadValue<double>(buffer));
    default: return ReadValue<std::int32_t>(buffer);
    }
}

// Sets the process's decimal separator for one test.
class DecimalSeparator {
public:
    // The old separator is saved in the initializer list, before the body overwrites the global
    // setting.
    explicit DecimalSeparator(char c) : saved_(rtl::FormatSettings().DecimalSeparator)
    {
        rtl::FormatSettings().DecimalSeparator = c;
    }
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test early
    // and would otherwise leave the changed separator to later tests.
    ~DecimalSeparator() { rtl::FormatSettings().DecimalSeparator = saved_; }

private:
    char saved_;
};

TEST(ValueConvert, TextToEachType)
{
    struct Case {
        std::string Text;
        std::uint8_t Target;
        bool Converted;
        std::int64_t Value; // the integer form; FLOAT/TIMESTAMP as double, DECIMAL as currency
    };
    // Rows with false also fix what the buffer holds after a failure: zero, or 30 December 1899
    // for a date. In times the digits after the point are counted as milliseconds, so 13:05:30.25
    // is 47100000 + 30000 + 25 = 47130025, not 47130250. 1:05 PM is 13:05.
    const Case cases[] = {
        {"2024-02-29", dtDate, true, kDay20240229},
        {"2024-02-30", dtDate, false, kDay18991230},
        {"true", dtBoolean, true, 1},
        {"TRUE", dtBoolean, true, 1},
        {"False", dtBoolean, true, 0},
        {"yes", dtBoolean, false, 0},
        {"-32768", dtSmallInt, true, -32768},
        {"70000", dtSmallInt, false, 0}, // never the low 16 bits (4464)
        {"65535", dtWord, true, 65535},
        {"-1", dtWord, false, 0},
        {"2147483647", dtInteger, true, 2147483647},
        {"2147483648", dtInteger, false, 0},
        {"", dtInteger, false, 0},
        {"-9223372036854775808", dtLargeInt, true, INT64_MIN},
        {"9223372036854775808", dtLargeInt, false, 0},
        {"13:05:30.25", dtTime, true, 47130025},
        {"1:05 PM", dtTime, true, 47100000},
        {"25:00", dtTime, false, 0},
        {"1,5", dtFloat, false, 0},
        {"x", dtBlob, false, 0},
    };
    for (const Case& c : cases) {
        Buffer b = TextBuffer(c.Text);
        // The source size counts the terminator, so "true" is passed as 5. The arguments after the
        // buffer describe the target: decimals, size, type.
        const bool ok = ConvertFieldValue(dtString, static_cast<std::uint16_t>(c.Text.size() + 1), 0, b.Data(), 0, 8, c.Target);
        EXPECT_EQ(ok, c.Converted) << c.Text;
        // Checked after failures too: the text was in this same buffer, so a conversion that gave
        // up without clearing it would show the text's bytes here.
        EXPECT_EQ(IntegerAt(b.Data(), c.Target), c.Value) << c.Text;
    }
}

TEST(ValueConvert, TextToFloatTimeStampAndDecimal)
{
    Buffer f = TextBuffer("-1.25e2");
    ASSERT_TRUE(ConvertFieldValue(dtString, 8, 0, f.Data(), 0, 8, dtFloat));
    EXPECT_EQ(ReadValue<double>(f.Data()), -125.0);

    Buffer ts = TextBuffer("2024-02-29 13:05");
    ASSERT_TRUE(ConvertFieldValue(dtString, 17, 0, ts.Data(), 0, 8, dtTimeStamp));
    EXPECT_EQ(ReadValue<double>(ts.Data()), kDay20240229 * kMsPerDay + 47100000);

    // The date part is valid and only hour 25 is wrong, yet the date is not kept: the whole stamp
    // falls back to midnight of 30 December 1899.
    Buffer bad = TextBuffer("2024-02-29 25:00");
    EXPECT_FALSE(ConvertFieldValue(dtString, 17, 0, bad.Data(), 0, 8, dtTimeStamp));
    EXPECT_EQ(ReadValue<double>(bad.Data()), kDay18991230 * kMsPerDay);

    // DECIMAL text is read with the process's decimal separator.
    DecimalSeparator comma(',');
    // 12.5 times 10000 gives the expected 125000. The target is described by 2 decimals and the 34
    // bytes of a DECIMAL.
    Buffer d = TextBuffer("12,5");
    ASSERT_TRUE(ConvertFieldValue(dtString, 5, 0, d.Data(), 2, 34, dtDecimal));
    EXPECT_EQ(kvx::BcdToCurrencyValue(d.Data()), 125000);
    EXPECT_EQ(d.Bytes[1], 2); // two decimal places
}

TEST(ValueConvert, ValuesToText)
{
    struct Case {
        const char* Name;
        Buffer Value;
        std::uint8_t Source;
        std::uint8_t Decimals;
        std::string Text;
    };
    // Seconds are left out when they and the milliseconds are zero, and milliseconds are written
    // with three digits. A BOOLEAN word of 2 counts as true. DECIMAL text is padded to its
    // decimals and rounded half away from zero: -125000 is -12.5, which becomes -13 with 0
    // decimals.
    const Case cases[] = {
        {"date", ValueBuffer<std::int32_t>(kDay20240229), dtDate, 0, "2024-02-29"},
        {"time", ValueBuffer<std::int32_t>(47100000), dtTime, 0, "13:05"},
        {"time ms", ValueBuffer<std::int32_t>(47130250), dtTime, 0, "13:05:30.250"},
        {"stamp", ValueBuffer<double>(kDay20240229 * kMsPerDay + 47100000), dtTimeStamp, 0, "2024-02-29 13:05"},
        {"true", ValueBuffer<std::uint16_t>(2), dtBoolean, 0, "True"},
        {"false", ValueBuffer<std::uint16_t>(0), dtBoolean, 0, "False"},
        {"smallint", ValueBuffer<std::int16_t>(-5), dtSmallInt, 0, "-5"},
        {"word", ValueBuffer<std::uint16_t>(65535), dtWord, 0, "65535"},
        {"largeint", ValueBuffer<std::int64_t>(INT64_MIN), dtLargeInt, 0, "-9223372036854775808"},
        {"float", ValueBuffer<double>(2.5), dtFloat, 0, "2.5"},
        {"decimal", DecimalBuffer(125000, 2), dtDecimal, 2, "12.50"},
        {"decimal 0", DecimalBuffer(-125000, 0), dtDecimal, 0, "-13"},
        {"decimal 6", DecimalBuffer(10001, 6), dtDecimal, 6, "1.000100"},
    };
    DecimalSeparator point('.');
    // Taken by value because the conversion overwrites the buffer and the table is const.
    for (Case c : cases) {
        // 513 is room for 512 characters and the terminator. The source size of 8 is passed even
        // for two-byte and four-byte values, so the results must come from the width of the source
        // type.
        ASSERT_TRUE(ConvertFieldValue(c.Source, 8, c.Decimals, c.Value.Data(), 0, 513, dtString)) << c.Name;
        EXPECT_EQ(c.Value.Text(), c.Text) << c.Name;
    }
    // A second guard in the same scope as the first. They are destroyed in reverse order: this one
    // puts the point back, then the first restores the process's own separator.
    DecimalSeparator comma(',');
    Buffer d = DecimalBuffer(125000, 2);
    ASSERT_TRUE(ConvertFieldValue(dtDecimal, 34, 2, d.Data(), 0, 513, dtString));
    EXPECT_EQ(d.Text(), "12,50");
}

// A number converted to an integer or Boolean target: the flag is
// "converted" for ConvertFieldValue and "overflow" for ConvertScalarValue.
struct NumberCase {
    const char* Name;
    Buffer Value;
    std::uint8_t Source;
    std::uint8_t Target;
    bool Flag;
    // ConvertFieldValue writes true as 0xFFFF, ConvertScalarValue writes it as 1, so the two
    // tables expect different words for the same source value 5.
    std::int64_t Result; // BOOLEAN as its word
};

TEST(ValueConvert, NumbersBetweenTypes)
{
    // Fractions are cut towards zero: -1.9 gives -1 and 12.99 gives 12. For a BOOLEAN target the
    // value is not cut first, so 0.5 and 0.0001 are still true. A BOOLEAN source is reduced to 0
    // or 1, so its word 7 becomes 1. Failures, NaN among them, leave zero, and INTEGER and DATE do
    // not convert into each other although both are four bytes wide.
    const NumberCase cases[] = {
        {"float truncates", ValueBuffer<double>(-1.9), dtFloat, dtInteger, true, -1},
        {"float too big", ValueBuffer<double>(1e10), dtFloat, dtInteger, false, 0},
        {"float to smallint", ValueBuffer<double>(40000.5), dtFloat, dtSmallInt, false, 0},
        {"float nan", ValueBuffer<double>(NAN), dtFloat, dtLargeInt, false, 0},
        {"float huge", ValueBuffer<double>(1e300), dtFloat, dtLargeInt, false, 0},
        {"integer fits smallint", ValueBuffer<std::int32_t>(300), dtInteger, dtSmallInt, true, 300},
        {"integer too big", ValueBuffer<std::int32_t>(70000), dtInteger, dtSmallInt, false, 0},
        {"integer negative word", ValueBuffer<std::int32_t>(-1), dtInteger, dtWord, false, 0},
        {"largeint too big", ValueBuffer<std::int64_t>(5000000000), dtLargeInt, dtInteger, false, 0},
        {"largeint fits", ValueBuffer<std::int64_t>(-7), dtLargeInt, dtInteger, true, -7},
        {"smallint sign-extends", ValueBuffer<std::int16_t>(-2), dtSmallInt, dtLargeInt, true, -2},
        {"smallint negative word", ValueBuffer<std::int16_t>(-1), dtSmallInt, dtWord, false, 0},
        {"word zero-extends", ValueBuffer<std::uint16_t>(65535), dtWord, dtInteger, true, 65535},
        {"word too big smallint", ValueBuffer<std::uint16_t>(40000), dtWord, dtSmallInt, false, 0},
        {"integer true", ValueBuffer<std::int32_t>(5), dtInteger, dtBoolean, true, 0xFFFF},
        {"integer false", ValueBuffer<std::int32_t>(0), dtInteger, dtBoolean, true, 0},
        {"float true", ValueBuffer<double>(0.5), dtFloat, dtBoolean, true, 0xFFFF},
        {"boolean", ValueBuffer<std::uint16_t>(7), dtBoolean, dtInteger, true, 1},
        {"decimal truncates", DecimalBuffer(129900, 2), dtDecimal, dtInteger, true, 12},
        {"decimal negative", DecimalBuffer(-129900, 2), dtDecimal, dtLargeInt, true, -12},
        {"decimal true", DecimalBuffer(1, 4), dtDecimal, dtBoolean, true, 0xFFFF},
        {"integer to date", ValueBuffer<std::int32_t>(5), dtInteger, dtDate, false, 0},
        {"date to integer", ValueBuffer<std::int32_t>(kDay20240229), dtDate, dtInteger, false, 0},
    };
    for (NumberCase c : cases) {
        // 2 source decimals are passed for all rows. The DECIMAL 0.0001 was written with 4 and
        // must still come out as true.
        EXPECT_EQ(ConvertFieldValue(c.Source, 8, 2, c.Value.Data(), 0, 8, c.Target), c.Flag) << c.Name;
        EXPECT_EQ(IntegerAt(c.Value.Data(), c.Target), c.Result) << c.Name;
    }
}

TEST(ValueConvert, NumbersToFloatAndDecimal)
{
    struct Case {
        const char* Name;
        Buffer Value;
        std::uint8_t Source;
        std::uint8_t Target;
        bool Converted;
        double Float;          // FLOAT target
        std::int64_t Currency; // DECIMAL target (2 decimals)
    };
    // 0.00005 times 10000 is 0.5, halfway between two currency units, and goes to the even 0
    // instead of 1. Currency is a 64-bit integer scaled by 10000, so it ends near 9.2e14; 1e16 and
    // 1e18 fail and leave a DECIMAL of zero.
    const Case cases[] = {
        {"float to decimal", ValueBuffer<double>(2.5), dtFloat, dtDecimal, true, 0, 25000},
        {"float rounds half even", ValueBuffer<double>(0.00005), dtFloat, dtDecimal, true, 0, 0},
        {"integer to decimal", ValueBuffer<std::int32_t>(-3), dtInteger, dtDecimal, true, 0, -30000},
        {"largeint beyond currency", ValueBuffer<std::int64_t>(1000000000000000000), dtLargeInt, dtDecimal, false, 0, 0},
        {"float beyond currency", ValueBuffer<double>(1e16), dtFloat, dtDecimal, false, 0, 0},
        {"boolean to decimal", ValueBuffer<std::uint16_t>(1), dtBoolean, dtDecimal, true, 0, 10000},
        {"boolean to float", ValueBuffer<std::uint16_t>(1), dtBoolean, dtFloat, true, 1.0, 0},
        {"decimal to float", DecimalBuffer(123456, 4), dtDecimal, dtFloat, true, 12.3456, 0},
        {"word to float", ValueBuffer<std::uint16_t>(65535), dtWord, dtFloat, true, 65535.0, 0},
    };
    for (Case c : cases) {
        EXPECT_EQ(ConvertFieldValue(c.Source, 8, 4, c.Value.Data(), 2, 34, c.Target), c.Converted) << c.Name;
        // A row fills in only the field that belongs to its target type; the other one is a 0 that
        // is not compared.
        if (c.Target == dtFloat)
            EXPECT_EQ(ReadValue<double>(c.Value.Data()), c.Float) << c.Name;
        else
            EXPECT_EQ(kvx::BcdToCurrencyValue(c.Value.Data()), c.Currency) << c.Name;
    }
}

TEST(ValueConvert, DatesTimesAndStamps)
{
    Buffer date = ValueBuffer<std::int32_t>(kDay20240229);
    ASSERT_TRUE(ConvertFieldValue(dtDate, 4, 0, date.Data(), 0, 8, dtTimeStamp));
    EXPECT_EQ(ReadValue<double>(date.Data()), kDay20240229 * kMsPerDay);

    // A stamp is rounded to whole milliseconds before it is split.
    const double stamp = kDay20240229 * kMsPerDay + kMsPerDay - 0.4;
    // 0.4 ms before midnight rounds up to midnight itself, which belongs to the next day, hence
    // the + 1. Splitting before rounding would give 29 February.
    Buffer toDate = ValueBuffer<double>(stamp);
    ASSERT_TRUE(ConvertFieldValue(dtTimeStamp, 8, 0, toDate.Data(), 0, 4, dtDate));
    EXPECT_EQ(ReadValue<std::int32_t>(toDate.Data()), kDay20240229 + 1);
    // The .6 rounds up to 47100001; cutting the fraction would give 47100000.
    Buffer toTime = ValueBuffer<double>(kDay20240229 * kMsPerDay + 47100000.6);
    ASSERT_TRUE(ConvertFieldValue(dtTimeStamp, 8, 0, toTime.Data(), 0, 4, dtTime));
    EXPECT_EQ(ReadValue<std::int32_t>(toTime.Data()), 47100001);

    // A time becomes a stamp on today's date.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The day is read before the conversion and again after it. If the two differ, the
        // conversion may have used either day, so the result is not compared and the loop tries
        // once more.
        const std::int32_t today = rtl::DateToDayNumber(rtl::Date());
        Buffer time = ValueBuffer<std::int32_t>(47100000);
        ASSERT_TRUE(ConvertFieldValue(dtTime, 4, 0, time.Data(), 0, 8, dtTimeStamp));
        if (today != rtl::DateToDayNumber(rtl::Date())) continue; // midnight passed
        EXPECT_EQ(ReadValue<double>(time.Data()), today * kMsPerDay + 47100000);
        break;
    }

    Buffer timeToDate = ValueBuffer<std::int32_t>(5);
    EXPECT_FALSE(ConvertFieldValue(dtTime, 4, 0, timeToDate.Data(), 0, 4, dtDate));
    EXPECT_EQ(ReadValue<std::int32_t>(timeToDate.Data()), 0); // an unsupported pair leaves zero bytes
}

TEST(ValueConvert, TextAndBytesAreCutToSmallerTargets)
{
    Buffer text = TextBuffer("abcdefghij");
    // A target size of 6 leaves five characters and the terminator.
    ASSERT_TRUE(ConvertFieldValue(dtString, 11, 0, text.Data(), 0, 6, dtString));
    EXPECT_EQ(text.Text(), "abcde");

    Buffer bytes;
    for (int i = 0; i < 8; ++i) bytes.Bytes[i] = static_cast<unsigned char>(i + 1);
    ASSERT_TRUE(ConvertFieldValue(dtBytes, 8, 0, bytes.Data(), 0, 4, dtBytes));
    // With a target of 4 bytes, three are kept and the fourth is set to 0, as if it ended a text.
    // The 5 behind it shows that nothing is written past the target size. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::array<int, 5>{bytes.Bytes[0], bytes.Bytes[1], bytes.Bytes[2], bytes.Bytes[3], bytes.Bytes[4]}),
              (std::array<int, 5>{1, 2, 3, 0, 5}));

    Buffer toBlob = TextBuffer("x");
    EXPECT_FALSE(ConvertFieldValue(dtBytes, 2, 0, toBlob.Data(), 0, 8, dtBlob));

    // BLOB is refused as a target but accepted as a source for text, and the content stays as it
    // is.
    Buffer blob = TextBuffer("memo");
    EXPECT_TRUE(ConvertFieldValue(dtBlob, 5, 0, blob.Data(), 0, 513, dtString));
    EXPECT_EQ(blob.Text(), "memo");
}

TEST(ValueConvert, ScalarValuesAreClampedToTheTarget)
{
    // Out of range values stop at the nearest limit and set the flag: 100000 becomes 32767, and -5
    // becomes 0 as a WORD. Losing a fraction is not an overflow, so 3.9 gives 3 and 12.5 gives 12
    // with the flag clear.
    const NumberCase cases[] = {
        {"integer to smallint", ValueBuffer<std::int32_t>(100000), dtInteger, dtSmallInt, true, 32767},
        {"integer to smallint low", ValueBuffer<std::int32_t>(-70000), dtInteger, dtSmallInt, true, -32768},
        {"integer fits smallint", ValueBuffer<std::int32_t>(-300), dtInteger, dtSmallInt, false, -300},
        {"integer to word", ValueBuffer<std::int32_t>(-5), dtInteger, dtWord, true, 0},
        {"word to smallint", ValueBuffer<std::uint16_t>(65535), dtWord, dtSmallInt, true, 32767},
        {"largeint to integer", ValueBuffer<std::int64_t>(10000000000), dtLargeInt, dtInteger, true, INT32_MAX},
        {"float to integer", ValueBuffer<double>(-1e10), dtFloat, dtInteger, true, INT32_MIN},
        {"float truncated", ValueBuffer<double>(3.9), dtFloat, dtSmallInt, false, 3},
        {"float to largeint", ValueBuffer<double>(-1e30), dtFloat, dtLargeInt, true, INT64_MIN},
        {"decimal to word", DecimalBuffer(125000, 2), dtDecimal, dtWord, false, 12},
        {"smallint to largeint", ValueBuffer<std::int16_t>(-9), dtSmallInt, dtLargeInt, false, -9},
        {"boolean to integer", ValueBuffer<std::uint16_t>(1), dtBoolean, dtInteger, false, 1},
        {"integer to boolean", ValueBuffer<std::int32_t>(5), dtInteger, dtBoolean, false, 1},
    };
    for (NumberCase c : cases) {
        Buffer target;
        // Starts as the opposite of the expected flag, so the call has to write it in both cases,
        // also when nothing overflows.
        bool overflow = !c.Flag;
        ConvertScalarValue(c.Source, c.Value.Data(), c.Target, overflow, target.Data(), 0);
        EXPECT_EQ(IntegerAt(target.Data(), c.Target), c.Result) << c.Name;
        EXPECT_EQ(overflow, c.Flag) << c.Name;
    }
}

TEST(ValueConvert, ScalarValuesToDecimalFloatAndDates)
{
    Buffer target;
    // Starts as true so that the check after the first conversion proves it was cleared. Both this
    // flag and the target buffer are reused by the steps that follow.
    bool overflow = true;
    Buffer seven = ValueBuffer<std::int32_t>(7);
    ConvertScalarValue(dtInteger, seven.Data(), dtDecimal, overflow, target.Data(), 2);
    EXPECT_EQ(kvx::BcdToCurrencyValue(target.Data()), 70000);
    EXPECT_EQ(target.Bytes[1], 2);
    EXPECT_FALSE(overflow);

    Buffer half = ValueBuffer<double>(2.5);
    ConvertScalarValue(dtFloat, half.Data(), dtDecimal, overflow, target.Data(), 2);
    EXPECT_EQ(kvx::BcdToCurrencyValue(target.Data()), 25000);

    Buffer dec = DecimalBuffer(-12345, 4);
    ConvertScalarValue(dtDecimal, dec.Data(), dtFloat, overflow, target.Data(), 0);
    EXPECT_EQ(ReadValue<double>(target.Data()), -1.2345);

    // One second past midnight: the time of day is dropped and only the day number remains.
    Buffer stamp = ValueBuffer<double>(kDay20240229 * kMsPerDay + 1000);
    ConvertScalarValue(dtTimeStamp, stamp.Data(), dtDate, overflow, target.Data(), 0);
    EXPECT_EQ(ReadValue<std::int32_t>(target.Data()), kDay20240229);
    Buffer date = ValueBuffer<std::int32_t>(kDay20240229);
    ConvertScalarValue(dtDate, date.Data(), dtTimeStamp, overflow, target.Data(), 0);
    EXPECT_EQ(ReadValue<double>(target.Data()), kDay20240229 * kMsPerDay);

    // A pair without a rule leaves the target as it was.
    Buffer untouched = ValueBuffer<std::int32_t>(99);
    Buffer text = TextBuffer("5");
    // The flag is cleared even though the pair has no rule, so a clear flag does not mean that a
    // value was written. ConvertFieldValue differs here: it returns false and zeroes the value.
    overflow = true;
    ConvertScalarValue(dtString, text.Data(), dtInteger, overflow, untouched.Data(), 0);
    EXPECT_EQ(ReadValue<std::int32_t>(untouched.Data()), 99);
    EXPECT_FALSE(overflow);
}

TEST(ValueConvert, Normalisations)
{
    // Brings both forms of true, 0xFFFF and 1, to 1, so that normalised Booleans can be compared
    // as numbers.
    EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
    EXPECT_EQ(NormalizeBoolean(0), 0);
    EXPECT_EQ(NormalizeBoolean(1), 1);
    // Only the sign of a comparison result is kept, whatever its size.
    EXPECT_EQ(NormalizeCompareResult(-42), -1);
    EXPECT_EQ(NormalizeCompareResult(0), 0);
    EXPECT_EQ(NormalizeCompareResult(INT32_MAX), 1);
}

} // namespace
