// Engine components: the call-back record. When the engine calls the
// program back about one record (record triggers, error events, failures
// while cached updates are applied), the handler sees that record as a
// dataset of one row: TQUELDARecordDataSet over the record image the engine
// owns, with its old image and the cursor that describes its fields.
// TQUELDARecord holds one such dataset and is rebound for every call. A
// value a handler writes goes straight into the engine's record image.
// Used on the thread of the cursor's operation only.
#pragma once

#include "engine/components/BlobStream.h"
#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/objects/Base.h"
#include "platform/data/DataSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQUELDACursor;

class TQUELDARecordDataSet : public data::TDataSet, public TQUELDABlobDataSet {
public:
    explicit TQUELDARecordDataSet(data::TComponent* owner = nullptr);
    ~TQUELDARecordDataSet() override;

    // Binding (TQUELDARecord::Bind sets them all).
    TQUELDACursor* Handle() const { return FHandle; }
    void SetHandle(TQUELDACursor* cursor, bool physicalFields);
    bool PhysicalFields() const { return FPhysicalFields; }
    void SetRecordNumber(std::int32_t value) { FRecordNumber = value; }
    void SetRecordBuffer(std::uint8_t* value) { FRecordBuffer = value; }
    void SetOldRecordBuffer(std::uint8_t* value) { FOldRecordBuffer = value; }

    std::int32_t GetRecordID() const;
    // 32 upper-case hexadecimal characters.
    std::string GetRecordHash() const;
    std::uint16_t RecordSize() const;

    // The old image in dsOldValue, else the record image; always true while
    // bound.
    bool GetActiveRecordBuffer(std::uint8_t*& buffer);
    TQUELDACursor* BlobCursor() const override { return FHandle; }
    bool BlobRecordBuffer(std::uint8_t*& buffer) override { return GetActiveRecordBuffer(buffer); }
    bool BlobPhysicalFields() const override { return FPhysicalFields; }
    bool BlobStrictEditState() const override { return false; }
    bool GetFieldData(data::TField* field, void* buffer) override;
    bool GetFieldData(int fieldNo, void* buffer) override;
    // Only in dsEdit, dsInsert and dsSetKey ("Dataset is not in edit or
    // insert mode" otherwise).
    void SetFieldData(data::TField* field, const void* buffer) override;
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer) override;
    std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field, data::TBlobStreamMode mode) override;

protected:
    data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
    void GetBookmarkData(data::TRecordBuffer, void*) override {}
    void SetBookmarkData(data::TRecordBuffer, const void*) override {}
    data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer) override { return data::bfCurrent; }
    void SetBookmarkFlag(data::TRecordBuffer, data::TBookmarkFlag) override {}
    data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return RecordSize(); }
    void InternalAddRecord(data::TRecordBuffer, bool) override {}
    void InternalClose() override;
    void InternalDelete() override {}
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalGotoBookmark(const void*) override {}
    void InternalHandleException() override;
    void InternalInitFieldDefs() override;
    void InternalInitRecord(data::TRecordBuffer) override {}
    void InternalOpen() override;
    void InternalSetToRecord(data::TRecordBuffer) override {}
    void InternalPost() override {}
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void CloseBlob(data::TField* field) override;
    bool GetCanModify() const override { return true; }
    bool GetIsIndexField(data::TField* field) const override;
    int GetRecordCount() const override { return 1; }
    int GetRecNo() const override { return FRecordNumber; }
    // "Field '%s' cannot be modified" for an old value.
    void SetStateFieldValue(data::TDataSetState state, data::TField* field, const rtl::Variant& value) override;

private:
    const TQUELDAFieldDefinition* Definition(int fieldNo) const;
    void GetIndexInfo();

    TQUELDACursor* FHandle = nullptr;
    bool FPhysicalFields = false;
    int FPosition = 0;
    std::array<std::uint16_t, 128> FIndexFieldMap{};
    bool FCaseInsIndex = false;
    std::uint16_t FKeySize = 0;
    int FIndexFieldCount = 0;
    std::int32_t FRecordNumber = 0;
    std::uint8_t* FRecordBuffer = nullptr;
    std::uint8_t* FOldRecordBuffer = nullptr;
};

namespace kvx::components {
// The record a call-back handler receives. (It lives in this namespace
// because the storage layer's record buffer class has the same name.)
class TQUELDARecord : public TQUELDABaseObject {
public:
    TQUELDARecord();
    ~TQUELDARecord() override;

    data::TField* FieldByName(const std::string& fieldName) const { return FRecordDataSet->FieldByName(fieldName); }
    data::TField* FindField(const std::string& fieldName) const { return FRecordDataSet->FindField(fieldName); }
    void GetFieldNames(rtl::TStringList& list) const { FRecordDataSet->GetFieldNames(list); }
    rtl::Variant GetFieldValue(const std::string& fieldName) const { return FRecordDataSet->FieldValues(fieldName); }
    void SetFieldValue(const std::string& fieldName, const rtl::Variant& value)
    {
        FRecordDataSet->SetFieldValues(fieldName, value);
    }
    std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field, data::TBlobStreamMode mode)
    {
        return FRecordDataSet->CreateBlobStream(field, mode);
    }
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& buffer)
    {
        return FRecordDataSet->GetBlobFieldData(fieldNo, buffer);
    }
    int FieldCount() const { return FRecordDataSet->FieldCount(); }
    data::TFields& Fields() const { return FRecordDataSet->Fields(); }
    bool Modified() const { return FRecordDataSet->Modified(); }
    int RecNo() const { return FRecordDataSet->RecNo(); }
    std::int32_t RecordID() const { return FRecordDataSet->GetRecordID(); }
    std::string RecordHash() const { return FRecordDataSet->GetRecordHash(); }
    std::uint16_t RecordSize() const { return FRecordDataSet->RecordSize(); }
    TQUELDARecordDataSet& DataSet() const { return *FRecordDataSet; }

    // Shows the record: the dataset is refreshed when open, else opened.
    void Bind(TQUELDACursor* cursor, std::int32_t recordNumber, bool usePhysicalFields, std::uint8_t* recordBuffer,
              std::uint8_t* oldRecordBuffer);
    void BeginEdit() { FRecordDataSet->Edit(); }
    // In dsEdit: Post when modified, else Cancel.
    void FinishEdit();
    bool IsEditing() const { return FRecordDataSet->State() == data::dsEdit; }

private:
    std::unique_ptr<TQUELDARecordDataSet> FRecordDataSet;
};
} // namespace kvx::components
