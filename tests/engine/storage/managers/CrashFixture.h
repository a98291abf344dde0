// Test fixture of the crash tests: table "Adressen" (ID INTEGER primary key,
// Name VARCHAR(20) with the index ByName) written through a cursor and its
// record writer, a seeded model of what the table must hold, and a check
// that opens the table afresh and compares every index order with the
// physical order and with the model.
#pragma once

#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/engine/storage/SessionFixture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kvx::test {

// ID -> Name: what the table holds.
using TRows = std::map<std::int32_t, std::string>;

// Seeded runs: LongRunCount (KVX_LONG_RUN_STEPS) with the CI default and
// the designed length.
int CrashSteps(int ciDefault, int full);
// The seed of a run: KVX_CRASH_SEED when set (to repeat a failure), else
// `fallback`.
std::uint32_t CrashSeed(std::uint32_t fallback);

// One write of the workloads.
struct TWrite {
    enum TKind { Append, Modify, Delete } Kind = Append;
    std::int32_t ID = 0;
    std::string Name;
};

// The writes of group `number` (1, 2, ...) of a seeded run over the rows as
// they are before it: 1 to maxWrites appends, modifies and deletes. The rows
// are brought to the state after the group.
std::vector<TWrite> GroupWrites(std::uint32_t seed, std::int32_t number, int maxWrites, TRows& rows);
// The rows after groups 1 .. count.
TRows RowsAfter(std::uint32_t seed, std::int32_t count, int maxWrites);

// Creates "Adressen" in the folder (one creation: primary index and ByName).
void CreateAdressen(TQUELDADatabaseManager& db);
// The indexes of "Adressen": the primary index on field 1, and "ByName" on
// field 2.
TQUELDAIndexSlotArray AdressenIndexes();

// A session with the folder open and a cursor on "Adressen".
class TAdressen {
public:
    TAdressen(const std::string& folder, bool exclusive);
    // A cursor on the table in a session the caller keeps.
    TAdressen(TQUELDADatabaseManager& database, bool exclusive);
    ~TAdressen();

    void Apply(const TWrite& write);
    void StartTransaction() { db.StartTransaction(false); }
    void Commit() { db.CommitTransaction(true, true, false); }
    // Adds the index ByNameDesc (the cursor must be exclusive).
    void AddIndex();

    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink binding;
    TQUELDACursor cursor{binding};
    TQUELDARecordWriter writer{cursor};

private:
    std::vector<std::uint8_t> Record(std::int32_t id, const std::string& name);
    // Makes the record with the ID current; its buffer in `record`.
    void FindID(std::int32_t id, std::vector<std::uint8_t>& record);
};

// What a fresh open of "Adressen" finds.
struct TTableCheck {
    bool Exists = false;           // the data file is there
    std::optional<TRows> Rows;     // set when the table opened and read
    std::string Fault;             // empty when every check held
};
// Opens the table in a new session (shared or exclusive), reads it in
// physical order and in the order of every index, and verifies its
// headers: every index holds each record once, in key order.
TTableCheck CheckAdressen(const std::string& folder, bool exclusive);

// "rows" for the message of a failed comparison.
std::string Describe(const TRows& rows);

} // namespace kvx::test
