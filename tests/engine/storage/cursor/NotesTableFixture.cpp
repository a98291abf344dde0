// Test fixture of the BLOB, full-text, filter and record-block tests.
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/filters/IndexSwitch.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

namespace kvx::test {

// Creates the Notes table on disk, opens it through one cursor and gives tests short calls to
// append, change, delete and read its records. The members are initialised in declaration order,
// so the session exists before db refers into it and binding before the cursor built on it. Create
// has to run before the record helpers, which take the record size and field offsets from the open
// cursor. Helpers with an "on" argument work on that cursor, or on the fixture's when it is null.
// A memo stays in the cursor's BLOB buffers from PutNote until the caller has written the record
// and cancels them.
NotesTable::NotesTable() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), binding(db) {}

NotesTable::~NotesTable()
{
    // Closed in the body, while writer, binding, session and the temporary folder still exist; the
    // members go only afterwards, in reverse order of declaration.
    cursor.CloseCursor();
}

void NotesTable::Create(const NotesOptions& options)
{
    std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER),
                                               Field("Name", QUELDA_TYPE_STRING, options.NameLength),
                                               Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                                               Field("Amount", QUELDA_TYPE_INTEGER)};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    TQUELDAIndexSlotArray indexes{};
    // Without UniqueID slot 0 keeps no key fields, and the table gets its automatic primary index.
    if (options.UniqueID)
        indexes[0] = IndexOn("", {NotesID}, true);
    // Slot 0 belongs to the primary index, so Secondary[0] becomes index 1, Secondary[1] index 2.
    for (std::size_t i = 0; i < options.Secondary.size(); ++i)
        indexes[i + 1] = options.Secondary[i];
    if (options.TextIndex) {
        indexes[QUELDAFullTextIndexPos].KeyFieldCount = 1;
        indexes[QUELDAFullTextIndexPos].KeyFields[0] = NotesNotiz;
    }
    TQUELDATableOptions tableOptions;
    tableOptions.BlobBlockSize = options.BlobBlockSize;
    tableOptions.LocaleID = options.LocaleID;
    tableOptions.Description = options.Description;
    tableOptions.TextIndexStopWords = options.StopWords;
    // The session learns the password before the table is created, since the cursor below is
    // opened without being given one.
    if (!options.Password.empty()) {
        session->AddPassword(options.Password);
        tableOptions.Encrypted = true;
        tableOptions.Password = options.Password;
    }
    TQUELDATableManager& tm = CreateTableFiles(db, "Notes", {}, tableOptions, false, fields,
                                               static_cast<std::uint8_t>(options.Secondary.size()), indexes);
    // Creation hands back an open table manager; it is closed so that the cursor, exclusive by
    // default, opens the table anew.
    db.CloseTable(&tm, false, false, false, false);
    cursor.SetTableName("Notes");
    cursor.SetExclusive(options.Exclusive);
    cursor.OpenCursor();
}

// The writer refers to the cursor and goes first. The null check covers an object whose setup in
// OpenOtherUser raised before the cursor existed.
NotesTable::OtherUser::~OtherUser()
{
    writer.reset();
    if (cursor)
        cursor->CloseCursor();
    cursor.reset();
}

std::unique_ptr<NotesTable::OtherUser> NotesTable::OpenOtherUser()
{
    auto other = std::make_unique<OtherUser>();
    other->session = NewStorageSession();
    other->binding = std::make_unique<TQUELDACursorDatabaseLink>(OpenFolder(*other->session, dir.path()));
    other->cursor = std::make_unique<TQUELDACursor>(*other->binding);
    other->cursor->SetTableName("Notes");
    other->cursor->OpenCursor();
    other->writer = std::make_unique<TQUELDARecordWriter>(*other->cursor);
    return other;
}

void NotesTable::PutNote(std::uint8_t* record, const std::string& note, TQUELDACursor* on)
{
    TQUELDACursor& c = on ? *on : cursor;
    std::uint32_t size = 0;
    c.OpenBlob(NotesNotiz, record, TQUELDACursor::BlobModeReadWrite, false, false, size);
    // Without the cut a shorter note would keep the old tail: "gamma" written over "alpha beta"
    // would read "gamma beta".
    c.TruncateBlob(NotesNotiz, record, 0, false);
    c.PutBlob(NotesNotiz, record, 0, note.data(), static_cast<std::uint32_t>(note.size()), false);
}

std::vector<std::uint8_t> NotesTable::NewRecord(std::int32_t id, const std::string& name,
                                                const std::optional<std::string>& note,
                                                std::optional<std::int32_t> amount)
{
    std::vector<std::uint8_t> record(cursor.RecordSize());
    writer.InitRecord(record.data());
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, id);
    writer.PutField(NotesID, record.data(), value);
    if (!name.empty())
        writer.PutField(NotesName, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    if (amount) {
        rtl::PutLE<std::int32_t>(value, 4, 0, *amount);
        writer.PutField(NotesAmount, record.data(), value);
    }
    // A missing note never touches the BLOB, while an empty string opens it and writes zero bytes.
    // The buffer stays open for the caller.
    if (note)
        PutNote(record.data(), *note);
    return record;
}

