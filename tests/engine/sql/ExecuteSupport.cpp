// Helpers of the statement execution tests.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/expr/values/ValueForms.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"

#include <cstring>
#include <filesystem>
#include <span>

namespace kvx::test {

namespace {

// Runs SQL against a test database and turns the outcome into plain values that tests can compare.
// SqlParameters collects values in one byte buffer with a definition for each, and ExecuteSql and
// RunSql hand both to a statement that is prepared first and then executed. Rows, whether from a
// result cursor or from a stored table, go through CursorRowTexts, which builds one line of text
// per record with FieldText.
void AppendParameter(SqlParameters& p, std::uint8_t type, const std::vector<std::uint8_t>& value, bool present)
{
    TQUELDAFieldDefinition d;
    d.DataType = type;
    d.DataSize = static_cast<std::uint16_t>(value.size());
    // The offset points at the presence byte, not at the value behind it. A first integer sits at
    // offset 0 and takes 1 + 4 bytes, so the next parameter starts at 5. Offsets are 16 bits wide,
    // which limits the size of the whole buffer.
    d.Offset = static_cast<std::uint16_t>(p.Bytes.size());
    p.Bytes.push_back(present ? 1 : 0);
    p.Bytes.insert(p.Bytes.end(), value.begin(), value.end());
    p.Definitions.push_back(d);
}

// The field's value by its definition; the writer and the BLOB calls take
// the field's number, not its position.
std::string FieldText(TQUELDACursor& cursor, TQUELDARecordWriter& writer, const TQUELDAFieldDefinition& field,
                      std::uint8_t* record)
{
    const std::uint16_t number = field.FieldNum;
    // At least 8 bytes are needed for the widest integer copied below, and the extra zero byte
    // ends a string that fills its whole field. A 20-byte string gets 21 bytes, a 4-byte integer
    // 9.
    std::vector<std::uint8_t> value(std::max<std::size_t>(field.DataSize, 8) + 1, 0);
    bool blank = false;
    writer.GetField(number, record, value.data(), blank);
    if (blank)
        return "NULL";
    switch (field.DataType) {
    case QUELDA_TYPE_STRING: return std::string(reinterpret_cast<const char*>(value.data()));
    case QUELDA_TYPE_SMALLINT: case QUELDA_TYPE_BOOLEAN: {
        std::int16_t v = 0;
        std::memcpy(&v, value.data(), 2);
        return std::to_string(v);
    }
    // Dates and times are printed as their stored integers, without formatting.
    case QUELDA_TYPE_INTEGER: case QUELDA_TYPE_DATE: case QUELDA_TYPE_TIME: {
        std::int32_t v = 0;
        std::memcpy(&v, value.data(), 4);
        return std::to_string(v);
    }
    case QUELDA_TYPE_LARGEINT: {
        std::int64_t v = 0;
        std::memcpy(&v, value.data(), 8);
        return std::to_string(v);
    }
    case QUELDA_TYPE_BLOB: {
        std::uint32_t size = 0;
        // The open call supplies the size that the buffer is built from, so it has to come before
        // the read, and the free call follows once the bytes are copied. An empty BLOB skips the
        // read and gives "[]", which keeps it distinct from NULL.
        cursor.OpenBlob(number, record, TQUELDACursor::BlobModeRead, false, false, size);
        std::string bytes(size, '\0');
        std::uint32_t read = 0;
        if (size > 0)
            cursor.GetBlob(number, record, 0, bytes.data(), size, read, false);
        cursor.FreeBlob(number, record, false, false);
        return "[" + bytes + "]";
    }
    default: {
        std::string hex;
        static const char* const digits = "0123456789ABCDEF";
        // Types without a case of their own are shown as hexadecimal in storage order, two digits
        // per byte: 0x1F gives 1 from the high half and F from the low half.
        for (std::uint16_t i = 0; i < field.DataSize; ++i) {
            hex += digits[value[i] >> 4];
            hex += digits[value[i] & 15];
        }
        return hex;
    }
    }
}

} // namespace

SqlParameters& SqlParameters::Integer(std::int32_t value)
{
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &value, 4);
    AppendParameter(*this, dtInteger, b, true);
    return *this;
}

SqlParameters& SqlParameters::Float(double value)
{
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &value, 8);
    AppendParameter(*this, dtFloat, b, true);
    return *this;
}

SqlParameters& SqlParameters::Decimal(std::int64_t currency, int decimals)
{
    std::vector<std::uint8_t> b(kBcdSize);
    WriteBcdCurrency(b.data(), currency, decimals);
    AppendParameter(*this, dtDecimal, b, true);
    // AppendParameter does not set decimals, so they are written into the definition it has just
    // added. This has to stay after the append.
    Definitions.back().DataDecimals = static_cast<std::uint8_t>(decimals);
    return *this;
}

