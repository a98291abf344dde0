// A scan whose WHERE reads some columns of a damaged record: the record is
// refused or taken by the condition, and its damage lies in a column the
// condition reads or in one it does not. A field the condition reads is
// checked before it is used, and a record that goes anywhere (a result
// row, a change) is checked whole: either raises 8962. A record the
// condition refuses for its sound columns leaves the rows as the sound
// table gives them.
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace kvx::test {
namespace {

constexpr int kDamagedScanRows = 30;
constexpr int kDamagedScanRow = 12;   // its town is "Ort 0"
constexpr std::uint16_t kDamagedScanText = 20;

class ScanDamagedRecords : public SelectTest {
protected:
    // Table `name` (k, name, ort, m) under the German collation: ort
    // "Ort <k mod 3>" and NULL for every seventh row from 3 on, m k mod 2.
    void MakeDamagedScanTable(const std::string& name)
    {
        std::vector<SelectRow> rows;
        for (int k = 0; k < kDamagedScanRows; ++k)
            rows.push_back({std::to_string(k), "Name " + std::to_string(k),
                            k % 7 == 3 ? "NULL" : "Ort " + std::to_string(k % 3), std::to_string(k % 2)});
        MakeTable(name,
                  {{"k", QUELDA_TYPE_INTEGER}, {"name", QUELDA_TYPE_STRING, kDamagedScanText},
                   {"ort", QUELDA_TYPE_STRING, kDamagedScanText}, {"m", QUELDA_TYPE_INTEGER}},
                  rows, 1031);
    }

    // Overwrites bytes of row kDamagedScanRow's field in the table's data
    // file: the field's null flag and value bytes from `at` (0: the flag).
    void Damage(const std::string& table, const std::string& column, std::size_t at, const std::string& bytes)
    {
        const std::string path = dir_.file(table + ".dat");
        std::string file = readFile(path);
        const std::string name = "Name " + std::to_string(kDamagedScanRow);
        const std::size_t text = file.find(name + std::string(1, '\0'));
        ASSERT_NE(text, std::string::npos);
        // The record's name field's flag stands before its text, the
        // town's flag after the name's value.
        std::size_t flag = text - 1;
        if (column == "ort") {
            flag += 1u + kDamagedScanText + 1u;
            ASSERT_EQ(file.compare(flag + 1, 5, "Ort 0"), 0);
        }
        file.replace(flag + at, bytes.size(), bytes);
        writeFile(path, file);
    }
};

TEST_F(ScanDamagedRecords, AFieldTheWhereReadsAndARecordItTakesAreChecked)
{
    MakeDamagedScanTable("Sound");
    const std::string noEnd(kDamagedScanText + 1u, 'x');
    struct Damaged {
        const char* what;
        const char* column;
        std::size_t at;
        std::string bytes;
    } damages[] = {
        {"text without its end, column not read", "name", 1, noEnd},
        {"null flag neither 0 nor 1, column not read", "name", 0, std::string(1, '\7')},
        {"bytes behind the text's end, column not read", "name", 10, "y"},
        {"text without its end, column read", "ort", 1, noEnd},
        {"null flag neither 0 nor 1, column read", "ort", 0, std::string(1, '\7')},
        {"bytes behind the text's end, column read", "ort", 10, "y"},
    };
    // Statements whose condition refuses the damaged row by its sound
    // columns (a NULL among them), and ones that take it.
    const char* const refusing[] = {
        "SELECT k, name FROM %T WHERE ort = 'Ort 1'",
        "SELECT k FROM %T WHERE ort IS NULL OR m = 1",
        "SELECT COUNT(*) FROM %T WHERE ort <> 'Ort 0'",
        "UPDATE %T SET m = 5 WHERE ort = 'Ort 2'",
    };
    const char* const taking[] = {
        "SELECT k, name FROM %T WHERE ort = 'Ort 0'",
        "SELECT k FROM %T WHERE ort IS NOT NULL AND m = 0",
        "UPDATE %T SET m = 5 WHERE ort = 'Ort 0'",
    };
    const auto on = [](std::string sql, const std::string& table) {
        sql.replace(sql.find("%T"), 2, table);
        return sql;
    };
    int n = 0;
    for (const Damaged& d : damages) {
        SCOPED_TRACE(d.what);
        const bool read = std::string(d.column) == "ort";
        for (const char* sql : refusing) {
            SCOPED_TRACE(sql);
            const std::string table = "D" + std::to_string(++n);
            MakeDamagedScanTable(table);
            Damage(table, d.column, d.at, d.bytes);
            const RaisedError error = RunError(on(sql, table));
            if (read) {
                EXPECT_EQ(error.Code, QUELDA_FILECORRUPT);
                continue;
            }
            EXPECT_EQ(error.Code, 0) << error.Text;
            if (std::string(sql).rfind("SELECT", 0) == 0)
                EXPECT_EQ(Rows(on(sql, table)), Rows(on(sql, "Sound")));
        }
        for (const char* sql : taking) {
            SCOPED_TRACE(sql);
            const std::string table = "D" + std::to_string(++n);
            MakeDamagedScanTable(table);
            Damage(table, d.column, d.at, d.bytes);
            EXPECT_EQ(RunError(on(sql, table)).Code, QUELDA_FILECORRUPT);
        }
    }
    // An UPDATE whose condition refuses the damaged row changes the rows
    // it takes and leaves the damaged one as it is.
    MakeDamagedScanTable("Changed");
    Damage("Changed", "name", 1, noEnd);
    ASSERT_EQ(RunError("UPDATE Changed SET m = 7 WHERE ort = 'Ort 1'").Code, 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Changed WHERE m = 7 AND ort <> 'Ort 0'"),
              Rows("SELECT COUNT(*) FROM Sound WHERE ort = 'Ort 1'"));
    EXPECT_EQ(RunError("SELECT k, name FROM Changed WHERE k = 12").Code, QUELDA_FILECORRUPT);
}

} // namespace
} // namespace kvx::test
