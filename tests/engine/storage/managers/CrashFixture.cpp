// Test fixture of the crash tests: the table, the seeded workload model and
// the check of a table after a crash.
#include "tests/engine/storage/managers/CrashFixture.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kvx::test {

int CrashSteps(int ciDefault, int full)
{
    return LongRunCount(ciDefault, full);
}

// A set variable wins over the fallback even when strtoul finds no digits in it; the seed is then
// 0.
std::uint32_t CrashSeed(std::uint32_t fallback)
{
    const char* text = std::getenv("KVX_CRASH_SEED");
    return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The result depends on `rows` as well as on seed and number, so a group can be reproduced only
// from the state its predecessors left. The order of the random() calls is part of the sequence:
// an added or moved call changes the later writes of the group.
std::vector<TWrite> GroupWrites(std::uint32_t seed, std::int32_t number, int maxWrites, TRows& rows)
{
    // Each group has its own generator, so how many numbers one group draws does not shift the
    // next. The unsigned product wraps, which is well defined.
    std::mt19937 random(seed * 2654435761u + static_cast<std::uint32_t>(number));
    // With maxWrites 5 the remainder is 0 to 4 and the count 1 to 5; maxWrites must be at least 1,
    // as it is the divisor.
    const int count = 1 + static_cast<int>(random() % static_cast<std::uint32_t>(maxWrites));
    std::vector<TWrite> writes;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t dice = random() % 100;
        TWrite w;
        // Dice 0 to 59 append, 60 to 84 modify and 85 to 99 delete. An empty table always appends,
        // which also keeps the `% rows.size()` below from dividing by zero.
        if (rows.empty() || dice < 60) {
            w.Kind = TWrite::Append;
            // Group 3 appends 300, 301 and so on. IDs stay unique while maxWrites is at most 100;
            // at i = 100, group 1 would reach 200, the first ID of group 2.
            w.ID = number * 100 + i;
            w.Name = "N" + std::to_string(random() % 100000);
            rows[w.ID] = w.Name;
        } else {
            auto it = rows.begin();
            // The map is ordered by ID, so the same draw over the same rows picks the same row in
            // each run.
            std::advance(it, static_cast<std::ptrdiff_t>(random() % rows.size()));
            w.ID = it->first;
            if (dice < 85) {
                w.Kind = TWrite::Modify;
                // Group and position make the new name, such as M3_1, so a lost or half-done
                // modify shows up in the comparison with the model.
                w.Name = "M" + std::to_string(number) + "_" + std::to_string(i);
                it->second = w.Name;
            } else {
                w.Kind = TWrite::Delete;
                rows.erase(it);
            }
        }
        writes.push_back(w);
    }
    return writes;
}

// Replays the groups from an empty table in ascending order and drops their writes; count 0 gives
// no rows.
TRows RowsAfter(std::uint32_t seed, std::int32_t count, int maxWrites)
{
    TRows rows;
    for (std::int32_t n = 1; n <= count; ++n)
        GroupWrites(seed, n, maxWrites, rows);
    return rows;
}

// Slot 0 is the primary index on the ID, and only there is KeyUnique set; ByName takes slot 1.
TQUELDAIndexSlotArray AdressenIndexes()
{
    TQUELDAIndexSlotArray indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    indexes[1].IndexName = "ByName";
    indexes[1].KeyFieldCount = 1;
    indexes[1].KeyFields[0] = 2;
    return indexes;
}

void CreateAdressen(TQUELDADatabaseManager& db)
{
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    TQUELDAIndexSlotArray indexes = AdressenIndexes();
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(db, "Adressen", {}, options, true, fields, 1, indexes);
    db.CloseTable(&tm, false, false, false, false);
}

// `db` refers into the session created just before it, so the member order in the class matters:
// session, db, binding, cursor, writer, destroyed in reverse.
TAdressen::TAdressen(const std::string& folder, bool exclusive)
    : session(NewStorageSession()), db(OpenFolder(*session, folder)), binding(db)
{
    cursor.SetTableName("Adressen");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
}

// `session` stays null here, so the caller's session must outlive this object.
TAdressen::TAdressen(TQUELDADatabaseManager& database, bool exclusive) : db(database), binding(db)
{
    cursor.SetTableName("Adressen");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
}

// An exception leaving a destructor would end the process, hence the catch-all around the close.
TAdressen::~TAdressen()
{
    try {
        cursor.CloseCursor();
    } catch (...) {
        // A crashed or failing run: the files are checked afresh anyway.
    }
}

// Also builds search keys: FindID passes an empty name, since its search goes by the ID alone.
std::vector<std::uint8_t> TAdressen::Record(std::int32_t id, const std::string& name)
{
    std::vector<std::uint8_t> record(cursor.RecordSize());
    writer.InitRecord(record.data());
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, id);
    writer.PutField(1, record.data(), value);
    writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    return record;
}

// Leaves the primary index selected on the cursor. A missing row throws, so Apply never modifies
// or deletes some other record in its place.
void TAdressen::FindID(std::int32_t id, std::vector<std::uint8_t>& record)
{
    cursor.SelectIndex(0);
    record.assign(cursor.RecordSize(), 0);
    const std::vector<std::uint8_t> key = Record(id, {});
    TQUELDAIndexSearch search(cursor);
    if (!search.Find(false, key.data(), 1, false, 0, record.data()))
        throw std::runtime_error("row " + std::to_string(id) + " not found by its key");
}

