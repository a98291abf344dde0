// The fault-injecting file system that storage tests run through: chosen
// calls fail with an error number, and a simulated crash tears or loses the
// writes after a chosen point while the engine believes they happened.

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Fault = kvx::FaultInjectingFileSystem;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

// Runs the engine's OS calls against a fault-injecting wrapper around the default file system,
// then compares what each call reported with what is left on disk. The fixture installs the
// wrapper as the active file system for the length of a test, so the OS functions reach it without
// being handed it. A test arms a fault or a crash point first, makes its calls, and reads the file
// back at the end. The install tests do without the fixture because they check the process-wide
// state it would change: the active file system and the disk sync switch.
class OSFaultFile : public ::testing::Test {
protected:
    TempDir dir;
    Fault faults{kvx::DefaultFileSystem()};
    // Must stay declared after faults: members are destroyed in reverse order, so the previous
    // file system is active again before the wrapper ends.
    kvx::ScopedFileSystem installed{faults};
    std::string name = dir.file("t.dat");
};

TEST_F(OSFaultFile, TheChosenWriteFailsAndOnlyIt)
{
    const kvx::OSFileHandle h = OSCreateFile(name, false, false);
    ASSERT_GE(h, 1);
    // Counting starts at 1 with the next write: AAAA passes, BBBB fails, CCCC passes.
    faults.FailCall(Fault::Operation::Write, 2, EIO);
    EXPECT_EQ(OSWriteFile(h, "AAAA", 4), 4);
    EXPECT_EQ(OSWriteFile(h, "BBBB", 4), -1);
    EXPECT_EQ(OSLastError(), EIO);
    // EIO has no engine code of its own, so the engine sees only the unknown error while
    // OSLastError keeps the exact number.
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSUNKNOWN);
    EXPECT_EQ(OSWriteFile(h, "CCCC", 4), 4); // the failed write did not move the position
    EXPECT_TRUE(OSCloseFile(h));
    EXPECT_EQ(readFile(name), "AAAACCCC");
    // The failed write is counted too.
    EXPECT_EQ(faults.Calls(Fault::Operation::Write), 3);
}

