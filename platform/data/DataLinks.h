// Dataset framework: data sources and data links. A data source connects a
// dataset to the objects that show or follow it; each data link hears the
// dataset's events (state, record and field changes, scrolling, edit
// requests) and keeps its own window of BufferCount records. A master data
// link lets a detail dataset follow the records of its master.
#pragma once

#include "platform/data/Component.h"
#include "platform/data/DataSet.h"

#include <functional>
#include <string>
#include <vector>

namespace data {

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    // Raises "Zirkuläre Datenverbindungen sind nicht erlaubt" when the
    // dataset is linked to this source through its master chain.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool AutoEdit = true;
    // The dataset's state while enabled, else dsInactive.
    TDataSetState State() const { return state_; }
    // Puts the dataset into dsEdit when AutoEdit allows it.
    void Edit();
    // True when `dataSet` reaches this source through its master chain.
    bool IsLinkedTo(TDataSet* dataSet) const;

    std::function<void(TDataSource*)> OnStateChange;
    std::function<void(TDataSource*, TField*)> OnDataChange;
    std::function<void(TDataSource*)> OnUpdateData;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, std::intptr_t info);
    void UpdateState();
    void NotifyDataLinks(TDataEvent event, std::intptr_t info);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_;
};

class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return dataSource_; }
    // Raises "DataSource kann nicht geändert werden" while DataSourceFixed.
    void SetDataSource(TDataSource* source);
    bool DataSourceFixed = false;
    TDataSet* DataSet() const;
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // The record of the link's window the dataset shows as active (0-based).
    int ActiveRecord() const;
    // Makes record `value` of the window the dataset's active one (for
    // reading several rows of the window).
    void SetActiveRecord(int value);
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    // Records in the link's window.
    int RecordCount() const;
    // Asks the data source to edit; true when the dataset is editing then.
    bool Edit();
    // Pushes the link's data into its fields (UpdateData).
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataEvent(TDataEvent event, std::intptr_t info);
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* /*field*/) {}
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the active record inside the link's window.
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

// A link of a detail dataset to its master.
class TDetailDataLink : public TDataLink {
public:
    TDataSet* DetailDataSet() { return GetDetailDataSet(); }
};

// Follows the master's records: OnMasterChange runs when the master
// changes record or one of the master fields changes, OnMasterDisable when
// the master closes or the link loses its fields.
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

    // The master fields, by name, separated by ";".
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& names);
    // The master's fields named in FieldNames (while active).
    const std::vector<TField*>& Fields() const { return fields_; }

    std::function<void(TMasterDataLink*)> OnMasterChange;
    std::function<void(TMasterDataLink*)> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    TDataSet* GetDetailDataSet() override { return detail_; }
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

} // namespace data
