// Whole-table operations over real database folders: creation with its size
// rules, closed-table headers, BLOB space, the progress rule and the swap of
// a rewritten table that never loses the old one.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/maintenance/TableSwap.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

// Exercises whole-table operations against real files in a temporary folder. Tables are made
// through the engine and closed, because the closed-table functions then work from the files
// alone, and results are read back through a header, raw file bytes or the error raised. The first
// fixture holds the folder, the session and the database opened on it. The swap fixture builds on
// it with two tables of different content, so that file bytes tell which table ended up under
// which name. The progress rule is tested without a database.
class TableOperations : public ::testing::Test {
protected:
    TableOperations() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())) {}

    // Creates T1 (ID, Name) or with a memo, closed.
    void CreateT1(TQUELDATableOptions options = {}, bool overwrite = false, bool memo = false)
    {
        auto fields = T1Fields();
        if (memo) {
            fields.push_back(Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO));
            // T1Fields supplies ID and Name, so the memo is field 3. The BLOB space test fetches
            // it by that position.
            fields.back().FieldNum = 3;
        }
        TQUELDAIndexSlotArray indexes{};
        TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, overwrite, fields, 0, indexes);
        lastOptions = options;
        // CreateTableFiles hands back an open manager. It is closed here so that callers can read,
        // delete, rename or reopen T1 by name.
        db.CloseTable(&tm, false, false, false, false);
    }

    // Declaration order matters: the folder must exist before db is opened on its path, and db is
    // obtained from the session. Destruction runs in reverse, so the session is gone before the
    // folder object.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDATableOptions lastOptions;
};

// 1020 is rounded up and stored as 1024, while 1016 is already a multiple of eight, stays as it is
// and is refused. 60 becomes 64 in the same way for BLOB blocks. 16385 and 65537 lie past the
// upper ends.
TEST_F(TableOperations, CreateRoundsSizesToMultiplesOfEightWithinTheirLimits)
{
    struct Case {
        std::int32_t pageSize;
        std::int32_t blockSize;
        int code;
        std::int32_t storedPage;
        std::int32_t storedBlock;
    } cases[] = {
        {1020, 512, 0, 1024, 512},
        {16385, 512, QUELDA_INDEXLIMIT, 0, 0},
        {4096, 60, 0, 4096, 64},
        {4096, 65537, QUELDA_BLOBLIMIT, 0, 0},
        {1016, 512, QUELDA_INDEXLIMIT, 0, 0},
    };
    for (const Case& c : cases) {
        TQUELDATableOptions options;
        options.IndexPageSize = c.pageSize;
        options.BlobBlockSize = c.blockSize;
        // Overwriting is on because an earlier case may have left T1 in the folder. An expected
        // code of 0 stands for a creation that raises nothing.
        EXPECT_EQ(RaisedCode([&] { CreateT1(options, true); }), c.code) << c.pageSize << " " << c.blockSize;
        if (c.code != 0) {
            continue;
        }
        TQUELDADataHeader header;
        std::string password;
        // The sizes are read from the closed file, which shows that the rounded values were stored
        // and not just accepted.
        ReadClosedDataHeader(db, "T1", header, password);
        EXPECT_EQ(header.IndexPageSize, c.storedPage);
        EXPECT_EQ(header.BlobBlockSize, c.storedBlock);
    }
}

TEST_F(TableOperations, ExistingTableIsRefusedUnlessOverwritten)
{
    CreateT1();
    EXPECT_EQ(RaisedText([&] { CreateT1(); }), "QUELDA Engine Error # 13060 The table 'T1' already exists");
    TQUELDATableOptions options;
    // The description is the mark that tells the second table from the first once the header is
    // read back.
    options.Description = "Zweite";
    CreateT1(options, true);
    TQUELDADataHeader header;
    std::string password;
    ReadClosedDataHeader(db, "T1", header, password);
    EXPECT_EQ(header.Description, "Zweite");
}