SqlParameters& SqlParameters::Text(const std::string& text, std::size_t size)
{
    std::vector<std::uint8_t> b(size, 0);
    // At most size - 1 bytes are copied, so the zero at the end survives: "abcdef" with size 4 is
    // stored as "abc" and a zero.
    std::memcpy(b.data(), text.data(), std::min(text.size(), size - 1));
    AppendParameter(*this, dtString, b, true);
    return *this;
}

SqlParameters& SqlParameters::Null(std::uint8_t dataType, std::uint16_t size)
{
    // A null still occupies its full size in zero bytes behind a presence byte of 0, so later
    // offsets are the same as for a real value.
    AppendParameter(*this, dataType, std::vector<std::uint8_t>(size, 0), false);
    return *this;
}

std::int32_t ExecuteSql(TQUELDADatabaseManager& database, const std::string& sql, const SqlParameters* parameters,
                        std::int32_t* parametersCount)
{
    TQUELDAStatementManager statement(database);
    statement.PrepareStatement(sql);
    // Filled between preparing and executing, so the caller gets the count even when execution
    // throws.
    if (parametersCount)
        *parametersCount = statement.ParametersCount();
    TQUELDACursor* result = nullptr;
    std::string plan;
    std::vector<const TQUELDAFieldDefinition*> definitions;
    TQUELDAParameterRecord record{};
    if (parameters) {
        // The pointers refer to the caller's definitions, which must stay unchanged until the
        // statement has run.
        for (const TQUELDAFieldDefinition& d : parameters->Definitions)
            definitions.push_back(&d);
        record = {parameters->Bytes, parameters->Blobs};
    }
    statement.ExecuteStatement(result, static_cast<std::uint16_t>(definitions.size()), definitions, record, false,
                               plan);
    return statement.RowsAffected();
}

RaisedError ExecuteSqlError(TQUELDADatabaseManager& database, const std::string& sql,
                            const SqlParameters* parameters)
{
    return Raised([&] { ExecuteSql(database, sql, parameters); });
}

SqlOutcome RunSql(TQUELDADatabaseManager& database, const std::string& sql, const SqlParameters* parameters)
{
    SqlOutcome outcome;
    // The statement lives inside the lambda, so the rows are copied to text before it is
    // destroyed. If preparing or executing throws, the row count and rows in the outcome are left
    // untouched.
    outcome.Error = Raised([&] {
        TQUELDAStatementManager statement(database);
        statement.PrepareStatement(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        std::vector<const TQUELDAFieldDefinition*> definitions;
        TQUELDAParameterRecord record{};
        if (parameters) {
            for (const TQUELDAFieldDefinition& d : parameters->Definitions)
                definitions.push_back(&d);
            record = {parameters->Bytes, parameters->Blobs};
        }
        statement.ExecuteStatement(result, static_cast<std::uint16_t>(definitions.size()), definitions, record,
                                   false, plan);
        outcome.RowsAffected = statement.RowsAffected();
        if (result)
            outcome.Rows = CursorRowTexts(*result);
    });
    return outcome;
}

std::vector<std::string> StoredRows(TQUELDADatabaseManager& database, const std::string& table)
{
    // Reads the table through a cursor of its own, so the check does not depend on a SELECT
    // statement.
    TQUELDACursorDatabaseLink link(database);
    TQUELDACursor cursor(link);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> rows = CursorRowTexts(cursor);
    cursor.CloseCursor();
    return rows;
}

std::vector<std::string> CursorRowTexts(TQUELDACursor& cursor)
{
    TQUELDARecordWriter writer(cursor);
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // Rewinds first, so a cursor that has already been moved still yields its rows from the start.
    cursor.SetToBegin();
    // Any status other than QUELDA_READOK ends the loop. One buffer serves all records, so each
    // row must be turned into text before the next read.
    while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        std::string row;
        // Positions start at 1. A record with the integer 7, a null and a BLOB "ab" becomes
        // "7|NULL|[ab]".
        for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
            if (i > 1)
                row += "|";
            row += FieldText(cursor, writer, *cursor.GetFieldDefinitionByPos(i), record.data());
        }
        rows.push_back(row);
    }
    return rows;
}

std::string TableFileBytes(const TempDir& dir, const std::string& table)
{
    std::string bytes;
    // The tag is written even when the file does not exist, so the parts stay distinguishable: a
    // table with just a .dat file gives "<.dat>", its bytes, then "<.idx><.blb>".
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        const std::string name = dir.file(table + extension);
        bytes += std::string("<") + extension + ">";
        if (std::filesystem::exists(name))
            bytes += readFile(name);
    }
    return bytes;
}

} // namespace kvx::test
