// Format-driven conversions of table import and export: texts read by
// format, field buffers converted in place, failures leaving the zero value.
#include "engine/foundation/text/FieldConvert.h"

#include "engine/foundation/text/Dates.h"
#include "engine/foundation/text/Numbers.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// A field buffer with guard bytes after its capacity.
struct Field {
    // The array is larger than the capacity under test, so a write past the capacity lands in the
    // '#' filling and can be detected. A capacity must stay below 80 for that.
    std::array<char, 80> bytes;
    std::size_t size;
    explicit Field(const char* text, std::size_t capacity = 64) : size(capacity)
    {
        bytes.fill('#');
        // The terminating zero is copied as well, since the conversions read the text from the
        // buffer itself.
        std::memcpy(bytes.data(), text, std::strlen(text) + 1);
    }
    void* data() { return bytes.data(); }
    std::string text() const { return bytes.data(); }
    bool guardIntact() const { return bytes[size] == '#'; }
    // Reads the value from the start of the same bytes that held the text, because the conversions
    // replace the content in place.
    template <typename T> T value() const { return rtl::GetLE<T>(bytes.data(), size, 0); }
};

TEST(QUELDAFieldConvert, DatesByFormat)
{
    // With a window of 0 a two-digit year falls into the current century, so "07" becomes century
    // + 7. The century is computed from today's year so that the case does not depend on when the
    // test runs.
    rtl::FormatSettings().TwoDigitYearCenturyWindow = 0;
    const int century = CurrentYear() / 100 * 100;
    struct Case { const char* text; const char* format; int y, m, d; };
    const Case cases[] = {
        {"05.03.2024", "dd.mm.yyyy", 2024, 3, 5},
        {"3/5/2024", "m/d/yyyy", 2024, 3, 5},
        {"2024-03-05", "YYYY-MM-DD", 2024, 3, 5},
        {"5.3.07", "d.m.yy", century + 7, 3, 5},
        {"5 .3. 2024", "d . m . yyyy", 2024, 3, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToDateFormat(c.text, c.format), EncodeDate(c.y, c.m, c.d)) << c.text;
    // Separators must match the format, so dashes fail against dots, and no part may be missing.
    // The message quotes the text, not the format.
    for (const char* bad : {"30.02.2024", "05-03-2024", "05.03", ""}) {
        try {
            StrToDateFormat(bad, "dd.mm.yyyy");
            ADD_FAILURE() << bad;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid date");
        }
    }
}

TEST(QUELDAFieldConvert, TwoDigitYearWindow)
{
    rtl::FormatSettings().TwoDigitYearCenturyWindow = 50;
    // The window covers the 100 years that start 50 years before the current one. In 2024 that is
    // 1974 to 2073: "99" gives 1999, while "00", "49" and "50" give 2000, 2049 and 2050. The
    // checks use only the bounds and thus hold in any year.
    const int pivot = CurrentYear() - 50;
    for (int yy : {0, 49, 50, 99}) {
        int y, m, d;
        std::string text = "01.01." + std::to_string(yy / 10) + std::to_string(yy % 10);
        rtl::DecodeDate(StrToDateFormat(text, "dd.mm.yy"), y, m, d);
        EXPECT_EQ(y % 100, yy);
        EXPECT_GE(y, pivot) << text;
        EXPECT_LT(y, pivot + 100) << text;
    }
}

// In a time format "mm" means minutes and "nn" is accepted for the same. The hour is read on the
// 12-hour clock only if the format has an AM/PM part: "12:07 am" gives hour 0.
TEST(QUELDAFieldConvert, TimesByFormat)
{
    struct Case { const char* text; const char* format; int h, m, s, ms; };
    const Case cases[] = {
        {"14:07:09", "hh:mm:ss", 14, 7, 9, 0},
        {"14:07:09.042", "hh:mm:ss.zzz", 14, 7, 9, 42},
        {"02:07 PM", "hh:mm AM/PM", 14, 7, 0, 0},
        {"12:07 am", "hh:mm am/pm", 0, 7, 0, 0},
        {"14:07:09", "hh:nn:ss", 14, 7, 9, 0}, // the platform's minute letter
        {"14.07", "hh.mm", 14, 7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtl::TimeToMSecs(StrToTimeFormat(c.text, c.format)),
                  rtl::TimeToMSecs(EncodeTime(c.h, c.m, c.s, c.ms))) << c.text << " " << c.format;
    EXPECT_THROW(StrToTimeFormat("25:00:00", "hh:mm:ss"), rtl::EConvertError);
    EXPECT_THROW(StrToTimeFormat("10:xx:00", "hh:mm:ss"), rtl::EConvertError);

    EXPECT_DOUBLE_EQ(StrToDateTimeFormat("05.03.2024 14:07", "dd.mm.yyyy", "hh:mm"),
                     EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0));
    try {
        StrToDateTimeFormat("05.03.2024", "dd.mm.yyyy", "hh:mm");
        ADD_FAILURE();
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'05.03.2024' is not a valid date and time");
    }
    // An empty time format does not make the time optional: a text that still has a time after the
    // date is refused.
    EXPECT_THROW(StrToDateTimeFormat("05.03.2024 14:07", "dd.mm.yyyy", ""), rtl::EConvertError);
}

TEST(QUELDAFieldConvert, PlatformTextTestsFollowTheSettings)
{
    rtl::FormatSettings().ShortDateFormat = "dd.mm.yyyy";
    rtl::FormatSettings().LongTimeFormat = "hh:mm:ss";
    EXPECT_TRUE(IsDateText("29.02.2024"));
    EXPECT_FALSE(IsDateText("2024-02-29"));
    EXPECT_TRUE(IsTimeText("23:59:59"));
    EXPECT_FALSE(IsTimeText("23:60:00"));
    EXPECT_TRUE(IsDateTimeText("29.02.2024 23:59:59"));
    // Unlike StrToDateTimeFormat with a time format, this test accepts a date without a time, but
    // not a date followed by something that is no time.
    EXPECT_TRUE(IsDateTimeText("29.02.2024"));
    EXPECT_FALSE(IsDateTimeText("29.02.2024 x"));
}

// The type number decides how the buffer is stored: 2 is a 32-bit day number, 10 a 32-bit count of
// milliseconds since midnight, and 11 a double with milliseconds counted over days and time
// together.
TEST(QUELDAFieldConvert, DateTimeFieldsFromAndToText)
{
    Field date("2024-03-05");
    ASSERT_TRUE(EngineTextToDateTimeField(date.data(), date.size, 2));
    EXPECT_EQ(date.value<std::int32_t>(), rtl::DateToDayNumber(EncodeDate(2024, 3, 5)));
    ASSERT_TRUE(DateTimeFieldToFormatText(date.data(), date.size, 2, "dd.mm.yyyy", "hh:mm"));
    EXPECT_EQ(date.text(), "05.03.2024");

    Field time("01:07:09.42 PM");
    ASSERT_TRUE(EngineTextToDateTimeField(time.data(), time.size, 10));
    // 13:07:09.042 is 47229 seconds and 42 ms, so 47229042 is expected. The text ".42" is read as
    // 42 ms, and the "zzz" format then writes it with three digits as ".042".
    EXPECT_EQ(time.value<std::int32_t>(), ((13 * 60 + 7) * 60 + 9) * 1000 + 42);
    ASSERT_TRUE(DateTimeFieldToFormatText(time.data(), time.size, 10, "", "hh:nn:ss.zzz"));
    EXPECT_EQ(time.text(), "13:07:09.042");

    Field stamp("05.03.2024 13:07");
    ASSERT_TRUE(FormatTextToDateTimeField(stamp.data(), stamp.size, 11, "dd.mm.yyyy", "hh:mm"));
    // 47220000 is 13:07 in milliseconds, added to the day number times the 86400000 ms of a day.
    EXPECT_EQ(stamp.value<double>(),
              static_cast<double>(rtl::DateToDayNumber(EncodeDate(2024, 3, 5))) * 86400000.0 + 47220000.0);
    ASSERT_TRUE(DateTimeFieldToFormatText(stamp.data(), stamp.size, 11, "yyyy-mm-dd", "hh:mm"));
    EXPECT_EQ(stamp.text(), "2024-03-05 13:07");

    // Types that hold no date or time are left as they are and count as success, so a caller may
    // pass fields of other types through these functions.
    Field other("unchanged");
    EXPECT_TRUE(EngineTextToDateTimeField(other.data(), other.size, 6));
    EXPECT_TRUE(DateTimeFieldToFormatText(other.data(), other.size, 1, "dd", "hh"));
    EXPECT_EQ(other.text(), "unchanged");
}

TEST(QUELDAFieldConvert, DateTimeFailuresLeaveDateTimeZero)
{
    // After a failure the field holds the day number of 30.12.1899, the zero of the date-time
    // type, and not a day number of 0. The timestamp has the same day, scaled to milliseconds.
    const std::int32_t zeroDay = rtl::DateToDayNumber(0.0); // 30.12.1899
    Field date("2024-02-30");
    EXPECT_FALSE(EngineTextToDateTimeField(date.data(), date.size, 2));
    EXPECT_EQ(date.value<std::int32_t>(), zeroDay);
    Field time("25:00");
    EXPECT_FALSE(FormatTextToDateTimeField(time.data(), time.size, 10, "dd.mm.yyyy", "hh:mm"));
    EXPECT_EQ(time.value<std::int32_t>(), 0);
    Field stamp("garbage");
    EXPECT_FALSE(EngineTextToDateTimeField(stamp.data(), stamp.size, 11));
    EXPECT_EQ(stamp.value<double>(), static_cast<double>(zeroDay) * 86400000.0);

    // Damaged stored values give an empty text, not a wild date.
    Field badDay("");
    rtl::PutLE<std::int32_t>(badDay.data(), badDay.size, 0, -5);
    EXPECT_FALSE(DateTimeFieldToFormatText(badDay.data(), badDay.size, 2, "dd.mm.yyyy", ""));
    EXPECT_EQ(badDay.text(), "");
    Field badTime("");
    // 86400000 is one more than the last millisecond of a day, 86399999, and so the smallest value
    // too large for a time field.
    rtl::PutLE<std::int32_t>(badTime.data(), badTime.size, 0, 86400000);
    EXPECT_FALSE(DateTimeFieldToFormatText(badTime.data(), badTime.size, 10, "", "hh:mm"));
    for (double bad : {std::nan(""), 1e300, -1.0}) {
        Field badStamp("");
        rtl::PutLE<double>(badStamp.data(), badStamp.size, 0, bad);
        EXPECT_FALSE(DateTimeFieldToFormatText(badStamp.data(), badStamp.size, 11, "dd.mm.yyyy", "hh:mm"));
        EXPECT_EQ(badStamp.text(), "");
    }

    // A text longer than the buffer is never written past it.
    Field small("", 10);
    small.bytes[0] = 0;
    rtl::PutLE<std::int32_t>(small.data(), small.size, 0, rtl::DateToDayNumber(EncodeDate(2024, 3, 5)));
    // The date alone takes ten characters, which leaves no room for the terminator in a capacity
    // of 10, and the quoted text makes it longer still. The result is an empty text, with the
    // guard byte untouched.
    EXPECT_FALSE(DateTimeFieldToFormatText(small.data(), small.size, 2, "dd.mm.yyyy '(Dienstag)'", ""));
    EXPECT_EQ(small.text(), "");
    EXPECT_TRUE(small.guardIntact());
}

// Type 7 is stored as a double and type 8 as a BCD value. The separator is passed with every call,
// so text can be read with one and written with another: "1234,5" comes back as "1234;5".
TEST(QUELDAFieldConvert, NumberFields)
{
    Field f("1234,5");
    ASSERT_TRUE(FormatTextToNumberField(f.data(), f.size, 7, 0, ','));
    EXPECT_EQ(f.value<double>(), 1234.5);
    ASSERT_TRUE(NumberFieldToFormatText(f.data(), f.size, 7, ';'));
    EXPECT_EQ(f.text(), "1234;5");

    Field b("-12.345");
    ASSERT_TRUE(FormatTextToNumberField(b.data(), b.size, 8, 2, '.'));
    rtl::TBcd bcd = rtl::TBcd::FromBytes(b.data(), b.size);
    EXPECT_EQ(bcd.Places(), 2);
    // The value is rounded to the two places asked for: -12.345 becomes -12.35, which is -123500
    // in the ten-thousandths of Currency.
    EXPECT_EQ(BCDToCurrency(bcd).Value, -123500);
    ASSERT_TRUE(NumberFieldToFormatText(b.data(), b.size, 8, ','));
    EXPECT_EQ(b.text(), "-12,35");

    Field bad("12a");
    EXPECT_FALSE(FormatTextToNumberField(bad.data(), bad.size, 7, 0, '.'));
    // The buffer still held the text "12a" when the conversion failed, so a zero must be written
    // over it. Otherwise its characters would be read as a number.
    EXPECT_EQ(bad.value<double>(), 0.0);
    Field badBcd("1.2.3");
    EXPECT_FALSE(FormatTextToNumberField(badBcd.data(), badBcd.size, 8, 2, '.'));
    EXPECT_EQ(BCDToCurrency(rtl::TBcd::FromBytes(badBcd.data(), badBcd.size)).Value, 0);

    Field corrupt("");
    // Bytes of 0xFF form no valid BCD value. The conversion must notice this and leave an empty
    // text.
    std::memset(corrupt.data(), 0xFF, 34);
    EXPECT_FALSE(NumberFieldToFormatText(corrupt.data(), corrupt.size, 8, '.'));
    EXPECT_EQ(corrupt.text(), "");

    // A double needs 8 bytes and the field has only 6, so the conversion must fail without writing
    // beyond them, although the text itself is a good number.
    Field tooSmall("1.5", 6);
    EXPECT_FALSE(FormatTextToNumberField(tooSmall.data(), tooSmall.size, 7, 0, '.'));
    EXPECT_TRUE(tooSmall.guardIntact());

    EXPECT_DOUBLE_EQ(StrToFloatSep("1;5", ';'), 1.5);
    EXPECT_EQ(StrToCurrSep("2,25", ',').Value, 22500);
    EXPECT_EQ(FloatToStrSep(-0.5, ','), "-0,5");
    EXPECT_EQ(CurrToStrSep(rtl::Currency{22500}, '.'), "2.25");
    // Only the separator passed in is accepted; a dot is an error when a comma is asked for.
    EXPECT_THROW(StrToFloatSep("1.5", ','), rtl::EConvertError);
}

} // namespace