void TAdressen::Apply(const TWrite& write)
{
    std::vector<std::uint8_t> record;
    switch (write.Kind) {
    case TWrite::Append:
        // The temporary record lives until the end of this statement, so its data pointer is valid
        // throughout the call.
        writer.AppendRecord(Record(write.ID, write.Name).data());
        break;
    case TWrite::Modify: {
        FindID(write.ID, record);
        // The buffer holds the row as found; only the name is replaced before it is written back.
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(write.Name.c_str()));
        writer.ModifyRecord(record.data());
        break;
    }
    case TWrite::Delete:
        FindID(write.ID, record);
        writer.DeleteRecord(record.data());
        break;
    }
}

void TAdressen::AddIndex()
{
    // The cast is unchecked and relies on the cursor's manager being a TQUELDATableManagerLink.
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    TQUELDAIndexMaintenance maintenance(cursor, table);
    TQUELDAIndexDefinition byNameDesc;
    byNameDesc.IndexName = "ByNameDesc";
    byNameDesc.KeyFields[0] = 2;
    byNameDesc.KeyFieldCount = 1;
    maintenance.AddSecondaryIndex(byNameDesc, false);
}

std::string Describe(const TRows& rows)
{
    std::string text = std::to_string(rows.size()) + " rows:";
    for (const auto& [id, name] : rows)
        text += " " + std::to_string(id) + "=" + name;
    return text;
}

// Faults accumulate, so one call can report several. A missing file returns with an empty Fault
// too, so callers must also look at Exists or Rows.
TTableCheck CheckAdressen(const std::string& folder, bool exclusive)
{
    TTableCheck check;
    check.Exists = std::filesystem::exists(folder + "/Adressen.dat");
    if (!check.Exists)
        return check;
    try {
        TAdressen table(folder, exclusive);
        TQUELDACursor& cursor = table.cursor;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        // Reads from the shared `record` buffer, so the lambdas describe whichever record was
        // fetched last. The zeroed 32 bytes keep a name of up to 20 characters terminated.
        const auto field = [&](std::uint16_t n) {
            std::uint8_t value[32] = {};
            bool blank = false;
            table.writer.GetField(n, record.data(), value, blank);
            return std::vector<std::uint8_t>(value, value + sizeof value);
        };
        const auto idOf = [&] { return rtl::GetLE<std::int32_t>(field(1).data(), 32, 0); };
        const auto nameOf = [&] {
            const std::vector<std::uint8_t> v = field(2);
            return std::string(reinterpret_cast<const char*>(v.data()));
        };

        // This scan is the reference for the index scans below; for a repeated ID the first record
        // is kept.
        TRows rows;
        cursor.SelectIndex(QUELDAPhysicalIndexPos);
        cursor.RefreshRangeAndFilters();
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            if (!rows.emplace(idOf(), nameOf()).second)
                check.Fault += "row " + std::to_string(idOf()) + " twice in the physical order; ";
        }
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        if (tm.RecordCount() != static_cast<std::int32_t>(rows.size()))
            check.Fault += "record count " + std::to_string(tm.RecordCount()) + " for " +
                           std::to_string(rows.size()) + " records; ";
        // The bound is inclusive because slot 0 is the primary index: an IndexCount of 1 covers
        // slots 0 and 1.
        for (std::uint8_t index = 0; index <= tm.IndexCount(); ++index) {
            cursor.SelectIndex(index);
            cursor.RefreshRangeAndFilters();
            cursor.SetToBegin();
            TRows seen;
            std::vector<std::uint8_t> previousKey;
            while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
                std::vector<std::uint8_t> key(cursor.KeySize() + 8u, 0);
                cursor.GetKeyValues(record.data(), key.data());
                key.resize(cursor.KeySize());
                // Equal neighbours pass, as two rows may share a name; only a descending step is a
                // fault.
                if (!previousKey.empty() && cursor.CompareKeys(previousKey.data(), key.data(), cursor.KeySize()) > 0)
                    check.Fault += "keys out of order in index " + std::to_string(index) + "; ";
                previousKey = key;
                if (!seen.emplace(idOf(), nameOf()).second)
                    check.Fault += "row " + std::to_string(idOf()) + " twice in index " + std::to_string(index) + "; ";
                // With 40 physical rows the scan stops at the 42nd distinct ID; the surplus still
                // fails the comparison below.
                if (seen.size() > rows.size() + 1)
                    break;
            }
            // Map equality covers IDs and names, so missing, surplus and outdated entries all
            // show.
            if (seen != rows)
                check.Fault += "index " + std::to_string(index) + " holds " + Describe(seen) + "; ";
        }
        TLogCursor log;
        bool dataValid = false, indexValid = false, blobValid = false;
        tm.RepairHeaders(&log, true, dataValid, indexValid, blobValid);
        // Log lines count as faults only when at least one of the three flags is false.
        if (!dataValid || !indexValid || !blobValid)
            for (const std::string& line : log.lines)
                check.Fault += "verify: " + line + "; ";
        // Set last, so an exception anywhere above leaves Rows empty, while the faults gathered so
        // far are kept.
        check.Rows = rows;
    } catch (const EQUELDAEngineError& e) {
        check.Fault += std::string("engine error: ") + e.what();
    } catch (const std::exception& e) {
        check.Fault += std::string("exception: ") + e.what();
    }
    return check;
}

} // namespace kvx::test
