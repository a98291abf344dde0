// Test fixture of the engine components: the default engine and session
// (made once per process, as the program's start-up does), a session of
// the test's own with the database "Adressbuch" on a private folder, and
// the T1 table (ID INTEGER, Name VARCHAR(20)).
#pragma once

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <memory>
#include <string>

namespace kvx::test {

// The engine components of the process (once).
void EnsureEngineComponents();

// The message of the exception a call raises (empty when none).
std::string RaisedMessage(const std::function<void()>& call);

struct ComponentSession {
    explicit ComponentSession(const TempDir& dir, const std::string& name);
    ~ComponentSession();
    std::unique_ptr<TQUELDASession> session;
    std::unique_ptr<TQUELDADatabase> database;
    // A closed table component of the database.
    std::unique_ptr<TQUELDATable> NewTable(const std::string& tableName = "T1");
};

// Creates T1 (ID INTEGER, Name VARCHAR(20), unique index ByID on ID).
void CreateT1(ComponentSession& s);

} // namespace kvx::test

namespace kvx::test {
// The engine error code a call raises (0 when none).
int RaiseCodeOf(const std::function<void()>& call);
} // namespace kvx::test
