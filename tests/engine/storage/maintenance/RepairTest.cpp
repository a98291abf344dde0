// Verify and repair of tables on a real folder: sound tables stay quiet,
// damaged ones are reported and mended on copies, a verify writes nothing,
// and a repair killed part-way leaves the damaged files as they were.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/tablefiles/BlobBlock.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/WriteKillPoint.h"
#include "engine/foundation/os/OSFaultFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kvx::test {
namespace {

// Builds a table T1 in a temporary folder, damages it, and checks what RepairTable logs, returns
// and leaves on disk. CreateT1 and Fill make the table, Damage alters stored records and header
// values through the table manager, and Run starts a verify or a repair and keeps its log for
// Findings. The log holds the last run only, so findings must be read before the next Run.
// RepairDamaged builds on this: it lays the table's files anew from saved bytes, damaged as a case
// asks, and stops or fails a repair at chosen file calls.
class RepairVerify : public ::testing::Test {
protected:
    RepairVerify() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), link(db) {}

    // T1 (ID, Name with the unique index ByName), with a memo Notiz when asked.
    void CreateT1(bool withMemo)
    {
        auto fields = T1Fields();
        if (withMemo) {
            fields.push_back(Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO));
            // The memo must be field 3, because Fill, RepairMemoBlock and the blob test look it up
            // by position 3.
            fields.back().FieldNum = 3;
        }
        TQUELDAIndexSlotArray indexes{};
        indexes[1].IndexName = "ByName";
        // Uniqueness matters beyond the setup: the rebuild test gives two records the same name to
        // make a key that this index refuses.
        indexes[1].KeyUnique = true;
        indexes[1].KeyFields[0] = 2;
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 1, indexes);
        // The new table comes back open. It is closed here because Fill next opens it for
        // exclusive use.
        db.CloseTable(&tm, false, false, false, false);
    }

    // Appends `count` records (ID i, Name "Name i", with a memo "Notiz i"
    // written before the record when the table has one).
    void Fill(int count)
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        // A table manager is reachable only through the open cursor, so the cursor is opened
        // before the manager and the writer are fetched.
        cursor.OpenCursor();
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        for (int i = 1; i <= count; ++i) {
            writer.InitRecord(record.data());
            std::uint8_t value[4];
            rtl::PutLE<std::int32_t>(value, 4, 0, i);
            writer.PutField(1, record.data(), value);
            const std::string name = "Name " + std::to_string(i);
            writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
            if (tm.BlobFieldCount() > 0) {
                std::int32_t first = 0;
                // The memo goes to the BLOB file first, because the record has to carry the number
                // of its first block, which WriteValue hands back in `first`.
                tm.BlobFile().WriteValue(&cursor, 0, tm.GetNextBlobSignature(), "Notiz " + std::to_string(i), first);
                const TQUELDAFieldDefinition* memo = cursor.GetPhysicalFieldDefinitionByPos(3);
                // The memo's slot is filled by hand: 1 in its first byte, the first block's number
                // in the four bytes from offset 1, the signature in the four bytes from offset 5.
                // RepairMemoBlock reads the block number from the same place.
                record[memo->Offset] = 1;
                rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 1u, first);
                // Read before the next memo draws a new signature, so the record and the blocks
                // just written carry the same one.
                rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 5u, tm.GetLastBlobSignature());
            }
            writer.AppendRecord(record.data());
        }
        cursor.CloseCursor();
    }

    // Changes stored records through the table manager: `change` gets record n.
    void Damage(const std::function<void(TQUELDATableManager&, std::int32_t, TQUELDARecord&)>& change,
                std::vector<std::int32_t> numbers, const std::function<void(TQUELDATableManager&)>& header = {})
    {
        // Goes past TQUELDARecordWriter, which Fill uses, so nothing here brings the index keys
        // into line with a changed record. That mismatch is what several tests want.
        TQUELDATableManager* tm = db.OpenTable("T1", "T1", true, false, false, false, false, false);
        for (std::int32_t n : numbers) {
            TQUELDARecord* rec = nullptr;
            // A failed assertion leaves only this helper, not the test that called it, so the
            // record numbers passed in must exist.
            ASSERT_TRUE(tm->GetRecord(nullptr, n, false, 0, rec));
            change(*tm, n, *rec);
            // Marked as changed before it is handed back, so that the flush below writes it out.
            rec->SetIsDirty(true);
            tm->PutRecord(rec);
        }
        if (header)
            header(*tm);
        // Header changes come before this flush, so records and header values reach the files
        // together and the next Run finds both. The BLOB file is flushed only when the table has a
        // memo.
        tm->FlushBuffers(false, true, true, tm->BlobFieldCount() > 0, true);
        db.CloseTable(tm, false, false, false, false);
    }

    // The result tells whether the table was found sound, not whether the repair worked: a repair
    // that mends everything still gives false, and only the verify after it gives true. The
    // options are a copy, so VerifyOnly, ProgressStep and OnLog set here do not reach the caller's
    // object.
    bool Run(bool verifyOnly, TQUELDARepairOptions options = {})
    {
        options.VerifyOnly = verifyOnly;
        options.ProgressStep = 10;
        log.clear();
        options.OnLog = [this](const std::string& line) { log.push_back(line); };
        return RepairTable(link, "T1", options);
    }

    // The log lines between the start and end lines.
    std::vector<std::string> Findings() const
    {
        // A run that logged fewer than two lines has no start and end pair to strip, so its log is
        // given whole. A verify with one finding logs three lines and yields one.
        if (log.size() < 2)
            return log;
        return {log.begin() + 1, log.end() - 1};
    }

    // The members are built in this order and destroyed in reverse: the folder must exist before
    // the session opens it, db belongs to the session, link needs db, and the folder goes only
    // after the session has let go of its files.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink link;
    std::vector<std::string> log;
};

