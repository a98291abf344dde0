// Test fixture of the SQL statement tests.
#include "tests/engine/sql/SqlFixture.h"

#include "engine/foundation/manager/EngineManager.h"

namespace kvx::test {

// Runs the engine calls of the SQL tests and turns an engine error into plain values that a test
// can compare. The fixture opens one session and one database per test, and its helpers make a new
// statement manager for each text, so no statement state passes from one text to the next.
RaisedError Raised(const std::function<void()>& call)
{
    RaisedError raised;
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        // Copies everything out before the exception is gone. Other exception types are not caught
        // and reach the test, and without an error Code stays 0.
        raised.Code = e.ErrorCode();
        raised.Text = e.what();
        raised.Message = e.ErrorMessage();
        raised.Line = e.ErrorLine();
        raised.Column = e.ErrorColumn();
    }
    return raised;
}

SqlTest::SqlTest()
{
    TQUELDAEngineManager& engine = GetEngineManager();
    // An engine that is already initialised is used as it is.
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
    session_ = std::make_unique<TQUELDASessionManager>(engine, TQUELDADatabaseManager::Factory());
    // The cast relies on the factory given to the session above, which makes its databases of this
    // type.
    db_ = static_cast<TQUELDADatabaseManager*>(
        session_->OpenDatabase("Adressen", dir_.path(), false, false, false));
}

SqlTest::~SqlTest()
{
    // Closes the session while the temporary folder still exists; db_ must not be used afterwards.
    session_.reset();
}

std::unique_ptr<TQUELDAStatementManager> SqlTest::NewStatement()
{
    return std::make_unique<TQUELDAStatementManager>(*db_);
}

std::unique_ptr<TQUELDAStatementManager> SqlTest::Prepare(const std::string& sql, std::int32_t line,
                                                          std::int32_t column)
{
    auto statement = NewStatement();
    statement->PrepareStatement(sql, line, column);
    return statement;
}

std::unique_ptr<TQUELDAStatementManager> SqlTest::Parse(const std::string& sql)
{
    auto statement = NewStatement();
    statement->ParseStatement(sql);
    return statement;
}

RaisedError SqlTest::ParseError(const std::string& sql)
{
    auto statement = NewStatement();
    // The lambda borrows the statement, which lives until Raised has returned.
    return Raised([&] { statement->ParseStatement(sql); });
}

RaisedError SqlTest::PrepareError(const std::string& sql, std::int32_t line, std::int32_t column)
{
    auto statement = NewStatement();
    return Raised([&] { statement->PrepareStatement(sql, line, column); });
}

} // namespace kvx::test
