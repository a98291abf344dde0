// Table model over a dataset.
#include "platform/ui/DataSetModel.h"

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

namespace ui {

// Shows a dataset's records from a snapshot of strings, so a view that asks for cells never moves
// the dataset's cursor. Refresh walks the dataset once and fills the rows by the current columns;
// the count and data methods then read only that copy. A new dataset or new columns show their
// records only after the next Refresh.
DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetModel::SetColumns(std::vector<DataSetColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    // The old rows were laid out by the old columns, and data() indexes a row by column number, so
    // a wider column list would read past their end.
    rows_.clear();
    endResetModel();
}

void DataSetModel::Refresh()
{
    beginResetModel();
    rows_.clear();
    if (dataset_ && dataset_->Active()) {
        data::TBookmark mark;
        const bool marked = dataset_->BookmarkAvailable();
        if (marked)
            mark = dataset_->GetBookmark();
        // One entry per column, in the same order; a name that finds no field leaves null here and
        // gives empty cells, which keeps each row aligned with the columns.
        std::vector<data::TField*> fields;
        for (const DataSetColumn& c : columns_)
            fields.push_back(dataset_->FindField(c.Field.toStdString()));
        dataset_->First();
        while (!dataset_->Eof()) {
            QStringList row;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                data::TField* f = fields[i];
                if (!f)
                    row << QString();
                else if (columns_[i].CheckBox)
                    row << (!f->IsNull() && f->AsBoolean() ? "1" : "0");
                else
                    row << QString::fromStdString(f->AsString());
            }
            rows_.push_back(row);
            dataset_->Next();
        }
        if (marked) {
            // When the mark can't be reached again, the exception ends here and the first record
            // becomes current, so endResetModel is still called.
            try {
                dataset_->GotoBookmark(mark);
            } catch (...) {
                dataset_->First();
            }
        } else {
            dataset_->First();
        }
    }
    endResetModel();
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(columns_.size()))
        return {};
    const QString& text = rows_[std::size_t(index.row())][index.column()];
    // A check box cell yields only its state, never the text "1" or "0"; a null field was stored
    // as "0" and shows unchecked.
    if (columns_[std::size_t(index.column())].CheckBox) {
        if (role == Qt::CheckStateRole)
            return text == "1" ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole)
        return text;
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size()))
        return {};
    const DataSetColumn& c = columns_[std::size_t(section)];
    return c.Header.isEmpty() ? c.Field : c.Header;
}

} // namespace ui