TEST_F(RepairVerify, SoundTablesWithMemosVerifyQuietlyAfterAnUpdate)
{
    CreateT1(true);
    Fill(5);
    {
        // Name of record 3 changed after its memo was written.
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        // Three reads leave record 3 in the buffer and the cursor on it, so ModifyRecord changes
        // that one. The memo's block number and signature travel along in the same buffer.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
        const std::string name = "Geaendert";
        // Name is also the key of ByName, so this update has to move an index key as well as
        // change the record.
        writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        writer.ModifyRecord(record.data());
        cursor.CloseCursor();
    }
    const auto before = TableFileBytes(dir, "T1");
    EXPECT_TRUE(Run(true));
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(Findings().empty()) << Findings().front();
    EXPECT_TRUE(log.front().starts_with("Verification of table T1 started at "));
    EXPECT_TRUE(log.back().starts_with("Verification of table T1 completed at "));
    EXPECT_EQ(TableFileBytes(dir, "T1"), before);
    // On a sound table a repair answers as a verify does: true and no findings.
    EXPECT_TRUE(Run(false));
    EXPECT_TRUE(Findings().empty()) << Findings().front();
    EXPECT_TRUE(log.front().starts_with("Repair of table T1 started at "));
}

TEST_F(RepairVerify, StaleKeysOfAnEmptiedTableMakeTheIndexesInvalid)
{
    CreateT1(false);
    Fill(4);
    // Keeps the index with the keys of all four records, to be put back once the table is empty.
    const std::string fullIndex = readFile(dir.file("T1.idx"));
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        EmptyTable(cursor);
        cursor.CloseCursor();
    }
    // The data file now holds no records while the index still names four, which is the mismatch
    // under test.
    writeFile(dir.file("T1.idx"), fullIndex);
    const auto before = TableFileBytes(dir, "T1");
    EXPECT_FALSE(Run(true));
    EXPECT_EQ(Findings(), (std::vector<std::string>{"Indexes do not match record data and are invalid"}));
    EXPECT_EQ(TableFileBytes(dir, "T1"), before);  // a verify writes nothing
    // The repair logs two lines where the verify logged one, the start of the fix and its end, and
    // gives false although it mended the table.
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(Findings(), (std::vector<std::string>{
                              "Indexes do not match record data and are invalid, starting to fix indexes",
                              "Invalid indexes fixed"}));
    EXPECT_TRUE(Run(true));
    EXPECT_TRUE(Findings().empty());
}

