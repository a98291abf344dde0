// Table model over a dataset: rows read a page at a time.
#include "platform/ui/widgets/DataSetModel.h"

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/widgets/ItemViewStyle.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace ui {

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetModel::SetDataSet(data::TDataSet* dataset)
{
    dataset_ = dataset;
}

void DataSetModel::SetColumns(std::vector<DataSetColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    pages_.clear();
    endResetModel();
}

void DataSetModel::Refresh()
{
    ++refreshes_;
    // Everything is read again: a failed read not reported yet is moot (a
    // lost connection dealt with meanwhile would be asked about twice); a
    // read that fails again reports itself.
    failure_ = nullptr;
    beginResetModel();
    pages_.clear();
    rowCount_ = 0;
    placeByNumber_ = false;
    if (dataset_ && dataset_->Active()) {
        try {
            rowCount_ = std::max(rowCounter_ ? rowCounter_(*dataset_) : dataset_->RecordCount(), 0);
            placeByNumber_ = dataset_->IsSequenced() || (numbersArePlaces_ && numbersArePlaces_(*dataset_, rowCount_));
        } catch (const std::exception&) {
            rowCount_ = 0;
            ReadFailed();
        }
    }
    endResetModel();
}

void DataSetModel::ReadFailed() const
{
    if (failure_)
        return;
    failure_ = std::current_exception();
    auto* self = const_cast<DataSetModel*>(this);
    QMetaObject::invokeMethod(self, [self] { self->ReportReadFailure(); }, Qt::QueuedConnection);
}

void DataSetModel::ReportReadFailure()
{
    if (!failure_)
        return;
    // No rows while the failure is dealt with: none that could not be read.
    beginResetModel();
    pages_.clear();
    rowCount_ = 0;
    endResetModel();
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    const std::uint64_t refreshed = refreshes_;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (readFailure_)
            readFailure_(e);
        else
            ShowPlainMessage(ui::ExceptionText(e));
    } catch (...) {
    }
    // Counted again unless the handler did (and put its view on its row).
    if (refreshes_ == refreshed)
        Refresh();
}

void DataSetModel::RowChanged(int row)
{
    if (row < 0 || row >= rowCount_)
        return;
    const auto page = pages_.find(row / PageSize);
    if (page != pages_.end()) {
        // The dataset stands on the row: its texts are taken from the
        // current record, without a walk to the page (a filtered list
        // would walk through the table to get there).
        const std::size_t inPage = std::size_t(row % PageSize);
        if (inPage < page->second.rows.size() && dataset_ && dataset_->Active() &&
            dataset_->State() == data::dsBrowse && CurrentRow() == row) {
            std::vector<data::TField*> fields;
            for (const DataSetColumn& c : columns_)
                fields.push_back(dataset_->FindField(c.Field.toStdString()));
            page->second.rows[inPage] = RecordTexts(fields);
        } else {
            pages_.erase(page);
        }
    }
    emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
}

int DataSetModel::CurrentRow() const
{
    if (!dataset_ || !dataset_->Active() || dataset_->IsEmpty())
        return -1;
    if (placeByNumber_ || dataset_->State() != data::dsBrowse || !dataset_->BookmarkAvailable()) {
        const int recNo = dataset_->RecNo();
        return recNo > 0 ? recNo - 1 : -1;
    }
    // The record numbers of this dataset are not its rows (a filtered live
    // list numbers its records by their place in the whole index): the row
    // is the record's place among the rows read for pages, or counted.
    const data::TBookmark mark = dataset_->GetBookmark();
    for (const auto& [page, rows] : pages_)
        for (std::size_t i = 0; i < rows.marks.size(); ++i)
            if (rows.marks[i] == mark)
                return page * PageSize + int(i);
    int row = -1;
    dataset_->DisableControls();
    try {
        dataset_->First();
        for (int i = 0; !dataset_->Eof(); ++i, dataset_->Next())
            if (dataset_->GetBookmark() == mark) {
                row = i;
                break;
            }
    } catch (const std::exception&) {
        row = -1;
    }
    try {
        dataset_->GotoBookmark(mark);
    } catch (const std::exception&) {
        dataset_->First();
    }
    dataset_->EnableControls();
    return row;
}

