// The engine's file calls on this system: transfers with handle positions,
// error numbers and their engine codes, share modes (also across processes),
// deletion and renaming, name queries and the file names of the engine
// (Windows-1252, "\" delimiters, case-insensitive last part).

#include "tests/support/ChildProcess.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ReadCounter.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/SystemLocks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

using kvx::test::ChildProcess;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

std::string ReadAll(kvx::OSFileHandle h)
{
    OSSeekFile(h, 0, 0);
    std::string bytes(4096, '\0');
    const std::int32_t n = OSReadFile(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    bytes.resize(n < 0 ? 0 : n);
    return bytes;
}

TEST(OSFile, MissingFileIsEngineErrorWithTheSystemNumberKept)
{
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    for (const std::string& name : {dir.file("missing.dat"), dir.file("nofolder/missing.dat"),
                                    dir.file("plain/below.dat")}) {
        EXPECT_EQ(OSOpenFile(name, false, false, false, false), -1) << name;
        EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSENOENT) << name;
    }
    OSOpenFile(dir.file("missing.dat"), true, false, false, false);
    EXPECT_EQ(OSLastError(), 2); // the system's own number for a missing file
}

TEST(OSFile, ErrorNumbersMapToEngineCodes)
{
    struct Case { int code; std::uint16_t expected; };
    for (const Case& c : std::vector<Case>{{ENOENT, QUELDA_OSENOENT},  {ENOTDIR, QUELDA_OSENOENT},
                                           {EMFILE, QUELDA_OSEMFILE},  {ENFILE, QUELDA_OSEMFILE},
                                           {EACCES, QUELDA_OSEACCES},  {EPERM, QUELDA_OSEACCES},
                                           {EBUSY, QUELDA_OSEACCES},   {EEXIST, QUELDA_OSEACCES},
                                           {EAGAIN, QUELDA_OSEACCES},  {EBADF, QUELDA_OSEBADF},
                                           {ENOMEM, QUELDA_OSENOMEM},  {ENODEV, QUELDA_OSENODEV},
                                           {EXDEV, QUELDA_OSENOTSAM},  {EIO, QUELDA_OSUNKNOWN},
                                           {ENOSPC, QUELDA_OSUNKNOWN}, {0, QUELDA_OSUNKNOWN}}) {
        kvx::SetOSLastError(c.code);
        EXPECT_EQ(OSErrorToEngineError(), c.expected) << c.code;
    }
    EXPECT_EQ(OSErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(OSErrorText(99999), "");
}

TEST(OSFile, TransfersUseThePositionOfEachHandle)
{
    TempDir dir;
    const std::string name = dir.file("t.dat");
    const kvx::OSFileHandle h = OSCreateFile(name, false, false);
    ASSERT_GE(h, 1);
    EXPECT_EQ(OSWriteFile(h, "hello world", 11), 11);
    EXPECT_EQ(OSSeekFile(h, -5, 2), 6);
    char buffer[16] = {};
    EXPECT_EQ(OSReadFile(h, buffer, 16), 5); // short read: end of file
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(OSReadFile(h, buffer, 16), 0);
    EXPECT_EQ(OSSeekFile(h, -3, 1), 8);
    EXPECT_EQ(OSSeekFile(h, -20, 1), -1);
    EXPECT_EQ(OSLastError(), EINVAL);
    EXPECT_EQ(OSSeekFile(h, 5, 0), 5);
    EXPECT_TRUE(OSTruncateFile(h));
    EXPECT_TRUE(OSFlushFile(h));
    EXPECT_EQ(ReadAll(h), "hello");

    // Writing past the end leaves a gap of zeros.
    EXPECT_EQ(OSSeekFile(h, 8, 0), 8);
    EXPECT_EQ(OSWriteFile(h, "!", 1), 1);
    EXPECT_EQ(ReadAll(h), std::string("hello\0\0\0!", 9));
    EXPECT_TRUE(OSCloseFile(h));

    EXPECT_EQ(OSReadFile(h, buffer, 1), -1);
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEBADF);
    EXPECT_FALSE(OSCloseFile(h));
}

