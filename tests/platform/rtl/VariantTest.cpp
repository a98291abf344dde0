// The variant value: empty against NULL, conversions between the kinds,
// texts in the fixed German formats and the 8-bit / Unicode boundary.
#include "platform/rtl/Variant.h"

#include <gtest/gtest.h>

namespace {

using rtl::Variant;
using rtl::VarType;

// Builds variants through constructors and From factories and reads them back through Type, the As
// readers and ==. Two failures are told apart: EVariantError where the value's kind or range rules
// out the reading, EConvertError where a text cannot be parsed. Each test makes its own values, so
// none depends on another having run.
TEST(VariantTest, EmptyAndNullAreDifferentButBothClear)
{
    Variant empty;
    Variant null = Variant::Null();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(null.IsEmpty());
    EXPECT_TRUE(empty.IsClear());
    EXPECT_TRUE(null.IsClear());
    // IsClear holds for both, yet == separates them, so comparing with one of them does not find
    // the other.
    EXPECT_FALSE(empty == null);
    // Empty reads as zero or nothing; NULL cannot be read as a value.
    EXPECT_EQ(empty.AsInteger(), 0);
    EXPECT_EQ(empty.AsUtf8(), "");
    EXPECT_THROW(null.AsInteger(), rtl::EVariantError);
    EXPECT_THROW(null.AsUtf8(), rtl::EVariantError);
}

TEST(VariantTest, EqualityNeedsTheSameKind)
{
    EXPECT_TRUE(Variant::FromWord(5) == Variant::FromWord(5));
    // Equality does not promote numbers: the same 5 as Word and as Integer is unequal, and
    // likewise the same letter as 8-bit and Unicode text below.
    EXPECT_FALSE(Variant::FromWord(5) == Variant::FromInteger(5));
    EXPECT_FALSE(Variant::FromAnsi("a") == Variant::FromUtf8("a"));
    // Arrays compare by their elements, so two separately built arrays are equal.
    EXPECT_TRUE(Variant({Variant(1), Variant("x")}) == Variant({Variant(1), Variant("x")}));
    EXPECT_FALSE(Variant({Variant(1)}) == Variant({Variant(2)}));
}

TEST(VariantTest, IntegerKindsKeepTheirRange)
{
    struct Case { Variant v; VarType type; std::int64_t value; };
    // Unsigned kinds stand at their upper bound, signed ones at their lower. The smallest Int64 is
    // written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
    // literal.
    const Case cases[] = {
        {Variant::FromByte(255), VarType::Byte, 255},
        {Variant::FromShortInt(-128), VarType::ShortInt, -128},
        {Variant::FromWord(65535), VarType::Word, 65535},
        {Variant::FromSmallint(-32768), VarType::Smallint, -32768},
        {Variant::FromLongWord(4294967295u), VarType::LongWord, 4294967295LL},
        {Variant::FromInt64(-9223372036854775807LL - 1), VarType::Int64, -9223372036854775807LL - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.Type(), c.type);
        // AsInt64 holds every value in the table; a long word wrongly taken as signed 32-bit would
        // read -1 here.
        EXPECT_EQ(c.v.AsInt64(), c.value);
    }
    // A long word above the 32-bit signed range cannot be an Integer.
    EXPECT_THROW(Variant::FromLongWord(4294967295u).AsInteger(), rtl::EVariantError);
}

TEST(VariantTest, TextsInTheGermanFormat)
{
    struct Case { Variant v; const char* text; };
    // Currency counts ten-thousandths: 12345 is 1,2345 and -1000000 is -100, without trailing
    // zeros. A date at midnight shows no time, and a time without a day shows no date.
    const Case cases[] = {
        {Variant(1.5), "1,5"},
        {Variant(-0.25), "-0,25"},
        {Variant(1e20), "1E20"},
        {Variant(rtl::Currency{12345}), "1,2345"},
        {Variant(rtl::Currency{-1000000}), "-100"},
        {Variant::FromDate(rtl::EncodeDate(2024, 2, 29)), "29.02.2024"},
        {Variant::FromDate(rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(8, 5, 9, 0)), "29.02.2024 08:05:09"},
        {Variant::FromDate(rtl::EncodeTime(23, 59, 0, 0)), "23:59:00"},
        {Variant(true), "Wahr"},
        {Variant(false), "Falsch"},
        {Variant::FromInteger(-42), "-42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.v.AsUtf8(), c.text);
}

TEST(VariantTest, ReadingTexts)
{
    EXPECT_DOUBLE_EQ(Variant("1,25").AsDouble(), 1.25);
    EXPECT_EQ(Variant("17").AsInteger(), 17);
    // 12,34567 is 123456.7 ten-thousandths; the fifth decimal is rounded, not cut off, giving
    // 123457.
    EXPECT_EQ(Variant("12,34567").AsCurrency().Value, 123457);
    EXPECT_TRUE(Variant("wahr").AsBoolean());
    EXPECT_FALSE(Variant("Falsch").AsBoolean());
    EXPECT_DOUBLE_EQ(Variant("01.03.2024").AsDateTime(), rtl::EncodeDate(2024, 3, 1));
    // 12:30 is half a day plus thirty minutes, which is 1/48 of a day.
    EXPECT_DOUBLE_EQ(Variant("1.3.2024 12:30").AsDateTime(), rtl::EncodeDate(2024, 3, 1) + 0.5 + 1.0 / 48);

    // An empty text throws although an empty variant reads as 0. The point is no decimal sign
    // here, and the last number is one above the largest Int64.
    const char* bad[] = {"", "abc", "1.5", "12a", "9223372036854775808"};
    for (const char* text : bad)
        EXPECT_THROW(Variant(text).AsInt64(), rtl::EConvertError) << text;
    EXPECT_THROW(Variant("31.02.2024").AsDateTime(), rtl::EConvertError);
    EXPECT_THROW(Variant("25:00").AsDateTime(), rtl::EConvertError);
    EXPECT_THROW(Variant("vielleicht").AsBoolean(), rtl::EConvertError);
}

TEST(VariantTest, EightBitAndUnicodeTexts)
{
    // 0xE4 is ä and 0x80 is € in Windows-1252.
    Variant ansi = Variant::FromAnsi("K\xE4se \x80");
    EXPECT_EQ(ansi.AsUtf8(), "Käse €");
    EXPECT_EQ(ansi.AsAnsi(), "K\xE4se \x80");
    Variant unicode("Łódź €");
    // Ł and ź have no Windows-1252 byte and become '?', while ó is 0xF3. The literal is split
    // because the d would otherwise be read as a further hex digit of the escape.
    EXPECT_EQ(unicode.AsAnsi(), "?\xF3""d? \x80");
    // The lossy 8-bit reading leaves the stored text whole.
    EXPECT_EQ(unicode.AsUtf8(), "Łódź €");
}

TEST(VariantTest, ArraysHoldValues)
{
    Variant a({Variant(1), Variant::Null(), Variant("x")});
    ASSERT_TRUE(a.IsArray());
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_TRUE(a[1].IsNull());
    EXPECT_EQ(a[2].AsUtf8(), "x");
    // Valid indexes run from 0 to Count() - 1, here 2.
    EXPECT_THROW(a[3], rtl::EVariantError);
    EXPECT_THROW(a.AsInteger(), rtl::EVariantError);
    // A plain value counts 0 elements, not 1.
    EXPECT_EQ(Variant(7).Count(), 0u);
}

} // namespace
