// Test fixture of the BLOB, full-text, filter and record-block tests: table
// "Notes" (ID INTEGER, Name VARCHAR(20), Notiz MEMO, Amount INTEGER) in a
// real database folder, optionally with secondary indexes and Notiz in the
// full-text index, opened by a cursor with a record writer, and helpers
// that add records with memo values and list the view.
#pragma once

#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/records/RecordBlocks.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/cursor/CursorFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvx::test {

// Field numbers of the Notes table.
inline constexpr std::uint16_t NotesID = 1;
inline constexpr std::uint16_t NotesName = 2;
inline constexpr std::uint16_t NotesNotiz = 3;
inline constexpr std::uint16_t NotesAmount = 4;

struct NotesOptions {
    std::vector<TQUELDAIndexDefinition> Secondary;
    bool TextIndex = false;
    bool UniqueID = false;          // the primary index on ID (unique)
    std::uint16_t NameLength = 20;
    std::int32_t BlobBlockSize = 512;
    bool Exclusive = true;
    std::string Description;
    std::optional<std::vector<std::string>> StopWords;
    std::string Password;           // set: an encrypted table, the password known to the session
    std::int32_t LocaleID = 0;      // the table's locale (0: texts compare bytewise)
};

// The packed parameter record of a record-block write on the Notes table:
// ID, Name ("N" and the ID), Notiz (a handle into the block's BLOB data,
// holding memo), Amount blank.
std::vector<std::uint8_t> NotesBlockParams(TQUELDACursor& c, TQUELDARecordBlocks& blocks, std::int32_t id,
                                           const std::string& memo);

class NotesTable : public ::testing::Test {
protected:
    NotesTable();
    ~NotesTable() override;

    // Creates and opens the table.
    void Create(const NotesOptions& options = {});
    // Another user: a session of its own with a cursor on the same table.
    struct OtherUser {
        std::unique_ptr<TQUELDASessionManager> session;
        std::unique_ptr<TQUELDACursorDatabaseLink> binding;
        std::unique_ptr<TQUELDACursor> cursor;
        std::unique_ptr<TQUELDARecordWriter> writer;
        ~OtherUser();
    };
    std::unique_ptr<OtherUser> OpenOtherUser();

    // A record with the values; a null note leaves Notiz blank.
    std::vector<std::uint8_t> NewRecord(std::int32_t id, const std::string& name = {},
                                        const std::optional<std::string>& note = std::nullopt,
                                        std::optional<std::int32_t> amount = std::nullopt);
    // Appends; returns the record number.
    std::int32_t Add(std::int32_t id, const std::string& name = {}, const std::optional<std::string>& note = std::nullopt,
                     std::optional<std::int32_t> amount = std::nullopt);
    // Writes a memo value into an open record buffer (opened in mode 2).
    void PutNote(std::uint8_t* record, const std::string& note, TQUELDACursor* on = nullptr);
    // The memo value of a record buffer (opened and freed again).
    std::string Note(std::uint8_t* record, TQUELDACursor* on = nullptr);
    std::int32_t IdOf(const std::uint8_t* record);
    // The IDs of the view, front to back.
    std::vector<std::int32_t> Ids(TQUELDACursor* on = nullptr);
    // Stands on the record with that ID (a walk over the view); its buffer.
    std::vector<std::uint8_t> StandOnID(std::int32_t id, TQUELDACursor* on = nullptr);
    // Records that have keys in the full-text index.
    std::int32_t TextKeyRecords();
    // Changes the memo of the record with that ID.
    void ChangeNote(std::int32_t id, const std::string& note);
    void DeleteID(std::int32_t id);

    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink binding;
    TQUELDACursor cursor{binding};
    TQUELDARecordWriter writer{cursor};
    std::vector<std::unique_ptr<TQUELDARecordWriter>> otherWriters;
};

} // namespace kvx::test