TEST(OSFile, ReadOnlyHandleRefusesWrites)
{
    TempDir dir;
    writeFile(dir.file("r.dat"), "data");
    const kvx::OSFileHandle h = OSOpenFile(dir.file("r.dat"), true, false, false, false);
    ASSERT_GE(h, 1);
    EXPECT_EQ(OSWriteFile(h, "x", 1), -1);
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
    EXPECT_FALSE(OSTruncateFile(h));
    EXPECT_EQ(ReadAll(h), "data");
    OSCloseFile(h);
    EXPECT_EQ(readFile(dir.file("r.dat")), "data");
}

TEST(OSFile, DirectoriesAreNotFiles)
{
    TempDir dir;
    EXPECT_EQ(OSOpenFile(dir.path(), true, false, false, false), -1);
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
    EXPECT_FALSE(OSFileExists(dir.path()));
    EXPECT_EQ(OSFileAge(dir.path()), -1);
    EXPECT_FALSE(OSDeleteFile(dir.path()));
}

TEST(OSFile, ShareModesBetweenOpeningsOfOneProcess)
{
    struct Case { bool firstExclusive, firstReadOnly, secondExclusive, secondReadOnly, secondOpens; };
    const std::vector<Case> cases = {
        {false, false, false, false, true},  {false, true, false, true, true},
        {false, false, true, false, false},  {true, false, false, false, false},
        {true, false, true, false, false},    {false, true, true, true, false},
        {true, true, false, true, false},
    };
    TempDir dir;
    const std::string name = dir.file("s.dat");
    writeFile(name, "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first exclusive " << c.firstExclusive << " read-only "
                                          << c.firstReadOnly << ", second exclusive " << c.secondExclusive
                                          << " read-only " << c.secondReadOnly);
        const kvx::OSFileHandle first = OSOpenFile(name, c.firstReadOnly, c.firstExclusive, false, false);
        ASSERT_GE(first, 1);
        const kvx::OSFileHandle second = OSOpenFile(name, c.secondReadOnly, c.secondExclusive, false, false);
        EXPECT_EQ(second >= 1, c.secondOpens);
        if (second < 1)
            EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
        else
            OSCloseFile(second);
        OSCloseFile(first);
        // Once the first is closed, the second always opens.
        const kvx::OSFileHandle again = OSOpenFile(name, c.secondReadOnly, c.secondExclusive, false, false);
        EXPECT_GE(again, 1);
        OSCloseFile(again);
    }
}

