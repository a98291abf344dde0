// Field helpers: record and value sizes, sortable keys of field values and
// the default-value check.
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/Numbers.h"
#include "platform/rtl/Bcd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The helpers are called with this local type, so they must be templates that find the members by
// name. DataSize and DataDecimals start at zero and are outputs that the helpers fill from the
// other members.
struct TField {
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint16_t Length = 0;
    std::uint8_t Decimals = 0;
    std::uint16_t DataSize = 0;
    std::uint8_t DataDecimals = 0;
};

TEST(FieldHelpers, DataAndKeySizes)
{
    // dataSize and keySize may depend on Length, but valueSize comes from type and subtype alone.
    // A plain string of length 20 therefore has 21 data bytes, yet a value size of 513.
    struct Case {
        std::uint8_t type, subType;
        std::uint16_t length, dataSize, keySize, valueSize;
    };
    // String data is Length plus one byte: 20 gives 21. Subtype 32 doubles the characters first,
    // so 2 * 20 + 1 gives 41. BCD is the row where the key (8) is smaller than the data (34). The
    // unknown type 99 falls back to its Length of 7 for data and key, and to 0 for the value size.
    const Case cases[] = {
        {QUELDA_TYPE_STRING, 0, 20, 21, 21, 513},    {QUELDA_TYPE_STRING, 32, 20, 41, 41, 256},
        {QUELDA_TYPE_STRING, 50, 38, 39, 39, 39},    {QUELDA_TYPE_DATE, 0, 0, 4, 4, 4},
        {QUELDA_TYPE_BLOB, 1, 0, 8, 8, 513},         {QUELDA_TYPE_BOOLEAN, 0, 0, 2, 2, 2},
        {QUELDA_TYPE_SMALLINT, 0, 0, 2, 2, 2},       {QUELDA_TYPE_INTEGER, 29, 0, 4, 4, 4},
        {QUELDA_TYPE_FLOAT, 21, 0, 8, 8, 8},         {QUELDA_TYPE_BCD, 0, 0, 34, 8, 34},
        {QUELDA_TYPE_BYTES, 0, 16, 16, 16, 513},     {QUELDA_TYPE_TIME, 0, 0, 4, 4, 4},
        {QUELDA_TYPE_TIMESTAMP, 0, 0, 8, 8, 8},      {QUELDA_TYPE_WORD, 0, 0, 2, 2, 2},
        {QUELDA_TYPE_VARBYTES, 0, 30, 30, 30, 513},  {QUELDA_TYPE_LARGEINT, 0, 0, 8, 8, 8},
        {99, 0, 7, 7, 7, 0},
    };
    for (const Case& c : cases) {
        // The trace shows only the type, so the rows that share a type, such as the three string
        // rows, have to be told apart by the sizes in the failure text.
        SCOPED_TRACE(static_cast<int>(c.type));
        TField f;
        f.DataType = c.type;
        f.SubType = c.subType;
        f.Length = c.length;
        // The same 3 is expected back as DataDecimals in each row, so the decimals are carried
        // over even for types without a fraction, such as dates and blobs.
        f.Decimals = 3;
        CalcFieldDataSize(f);
        CalcFieldDataDecimals(f);
        EXPECT_EQ(c.dataSize, f.DataSize);
        EXPECT_EQ(3, f.DataDecimals);
        EXPECT_EQ(c.keySize, GetFieldKeySize(f));
        EXPECT_EQ(c.valueSize, DataTypeValueSize(c.type, c.subType));
    }
}

// Callers name T explicitly because size defaults to sizeof(T). Left to deduction, a literal such
// as -2 would be an int and pass 4 bytes for a SMALLINT.
template <typename T>
std::string Key(std::uint8_t type, T value, std::uint16_t size = sizeof(T))
{
    // A key has one leading byte ahead of the encoded value, hence size + 1. The substr below cuts
    // it off, so that comparisons see the value bytes only.
    std::string key(size + 1, '\0');
    QUELDAFieldValueToKey(type, 0, size, &value, reinterpret_cast<std::uint8_t*>(key.data()), 0, false);
    return key.substr(1);
}

