// Query manager: the aggregation steps of grouped SELECT results. The rules
// themselves live once in the expression core (ExprAggregates.h); the query
// manager supplies a result column's aggregation, its decimals and the
// query's locale.
#include "engine/sql/manager/QueryManager.h"

TQUELDAAggregateColumn TQUELDAQueryManager::AggregateColumn(const TQUELDAResultField& Column)
{
    TQUELDAAggregateColumn column;
    column.FCalculationType = Column.FCalculationType;
    column.FResultDataType = Column.FResultDataType;
    column.FResultDataDecimals = Column.FResultDataDecimals;
    column.FCountAll = Column.FCountAll;
    column.FListSeparator = Column.FListSeparator;
    return column;
}

void TQUELDAQueryManager::PrepareAggregateValue(const TQUELDAResultField& Column, const TQUELDAExprToken& Value,
                                                TQUELDAAggregateCells& Row) const
{
    ::PrepareAggregateValue(AggregateColumn(Column), Value, Row);
}

void TQUELDAQueryManager::AccumulateValue(TQUELDAResultCalculation Kind, std::uint8_t DataType,
                                          bool AccumulatedIsNull, std::vector<std::uint8_t>& Accumulated,
                                          const std::vector<std::uint8_t>& NewValue, std::uint8_t Decimals) const
{
    ::AccumulateValue(Kind, DataType, AccumulatedIsNull, Accumulated, NewValue, Decimals,
                      static_cast<std::uint32_t>(FLocaleID));
}
