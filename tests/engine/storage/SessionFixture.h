// Test fixture of the table and database manager tests: an initialised
// engine, sessions whose databases are real database managers on a private
// folder, a small table "Kunden" (ID, Name, a memo) and helpers that append
// records, index pages and BLOB values straight through a table manager.
#pragma once

#include "engine/storage/managers/DatabaseManager.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

// Initialises the process's engine once (lock bytes, limits).
void InitializeEngine();

// A session of its own with real database managers.
std::unique_ptr<TQUELDASessionManager> NewStorageSession();

// Opens the folder as a database of the session.
TQUELDADatabaseManager& OpenFolder(TQUELDASessionManager& session, const std::string& folder);

// Creates a closed table: ID INTEGER, Name VARCHAR(20) and, with a memo,
// Notiz (a BLOB memo), optionally encrypted with a password.
void CreateKundenTable(TQUELDADatabaseManager& db, const std::string& name = "Kunden", bool withMemo = true,
                       const std::string& password = {});

// Appends a record with the given ID (and a new index page and BLOB value
// when the table has a memo), as a writer outside the cursor would:
// buffers changed, then FlushBuffers with the data header forced.
void AppendRecord(TQUELDATableManager& tm, std::int32_t id);

// The ID stored in record `number`.
std::int32_t ReadRecordID(TQUELDATableManager& tm, std::int32_t number);

// The bytes of the table's three files.
std::vector<std::string> TableFileBytes(const TempDir& dir, const std::string& name = "Kunden");

} // namespace kvx::test