TEST(OSFile, ShareModesBetweenProcesses)
{
    struct Case { bool childExclusive, childReadOnly, sharedOpens; };
    for (const Case& c : std::vector<Case>{{true, false, false}, {true, true, false}, {false, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "child exclusive " << c.childExclusive << " read-only "
                                          << c.childReadOnly);
        TempDir dir;
        const std::string name = dir.file("x.dat");
        writeFile(name, "keep me");
        kvx::OSFileHandle childHandle = -1;
        ChildProcess child([&] {
            childHandle = OSOpenFile(name, c.childReadOnly, c.childExclusive, false, false);
            return childHandle >= 1 ? 'y' : 'n';
        }, [&] { OSCloseFile(childHandle); });
        ASSERT_EQ(child.Report(), 'y');

        const kvx::OSFileHandle shared = OSOpenFile(name, true, false, false, false);
        EXPECT_EQ(shared >= 1, c.sharedOpens);
        if (shared >= 1)
            OSCloseFile(shared);
        EXPECT_EQ(OSOpenFile(name, false, true, false, false), -1);
        EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
        EXPECT_EQ(OSCreateFile(name, false, false), -1);
        EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
        EXPECT_FALSE(OSDeleteFile(name));
        EXPECT_FALSE(OSRenameFile(name, dir.file("y.dat")));
        EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
        EXPECT_EQ(readFile(name), "keep me"); // a refused create empties nothing

        ASSERT_TRUE(child.Finish());
        const kvx::OSFileHandle h = OSOpenFile(name, false, true, false, false);
        EXPECT_GE(h, 1);
        OSCloseFile(h);
    }
}

TEST(OSFile, CreateEmptiesAnUnusedFile)
{
    TempDir dir;
    writeFile(dir.file("c.dat"), "old contents");
    const kvx::OSFileHandle h = OSCreateFile(dir.file("c.dat"), true, true);
    ASSERT_GE(h, 1);
    EXPECT_EQ(ReadAll(h), "");
    OSCloseFile(h);
}

// A creation that replaces a file gives the new one the old one's bits only
// where the old one was the user's own: one that another user left under
// the name (in a folder a group shares, an empty file of mode 0666) gives it
// nothing, and the umask applies as to a new file.
TEST(OSFile, ACreationKeepsTheBitsOfAReplacedFileOnlyWhereItWasTheUsersOwn)
{
    const struct {
        int existing;      // mode of the file there; -1: none
        bool othersFile;   // it belongs to another user
        int expected;      // under umask 077
    } cases[] = {
        {-1, false, 0600},
        {0640, false, 0640},
        {0666, false, 0666},
        {0666, true, 0600},
        {0644, true, 0600},
    };
    TempDir dir;
    kvx::test::ScopedUmask mask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.existing << (c.othersFile ? ", another's" : ""));
        if (c.othersFile && !kvx::test::CanRunAsOtherUser())
            continue;   // only root can give a file to another user
        const std::string name = dir.file("t.dat");
        ::unlink(name.c_str());
        if (c.existing >= 0) {
            writeFile(name, "alt");
            ASSERT_EQ(::chmod(name.c_str(), mode_t(c.existing)), 0);
            if (c.othersFile)
                ASSERT_EQ(::chown(name.c_str(), kvx::test::OtherUserID, kvx::test::OtherGroupID), 0);
        }
        const kvx::OSFileHandle h = OSCreateFile(name, false, false);
        ASSERT_GE(h, 1);
        OSCloseFile(h);
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.expected);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// A file made under a fresh name in an open folder and renamed over its
// target there: made only where nothing has the name (a link there, also
// one that points nowhere, is never followed), with its bits from the
// creation on whatever the umask lets others have; renamed only while the
// fresh name is still the file held, and what it replaces (a link too)
// loses the name without being written through.
TEST(OSFile, AFileMadeInAnOpenFolderIsNewAndReplacesItsTargetOnlyWhileItIsTheOneHeld)
{
    TempDir dir;
    TempDir elsewhere;
    kvx::FileSystem& fs = kvx::DefaultFileSystem();
    const std::string victim = elsewhere.file("geheim");
    writeFile(victim, "Geheim");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("zum-file").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.file("neu").c_str(), dir.file("ins-leere").c_str()), 0);
    writeFile(dir.file("da"), "da");
    const kvx::FolderHandle folder(fs, dir.path());
    ASSERT_TRUE(folder.IsOpen());
    for (const char* taken : {"zum-file", "ins-leere", "da"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(fs.CreateNewAt(folder.Handle(), taken, 0600), kvx::InvalidOSFileHandle);
        EXPECT_EQ(OSLastError(), EEXIST);
    }
    EXPECT_EQ(readFile(victim), "Geheim");
    EXPECT_FALSE(OSFileExists(elsewhere.file("neu")));
    EXPECT_EQ(readFile(dir.file("da")), "da");

    kvx::test::ScopedUmask mask(022);
    for (const std::uint32_t mode : {0600u, 0640u}) {
        const std::string name = "frisch" + std::to_string(mode);
        const kvx::OSFileHandle h = fs.CreateNewAt(folder.Handle(), name, mode);
        ASSERT_NE(h, kvx::InvalidOSFileHandle);
        EXPECT_EQ(kvx::test::FileModeOf(dir.file(name).c_str()), int(mode));
        fs.Close(h);
    }

    // Over a link: the link loses its name, its target stays as it was.
    kvx::OSFileHandle h = fs.CreateNewAt(folder.Handle(), ".neu.AbC123", 0600);
    ASSERT_NE(h, kvx::InvalidOSFileHandle);
    ASSERT_EQ(fs.WriteAt(h, "neu", 3, 0), 3);
    EXPECT_TRUE(fs.ReplaceAt(folder.Handle(), h, ".neu.AbC123", "zum-file"));
    fs.Close(h);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("zum-file").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(dir.file("zum-file")), "neu");
    EXPECT_EQ(readFile(victim), "Geheim");
    EXPECT_FALSE(OSFileExists(dir.file(".neu.AbC123")));

    // Another file put under the fresh name, or none there: nothing moves.
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another file under the name" : "the name gone");
        h = fs.CreateNewAt(folder.Handle(), ".neu.XyZ789", 0600);
        ASSERT_NE(h, kvx::InvalidOSFileHandle);
        ASSERT_EQ(::rename(dir.file(".neu.XyZ789").c_str(), dir.file("weg").c_str()), 0);
        if (another)
            writeFile(dir.file(".neu.XyZ789"), "fremd");
        EXPECT_FALSE(fs.ReplaceAt(folder.Handle(), h, ".neu.XyZ789", "da"));
        EXPECT_EQ(OSLastError(), EAGAIN);
        fs.Close(h);
        EXPECT_EQ(readFile(dir.file("da")), "da");
        EXPECT_EQ(OSFileExists(dir.file(".neu.XyZ789")), another);
        ::unlink(dir.file(".neu.XyZ789").c_str());
        ::unlink(dir.file("weg").c_str());
    }
}