TEST_F(RepairVerify, RecordFindingsAreReportedAndMended)
{
    CreateT1(true);
    Fill(6);
    // Record 2 gets ID 0, record 4 the ID of record 1, record 5 a wrong
    // hash; the table's last record ID falls to 3 and its count to 9.
    Damage(
        [](TQUELDATableManager&, std::int32_t n, TQUELDARecord& rec) {
            if (n == 2)
                rec.SetID(0);
            if (n == 4)
                rec.SetID(1);
            if (n == 5)
                rec.SetHash(TMD5Digest{});
        },
        {2, 4, 5},
        [](TQUELDATableManager& tm) {
            tm.SetLastRecordID(3);
            tm.SetRecordCount(9);
        });
    // Taken after the damage, so the comparison below shows that the verify left even the wrong
    // values alone.
    const auto damaged = TableFileBytes(dir, "T1");
    EXPECT_FALSE(Run(true));
    EXPECT_EQ(TableFileBytes(dir, "T1"), damaged);
    const std::vector<std::string> verifyLines = Findings();
    // Guards the indexing below. Only the first four lines are compared, and they come in the
    // order of the physical records, followed by the indexes.
    ASSERT_GE(verifyLines.size(), 5u);
    EXPECT_EQ(verifyLines[0], "Record ID 0 for physical record # 2 is invalid");
    // ID 1 is a valid number in itself. It is refused here because physical record 1 already holds
    // it.
    EXPECT_EQ(verifyLines[1], "Record ID 1 for physical record # 4 is invalid");
    EXPECT_EQ(verifyLines[2], "Checksum for physical record # 5 (logical record ID of 5) is invalid and "
                              "the data is most likely corrupted");
    EXPECT_EQ(verifyLines[3], "Indexes do not match record data and are invalid");

    EXPECT_FALSE(Run(false));
    const std::vector<std::string> repairLines = Findings();
    ASSERT_GE(repairLines.size(), 7u);
    EXPECT_EQ(repairLines[0], "Record ID 0 for physical record # 2 is invalid, error fixed");
    EXPECT_EQ(repairLines[1], "Record ID 1 for physical record # 4 is invalid, error fixed");
    EXPECT_EQ(repairLines[2], "Checksum for physical record # 5 (logical record ID of 5) is invalid and "
                              "the data is most likely corrupted, error fixed");
    EXPECT_EQ(repairLines[3], "Indexes do not match record data and are invalid, starting to fix indexes");
    EXPECT_EQ(repairLines[4], "Invalid indexes fixed");
    // The two header lines quote the values found, 3 and 9. The values put in their place, 8 and
    // 6, are checked on the reopened table below.
    EXPECT_EQ(repairLines[5], "Invalid next available record ID of 3, error fixed");
    EXPECT_EQ(repairLines[6], "Invalid total record count of 9, error fixed");
    EXPECT_TRUE(Run(true));
    EXPECT_TRUE(Findings().empty()) << Findings().front();

    // The IDs given lie above every ID stored (6): 7 and 8, never 2 or 4.
    TQUELDATableManager* tm = db.OpenTable("T1", "T1", false, false, false, false, false, true);
    std::vector<std::int32_t> ids;
    for (std::int32_t n = 1; n <= 6; ++n) {
        TQUELDARecord* rec = nullptr;
        ASSERT_TRUE(tm->GetRecord(nullptr, n, false, 0, rec));
        // Record 6 holds the highest stored ID, so the first bad record (2) gets 7 and the second
        // (4) gets 8, which then becomes the last record ID.
        ids.push_back(rec->ID());
        tm->PutRecord(rec);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 7, 3, 8, 5, 6}));
    EXPECT_EQ(tm->GetLastRecordID(), 8);
    EXPECT_EQ(tm->RecordCount(), 6);
    db.CloseTable(tm, false, false, false, false);
}

