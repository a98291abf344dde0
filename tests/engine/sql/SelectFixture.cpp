// Test fixture of the SELECT tests.
#include "tests/engine/sql/SelectFixture.h"

#include "engine/expr/values/ValueForms.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <sstream>

namespace kvx::test {

// Turns rows of text into tables, runs SQL against them and turns result cursors back into rows of
// text, so that tests can compare plain strings. The text "NULL" stands for a null value in both
// directions: MakeTable skips such a field, and RecordRow writes it for a blank one. Rows, Columns
// and RunError each put their statement in last_, replacing the one before, and results are read
// through CursorRows and RecordRow. Two further fixtures save the engine-wide settings and put
// them back, because those outlive a single test.
void SelectTest::MakeTable(const std::string& name, const std::vector<SelectColumn>& columns,
                           const std::vector<SelectRow>& rows, std::int32_t localeID, const std::string& password)
{
    if (!password.empty())
        session_->AddPassword(password);
    std::vector<TQUELDAFieldDefinition> fields;
    TQUELDAIndexSlotArray indexes{};
    std::uint8_t secondary = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        TQUELDAFieldDefinition field;
        field.FieldNum = static_cast<std::uint16_t>(i + 1);
        field.FieldName = columns[i].Name;
        field.DataType = columns[i].Type;
        field.Length = columns[i].Length;
        field.SubType = columns[i].SubType;
        fields.push_back(field);
        if (columns[i].Indexed) {
            // Slot 0 is left as it is, because the counter rises before it is used. With columns
            // a, b and c, where b and c are indexed, slot 1 gets "ixb" on field 2, slot 2 gets
            // "ixc" on field 3, and secondary ends as 2, the count handed on below.
            TQUELDAIndexDefinition& index = indexes[++secondary];
            index.IndexName = "ix" + columns[i].Name;
            index.KeyFields[0] = field.FieldNum;
            index.KeyFieldCount = 1;
        }
    }
    const bool encrypted = !password.empty();
    // The check gets the same locale, password, sizes, fields and indexes as CreateTable below, so
    // a change to one call has to be made in the other.
    CheckTableStructure({db_->ProperDatabaseName(), name}, localeID, encrypted, password, 4096, 512, fields, secondary,
                        indexes, false);
    TQUELDATableManager* table = db_->CreateTable(name, localeID, 1, 0, encrypted, password, "", 4096, 512, 0, fields,
                                                  secondary, indexes, false, false, false);
    // The handle from creation is closed first, since the cursor below opens the same table by
    // name in exclusive mode.
    db_->CloseTable(table, false, false, false, false);

    TQUELDACursorDatabaseLink link(*db_);
    TQUELDACursor cursor(link);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (const SelectRow& row : rows) {
        // One buffer serves all rows, so it has to be initialised again before the fields of each
        // row are put.
        writer.InitRecord(record.data());
        // A row may be shorter than the column list, which leaves its last fields as InitRecord
        // set them; surplus values are ignored.
        for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
            const auto number = static_cast<std::uint16_t>(i + 1);
            // This is tested before the column type, so a string column cannot be given the
            // literal text NULL.
            if (row[i] == "NULL")
                continue;
            std::vector<std::uint8_t> value(1024, 0);
            // Blob text goes through the cursor with an explicit length, not through PutField. The
            // blob stays open until the record has been appended.
            if (columns[i].Type == 3) {
                std::uint32_t size = 0;
                cursor.OpenBlob(number, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
                cursor.PutBlob(number, record.data(), 0, row[i].data(), static_cast<std::uint32_t>(row[i].size()),
                               false);
                continue;
            }
            switch (columns[i].Type) {
            case QUELDA_TYPE_STRING:
                // No terminator is copied; the zero fill of the buffer supplies it.
                std::memcpy(value.data(), row[i].c_str(), row[i].size());
                break;
            case QUELDA_TYPE_INTEGER:
                rtl::PutLE<std::int32_t>(value.data(), 4, 0, std::stoi(row[i]));
                break;
            case QUELDA_TYPE_LARGEINT:
                rtl::PutLE<std::int64_t>(value.data(), 8, 0, std::stoll(row[i]));
                break;
            default:
                // The failure is recorded without leaving the loop, so the field is still put,
                // with zero bytes.
                ADD_FAILURE() << "column type not supported by the fixture";
            }
            writer.PutField(number, record.data(), value.data());
        }
        writer.AppendRecord(record.data());
        cursor.FreeAllBlobs(true);
    }
    cursor.CloseCursor();
}

