// Test fixture of the cursor tests.
#include "tests/engine/storage/cursor/CursorFixture.h"

#include <cstring>

namespace kvx::test {

// Writes and removes test records directly through the data file and the cursor's B-tree. Both
// paths copy the record's bytes into an image, build from it one key per index position, and end
// by refreshing the cursor they were given; another open cursor is not refreshed here. The stamp
// and buffer overrides act on the data and index files and ignore their blob arguments. A field is
// stored as a flag byte, 1 for present and 0 for null, with the value behind it.
void TTestCursorTable::UpdateHeaderStamps(bool d, bool i, bool)
{
    if (d)
        table_.data.UpdateHeaderStamp();
    if (i)
        table_.index.UpdateHeaderStamp();
}

void TTestCursorTable::FreeBuffers(bool, bool readHeaders, bool readIndexes)
{
    table_.data.FreeBuffers();
    table_.index.FreeBuffers();
    if (readHeaders) {
        table_.data.ReadHeader();
        table_.index.ReadHeader();
    }
    if (readIndexes)
        table_.index.ReadIndexDefinitions();
}

namespace {

void PutValue(const TQUELDAFieldDefinition& f, std::uint8_t* at, const TValue& v)
{
    // One set member makes the value present, but the switch reads the member that matches the
    // field type. A float field therefore needs real to be set, even for a whole number.
    const bool present = v.integer || v.real || v.text;
    at[0] = present ? 1 : 0;
    if (!present)
        return;
    std::uint8_t* value = at + 1;
    switch (f.DataType) {
    case QUELDA_TYPE_INTEGER: {
        const auto x = static_cast<std::int32_t>(*v.integer);
        std::memcpy(value, &x, 4);
        break;
    }
    case QUELDA_TYPE_FLOAT: {
        const double x = *v.real;
        std::memcpy(value, &x, 8);
        break;
    }
    case QUELDA_TYPE_STRING:
        // At most DataSize - 1 bytes are copied, so a longer text is cut. No terminator is written
        // here.
        std::memcpy(value, v.text->data(), std::min<std::size_t>(v.text->size(), f.DataSize - 1u));
        break;
    default:
        break;
    }
}

template <class F>
void ForEachIndex(TTestTable& table, TQUELDACursor& cursor, F f)
{
    // The loop starts at 0 and includes IndexCount(), so three secondary indexes give four calls.
    // The physical position is not visited, yet it is restored if the cursor stood on it.
    const std::uint8_t keep = cursor.IndexPos();
    for (std::uint8_t i = 0; i <= table.index.IndexCount(); ++i) {
        cursor.SelectIndex(i);
        f();
    }
    cursor.SelectIndex(keep);
}

} // namespace

std::int32_t AppendRecord(TTestTable& table, TQUELDACursor& cursor, const std::vector<TValue>& values)
{
    TQUELDARecord* record = nullptr;
    table.data.AllocateRecord(nullptr, record);
    record->SetID(table.data.NextRecordID());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Field positions start at 1, so values[0] goes to field 1.
        const TQUELDAFieldDefinition* f = table.data.GetFieldDefinitionByPos(static_cast<std::uint16_t>(i + 1));
        PutValue(*f, record->BufferForChange() + f->Offset, values[i]);
    }
    record->SetIsDirty(true);
    table.data.IncRecordCount();
    const auto number = static_cast<std::int32_t>(record->Number());
    // The copy is taken before PutRecord gives the record back; the keys are built from it
    // afterwards.
    std::vector<std::uint8_t> image(record->Buffer(), record->Buffer() + record->Size());
    table.data.PutRecord(record);
    ForEachIndex(table, cursor, [&] {
        TQUELDAKeyBuffer key{};
        cursor.GetKeyValues(image.data(), key.data());
        cursor.InsertKey(key.data(), number);
    });
    cursor.RefreshRangeAndFilters();
    return number;
}

void DeleteRecord(TTestTable& table, TQUELDACursor& cursor, std::int32_t recordNumber)
{
    TQUELDARecord* record = nullptr;
    table.data.GetRecord(nullptr, recordNumber, false, 0, record);
    // The keys to delete are built from the stored values, so the image is taken before the record
    // is released.
    std::vector<std::uint8_t> image(record->Buffer(), record->Buffer() + record->Size());
    ForEachIndex(table, cursor, [&] {
        TQUELDAKeyBuffer key{};
        cursor.GetKeyValues(image.data(), key.data());
        cursor.DeleteKey(key.data());
    });
    table.data.ReleaseRecord(*record);
    table.data.PutRecord(record);
    table.data.DecRecordCount();
    cursor.RefreshRangeAndFilters();
}

TQUELDAIndexDefinition IndexOn(const std::string& name, std::vector<std::uint16_t> fields, bool unique,
                               std::vector<bool> descending)
{
    TQUELDAIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = unique;
    d.KeyFieldCount = static_cast<std::uint8_t>(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        d.KeyFields[i] = fields[i];
        // A descending list shorter than the fields leaves the remaining ones ascending.
        d.KeyDescendingFields[i] = i < descending.size() && descending[i] ? 1 : 0;
    }
    return d;
}

std::optional<std::int32_t> IntegerField(const TQUELDACursor& cursor, const std::uint8_t* record,
                                         std::uint16_t fieldPos)
{
    auto& c = const_cast<TQUELDACursor&>(cursor);
    const TQUELDAFieldDefinition* f = c.GetFieldDefinitionByPos(fieldPos);
    if (record[f->Offset] == 0)
        return std::nullopt;
    std::int32_t x = 0;
    // The value follows a flag byte and may be unaligned, hence the copy.
    std::memcpy(&x, record + f->Offset + 1, 4);
    return x;
}

} // namespace kvx::test
