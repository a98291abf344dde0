// Preparing, folding and finishing aggregate values, and running sums.
#include "engine/expr/evaluator/ExprAggregates.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/expr/values/ValueForms.h"
#include "engine/expr/evaluator/OperatorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using kvx::ReadValue;
using kvx::WriteValue;

// Returns exactly size bytes: the node's buffer is cut or padded with zeros to fit. Asking for 8
// bytes of a 4-byte buffer gives those 4 bytes and 4 zeros.
std::vector<std::uint8_t> Bytes(const TQUELDAExprToken& node, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    const std::size_t n = std::min(size, static_cast<std::size_t>(node.FValueBufferSize));
    if (n) std::memcpy(bytes.data(), node.Value(), n);
    return bytes;
}

template <typename T>
std::vector<std::uint8_t> BytesOf(T value)
{
    std::vector<std::uint8_t> bytes(sizeof(T));
    WriteValue<T>(bytes.data(), value);
    return bytes;
}

// Reads zero when the bytes are too short for T, so the empty value of a NULL cell counts as 0
// instead of being read past its end.
template <typename T>
T Get(const std::vector<std::uint8_t>& bytes)
{
    return bytes.size() >= sizeof(T) ? ReadValue<T>(bytes.data()) : T{};
}

void SetCell(TQUELDAAggregateCell& cell, std::vector<std::uint8_t> value)
{
    cell.IsNull = false;
    cell.Value = std::move(value);
}

// The value widened for SUM, RUNSUM and AVG.
std::vector<std::uint8_t> Widened(const TQUELDAExprToken& value)
{
    // Two SMALLINT values of 30000 sum to 60000, beyond 16 bits but well inside 32. Add later
    // picks its width from the column's result type, so the widths chosen here must agree with
    // that type.
    switch (value.FDataType) {
    case dtSmallInt: return BytesOf<std::int32_t>(ReadValue<std::int16_t>(value.Value()));
    case dtWord: return BytesOf<std::int32_t>(ReadValue<std::uint16_t>(value.Value()));
    case dtInteger: return BytesOf<std::int64_t>(ReadValue<std::int32_t>(value.Value()));
    // A negative type size is clamped to 0 and gives an empty value, not a huge unsigned length.
    default: return Bytes(value, static_cast<std::size_t>(std::max<std::int32_t>(DataTypeValueSize(value.FDataType, value.FSubType), 0)));
    }
}

double AsDouble(const TQUELDAExprToken& value)
{
    switch (value.FDataType) {
    case dtSmallInt: return ReadValue<std::int16_t>(value.Value());
    case dtWord: return ReadValue<std::uint16_t>(value.Value());
    case dtInteger: return ReadValue<std::int32_t>(value.Value());
    case dtLargeInt: return static_cast<double>(ReadValue<std::int64_t>(value.Value()));
    case dtFloat: return ReadValue<double>(value.Value());
    // The currency form is the number times 10,000, so 12.5 arrives as 125000 and is divided back.
    case dtDecimal: return static_cast<double>(kvx::BcdToCurrencyValue(value.Value())) / 10000.0;
    default: return 0;
    }
}