TEST_F(TableOperations, ClosedHeaderRefusesForeignFilesAndUnknownPasswords)
{
    CreateT1();
    const std::string data = dir.file("T1.dat");
    // Each case starts from these intact bytes and changes a single one, so the error can come
    // only from that byte.
    const std::string good = readFile(data);
    struct Case {
        std::size_t offset;
        char byte;
        int code;
    } cases[] = {
        {8, 7, QUELDA_BADSIGNATURE},   // version 7
        {9, 'x', QUELDA_BADSIGNATURE}, // signature
    };
    for (const Case& c : cases) {
        std::string bad = good;
        bad[c.offset] = c.byte;
        writeFile(data, bad);
        TQUELDADataHeader header;
        std::string password;
        EXPECT_EQ(RaisedCode([&] { ReadClosedDataHeader(db, "T1", header, password); }), c.code);
        // Deleting has to check the header as well: the same code is raised and the data file is
        // still there afterwards.
        EXPECT_EQ(RaisedCode([&] { DeleteClosedTable(db, "T1"); }), c.code);
        EXPECT_TRUE(std::filesystem::exists(data));
    }
    writeFile(data, good);

    CreateKundenTable(db, "Geheim", false, "Sesam");
    // The session must not know the password for the next two calls to be refused. Once Sesam is
    // added, the same read and the same rename succeed, and the read hands back the password that
    // fitted.
    session->DeleteAllPasswords();
    TQUELDADataHeader header;
    std::string password;
    EXPECT_EQ(RaisedCode([&] { ReadClosedDataHeader(db, "Geheim", header, password); }),
              QUELDA_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(RaisedCode([&] { RenameClosedTable(db, "Geheim", "Offen"); }), QUELDA_NOTSUFFTABLERIGHTS);
    session->AddPassword("Sesam");
    ReadClosedDataHeader(db, "Geheim", header, password);
    EXPECT_EQ(password, "Sesam");
    RenameClosedTable(db, "Geheim", "Offen");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Offen.dat")));
}

TEST_F(TableOperations, BlobSpaceCountsWholeBlocksOfValuesAndFreeBlocks)
{
    CreateT1({}, false, false);
    {
        TQUELDATableManager* tm = db.OpenTable("T1", {}, true, false, false, false, false, true);
        EXPECT_EQ(GetBlobSpaceUsed(*tm), 0);
        db.CloseTable(tm, false, false, false, false);
    }
    // CreateT1 is called without overwriting below, so the table without a memo has to go first.
    db.DeleteTable("T1");
    CreateT1({}, false, true);
    TQUELDATableManager* tm = db.OpenTable("T1", {}, true, false, false, false, false, true);
    // Writes the value first, because the record needs the block number that comes back in first.
    // The memo field then gets a byte of 1 followed by that number as four little-endian bytes.
    // The number is returned so that the value can be freed later.
    const auto put = [&](std::size_t length) {
        std::int32_t first = 0;
        tm->BlobFile().WriteValue(nullptr, 0, tm->GetNextBlobSignature(), std::string(length, 'x'), first);
        TQUELDARecord* record = nullptr;
        tm->DataFile().AllocateRecord(nullptr, record);
        const TQUELDAFieldDefinition* memo = tm->DataFile().GetFieldDefinitionByPos(3);
        record->BufferForChange()[memo->Offset] = 1;
        rtl::PutLE<std::int32_t>(record->BufferForChange(), record->Size(), memo->Offset + 1u, first);
        record->SetIsDirty(true);
        tm->IncRecordCount();
        tm->PutRecord(record);
        return first;
    };
    put(1000);
    // 1536 is three blocks of 512, although 1000 bytes would fit in two bare ones. The next value,
    // 100 bytes long, adds one whole block.
    EXPECT_EQ(GetBlobSpaceUsed(*tm), 1536);
    const std::int32_t second = put(100);
    EXPECT_EQ(GetBlobSpaceUsed(*tm), 1536 + 512);
    // A freed value counts once, through the free chain.
    tm->BlobFile().FreeValue(nullptr, second);
    // The record still names the freed block, so that block can be reached both from the record
    // and from the free chain. Counting it twice would give 2560 instead of 2048.
    EXPECT_EQ(GetBlobSpaceUsed(*tm), 1536 + 512);
    tm->FlushBuffers(false, true, true, true, false);
    db.CloseTable(tm, false, false, false, false);
}

// Percentages are cut, not rounded: one of three gives 33 and two give 66. With a step of 5 and
// two items the reports are 50 and 100, as values in between are not made up.
TEST(ProgressRule, ReportsEachStepAndOneHundredOnce)
{
    struct Case {
        std::uint16_t step;
        std::int64_t total;
        std::vector<std::uint16_t> reports;
    } cases[] = {
        {20, 10, {20, 40, 60, 80, 100}},
        {30, 3, {33, 66, 100}},
        {50, 0, {100}},
        {100, 7, {100}},
        {5, 2, {50, 100}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> reports;
        TQUELDAProgressRule rule(c.step, [&](std::uint16_t p) { reports.push_back(p); });
        for (std::int64_t n = 1; n <= c.total; ++n)
            rule.Step(n, c.total);
        // With a total of 0 the loop does not run and the single 100 comes from here. Where the
        // last step has already reported 100, this call must not repeat it.
        rule.Finish();
        EXPECT_EQ(reports, c.reports) << c.step << "/" << c.total;
    }
}

class TableSwap : public TableOperations {
protected:
    void SetUp() override
    {
        CreateKundenTable(db, "T1", false);
        CreateKundenTable(db, "Neu", false);
        TQUELDATableManager* tm = db.OpenTable("Neu", {}, true, false, false, false, false, true);
        // The extra record makes the two data files differ. Without it, the comparisons in the
        // tests could not tell a swapped table from an untouched one.
        AppendRecord(*tm, 42);
        db.CloseTable(tm, false, false, false, false);
        oldData = readFile(dir.file("T1.dat"));
        newData = readFile(dir.file("Neu.dat"));
        ASSERT_NE(oldData, newData);
    }

    std::string oldData;
    std::string newData;
};

TEST_F(TableSwap, OldFilesStayAsBackupsOrGoOnlyAfterTheNewAreInPlace)
{
    // The last argument decides about the old files: false keeps them under the backup names, true
    // removes them after the swap.
    SwapInRewrittenTable(db, "T1", db, "Neu", false);
    EXPECT_TRUE(readFile(dir.file("T1.dat")) == newData);
    EXPECT_TRUE(readFile(dir.file("T1.dbk")) == oldData);
    EXPECT_TRUE(std::filesystem::exists(dir.file("T1.ibk")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Neu.dat")));

    CreateKundenTable(db, "Neu", false);
    // This Neu has no added record, so its bytes differ from the data that T1 holds since the
    // first swap.
    const std::string third = readFile(dir.file("Neu.dat"));
    SwapInRewrittenTable(db, "T1", db, "Neu", true);
    EXPECT_TRUE(readFile(dir.file("T1.dat")) == third);
    EXPECT_TRUE(readFile(dir.file("T1.dbk")) == oldData);  // an earlier backup is left alone
    std::size_t files = 0;
    // Lock and shared memory files are left out of the count. The remaining total shows that the
    // swap leaves no helper names behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().extension() != ".lck" && entry.path().extension() != ".shm" ? 1 : 0;
    EXPECT_EQ(files, 4u);  // T1.dat, T1.idx, T1.dbk, T1.ibk
}

TEST_F(TableSwap, AFailedStepPutsEveryFileBack)
{
    // The index backup name is taken by a folder that cannot be replaced.
    std::filesystem::create_directories(dir.file("T1.ibk") + "/voll");
    // T1.ibk is now a folder with content, so the old index cannot be moved to that name. The
    // index bytes are kept to prove that T1.idx comes through unchanged.
    const std::string oldIndex = readFile(dir.file("T1.idx"));
    EXPECT_NE(RaisedCode([&] { SwapInRewrittenTable(db, "T1", db, "Neu", false); }), 0);
    EXPECT_TRUE(readFile(dir.file("T1.dat")) == oldData);
    EXPECT_TRUE(readFile(dir.file("T1.idx")) == oldIndex);
    EXPECT_TRUE(readFile(dir.file("Neu.dat")) == newData);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Neu.idx")));
    // A data file already moved to its backup name must have been moved back, not copied, so no
    // T1.dbk may remain.
    EXPECT_FALSE(std::filesystem::exists(dir.file("T1.dbk")));
}

} // namespace
} // namespace kvx::test
