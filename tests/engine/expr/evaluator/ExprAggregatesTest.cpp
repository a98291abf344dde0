// Aggregates folded row by row into one group and finished: SUM widening,
// COUNT and COUNT(*), MIN and MAX, AVG, the sample standard deviation, LIST
// and running sums.
#include "tests/engine/expr/ExprTestSupport.h"
#include "engine/expr/evaluator/ExprAggregates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using namespace kvx::test;

// A value node of the given type; nullopt values are NULL.
template <typename T>
std::unique_ptr<TQUELDAExprToken> ValueNode(std::uint8_t type, std::optional<T> value)
{
    // T must have the width that the type code expects, as it sets the data size. A NULL node gets
    // that size too, but no value is written.
    auto node = std::make_unique<TQUELDAExprToken>();
    node->FDataType = type;
    node->SetDataSize(static_cast<std::int32_t>(sizeof(T)));
    node->FIsNull = !value;
    if (value) kvx::WriteValue<T>(node->Value(), *value);
    return node;
}

// A null pointer gives a NULL node, which is different from an empty text.
std::unique_ptr<TQUELDAExprToken> TextNode(const char* text)
{
    auto node = std::make_unique<TQUELDAExprToken>();
    node->FDataType = dtString;
    if (text) node->SetStringValue(text);
    else node->FIsNull = true;
    return node;
}

TQUELDAAggregateColumn Column(TQUELDAResultCalculation kind, std::uint8_t type, std::uint8_t decimals = 0,
                              bool countAll = false, const std::string& separator = {})
{
    TQUELDAAggregateColumn column;
    column.FCalculationType = kind;
    column.FResultDataType = type;
    column.FResultDataDecimals = decimals;
    column.FCountAll = countAll;
    column.FListSeparator = separator;
    return column;
}

// Folds the values into one group, once starting with the first row's
// cells and once from an empty group; both must agree.
TQUELDAAggregateCells Fold(const TQUELDAAggregateColumn& column,
                           const std::vector<std::unique_ptr<TQUELDAExprToken>>& values)
{
    // The two groups take different paths: one begins as a copy of the first row's cells, the
    // other is set up by StartAggregateGroup and accumulates every row.
    TQUELDAAggregateCells group, fromEmpty;
    StartAggregateGroup(column, fromEmpty);
    bool first = true;
    for (const auto& value : values) {
        TQUELDAAggregateCells row;
        PrepareAggregateValue(column, *value, row);
        // The first row is already in the copy; accumulating it as well would count it twice.
        if (first) group = row;
        else AccumulateGroupRow(column, group, row, 0);
        AccumulateGroupRow(column, fromEmpty, row, 0);
        first = false;
    }
    // Runs once, after the last row, for every kind of column. SUM, COUNT, MIN, MAX and LIST
    // results are read after it too, so it must leave them as they are.
    FinishAverages(column, group);
    FinishAverages(column, fromEmpty);
    // Without rows the first group was never filled, so only the one started empty can be checked
    // and returned.
    if (!values.empty()) {
        EXPECT_EQ(group.Result.IsNull, fromEmpty.Result.IsNull);
        EXPECT_EQ(group.Result.Value, fromEmpty.Result.Value);
    }
    return values.empty() ? fromEmpty : group;
}

template <typename T>
std::vector<std::unique_ptr<TQUELDAExprToken>> Values(std::uint8_t type, std::initializer_list<std::optional<T>> list)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> values;
    for (const auto& v : list) values.push_back(ValueNode<T>(type, v));
    return values;
}

template <typename T>
T Read(const TQUELDAAggregateCell& cell)
{
    EXPECT_FALSE(cell.IsNull);
    EXPECT_GE(cell.Value.size(), sizeof(T));
    // The checks above report a problem but do not stop the test, so a cell that is too short
    // gives T{} instead of a read past its end.
    return cell.Value.size() >= sizeof(T) ? kvx::ReadValue<T>(cell.Value.data()) : T{};
}

