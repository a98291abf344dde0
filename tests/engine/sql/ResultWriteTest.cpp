// Writing a large sorted result: a statement's own result table keeps its
// files in memory up to the temporary-table bound; a result that reads
// every row of its one table and cannot stay within the bound writes its
// records to the disk from the first one, in runs of the table's write
// size. The result's records are the same, byte for byte and in the same
// order, whether its files stay in memory, are on the disk from the start,
// move there while the rows arrive or go there before the first row; a
// failed write is reported and leaves no file behind.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/sql/SelectFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/WriteKillPoint.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace kvx::test {
namespace {

constexpr std::int32_t kWriteLocale = 1031;
constexpr int kWriteRows = 1200;
constexpr std::int64_t kWriteInMemory = 64LL * 1024 * 1024;
// Below the wide table's rows (about 600 KiB of records), above what the
// narrow results and the filtered ones need before they pass it.
constexpr std::int64_t kWriteSmallBound = 160 * 1024;

const char* const kWriteTowns[] = {"Zürich", "Straße", "NULL",  "aachen", "Strasse", "Ärzen",   "Aachen",
                                   "öd",     "Öhringen", "",   "Müller", "Muller",  "MÜLLER",  "Köln",
                                   "koeln",  "Zell",   "zell",  "Ühlingen"};

// A file system that counts the writes into files of one extension, and
// the bytes they carry.
class RunWriteCounter : public FileSystemWrapper {
public:
    RunWriteCounter(FileSystem& inner, std::string extension) : FileSystemWrapper(inner), extension_(std::move(extension)) {}
    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    {
        return Note(inner().Open(name, readOnly, exclusive), name);
    }
    OSFileHandle Create(const std::string& name) override { return Note(inner().Create(name), name); }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        {
            std::lock_guard lock(mutex_);
            if (counted_[h]) {
                ++calls;
                bytes += count;
            }
        }
        return inner().WriteAt(h, buffer, count, offset);
    }
    std::int64_t calls = 0;
    std::int64_t bytes = 0;

private:
    OSFileHandle Note(OSFileHandle h, const std::string& name)
    {
        std::lock_guard lock(mutex_);
        counted_[h] = name.size() >= extension_.size() &&
                      name.compare(name.size() - extension_.size(), extension_.size(), extension_) == 0;
        return h;
    }

    std::string extension_;
    std::mutex mutex_;
    std::map<OSFileHandle, bool> counted_;
};

// A result as it is stored: per row in the result's order its record's
// bytes (header, hash and BLOB references included) and its values as
// texts (the BLOBs' contents read from the result's own BLOB file).
struct WrittenResult {
    std::vector<std::string> Records;
    std::vector<SelectRow> Rows;
    bool operator==(const WrittenResult&) const = default;
};

class ResultWrite : public PrivateResultTest {
protected:
    void SetUp() override
    {
        PrivateResultTest::SetUp();
        const std::vector<SelectColumn> columns{{"k", QUELDA_TYPE_INTEGER, 0, true},
                                                {"ort", QUELDA_TYPE_STRING, 30},
                                                {"z", QUELDA_TYPE_INTEGER},
                                                {"name", QUELDA_TYPE_STRING, 400},
                                                {"notiz", QUELDA_TYPE_BLOB, 0, false, 22},
                                                {"bild", QUELDA_TYPE_BLOB}};
        std::vector<SelectRow> rows;
        const int towns = static_cast<int>(std::size(kWriteTowns));
        for (int k = 0; k < kWriteRows; ++k) {
            const std::string z = k % 13 == 5 ? "NULL" : std::to_string((k * 37) % 11 - 5);
            const std::string note =
                k % 4 == 0 ? "NULL" : rtl::Utf8ToWin1252("Notiz über ") + std::to_string(k) + std::string(k % 700, 'n');
            const std::string picture = k % 3 == 0 ? "NULL" : std::string(50 + k % 3000, static_cast<char>('A' + k % 26));
            rows.push_back({std::to_string(k), rtl::Utf8ToWin1252(kWriteTowns[(k * 7) % towns]), z,
                            "Name " + std::to_string((k * 7919) % 500) + std::string(k % 300, '.'), note, picture});
        }
        MakeTable("W", columns, rows, kWriteLocale);
        MakeTable("E", columns, {}, kWriteLocale);
    }
    WrittenResult Stored(const std::string& sql)
    {
        WrittenResult stored;
        last_ = Prepare(sql);
        TQUELDACursor* result = nullptr;
        std::string plan;
        last_->ExecuteStatement(result, 0, {}, {}, false, plan);
        if (result == nullptr)
            return stored;
        std::vector<std::uint8_t> record(result->RecordSize() + 1u);
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            stored.Records.emplace_back(reinterpret_cast<const char*>(record.data()), result->RecordSize());
            stored.Rows.push_back(RecordRow(*result, record.data()));
        }
        EXPECT_EQ(result->RecordCount(), static_cast<std::int32_t>(stored.Rows.size()));
        return stored;
    }
};

const IntoCase kWriteCases[] = {
    {"SELECT *", "FROM W ORDER BY ort"},
    {"SELECT *", "FROM W ORDER BY ort DESC, z"},
    {"SELECT k, ort, z, name", "FROM W ORDER BY z DESC, ort"},
    {"SELECT name, notiz, bild, ort, k", "FROM W ORDER BY name DESC, k"},
    {"SELECT bild, notiz, z, k", "FROM W ORDER BY z, k"},
    {"SELECT *", "FROM W WHERE z > 0 ORDER BY ort, k DESC"},
    {"SELECT k, ort", "FROM W ORDER BY ort"},
    {"SELECT *", "FROM E ORDER BY ort"},
};