void DataSetModel::MoveTo(int row) const
{
    // Record numbers count from 1. A dataset that cannot be placed by
    // number walks there from its first record.
    if (placeByNumber_ || dataset_->IsSequenced()) {
        dataset_->SetRecNo(row + 1);
        if (dataset_->RecNo() == row + 1)
            return;
    }
    dataset_->First();
    dataset_->MoveBy(row);
}

bool DataSetModel::MoveToRow(int row)
{
    if (!dataset_ || !dataset_->Active() || row < 0 || row >= rowCount_)
        return false;
    MoveTo(row);
    return CurrentRow() == row;
}

bool DataSetModel::SetCurrentRow(int row)
{
    if (!dataset_ || !dataset_->Active() || row < 0 || row >= rowCount_)
        return false;
    try {
        MoveTo(row);
        return CurrentRow() == row;
    } catch (const std::exception&) {
        ReadFailed();
        return false;
    }
}

namespace {

// A block read of the dataset for one scope, ended on every exit.
class TBlockRead {
public:
    TBlockRead(data::TDataSet& dataset, int size) : dataset_(dataset) { dataset_.SetBlockReadSize(size); }
    ~TBlockRead()
    {
        try {
            dataset_.SetBlockReadSize(0);
        } catch (const std::exception&) {
        }
    }
    TBlockRead(const TBlockRead&) = delete;
    TBlockRead& operator=(const TBlockRead&) = delete;

private:
    data::TDataSet& dataset_;
};

} // namespace

QStringList DataSetModel::RecordTexts(const std::vector<data::TField*>& fields) const
{
    QStringList row;
    for (std::size_t c = 0; c < fields.size(); ++c) {
        data::TField* f = fields[c];
        if (!f)
            row << QString();
        else if (columns_[c].CheckBox)
            row << (!f->IsNull() && f->AsBoolean() ? "1" : "0");
        else
            row << QString::fromStdString(f->AsString());
    }
    return row;
}