TEST(ExprAggregatesTest, SumWidensAndCountsOnlyValues)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> small;
    // 40000 * 1000 = 40,000,000 is far beyond the 32767 of a SMALLINT, so the sum has to be kept
    // in the wider result type.
    for (int i = 0; i < 40000; ++i) small.push_back(ValueNode<std::int16_t>(dtSmallInt, 1000));
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcSum, dtInteger), small).Result), 40000000);

    // The sum of 4,000,000,000 does not fit 32 bits, and the NULL adds nothing to it.
    auto big = Values<std::int32_t>(dtInteger, {2000000000, 2000000000, std::nullopt});
    EXPECT_EQ(Read<std::int64_t>(Fold(Column(rcSum, dtLargeInt), big).Result), 4000000000LL);

    auto nulls = Values<std::int32_t>(dtInteger, {std::nullopt, std::nullopt});
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger), nulls).Result), 0);
    // A single row is never accumulated in the group that starts from it, so preparing a NULL must
    // itself give a count of 0, not NULL.
    auto oneNull = Values<std::int32_t>(dtInteger, {std::nullopt});
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger), oneNull).Result), 0);
    // With countAll set, both NULL rows count. Without it they give 0, and a SUM over them is
    // NULL.
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger, 0, true), nulls).Result), 2);
    auto mixed = Values<std::int32_t>(dtInteger, {std::nullopt, 4, std::nullopt, 6});
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger), mixed).Result), 2);
    EXPECT_EQ(Read<std::int64_t>(Fold(Column(rcSum, dtLargeInt), mixed).Result), 10);
    EXPECT_TRUE(Fold(Column(rcSum, dtLargeInt), nulls).Result.IsNull);
}

// A sum beyond its type raises the overflow error naming the aggregate:
// SMALLINT and WORD values sum in INTEGER, INTEGER and LARGEINT values in
// LARGEINT; running sums likewise.
// "<code>: <message>" of the engine error the call raises, "no error" when
// it raises none.
std::string AggregateError(const std::function<void()>& call)
{
    // Code and message come back as one text, so a single comparison checks both. Exceptions of
    // other types are not caught and fail the test.
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        return std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
    }
    return "no error";
}

TEST(ExprAggregatesTest, IntegerSumsDoNotWrap)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> small;
    // 65538 * 32767 = 2147483646, one below the INTEGER maximum. One more value passes it;
    // removing that value below gives the largest sum of this kind that fits.
    for (int i = 0; i < 65539; ++i) small.push_back(ValueNode<std::int16_t>(dtSmallInt, 32767));
    EXPECT_EQ(AggregateError([&] { Fold(Column(rcSum, dtInteger), small); }),
              "11950: Integer overflow in SUM: result out of the INTEGER range");
    small.pop_back();
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcSum, dtInteger), small).Result), 2147483646);

    auto big = Values<std::int64_t>(dtLargeInt, {INT64_MAX - 1, 1});
    EXPECT_EQ(Read<std::int64_t>(Fold(Column(rcSum, dtLargeInt), big).Result), INT64_MAX);
    // The sum stood exactly at INT64_MAX, so another 1 passes it. AVG raises as well, although the
    // average itself would fit, because it has to build the same sum first.
    big.push_back(ValueNode<std::int64_t>(dtLargeInt, 1));
    EXPECT_EQ(AggregateError([&] { Fold(Column(rcSum, dtLargeInt), big); }),
              "11950: Integer overflow in SUM: result out of the LARGEINT range");
    EXPECT_EQ(AggregateError([&] { Fold(Column(rcAvg, dtLargeInt), big); }),
              "11950: Integer overflow in AVG: result out of the LARGEINT range");
    // The lower limit is guarded too: INT64_MIN - 1 must raise and not turn positive.
    auto low = Values<std::int64_t>(dtLargeInt, {INT64_MIN, -1});
    EXPECT_EQ(AggregateError([&] { Fold(Column(rcSum, dtLargeInt), low); }),
              "11950: Integer overflow in SUM: result out of the LARGEINT range");

    const TQUELDAAggregateColumn running = Column(rcRunSum, dtInteger);
    TQUELDAAggregateCell total, first, second;
    first.IsNull = second.IsNull = false;
    first.Value.resize(4);
    second.Value.resize(4);
    kvx::WriteValue<std::int32_t>(first.Value.data(), INT32_MAX);
    kvx::WriteValue<std::int32_t>(second.Value.data(), 1);
    // The first value fills the INTEGER range completely and must be accepted; the 1 that follows
    // is what raises.
    AddRunningSum(running, total, first);
    EXPECT_EQ(AggregateError([&] { AddRunningSum(running, total, second); }),
              "11950: Integer overflow in RUNSUM: result out of the INTEGER range");
}

// With no rows, both forms of COUNT give 0, while the other aggregates listed give NULL.
TEST(ExprAggregatesTest, GroupsWithoutRows)
{
    const std::vector<std::unique_ptr<TQUELDAExprToken>> none;
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger, 0, true), none).Result), 0);
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcCount, dtInteger), none).Result), 0);
    for (TQUELDAResultCalculation kind : {rcMin, rcMax, rcSum, rcAvg, rcStdDev, rcList})
        EXPECT_TRUE(Fold(Column(kind, dtInteger), none).Result.IsNull) << int(kind);
}