// The data gives joins and groups uneven matches. Joining T and U on a = b yields 2, 3, 3: 1 has
// no partner and 3 has two. Grouping A by Ort gives counts of 3, 2 and 1, with sums of N of 6, 9
// and 6.
void SelectTest::MakeCheckTables()
{
    MakeTable("T", {{"a", QUELDA_TYPE_INTEGER}, {"s", QUELDA_TYPE_STRING, 20}},
              {{"1", "x"}, {"2", "y"}, {"3", "z"}});
    MakeTable("U", {{"b", QUELDA_TYPE_INTEGER}}, {{"2"}, {"3"}, {"3"}});
    MakeTable("A", {{"Ort", QUELDA_TYPE_STRING, 40}, {"N", QUELDA_TYPE_INTEGER}},
              {{"Berlin", "1"}, {"Berlin", "2"}, {"Berlin", "3"}, {"Bonn", "4"}, {"Bonn", "5"}, {"Celle", "6"}});
}

namespace {

std::string ValueText(const TQUELDAFieldDefinition& def, const std::uint8_t* value)
{
    std::ostringstream out;
    switch (def.DataType) {
    case QUELDA_TYPE_STRING: return std::string(reinterpret_cast<const char*>(value));
    case 4: return value[0] != 0 ? "TRUE" : "FALSE";
    case 5: out << rtl::GetLE<std::int16_t>(value, 2, 0); break;
    case 6: out << rtl::GetLE<std::int32_t>(value, 4, 0); break;
    case 7: {
        double d = 0;
        std::memcpy(&d, value, 8);
        // The stream keeps its default six significant digits, so 1234567.0 becomes "1.23457e+06"
        // and expected values must be written that way.
        out << d;
        break;
    }
    // The integer carries four decimal places: 125000 becomes 12.5.
    case 8: out << static_cast<double>(BcdToCurrencyValue(value)) / 10000; break; // as the FLOAT nearest to it
    case 12: out << rtl::GetLE<std::uint16_t>(value, 2, 0); break;
    case 18: out << rtl::GetLE<std::int64_t>(value, 8, 0); break;
    default: out << "?"; break;
    }
    return out.str();
}

std::string BlobText(TQUELDACursor& cursor, std::uint16_t number, std::uint8_t* record)
{
    std::uint32_t size = 0;
    cursor.OpenBlob(number, record, TQUELDACursor::BlobModeRead, false, false, size);
    std::string text(size, '\0');
    std::uint32_t got = 0;
    cursor.GetBlob(number, record, 0, text.data(), size, got, false);
    cursor.FreeBlob(number, record, false, false);
    // The buffer was sized from what OpenBlob reported; the text is cut to what GetBlob says it
    // delivered.
    text.resize(got);
    return text;
}

} // namespace

SelectRow RecordRow(TQUELDACursor& cursor, std::uint8_t* record)
{
    TQUELDARecordWriter writer(cursor);
    SelectRow row;
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinition(n);
        // Hidden fields take no place in the row, so a position in it can differ from the field
        // number.
        if (def.Hidden)
            continue;
        // At least nine zeroed bytes: eight cover the widest fixed-size read in ValueText, and the
        // extra one ends a string that fills its field. A DataSize of 20 gives 21 bytes.
        std::vector<std::uint8_t> value(std::max<std::size_t>(def.DataSize, 8) + 1, 0);
        bool blank = true;
        writer.GetField(n, record, value.data(), blank);
        if (def.DataType == 3)
            row.push_back(blank ? "NULL" : BlobText(cursor, n, record));
        else
            row.push_back(blank ? "NULL" : ValueText(def, value.data()));
    }
    return row;
}

namespace {

SelectRow ListedRow(TQUELDACursor& cursor, std::uint8_t* record, bool withRecordId)
{
    SelectRow row = RecordRow(cursor, record);
    if (withRecordId)
        row.insert(row.begin(), std::to_string(TQUELDACursor::GetRecordID(record)));
    return row;
}

} // namespace

// Reads on from where the cursor stands, without repositioning it, so successive calls continue
// one another. The count is tested before the move, so the cursor is not moved once enough rows
// are read; fewer come back if a read returns nonzero.
std::vector<SelectRow> ReadRows(TQUELDACursor& cursor, int rows, bool backwards, bool withRecordId)
{
    std::vector<SelectRow> read;
    std::vector<std::uint8_t> record(cursor.RecordSize() + 1u);
    for (int i = 0; i < rows && (backwards ? cursor.GetPriorRecord(record.data()) : cursor.GetNextRecord(record.data())) == 0;
         ++i)
        read.push_back(ListedRow(cursor, record.data(), withRecordId));
    return read;
}

// With record ID 7, values 2 and y, and record number 2, the result is {"7", "2", "y", "#2"}. A
// failed read gives one marker text instead, which a comparison shows plainly.
SelectRow CurrentRow(TQUELDACursor& cursor, bool withRecordId)
{
    std::vector<std::uint8_t> record(cursor.RecordSize() + 1u);
    if (cursor.GetCurrentRecord(record.data(), false) != 0)
        return {"no current record"};
    SelectRow row = ListedRow(cursor, record.data(), withRecordId);
    row.push_back("#" + std::to_string(cursor.RecordNumber()));
    return row;
}

// Sorts its own copy and keeps duplicates: {3, 1, 3} gives "1,3,3", and an empty list gives an
// empty string.
std::string JoinedKeys(std::vector<int> keys)
{
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const int k : keys)
        out += (out.empty() ? "" : ",") + std::to_string(k);
    return out;
}

