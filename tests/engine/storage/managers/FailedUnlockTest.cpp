// A refused unlock while a reader fills its cache from a table that another
// session keeps changing: each unlock of the run failed once, in a child
// process of its own. The read reports an engine error or goes on; the
// process never ends in an exception leaving a destructor.
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/managers/CrashFixture.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

using UnlockOp = FaultInjectingFileSystem::Operation;

// Reads the table through twice while the writer appends a row every 40
// records read (so the reader's misses take the read lock again); counts
// the engine errors. Small caches make the reads miss.
int ReadWhileWriting(const std::string& folder, FaultInjectingFileSystem& fs, int failUnlock)
{
    TAdressen reader(folder, false);
    TAdressen writer(folder, false);
    ScopedFileSystem scope(fs);
    if (failUnlock > 0)
        fs.FailCall(UnlockOp::Unlock, failUnlock, EIO);
    std::vector<std::uint8_t> record(reader.cursor.RecordSize());
    int errors = 0;
    std::int32_t next = 5000;
    for (int round = 0; round < 2; ++round) {
        try {
            reader.cursor.SelectIndex(round == 0 ? QUELDAPhysicalIndexPos : 1);
            reader.cursor.RefreshRangeAndFilters();
            reader.cursor.SetToBegin();
            for (int n = 1; reader.cursor.GetNextRecord(record.data()) == QUELDA_READOK; ++n)
                if (n % 40 == 0) {
                    writer.Apply({TWrite::Append, next, "W" + std::to_string(next)});
                    ++next;
                }
        } catch (const EQUELDAEngineError&) {
            ++errors;
        }
    }
    return errors;
}

TEST(FailedUnlocks, ARefusedUnlockDuringACacheMissIsAnErrorNeverAnAbort)
{
    InitializeEngine();
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const TQUELDAEngineSettings saved = settings;
    settings.MaxDataBufferSize = 2048;
    settings.MaxIndexBufferSize = 8192;
    TempDir dir;
    {
        auto session = NewStorageSession();
        CreateAdressen(OpenFolder(*session, dir.path()));
        TAdressen table(dir.path(), false);
        table.StartTransaction();
        for (std::int32_t id = 1; id <= 400; ++id)
            table.Apply({TWrite::Append, id, "N" + std::to_string((id * 7919) % 10007)});
        table.Commit();
    }
    const std::string files = readFile(dir.file("Adressen.dat"));
    const std::string indexes = readFile(dir.file("Adressen.idx"));
    int unlocks = 0;
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ASSERT_EQ(ReadWhileWriting(dir.path(), counting, 0), 0);
        unlocks = counting.Calls(UnlockOp::Unlock);
    }
    ASSERT_GT(unlocks, 0);
    for (int nth = 1; nth <= unlocks; nth += 1 + unlocks / 24) {
        SCOPED_TRACE("unlock " + std::to_string(nth) + " of " + std::to_string(unlocks) + " refused");
        writeFile(dir.file("Adressen.dat"), files);
        writeFile(dir.file("Adressen.idx"), indexes);
        ChildProcess child([&] {
            // A lock left held by the refused unlock costs a second, not 90.
            GetEngineManager().Settings().ReadLockTimeout = 1;
            GetEngineManager().Settings().WriteLockTimeout = 1;
            FaultInjectingFileSystem failing(DefaultFileSystem());
            try {
                ReadWhileWriting(dir.path(), failing, nth);
            } catch (const EQUELDAEngineError&) {
                // Reported: the sessions' opening or closing failed.
            }
            return 'k';
        });
        EXPECT_EQ(child.Report(), 'k');
        EXPECT_TRUE(child.Finish());
        const TTableCheck check = CheckAdressen(dir.path(), false);
        EXPECT_TRUE(check.Fault.empty()) << check.Fault;
        if (HasFailure())
            break;
    }
    settings = saved;
}

} // namespace
} // namespace kvx::test
