// Dataset framework: data sources, data links and the master link.
#include "platform/data/DataLinks.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"

#include <algorithm>

namespace data {

// ---- TDataSource ---------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    Destroying();
    // Works on a copy, because SetDataSource(nullptr) erases the link from links_ while this loop
    // runs.
    auto links = links_;
    for (TDataLink* l : links) {
        // A fixed link would make SetDataSource raise, and an exception leaving a destructor ends
        // the program.
        l->DataSourceFixed = false;
        l->SetDataSource(nullptr);
    }
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    // Checked before anything changes, so after the error the source still has its old dataset.
    if (dataSet && IsLinkedTo(dataSet))
        DatabaseError(SCircularDataLink, this);
    if (dataSet_) {
        RemoveFreeNotification(dataSet_);
        dataSet_->RemoveDataSource(this);
    }
    dataSet_ = dataSet;
    if (dataSet_) {
        FreeNotification(dataSet_);
        dataSet_->AddDataSource(this);
    }
    // A source being destroyed takes dsInactive directly, so OnStateChange does not run on it.
    if (!ComponentState().Contains(csDestroying))
        UpdateState();
    else
        state_ = dsInactive;
}

void TDataSource::SetEnabled(bool value)
{
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit()
{
    // state_ is the source's own copy, dsInactive while disabled, so a disabled source never
    // starts an edit. A dataset already in dsEdit or dsInsert is not asked again.
    if (AutoEdit && dataSet_ && state_ == dsBrowse)
        dataSet_->Edit();
}

// Climbs from the dataset to its master source, to that source's dataset, and so on. If D follows
// source M, M shows A and A follows this source, the walk D, A ends here with true. The seen list
// stops a ring that does not contain this source.
bool TDataSource::IsLinkedTo(TDataSet* dataSet) const
{
    std::vector<const TDataSet*> seen;
    while (dataSet && std::find(seen.begin(), seen.end(), dataSet) == seen.end()) {
        seen.push_back(dataSet);
        TDataSource* source = dataSet->GetDataSource();
        if (!source)
            return false;
        if (source == this)
            return true;
        dataSet = source->DataSet();
    }
    return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation)
{
    if (operation == opRemove && component == dataSet_)
        SetDataSet(nullptr);
}

void TDataSource::UpdateState()
{
    TDataSetState newState = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
    if (newState == state_)
        return;
    // Stored before anyone is told, so links and handlers that read State() get the new value.
    // Links hear of it before OnStateChange runs.
    state_ = newState;
    NotifyDataLinks(deUpdateState, 0);
    if (OnStateChange)
        OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info)
{
    // Handled ahead of the dsInactive test below, because this event is what brings an inactive
    // source back to life.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive)
        return;
    NotifyDataLinks(event, info);
    switch (event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(this, reinterpret_cast<TField*>(info));
        break;
    case deRecordChange: case deDataSetChange: case deDataSetScroll: case deLayoutChange:
        if (OnDataChange)
            OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(this);
        break;
    default:
        break;
    }
}

void TDataSource::NotifyDataLinks(TDataEvent event, std::intptr_t info)
{
    // A link's reaction may detach or destroy other links. The loop runs over a copy and calls a
    // link only while links_ still holds it; a link added meanwhile is not called for this event.
    auto links = links_;
    for (TDataLink* l : links)
        if (std::find(links_.begin(), links_.end(), l) != links_.end())
            l->DataEvent(event, info);
}

// ---- TDataLink -------------------------------------------------------------------

TDataLink::~TDataLink()
{
    // Detaches by hand: SetDataSource could raise for a fixed link, and its call of ActiveChanged
    // would no longer reach a derived class's override from this destructor.
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        TDataSet* ds = dataSource_->DataSet();
        if (ds && !ds->ComponentState().Contains(csDestroying))
            ds->UpdateBufferCount();
    }
}

TDataSet* TDataLink::DataSet() const
{
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_)
        return;
    if (DataSourceFixed)
        DatabaseError(SDataSourceChange);
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        if (TDataSet* ds = dataSource_->DataSet())
            ds->UpdateBufferCount();
    }
    dataSource_ = source;
    if (dataSource_) {
        dataSource_->links_.push_back(this);
        if (TDataSet* ds = dataSource_->DataSet())
            ds->UpdateBufferCount();
    }
    UpdateState();
}

void TDataLink::SetReadOnly(bool value)
{
    readOnly_ = value;
    UpdateState();
}

void TDataLink::UpdateState()
{
    TDataSetState s = dataSource_ ? dataSource_->State() : dsInactive;
    // The active flag is settled before the editing flag, so on opening ActiveChanged runs before
    // EditingChanged. A read-only link stays non-editing even while the dataset edits.
    SetActive(s != dsInactive);
    SetEditing((s == dsEdit || s == dsInsert || s == dsSetKey) && !readOnly_);
}