void AppendRows(std::vector<SelectRow>& trace, const std::vector<SelectRow>& rows)
{
    trace.insert(trace.end(), rows.begin(), rows.end());
}

std::vector<SelectRow> RowsWithInteger(TQUELDAStatementManager& statement, std::optional<std::int32_t> value,
                                       bool plan)
{
    // The parameter is one flag byte followed by the four value bytes. Without a value the flag
    // stays 0, which marks null.
    std::vector<std::uint8_t> bytes(1 + 4, 0);
    if (value) {
        bytes[0] = 1;
        std::memcpy(bytes.data() + 1, &*value, 4);
    }
    TQUELDAFieldDefinition definition;
    definition.DataType = dtInteger;
    definition.DataSize = 4;
    const TQUELDAFieldDefinition* definitions[] = {&definition};
    TQUELDACursor* result = nullptr;
    std::string planText;
    statement.ExecuteStatement(result, 1, definitions, {bytes, {}}, plan, planText);
    // A missing cursor yields a marker row, so it can be told apart from a result with no rows.
    return result != nullptr ? CursorRows(*result) : std::vector<SelectRow>{{"no result"}};
}

std::vector<SelectRow> CursorRows(TQUELDACursor& cursor, bool backwards)
{
    std::vector<SelectRow> rows;
    std::vector<std::uint8_t> record(cursor.RecordSize() + 1u);
    // Moving to the far end first makes the listing complete wherever the cursor stood before.
    if (backwards)
        cursor.SetToEnd();
    else
        cursor.SetToBegin();
    while ((backwards ? cursor.GetPriorRecord(record.data()) : cursor.GetNextRecord(record.data())) == 0)
        rows.push_back(RecordRow(cursor, record.data()));
    return rows;
}

std::vector<SelectRow> SelectTest::Rows(const std::string& sql, std::int32_t maxRows, std::string* plan)
{
    last_ = NewStatement();
    last_->SetMaxNumOfRows(maxRows);
    last_->PrepareStatement(sql);
    TQUELDACursor* result = nullptr;
    std::string planText;
    last_->ExecuteStatement(result, 0, {}, {}, plan != nullptr, planText);
    if (plan)
        *plan = planText;
    // Unlike RowsWithInteger, a statement without a cursor gives the same empty list as a result
    // without rows.
    return result ? CursorRows(*result) : std::vector<SelectRow>{};
}

// For queries whose row order is not fixed. The order is that of text, so "10" comes before "2",
// and expected rows must be sorted likewise.
std::vector<SelectRow> SelectTest::SortedRows(const std::string& sql)
{
    std::vector<SelectRow> rows = Rows(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> SelectTest::Columns(const std::string& sql)
{
    last_ = Prepare(sql);
    std::vector<std::string> names;
    // The names are read from the prepared statement without executing it here; no cursor means no
    // names.
    TQUELDACursor* cursor = last_->ResultCursor();
    for (std::uint16_t n = 1; cursor && n <= cursor->FieldCount(); ++n)
        if (!cursor->GetFieldDefinition(n)->Hidden)
            names.push_back(cursor->GetFieldDefinition(n)->FieldName);
    return names;
}

RaisedError SelectTest::RunError(const std::string& sql)
{
    last_ = NewStatement();
    // Preparing and executing both run inside the lambda, so an error from either step is caught.
    return Raised([&] {
        last_->PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
    });
}

void PrivateResultTest::SetUp()
{
    saved_ = GetEngineManager().Settings();
    private_ = dir_.path() + "/privat";
    std::filesystem::create_directory(private_);
    session_->SetPrivateDirectory(private_);
}

void PrivateResultTest::TearDown()
{
    GetEngineManager().Settings() = saved_;
}

std::vector<std::string> PrivateResultTest::PrivateFiles() const
{
    std::vector<std::string> names;
    // The directory is listed in no specified order, so callers should not rely on the sequence of
    // names.
    for (const auto& entry : std::filesystem::directory_iterator(private_))
        if (entry.path().filename() != GetEngineManager().Settings().LockFileName)
            names.push_back(entry.path().filename().string());
    return names;
}

// The limits are lowered in the constructor, which googletest runs before SetUp, so they already
// apply there.
SmallCacheSelectTest::SmallCacheSelectTest()
{
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    saved_ = settings;
    settings.MaxDataBufferCount = settings.MaxIndexBufferCount = settings.MaxBlobBufferCount = 8;
}

SmallCacheSelectTest::~SmallCacheSelectTest()
{
    GetEngineManager().Settings() = saved_;
}

// Counts only .dat files directly in the test directory; subdirectories are not searched.
std::int64_t SmallCacheSelectTest::DataFileBytes() const
{
    std::int64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path().extension() == ".dat")
            bytes += static_cast<std::int64_t>(entry.file_size());
    return bytes;
}

} // namespace kvx::test