TEST_F(RepairVerify, AKilledRepairLeavesTheDamagedFilesAndALaterRepairMendsThem)
{
    CreateT1(false);
    // Damage below touches record 15000, so the count must not fall under that. The size also
    // gives the repair enough work to be stopped half-way.
    Fill(LongRunCount(20000, 20000));
    Damage([](TQUELDATableManager&, std::int32_t, TQUELDARecord& rec) { rec.SetHash(TMD5Digest{}); }, {7, 15000},
           [](TQUELDATableManager& tm) { tm.SetRecordCount(3); });
    const auto damaged = TableFileBytes(dir, "T1");
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        // The child opens the folder in a session of its own instead of using the parent's, so its
        // repair works with its own table and file handles.
        auto child = NewStorageSession();
        TQUELDADatabaseManager& childDb = OpenFolder(*child, dir.path());
        TQUELDACursorDatabaseLink childLink(childDb);
        TQUELDARepairOptions options;
        options.OnSteppedProgress = [&](const std::string& step, std::uint16_t percent) {
            // The step is recognised by its exact text, so a reworded step would leave reached()
            // uncalled. The test is for at least 50 because progress comes in steps and may skip
            // that very number.
            if (step == "Repairing record, index, and BLOB data" && percent >= 50)
                reached();
        };
        RepairTable(childLink, "T1", options);
    });
    ASSERT_TRUE(killed);
    // Byte equality shows that the work of the first half went to copies and not to the table's
    // own files.
    EXPECT_EQ(TableFileBytes(dir, "T1"), damaged);
    EXPECT_FALSE(Run(false));
    EXPECT_TRUE(Run(true));
}

// The first block of record n's memo.
std::int32_t RepairMemoBlock(TQUELDATableManager& tm, std::int32_t n)
{
    TQUELDARecord* rec = nullptr;
    EXPECT_TRUE(tm.GetRecord(nullptr, n, false, 0, rec));
    const TQUELDAFieldDefinition* memo = tm.DataFile().GetFieldDefinitionByPos(3);
    // The block number sits one byte into the memo's slot, where Fill and the blob test put it.
    const std::int32_t first = rtl::GetLE<std::int32_t>(rec->Buffer(), tm.RecordSize(), memo->Offset + 1u);
    tm.PutRecord(rec);
    return first;
}