TEST_F(OSFaultFile, EveryOperationCanBeMadeToFail)
{
    writeFile(name, "data");
    writeFile(dir.file("other.dat"), "other");
    struct Case {
        Fault::Operation op;
        int error;
        std::uint16_t engineCode;
        // Runs twice for each case, first with the fault armed and then without, so a failed run
        // must leave the files ready for a second one.
        std::function<bool(kvx::OSFileHandle)> call; // true when the call succeeded
    };
    char byte;
    // Numbers the fresh names, so that no run meets a file left by an earlier one, which a
    // new-file-only creation would refuse.
    int created = 0;
    const std::vector<Case> cases = {
        {Fault::Operation::Open, EMFILE, QUELDA_OSEMFILE,
         [&](kvx::OSFileHandle) {
             const kvx::OSFileHandle h = OSOpenFile(name, true, false, false, false);
             if (h >= 1)
                 OSCloseFile(h);
             return h >= 1;
         }},
        {Fault::Operation::Create, ENOSPC, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle) {
             const kvx::OSFileHandle h = OSCreateFile(dir.file("new.dat"), false, false);
             if (h >= 1)
                 OSCloseFile(h);
             return h >= 1;
         }},
        // A creation of a new file only is a Create call too; its own
        // refusal of an existing file stays EEXIST.
        {Fault::Operation::Create, EIO, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle) {
             const std::string fresh = dir.file("new" + std::to_string(++created) + ".lck");
             const kvx::OSFileHandle h = OSCreateNewFile(fresh);
             if (h < 1)
                 return false;
             OSCloseFile(h);
             return OSCreateNewFile(fresh) == -1 && OSLastError() == EEXIST;
         }},
        // A file made in an open folder is a Create call, and its rename
        // over a name there a Rename call.
        {Fault::Operation::Create, ENOSPC, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle) {
             const kvx::FolderHandle folder(faults, dir.path());
             const kvx::OSFileHandle h =
                 faults.CreateNewAt(folder.Handle(), "fresh" + std::to_string(++created) + ".dat", 0600);
             if (h == kvx::InvalidOSFileHandle)
                 return false;
             faults.Close(h);
             return true;
         }},
        {Fault::Operation::Rename, EXDEV, QUELDA_OSENOTSAM,
         [&](kvx::OSFileHandle) {
             // The setup and cleanup go through the plain file system, so the only call the armed
             // fault can hit is ReplaceAt.
             kvx::FileSystem& plain = kvx::DefaultFileSystem();
             const kvx::FolderHandle folder(plain, dir.path());
             const kvx::OSFileHandle h = plain.CreateNewAt(folder.Handle(), "bald.dat", 0600);
             const bool replaced = faults.ReplaceAt(folder.Handle(), h, "bald.dat", "ersetzt.dat");
             // Kept here because Close and DeleteAt may change the last error, which the loop
             // below compares with the injected one.
             const int error = OSLastError();
             plain.Close(h);
             // A failed replacement leaves bald.dat behind, and CreateNewAt in the second run
             // would refuse the name with EEXIST.
             if (!replaced)
                 plain.DeleteAt(folder.Handle(), "bald.dat");
             kvx::SetOSLastError(error);
             return replaced;
         }},
        {Fault::Operation::Read, EIO, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle h) { return OSReadFile(h, &byte, 1) >= 0; }},
        {Fault::Operation::Size, EIO, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle h) { return OSSeekFile(h, 0, 2) >= 0; }},
        {Fault::Operation::Truncate, EIO, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle h) { return OSSeekFile(h, 4, 0) == 4 && OSTruncateFile(h); }},
        {Fault::Operation::Flush, EIO, QUELDA_OSUNKNOWN, [&](kvx::OSFileHandle h) { return OSFlushFile(h); }},
        {Fault::Operation::Lock, ENOLCK, QUELDA_OSUNKNOWN,
         [&](kvx::OSFileHandle h) { return OSLockFile(h, 7, 1) && OSUnlockFile(h, 7, 1); }},
        {Fault::Operation::Delete, EACCES, QUELDA_OSEACCES,
         [&](kvx::OSFileHandle) {
             writeFile(dir.file("gone.dat"), "x");
             return OSDeleteFile(dir.file("gone.dat"));
         }},
        {Fault::Operation::Rename, EXDEV, QUELDA_OSENOTSAM,
         [&](kvx::OSFileHandle) {
             // Renames there and back, so other.dat has its name again afterwards. When the first
             // rename fails, && skips the second and nothing has moved.
             return OSRenameFile(dir.file("other.dat"), dir.file("moved.dat"))
                    && OSRenameFile(dir.file("moved.dat"), dir.file("other.dat"));
         }},
    };
    const kvx::OSFileHandle h = OSOpenFile(name, false, false, false, false);
    ASSERT_GE(h, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        // The count starts anew at each arming, so 1 means the next call of this kind, however
        // many the setup or earlier cases made.
        faults.FailCall(c.op, 1, c.error);
        EXPECT_FALSE(c.call(h));
        EXPECT_EQ(OSLastError(), c.error);
        EXPECT_EQ(OSErrorToEngineError(), c.engineCode);
        EXPECT_TRUE(c.call(h)); // only the chosen call fails
    }
    OSCloseFile(h);
    // Still whole because the Truncate case cuts at position 4, the length of the file.
    EXPECT_EQ(readFile(name), "data");
}

TEST_F(OSFaultFile, CrashLosesTheWritesAfterThePoint)
{
    const kvx::OSFileHandle h = OSCreateFile(name, false, false);
    faults.CrashAfterWrites(2);
    EXPECT_EQ(OSWriteFile(h, "AAAA", 4), 4);
    EXPECT_EQ(OSWriteFile(h, "BBBB", 4), 4);
    // Reaching the count is not yet the crash: it comes with the third write, the first one to be
    // lost.
    EXPECT_FALSE(faults.Crashed());
    EXPECT_EQ(OSWriteFile(h, "CCCC", 4), 4);
    EXPECT_TRUE(faults.Crashed());
    EXPECT_EQ(OSWriteFile(h, "DDDD", 4), 4);
    // From here each call reports success and changes nothing: the cut to 2 bytes, the deletion,
    // and even the rename of a name just reported deleted.
    EXPECT_TRUE(OSFlushFile(h));
    EXPECT_EQ(OSSeekFile(h, 2, 0), 2);
    EXPECT_TRUE(OSTruncateFile(h));
    EXPECT_TRUE(OSCloseFile(h));
    EXPECT_TRUE(OSDeleteFile(name));
    EXPECT_TRUE(OSRenameFile(name, dir.file("u.dat")));
    EXPECT_EQ(readFile(name), "AAAABBBB");
}

