// The program's grids over engine datasets: a model that counts the rows
// a dataset's filters let through (a live result's RecordCount counts the
// whole table).
#pragma once

#include "engine/components/DataSet.h"
#include "platform/ui/widgets/DataSetModel.h"

// The rows of `dataset` that navigation shows.
inline int KVGridRowCount(data::TDataSet& dataset)
{
    if (auto* engine = dynamic_cast<TQUELDADataSet*>(&dataset))
        return engine->FilterRecordCount();
    return dataset.RecordCount();
}

// A live result is not sequenced, yet while its filters let every record
// of its table through, its record numbers are the places in its index
// order: the grid reads a page far down the list without walking to it.
// `rows` is the count KVGridRowCount just took (a filtered list is not
// counted twice).
inline bool KVGridNumbersArePlaces(data::TDataSet& dataset, int rows)
{
    auto* engine = dynamic_cast<TQUELDADataSet*>(&dataset);
    return engine != nullptr && !engine->Filtered() && rows == engine->RecordCount();
}

inline void KVGridSetup(ui::DataSetModel& model)
{
    model.SetRowCounter(KVGridRowCount);
    model.SetNumbersArePlaces(KVGridNumbersArePlaces);
}