template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for the new value against the accumulated one; 0 for types
// that MIN and MAX do not aggregate.
int CompareForMinMax(std::uint8_t type, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                     std::uint32_t localeID)
{
    switch (type) {
    case dtString: {
        // The length stops at the first zero byte or at the end of the vector, whichever comes
        // first, so a text without a terminator is not read beyond its bytes.
        const std::string x(reinterpret_cast<const char*>(a.data()), strnlen(reinterpret_cast<const char*>(a.data()), a.size()));
        const std::string y(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
        return CompareLocaleText(localeID, x.c_str(), y.c_str(), false, 0);
    }
    case dtDate: case dtInteger: case dtTime: return Order(Get<std::int32_t>(a), Get<std::int32_t>(b));
    case dtSmallInt: return Order(Get<std::int16_t>(a), Get<std::int16_t>(b));
    case dtWord: return Order(Get<std::uint16_t>(a), Get<std::uint16_t>(b));
    case dtLargeInt: return Order(Get<std::int64_t>(a), Get<std::int64_t>(b));
    case dtFloat: case dtTimeStamp: return Order(Get<double>(a), Get<double>(b));
    case dtDecimal:
        // Records too short to decode compare as equal, which makes MIN and MAX keep the
        // accumulated value.
        if (a.size() < kvx::kBcdSize || b.size() < kvx::kBcdSize) return 0;
        return Order(kvx::BcdToCurrencyValue(a.data()), kvx::BcdToCurrencyValue(b.data()));
    default: return 0;
    }
}

// An integer sum beyond its type (INTEGER for SMALLINT and WORD values,
// LARGEINT for INTEGER and LARGEINT ones and for the sums that AVG keeps
// of DATE and TIME, 32 bits for DATE and TIME otherwise) raises the
// overflow error naming the aggregate.
template <typename T>
std::vector<std::uint8_t> IntegerSum(std::uint8_t type, const std::vector<std::uint8_t>& accumulated,
                                     const std::vector<std::uint8_t>& value, const char* aggregate)
{
    // The addition is checked in T itself: as a 32-bit sum, 2147483647 + 1 raises instead of
    // wrapping to a negative total.
    T sum{};
    if (__builtin_add_overflow(Get<T>(accumulated), Get<T>(value), &sum))
        kvx::RaiseIntegerOverflow(aggregate, type);
    return BytesOf<T>(sum);
}

// Adds value to accumulated in the binary form of type; both must already have that form. Types
// without a case leave accumulated as it is. The aggregate name is used only for the overflow
// error.
void Add(std::uint8_t type, std::vector<std::uint8_t>& accumulated, const std::vector<std::uint8_t>& value,
         std::uint8_t decimals, const char* aggregate)
{
    switch (type) {
    case dtInteger: case dtDate: case dtTime:
        accumulated = IntegerSum<std::int32_t>(type, accumulated, value, aggregate);
        break;
    case dtFloat: case dtTimeStamp:
        accumulated = BytesOf<double>(Get<double>(accumulated) + Get<double>(value));
        break;
    case dtLargeInt:
        accumulated = IntegerSum<std::int64_t>(type, accumulated, value, aggregate);
        break;
    case dtDecimal: {
        if (accumulated.size() < kvx::kBcdSize || value.size() < kvx::kBcdSize) break;
        // A value or sum beyond the currency range raises, as an integer sum
        // does: the sum never goes on without a value that did not fit.
        std::int64_t a = 0, b = 0, sum = 0;
        // The sum is written to a separate record, so accumulated still holds its old bytes if the
        // error is raised.
        std::vector<std::uint8_t> bcd(kvx::kBcdSize, 0);
        if (!kvx::ReadBcdCurrency(accumulated.data(), a) || !kvx::ReadBcdCurrency(value.data(), b) ||
            __builtin_add_overflow(a, b, &sum) || !kvx::WriteBcdCurrency(bcd.data(), sum, decimals))
            kvx::RaiseIntegerOverflow(aggregate, dtDecimal);
        accumulated = std::move(bcd);
        break;
    }
    default:
        break;
    }
}

} // namespace

// PrepareAggregateValue, AccumulateGroupRow and FinishAverages all ask this, and must get the same
// answer for a column, since it decides which cell carries the sum. Twenty-five times of day near
// 86,400,000 ms already make about 2,160,000,000, above the 32-bit limit of 2,147,483,647.
bool AverageKeepsWideSum(const TQUELDAAggregateColumn& column)
{
    return column.FCalculationType == rcAvg &&
           (column.FResultDataType == dtDate || column.FResultDataType == dtTime);
}

void StartAggregateGroup(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group)
{
    // Replacing the whole struct drops the bytes and null flags of an earlier group, so the caller
    // can reuse its cells.
    group = TQUELDAAggregateCells{};
    if (column.FCalculationType == rcCount) SetCell(group.Result, BytesOf<std::int32_t>(0));
}

void PrepareAggregateValue(const TQUELDAAggregateColumn& column, const TQUELDAExprToken& value,
                           TQUELDAAggregateCells& row)
{
    row = TQUELDAAggregateCells{};
    const TQUELDAResultCalculation kind = column.FCalculationType;
    const bool null = value.FIsNull;
    // COUNT is settled before the NULL exit below, because a NULL argument must still yield a 0
    // rather than a NULL cell.
    if (kind == rcCount) {
        SetCell(row.Result, BytesOf<std::int32_t>(column.FCountAll || !null ? 1 : 0));
        return;
    }
    // Count and sum are filled even for a NULL value, with zeros. A group that starts from such a
    // row's cells can then add later values onto them.
    if (kind == rcAvg || kind == rcStdDev) SetCell(row.Count, BytesOf<std::int32_t>(null ? 0 : 1));
    if (kind == rcStdDev) SetCell(row.Sum, BytesOf<double>(null ? 0.0 : AsDouble(value)));
    if (AverageKeepsWideSum(column))
        SetCell(row.Sum, BytesOf<std::int64_t>(null ? 0 : ReadValue<std::int32_t>(value.Value())));
    // Result stays NULL, and that flag makes AccumulateGroupRow pass over the row.
    if (null) return;
    switch (kind) {
    case rcSum: case rcRunSum: case rcAvg:
        SetCell(row.Result, Widened(value));
        break;
    case rcStdDev: {
        const double x = AsDouble(value);
        // Sums of x and of x * x, with the count, are all that FinishAverages needs, so the
        // group's values need not be kept. For 2 and 4 the cells end up as Result 20, Sum 6 and
        // Count 2.
        SetCell(row.Result, BytesOf<double>(x * x));
        break;
    }
    case rcList: {
        const std::string text = value.ValueAsString();
        SetCell(row.Result, std::vector<std::uint8_t>(text.begin(), text.end()));
        break;
    }
    default: {
        // Texts and blobs take their length from the node, the other types from the type itself.
        const std::int32_t size = value.FDataType == dtString || value.FDataType == dtBlob
                                      ? value.FDataSize
                                      : DataTypeValueSize(value.FDataType, value.FSubType);
        SetCell(row.Result, Bytes(value, static_cast<std::size_t>(std::max(size, 0))));
        break;
    }
    }
}