TEST(ExprAggregatesTest, MinAndMax)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> texts;
    // The list type is spelled out because the compiler cannot deduce one type from string
    // literals mixed with nullptr.
    for (const char* t : std::initializer_list<const char*>{"b", "A", nullptr, "a"}) texts.push_back(TextNode(t));
    TQUELDAAggregateCells min = Fold(Column(rcMin, dtString), texts);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(min.Result.Value.data())), "A");
    TQUELDAAggregateCells max = Fold(Column(rcMax, dtString), texts);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(max.Result.Value.data())), "b");

    // The NULL comes first, so one of the groups starts as NULL. The first real value has to
    // replace it; a NULL must never win as the smallest or largest.
    auto numbers = Values<double>(dtFloat, {std::nullopt, 2.5, -1.0, 7.0});
    EXPECT_EQ(Read<double>(Fold(Column(rcMin, dtFloat), numbers).Result), -1.0);
    EXPECT_EQ(Read<double>(Fold(Column(rcMax, dtFloat), numbers).Result), 7.0);
    auto none = Values<std::int32_t>(dtInteger, {std::nullopt});
    EXPECT_TRUE(Fold(Column(rcMin, dtInteger), none).Result.IsNull);
}

TEST(ExprAggregatesTest, AveragesAndStandardDeviation)
{
    // 3 / 2 in a LARGEINT result drops the fraction and gives 1; the FLOAT average below keeps
    // 1.5.
    auto ints = Values<std::int32_t>(dtInteger, {1, 2});
    EXPECT_EQ(Read<std::int64_t>(Fold(Column(rcAvg, dtLargeInt), ints).Result), 1);
    auto floats = Values<double>(dtFloat, {1.0, 2.0});
    EXPECT_EQ(Read<double>(Fold(Column(rcAvg, dtFloat), floats).Result), 1.5);
    // NULL rows do not enter the divisor: 5.0 / 1, not 5.0 / 3.
    auto withNulls = Values<double>(dtFloat, {std::nullopt, 5.0, std::nullopt});
    EXPECT_EQ(Read<double>(Fold(Column(rcAvg, dtFloat), withNulls).Result), 5.0);
    auto allNull = Values<double>(dtFloat, {std::nullopt, std::nullopt});
    EXPECT_TRUE(Fold(Column(rcAvg, dtFloat), allNull).Result.IsNull);

    // The mean is 5 and the squared distances add up to 32. The sample form divides by 8 - 1 = 7,
    // and the root of 4.5714 is 2.13809; dividing by 8 would give 2.0.
    auto sample = Values<std::int32_t>(dtInteger, {2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_NEAR(Read<double>(Fold(Column(rcStdDev, dtFloat), sample).Result), 2.13809, 1e-5);
    // One value would mean dividing by 1 - 1 = 0, so the result is set to 0.0 and is not NULL.
    auto single = Values<std::int32_t>(dtInteger, {7});
    EXPECT_EQ(Read<double>(Fold(Column(rcStdDev, dtFloat), single).Result), 0.0);
    // Equal values whose squares do not add up exactly must not give NaN.
    auto equal = Values<double>(dtFloat, {0.1, 0.1, 0.1});
    // Rounding can leave a tiny negative number under the root, which would give NaN. The
    // tolerance allows for a small positive remainder.
    const double deviation = Read<double>(Fold(Column(rcStdDev, dtFloat), equal).Result);
    EXPECT_FALSE(std::isnan(deviation));
    EXPECT_NEAR(deviation, 0.0, 1e-7);
}

// Amounts are given in ten-thousandths, matching the four decimals set on each node. The check on
// WriteBcdCurrency reports an amount that could not be stored.
std::vector<std::unique_ptr<TQUELDAExprToken>> DecimalNodes(std::initializer_list<std::int64_t> currencies)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> values;
    for (std::int64_t currency : currencies) {
        auto node = std::make_unique<TQUELDAExprToken>();
        node->FDataType = dtDecimal;
        node->FDataDecimals = 4;
        node->SetDataSize(34);
        EXPECT_TRUE(kvx::WriteBcdCurrency(node->Value(), currency, 4));
        values.push_back(std::move(node));
    }
    return values;
}

TEST(ExprAggregatesTest, DecimalSumAndAverage)
{
    const auto values = DecimalNodes({12500, 10000, 10001}); // 1.25, 1.00, 1.0001
    TQUELDAAggregateCells sum = Fold(Column(rcSum, dtDecimal, 4), values);
    EXPECT_EQ(kvx::BcdToCurrencyValue(sum.Result.Value.data()), 32501);
    // 32501 / 3 = 10833.67, which rounds up to 10834. DECIMAL averages round, where the integer
    // ones above drop the fraction.
    TQUELDAAggregateCells avg = Fold(Column(rcAvg, dtDecimal, 4), values);
    EXPECT_EQ(kvx::BcdToCurrencyValue(avg.Result.Value.data()), 10834); // 3.2501 / 3 rounded
}

// A DECIMAL sum beyond the currency range raises instead of going on
// without the value that did not fit; one that just fits is kept whole.
TEST(ExprAggregatesTest, DecimalSumsBeyondTheCurrencyRangeRaise)
{
    // Adds up to exactly INT64_MAX ten-thousandths, the last sum that must still come out
    // unchanged.
    const auto fits = DecimalNodes({INT64_MAX - 5, 5});
    EXPECT_EQ(kvx::BcdToCurrencyValue(Fold(Column(rcSum, dtDecimal, 4), fits).Result.Value.data()), INT64_MAX);
    const auto message = [](const TQUELDAAggregateColumn& column,
                            const std::vector<std::unique_ptr<TQUELDAExprToken>>& values) -> std::string {
        try {
            Fold(column, values);
        } catch (const EQUELDAEngineError& e) {
            return std::to_string(e.ErrorCode()) + ": " + e.ErrorMessage();
        }
        return "no error";
    };
    // INT64_MAX - 5 + 3 still fits, and only the third value goes one beyond the limit. The low
    // pair ends one below INT64_MIN.
    const auto high = DecimalNodes({INT64_MAX - 5, 3, 3});
    const auto low = DecimalNodes({INT64_MIN + 1, -2});
    EXPECT_EQ(message(Column(rcSum, dtDecimal, 4), high),
              "11950: Numeric overflow in SUM: result out of the DECIMAL range");
    EXPECT_EQ(message(Column(rcAvg, dtDecimal, 4), high),
              "11950: Numeric overflow in AVG: result out of the DECIMAL range");
    EXPECT_EQ(message(Column(rcSum, dtDecimal, 4), low),
              "11950: Numeric overflow in SUM: result out of the DECIMAL range");
}

// The average of a single DECIMAL beyond the currency range (a valid BCD
// value of 10^20 that a table may hold) raises as a sum beyond it does,
// instead of averaging as 0; a RUNSUM that meets one raises too.
TEST(ExprAggregatesTest, DecimalValuesBeyondTheCurrencyRangeRaise)
{
    // The value is built by hand because WriteBcdCurrency takes a 64-bit amount, which cannot
    // express 10^20. With two digits to a byte from byte 2 on, the low half of byte 7 is the
    // twelfth of 32 digits, so 20 zeros follow it.
    std::vector<std::unique_ptr<TQUELDAExprToken>> beyond;
    beyond.push_back(std::make_unique<TQUELDAExprToken>());
    beyond[0]->FDataType = dtDecimal;
    beyond[0]->SetDataSize(34);
    beyond[0]->Value()[0] = 32;   // 32 digits, no places
    beyond[0]->Value()[7] = 0x01; // digit 11: a 1 followed by 20 zeros
    EXPECT_EQ(AggregateError([&] { Fold(Column(rcAvg, dtDecimal, 0), beyond); }),
              "11950: Numeric overflow in AVG: result out of the DECIMAL range");
    const TQUELDAAggregateColumn running = Column(rcRunSum, dtDecimal, 4);
    const auto one = DecimalNodes({10000});
    TQUELDAAggregateCells first, second;
    PrepareAggregateValue(running, *one[0], first);
    // Preparing the oversized value happens outside AggregateError and so must not raise; the
    // error is expected only when it is added to the running total.
    PrepareAggregateValue(running, *beyond[0], second);
    TQUELDAAggregateCell total;
    AddRunningSum(running, total, first.Result);
    EXPECT_EQ(AggregateError([&] { AddRunningSum(running, total, second.Result); }),
              "11950: Numeric overflow in RUNSUM: result out of the DECIMAL range");
}

// AVG of DATE and TIME values adds them in the 32 bits of the column: a sum
// beyond them raises instead of wrapping into a wrong average (33 times
// noon already passes 2^31 milliseconds); an average whose sum fits is exact.
// AVG of DATE and TIME sums in 64 bits: the 32 bits of the column hold
// the sum of about 2,900 dates of today or 50 times around noon.
TEST(ExprAggregatesTest, DateAndTimeAveragesDoNotWrap)
{
    const std::int32_t noon = 43200000, day2024 = 738886; // 2024-01-01
    std::vector<std::unique_ptr<TQUELDAExprToken>> times, dates;
    // The offsets 0 to 98 average 49. The sum is about 4.28 billion milliseconds, twice what a
    // signed 32-bit number holds. The NULL added after the loop must not raise the count above 99.
    for (int i = 0; i < 99; ++i) times.push_back(ValueNode<std::int32_t>(dtTime, noon + i));
    times.push_back(ValueNode<std::int32_t>(dtTime, std::nullopt));
    const TQUELDAAggregateCells time = Fold(Column(rcAvg, dtTime), times);
    EXPECT_EQ(Read<std::int32_t>(time.Result), noon + 49);
    EXPECT_EQ(Read<std::int32_t>(time.Count), 99);
    // The offsets 0, 1, 2 repeat and add up to 99,999 over 100,000 dates, so the average offset is
    // just below 1 and is cut to 0.
    for (int i = 0; i < 100000; ++i) dates.push_back(ValueNode<std::int32_t>(dtDate, day2024 + i % 3));
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcAvg, dtDate), dates).Result), day2024 + 0);
    // The offsets now add up to 299,999 over 100,001 dates, about 2.99996, which is cut to 2.
    dates.push_back(ValueNode<std::int32_t>(dtDate, day2024 + 200000));
    EXPECT_EQ(Read<std::int32_t>(Fold(Column(rcAvg, dtDate), dates).Result), day2024 + 2);
}

