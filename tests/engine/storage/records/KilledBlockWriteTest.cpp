// Record-block and BLOB writes killed in the middle: a child process on the
// shared Notes table adds, updates or deletes a record through a record
// block, or rewrites a memo through the cursor, and is killed with SIGKILL
// at its nth file write (every write of the operation in turn). A fresh
// open must find the table valid and holding the records from before the
// operation or from after it, never a mixture.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/records/RecordBlocks.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace kvx::test {
namespace {

// ID -> memo of the Notes table.
using TKilledBlockRows = std::map<std::int32_t, std::string>;

// A file system that reaches its stopping point at its nth write.
class StopAtNthWrite : public FileSystemWrapper {
public:
    StopAtNthWrite(FileSystem& inner, int nth, std::function<void()> reached)
        : FileSystemWrapper(inner), FRemaining(nth), FReached(std::move(reached))
    {
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (--FRemaining == 0)
            FReached();
        return FileSystemWrapper::WriteAt(h, buffer, count, offset);
    }

private:
    int FRemaining;
    std::function<void()> FReached;
};

enum class TKilledBlockKind { BlockAdd, BlockUpdate, BlockDelete, MemoRewrite };

class KilledBlockWrites : public NotesTable {
protected:
    // The table before each operation: IDs 1-3 with memos of several
    // blocks, kept as files to be put back.
    void SetUpBase()
    {
        NotesOptions options;
        options.UniqueID = true;
        options.Exclusive = false;
        Create(options);
        for (std::int32_t id = 1; id <= 3; ++id)
            Add(id, "N" + std::to_string(id), Memo(id, 0));
        cursor.CloseCursor();
        db.CloseUnusedTables();
        Copy(dir.path(), base.path());
    }
    static std::string Memo(std::int32_t id, int version)
    {
        return std::string(static_cast<std::size_t>(700 + id * 311 + version * 97), static_cast<char>('a' + id + version));
    }
    // The table's files (and a journal or swap note left beside them) of
    // one folder replaced by those of another; the session's own files stay.
    static void Copy(const std::string& from, const std::string& to)
    {
        const auto ofTheTable = [](const std::filesystem::path& p) {
            const std::string name = p.filename().string();
            return name.rfind("Notes.", 0) == 0 || p.extension() == ".swn";
        };
        for (const auto& entry : std::filesystem::directory_iterator(to))
            if (ofTheTable(entry.path()))
                std::filesystem::remove_all(entry.path());
        for (const auto& entry : std::filesystem::directory_iterator(from))
            if (ofTheTable(entry.path()))
                std::filesystem::copy(entry.path(), to + "/" + entry.path().filename().string());
    }
    void RestoreBase()
    {
        db.CloseUnusedTables();
        Copy(base.path(), dir.path());
    }
    static TKilledBlockRows Expected(TKilledBlockKind kind, bool done)
    {
        TKilledBlockRows rows{{1, Memo(1, 0)}, {2, Memo(2, 0)}, {3, Memo(3, 0)}};
        if (!done)
            return rows;
        switch (kind) {
        case TKilledBlockKind::BlockAdd:
            rows[4] = Memo(4, 0);
            break;
        case TKilledBlockKind::BlockUpdate:
            rows[2] = Memo(2, 1);
            break;
        case TKilledBlockKind::BlockDelete:
            rows.erase(2);
            break;
        case TKilledBlockKind::MemoRewrite:
            rows[3] = Memo(3, 2);
            break;
        }
        return rows;
    }

    static std::int32_t IdOn(TQUELDACursor& c, const std::uint8_t* record)
    {
        return rtl::GetLE<std::int32_t>(record + c.GetFieldDefinition(NotesID)->Offset + 1, 4, 0);
    }
    static std::vector<std::uint8_t> StandOn(TQUELDACursor& c, std::int32_t id)
    {
        std::vector<std::uint8_t> record(c.RecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == QUELDA_READOK)
            if (IdOn(c, record.data()) == id)
                return record;
        ADD_FAILURE() << "no record with ID " << id;
        return record;
    }