// Changes only the bytes; the caller clears the null flag afterwards. When accumulatedIsNull is
// set, the old bytes are ignored, whatever they hold.
void AccumulateValue(TQUELDAResultCalculation kind, std::uint8_t dataType, bool accumulatedIsNull,
                     std::vector<std::uint8_t>& accumulated, const std::vector<std::uint8_t>& newValue,
                     std::uint8_t decimals, std::uint32_t localeID)
{
    switch (kind) {
    case rcSum: case rcRunSum: case rcAvg:
        if (accumulatedIsNull) accumulated = newValue;
        else Add(dataType, accumulated, newValue, decimals, kind == rcSum ? "SUM" : kind == rcAvg ? "AVG" : "RUNSUM");
        break;
    case rcMin:
    case rcMax: {
        if (accumulatedIsNull) {
            accumulated = newValue;
            break;
        }
        const int order = CompareForMinMax(dataType, newValue, accumulated, localeID);
        // Strict comparisons keep the earlier value on a tie, so of two texts that the locale
        // ranks equal the first one seen remains.
        if ((kind == rcMin && order < 0) || (kind == rcMax && order > 0)) accumulated = newValue;
        break;
    }
    case rcStdDev:
        accumulated = BytesOf<double>((accumulatedIsNull ? 0.0 : Get<double>(accumulated)) + Get<double>(newValue));
        break;
    case rcCount:
        // newValue is not read: each call adds exactly one, so callers must leave out rows that
        // count 0.
        accumulated = BytesOf<std::int32_t>(static_cast<std::int32_t>(
            static_cast<std::uint32_t>(accumulatedIsNull ? 0 : Get<std::int32_t>(accumulated)) + 1u));
        break;
    default:
        break;
    }
}

// Folds by kind: LIST joins text, COUNT steps by one, AVG of DATE and TIME adds in the Sum cell,
// and the rest go through AccumulateValue on Result. AVG and STDDEV then update their hidden cells
// as well. A row with a NULL Result changes nothing, hidden cells included.
void AccumulateGroupRow(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group,
                        const TQUELDAAggregateCells& newRow, std::uint32_t localeID)
{
    const TQUELDAResultCalculation kind = column.FCalculationType;
    if (kind == rcNone || newRow.Result.IsNull) return;
    if (kind == rcList) {
        if (group.Result.IsNull) {
            group.Result = newRow.Result;
        } else {
            // The separator goes in only when the group already has text, so "a", NULL, "b" with
            // separator "," gives "a,b" with no leading or doubled separator.
            group.Result.Value.insert(group.Result.Value.end(), column.FListSeparator.begin(),
                                      column.FListSeparator.end());
            group.Result.Value.insert(group.Result.Value.end(), newRow.Result.Value.begin(), newRow.Result.Value.end());
        }
        return;
    }
    if (kind == rcCount) {
        // A row whose argument was NULL counts 0.
        if (Get<std::int32_t>(newRow.Result.Value) == 0) return;
        AccumulateValue(rcCount, dtInteger, group.Result.IsNull, group.Result.Value, newRow.Result.Value, 0, localeID);
        group.Result.IsNull = false;
        return;
    }
    if (AverageKeepsWideSum(column)) {
        // The column keeps a value (it says the group has one); the sum
        // grows in 64 bits.
        if (group.Result.IsNull) group.Result = newRow.Result;
        // The first sum is taken over as it is; later ones are added as LARGEINT, whatever the
        // column's own type, to match what PrepareAggregateValue stored.
        if (group.Sum.IsNull) group.Sum = newRow.Sum;
        else Add(dtLargeInt, group.Sum.Value, newRow.Sum.Value, 0, "AVG");
    } else {
        AccumulateValue(kind, column.FResultDataType, group.Result.IsNull, group.Result.Value, newRow.Result.Value,
                        column.FResultDataDecimals, localeID);
    }
    // Cleared only now, because AccumulateValue had to see whether the group was still empty.
    group.Result.IsNull = false;
    if (kind == rcAvg || kind == rcStdDev) {
        // Only rows with a value get this far and each has a count of 1, so the fixed step of one
        // is right.
        AccumulateValue(rcCount, dtInteger, group.Count.IsNull, group.Count.Value, newRow.Count.Value, 0, localeID);
        group.Count.IsNull = false;
    }
    if (kind == rcStdDev) {
        // The STDDEV sum is a FLOAT whatever the column's type, hence the fixed dtFloat.
        AccumulateValue(rcSum, dtFloat, group.Sum.IsNull, group.Sum.Value, newRow.Sum.Value, 0, localeID);
        group.Sum.IsNull = false;
    }
}

