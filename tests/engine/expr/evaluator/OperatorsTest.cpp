// Operators: arithmetic for every pair of types with NULL, zero and
// overflow rules, date arithmetic, comparisons without three-valued logic,
// AND/OR/NOT, signs, the partial text comparison and prefix patterns.
#include "engine/expr/evaluator/Operators.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/text/Convert.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>

namespace {

using kvx::ReadValue;
using kvx::WriteValue;
using Node = std::unique_ptr<TQUELDAExprToken>;

// Calls the operator functions directly on hand-built nodes, without parser or verifier. Small
// builders make operands with matching type, size and bytes; Binary turns a result or an error
// into text and Compare turns it into a bool, so most tests are tables of operands and expected
// outcomes. Both helpers start from a new result node. Binary presets its type to BYTES, and that
// mark still showing means the operator had no rule for the pair.
Node Make(std::uint8_t type, std::int32_t size)
{
    Node n = std::make_unique<TQUELDAExprToken>();
    n->FTokenType = etCONST;
    n->FDataType = type;
    n->SetDataSize(size);
    return n;
}
// The buffer takes its size from the C++ type, so the caller must pair it with the type code: 16
// bits for WORD, 32 for TIME, a double for TIMESTAMP. The one-line builders below fix these pairs.
template <typename T>
Node Of(std::uint8_t type, T value)
{
    Node n = Make(type, static_cast<std::int32_t>(sizeof(T)));
    WriteValue<T>(n->Value(), value);
    return n;
}
Node Int(std::int32_t v) { return Of(dtInteger, v); }
Node Small(std::int16_t v) { return Of(dtSmallInt, v); }
Node Word(std::uint16_t v) { return Of(dtWord, v); }
Node Large(std::int64_t v) { return Of(dtLargeInt, v); }
Node Flt(double v) { return Of(dtFloat, v); }
Node Bool(std::uint16_t v) { return Of(dtBoolean, v); }
// Milliseconds since midnight: 47100000 is 13:05.
Node Time(std::int32_t ms) { return Of(dtTime, ms); }
// Milliseconds as a double, counted on the scale of the day numbers: midnight of a date is its day
// number times 86400000.
Node Stamp(double ms) { return Of(dtTimeStamp, ms); }
std::int32_t DayNumber(int y, int m, int d) { return rtl::DateToDayNumber(rtl::EncodeDate(y, m, d)); }
Node Date(int y, int m, int d) { return Of(dtDate, DayNumber(y, m, d)); }
Node Dec(std::int64_t currency, std::uint8_t decimals)
{
    Node n = Make(dtDecimal, 34);
    n->FDataDecimals = decimals;
    kvx::WriteBcdCurrency(n->Value(), currency, decimals);
    return n;
}
// A DECIMAL of 10^20: a valid BCD value that no currency value holds.
Node DecBeyondCurrency()
{
    Node n = Make(dtDecimal, 34);
    n->Value()[0] = 32; // 32 digits, no places
    n->Value()[7] = 0x01; // digit 11 of 32: a 1 followed by 20 zeros
    return n;
}
// A FLOAT literal as the parser makes it: its text and the decimal it spells.
Node Lit(const std::string& text)
{
    // The text must not be empty, as front reads its first character. The sign is taken off before
    // the conversion and put back on the value, while the literal stored below keeps it.
    const bool negative = text.front() == '-';
    const double v = EngineStrToFloat(negative ? text.substr(1) : text);
    Node n = Flt(negative ? -v : v);
    n->FTokenLiteral = text;
    // Takes no arguments and works from the node, so the value and the literal text have to be in
    // place before it.
    n->NoteWrittenNumber();
    return n;
}
// Empty text is marked NULL, so Text("") serves as the NULL text operand in the tables below.
Node Text(const std::string& s, std::uint8_t type = dtString)
{
    Node n = Make(type, 1);
    n->SetStringValue(s);
    n->FIsNull = s.empty();
    return n;
}
// The buffer still gets the size of its type, so the node has the layout of a real column value.
Node Null(std::uint8_t type)
{
    Node n = Make(type, DataTypeValueSize(type, 0));
    n->FIsNull = true;
    return n;
}

// The result as "TYPE value" ("NULL TYPE" for NULL); DECIMAL as its
// decimals and currency value, DATE as yyyy-mm-dd, TIMESTAMP as whole
// milliseconds.
std::string Show(const TQUELDAExprToken& n)
{
    // Indexed by type code, with "?" for codes that have no name here. The bound 19 in the lookup
    // below is the number of entries, so both must change together.
    static const char* names[] = {"NONE", "TEXT", "DATE", "BLOB", "BOOLEAN", "SMALLINT", "INTEGER",
                                  "FLOAT", "DECIMAL", "BYTES", "TIME", "TIMESTAMP", "WORD", "?", "?",
                                  "VARBYTES", "?", "?", "LARGEINT"};
    std::string type = n.FDataType < 19 ? names[n.FDataType] : "?";
    // Done before the NULL return, so that a NULL DECIMAL shows its places too.
    if (n.FDataType == dtDecimal) type += "(" + std::to_string(n.FDataDecimals) + ")";
    if (n.FIsNull) return "NULL " + type;
    std::ostringstream out;
    out << type << " ";
    const unsigned char* v = n.Value();
    switch (n.FDataType) {
    case dtString: case dtBlob: out << n.ValueAsString(); break;
    // Month and day are not padded: the first of February 2024 shows as 2024-2-1.
    case dtDate: {
        int y, m, d;
        rtl::DecodeDate(rtl::DayNumberToDate(ReadValue<std::int32_t>(v)), y, m, d);
        out << y << "-" << m << "-" << d;
        break;
    }
    case dtBoolean: case dtWord: out << ReadValue<std::uint16_t>(v); break;
    case dtSmallInt: out << ReadValue<std::int16_t>(v); break;
    case dtInteger: case dtTime: out << ReadValue<std::int32_t>(v); break;
    case dtLargeInt: out << ReadValue<std::int64_t>(v); break;
    // Six significant digits, the stream's default, so 47100000 appears as 4.71e+07 in the
    // expected results.
    case dtFloat: out << ReadValue<double>(v); break;
    // Fixed notation, because the default would round a count of this size to a few digits.
    case dtTimeStamp: out << std::fixed << std::setprecision(0) << ReadValue<double>(v); break;
    case dtDecimal: out << kvx::BcdToCurrencyValue(v); break;
    default: out << "?";
    }
    return out.str();
}

std::string Binary(const Node& l, std::uint8_t op, const Node& r, std::uint32_t locale = 0)
{
    TQUELDAExprToken result;
    // The overflow messages name the operator by the literal of the result node, so this word
    // turns up in the expected errors and shows where the name comes from.
    result.FTokenLiteral = "untouched";
    result.FDataType = dtBytes; // a pair without a rule leaves it as it is
    try {
        EvaluateBinaryOperator(op, *l, *r, locale, result);
    } catch (const EQUELDAEngineError& e) {
        // Errors become text in the same string as values, so one table can hold both kinds of
        // outcome.
        return "error " + std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
    }
    return Show(result);
}

// Checks more than the returned bool: the result has to be a BOOLEAN, not NULL, and stored as
// exactly 0 or 1. Engine errors are not caught here, unlike in Binary.
bool Compare(const Node& l, std::uint8_t op, const Node& r, std::uint32_t locale = 0)
{
    TQUELDAExprToken result;
    EvaluateBinaryOperator(op, *l, *r, locale, result);
    EXPECT_EQ(result.FDataType, dtBoolean);
    EXPECT_FALSE(result.FIsNull);
    const std::uint16_t v = ReadValue<std::uint16_t>(result.Value());
    EXPECT_TRUE(v == 0 || v == 1);
    return v == 1;
}

// One two-operand case and the result it shows.
struct BinaryCase {
    const char* Name;
    // Node is a unique_ptr, so the case owns its operands and cannot be copied; the loops go over
    // the tables by const reference.
    Node Left;
    std::uint8_t Op;
    Node Right;
    std::string Result;
};

const char* const kIntegerOverflow = "error 11950: Integer overflow in untouched: result out of the INTEGER range";
const char* const kLargeIntOverflow = "error 11950: Integer overflow in untouched: result out of the LARGEINT range";
const char* const kDecimalOverflow = "error 11950: Numeric overflow in untouched: result out of the DECIMAL range";

TEST(Operators, ArithmeticOverTypePairs)
{
    // As a currency value this is 922337203685477.5807, the largest amount that 64 bits of
    // ten-thousandths can hold.
    const std::int64_t maxCurrency = INT64_MAX;
    // Integer division gives FLOAT, and a zero divisor gives NULL in the result type. MOD takes
    // the sign of the dividend: -7 by 2 is -1, 7 by -2 is 1. Where DECIMALs are multiplied or
    // divided, the result has the places of the left one: 1.25 times 2 is 2.50, shown as 25000.
    // 10.00 / 3 is cut to 3.33, shown as 33300. A FLOAT beside a DECIMAL makes the result FLOAT.
    // NULL text adds nothing to the other text, while a NULL number makes the result NULL.
    BinaryCase cases[] = {
        {"int / int", Int(7), eoDIV, Int(2), "FLOAT 3.5"},
        {"mod", Int(7), eoMOD, Int(2), "INTEGER 1"},
        {"negative mod", Int(-7), eoMOD, Int(2), "INTEGER -1"},
        {"mod negative divisor", Int(7), eoMOD, Int(-2), "INTEGER 1"},
        {"mod zero", Int(7), eoMOD, Int(0), "NULL INTEGER"},
        {"mod min by -1", Int(INT32_MIN), eoMOD, Int(-1), "INTEGER 0"},
        {"mod largeint", Large(-7000000000), eoMOD, Word(65535), "LARGEINT -10045"},
        {"mod word unsigned", Word(65535), eoMOD, Small(10), "INTEGER 5"},
        {"mod float", Flt(7), eoMOD, Int(2), "BYTES ?"},
        {"div zero", Int(1), eoDIV, Int(0), "NULL FLOAT"},
        {"div float zero", Flt(1.0), eoDIV, Flt(0.0), "NULL FLOAT"},
        {"smallint sum is 32-bit", Small(32767), eoADD, Small(1), "INTEGER 32768"},
        // No integer result wraps: beyond its type it raises.
        {"integer sum beyond", Int(INT32_MAX), eoADD, Int(1), kIntegerOverflow},
        {"integer difference beyond", Int(INT32_MIN), eoSUB, Int(1), kIntegerOverflow},
        {"integer difference at the limit", Int(-INT32_MAX), eoSUB, Int(1), "INTEGER -2147483648"},
        {"word product beyond", Word(65535), eoMUL, Word(65535), kIntegerOverflow},
        {"word product at the limit", Word(46340), eoMUL, Word(46340), "INTEGER 2147395600"},
        {"smallint product", Small(-32768), eoMUL, Small(-32768), "INTEGER 1073741824"},
        {"largeint sum beyond", Large(INT64_MAX), eoADD, Small(1), kLargeIntOverflow},
        {"largeint product beyond", Large(INT64_MIN), eoMUL, Int(-1), kLargeIntOverflow},
        {"largeint product", Large(9509900499), eoMUL, Int(-99), "LARGEINT -941480149401"},
        {"largeint sub", Int(5), eoSUB, Large(7), "LARGEINT -2"},
        {"float with int", Flt(1.5), eoADD, Int(2), "FLOAT 3.5"},
        {"int / float", Int(3), eoDIV, Flt(2), "FLOAT 1.5"},
        {"decimal / int", Dec(100000, 2), eoDIV, Int(3), "DECIMAL(2) 33300"},
        {"decimal * int", Dec(100000, 2), eoMUL, Int(3), "DECIMAL(2) 300000"},
        {"int - decimal", Int(1), eoSUB, Dec(2500, 4), "DECIMAL(4) 7500"},
        {"decimal * decimal", Dec(12500, 2), eoMUL, Dec(20000, 4), "DECIMAL(2) 25000"},
        {"decimal * decimal rounds", Dec(1, 4), eoMUL, Dec(5000, 4), "DECIMAL(4) 0"},
        {"int / decimal", Int(1), eoDIV, Dec(30000, 2), "DECIMAL(2) 3300"},
        {"decimal / decimal", Dec(100000, 2), eoDIV, Dec(40000, 4), "DECIMAL(2) 25000"},
        {"decimal / zero", Dec(100000, 2), eoDIV, Dec(0, 2), "NULL DECIMAL(2)"},
        {"decimal mod", Dec(100000, 2), eoMOD, Int(3), "BYTES ?"},
        // No DECIMAL result goes missing: beyond the currency range it
        // raises, as an integer beyond its type does (so no SUM of such
        // results goes on without them).
        {"decimal sum at the limit", Dec(maxCurrency - 1, 4), eoADD, Dec(1, 4), "DECIMAL(4) 9223372036854775807"},
        {"decimal overflow", Dec(maxCurrency, 4), eoADD, Dec(maxCurrency, 4), kDecimalOverflow},
        {"decimal difference beyond", Dec(INT64_MIN, 4), eoSUB, Dec(1, 4), kDecimalOverflow},
        {"decimal * int overflow", Dec(maxCurrency, 4), eoMUL, Int(2), kDecimalOverflow},
        {"decimal / decimal overflow", Dec(maxCurrency, 4), eoDIV, Dec(1, 4), kDecimalOverflow},
        {"largeint into decimal", Large(INT64_MAX), eoADD, Dec(0, 2), kDecimalOverflow},
        {"decimal operand beyond the currency range", DecBeyondCurrency(), eoADD, Int(1), kDecimalOverflow},
        {"float with a decimal beyond the currency range", Flt(1), eoMUL, DecBeyondCurrency(), kDecimalOverflow},
        {"float + decimal", Flt(1.5), eoADD, Dec(12500, 2), "FLOAT 2.75"},
        {"float - decimal", Flt(1), eoSUB, Dec(2500, 4), "FLOAT 0.75"},
        {"decimal * float", Dec(30000, 4), eoMUL, Flt(2), "FLOAT 6"},
        {"float / decimal", Flt(3), eoDIV, Dec(20000, 4), "FLOAT 1.5"},
        {"decimal / float", Dec(30000, 4), eoDIV, Flt(2), "FLOAT 1.5"},
        {"null operand", Null(dtInteger), eoADD, Int(1), "NULL INTEGER"},
        {"null divisor", Int(1), eoDIV, Null(dtInteger), "NULL FLOAT"},
        {"text concatenation", Text("ab"), eoADD, Text("cd"), "TEXT abcd"},
        {"null text concatenation", Text("ab"), eoADD, Text(""), "TEXT ab"},
        {"memo concatenation", Text("ab", dtBlob), eoADD, Text("c"), "BLOB abc"},
        {"text and number", Text("ab"), eoADD, Int(1), "BYTES ?"},
        {"boolean", Bool(1), eoADD, Int(1), "BYTES ?"},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(Binary(c.Left, c.Op, c.Right), c.Result) << c.Name;
}

TEST(Operators, DateAndTimeArithmetic)
{
    const double midnight = DayNumber(2024, 3, 1) * 86400000.0;
    // The difference of two dates is a count of days in INTEGER, and of two times a count of
    // milliseconds. As soon as a TIMESTAMP is the left side, the difference is in milliseconds and
    // FLOAT. 2024 is a leap year, so one day before the first of March is the 29th of February. A
    // number minus a date, or a date times a number, has no rule.
    BinaryCase cases[] = {
        {"date + int", Date(2024, 1, 1), eoADD, Int(31), "DATE 2024-2-1"},
        {"int + date", Small(31), eoADD, Date(2024, 1, 1), "DATE 2024-2-1"},
        {"date - int", Date(2024, 3, 1), eoSUB, Int(1), "DATE 2024-2-29"},
        {"date - date", Date(2024, 3, 1), eoSUB, Date(2024, 2, 1), "INTEGER 29"},
        {"int - date", Int(1), eoSUB, Date(2024, 3, 1), "BYTES ?"},
        {"date * int", Date(2024, 3, 1), eoMUL, Int(2), "BYTES ?"},
        {"time + int", Time(47100000), eoADD, Int(60000), "TIME 47160000"},
        {"time - time", Time(47100000), eoSUB, Time(100000), "INTEGER 47000000"},
        {"stamp - date", Stamp(midnight + 47100000), eoSUB, Date(2024, 3, 1), "FLOAT 4.71e+07"},
        {"stamp - time", Stamp(100000000), eoSUB, Time(47100000), "FLOAT 5.29e+07"},
        {"stamp - stamp", Stamp(midnight + 5), eoSUB, Stamp(midnight), "FLOAT 5"},
        {"stamp + int", Stamp(midnight + 5), eoADD, Int(1000), "TIMESTAMP " + std::to_string(std::int64_t(midnight) + 1005)},
        {"stamp - int", Stamp(midnight + 5), eoSUB, Small(10), "TIMESTAMP " + std::to_string(std::int64_t(midnight) - 5)},
        {"null date", Null(dtDate), eoADD, Int(1), "NULL DATE"},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(Binary(c.Left, c.Op, c.Right), c.Result) << c.Name;
}

// A DATE or TIMESTAMP moved by a number of days or milliseconds stays in the
// years 1 to 9999, a TIME in its day: every integer counts whole (a LARGEINT
// too) and a result beyond raises the overflow error instead of wrapping
// in 32 bits or leaving the calendar.
TEST(Operators, MovedDatesAndTimesStayInTheirRange)
{
    const std::int32_t lastDay = DayNumber(9999, 12, 31);
    // Pins the day count the limits below rest on: the first of January of year 1 is day 1, not
    // day 0.
    ASSERT_EQ(lastDay, 3652059);
    // Midnight of day 1, and the last millisecond of the last day. Both are far below 2 to the
    // power of 53, so a double holds them exactly and a step of one millisecond is visible.
    const std::int64_t firstMs = 86400000, lastMs = (std::int64_t(lastDay) + 1) * 86400000 - 1;
    const std::string dateOverflow = "error 11950: Date overflow in untouched: result out of the DATE range";
    const std::string timeOverflow = "error 11950: Time overflow in untouched: result out of the TIME range";
    const std::string stampOverflow =
        "error 11950: Timestamp overflow in untouched: result out of the TIMESTAMP range";
    // Cut to 32 bits, 0x100000001 would be 1 and 0x100000000 would be 0, both of which would give
    // a valid but wrong date or time; the error proves that the full number counts. Subtracting
    // the smallest integer is listed because its negation does not exist in its own type.
    // Differences of two dates or times are INTEGER results, so going beyond 32 bits there raises
    // the integer error and not the one for dates or times.
    BinaryCase cases[] = {
        {"last date", Date(9999, 12, 30), eoADD, Int(1), "DATE 9999-12-31"},
        {"after the last date", Date(9999, 12, 31), eoADD, Int(1), dateOverflow},
        {"int + last date", Small(1), eoADD, Date(9999, 12, 31), dateOverflow},
        {"first date", Date(1, 1, 2), eoSUB, Int(1), "DATE 1-1-1"},
        {"before the first date", Date(1, 1, 1), eoSUB, Word(1), dateOverflow},
        {"date + int beyond 32 bits", Date(2024, 3, 1), eoADD, Int(INT32_MAX), dateOverflow},
        {"date - smallest int", Date(2024, 3, 1), eoSUB, Int(INT32_MIN), dateOverflow},
        {"date + largeint beyond 32 bits", Date(2024, 3, 1), eoADD, Large(0x100000001LL), dateOverflow},
        {"date + negative largeint", Date(2024, 3, 1), eoADD, Large(1 - DayNumber(2024, 3, 1)), "DATE 1-1-1"},
        {"date - smallest largeint", Date(1, 1, 1), eoSUB, Large(INT64_MIN), dateOverflow},
        {"whole calendar", Date(9999, 12, 31), eoSUB, Date(1, 1, 1), "INTEGER 3652058"},
        {"date - date beyond 32 bits", Of(dtDate, INT32_MAX), eoSUB, Of(dtDate, -1), kIntegerOverflow},
        {"last millisecond of the day", Time(86399998), eoADD, Int(1), "TIME 86399999"},
        {"after the day", Time(86399999), eoADD, Int(1), timeOverflow},
        {"int + time after the day", Int(1), eoADD, Time(86399999), timeOverflow},
        {"before the day", Time(0), eoSUB, Small(1), timeOverflow},
        {"time + largeint", Time(0), eoADD, Large(86399999), "TIME 86399999"},
        {"time + largeint beyond 32 bits", Time(5), eoADD, Large(0x100000000LL), timeOverflow},
        {"time - time beyond 32 bits", Time(INT32_MIN), eoSUB, Time(1), kIntegerOverflow},
        {"last stamp", Stamp(double(lastMs - 1)), eoADD, Int(1), "TIMESTAMP " + std::to_string(lastMs)},
        {"after the last stamp", Stamp(double(lastMs)), eoADD, Int(1), stampOverflow},
        {"first stamp", Stamp(double(firstMs + 1)), eoSUB, Small(1), "TIMESTAMP " + std::to_string(firstMs)},
        {"before the first stamp", Stamp(double(firstMs)), eoSUB, Int(1), stampOverflow},
        {"largeint + stamp beyond", Large(INT64_MAX), eoADD, Stamp(double(firstMs)), stampOverflow},
        {"stamp - smallest largeint", Stamp(double(firstMs)), eoSUB, Large(INT64_MIN), stampOverflow},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(Binary(c.Left, c.Op, c.Right), c.Result) << c.Name;
}

TEST(Operators, CastTextToDatePlusDays)
{
    // CAST('2024-01-01' AS DATE) + 31: the conversion, then the addition.
    Node date = Make(dtString, 11);
    // Eleven bytes: the ten characters and the terminator.
    std::memcpy(date->Value(), "2024-01-01", 11);
    // Converts in place, over the text it reads. It has to run while the node still has its text
    // size; type and size are switched to DATE afterwards, and the test stops here if the text was
    // not accepted.
    ASSERT_TRUE(ConvertFieldValue(dtString, 11, 0, date->Value(), 0, 4, dtDate));
    date->FDataType = dtDate;
    // The four bytes written by the conversion have to survive this shrinking, as the addition
    // reads them next.
    date->SetDataSize(4);
    EXPECT_EQ(Binary(date, eoADD, Int(31)), "DATE 2024-2-1");
}

// One comparison and whether it holds.
struct ComparisonCase {
    const char* Name;
    Node Left;
    std::uint8_t Op;
    Node Right;
    // Two-valued by design of the operators: Compare fails the test if a NULL comes back.
    bool Result;
};

TEST(Operators, ComparisonsNeverGiveNull)
{
    // For numbers a NULL equals just another NULL, and neither > nor <= holds between it and 5.
    // Text differs: NULL text ranks below other text, so "abc" > NULL is TRUE. 9007199254740993 is
    // one more than 2 to the power of 53 and would round onto the FLOAT beside it, so the TRUE
    // requires a comparison without that rounding. A BOOLEAN meets an integer by truth, so TRUE
    // equals 7.
    ComparisonCase cases[] = {
        {"null = null", Null(dtInteger), eoEQ, Null(dtInteger), true},
        {"null <> null", Null(dtInteger), eoNE, Null(dtInteger), false},
        {"null >= null", Null(dtInteger), eoGE, Null(dtInteger), true},
        {"null > null", Null(dtInteger), eoGT, Null(dtInteger), false},
        {"5 = null", Int(5), eoEQ, Null(dtInteger), false},
        {"5 <> null", Int(5), eoNE, Null(dtInteger), true},
        {"5 > null", Int(5), eoGT, Null(dtInteger), false},
        {"5 <= null", Int(5), eoLE, Null(dtInteger), false},
        {"null literal = 5", Null(dtNone), eoEQ, Int(5), false},
        {"text > null text", Text("abc"), eoGT, Text(""), true},
        {"null text < text", Text(""), eoLT, Text("a"), true},
        {"null text = text", Text(""), eoEQ, Text("a"), false},
        {"abc < abd", Text("abc"), eoLT, Text("abd"), true},
        {"B < a bytewise", Text("B"), eoLT, Text("a"), true},
        {"trailing blank counts", Text("abc"), eoEQ, Text("abc "), false},
        {"memo with text", Text("abc", dtBlob), eoEQ, Text("abc"), true},
        {"int = largeint", Int(5), eoEQ, Large(5), true},
        {"word unsigned", Word(65535), eoGT, Small(-1), true},
        {"float < int", Flt(0.5), eoLT, Int(1), true},
        {"largeint beyond double", Large(9007199254740993), eoGT, Flt(9007199254740992.0), true},
        {"decimal = float", Dec(15000, 2), eoEQ, Flt(1.5), true},
        {"decimal = int", Dec(20000, 2), eoEQ, Int(2), true},
        {"int > decimal", Int(2), eoGT, Dec(15000, 2), true},
        {"decimal < decimal", Dec(15000, 2), eoLT, Dec(15001, 4), true},
        {"boolean = int truth", Bool(1), eoEQ, Int(7), true},
        {"boolean <> int truth", Bool(0), eoNE, Int(0), false},
        {"date = midnight stamp", Date(2024, 3, 1), eoEQ, Stamp(DayNumber(2024, 3, 1) * 86400000.0), true},
        {"stamp > date", Stamp(DayNumber(2024, 3, 1) * 86400000.0 + 1), eoGT, Date(2024, 3, 1), true},
        {"date < date", Date(2024, 2, 29), eoLT, Date(2024, 3, 1), true},
        {"time >= time", Time(5), eoGE, Time(5), true},
    };
    for (const ComparisonCase& c : cases)
        EXPECT_EQ(Compare(c.Left, c.Op, c.Right), c.Result) << c.Name;
}

// A DECIMAL meets a number literal as the decimal the literal spells, and
// any other FLOAT (a column's, a computed one) as the FLOAT nearest to the
// DECIMAL. A literal is only the decimal it wrote while its value is the
// FLOAT the text read as; a sign keeps it.
TEST(Operators, DecimalsMeetLiteralsAsWrittenAndFloatsAsFloats)
{
    // The largest currency value, to be compared with literals such as 1E30 that lie beyond it and
    // must still be ordered correctly.
    const std::int64_t maxCurrency = INT64_MAX;
    // A literal whose node now holds another value is no longer written.
    const auto stale = [] {
        Node n = Lit("0.1");
        // The literal text still says 0.1 while the value is now 0.25. The case below expects 0.25
        // to be equal, so the outdated text must be ignored.
        WriteValue<double>(n->Value(), 0.25);
        return n;
    };
    // 0.12345 lies between the neighbours 0.1234 and 0.1235, so as a literal it equals neither and
    // is ordered against both. 0.10000000000000001 reads as the same FLOAT as 0.1, so only its
    // written digits can tell it from the DECIMAL 0.1. The sum 0.1 + 0.2 is a FLOAT slightly above
    // 0.3 and therefore not equal to it. 9000000000000.0001 has 9000000000000 as its nearest
    // FLOAT: it equals the computed FLOAT, but not the literal.
    ComparisonCase cases[] = {
        {"0.1 as written", Dec(1000, 4), eoEQ, Lit("0.1"), true},
        {"0.1 on the left", Lit("0.1"), eoEQ, Dec(1000, 2), true},
        {"2.675 as written", Dec(26750, 4), eoEQ, Lit("2.675"), true},
        {"0.3 <= as written", Dec(3000, 4), eoLE, Lit("0.3"), true},
        {"0.3 < is not", Dec(3000, 4), eoLT, Lit("0.3"), false},
        {"more places never equal", Dec(1235, 4), eoEQ, Lit("0.12345"), false},
        {"more places above", Dec(1235, 4), eoGT, Lit("0.12345"), true},
        {"more places below", Dec(1234, 4), eoLT, Lit("0.12345"), true},
        {"negative more places", Dec(-1235, 4), eoLT, Lit("-0.12345"), true},
        {"negative more places above", Dec(-1234, 4), eoGT, Lit("-0.12345"), true},
        {"exponent", Dec(1000, 4), eoEQ, Lit("1E-1"), true},
        {"exponent and point", Dec(26750, 4), eoEQ, Lit("267.5e-2"), true},
        {"leading point", Dec(5000, 4), eoEQ, Lit(".5"), true},
        {"trailing zeros", Dec(123400, 4), eoEQ, Lit("0012.3400000"), true},
        {"beyond a FLOAT's digits", Dec(1000, 4), eoEQ, Lit("0.10000000000000001"), false},
        {"beyond a FLOAT's digits above", Dec(1000, 4), eoLT, Lit("0.10000000000000001"), true},
        {"beyond a FLOAT's digits below", Dec(1000, 4), eoGT, Lit("0.09999999999999999"), true},
        {"sixteen digits", Dec(1234567890123456, 4), eoEQ, Lit("123456789012.3456"), true},
        {"eighteen digits", Dec(123456789012345678, 4), eoEQ, Lit("12345678901234.5678"), true},
        {"eighteen digits neighbour", Dec(123456789012345677, 4), eoLT, Lit("12345678901234.5678"), true},
        {"above every currency", Dec(maxCurrency, 4), eoLT, Lit("1E30"), true},
        {"far above every currency", Dec(maxCurrency, 4), eoLT, Lit("1E300"), true},
        {"below every currency", Dec(INT64_MIN, 4), eoGT, Lit("-1E30"), true},
        {"a FLOAT column's 0.1", Dec(1000, 4), eoEQ, Flt(0.1), true},
        {"a FLOAT column's 2.675", Dec(26750, 4), eoEQ, Flt(2.675), true},
        {"a computed FLOAT", Dec(3000, 4), eoEQ, Flt(0.1 + 0.2), false},
        {"a computed FLOAT below", Dec(3000, 4), eoLT, Flt(0.1 + 0.2), true},
        {"a FLOAT between decimals", Dec(1234, 4), eoLT, Flt(0.12345), true},
        {"decimals sharing a FLOAT", Dec(90000000000000001, 4), eoEQ, Flt(9000000000000.0), true},
        {"a literal tells them apart", Dec(90000000000000001, 4), eoGT, Lit("9000000000000.0"), true},
        {"a literal whose value changed", Dec(2500, 4), eoEQ, stale(), true},
        {"integer exactly", Dec(30000, 4), eoEQ, Int(3), true},
        {"decimal of other places", Dec(1000, 4), eoEQ, Dec(1000, 2), true},
    };
    for (const ComparisonCase& c : cases)
        EXPECT_EQ(Compare(c.Left, c.Op, c.Right), c.Result) << c.Name;

    // The signs carry the written decimal: -0.10000000000000001 stays below
    // the DECIMAL -0.1, though its FLOAT is that of -0.1.
    TQUELDAExprToken negated;
    // The temporary operand is gone after this statement, so the result has to carry its own copy
    // of the written number into the second sign.
    EvaluateUnaryOperator(eoMINUS, *Lit("0.10000000000000001"), negated);
    Node minusTenth = Dec(-1000, 4);
    TQUELDAExprToken sameAgain;
    EvaluateUnaryOperator(eoPLUS, negated, sameAgain);
    TQUELDAExprToken result;
    // -0.1 is greater than -0.10000000000000001. If either sign dropped the written digits, both
    // sides would be the same FLOAT, and the two checks would come out the other way round.
    EvaluateBinaryOperator(eoGT, *minusTenth, sameAgain, 0, result);
    EXPECT_EQ(ReadValue<std::uint16_t>(result.Value()), 1);
    EvaluateBinaryOperator(eoEQ, *minusTenth, sameAgain, 0, result);
    EXPECT_EQ(ReadValue<std::uint16_t>(result.Value()), 0);
}

// BOOLEAN and INTEGER have rules for = and <>, as used further up, but not for an order. Text with
// a number and a date with a number have none even for =. The preset BYTES type shows that the
// result was left alone.
TEST(Operators, ComparisonsWithoutARuleLeaveTheResult)
{
    EXPECT_EQ(Binary(Bool(1), eoGT, Int(0)), "BYTES ?");
    EXPECT_EQ(Binary(Text("1"), eoEQ, Int(1)), "BYTES ?");
    EXPECT_EQ(Binary(Date(2024, 1, 1), eoEQ, Int(1)), "BYTES ?");
}

TEST(Operators, LocaleDecidesTextOrder)
{
    constexpr std::uint32_t kGerman = 0x0407;
    // Without a locale the bytes decide, and "B" comes before "a" because capitals have the lower
    // codes. With a locale the letters are ordered by the alphabet.
    EXPECT_TRUE(Compare(Text("B"), eoLT, Text("a"), 0));
    EXPECT_FALSE(Compare(Text("B"), eoLT, Text("a"), kGerman));
    EXPECT_TRUE(Compare(Text("a"), eoLT, Text("B"), kGerman));
}

TEST(Operators, BytesCompareOverTheLeftSize)
{
    Node a = Make(dtBytes, 4), b = Make(dtBytes, 8);
    std::memcpy(a->Value(), "\x01\x02\x03\x04", 4);
    // The fifth byte lies beyond the four bytes of the left operand, so it must not affect the
    // equality.
    std::memcpy(b->Value(), "\x01\x02\x03\x04\x09", 5);
    EXPECT_TRUE(Compare(a, eoEQ, b));
    // This byte lies within the left operand's four, so now the values do differ.
    b->Value()[3] = 7;
    EXPECT_TRUE(Compare(a, eoNE, b));
}

TEST(Operators, FilterOverNullRowsHasNoThreeValuedLogic)
{
    // Rows x = 5 and x = NULL against x = NULL, x > NULL and NOT (x = 5).
    auto matches = [](const std::function<bool(const Node&)>& condition) {
        std::string rows;
        // The nodes live in the initializer list for the length of the loop and are used by
        // reference, as they cannot be copied out of it.
        for (const Node& x : {Int(5), Null(dtInteger)})
            if (condition(x)) rows += x->FIsNull ? "NULL " : "5 ";
        return rows;
    };
    EXPECT_EQ(matches([](const Node& x) { return Compare(x, eoEQ, Null(dtNone)); }), "NULL ");
    EXPECT_EQ(matches([](const Node& x) { return Compare(x, eoGT, Null(dtNone)); }), "");
    // For the NULL row x = 5 is plain FALSE, so its negation is TRUE and the row is selected.
    // Under the three-valued logic of standard SQL it would drop out.
    EXPECT_EQ(matches([](const Node& x) {
        TQUELDAExprToken equal, negated;
        EvaluateBinaryOperator(eoEQ, *x, *Int(5), 0, equal);
        EvaluateUnaryOperator(eoNOT, equal, negated);
        return ReadValue<std::uint16_t>(negated.Value()) == 1;
    }), "NULL ");
}

TEST(Operators, LogicTreatsNullAsFalse)
{
    // Operands count by truth, not by bits: 2 AND 3 has to come out as 1, while a bitwise AND
    // would leave 2, which Compare rejects.
    struct Case {
        Node Left;
        std::uint8_t Op;
        Node Right;
        bool Result;
    };
    Case cases[] = {
        {Bool(1), eoAND, Bool(1), true},  {Bool(2), eoAND, Bool(3), true},
        {Bool(1), eoAND, Null(dtBoolean), false}, {Null(dtBoolean), eoOR, Bool(1), true},
        {Null(dtBoolean), eoOR, Null(dtBoolean), false}, {Bool(0), eoOR, Bool(0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compare(c.Left, c.Op, c.Right), c.Result);

    // The operator byte counts by its low seven bits only.
    EXPECT_TRUE(Compare(Bool(1), static_cast<std::uint8_t>(eoAND | 0x80), Bool(1)));

    TQUELDAExprToken result;
    // NULL counts as FALSE, so its negation is TRUE and not NULL.
    EvaluateUnaryOperator(eoNOT, *Null(dtBoolean), result);
    EXPECT_EQ(Show(result), "BOOLEAN 1");
    // Another non-zero value than 1 is TRUE as well, so NOT gives 0; flipping its bits would leave
    // a non-zero value.
    EvaluateUnaryOperator(eoNOT, *Bool(2), result);
    EXPECT_EQ(Show(result), "BOOLEAN 0");
}

TEST(Operators, SignsKeepTheOperandType)
{
    struct Case {
        Node Operand;
        std::uint8_t Op;
        std::string Result;
    };
    // A sign does not widen the type: the negation of SMALLINT -32768 would be 32768 and raises,
    // though INTEGER could hold it. For WORD just 0 can be negated. TIME does become negative
    // here, as the limits of the day apply to moving a time, not to its sign.
    Case cases[] = {
        // A negation the type cannot hold raises.
        {Small(-32768), eoMINUS, "error 11950: Integer overflow in -: result out of the SMALLINT range"},
        {Small(5), eoMINUS, "SMALLINT -5"},
        {Small(-32767), eoMINUS, "SMALLINT 32767"},
        {Word(1), eoMINUS, "error 11950: Integer overflow in -: result out of the WORD range"},
        {Word(0), eoMINUS, "WORD 0"},
        {Word(65535), eoPLUS, "WORD 65535"},
        {Int(INT32_MIN), eoMINUS, "error 11950: Integer overflow in -: result out of the INTEGER range"},
        {Int(INT32_MAX), eoMINUS, "INTEGER -2147483647"},
        {Time(5), eoMINUS, "TIME -5"},
        {Large(INT64_MIN), eoMINUS, "error 11950: Integer overflow in -: result out of the LARGEINT range"},
        {Large(INT64_MAX), eoMINUS, "LARGEINT -9223372036854775807"},
        {Flt(2.5), eoMINUS, "FLOAT -2.5"},
        {Stamp(10), eoMINUS, "TIMESTAMP -10"},
        {Dec(12500, 2), eoMINUS, "DECIMAL(2) -12500"},
        {Dec(INT64_MIN, 4), eoMINUS, "error 11950: Numeric overflow in -: result out of the DECIMAL range"},
        {DecBeyondCurrency(), eoMINUS, "error 11950: Numeric overflow in -: result out of the DECIMAL range"},
        {Null(dtInteger), eoMINUS, "NULL INTEGER"},
        {Int(7), eoPLUS, "INTEGER 7"},
        {Dec(12345, 4), eoPLUS, "DECIMAL(4) 12345"},
        {Null(dtFloat), eoPLUS, "NULL FLOAT"},
        {Text("a"), eoMINUS, "BYTES ?"},
    };
    for (const Case& c : cases) {
        TQUELDAExprToken result;
        // The same mark as in Binary: a minus on text has no rule and leaves the type as BYTES.
        result.FDataType = dtBytes;
        try {
            EvaluateUnaryOperator(c.Op, *c.Operand, result);
            EXPECT_EQ(Show(result), c.Result);
        } catch (const EQUELDAEngineError& e) {
            // The literal of the result node is not set here, and yet the message names the sign,
            // so the unary operator supplies that name itself.
            EXPECT_EQ("error " + std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage(), c.Result);
        }
    }
}

TEST(Operators, PartialTextComparison)
{
    struct Case {
        Node Left;
        std::uint8_t Op;
        // Number of leading characters to compare; 0 means the whole text, so "ABCdef" does not
        // equal "abc" even without regard to case.
        std::int32_t Partial;
        bool CaseInsensitive;
        Node Right;
        bool Result;
    };
    // The left text may be longer than the prefix but not shorter: "ab" fails against "abc" with
    // 3. NULL equals NULL here too, and text against NULL is unequal, whether that NULL is typed
    // or not.
    Case cases[] = {
        {Text("ABCdef"), eoEQ, 3, true, Text("abc"), true},
        {Text("ABCdef"), eoEQ, 3, false, Text("abc"), false},
        {Text("ABCdef"), eoEQ, 0, true, Text("abc"), false},
        {Text("abcdef"), eoNE, 3, false, Text("abc"), false},
        {Text("ab"), eoEQ, 3, false, Text("abc"), false},
        {Text(""), eoEQ, 3, false, Text(""), true},
        {Text("abc"), eoEQ, 3, false, Text(""), false},
        {Text("abc"), eoNE, 3, false, Null(dtNone), true},
    };
    for (const Case& c : cases) {
        TQUELDAExprToken result;
        // The right operand is passed before the left one, the other way round than in
        // EvaluateBinaryOperator. Swapped, the prefix would be searched in the wrong text.
        ComparePartialText(c.Op, c.Partial, c.CaseInsensitive, 0, result, *c.Right, *c.Left);
        EXPECT_EQ(Show(result), c.Result ? "BOOLEAN 1" : "BOOLEAN 0")
            << c.Left->ValueAsString() << " " << c.Right->ValueAsString();
    }
}

TEST(Operators, PrefixPatterns)
{
    struct Case {
        const char* Text;
        char Wildcard;
        // 0 stands for no escape character.
        char Escape;
        bool Result;
    };
    // A prefix pattern has its wildcards at the end and nowhere before. A lone wildcard counts,
    // with an empty prefix; an empty text does not. An escaped percent sign is an ordinary
    // character, so ab\% has no wildcard at all, while ab\%c% ends in a real one. In the last case
    // the same character is both wildcard and escape, and with nothing after it to escape it acts
    // as the wildcard.
    const Case cases[] = {
        {"abc*", '*', 0, true},    {"*", '*', 0, true},       {"***", '*', 0, true},
        {"a*", '*', 0, true},      {"ab**", '*', 0, true},    {"ab*c", '*', 0, false},
        {"a*b*", '*', 0, false},   {"*abc", '*', 0, false},   {"abc", '*', 0, false},
        {"", '*', 0, false},       {"abc%", '%', '\\', true}, {"ab\\%", '%', '\\', false},
        {"a\\%", '%', '\\', false}, {"ab\\%c%", '%', '\\', true}, {"ab\\%c", '%', '\\', false},
        {"%", '%', '%', true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPrefixPattern(c.Text, c.Wildcard, c.Escape), c.Result) << c.Text;
}

} // namespace