TEST(OSFile, DeleteRefusesReadOnlyAndOpenFiles)
{
    TempDir dir;
    const std::string name = dir.file("d.dat");
    writeFile(name, "x");
    const kvx::OSFileHandle h = OSOpenFile(name, true, false, false, false);
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
    OSCloseFile(h);

    ::chmod(name.c_str(), 0444);
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
    EXPECT_TRUE(OSFileExists(name));

    ::chmod(name.c_str(), 0644);
    EXPECT_TRUE(OSDeleteFile(name));
    EXPECT_FALSE(OSFileExists(name));
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSENOENT);
}

TEST(OSFile, RenameNeverReplaces)
{
    TempDir dir;
    writeFile(dir.file("a.dat"), "a");
    writeFile(dir.file("b.dat"), "b");
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("b.dat")));
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSEACCES);
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("B.DAT"))); // same name ignoring case
    EXPECT_EQ(readFile(dir.file("b.dat")), "b");

    EXPECT_TRUE(OSRenameFile(dir.file("a.dat"), dir.file("c.dat")));
    EXPECT_EQ(readFile(dir.file("c.dat")), "a");
    EXPECT_FALSE(OSFileExists(dir.file("a.dat")));
    EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("e.dat")));
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSENOENT);

    // A change of case only is a rename of the file itself.
    EXPECT_TRUE(OSRenameFile(dir.file("c.dat"), dir.file("C.dat")));
    std::vector<std::string> names;
    OSGetFileNames(names, dir.file("c*"), true);
    EXPECT_EQ(names, (std::vector<std::string>{"C.dat"}));
}

TEST(OSFile, EngineNamesOnDisk)
{
    TempDir dir;
    writeFile(dir.file("Adressen.dat"), "rows");
    // "\" delimiters and the last part in any case find the file.
    std::string backslashed = dir.path() + "\\ADRESSEN.DAT";
    EXPECT_TRUE(OSFileExists(backslashed));
    const kvx::OSFileHandle h = OSOpenFile(backslashed, true, false, false, false);
    ASSERT_GE(h, 1);
    EXPECT_EQ(ReadAll(h), "rows");
    OSCloseFile(h);

    // An engine name in Windows-1252 is stored under its UTF-8 name.
    const kvx::OSFileHandle c = OSCreateFile(dir.path() + "/\xC4nderungen.dat", false, false);
    ASSERT_GE(c, 1);
    OSCloseFile(c);
    struct stat st;
    EXPECT_EQ(::stat(dir.file("\xC3\x84nderungen.dat").c_str(), &st), 0);
    EXPECT_TRUE(OSFileExists(dir.path() + "/\xE4NDERUNGEN.DAT"));
    std::vector<std::string> names;
    OSGetFileNames(names, dir.path() + "/*ungen.dat", true);
    EXPECT_EQ(names, (std::vector<std::string>{"\xC4nderungen.dat"}));
}

