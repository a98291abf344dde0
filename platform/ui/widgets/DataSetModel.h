// A table model over a dataset of the dataset framework, for the program's
// data grids (each a QTableView over it): chosen columns (field, header,
// width, check box), one row per record. The model reads only the rows a
// view asks for, a page at a time, and keeps the dataset's current record
// while it reads; Refresh() counts the records again and forgets the pages.
// Boolean columns show as check boxes, which may be editable: ticking one
// edits and posts that record through the dataset, so its edit and post
// error events decide about locks and retries. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <vector>

class QTableView;

namespace data {
class TDataSet;
class TField;
using TBookmark = std::vector<std::uint8_t>;
}

namespace ui {

struct DataSetColumn {
    QString Field;
    QString Header;     // empty: the field name
    int Width = 80;
    bool CheckBox = false;
    bool Editable = false;   // a check box the user may tick (when the dataset may be changed)
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Rows read in one step when a view asks for a row not read yet.
    static constexpr int PageSize = 64;
    // Pages kept; the page read longest ago goes first.
    static constexpr int PagesKept = 16;

    explicit DataSetModel(QObject* parent = nullptr);

    // How many rows an open dataset has; RecordCount() unless set (a
    // dataset whose RecordCount ignores its filters gets its own).
    using RowCounter = std::function<int(data::TDataSet& dataset)>;
    void SetRowCounter(RowCounter counter) { rowCounter_ = std::move(counter); }
    // Whether an open dataset that is not sequenced can still be placed by
    // its record numbers (they count exactly the rows it shows); checked at
    // each Refresh with the rows just counted. Unless set, such a dataset
    // walks to a row.
    using NumberCheck = std::function<bool(data::TDataSet& dataset, int rows)>;
    void SetNumbersArePlaces(NumberCheck check) { numbersArePlaces_ = std::move(check); }
    // Writes every tick when set, also one the dataset could take itself
    // (a result that is not live takes an edit into its copy of the rows
    // only). The writer makes the record of `row` the current one itself
    // (MoveToRow), so that it can deal with a failure there as with the
    // write's own. True when written. Unless set, the dataset's own edit
    // writes the tick, and one that may only be read offers none.
    using TickWriter = std::function<bool(int row, bool checked)>;
    void SetTickWriter(TickWriter writer) { tickWriter_ = std::move(writer); }
    // Makes the record of `row` the current one; raises what the dataset
    // raises (SetCurrentRow reports that as a failed read instead). False
    // for a row the model does not have.
    bool MoveToRow(int row);
    // Told when the dataset could not give the rows or the count a view
    // asked for, go to a row or take a tick (a lost connection, say; an
    // error its own error events dealt with is not told, and a failed tick
    // shows its text at once without a handler): called from the event
    // loop, never
    // while a view paints. Until it has run the model shows no rows instead
    // of rows it could not read; afterwards it counts again unless the
    // handler did (it may have opened the dataset again or closed it).
    // Unset: the error's text is shown.
    using ReadFailure = std::function<void(const std::exception& error)>;
    void SetReadFailure(ReadFailure handler) { readFailure_ = std::move(handler); }

    void SetDataSet(data::TDataSet* dataset);
    data::TDataSet* DataSet() const { return dataset_; }
    void SetColumns(std::vector<DataSetColumn> columns);
    const std::vector<DataSetColumn>& Columns() const { return columns_; }
    // Counts the records of an open dataset again (none when it is closed)
    // and forgets the rows read so far; reads no record itself.
    void Refresh();
    // The record of `row` changed in place (no row came or went, none
    // moved): its texts are taken from the dataset's current record when
    // the dataset stands on it, else its page is read again when shown;
    // the other rows stay.
    void RowChanged(int row);

    // The dataset's current record as a row, -1 when there is none.
    int CurrentRow() const;
    // Makes the record of `row` the dataset's current one; false when the
    // dataset is closed or the row does not exist.
    bool SetCurrentRow(int row);
    // Records read from the dataset for pages since the model was made.
    std::int64_t RowsRead() const { return rowsRead_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Page {
        std::vector<QStringList> rows;
        // Where record numbers are not rows: each row's bookmark, so that
        // the current record finds its row without a walk.
        std::vector<data::TBookmark> marks;
        std::uint64_t used = 0;
    };
    const QStringList* Row(int row) const;
    // True when a tick can be written: the dataset may be changed, or a
    // tick writer is set. Otherwise the tick columns stay as they are.
    bool Modifiable() const;
    // The texts of the dataset's current record for the columns' fields.
    QStringList RecordTexts(const std::vector<data::TField*>& fields) const;
    void ReadPage(int page) const;
    // Keeps the error of a failed read and reports it once from the event
    // loop.
    void ReadFailed() const;
    void ReportReadFailure();
    void MoveTo(int row) const;

    data::TDataSet* dataset_ = nullptr;
    RowCounter rowCounter_;
    NumberCheck numbersArePlaces_;
    TickWriter tickWriter_;
    bool placeByNumber_ = false;   // the dataset is placed by record number
    std::vector<DataSetColumn> columns_;
    int rowCount_ = 0;
    mutable std::map<int, Page> pages_;
    mutable std::uint64_t useCounter_ = 0;
    mutable std::int64_t rowsRead_ = 0;
    ReadFailure readFailure_;
    mutable std::exception_ptr failure_;   // a failed read not reported yet
    std::uint64_t refreshes_ = 0;          // calls of Refresh so far
};

// Keeps the view's current row and the dataset's current record together:
// a row the user chooses becomes the current record; SelectCurrentRow
// shows the dataset's current record in the view. Sets the model's column
// widths on the view and gives it the grids' style (ItemViewStyle.h).
void FollowDataSet(QTableView& view, DataSetModel& model);
void SelectCurrentRow(QTableView& view, DataSetModel& model);

} // namespace ui
