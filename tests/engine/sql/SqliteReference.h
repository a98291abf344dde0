// The reference of the differential tests: an in-memory SQLite database
// (through SQLCipher, which opens plain SQLite databases) that runs the
// same statements as the engine and gives its rows as the engine's result
// texts show them (a statement SQLite refuses is a test failure), and the
// report of rows that differ.
#pragma once

#include "tests/engine/sql/SelectFixture.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

namespace kvx::test {

class SqliteReference {
public:
    SqliteReference()
    {
        sqlite3_open(":memory:", &db_);
        Exec("PRAGMA case_sensitive_like = ON");
    }
    ~SqliteReference() { sqlite3_close(db_); }
    SqliteReference(const SqliteReference&) = delete;
    SqliteReference& operator=(const SqliteReference&) = delete;

    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite: " << (error ? error : "?") << "\n" << sql;
            sqlite3_free(error);
        }
    }

    // The rows, each value as the engine's result texts show it.
    std::vector<SelectRow> Rows(const std::string& sql)
    {
        std::vector<SelectRow> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite: " << sqlite3_errmsg(db_) << "\n" << sql;
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            SelectRow row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL: row.push_back("NULL"); break;
                case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(statement, i))); break;
                case SQLITE_FLOAT: {
                    std::ostringstream out;
                    out << sqlite3_column_double(statement, i);
                    row.push_back(out.str());
                    break;
                }
                default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
                }
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// A line of a mismatch's report: the name, the row count and the first
// 12 rows ("engine (2 rows): [1,0.1] [2,0.3]").
inline std::string RowsReport(const char* name, const std::vector<SelectRow>& list)
{
    std::ostringstream report;
    report << name << " (" << list.size() << " rows):";
    for (std::size_t i = 0; i < list.size() && i < 12; ++i) {
        report << " [";
        for (std::size_t j = 0; j < list[i].size(); ++j)
            report << (j ? "," : "") << list[i][j];
        report << "]";
    }
    report << "\n";
    return report.str();
}

} // namespace kvx::test
