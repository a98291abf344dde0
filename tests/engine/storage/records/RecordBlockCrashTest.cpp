// Writers of record blocks and of BLOB values killed at random moments: a
// child process adds, updates and deletes records through record blocks
// and rewrites memos through the cursor, reporting each finished write; it
// is killed with SIGKILL. A fresh open must find the table valid, every
// index in step with the records, every memo readable, and the state after
// the last reported write or after the one following it.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/records/RecordBlocks.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"
#include "tests/engine/storage/managers/CrashFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// ID -> memo: what the Notes table must hold.
using TBlockCrashRows = std::map<std::int32_t, std::string>;

enum class TBlockCrashKind { BlockAdd, BlockUpdate, BlobRewrite, BlockDelete };

struct TBlockCrashOp {
    TBlockCrashKind Kind;
    std::int32_t ID = 0;
    std::string Memo;
};

std::string BlockCrashMemo(std::int32_t id, int version)
{
    return std::string(static_cast<std::size_t>(60 + (id * 131 + version * 577) % 2000),
                       static_cast<char>('a' + (id + version) % 26));
}

// Write n (1, 2, ...) of the workload: add a record, rewrite its memo by a
// block update and again through the cursor, delete an older record.
TBlockCrashOp BlockCrashOpAt(std::int32_t n)
{
    const std::int32_t id = (n - 1) / 4 + 1;
    switch ((n - 1) % 4) {
    case 0:
        return {TBlockCrashKind::BlockAdd, id, BlockCrashMemo(id, 0)};
    case 1:
        return {TBlockCrashKind::BlockUpdate, id, BlockCrashMemo(id, 1)};
    case 2:
        return {TBlockCrashKind::BlobRewrite, id, BlockCrashMemo(id, 2)};
    default:
        return {TBlockCrashKind::BlockDelete, id - 2, {}};
    }
}

TBlockCrashRows BlockCrashRowsAfter(std::int32_t count)
{
    TBlockCrashRows rows;
    for (std::int32_t n = 1; n <= count; ++n) {
        const TBlockCrashOp op = BlockCrashOpAt(n);
        if (op.Kind == TBlockCrashKind::BlockDelete)
            rows.erase(op.ID);
        else
            rows[op.ID] = op.Memo;
    }
    return rows;
}

std::int32_t ReadBlockCrashReports(int fd, std::int32_t last, std::int32_t until)
{
    std::int32_t n = 0;
    while (last < until && ::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
        if (n < 0)
            return -1;
        last = n;
    }
    return last;
}