TEST(OSFile, FileAgeIsALocalDosDateTime)
{
    TempDir dir;
    const std::string name = dir.file("age.dat");
    writeFile(name, "x");
    auto setLocalTime = [&](int year, int month, int day, int hour, int minute, int second) {
        struct tm local {};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = -1;
        const struct timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        ::utimes(name.c_str(), times);
    };
    setLocalTime(2023, 5, 17, 13, 45, 31);
    const std::uint32_t date = ((2023 - 1980) << 9) | (5 << 5) | 17;
    const std::uint32_t time = (13 << 11) | (45 << 5) | (31 / 2);
    EXPECT_EQ(static_cast<std::uint32_t>(OSFileAge(name)), (date << 16) | time);

    // Before 1980 there is no DOS date, but the file still exists.
    setLocalTime(1975, 1, 2, 3, 4, 5);
    EXPECT_EQ(OSFileAge(name), -1);
    EXPECT_TRUE(OSFileExists(name));
    EXPECT_EQ(OSFileAge(dir.file("missing")), -1);
}

TEST(OSFile, IsFileReadOnlyFollowsTheWritePermission)
{
    TempDir dir;
    writeFile(dir.file("w.dat"), "x");
    writeFile(dir.file("r.dat"), "x");
    ::chmod(dir.file("r.dat").c_str(), 0444);
    EXPECT_EQ(IsFileReadOnly(dir.file("w.dat")), 0);
    EXPECT_EQ(IsFileReadOnly(dir.file("r.dat")), 1);
    kvx::SetOSLastError(0);
    EXPECT_EQ(IsFileReadOnly(dir.file("missing.dat")), -1);
    EXPECT_EQ(OSErrorToEngineError(), QUELDA_OSENOENT);
    // Another failure keeps its cause: it is not told as a missing file.
    kvx::SetOSLastError(0);
    EXPECT_EQ(IsFileReadOnly(dir.file(std::string(300, 'n') + ".dat")), -1);
    EXPECT_EQ(OSLastError(), ENAMETOOLONG);
    EXPECT_NE(OSErrorToEngineError(), QUELDA_OSENOENT);
}

