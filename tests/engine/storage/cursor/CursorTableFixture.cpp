// Test fixture of the cursor tests over a real database folder.
#include "tests/engine/storage/cursor/CursorTableFixture.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"

namespace kvx::test {

// Creates table T1 in a database folder, opens it exclusively through a cursor, and gives tests
// helpers to write records and read their IDs back. Add appends what Record builds; Scan and
// ScanBack walk the cursor and reduce each buffer to its ID with IdOf. They share one cursor, so a
// scan loses the position a test had set.
CursorTableFixture::CursorTableFixture() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), binding(db)
{
    auto fields = T1Fields();
    TQUELDAIndexSlotArray indexes{};
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 0, indexes);
    // Closed first, because the cursor below opens the same table exclusively.
    db.CloseTable(&tm, false, false, false, false);
    cursor.SetTableName("T1");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    // Belongs to this opening of the cursor: a test that reopens it must fetch the table again and
    // rebuild maintenance.
    table = &static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    maintenance = std::make_unique<TQUELDAIndexMaintenance>(cursor, *table);
}

CursorTableFixture::~CursorTableFixture()
{
    // Goes first, as it was built on the cursor and its open table.
    maintenance.reset();
    cursor.CloseCursor();
}

std::vector<std::uint8_t> CursorTableFixture::Record(std::int32_t id, const std::string& name)
{
    std::vector<std::uint8_t> record(cursor.RecordSize());
    writer.InitRecord(record.data());
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, id);
    writer.PutField(1, record.data(), value);
    // An empty name leaves field 2 as InitRecord set it.
    if (!name.empty())
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    return record;
}

void CursorTableFixture::Add(std::int32_t id, const std::string& name)
{
    writer.AppendRecord(Record(id, name).data());
}

std::int32_t CursorTableFixture::IdOf(const std::uint8_t* record)
{
    std::uint8_t value[4] = {};
    bool blank = false;
    writer.GetField(1, record, value, blank);
    return rtl::GetLE<std::int32_t>(value, 4, 0);
}

std::vector<std::int32_t> CursorTableFixture::Scan(std::uint16_t* endCode)
{
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    std::uint16_t code = 0;
    // Any code but QUELDA_READOK ends the walk, so endCode tells the end of the range from an
    // error.
    while ((code = cursor.GetNextRecord(record.data())) == QUELDA_READOK)
        ids.push_back(IdOf(record.data()));
    if (endCode != nullptr)
        *endCode = code;
    return ids;
}

std::vector<std::int32_t> CursorTableFixture::ScanBack(std::uint16_t* endCode)
{
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToEnd();
    std::uint16_t code = 0;
    // Inserting in front undoes the backward order: reading 3, 2, 1 returns {1, 2, 3}, directly
    // comparable with Scan.
    while ((code = cursor.GetPriorRecord(record.data())) == QUELDA_READOK)
        ids.insert(ids.begin(), IdOf(record.data()));
    if (endCode != nullptr)
        *endCode = code;
    return ids;
}

} // namespace kvx::test