TEST_F(ResultWrite, ResultRecordsAreTheSameWhereverTheFilesAre)
{
    int named = 0;
    for (const IntoCase& c : kWriteCases) {
        const std::string own = c.Own();
        SCOPED_TRACE(own);
        // On the disk from the start: the files as the table writes them
        // through its cache, nothing held in memory.
        SetBound(0);
        const WrittenResult onDisk = Stored(own);
        last_.reset();
        SetBound(kWriteInMemory);
        EXPECT_EQ(Stored(own), onDisk) << "in memory";
        last_.reset();
        SetBound(kWriteSmallBound);
        EXPECT_EQ(Stored(own), onDisk) << "beyond a small bound";
        last_.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "the result's files go with it";
        // The same rows in the same order as a named result, which takes
        // every key into its index as its row is written.
        const std::string into = c.Into(++named);
        EXPECT_EQ(Rows(into), onDisk.Rows);
        last_.reset();
        if (std::string(c.Rest).find("FROM E") == std::string::npos) {
            EXPECT_FALSE(onDisk.Rows.empty());
        } else {
            EXPECT_TRUE(onDisk.Rows.empty());
        }
    }
}

TEST_F(ResultWrite, ALargeResultIsWrittenInLargeRuns)
{
    // Every row of the table into a result that cannot stay in memory: its
    // records go to the disk in runs of the write size, not one record (or
    // one small cache's worth) per call.
    const std::string sql = "SELECT * FROM W ORDER BY ort";
    SetBound(kWriteInMemory);
    const WrittenResult expected = Stored(sql);
    last_.reset();
    ASSERT_EQ(expected.Rows.size(), static_cast<std::size_t>(kWriteRows));
    const std::int64_t recordBytes = static_cast<std::int64_t>(expected.Records.front().size()) * kWriteRows;
    SetBound(kWriteSmallBound);
    for (std::int32_t run : {128 * 1024, 64 * 1024}) {
        SCOPED_TRACE(run);
        GetEngineManager().Settings().TempTableWriteRun = run;
        RunWriteCounter counter(DefaultFileSystem(), GetEngineManager().Settings().DataTempExtension);
        {
            ScopedFileSystem scope(counter);
            EXPECT_EQ(Stored(sql), expected);
            last_.reset();
        }
        // Every record at most once, plus the header (no copy of a part
        // held in memory first); what the cache holds at the end need not
        // be written before the result is dropped.
        EXPECT_GE(counter.bytes, recordBytes - run);
        EXPECT_LT(counter.bytes, recordBytes + 64 * 1024);
        // Runs of the write size, or the sorted rows' blocks of at least
        // 64 KiB: a few calls, where one record per call would be 1,200
        // and the plain data cache's 32 KiB runs about 18.
        EXPECT_LE(counter.calls, recordBytes / std::min<std::int64_t>(run, 64 * 1024) + 4) << counter.bytes;
    }
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

TEST_F(ResultWrite, AFailedWriteOfTheResultIsReportedAndLeavesNothing)
{
    using Op = FaultInjectingFileSystem::Operation;
    for (const char* sql : {"SELECT * FROM W ORDER BY ort DESC", "SELECT * FROM W WHERE z > 0 ORDER BY name"}) {
        SCOPED_TRACE(sql);
        SetBound(0);
        const WrittenResult expected = Stored(sql);
        last_.reset();
        SetBound(kWriteSmallBound);
        int failures = 0;
        for (Op op : {Op::Create, Op::Write}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(static_cast<int>(op));
                SCOPED_TRACE(nth);
                FaultInjectingFileSystem faults(DefaultFileSystem());
                bool failed = false;
                {
                    ScopedFileSystem scope(faults);
                    faults.FailCall(op, nth);
                    WrittenResult stored;
                    const RaisedError error = Raised([&] { stored = Stored(sql); });
                    failed = faults.Calls(op) >= nth;
                    if (error.Code != 0) {
                        ++failures;
                        EXPECT_TRUE(failed) << "an error only where a call failed: " << error.Text;
                    } else {
                        EXPECT_EQ(stored, expected) << "no error: the whole result";
                    }
                    last_.reset();
                }
                EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << "no part of a result stays behind";
                if (!failed)
                    break;
            }
        }
        EXPECT_GT(failures, 1);
        EXPECT_EQ(Stored(sql), expected) << "the statement runs again once the writes work";
        last_.reset();
    }
}

TEST_F(ResultWrite, AChildKilledWhileWritingALargeResultLeavesTheTableAndTheNextResultWhole)
{
    const std::string sql = "SELECT * FROM W ORDER BY ort DESC";
    SetBound(0);
    const WrittenResult expected = Stored(sql);
    last_.reset();
    SetBound(kWriteSmallBound);
    GetEngineManager().Settings().TempTableWriteRun = 64 * 1024;
    for (int nth : {1, 2, 5}) {
        SCOPED_TRACE(nth);
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            WriteKillPoint kill(DefaultFileSystem(), nth, reached);
            ScopedFileSystem scope(kill);
            Stored(sql);
        });
        EXPECT_TRUE(killed);
        // The child's half-written result is a file of its own name; the
        // next statement takes another and writes its result whole.
        EXPECT_EQ(Stored(sql), expected);
        last_.reset();
    }
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM W"), (std::vector<SelectRow>{{std::to_string(kWriteRows)}}));
}

} // namespace
} // namespace kvx::test