TEST_F(RepairVerify, DamagedBlobChainsAreReportedAndCut)
{
    struct TRepairBlobCase {
        std::string label;
        // Damages the chain of record 2 (three blocks from `first`).
        std::function<void(TQUELDATableManager&, std::int32_t first)> damage;
        std::string finding;  // without the record part
    };
    // Gets one block, changes it and hands it back. Unlike Damage it does not flush, so the caller
    // has to do that after the case has run.
    const auto block = [](TQUELDATableManager& tm, std::int32_t number, const std::function<void(TQUELDABlock&)>& f) {
        TQUELDABlock* b = nullptr;
        ASSERT_TRUE(tm.GetBlock(nullptr, number, false, 0, b));
        f(*b);
        tm.PutBlock(b);
    };
    const TRepairBlobCase cases[] = {
        {"last block back to the first",
         [&](TQUELDATableManager& tm, std::int32_t first) {
             // The chain first, first+1, first+2 now leads back to first and would never end for a
             // reader that only follows the links.
             block(tm, first + 2, [&](TQUELDABlock& b) { b.SetNextNumber(first); });
         },
         "Recursive intra-block pointer in BLOB file for physical record # "},
        {"middle block too short",
         [&](TQUELDATableManager& tm, std::int32_t first) {
             // Only the last block of a chain may be partly filled, so 100 bytes in the middle one
             // is an error in itself, whatever the link says.
             block(tm, first + 1, [](TQUELDABlock& b) { b.SetLength(100); });
         },
         "Invalid block size in BLOB file for physical record # "},
        {"link past the file",
         [&](TQUELDATableManager& tm, std::int32_t first) {
             // The file holds one short memo and this chain of three, so block 999 lies far beyond
             // its end.
             block(tm, first, [](TQUELDABlock& b) { b.SetNextNumber(999); });
         },
         "Invalid intra-block pointer in BLOB file for physical record # "},
    };
    for (const TRepairBlobCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a newly made table, so block and record numbers are the same every
        // time. On the first pass there is nothing to delete, and remove() then just returns
        // false.
        std::filesystem::remove(dir.file("T1.dat"));
        std::filesystem::remove(dir.file("T1.idx"));
        std::filesystem::remove(dir.file("T1.blb"));
        CreateT1(true);
        Fill(1);
        {
            // Record 2 with a memo of three 494-byte payloads.
            TQUELDACursor cursor(link);
            cursor.SetTableName("T1");
            cursor.SetExclusive(true);
            cursor.OpenCursor();
            TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
            TQUELDARecordWriter writer(cursor);
            std::vector<std::uint8_t> record(cursor.RecordSize());
            writer.InitRecord(record.data());
            std::uint8_t value[4];
            rtl::PutLE<std::int32_t>(value, 4, 0, 2);
            writer.PutField(1, record.data(), value);
            writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>("Lang"));
            std::int32_t first = 0;
            // 1200 bytes in payloads of 494 make three blocks: 494 + 494 + 212. The cases rely on
            // these being numbered in a row from `first`, as they are in a file that has only been
            // appended to.
            tm.BlobFile().WriteValue(&cursor, 0, tm.GetNextBlobSignature(), std::string(1200, 'm'), first);
            const TQUELDAFieldDefinition* memo = cursor.GetPhysicalFieldDefinitionByPos(3);
            record[memo->Offset] = 1;
            rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 1u, first);
            rtl::PutLE<std::int32_t>(record.data(), record.size(), memo->Offset + 5u, tm.GetLastBlobSignature());
            writer.AppendRecord(record.data());
            cursor.CloseCursor();
        }
        // The table must verify before the damage, or the findings below could not be put down to
        // it.
        ASSERT_TRUE(Run(true));
        {
            TQUELDATableManager* tm = db.OpenTable("T1", "T1", true, false, false, false, false, false);
            c.damage(*tm, RepairMemoBlock(*tm, 2));
            tm->FlushBuffers(false, true, true, true, true);
            db.CloseTable(tm, false, false, false, false);
        }
        const auto damaged = TableFileBytes(dir, "T1");
        // A verify goes on along the chain as it is (a short block also
        // shifts the lengths expected after it, a cut chain falls short).
        EXPECT_FALSE(Run(true));
        ASSERT_FALSE(Findings().empty());
        // Only the first finding is compared, since one broken block can cause further lines. The
        // prefix ends in "# ", so the record number is joined directly.
        EXPECT_EQ(Findings().front(), c.finding + "2 (logical record ID of 2)");
        EXPECT_EQ(TableFileBytes(dir, "T1"), damaged);
        EXPECT_FALSE(Run(false));
        ASSERT_FALSE(Findings().empty());
        EXPECT_EQ(Findings().front(), c.finding + "2 (logical record ID of 2), error fixed");
        EXPECT_TRUE(Run(true));
        EXPECT_TRUE(Findings().empty()) << Findings().front();
    }
}