// Turns the accumulated sums into the final value in place, so call it once per group after its
// last row: a second call would divide a FLOAT average again. Other kinds of aggregate pass
// through untouched.
void FinishAverages(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group)
{
    const TQUELDAResultCalculation kind = column.FCalculationType;
    if ((kind != rcAvg && kind != rcStdDev) || group.Result.IsNull) return;
    const std::int32_t n = Get<std::int32_t>(group.Count.Value);
    // A group that counted no value becomes NULL, which also keeps the divisions below away from
    // zero.
    if (n <= 0) {
        group.Result.IsNull = true;
        return;
    }
    std::vector<std::uint8_t>& v = group.Result.Value;
    if (kind == rcStdDev) {
        // With one value the divisor n - 1 would be 0.
        if (n == 1) {
            v = BytesOf<double>(0.0);
            return;
        }
        const double s = Get<double>(group.Sum.Value), q = Get<double>(v);
        // For the values 2 and 4: 20 - 6 * 6 / 2 = 2, and the square root of 2 / (2 - 1) is about
        // 1.414.
        const double variance = std::max(q - s * s / n, 0.0); // rounding may leave a tiny negative rest
        v = BytesOf<double>(std::sqrt(variance / (n - 1)));
        return;
    }
    if (AverageKeepsWideSum(column)) {
        // Days or milliseconds of the column's own range on average: the
        // quotient fits the column.
        if (group.Sum.IsNull) return;
        // The division is done in 64 bits before narrowing: 2,160,000,000 / 25 = 86,400,000 fits
        // 32 bits although the sum does not.
        v = BytesOf<std::int32_t>(static_cast<std::int32_t>(Get<std::int64_t>(group.Sum.Value) / n));
        return;
    }
    switch (column.FResultDataType) {
    case dtDate: case dtInteger: case dtTime:
        // Integer division drops the fraction towards zero: 7 / 2 gives 3 and -7 / 2 gives -3.
        v = BytesOf<std::int32_t>(Get<std::int32_t>(v) / n);
        break;
    case dtFloat: case dtTimeStamp:
        v = BytesOf<double>(Get<double>(v) / n);
        break;
    case dtLargeInt:
        v = BytesOf<std::int64_t>(Get<std::int64_t>(v) / n);
        break;
    case dtDecimal: {
        if (v.size() < kvx::kBcdSize) break;
        // A sum that is no currency value (a single value beyond the range)
        // raises as a sum beyond it does, never averages as 0.
        std::int64_t currency = 0;
        if (!kvx::ReadBcdCurrency(v.data(), currency)) kvx::RaiseIntegerOverflow("AVG", dtDecimal);
        // Widened to 128 bits so that adding half of n cannot overflow when the sum is close to
        // the 64-bit limit.
        const __int128 sum = currency;
        const __int128 half = n / 2;
        // For currency units 5 over 2 values this is (5 + 1) / 2 = 3, and for -5 it is (-5 - 1) /
        // 2 = -3.
        const __int128 average = sum >= 0 ? (sum + half) / n : (sum - half) / n; // halves away from zero
        std::vector<std::uint8_t> bcd(kvx::kBcdSize, 0);
        // The average is never larger in size than the sum, so the cast to 64 bits loses nothing.
        // A column with fewer than four decimals rounds once more while writing.
        if (!kvx::WriteBcdCurrency(bcd.data(), static_cast<std::int64_t>(average), column.FResultDataDecimals))
            kvx::RaiseIntegerOverflow("AVG", dtDecimal);
        v = std::move(bcd);
        break;
    }
    default:
        break;
    }
}

// The caller must pass the same total for the successive rows, starting from a NULL cell.
void AddRunningSum(const TQUELDAAggregateColumn& column, TQUELDAAggregateCell& total, TQUELDAAggregateCell& row)
{
    if (!row.IsNull) {
        if (total.IsNull) total = row;
        else Add(column.FResultDataType, total.Value, row.Value, column.FResultDataDecimals, "RUNSUM");
    }
    // A NULL row after the first value also receives the total: rows 5, NULL, 3 become 5, 5, 8.
    if (!total.IsNull) row = total;
}