TEST(ExprAggregatesTest, ListJoinsTextsWithTheSeparator)
{
    std::vector<std::unique_ptr<TQUELDAExprToken>> texts;
    // NULLs at the start and between texts must leave no separator behind, so three texts give
    // exactly two.
    for (const char* t : std::initializer_list<const char*>{nullptr, "Bonn", nullptr, "K\xf6ln", "Ulm"}) texts.push_back(TextNode(t));
    TQUELDAAggregateCells list = Fold(Column(rcList, dtBlob, 0, false, ", "), texts);
    // The whole cell is compared, from begin to end, so a stray terminator at the end would fail
    // here. The MIN and MAX texts above are read up to their terminator instead.
    EXPECT_EQ(std::string(list.Result.Value.begin(), list.Result.Value.end()), "Bonn, K\xf6ln, Ulm");
}

TEST(ExprAggregatesTest, RunningSumsOverTheFinishedRows)
{
    const TQUELDAAggregateColumn column = Column(rcRunSum, dtInteger);
    std::vector<TQUELDAAggregateCell> rows;
    // The input is NULL, 3, NULL, 4. A NULL before any value stays NULL, but a later one shows the
    // total reached so far, which gives NULL, 3, 3, 7.
    for (std::optional<std::int32_t> v : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{3},
                                          std::optional<std::int32_t>{}, std::optional<std::int32_t>{4}}) {
        TQUELDAAggregateCell cell;
        cell.IsNull = !v;
        if (v) {
            cell.Value.resize(4);
            kvx::WriteValue<std::int32_t>(cell.Value.data(), *v);
        }
        rows.push_back(cell);
    }
    TQUELDAAggregateCell total;
    // Each call adds the row to total and writes the new total back into that row, so the rows
    // must be passed in their final order with one total carried through.
    for (TQUELDAAggregateCell& row : rows) AddRunningSum(column, total, row);
    EXPECT_TRUE(rows[0].IsNull);
    EXPECT_EQ(Read<std::int32_t>(rows[1]), 3);
    EXPECT_EQ(Read<std::int32_t>(rows[2]), 3);
    EXPECT_EQ(Read<std::int32_t>(rows[3]), 7);
}

TEST(ExprAggregatesTest, AggregateNodesCarryTheirArgumentsValue)
{
    TestTable table;
    table.Set("Nr", NumberColumn<std::int16_t>(dtSmallInt, 12));
    ExprTreePtr tree = ParseAndVerify("SUM(Nr * 2)", table);
    EXPECT_EQ(tree->FDataType, dtLargeInt); // the argument is INTEGER
    // No group is folded here. Evaluating the SUM node directly gives the value of its argument
    // for the current row, 12 * 2 = 24, already in the LARGEINT type of the sum.
    EvaluateExpression(*tree, nullptr, 0, &table);
    EXPECT_EQ(Render(*tree), "24");
}

} // namespace
