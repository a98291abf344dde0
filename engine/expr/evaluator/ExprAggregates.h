// Aggregates: the value a source row contributes to an aggregate column,
// the folding of a new row into a group's accumulated row, the finishing of
// averages and standard deviations, and running sums. The SELECT execution
// keeps one accumulated row per group and calls these row by row; no group
// keeps its input rows. Stateless routines on the caller's cells.
#pragma once

#include "engine/expr/tokens/ExprToken.h"
#include "engine/expr/values/ExprTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The aggregation of a result column.
struct TQUELDAAggregateColumn {
    TQUELDAResultCalculation FCalculationType = rcNone;
    std::uint8_t FResultDataType = dtNone; // the column's type, as the verifier gave the aggregate
    std::uint8_t FResultDataDecimals = 0;
    bool FCountAll = false;                // COUNT(*)
    std::string FListSeparator;            // LIST
};

// One cell of a result row: value bytes in the column type's binary form
// (LIST: the text bytes) and its null flag.
struct TQUELDAAggregateCell {
    bool IsNull = true;
    std::vector<std::uint8_t> Value;
};

// An aggregate column's cells in a row: the column itself and its hidden
// count (AVG, STDDEV: INTEGER) and sum (STDDEV: FLOAT; AVG of DATE and
// TIME: LARGEINT, see AverageKeepsWideSum) columns.
struct TQUELDAAggregateCells {
    TQUELDAAggregateCell Result;
    TQUELDAAggregateCell Count;
    TQUELDAAggregateCell Sum;
};

// Whether AVG over the column keeps its sum in the hidden LARGEINT sum
// column: DATE and TIME values, whose sum outgrows the column's 32 bits
// after a few thousand days or a few dozen times of day.
bool AverageKeepsWideSum(const TQUELDAAggregateColumn& column);

// The cells of a group that has seen no row yet: COUNT is 0, every other
// aggregate NULL. A group may start here and fold in every row, or start
// with its first row's prepared cells.
void StartAggregateGroup(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group);

// The cells one source row contributes: SUM, RUNSUM and AVG widen SMALLINT
// and WORD to INTEGER and INTEGER to LARGEINT; AVG and STDDEV count 1;
// STDDEV keeps the value (FLOAT) in the sum and its square in the column;
// AVG of DATE and TIME also keeps the value (LARGEINT) in the sum;
// COUNT is 1, or 0 for a NULL argument (COUNT(*) always 1); LIST keeps the
// text. A NULL value makes the column NULL (COUNT: 0) and counts nothing.
void PrepareAggregateValue(const TQUELDAAggregateColumn& column, const TQUELDAExprToken& value,
                           TQUELDAAggregateCells& row);

// One step of the fold: combines newValue into accumulated (both in the
// binary form of dataType, dataSize bytes). SUM, RUNSUM, AVG and STDDEV add
// (an integer, DATE or TIME sum beyond its 32 or 64 bits raises the
// overflow error, DECIMAL adds as currency with the given decimals and
// raises beyond the currency range); MIN and MAX
// keep the smaller or larger value (text by the locale's case-sensitive
// order), taking the new value when the accumulated one is NULL; COUNT adds
// 1. BOOLEAN, BLOB and byte values stay as they are.
void AccumulateValue(TQUELDAResultCalculation kind, std::uint8_t dataType, bool accumulatedIsNull,
                     std::vector<std::uint8_t>& accumulated, const std::vector<std::uint8_t>& newValue,
                     std::uint8_t decimals, std::uint32_t localeID);

// Folds a new row's prepared cells into the group's cells.
void AccumulateGroupRow(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group,
                        const TQUELDAAggregateCells& newRow, std::uint32_t localeID);

// AVG: the sum divided by the count (integers truncated, DATE and TIME from
// their LARGEINT sum, DECIMAL rounded;
// a DECIMAL sum that is no currency value raises the overflow error);
// STDDEV: the sample standard deviation (0.0 for one value; a negative
// rounding residue counts as 0). A group without values stays NULL.
void FinishAverages(const TQUELDAAggregateColumn& column, TQUELDAAggregateCells& group);

// Running sums over the finished rows in result order: the total starts at
// the first row with a value; every later row's own sum is added and the
// row receives the total. Rows before the first value stay NULL.
void AddRunningSum(const TQUELDAAggregateColumn& column, TQUELDAAggregateCell& total, TQUELDAAggregateCell& row);
