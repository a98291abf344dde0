// A read-only table model over a dataset of the dataset framework, for the
// program's data grids: chosen columns (field, header, width, check box),
// one row per record. Refresh() reads the dataset's records again and keeps
// its current record.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace data {
class TDataSet;
}

namespace ui {

struct DataSetColumn {
    QString Field;
    QString Header;     // empty: the field name
    int Width = 80;
    bool CheckBox = false;
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);

    void SetDataSet(data::TDataSet* dataset) { dataset_ = dataset; }
    void SetColumns(std::vector<DataSetColumn> columns);
    const std::vector<DataSetColumn>& Columns() const { return columns_; }
    // Reads every record of an open dataset (none when it is closed).
    void Refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    data::TDataSet* dataset_ = nullptr;
    std::vector<DataSetColumn> columns_;
    std::vector<QStringList> rows_;
};

} // namespace ui