TEST_F(OSFaultFile, CrashTearsTheWriteAtThePoint)
{
    struct Case { std::int64_t tornBytes; std::string onDisk; };
    // The torn write is BBBBBBB, 7 bytes after AAAA. A count of 3 leaves AAAABBB, 0 loses it
    // whole, and 100 is capped at the 7 bytes there are. With -1 the wrapper chooses the cut
    // itself, here also 3 bytes.
    for (const Case& c : std::vector<Case>{{3, "AAAABBB"}, {-1, "AAAABBB"}, {0, "AAAA"}, {100, "AAAABBBBBBB"}}) {
        // A new wrapper for each case starts uncrashed. It wraps the default file system directly,
        // not the fixture's wrapper.
        Fault tearing{kvx::DefaultFileSystem()};
        kvx::ScopedFileSystem tearingInstalled{tearing};
        // Creating empties the file of the case before, so its bytes cannot pass for this one's.
        const kvx::OSFileHandle h = OSCreateFile(name, false, false);
        tearing.CrashAfterWrites(1, Fault::CrashMode::Torn, c.tornBytes);
        EXPECT_EQ(OSWriteFile(h, "AAAA", 4), 4);
        EXPECT_EQ(OSWriteFile(h, "BBBBBBB", 7), 7);
        EXPECT_EQ(OSWriteFile(h, "CCCC", 4), 4);
        OSCloseFile(h);
        EXPECT_EQ(readFile(name), c.onDisk) << c.tornBytes;
    }
}

TEST(OSFaultFileInstall, ScopedFileSystemRestoresThePrevious)
{
    EXPECT_EQ(&kvx::ActiveFileSystem(), &kvx::DefaultFileSystem());
    {
        Fault outer{kvx::DefaultFileSystem()};
        kvx::ScopedFileSystem a{outer};
        {
            // The base-class reference selects the constructor that wraps a file system. Given
            // outer itself, overload resolution would prefer copying it.
            kvx::FileSystem& base = outer;
            Fault inner{base};
            kvx::ScopedFileSystem b{inner};
            EXPECT_EQ(&kvx::ActiveFileSystem(), &inner);
        }
        EXPECT_EQ(&kvx::ActiveFileSystem(), &outer);
    }
    EXPECT_EQ(&kvx::ActiveFileSystem(), &kvx::DefaultFileSystem());
}

} // namespace

// The test programs leave the disk syncs off; a fault run (and with it every
// crash and fault test) syncs for its lifetime, and flushes and folder syncs
// still succeed while they are off.
TEST(OSFaultFileInstall, AFaultRunSyncsWhileTheTestProgramDoesNot)
{
    // The switch outlives this test, so its setting is put back on the last line.
    const bool program = kvx::DiskSyncs();
    kvx::SetDiskSyncs(false);
    {
        Fault fs(kvx::DefaultFileSystem());
        EXPECT_TRUE(kvx::DiskSyncs());
        {
            kvx::DiskSyncsOn nested;
            EXPECT_TRUE(kvx::DiskSyncs());
        }
        EXPECT_TRUE(kvx::DiskSyncs()) << "a nested guard gives back what it found";
    }
    EXPECT_FALSE(kvx::DiskSyncs());

    TempDir dir;
    const std::string name = dir.path() + "/synced.dat";
    kvx::FileSystem& fs = kvx::DefaultFileSystem();
    const kvx::OSFileHandle h = fs.Create(name);
    ASSERT_NE(h, kvx::InvalidOSFileHandle);
    EXPECT_EQ(fs.WriteAt(h, "abc", 3, 0), 3);
    EXPECT_TRUE(fs.Flush(h));
    // Takes the path of the file whose folder is to be synced.
    EXPECT_TRUE(fs.SyncFolder(name));
    EXPECT_TRUE(fs.Close(h));
    // With syncs off, Flush still has to check the handle and cannot simply report success.
    EXPECT_FALSE(fs.Flush(h)) << "a closed handle is still refused";
    EXPECT_EQ(readFile(name), "abc");
    kvx::SetDiskSyncs(program);
}