TEST_F(RepairVerify, RebuildsRecoverDeletedRecordsAndDropDuplicates)
{
    CreateT1(false);
    Fill(3);
    // Forced rebuild in a verify: the line, the result untouched.
    TQUELDARepairOptions force;
    force.ForceIndexRebuild = true;
    // A forced rebuild logs the index line in a verify but does not count as damage, hence true
    // together with a finding. In the repair below it leaves no finding at all.
    EXPECT_TRUE(Run(true, force));
    EXPECT_EQ(Findings(), (std::vector<std::string>{"Indexes do not match record data and are invalid"}));
    EXPECT_TRUE(Run(false, force));
    EXPECT_TRUE(Findings().empty());

    // Record 2 deleted, then brought back.
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        // Walks in physical order, so that the second read is physical record 2 whatever the
        // indexes say.
        cursor.SelectIndex(QUELDAPhysicalIndexPos);
        cursor.RefreshRangeAndFilters();
        cursor.SetToBegin();
        cursor.GetNextRecord(record.data());
        ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK);
        writer.DeleteRecord(record.data());
        cursor.CloseCursor();
    }
    // A deleted record is a normal state, so the verify finds nothing wrong.
    EXPECT_TRUE(Run(true));
    TQUELDARepairOptions recover;
    recover.RecoverDeletedRecords = true;
    // False because the stored count of 2 no longer fits once record 2 is back. Changing it counts
    // as a finding.
    EXPECT_FALSE(Run(false, recover));
    EXPECT_EQ(Findings(), (std::vector<std::string>{"Record count adjusted to reflect undeleted records"}));
    EXPECT_TRUE(Run(true));

    // Record 3 gets the name of record 1: the unique index ByName cannot take it.
    Damage(
        [](TQUELDATableManager& tm, std::int32_t, TQUELDARecord& rec) {
            const TQUELDAFieldDefinition* name = tm.DataFile().GetFieldDefinitionByPos(2);
            // Seven bytes are the six characters and the closing zero. The first byte of the
            // field's slot is skipped, as the text begins after it.
            std::memcpy(rec.BufferForChange() + name->Offset + 1, "Name 1", 7);
        },
        {3});
    EXPECT_FALSE(Run(false));
    const auto lines = Findings();
    // Searched for and not compared by position, because the changed record may cause other lines
    // before this one. Record 3 gives way and record 1 keeps the name.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Error rebuilding index keys for physical record # 3 (logical record ID of 3), "
                        "error fixed but physical record deleted"),
              lines.end());
    // Dropping record 3 leaves two records, so the stored count of 3 is now wrong. It is checked
    // last, after the rebuild has decided which records stay.
    EXPECT_EQ(lines.back(), "Invalid total record count of 3, error fixed");
    EXPECT_TRUE(Run(true));
    EXPECT_TRUE(Findings().empty()) << Findings().front();
}

TEST_F(RepairVerify, RefusesTablesOpenInTheSession)
{
    CreateT1(false);
    Fill(2);
    TQUELDACursor cursor(link);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    // The open cursor belongs to the same session, and even without exclusive use it blocks the
    // run. Once it is closed the same call succeeds.
    EXPECT_EQ(RaisedCode([&] { Run(true); }), QUELDA_TABLEOPEN);
    cursor.CloseCursor();
    EXPECT_TRUE(Run(true));
}


// Damage that opening the table detects (files cut short, header bytes
// overwritten) makes the opening fail; a repair mends the table from what is
// left, after which it opens and every record reads back. Damage found only
// later is mended the same way.
class RepairDamaged : public RepairVerify {
protected:
    // Enough records for the index file to lose 3000 bytes and the BLOB file 300 while their
    // headers stay whole. BeforeOrAfter also takes this as the full count.
    static constexpr int Records = 300;

    RepairDamaged()
    {
        CreateT1(true);
        Fill(Records);
        sound = TableFileBytes(dir, "T1");
    }

    // The table's files as they were, the one with `extension` damaged.
    void Lay(const std::string& extension, const std::function<void(std::string&)>& damage)
    {
        // Makes the session let go of tables it no longer uses, so that it does not go on working
        // with files replaced underneath it.
        db.CloseUnusedTables();
        const std::string extensions[] = {".dat", ".idx", ".blb"};
        for (std::size_t i = 0; i < 3; ++i) {
            // Works on a copy, so `sound` stays good for the next case. All three files are
            // written each time, which also clears away what an earlier repair left in them.
            std::string bytes = sound[i];
            if (extensions[i] == extension)
                damage(bytes);
            // The stream is a temporary that closes at the end of the statement, so the bytes are
            // in the file before anything opens it.
            std::ofstream(dir.file("T1" + extensions[i]), std::ios::binary | std::ios::trunc) << bytes;
        }
    }