std::int32_t NotesTable::Add(std::int32_t id, const std::string& name, const std::optional<std::string>& note,
                             std::optional<std::int32_t> amount)
{
    auto record = NewRecord(id, name, note, amount);
    writer.AppendRecord(record.data());
    cursor.CancelAllBlobs(record.data());
    return TQUELDACursor::GetRecordNo(record.data());
}

std::string NotesTable::Note(std::uint8_t* record, TQUELDACursor* on)
{
    TQUELDACursor& c = on ? *on : cursor;
    std::uint32_t size = 0;
    c.OpenBlob(NotesNotiz, record, TQUELDACursor::BlobModeRead, false, false, size);
    std::string bytes(size, '\0');
    std::uint32_t got = 0;
    c.GetBlob(NotesNotiz, record, 0, bytes.data(), size, got, false);
    c.FreeBlob(NotesNotiz, record, false, false);
    // Cut to the bytes really delivered, which may be fewer than the size reported on opening.
    bytes.resize(got);
    return bytes;
}

std::int32_t NotesTable::IdOf(const std::uint8_t* record)
{
    // The value starts one byte behind the field's Offset. The offset comes from the fixture's
    // cursor even for a record read through another one, which holds as both have the same table
    // open.
    return rtl::GetLE<std::int32_t>(record + cursor.GetFieldDefinition(NotesID)->Offset + 1, 4, 0);
}

std::vector<std::int32_t> NotesTable::Ids(TQUELDACursor* on)
{
    TQUELDACursor& c = on ? *on : cursor;
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record(c.RecordSize());
    c.SetToBegin();
    // Any code but QUELDA_READOK ends the walk, so the list holds what was read up to there. Order
    // and content follow the cursor's active index, range and filters.
    while (c.GetNextRecord(record.data()) == QUELDA_READOK)
        ids.push_back(IdOf(record.data()));
    return ids;
}

std::vector<std::uint8_t> NotesTable::StandOnID(std::int32_t id, TQUELDACursor* on)
{
    TQUELDACursor& c = on ? *on : cursor;
    std::vector<std::uint8_t> record(c.RecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == QUELDA_READOK)
        if (IdOf(record.data()) == id)
            return record;
    // The failure is not fatal: the test goes on with whatever the buffer held last. A record
    // hidden by a filter counts as missing too.
    ADD_FAILURE() << "no record with ID " << id;
    return record;
}

std::int32_t NotesTable::TextKeyRecords()
{
    TQUELDAIndexSwitch to(cursor);
    to.To(QUELDAFullTextIndexPos);
    TQUELDAKeyBuffer low{};
    TQUELDAKeyBuffer high{};
    cursor.LowestKey(low.data());
    cursor.HighestKey(high.data());
    // The full-text index keeps no key statistics: collect the records.
    TQUELDASparseBitmap bits;
    // One bit per record, so a record with the two words "alpha beta" counts once.
    bits.SetBitCount(cursor.PhysicalRecordsUsed());
    cursor.SetRangeBits(low.data(), high.data(), bits);
    return bits.TotalBitsSet();
}

void NotesTable::ChangeNote(std::int32_t id, const std::string& note)
{
    auto record = StandOnID(id);
    // Relies on StandOnID having left the cursor on the record.
    cursor.GetCurrentRecord(record.data(), true);
    PutNote(record.data(), note);
    writer.ModifyRecord(record.data());
    cursor.CancelAllBlobs(record.data());
}

void NotesTable::DeleteID(std::int32_t id)
{
    auto record = StandOnID(id);
    writer.DeleteRecord(record.data());
}

std::vector<std::uint8_t> NotesBlockParams(TQUELDACursor& c, TQUELDARecordBlocks& blocks, std::int32_t id,
                                           const std::string& memo)
{
    std::vector<std::uint8_t> p;
    // Each value is a flag byte, 1 for present and 0 for blank, followed by exactly DataSize
    // bytes. Longer input is cut and shorter input is padded with zeros, so the following fields
    // keep their places.
    const auto put = [&](const TQUELDAFieldDefinition& def, const void* value, std::size_t size) {
        p.push_back(value ? 1 : 0);
        const std::size_t at = p.size();
        p.resize(at + def.DataSize, 0);
        if (value)
            std::memcpy(p.data() + at, value, std::min<std::size_t>(size, def.DataSize));
    };
    const std::string name = "N" + std::to_string(id);
    put(*c.GetFieldDefinition(NotesID), &id, 4);
    put(*c.GetFieldDefinition(NotesName), name.c_str(), name.size() + 1);
    const std::int32_t handle = blocks.BlobData().Add(memo.data(), static_cast<std::uint32_t>(memo.size()));
    p.push_back(1);
    // The memo itself lies in the block's BLOB data; the record carries its length in bytes 0-3
    // and the handle in bytes 4-7.
    std::uint8_t descriptor[8];
    rtl::PutLE<std::uint32_t>(descriptor, 8, 0, static_cast<std::uint32_t>(memo.size()));
    rtl::PutLE<std::int32_t>(descriptor, 8, 4, handle);
    p.insert(p.end(), descriptor, descriptor + 8);
    put(*c.GetFieldDefinition(NotesAmount), nullptr, 0);
    return p;
}

} // namespace kvx::test