void TDataLink::SetActive(bool value)
{
    if (value == active_)
        return;
    active_ = value;
    if (value)
        UpdateRange();
    else
        firstRecord_ = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value)
{
    if (value == editing_)
        return;
    editing_ = value;
    EditingChanged();
}

int TDataLink::ActiveRecord() const
{
    TDataSet* ds = DataSet();
    if (!ds || dataSource_->State() == dsSetKey)
        return 0;
    // Converts the dataset's buffer index to a row of the window: active record 7 with
    // firstRecord_ 5 is row 2.
    return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value)
{
    TDataSet* ds = DataSet();
    // Moves the dataset's own index without any event, so it stays there until it is set again.
    // The inner max keeps the upper bound at 0 for an empty dataset, as std::clamp needs bounds in
    // order.
    if (ds && dataSource_->State() != dsSetKey)
        ds->activeRecord_ = std::clamp(value + firstRecord_, 0, std::max(ds->recordCount_ - 1, 0));
}

void TDataLink::SetBufferCount(int value)
{
    if (value < 1)
        value = 1;
    if (value == bufferCount_)
        return;
    bufferCount_ = value;
    if (TDataSet* ds = DataSet())
        ds->UpdateBufferCount();
    if (active_)
        UpdateRange();
}

int TDataLink::RecordCount() const
{
    TDataSet* ds = DataSet();
    if (!ds || !active_)
        return 0;
    if (dataSource_->State() == dsSetKey)
        return 1;
    // Near the end the window is only partly filled: 10 records, firstRecord_ 8 and bufferCount_ 5
    // give 2.
    return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit()
{
    if (!readOnly_ && dataSource_)
        dataSource_->Edit();
    // editing_ is refreshed by the state event that the dataset's Edit sends back through the
    // source. While the dataset's controls are disabled that event is held back, and the old value
    // is returned.
    return editing_;
}

void TDataLink::UpdateRecord()
{
    // While set, field and record changes caused by UpdateData itself do not come back as
    // RecordChanged. It is reset on failure too, or the link would stay deaf to them.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::UpdateRange()
{
    TDataSet* ds = DataSet();
    if (!ds) {
        firstRecord_ = 0;
        return;
    }
    int active = ds->activeRecord_;
    // First pulls the window back so that it does not run past the last record, then shifts it
    // just far enough to hold the active one. With 10 records and a window of 4, first 8 becomes
    // 6; active 3 then makes it 3. From first 2, active 9 gives 6, showing 6 to 9.
    int first = std::min(firstRecord_, std::max(0, ds->recordCount_ - bufferCount_));
    if (active < first)
        first = active;
    if (active >= first + bufferCount_)
        first = active - bufferCount_ + 1;
    firstRecord_ = std::max(first, 0);
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        int distance = 0;
        if (dataSource_->State() != dsSetKey) {
            // On a scroll, info shifts the window along with the records; distance is only what
            // UpdateRange had to correct afterwards. With 10 records, a window of 4, firstRecord_
            // 2, info -1 and active record 0, moved is 1, the window ends at 0 and distance is -1.
            int moved = firstRecord_ + (event == deDataSetScroll ? static_cast<int>(info) : 0);
            firstRecord_ = moved;
            UpdateRange();
            distance = firstRecord_ - moved;
        }
        if (event == deDataSetScroll)
            DataSetScrolled(distance);
        else if (event == deLayoutChange)
            LayoutChanged();
        else
            DataSetChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(reinterpret_cast<TField*>(info));
        break;
    default:
        break;
    }
}

// ---- TMasterDataLink ----------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names)
{
    if (names == fieldNames_)
        return;
    fieldNames_ = names;
    // The names are already stored here, so an unknown name raises but stays in FieldNames.
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged()
{
    fields_.clear();
    if (Active()) {
        try {
            DataSet()->GetFieldList(fields_, fieldNames_);
        } catch (...) {
            // An empty list keeps RecordChanged quiet after a name that could not be found.
            fields_.clear();
            throw;
        }
    }
    if (detail_->Active() && !detail_->ComponentState().Contains(csDestroying)) {
        // An active master without master fields counts as disabled. A closed detail hears neither
        // event.
        if (Active() && !fields_.empty()) {
            if (OnMasterChange)
                OnMasterChange(this);
        } else if (OnMasterDisable) {
            OnMasterDisable(this);
        }
    }
}

void TMasterDataLink::CheckBrowseMode()
{
    if (detail_->Active())
        detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field)
{
    if (DataSource()->State() == dsSetKey || !detail_->Active() || fields_.empty())
        return;
    // A null field stands for a change of the whole record and always counts; a single field
    // counts only if it is a master field.
    if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end())
        return;
    if (OnMasterChange)
        OnMasterChange(this);
}

} // namespace data

