// Test fixture of the cursor tests over a real database folder: table "T1"
// (ID INTEGER, Name VARCHAR(20)) created empty and opened exclusively by a
// cursor, with a record writer, the index maintenance of the cursor and
// helpers that add records and list the IDs of the cursor's view.
#pragma once

#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/managers/TableManager.h"
#include "tests/engine/storage/SessionFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

class CursorTableFixture : public ::testing::Test {
protected:
    CursorTableFixture();
    ~CursorTableFixture() override;

    // A record buffer with the ID and, when not empty, the name.
    std::vector<std::uint8_t> Record(std::int32_t id, const std::string& name = {});
    void Add(std::int32_t id, const std::string& name);
    std::int32_t IdOf(const std::uint8_t* record);
    // The IDs of the view front to back (back to front read, front to back
    // listed), and the code that ended the walk.
    std::vector<std::int32_t> Scan(std::uint16_t* endCode = nullptr);
    std::vector<std::int32_t> ScanBack(std::uint16_t* endCode = nullptr);

    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink binding;
    TQUELDACursor cursor{binding};
    TQUELDARecordWriter writer{cursor};
    TQUELDATableManager* table = nullptr;
    std::unique_ptr<TQUELDAIndexMaintenance> maintenance;
};

} // namespace kvx::test