TEST(OSFile, GetFileNamesListsVisibleFilesOnly)
{
    TempDir dir;
    for (const char* name : {"b.dat", "A.DAT", "c.idx", ".hidden.dat", "noext"})
        writeFile(dir.file(name), "x");
    ::mkdir(dir.file("folder.dat").c_str(), 0755);

    struct Case { std::string mask; bool extensions; std::vector<std::string> expected; };
    const std::vector<Case> cases = {
        {"*.dat", false, {"A", "b"}},
        {"*.dat", true, {"A.DAT", "b.dat"}},
        {"*.*", true, {"A.DAT", "b.dat", "c.idx", "noext"}},
        {"?.IDX", true, {"c.idx"}},
        {"*", false, {"A", "b", "c", "noext"}},
        {"x*", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = {"stale entry"};
        OSGetFileNames(names, dir.path() + "/" + c.mask, c.extensions);
        EXPECT_EQ(names, c.expected) << c.mask;
    }
}

// Sets the folder's modification time `age` seconds back: the folder seen
// as last changed then.
void AgeFolder(const std::string& folder, int age)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, {now.tv_sec - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// A folder's listing is kept while the folder stays as it was: the file
// name lookups after it list nothing. Every create, delete and rename shows
// at the next look, and a folder changed just now is listed every time.
TEST(OSFile, FolderListingsAreKeptWhileTheFolderIsUnchanged)
{
    TempDir dir;
    for (const char* name : {"a.dat", "B.dat"})
        writeFile(dir.file(name), "x");
    AgeFolder(dir.path(), 10);
    kvx::test::OpenRecorder recording(kvx::DefaultFileSystem());
    kvx::ScopedFileSystem scope(recording);
    const auto names = [&] {
        std::vector<std::string> found;
        OSGetFileNames(found, dir.path() + "/*.dat", true);
        return found;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"a.dat", "B.dat"}));
    ASSERT_EQ(recording.Listed().size(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.dat", "B.dat"}));
    EXPECT_TRUE(OSFileExists(dir.file("A.DAT")));  // found ignoring case
    EXPECT_FALSE(OSFileExists(dir.file("c.dat")));
    EXPECT_EQ(recording.Listed().size(), 1u);

    struct Change {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> after;
    };
    const std::vector<Change> changes = {
        {"create", [&] { writeFile(dir.file("c.dat"), "x"); }, {"a.dat", "B.dat", "c.dat"}},
        {"delete", [&] { ASSERT_EQ(::unlink(dir.file("a.dat").c_str()), 0); }, {"B.dat", "c.dat"}},
        {"rename", [&] { ASSERT_EQ(::rename(dir.file("B.dat").c_str(), dir.file("d.dat").c_str()), 0); },
         {"c.dat", "d.dat"}},
    };
    int age = 10;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        std::size_t listed = recording.Listed().size();
        EXPECT_EQ(names(), change.after);
        EXPECT_EQ(recording.Listed().size(), ++listed);
        // Changed just now: not kept, looked at again.
        EXPECT_EQ(names(), change.after);
        EXPECT_EQ(recording.Listed().size(), ++listed);
        // Some time later (each time another one), kept again.
        age += 10;
        AgeFolder(dir.path(), age);
        EXPECT_EQ(names(), change.after);
        EXPECT_EQ(names(), change.after);
        EXPECT_EQ(recording.Listed().size(), ++listed);
    }
}

// A name looked up in a folder ignoring case (the engine's case map, umlauts
// too) answers the same from a listing taken just now and from a kept one,
// whose set of names follows every change of the folder.
TEST(OSFile, FolderNamesAreFoundIgnoringCaseInKeptListings)
{
    TempDir dir;
    for (const char* name : {"a.dat", "B.idx", "\xC3\xA4nderung.blb", "lang.dat.bak"})
        writeFile(dir.file(name), "x");
    kvx::test::OpenRecorder recording(kvx::DefaultFileSystem());
    kvx::ScopedFileSystem scope(recording);
    struct Case {
        std::vector<std::string_view> names;
        bool found;
    };
    const std::vector<Case> cases = {
        {{"A.DAT"}, true},
        {{"b.IDX"}, true},
        {{"\xC4NDERUNG.BLB"}, true}, // the file's name is "\xE4nderung.blb" in Windows-1252
        {{"c.dat", "x.idx", "lang.dat"}, false},
        {{"c.dat", "Lang.Dat.Bak"}, true},
        {{"a.da", "a.dat "}, false},
        {{}, false},
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Case& c : cases) {
            const std::optional<bool> found = kvx::FolderHasAnyName(dir.path(), c.names);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.found) << (c.names.empty() ? std::string_view("(none)") : c.names.front());
        }
    };
    // Changed just now: listed at every look.
    check("listed");
    EXPECT_EQ(recording.Listed().size(), cases.size());
    AgeFolder(dir.path(), 10);
    check("kept");
    check("kept");
    EXPECT_EQ(recording.Listed().size(), cases.size() + 1);

    // A new file shows at the next look, and is kept with the folder again.
    writeFile(dir.file("C.DAT"), "x");
    EXPECT_EQ(kvx::FolderHasAnyName(dir.path(), std::vector<std::string_view>{"c.dat"}), true);
    AgeFolder(dir.path(), 20);
    EXPECT_EQ(kvx::FolderHasAnyName(dir.path(), std::vector<std::string_view>{"c.dat"}), true);
    ASSERT_EQ(::unlink(dir.file("C.DAT").c_str()), 0);
    AgeFolder(dir.path(), 30);
    EXPECT_EQ(kvx::FolderHasAnyName(dir.path(), std::vector<std::string_view>{"c.dat"}), false);
    EXPECT_EQ(kvx::FolderHasAnyName(dir.path(), std::vector<std::string_view>{"c.dat"}), false);
    check("kept after the changes");

    EXPECT_EQ(kvx::FolderHasAnyName(dir.file("none"), std::vector<std::string_view>{"a.dat"}), std::nullopt);
}