void DataSetModel::ReadPage(int page) const
{
    // Nothing is read while the dataset is closed or editing (moving would
    // post the edit); the row shows empty and is asked for again.
    if (!dataset_ || !dataset_->Active() || dataset_->State() != data::dsBrowse || failure_)
        return;
    Page& out = pages_[page];
    out.used = ++useCounter_;
    std::vector<data::TField*> fields;
    for (const DataSetColumn& c : columns_)
        fields.push_back(dataset_->FindField(c.Field.toStdString()));
    const bool marked = dataset_->BookmarkAvailable();
    const data::TBookmark mark = marked ? dataset_->GetBookmark() : data::TBookmark{};
    dataset_->DisableControls();
    try {
        // The page is one block read: a dataset over a remote cursor asks
        // for a page of rows per request, not one request a row (also on
        // the walk to the page where the dataset cannot go by number).
        TBlockRead block(*dataset_, PageSize);
        const int start = page * PageSize;
        MoveTo(start);
        for (int i = 0; i < PageSize && start + i < rowCount_ && !dataset_->Eof(); ++i) {
            out.rows.push_back(RecordTexts(fields));
            if (!placeByNumber_ && marked)
                out.marks.push_back(dataset_->GetBookmark());
            ++rowsRead_;
            dataset_->Next();
        }
    } catch (const std::exception&) {
        // No row of the page is shown: the handler is told, and the model
        // counts again after it.
        pages_.erase(page);
        ReadFailed();
    }
    try {
        if (marked)
            dataset_->GotoBookmark(mark);
    } catch (const std::exception&) {
        try {
            dataset_->First();
        } catch (const std::exception&) {
            ReadFailed();
        }
    }
    dataset_->EnableControls();
    while (int(pages_.size()) > PagesKept) {
        auto oldest = pages_.begin();
        for (auto it = pages_.begin(); it != pages_.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        pages_.erase(oldest);
    }
}

const QStringList* DataSetModel::Row(int row) const
{
    if (row < 0 || row >= rowCount_)
        return nullptr;
    const int page = row / PageSize;
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        ReadPage(page);
        it = pages_.find(page);
        if (it == pages_.end())
            return nullptr;
    }
    it->second.used = ++useCounter_;
    const std::size_t inPage = std::size_t(row % PageSize);
    return inPage < it->second.rows.size() ? &it->second.rows[inPage] : nullptr;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rowCount_;
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= int(columns_.size()))
        return {};
    const DataSetColumn& column = columns_[std::size_t(index.column())];
    if (role != Qt::DisplayRole && !(column.CheckBox && role == Qt::CheckStateRole))
        return {};
    const QStringList* row = Row(index.row());
    if (!row || index.column() >= row->size())
        return {};
    const QString& text = (*row)[index.column()];
    if (column.CheckBox)
        return role == Qt::CheckStateRole ? QVariant(text == "1" ? Qt::Checked : Qt::Unchecked) : QVariant();
    return text;
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() < int(columns_.size()) && columns_[std::size_t(index.column())].CheckBox &&
        columns_[std::size_t(index.column())].Editable && Modifiable())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool DataSetModel::Modifiable() const
{
    // A dataset that may only be read (a read-only book, a result that is
    // not live) offers no tick of its own: a click never reaches its refusal.
    return !dataset_ || dataset_->CanModify() || tickWriter_ != nullptr;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() >= int(columns_.size()) || !dataset_)
        return false;
    const DataSetColumn& column = columns_[std::size_t(index.column())];
    if (!column.CheckBox || !column.Editable || !Modifiable())
        return false;
    bool written = false;
    // A set writer takes every tick: a dataset may take an edit that never
    // reaches the stored rows (a sorted copy of them).
    if (tickWriter_) {
        if (index.row() >= rowCount_)
            return false;
        written = tickWriter_(index.row(), value.toInt() == Qt::Checked);
        // The writer read the list again (or left it): its rows are read anew.
        pages_.clear();
        if (rowCount_ > 0)
            emit dataChanged(this->index(0, 0), this->index(rowCount_ - 1, int(columns_.size()) - 1));
        return written;
    }
    if (!SetCurrentRow(index.row()))
        return false;
    try {
        data::TField* field = dataset_->FieldByName(column.Field.toStdString());
        dataset_->Edit();
        field->SetAsBoolean(value.toInt() == Qt::Checked);
        dataset_->Post();
        written = true;
    } catch (const rtl::EAbort&) {
        // The dataset's error event has dealt with it already.
    } catch (const std::exception& e) {
        // With a handler told as a failed read (it knows the dataset's
        // errors, a lost connection among them); else shown at once.
        if (readFailure_)
            ReadFailed();
        else
            ShowPlainMessage(ui::ExceptionText(e));
    }
    if (!written) {
        try {
            if (dataset_->State() == data::dsEdit)
                dataset_->Cancel();
        } catch (const std::exception&) {
        }
    }
    // A posted value may move rows (an order on the column): read again.
    pages_.clear();
    if (rowCount_ > 0)
        emit dataChanged(this->index(0, 0), this->index(rowCount_ - 1, int(columns_.size()) - 1));
    return written;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size()))
        return {};
    const DataSetColumn& c = columns_[std::size_t(section)];
    return c.Header.isEmpty() ? c.Field : c.Header;
}

void FollowDataSet(QTableView& view, DataSetModel& model)
{
    UseItemViewStyle(view);
    view.setModel(&model);
    for (int c = 0; c < int(model.Columns().size()); ++c)
        view.setColumnWidth(c, model.Columns()[std::size_t(c)].Width);
    QObject::connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, &model,
                     [&model](const QModelIndex& current) {
                         if (current.isValid() && current.row() != model.CurrentRow())
                             model.SetCurrentRow(current.row());
                     });
}

void SelectCurrentRow(QTableView& view, DataSetModel& model)
{
    const int row = model.CurrentRow();
    if (row < 0 || !view.selectionModel())
        return;
    const QModelIndex index = model.index(row, std::max(0, view.currentIndex().column()));
    view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.scrollTo(index);
}

} // namespace ui
