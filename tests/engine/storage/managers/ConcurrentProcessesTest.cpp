// Two writer processes and a reader process on one table, without strict
// change detection: the reader may see the table as of its last check, but
// never a blank record, one record twice in a scan, keys out of order or a
// damaged-index error; each writer finds every row it committed.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// Runs body in a child process; the child writes what went wrong (nothing
// when all held) to the returned pipe and exits.
struct TConcurrentChild {
    pid_t Pid = -1;
    int Output = -1;
};

TConcurrentChild SpawnConcurrent(const std::function<std::string()>& body)
{
    int up[2];
    if (::pipe(up) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        std::string fault;
        try {
            fault = body();
        } catch (const EQUELDAEngineError& e) {
            fault = std::string("engine error ") + std::to_string(e.ErrorCode()) + ": " + e.what();
        } catch (const std::exception& e) {
            fault = std::string("exception: ") + e.what();
        }
        (void)!::write(up[1], fault.data(), fault.size());
        ::_exit(0);
    }
    ::close(up[1]);
    return {pid, up[0]};
}

std::string FinishConcurrent(TConcurrentChild& child)
{
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(child.Output, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.Output);
    int status = 0;
    ::waitpid(child.Pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += " (ended abnormally)";
    return text;
}

// The reader's misses see other writers' commits all the time: a read that
// a change sent back runs again under one read lock, and a miss never gives
// away a table lock its caller holds.
TEST(ConcurrentProcesses, AReaderNeverSeesHalfAWriteAndWritersFindTheirOwnRows)
{
    InitializeEngine();
    TempDir dir;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        for (int id = 1; id <= 40; ++id)
            table.Apply({TWrite::Append, id, "Start" + std::to_string(id)});
    }
    const int writes = CrashSteps(120, 1000);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    // The writers start once the reader has scanned the table once, so the
    // reader runs beside them however the machine schedules the processes.
    int readerReady[2];
    ASSERT_EQ(::pipe(readerReady), 0);

    const auto writer = [&](std::int32_t base) {
        return [&, base]() -> std::string {
            ::close(done[0]);
            ::close(done[1]);
            ::close(readerReady[1]);
            char go;
            (void)!::read(readerReady[0], &go, 1); // end of file where the reader died: go on
            ::close(readerReady[0]);
            TAdressen table(dir.path(), false);
            std::vector<std::uint8_t> record(table.cursor.RecordSize());
            for (std::int32_t i = 1; i <= writes; ++i) {
                table.Apply({TWrite::Append, base + i, "W" + std::to_string(base + i)});
                if (i % 3 == 0)
                    table.Apply({TWrite::Modify, base + i - 1, "X" + std::to_string(base + i)});
                // Each row this writer committed is found by an exact search.
                for (std::int32_t id : {base + i, base + (i + 1) / 2}) {
                    table.cursor.SelectIndex(0);
                    std::vector<std::uint8_t> key(table.cursor.RecordSize());
                    table.writer.InitRecord(key.data());
                    std::uint8_t value[4];
                    rtl::PutLE<std::int32_t>(value, 4, 0, id);
                    table.writer.PutField(1, key.data(), value);
                    TQUELDAIndexSearch search(table.cursor);
                    if (!search.Find(false, key.data(), 1, false, 0, record.data()))
                        return "writer " + std::to_string(base) + " does not find its row " + std::to_string(id);
                }
            }
            return {};
        };
    };
    TConcurrentChild first = SpawnConcurrent(writer(100000));
    TConcurrentChild second = SpawnConcurrent(writer(200000));
    TConcurrentChild reader = SpawnConcurrent([&]() -> std::string {
        ::close(done[1]);
        ::close(readerReady[0]);
        ::fcntl(done[0], F_SETFL, O_NONBLOCK);
        TAdressen table(dir.path(), false);
        TQUELDACursor& cursor = table.cursor;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        int scans = 0;
        for (bool last = false; !last; ++scans) {
            char c;
            // One more round after the writers are done.
            last = ::read(done[0], &c, 1) == 0;
            for (std::uint8_t index : {QUELDAPhysicalIndexPos, std::uint8_t{0}, std::uint8_t{1}}) {
                cursor.SelectIndex(index);
                cursor.RefreshRangeAndFilters();
                cursor.SetToBegin();
                std::set<std::int32_t> seen;
                std::vector<std::uint8_t> previous;
                for (std::uint16_t code; (code = cursor.GetNextRecord(record.data())) == QUELDA_READOK;) {
                    std::uint8_t value[32] = {};
                    bool blank = false;
                    table.writer.GetField(1, record.data(), value, blank);
                    const auto id = rtl::GetLE<std::int32_t>(value, 4, 0);
                    if (blank || id == 0)
                        return "a blank record in index " + std::to_string(index);
                    if (!seen.insert(id).second)
                        return "row " + std::to_string(id) + " twice in one scan of index " + std::to_string(index);
                    if (index != QUELDAPhysicalIndexPos) {
                        std::vector<std::uint8_t> key(cursor.KeySize() + 8u, 0);
                        cursor.GetKeyValues(record.data(), key.data());
                        key.resize(cursor.KeySize());
                        if (!previous.empty() && cursor.CompareKeys(previous.data(), key.data(), cursor.KeySize()) > 0)
                            return "keys out of order in index " + std::to_string(index);
                        previous = key;
                    }
                }
            }
            if (scans == 0) {
                (void)!::write(readerReady[1], "gg", 2);
                ::close(readerReady[1]);
            }
        }
        return scans > 1 ? std::string{} : std::string("the reader never ran beside the writers");
    });
    ::close(readerReady[0]);
    ::close(readerReady[1]);
    ::close(done[0]);
    const std::string firstFault = FinishConcurrent(first);
    const std::string secondFault = FinishConcurrent(second);
    ::close(done[1]);
    const std::string readerFault = FinishConcurrent(reader);
    EXPECT_EQ(firstFault, "");
    EXPECT_EQ(secondFault, "");
    EXPECT_EQ(readerFault, "");

    const TTableCheck check = CheckAdressen(dir.path(), false);
    EXPECT_EQ(check.Fault, "");
    ASSERT_TRUE(check.Rows.has_value());
    EXPECT_EQ(check.Rows->size(), static_cast<std::size_t>(40 + 2 * writes));
}

} // namespace
} // namespace kvx::test
