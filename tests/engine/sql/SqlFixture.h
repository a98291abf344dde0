// Test fixture of the SQL statement tests: an initialised engine, a session
// whose databases are real database managers, a database on a private
// temporary folder, and helpers that prepare a statement and report the
// engine error it raises.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kvx::test {

// What an engine error carries for a statement: code, text and position.
struct RaisedError {
    int Code = 0;
    std::string Text;    // "QUELDA Engine Error # <code> <text>"
    std::string Message; // the message context (parser or executor message)
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};

RaisedError Raised(const std::function<void()>& call);

class SqlTest : public ::testing::Test {
protected:
    SqlTest();
    ~SqlTest() override;

    // A new statement manager of the test's database.
    std::unique_ptr<TQUELDAStatementManager> NewStatement();
    // Prepares the text in a new statement manager, which is returned.
    std::unique_ptr<TQUELDAStatementManager> Prepare(const std::string& sql, std::int32_t line = 1,
                                                     std::int32_t column = 1);
    // Parses the text (no preparation) in a new statement manager.
    std::unique_ptr<TQUELDAStatementManager> Parse(const std::string& sql);
    // The error that parsing the text raises (Code 0 when it parses).
    RaisedError ParseError(const std::string& sql);
    // The error that preparing the text raises (Code 0 when it prepares).
    RaisedError PrepareError(const std::string& sql, std::int32_t line = 1, std::int32_t column = 1);

    TempDir dir_;
    std::unique_ptr<TQUELDASessionManager> session_;
    TQUELDADatabaseManager* db_ = nullptr;
};

} // namespace kvx::test
