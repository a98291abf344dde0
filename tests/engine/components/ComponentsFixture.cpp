// Test fixture of the engine components.
#include "tests/engine/components/ComponentsFixture.h"

#include <atomic>
#include <exception>

namespace kvx::test {

// Sets up the engine state that the component tests stand on and turns exceptions into values a
// test can compare. A ComponentSession makes sure that the engine exists, then opens the way to
// one database folder; NewTable hands out table components that find that session and database by
// name. Order matters: the engine comes before the session, and the session before the database
// built on it.
void EnsureEngineComponents()
{
    static const bool made = [] {
        InitializeEngineComponents();
        // A lock that is not had fails fast in the tests.
        GetDefaultEngine()->SetInt(TEngineIntSetting::TableReadLockTimeout, 3);
        GetDefaultEngine()->SetInt(TEngineIntSetting::TableWriteLockTimeout, 3);
        GetDefaultEngine()->SetInt(TEngineIntSetting::TableTransLockTimeout, 3);
        return true;
    }();
    (void)made;
}

std::string RaisedMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

ComponentSession::ComponentSession(const TempDir& dir, const std::string& name)
{
    EnsureEngineComponents();
    session = std::make_unique<TQUELDASession>(nullptr);
    session->SetSessionName(name);
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(20);
    database = std::make_unique<TQUELDADatabase>(session.get());
    database->SetDatabaseName("Adressbuch");
    database->SetDirectory(dir.path());
}

ComponentSession::~ComponentSession()
{
    // The database was built on the raw session pointer, so it is destroyed first.
    database.reset();
    session.reset();
}

std::unique_ptr<TQUELDATable> ComponentSession::NewTable(const std::string& tableName)
{
    auto t = std::make_unique<TQUELDATable>(nullptr);
    t->SetSessionName(session->SessionName());
    t->SetDatabaseName("Adressbuch");
    t->SetTableName(tableName);
    return t;
}

void CreateT1(ComponentSession& s)
{
    auto t = s.NewTable();
    t->TableFieldDefs().Add("ID", data::ftInteger);
    t->TableFieldDefs().Add("Name", data::ftString, 20);
    t->IndexDefs().Add("ByID", "ID", {data::ixUnique});
    t->CreateTable();
}

} // namespace kvx::test

namespace kvx::test {

// An exception of another type is not caught here; it leaves the helper and fails the test instead
// of passing as code 0.
int RaiseCodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace kvx::test