class KilledBlockWriters : public NotesTable {
protected:
    kvx::DiskSyncsOn syncs_; // the writers' commits reach the disk as in use
    // Stands the child's cursor on the record with that ID; its buffer.
    std::vector<std::uint8_t> StandOnChildID(OtherUser& other, std::int32_t id)
    {
        TQUELDACursor& c = *other.cursor;
        std::vector<std::uint8_t> record(c.RecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == QUELDA_READOK) {
            std::uint8_t value[4] = {};
            bool blank = false;
            other.writer->GetField(NotesID, record.data(), value, blank);
            if (rtl::GetLE<std::int32_t>(value, 4, 0) == id)
                return record;
        }
        GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, {.TableName = "Notes"});
    }

    // The child's work: writes from..., each reported when done.
    [[noreturn]] void WriteUntilKilled(std::int32_t from, int reportFd)
    {
        try {
            // The writer has the table to itself, as the server's cursor of a
            // block client does; its writes may stay buffered until flushed.
            auto* other = OpenAlone().release();
            TQUELDACursor& c = *other->cursor;
            TQUELDARecordBlocks blocks(c, *other->writer);
            std::vector<std::uint8_t> record(c.RecordSize());
            std::vector<std::uint8_t> bookmark(c.BookmarkSize());
            for (std::int32_t n = from;; ++n) {
                const TBlockCrashOp op = BlockCrashOpAt(n);
                std::int32_t done = 0;
                blocks.BlobData().Clear();
                switch (op.Kind) {
                case TBlockCrashKind::BlockAdd: {
                    other->writer->InitRecord(record.data());
                    const auto params = NotesBlockParams(c, blocks, op.ID, op.Memo);
                    blocks.AddRecordBlock(done, params.data(), record.data(), bookmark.data());
                    break;
                }
                case TBlockCrashKind::BlockUpdate: {
                    record = StandOnChildID(*other, op.ID);
                    c.GetBookmark(bookmark.data());
                    const auto params = NotesBlockParams(c, blocks, op.ID, op.Memo);
                    blocks.UpdateRecordBlock(done, params.data(), record.data(), bookmark.data());
                    break;
                }
                case TBlockCrashKind::BlobRewrite: {
                    record = StandOnChildID(*other, op.ID);
                    c.GetCurrentRecord(record.data(), true);
                    PutNote(record.data(), op.Memo, &c);
                    other->writer->ModifyRecord(record.data());
                    c.CancelAllBlobs(record.data());
                    done = 1;
                    break;
                }
                case TBlockCrashKind::BlockDelete:
                    done = 1;
                    if (op.ID >= 1) {
                        record = StandOnChildID(*other, op.ID);
                        c.GetBookmark(bookmark.data());
                        blocks.DeleteRecordBlock(1, done, record.data(), bookmark.data());
                    }
                    break;
                }
                if (done != 1)
                    std::fprintf(stderr, "block writer: write %d slot status %d code %d\n", n, record[0],
                                 rtl::GetLE<std::int32_t>(record.data(), 5, 1));
                const std::int32_t report = done == 1 ? n : -1;
                (void)!::write(reportFd, &report, sizeof report);
                if (report < 0)
                    break;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "block writer: %s\n", e.what());
        }
        const std::int32_t failed = -1;
        (void)!::write(reportFd, &failed, sizeof failed);
        ::_exit(3);
    }

    // A session of its own with the table open exclusively.
    std::unique_ptr<OtherUser> OpenAlone(bool exclusive = true)
    {
        auto other = std::make_unique<OtherUser>();
        other->session = NewStorageSession();
        other->binding = std::make_unique<TQUELDACursorDatabaseLink>(OpenFolder(*other->session, dir.path()));
        other->cursor = std::make_unique<TQUELDACursor>(*other->binding);
        other->cursor->SetTableName("Notes");
        other->cursor->SetExclusive(exclusive);
        other->cursor->OpenCursor();
        other->writer = std::make_unique<TQUELDARecordWriter>(*other->cursor);
        return other;
    }

    // The table as a fresh open in a new session finds it; faults into `fault`.
    TBlockCrashRows Found(std::string& fault)
    {
        TBlockCrashRows rows;
        try {
            auto alone = OpenAlone();
            TQUELDACursor& c = *alone->cursor;
            std::vector<std::uint8_t> record(c.RecordSize());
            c.SetToBegin();
            while (c.GetNextRecord(record.data()) == QUELDA_READOK) {
                std::uint8_t value[4] = {};
                bool blank = false;
                alone->writer->GetField(NotesID, record.data(), value, blank);
                const std::int32_t id = rtl::GetLE<std::int32_t>(value, 4, 0);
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
            fault += std::string("engine error ") + std::to_string(e.ErrorCode()) + " " + e.what();
        }
        return rows;
    }
};

TEST_F(KilledBlockWriters, EveryBlockAndBlobWriteIsWholeOrAbsent)
{
    NotesOptions options;
    options.UniqueID = true;
    options.Exclusive = false;
    Create(options);
    cursor.CloseCursor();
    std::mt19937 random(CrashSeed(8086));
    std::int32_t committed = 0;
    const int rounds = CrashSteps(6, 60);
    for (int round = 0; round < rounds; ++round) {
        int up[2];
        ASSERT_EQ(::pipe(up), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(up[0]);
            WriteUntilKilled(committed + 1, up[1]);
        }
        ::close(up[1]);
        const std::int32_t until = committed + 1 + static_cast<std::int32_t>(random() % 4);
        std::int32_t reported = ReadBlockCrashReports(up[0], committed, until);
        ASSERT_NE(reported, -1) << "the writer failed";
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reported = ReadBlockCrashReports(up[0], reported, INT32_MAX);
        ::close(up[0]);
        ASSERT_NE(reported, -1) << "the writer failed";
        std::string fault;
        const TBlockCrashRows found = Found(fault);
        ASSERT_TRUE(fault.empty()) << "round " << round << ": " << fault;
        // An exclusive writer may lose the writes it had not flushed yet, but
        // never a part of one: the table holds the state after some write
        // between the last state found and the one after the last reported.
        bool matched = false;
        for (std::int32_t m = reported + 1; m >= committed && !matched; --m)
            if (found == BlockCrashRowsAfter(m)) {
                committed = m;
                matched = true;
            }
        ASSERT_TRUE(matched) << "round " << round << ": " << found.size()
                             << " records, the state after no write up to " << reported + 1;
    }
    // The last state found carries on: the table takes more writes.
    {
        auto alone = OpenAlone();
        std::vector<std::uint8_t> record(alone->cursor->RecordSize());
        alone->writer->InitRecord(record.data());
        std::int32_t id = 100000;
        alone->writer->PutField(NotesID, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
        alone->writer->AppendRecord(record.data());
    }
}

} // namespace
} // namespace kvx::test