TEST(FieldHelpers, KeysSortLikeTheirValues)
{
    // std::string compares its characters as unsigned bytes, so 0x80 sorts above 0x7F as it would
    // in memcmp. The test is strict: two neighbours with equal keys fail as well.
    auto ascending = [](const std::vector<std::string>& keys) {
        for (std::size_t i = 1; i < keys.size(); ++i)
            if (!(keys[i - 1] < keys[i]))
                return false;
        return true;
    };
    // The step from -1 to 0 is the critical one. In plain two's complement -1 is FF FF FF FF and
    // would sort after 0.
    EXPECT_TRUE(ascending({Key<std::int32_t>(QUELDA_TYPE_INTEGER, -70000), Key<std::int32_t>(QUELDA_TYPE_INTEGER, -1),
                           Key<std::int32_t>(QUELDA_TYPE_INTEGER, 0), Key<std::int32_t>(QUELDA_TYPE_INTEGER, 5)}));
    EXPECT_TRUE(ascending({Key<std::int16_t>(QUELDA_TYPE_SMALLINT, -2), Key<std::int16_t>(QUELDA_TYPE_SMALLINT, 1)}));
    EXPECT_TRUE(ascending({Key<std::uint16_t>(QUELDA_TYPE_WORD, 1), Key<std::uint16_t>(QUELDA_TYPE_WORD, 300)}));
    // The last key is made as a TIMESTAMP and the others as FLOAT, so both types have to share one
    // encoding order for this to hold.
    EXPECT_TRUE(ascending({Key<double>(QUELDA_TYPE_FLOAT, -2.5), Key<double>(QUELDA_TYPE_FLOAT, -0.5),
                           Key<double>(QUELDA_TYPE_FLOAT, 0.0), Key<double>(QUELDA_TYPE_TIMESTAMP, 3.25)}));
    EXPECT_TRUE(ascending({Key<std::int64_t>(QUELDA_TYPE_LARGEINT, -1), Key<std::int64_t>(QUELDA_TYPE_LARGEINT, 1)}));

    // Builds the 34-byte field image by hand: precision, then the sign and places byte, then 32
    // fraction bytes. The key needs only 9 bytes, the leading one and 8 for the value. Four
    // decimals are needed so that 0.0001, the smallest currency step, does not become zero.
    auto bcdKey = [](double v) {
        rtl::TBcd bcd;
        EXPECT_TRUE(CurrencyToBCD(4, bcd, rtl::Currency::FromDouble(v)));
        unsigned char raw[34] = {bcd.Precision, bcd.SignSpecialPlaces};
        std::memcpy(raw + 2, bcd.Fraction.data(), 32);
        std::string key(9, '\0');
        QUELDAFieldValueToKey(QUELDA_TYPE_BCD, 0, 34, raw, reinterpret_cast<std::uint8_t*>(key.data()), 0, false);
        return key.substr(1);
    };
    EXPECT_TRUE(ascending({bcdKey(-12.5), bcdKey(0.0001), bcdKey(99.99)}));

    // The buffer is prefilled with a non-zero byte, so the four zeros expected after the six
    // letters must have been written by the call. The literal is shorter than the size of 10
    // passed, so copying has to end at its terminator. With the last argument true the text is
    // upper-cased, FC to DC included.
    std::string key(11, '\x7F');
    QUELDAFieldValueToKey(QUELDA_TYPE_STRING, 0, 10, "M\xFCller", reinterpret_cast<std::uint8_t*>(key.data()), 0,
                          true);
    // The explicit length of 11 keeps the trailing zeros, at which a plain literal conversion
    // would stop.
    EXPECT_EQ(std::string("\x7FM\xDCLLER\0\0\0\0", 11), key);
}

TEST(FieldHelpers, DefaultValues)
{
    struct Case {
        const char* text;
        std::uint8_t type;
        bool valid;
    };
    // Keywords match in either case, and CURRENT_DATE is also accepted for a timestamp. Dates are
    // checked against the calendar, so 30 February fails. Integers are checked against the range
    // of their type: 12345678901 is too large for INTEGER, while 9000000000 fits LARGEINT. A blob
    // takes only the empty default.
    const Case cases[] = {
        {"current_timestamp", QUELDA_TYPE_TIMESTAMP, true}, {"CURRENT_DATE", QUELDA_TYPE_TIMESTAMP, true},
        {"2026-12-12 10:30", QUELDA_TYPE_TIMESTAMP, true},  {"gestern", QUELDA_TYPE_TIMESTAMP, false},
        {"current_date", QUELDA_TYPE_DATE, true},           {"2026-02-30", QUELDA_TYPE_DATE, false},
        {"CURRENT_TIME", QUELDA_TYPE_TIME, true},           {"12:61", QUELDA_TYPE_TIME, false},
        {"70000", QUELDA_TYPE_SMALLINT, false},             {"-32768", QUELDA_TYPE_SMALLINT, true},
        {"65535", QUELDA_TYPE_WORD, true},                  {"-1", QUELDA_TYPE_WORD, false},
        {"1.5", QUELDA_TYPE_FLOAT, true},                   {"1,5", QUELDA_TYPE_FLOAT, false},
        {"12.3456", QUELDA_TYPE_BCD, true},                 {"True", QUELDA_TYPE_BOOLEAN, true},
        {"ja", QUELDA_TYPE_BOOLEAN, false},                 {"x", QUELDA_TYPE_BLOB, false},
        {"", QUELDA_TYPE_BLOB, true},                       {"beliebig", QUELDA_TYPE_STRING, true},
        {"12345678901", QUELDA_TYPE_INTEGER, false},        {"9000000000", QUELDA_TYPE_LARGEINT, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsValidDefaultValue(c.text, c.type)) << c.text << " type " << int(c.type);
}

} // namespace