    // The records the table gives on a walk.
    int ReadAll()
    {
        TQUELDACursor cursor(link);
        cursor.SetTableName("T1");
        cursor.OpenCursor();
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        int count = 0;
        // Any answer other than QUELDA_READOK ends the walk, so trouble on the way shows as a low
        // count. A table that does not open raises instead, which is why callers wrap this in
        // RaisedCode.
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK)
            ++count;
        cursor.CloseCursor();
        return count;
    }

    // "" when the table is as before (still damaged: it does not open and
    // its files are as laid) or as after (it opens with every record and
    // verifies), else what is wrong.
    std::string BeforeOrAfter(const std::vector<std::string>& damaged)
    {
        int count = 0;
        // An error code of 0 means nothing was raised. Otherwise `count` keeps its 0 and is not
        // looked at.
        const int opening = RaisedCode([&] { count = ReadAll(); });
        // The walk may leave the table open in the session, and a repair or verify refuses such a
        // table.
        db.CloseUnusedTables();
        if (opening != 0)
            return TableFileBytes(dir, "T1") == damaged ? "" : "the table does not open and its files changed";
        if (count != Records)
            return std::to_string(count) + " records";
        // This verify replaces the log, so lines of an earlier repair are gone once the method
        // returns.
        if (!Run(true))
            return "the table does not verify: " + (Findings().empty() ? std::string() : Findings().front());
        return "";
    }

    // In the order .dat, .idx, .blb. Lay pairs the entries with its extensions by position, and
    // the kill test takes the BLOB file as entry 2.
    std::vector<std::string> sound;
};

TEST_F(RepairDamaged, DamageThatOpeningDetectsIsMendedByTheRepair)
{
    struct TDamageCase {
        const char* Name;
        const char* Extension;
        std::function<void(std::string& bytes)> Damage;
        // False for cuts that opening does not notice. For these the test makes no claim about
        // reading before the repair.
        bool FoundAtOpening;
    };
    // The signature cases flip bits with 0x5A, so the byte changes whatever it held.
    const TDamageCase cases[] = {
        {"index file empty", ".idx", [](std::string& b) { b.clear(); }, true},
        {"index file cut in its header", ".idx", [](std::string& b) { b.resize(100); }, true},
        {"index file cut in its definitions", ".idx", [](std::string& b) { b.resize(1000); }, true},
        {"index file cut in its pages", ".idx", [](std::string& b) { b.resize(b.size() - 3000); }, false},
        {"index version overwritten", ".idx", [](std::string& b) { b[8] = 0x55; }, true},
        {"index signature overwritten", ".idx", [](std::string& b) { b[12] = static_cast<char>(b[12] ^ 0x5A); }, true},
        {"data version overwritten", ".dat", [](std::string& b) { b[8] = 0x55; }, true},
        {"data signature overwritten", ".dat", [](std::string& b) { b[20] = static_cast<char>(b[20] ^ 0x5A); }, true},
        {"BLOB version overwritten", ".blb", [](std::string& b) { b[8] = 0x55; }, true},
        {"BLOB file cut in its blocks", ".blb", [](std::string& b) { b.resize(b.size() - 300); }, false},
    };
    for (const TDamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Lay(c.Extension, c.Damage);
        if (c.FoundAtOpening) {
            EXPECT_NE(RaisedCode([&] { ReadAll(); }), 0) << "the damage is found at opening";
        }
        // Run's own result is dropped, since it is false for a table that needed mending. What
        // counts is that no error was raised.
        const int repairError = RaisedCode([&] { Run(false); });
        ASSERT_EQ(repairError, 0) << (log.empty() ? std::string() : log.back());
        int count = 0;
        ASSERT_EQ(RaisedCode([&] { count = ReadAll(); }), 0);
        EXPECT_EQ(count, Records);
        EXPECT_TRUE(Run(true)) << (Findings().empty() ? std::string() : Findings().front());
    }
}

