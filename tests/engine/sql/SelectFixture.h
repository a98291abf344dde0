// Test fixture of the SELECT tests: the SQL fixture's database with small
// tables made straight through the storage layer (T, U and A of the checks,
// or any other), and helpers that run a statement and list its result rows
// as texts ("NULL" for a blank value).
#pragma once

#include "tests/engine/sql/SqlFixture.h"

#include "engine/foundation/manager/EngineManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx::test {

// A column of a test table: name, data type, length (texts), and whether a
// secondary index is made on it.
struct SelectColumn {
    std::string Name;
    std::uint8_t Type;
    std::uint16_t Length = 0;
    bool Indexed = false;
    std::uint8_t SubType = 0; // 22 with BLOB: a memo
};

using SelectRow = std::vector<std::string>;

class SelectTest : public SqlTest {
protected:
    // Creates the table and appends the rows (texts read by the column's
    // type; "NULL" leaves a value blank); texts compare under localeID.
    // With a password the table is encrypted (the session knows it then).
    void MakeTable(const std::string& name, const std::vector<SelectColumn>& columns,
                   const std::vector<SelectRow>& rows, std::int32_t localeID = 0, const std::string& password = "");
    // T(a, s), U(b) and A(Ort, N) of the checks.
    void MakeCheckTables();

    // Prepares and executes; the rows of the result in its order.
    std::vector<SelectRow> Rows(const std::string& sql, std::int32_t maxRows = -1, std::string* plan = nullptr);
    // The rows of the result, sorted: for comparing as a multiset.
    std::vector<SelectRow> SortedRows(const std::string& sql);
    // The column names of the result (hidden columns left out).
    std::vector<std::string> Columns(const std::string& sql);
    // The error that preparing and executing raise (Code 0 when none).
    RaisedError RunError(const std::string& sql);

    std::unique_ptr<TQUELDAStatementManager> last_;
};

// A SELECT test whose session has a private folder of its own, where
// result tables that outgrow the temporary-table bound go; the engine's
// settings are put back after the test.
class PrivateResultTest : public SelectTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void SetBound(std::int64_t bytes) { GetEngineManager().Settings().TempTableMemory = bytes; }
    // The files in the private folder (its lock file, the private
    // database's, left out).
    std::vector<std::string> PrivateFiles() const;

    TQUELDAEngineSettings saved_;
    std::string private_;
};

// The engine's caches cut to 8 buffers of each kind while the test runs,
// so that a table of a few thousand rows is larger than the cache (tests
// of what a statement reads).
class SmallCacheSelectTest : public SelectTest {
protected:
    SmallCacheSelectTest();
    ~SmallCacheSelectTest() override;
    // The bytes of the data files (the records) in the test's folder.
    std::int64_t DataFileBytes() const;

private:
    TQUELDAEngineSettings saved_;
};

// A SELECT split where INTO goes: the statement as it stands, and the one
// that inserts its rows row by row into the table "R<n>", whose rows the
// results are compared with.
struct IntoCase {
    const char* Select; // the columns, before INTO
    const char* Rest;   // FROM ... to the end
    std::string Own() const { return std::string(Select) + " " + Rest; }
    std::string Into(int n) const { return std::string(Select) + " INTO R" + std::to_string(n) + " " + Rest; }
};

// The rows of an open cursor's view in its order (from the end backwards
// when asked), hidden fields left out.
std::vector<SelectRow> CursorRows(TQUELDACursor& cursor, bool backwards = false);
// The visible fields of one record of the cursor's table, as CursorRows
// lists them.
SelectRow RecordRow(TQUELDACursor& cursor, std::uint8_t* record);
// Up to `rows` rows read on from the cursor's position (backwards: before
// it), as RecordRow lists them, the record ID first where asked.
std::vector<SelectRow> ReadRows(TQUELDACursor& cursor, int rows, bool backwards = false, bool withRecordId = false);
// The cursor's current row as ReadRows gives it, then "#" and its record
// number; {"no current record"} where it has none.
SelectRow CurrentRow(TQUELDACursor& cursor, bool withRecordId = false);
// The keys ascending, joined by "," ("" for none).
std::string JoinedKeys(std::vector<int> keys);
// Adds `rows` to the end of `trace`.
void AppendRows(std::vector<SelectRow>& trace, const std::vector<SelectRow>& rows);
// Executes a prepared statement with one integer parameter (NULL: none),
// with its plan when asked; the rows of its result in its order.
std::vector<SelectRow> RowsWithInteger(TQUELDAStatementManager& statement, std::optional<std::int32_t> value,
                                       bool plan = false);

} // namespace kvx::test
