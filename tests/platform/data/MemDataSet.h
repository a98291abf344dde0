// Test fixture: a small in-memory dataset that serves the dataset framework
// through the same virtual operations an engine dataset overrides (record
// fetch, bookmarks, field data in a record image, edit/post/delete steps,
// BLOB streams, locate by a search record in dsFilter, record search).
// Records keep their order; an insert goes before the record it was begun
// on. Edit, post and delete can be told to fail a number of times.
#pragma once

#include "platform/data/DataSet.h"

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace kvx::test {

struct MemFieldDef {
    std::string name;
    data::TFieldType type;
    int size = 0;
    bool required = false;
};

class MemDataSet : public data::TDataSet {
public:
    explicit MemDataSet(std::vector<MemFieldDef> defs, data::TComponent* owner = nullptr);
    ~MemDataSet() override;

    // Failures to inject: the next n calls of the step raise rtl::Exception(FailMessage).
    int FailEdits = 0;
    int FailPosts = 0;
    int FailDeletes = 0;
    std::string FailMessage = "Record locked";
    bool ReadOnly = false;
    // Names of the virtual steps in the order the framework called them.
    std::vector<std::string> Steps;
    // The master data source this dataset follows (for link tests).
    data::TDataSource* MasterSource = nullptr;
    data::TDataSource* GetDataSource() const override { return MasterSource; }

    int StoredCount() const { return static_cast<int>(rows_.size()); }
    // The stored native bytes of field `fieldNo` of stored record `row`
    // (without the null flag), empty when NULL.
    std::vector<std::uint8_t> StoredBytes(int row, int fieldNo) const;
    // The active buffer's record number and bookmark flag.
    int BufferRecNo() const;

    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, data::TLocateOptions options) override;
    rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                        const std::string& resultFields) override;
    bool GetFieldData(data::TField* field, void* buffer) override;
    void SetFieldData(data::TField* field, const void* buffer) override;
    std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field, data::TBlobStreamMode mode) override;
    bool BookmarkValid(const data::TBookmark& bookmark) override;
    int CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) override;
    void SetRecNo(int value) override;
    void DataConvert(data::TField* field, const void* source, void* dest, bool toNative) override;

protected:
    data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
    void GetBookmarkData(data::TRecordBuffer buffer, void* out) override;
    void SetBookmarkData(data::TRecordBuffer buffer, const void* in) override;
    data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
    void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag flag) override;
    data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return recordSize_; }
    void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalHandleException() override {}
    void InternalInitFieldDefs() override;
    void InternalInitRecord(data::TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalSetToRecord(data::TRecordBuffer buffer) override;
    bool IsCursorOpen() const override { return open_; }
    void InternalPost() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InitRecord(data::TRecordBuffer buffer) override;
    void ClearCalcFields(data::TRecordBuffer buffer) override;
    bool FindRecord(bool restart, bool goForward) override;
    bool GetCanModify() const override { return !ReadOnly; }
    int GetRecordCount() const override { return static_cast<int>(rows_.size()); }
    int GetRecNo() const override;

private:
    struct Row {
        std::int32_t id;
        std::vector<std::uint8_t> image;
        std::map<int, std::string> blobs;
    };

    // Points the dsFilter buffer at a record for the length of a scope.
    struct SearchRecord {
        SearchRecord(data::TRecordBuffer& slot, data::TRecordBuffer buffer) : slot_(slot) { slot_ = buffer; }
        ~SearchRecord() { slot_ = nullptr; }
        data::TRecordBuffer& slot_;
    };
    void FillSearchRecord(const std::vector<data::TField*>& fields, const rtl::Variant& keyValues);
    int DataSizeOf(const MemFieldDef& def) const;
    data::TRecordBuffer RecordBufferForState() const;
    int IndexOfId(std::int32_t id) const;
    std::int32_t BufferId(data::TRecordBuffer buffer) const;
    void Fetch(data::TRecordBuffer buffer);
    bool Accepted(data::TRecordBuffer buffer);
    int Search(const std::vector<data::TField*>& fields, data::TLocateOptions options);
    void Fail(int& counter);

    std::vector<MemFieldDef> defs_;
    std::vector<int> offsets_;
    int recordSize_ = 0;
    int recInfoOfs_ = 0;
    int bufSize_ = 0;
    bool open_ = false;
    int cursor_ = -1;
    std::int32_t nextId_ = 1;
    std::vector<Row> rows_;
    std::vector<std::uint8_t> oldImage_;
    std::map<int, std::string> pendingBlobs_;
    data::TRecordBuffer filterBuffer_ = nullptr;
};

// The message of the exception a call raises ("no error" when none).
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace kvx::test