TEST(OSFile, LastErrorBelongsToTheThread)
{
    TempDir dir;
    OSOpenFile(dir.file("missing"), true, false, false, false);
    ASSERT_EQ(OSLastError(), ENOENT);
    int otherThreadError = 0;
    std::thread([&] {
        kvx::SetOSLastError(0);
        OSReadFile(987654, nullptr, 1);
        otherThreadError = OSLastError();
    }).join();
    EXPECT_EQ(otherThreadError, EBADF);
    EXPECT_EQ(OSLastError(), ENOENT);
}

// A parked opening (a closed table kept open for its next opening): its
// share given up, the descriptor holds no lock the system lists, whether it
// was a shared or an exclusive opening, and another process opens the file
// alone; taken back, the share keeps an exclusive opening elsewhere out
// again. An opening that still holds a range keeps its share. The check of
// the name tells the file the handle holds from another file under the name.
TEST(OSFile, AParkedOpeningHoldsNothingAndItsNameIsChecked)
{
    kvx::FileSystem& files = kvx::ActiveFileSystem();
    TempDir dir;
    const std::string name = dir.file("p.dat");
    writeFile(name, "parked");
    const auto othersOpenAlone = [&] {
        ChildProcess child([&] {
            const kvx::OSFileHandle h = OSOpenFile(name, false, true, false, false);
            if (h < 1)
                return 'n';
            OSCloseFile(h);
            return 'y';
        });
        const char report = child.Report();
        child.Finish();
        return report == 'y';
    };
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const kvx::OSFileHandle h = files.Open(name, false, exclusive);
        ASSERT_GE(h, 1);
        EXPECT_GE(kvx::test::SystemLocksOn(name), 1);
        EXPECT_FALSE(othersOpenAlone());
        ASSERT_TRUE(files.ReleaseOpenShare(h));
        EXPECT_EQ(kvx::test::SystemLocksOn(name), 0);
        EXPECT_TRUE(othersOpenAlone());
        ASSERT_TRUE(files.RetakeOpenShare(h, false));
        EXPECT_FALSE(othersOpenAlone());
        EXPECT_EQ(files.SameFile(h, name), 1);
        files.Close(h);
    }

    const kvx::OSFileHandle h = files.Open(name, false, false);
    ASSERT_GE(h, 1);
    ASSERT_TRUE(files.Lock(h, 100, 10));
    EXPECT_FALSE(files.ReleaseOpenShare(h));
    EXPECT_FALSE(othersOpenAlone());
    ASSERT_TRUE(files.Unlock(h, 100, 10));
    ASSERT_TRUE(files.ReleaseOpenShare(h));

    // Marked read-only, the name still names the file.
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    EXPECT_EQ(files.SameFile(h, name), 2);
    ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
    // Moved away and another file put under the name; then none there.
    ASSERT_EQ(::rename(name.c_str(), dir.file("q.dat").c_str()), 0);
    EXPECT_EQ(files.SameFile(h, name), 0);
    writeFile(name, "another");
    EXPECT_EQ(files.SameFile(h, name), 0);
    EXPECT_EQ(files.SameFile(h, dir.file("q.dat")), 1);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    EXPECT_EQ(files.SameFile(h, name), 0);
    files.Close(h);
    EXPECT_EQ(files.SameFile(h, dir.file("q.dat")), -1);
}

} // namespace