// The repair of a table that does not open, killed at each sampled write or
// with each kind of file call failed once: the table is as before (damaged,
// its files untouched) or mended, and a failure is reported.
TEST_F(RepairDamaged, ARepairOfADamagedTableKilledOrFailedLeavesItBeforeOrAfter)
{
    const auto lay = [&] {
        Lay(".idx", [](std::string& b) { b.resize(100); });
        // Lay damages one file and writes the other two sound, so the second damage has to follow
        // it, made from the saved BLOB bytes.
        std::string blob = sound[2];
        blob[8] = 0x55;
        std::ofstream(dir.file("T1.blb"), std::ios::binary | std::ios::trunc) << blob;
    };
    lay();
    const std::vector<std::string> damaged = TableFileBytes(dir, "T1");
    int writes = 0;
    {
        // With 0 and no callback this only counts the writes of an undisturbed repair, which gives
        // the range of kill points.
        WriteKillPoint counter(DefaultFileSystem(), 0, nullptr);
        ScopedFileSystem scope(counter);
        Run(false);
        writes = counter.Writes();
    }
    // Without writes the loop below would have no rounds and the test would pass without testing
    // anything.
    ASSERT_GT(writes, 0);
    ASSERT_EQ(BeforeOrAfter(damaged), "");
    // If 8 samples are asked for, 100 writes give a step of 12 and kills at 1, 13 and so on up to
    // 97. With 5 writes the division gives 0, and the minimum of 1 then tries each write.
    const int step = std::max(1, writes / LongRunCount(8, writes));
    for (int nth = 1; nth <= writes; nth += step) {
        SCOPED_TRACE("killed at write " + std::to_string(nth) + " of " + std::to_string(writes));
        lay();
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            auto child = NewStorageSession();
            TQUELDADatabaseManager& childDb = OpenFolder(*child, dir.path());
            TQUELDACursorDatabaseLink childLink(childDb);
            // Put in place after the folder is opened, so that writes are counted from the start
            // of the repair, as in the counting run above.
            WriteKillPoint point(DefaultFileSystem(), nth, reached);
            ScopedFileSystem scope(point);
            RepairTable(childLink, "T1", {});
        });
        EXPECT_TRUE(killed);
        EXPECT_EQ(BeforeOrAfter(damaged), "");
    }
    using Op = FaultInjectingFileSystem::Operation;
    const std::pair<const char*, Op> operations[] = {
        {"Open", Op::Open},   {"Create", Op::Create},     {"Read", Op::Read},         {"Write", Op::Write},
        {"Size", Op::Size},   {"Truncate", Op::Truncate}, {"Flush", Op::Flush},       {"Delete", Op::Delete},
        {"Rename", Op::Rename}, {"SyncFolder", Op::SyncFolder},
    };
    for (const auto& [name, op] : operations) {
        lay();
        int calls = 0;
        {
            FaultInjectingFileSystem counting(DefaultFileSystem());
            ScopedFileSystem scope(counting);
            Run(false);
            calls = counting.Calls(op);
        }
        // With 10 calls and 3 samples the step is 3, so calls 1, 4, 7 and 10 are failed.
        const int every = std::max(1, calls / LongRunCount(3, calls));
        for (int nth = 1; nth <= calls; nth += every) {
            SCOPED_TRACE(std::string(name) + " call " + std::to_string(nth) + " of " + std::to_string(calls) +
                         " failed");
            // The counting run and each earlier round may have mended the table, so the damage is
            // laid again first.
            lay();
            bool failed = false;
            {
                FaultInjectingFileSystem failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailCall(op, nth, EIO);
                failed = RaisedCode([&] { Run(false); }) != 0;
            }
            // Checked after the failing file system is out of scope, so the check itself runs on
            // the real one.
            const std::string state = BeforeOrAfter(damaged);
            EXPECT_EQ(state, "") << (failed ? "reported as failed" : "reported as done");
            // BeforeOrAfter also accepts a table that is still damaged. That is right only for a
            // reported failure, so a repair that claims success must also leave a table that
            // opens.
            if (!failed) {
                EXPECT_EQ(RaisedCode([&] { ReadAll(); }), 0) << "a repair reported as done mends the table";
            }
        }
    }
}

} // namespace
} // namespace kvx::test