    // Runs the operation on a cursor of a session of its own; `during`
    // wraps the writing call itself (the file system it runs under).
    void RunOperation(TKilledBlockKind kind, const std::function<void(const std::function<void()>&)>& during)
    {
        auto other = OpenOtherUser();
        TQUELDACursor& c = *other->cursor;
        TQUELDARecordWriter& w = *other->writer;
        TQUELDARecordBlocks blocks(c, w);
        std::vector<std::uint8_t> record(c.RecordSize());
        std::vector<std::uint8_t> bookmark(c.BookmarkSize());
        std::int32_t done = 0;
        switch (kind) {
        case TKilledBlockKind::BlockAdd: {
            w.InitRecord(record.data());
            const auto params = NotesBlockParams(c, blocks, 4, Memo(4, 0));
            during([&] { blocks.AddRecordBlock(done, params.data(), record.data(), bookmark.data()); });
            break;
        }
        case TKilledBlockKind::BlockUpdate: {
            record = StandOn(c, 2);
            c.GetBookmark(bookmark.data());
            const auto params = NotesBlockParams(c, blocks, 2, Memo(2, 1));
            during([&] { blocks.UpdateRecordBlock(done, params.data(), record.data(), bookmark.data()); });
            break;
        }
        case TKilledBlockKind::BlockDelete:
            record = StandOn(c, 2);
            c.GetBookmark(bookmark.data());
            during([&] { blocks.DeleteRecordBlock(1, done, record.data(), bookmark.data()); });
            break;
        case TKilledBlockKind::MemoRewrite:
            record = StandOn(c, 3);
            c.GetCurrentRecord(record.data(), true);
            PutNote(record.data(), Memo(3, 2), &c);
            during([&] { w.ModifyRecord(record.data()); });
            c.CancelAllBlobs(record.data());
            done = 1;
            break;
        }
        ASSERT_EQ(done, 1) << "slot status " << int(record[0]) << " code " << rtl::GetLE<std::int32_t>(record.data(), 5, 1);
    }

    // The table as a fresh session finds it; faults into `fault`.
    TKilledBlockRows Found(std::string& fault)
    {
        TKilledBlockRows rows;
        try {
            auto other = OpenOtherUser();
            TQUELDACursor& c = *other->cursor;
            std::vector<std::uint8_t> record(c.RecordSize());
            c.SetToBegin();
            while (c.GetNextRecord(record.data()) == QUELDA_READOK) {
                const std::int32_t id = IdOn(c, record.data());
                if (!rows.emplace(id, Note(record.data(), &c)).second)
                    fault += "ID " + std::to_string(id) + " twice; ";
            }
            TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(c.TableManager())->Table();
            if (tm.RecordCount() != static_cast<std::int32_t>(rows.size()))
                fault += "record count " + std::to_string(tm.RecordCount()) + "; ";
            TLogCursor log;
            bool dataValid = false, indexValid = false, blobValid = false;
            tm.RepairHeaders(&log, true, dataValid, indexValid, blobValid);
            if (!dataValid || !indexValid || !blobValid)
                for (const std::string& line : log.lines)
                    fault += "verify: " + line + "; ";
        } catch (const EQUELDAEngineError& e) {
            fault += std::string("engine error ") + e.what();
        }
        return rows;
    }

    TempDir base;
};

TEST_F(KilledBlockWrites, EveryWriteOfABlockOrMemoOperationKilledLeavesBeforeOrAfter)
{
    SetUpBase();
    const struct {
        const char* Name;
        TKilledBlockKind Kind;
    } cases[] = {{"block add", TKilledBlockKind::BlockAdd},
                 {"block update", TKilledBlockKind::BlockUpdate},
                 {"block delete", TKilledBlockKind::BlockDelete},
                 {"memo rewrite", TKilledBlockKind::MemoRewrite}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The operation's own writes, counted in this process.
        RestoreBase();
        int writes = 0;
        RunOperation(c.Kind, [&](const std::function<void()>& write) {
            FaultInjectingFileSystem counting(DefaultFileSystem());
            ScopedFileSystem active(counting);
            write();
            writes = counting.Calls(FaultInjectingFileSystem::Operation::Write);
        });
        std::string fault;
        EXPECT_EQ(Found(fault), Expected(c.Kind, true));
        EXPECT_EQ(fault, "");
        ASSERT_GT(writes, 2);
        for (int nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE("killed at write " + std::to_string(nth) + " of " + std::to_string(writes));
            RestoreBase();
            const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
                RunOperation(c.Kind, [&](const std::function<void()>& write) {
                    StopAtNthWrite stopping(DefaultFileSystem(), nth, reached);
                    ScopedFileSystem active(stopping);
                    write();
                });
            });
            ASSERT_TRUE(killed);
            fault.clear();
            const TKilledBlockRows found = Found(fault);
            EXPECT_EQ(fault, "");
            EXPECT_TRUE(found == Expected(c.Kind, false) || found == Expected(c.Kind, true)) << found.size() << " records";
        }
        // The table found takes further writes.
        auto other = OpenOtherUser();
        std::vector<std::uint8_t> record(other->cursor->RecordSize());
        other->writer->InitRecord(record.data());
        const std::int32_t id = 100;
        other->writer->PutField(NotesID, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
        other->writer->AppendRecord(record.data());
    }
}

} // namespace
} // namespace kvx::test
