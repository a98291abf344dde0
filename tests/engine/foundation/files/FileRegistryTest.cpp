// File registry: one shared object per name, disk and memory files behind
// one interface, handles, exclusivity, locks, temporary names and files.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/FileRegistry.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Opening and creating return a positive handle on success and a negated OS error code on refusal,
// so one signed result carries both. Closing, deleting and renaming return 0 on success.
constexpr std::int32_t InUse = -QUELDA_OSEACCES;
constexpr std::int32_t Missing = -QUELDA_OSENOENT;

// Each test gets its own empty folder and registry. Members are destroyed in reverse order, so the
// registry goes while the folder still exists; keep dir declared before files.
struct RegistryFixture : ::testing::Test {
    kvx::test::TempDir dir;
    TQUELDAFileRegistry files;

    // Returns the handle, which later calls on f must be given, and drops what comes back in
    // marked and readOnly. Callers must test the result before casting it to unsigned, since an
    // error code would turn into a huge handle.
    std::int32_t Open(const std::string& name, bool memory, TQUELDAFile*& f, bool exclusive = false)
    {
        bool marked = false, readOnly = false;
        return files.OpenFile(name, memory, f, marked, readOnly, exclusive, false, false);
    }
};

TEST_F(RegistryFixture, OpeningsShareOneObjectAndExclusivityIsRefused)
{
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        const std::string name = memory ? "Memory/a.dat" : dir.file("a.dat");
        TQUELDAFile* created = nullptr;
        TQUELDAFile* a = nullptr;
        TQUELDAFile* b = nullptr;
        TQUELDAFile* c = nullptr;
        ASSERT_EQ(1, files.CreateFile(name, memory, created, false, false));
        EXPECT_EQ(InUse, Open(name, memory, a));  // created files are exclusive
        ASSERT_EQ(0, files.CloseFile(created, memory, 1));
        // Disk objects go at the last close; memory objects stay and count on.
        const std::int32_t first = memory ? 2 : 1;
        EXPECT_EQ(first, Open(name, memory, a));
        EXPECT_EQ(first + 1, Open(name, memory, b));
        EXPECT_EQ(a, b);
        // One shared opening is enough to refuse an exclusive one, a creation and a deletion. The
        // refused calls must leave both the object and its handle count alone, which the number at
        // the next exclusive opening checks.
        EXPECT_EQ(InUse, Open(name, memory, c, true));
        EXPECT_EQ(InUse, files.CreateFile(name, memory, c, false, false));
        EXPECT_EQ(InUse, files.DeleteFile(name, memory));
        files.CloseFile(a, memory, static_cast<std::uint32_t>(first));
        files.CloseFile(b, memory, static_cast<std::uint32_t>(first + 1));
        // A handle can be given back only once: the line above closed it, so a repeat reports the
        // not-found code instead of 0.
        EXPECT_EQ(-QUELDA_OSENOENT, files.CloseFile(b, memory, static_cast<std::uint32_t>(first + 1)));
        TQUELDAFile* x = nullptr;
        const std::int32_t h = Open(name, memory, x, true);
        // In memory the creation took 1, a took 2 and b took 3, so this is 4. On the disk the
        // object went with its last close and counting starts again at 1. Refused openings used up
        // no number in either case.
        EXPECT_EQ(memory ? 4 : 1, h);
        EXPECT_EQ(InUse, Open(name, memory, c));
        files.CloseFile(x, memory, static_cast<std::uint32_t>(h));
        EXPECT_EQ(0, files.DeleteFile(name, memory));
        EXPECT_FALSE(files.FileExists(name, memory));
        EXPECT_EQ(Missing, Open(name, memory, c));
    }
}

TEST_F(RegistryFixture, ExclusiveOpeningIsRefusedToAnotherProcess)
{
    kvx::test::writeFile(dir.file("a.dat"), "x");
    TQUELDAFile* f = nullptr;
    ASSERT_EQ(1, Open(dir.file("a.dat"), false, f, true));
    pid_t child = ::fork();
    // The child ends with _exit, which runs no destructors, so its copies of the fixture do not
    // remove the folder the parent still uses.
    if (child == 0) {
        // The registry copied by the fork already lists the file as open and would refuse by
        // itself. A new one knows nothing of it, so the refusal has to come from outside the
        // registry's own list.
        TQUELDAFileRegistry own;
        TQUELDAFile* g = nullptr;
        bool marked = false, readOnly = false;
        ::_exit(own.OpenFile(dir.file("a.dat"), false, g, marked, readOnly, false, false, false) == InUse ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child reports only through its exit status, as a failed expectation there would not
    // reach the parent's results. Testing WIFEXITED as well makes a child ended by a signal count
    // as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RegistryFixture, NonTemporaryMemoryFileKeepsItsContentsTemporaryOneGoes)
{
    TQUELDAFile* f = nullptr;
    ASSERT_EQ(1, files.CreateFile("Memory/keep.dat", true, f, false, false));
    EXPECT_EQ(5, f->Write(1, "Hallo", 5));
    files.CloseFile(f, true, 1);
    // Memory names are found whatever their case.
    EXPECT_TRUE(files.FileExists("memory/KEEP.dat", true));
    std::int32_t h = Open("Memory/keep.dat", true, f);
    char buf[8] = {};
    // Asking for 8 bytes gives the 5 there are. The buffer starts zeroed, so the untouched sixth
    // byte ends the string compared next.
    EXPECT_EQ(5, f->Read(static_cast<std::uint32_t>(h), buf, 8));
    EXPECT_EQ("Hallo", std::string(buf));
    files.CloseFile(f, true, static_cast<std::uint32_t>(h));

    // The fourth argument makes the file temporary: its last close removes it, contents and name,
    // where the file above stayed.
    ASSERT_EQ(1, files.CreateFile("Memory/tmp.dat", true, f, true, false));
    files.CloseFile(f, true, 1);
    EXPECT_FALSE(files.FileExists("Memory/tmp.dat", true));

    ASSERT_EQ(1, files.CreateFile(dir.file("tmp.dat"), false, f, true, false));
    // Checked while the file is open, so that its absence after the close shows a removal and not
    // a file that never reached the disk.
    EXPECT_TRUE(OSFileExists(dir.file("tmp.dat")));
    files.CloseFile(f, false, 1);
    EXPECT_FALSE(OSFileExists(dir.file("tmp.dat")));
}

TEST_F(RegistryFixture, TemporaryFilesNeverReplaceAnExistingFile)
{
    kvx::test::writeFile(dir.file("t0.tmp"), "fremd");
    TQUELDAFile* f = nullptr;
    // Nobody has this file open. Its mere presence on the disk refuses a temporary creation, and
    // with the same code as a file in use.
    EXPECT_EQ(InUse, files.CreateFile(dir.file("t0.tmp"), false, f, true, false));
    EXPECT_EQ("fremd", kvx::test::readFile(dir.file("t0.tmp")));
    // A plain create replaces it.
    ASSERT_EQ(1, files.CreateFile(dir.file("t0.tmp"), false, f, false, false));
    files.CloseFile(f, false, 1);
    EXPECT_EQ("", kvx::test::readFile(dir.file("t0.tmp")));
}

// A creation that must find no file of its name (a folder's lock file)
// never empties one: not one on the disk (also under another case), not a
// memory file kept after its last close, not one open in this process.
TEST_F(RegistryFixture, CreationIfAbsentLeavesAnExistingFileAsItIs)
{
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        const std::string name = memory ? "Memory/l.lck" : dir.file("l.lck");
        TQUELDAFile* f = nullptr;
        ASSERT_EQ(1, files.CreateFileIfAbsent(name, memory, f, true));
        TQUELDAFile* again = nullptr;
        EXPECT_EQ(InUse, Open(name, memory, again));  // held exclusively
        EXPECT_EQ(InUse, files.CreateFileIfAbsent(name, memory, again, true));
        // A refused creation must not hand out the object that the other opening holds.
        EXPECT_EQ(nullptr, again);
        EXPECT_EQ(6, f->Write(1, "Stamm1", 6));
        files.CloseFile(f, memory, 1);

        const std::string otherCase = memory ? "memory/L.LCK" : dir.file("L.LCK");
        // The name differs from the existing file in case only and must still count as taken, on
        // the disk as in memory.
        EXPECT_EQ(InUse, files.CreateFileIfAbsent(otherCase, memory, again, true));
        const std::int32_t h = Open(name, memory, f);
        // Only the sign matters here. The test stops on an error because h is cast to an unsigned
        // handle below.
        ASSERT_GT(h, 0);
        // This time the file is open and shared, neither exclusively held nor closed, which is the
        // third state in which the creation must be refused.
        EXPECT_EQ(InUse, files.CreateFileIfAbsent(name, memory, again, true));
        char bytes[8] = {};
        EXPECT_EQ(6, f->Read(static_cast<std::uint32_t>(h), bytes, 8));
        EXPECT_EQ("Stamm1", std::string(bytes));
        files.CloseFile(f, memory, static_cast<std::uint32_t>(h));
    }
    EXPECT_EQ("Stamm1", kvx::test::readFile(dir.file("l.lck")));
    // This needs a file system that tells cases apart. On one that does not, L.LCK would name the
    // existing l.lck and be found.
    EXPECT_FALSE(std::filesystem::exists(dir.file("L.LCK")));
}

TEST_F(RegistryFixture, TemporaryNamesSkipExistingFiles)
{
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        const std::string folder = memory ? "Memory" : dir.path();
        const std::string first = files.GetTempFileName(folder, ".dat", false, memory);
        // A name is the folder, a slash, at most five leading digits of the thread's id, a counter
        // and the extension. For thread 1234567 the first is "123450.dat" and, once that file
        // exists, the next is "123451.dat".
        const std::string digits = std::to_string(CurrentThreadID()).substr(0, 5);
        EXPECT_EQ(folder + "/" + digits + "0.dat", first);
        TQUELDAFile* f = nullptr;
        files.CreateFile(first, memory, f, false, false);
        // The folder is passed with its slash this time, and the expected name shows that no
        // second one is added.
        EXPECT_EQ(folder + "/" + digits + "1.dat", files.GetTempFileName(folder + "/", ".dat", false, memory));
        files.CloseFile(f, memory, 1);
    }
}

TEST_F(RegistryFixture, RenameAndDelete)
{
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        const std::string a = memory ? "Memory/a.dat" : dir.file("a.dat");
        const std::string b = memory ? "Memory/b.dat" : dir.file("b.dat");
        const std::string c = memory ? "Memory/c.dat" : dir.file("c.dat");
        TQUELDAFile* f = nullptr;
        for (const std::string& n : {a, b}) {
            files.CreateFile(n, memory, f, false, false);
            // Each file holds its own original name, so the contents read after the renaming tell
            // which file was moved.
            f->Write(1, n.data(), static_cast<std::int32_t>(n.size()));
            files.CloseFile(f, memory, 1);
        }
        if (memory) {
            EXPECT_EQ(InUse, files.RenameFile(a, memory, b));  // b is registered
        }
        EXPECT_EQ(0, files.RenameFile(a, memory, c));
        EXPECT_FALSE(files.FileExists(a, memory));
        ASSERT_TRUE(files.FileExists(c, memory));
        std::int32_t h = Open(c, memory, f);
        std::string buf(a.size(), '\0');
        f->Read(static_cast<std::uint32_t>(h), buf.data(), static_cast<std::int32_t>(buf.size()));
        EXPECT_EQ(a, buf);
        // An open file keeps its name: the refusal comes although the target name a is free by
        // now.
        EXPECT_EQ(InUse, files.RenameFile(c, memory, a));  // in use
        files.CloseFile(f, memory, static_cast<std::uint32_t>(h));
        EXPECT_EQ(0, files.DeleteFile(b, memory));
        EXPECT_EQ(0, files.DeleteFile(c, memory));
        EXPECT_EQ(Missing, files.DeleteFile(c, memory));
        EXPECT_EQ(Missing, files.RenameFile(c, memory, a));
    }
    // These two files were never opened through the registry, so the refusal has to come from
    // y.dat being on the disk. The disk round above skips this check, as b is no longer registered
    // there after its last close.
    kvx::test::writeFile(dir.file("x.dat"), "x");
    kvx::test::writeFile(dir.file("y.dat"), "y");
    EXPECT_EQ(InUse, files.RenameFile(dir.file("x.dat"), false, dir.file("y.dat")));
    EXPECT_EQ("y", kvx::test::readFile(dir.file("y.dat")));
}

TEST_F(RegistryFixture, FileNamesMatchTheMaskWithPathAndExtensionAsAsked)
{
    TQUELDAFile* f = nullptr;
    for (const char* n : {"Memory/Adressen.dat", "Memory/Adressen.idx", "Memory/PGruppen.DAT"}) {
        files.CreateFile(n, true, f, false, false);
        files.CloseFile(f, true, 1);
        // Cutting the 7 characters of "Memory/" gives the same bare name on the disk, so both
        // kinds of file can be listed with the same mask.
        kvx::test::writeFile(dir.file(std::string(n).substr(7)), "");
    }
    struct Case {
        bool memory, includePath, includeExtensions;
        std::vector<std::string> names;
    };
    // The mask *.dat also matches .DAT, and the extension is given back in its own case. For disk
    // files the expected names carry no folder even when includePath is set, unlike those in
    // memory.
    const Case cases[] = {
        {true, true, true, {"Memory/Adressen.dat", "Memory/PGruppen.DAT"}},
        {true, false, true, {"Adressen.dat", "PGruppen.DAT"}},
        {true, true, false, {"Memory/Adressen", "Memory/PGruppen"}},
        {true, false, false, {"Adressen", "PGruppen"}},
        {false, false, true, {"Adressen.dat", "PGruppen.DAT"}},
        {false, true, false, {"Adressen", "PGruppen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memory << c.includePath << c.includeExtensions);
        // The list starts with an entry of its own, which shows that the call replaces the
        // contents and does not append to them.
        std::vector<std::string> list{"old"};
        files.GetFileNames(c.memory, (c.memory ? std::string("Memory") : dir.path()) + "/*.dat", c.includePath,
                           c.includeExtensions, list);
        // Comparing whole vectors checks the order of the names too.
        EXPECT_EQ(c.names, list);
    }
}

TEST_F(RegistryFixture, MemoryFileTransfersCrossChunksAndCutsClearTheRest)
{
    TQUELDAFile* f = nullptr;
    ASSERT_EQ(1, files.CreateFile("Memory/m.dat", true, f, false, false));
    // The cast is unchecked and holds only because the file was created with memory set. It is
    // needed for FileBufferSize.
    auto* m = static_cast<TQUELDAMemoryFile*>(f);
    const std::string data = "abcdefghijklmnopqrst";
    // The last argument of Seek is the origin, 0 for the start and 2 for the end, and the result
    // is the new position. The 20 bytes written from 65,530 put 6 into the first chunk and 14 into
    // the second.
    EXPECT_EQ(65530, f->Seek(1, 65530, 0));
    EXPECT_EQ(20, f->Write(1, data.data(), 20));
    EXPECT_EQ(65550, f->FileSize());
    // The buffer is counted in whole chunks, so 65,550 bytes take two of them.
    EXPECT_EQ(2 * 65536, m->FileBufferSize());
    std::string back(20, '\0');
    f->Seek(1, -20, 2);
    EXPECT_EQ(20, f->Read(1, back.data(), 20));
    EXPECT_EQ(data, back);
    // The buffer is filled with x beforehand, so zeros in it can only have come from the file.
    std::string gap(10, 'x');
    f->Seek(1, 100, 0);
    EXPECT_EQ(10, f->Read(1, gap.data(), 10));
    EXPECT_EQ(std::string(10, '\0'), gap);

    // Cut at 65,535, write again past the old end: the gap reads as zeros.
    f->Seek(1, 65535, 0);
    // A write of no bytes cuts the file at the handle's position.
    EXPECT_EQ(0, f->Write(1, nullptr, 0));
    EXPECT_EQ(65535, f->FileSize());
    EXPECT_EQ(0, f->Read(1, back.data(), 1));
    f->Seek(1, 65560, 0);
    f->Write(1, "Z", 1);
    // Before the cut, 65,535 to 65,549 held the letters f to t. They must not show up again: the
    // 25 bytes up to 65,559 read as zeros and Z follows at 65,560.
    std::string tail(26, 'x');
    f->Seek(1, 65535, 0);
    EXPECT_EQ(26, f->Read(1, tail.data(), 26));
    EXPECT_EQ(std::string(25, '\0') + "Z", tail);
    f->Seek(1, 150, 0);
    f->Seek(1, 0, 0);
    f->Write(1, nullptr, 0);
    // A cut to nothing also gives back the chunks, not just the length.
    EXPECT_EQ(0, m->FileBufferSize());
    files.CloseFile(f, true, 1);
}

// A file's contents in memory read as a plain byte array would after the
// same writes and cuts: bytes never written read as zeros, also in a large
// stretch a write passed over (kept unset), after writes into part of it,
// cuts into it and writes beyond a cut. Fixed cases, then seeded random
// ones against the array.
TEST(ChunkStore, ReadsWhatTheWritesAndCutsLeft)
{
    // Applies each step to the store and to a plain vector and compares the two. The length is
    // tracked by the vector alone, as the store has to be told the old size at a cut.
    struct Model {
        TQUELDAChunkStore store;
        std::vector<unsigned char> bytes;
        void Write(std::int64_t offset, std::int64_t count, unsigned char fill)
        {
            const std::vector<unsigned char> data(static_cast<std::size_t>(count), fill);
            store.Write(offset, data.data(), count);
            if (bytes.size() < static_cast<std::size_t>(offset + count))
                bytes.resize(static_cast<std::size_t>(offset + count), 0);
            std::fill_n(bytes.begin() + offset, count, fill);
        }
        void Cut(std::int64_t newSize)
        {
            // The store comes first because it needs the length before the cut, which the resize
            // below overwrites.
            store.Cut(newSize, static_cast<std::int64_t>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
        }
        // Every byte, and a few stretches read on their own.
        bool Same(std::uint32_t seed)
        {
            const auto size = static_cast<std::int64_t>(bytes.size());
            // The filler 0xEE is neither zero nor a value the steps write, so a byte that Read
            // leaves unset is noticed.
            std::vector<unsigned char> back(bytes.size(), 0xEE);
            if (size > 0)
                store.Read(0, back.data(), size);
            if (back != bytes)
                return false;
            std::uint32_t r = seed;
            for (int i = 0; i < 8 && size > 0; ++i) {
                r = r * 1103515245u + 12345u;
                // from is at most size - 1 and count at most size - from, so a stretch has at
                // least one byte and stays within the contents.
                const std::int64_t from = r % size;
                const std::int64_t count = 1 + (r >> 8) % (size - from);
                std::vector<unsigned char> part(static_cast<std::size_t>(count), 0xEE);
                store.Read(from, part.data(), count);
                if (!std::equal(part.begin(), part.end(), bytes.begin() + from))
                    return false;
            }
            return true;
        }
    };
    constexpr std::int64_t C = TQUELDAChunkStore::ChunkSize;
    struct Step {
        char what; // 'w' write, 'c' cut
        std::int64_t offset, count;
    };
    // In the first case the writes end at 2,852 and go on at 24,692, leaving 21,840 bytes that
    // must read as zeros. In the third, writes at 300 and 24,000 run over the start and the end of
    // such a gap. For a cut, offset is the new length and count is unused.
    const std::vector<std::vector<Step>> cases = {
        // A new index file: header, definition slots in use, the full-text slot.
        {{'w', 0, 512}, {'w', 512, 2340}, {'w', 24692, 780}},
        // ... then written into its gap, in part and across its ends.
        {{'w', 0, 512}, {'w', 24692, 780}, {'w', 4000, 100}},
        {{'w', 0, 512}, {'w', 24692, 780}, {'w', 300, 1000}, {'w', 24000, 1000}},
        // Two gaps in one chunk (the second set at once), a gap across a chunk's end.
        {{'w', 0, 10}, {'w', 5000, 10}, {'w', 20000, 10}, {'w', C - 10, 5000}, {'w', C + 30000, 10}},
        // Cut into a gap, below it and at zero, then written beyond.
        {{'w', 0, 100}, {'w', 30000, 100}, {'c', 20000, 0}, {'w', 40000, 50}},
        {{'w', 0, 100}, {'w', 30000, 100}, {'c', 50, 0}, {'w', 10000, 10}, {'w', 20000, 10}},
        {{'w', 0, 100}, {'w', 30000, 100}, {'c', 0, 0}, {'w', 5000, 10}},
        // A small gap is set at once.
        {{'w', 0, 100}, {'w', 600, 10}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        Model m;
        // Each write gets another value, never 0, so older bytes showing through and gaps can be
        // told from new data.
        unsigned char fill = 1;
        for (const Step& step : cases[n]) {
            if (step.what == 'w')
                m.Write(step.offset, step.count, fill++);
            else
                m.Cut(step.offset);
            ASSERT_TRUE(m.Same(static_cast<std::uint32_t>(n)));
        }
    }
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        Model m;
        std::uint32_t r = seed;
        const auto next = [&r](std::uint32_t bound) {
            // Unsigned overflow wraps, so a seed gives the same steps on every run and a failure
            // can be repeated from its trace. The low four bits are dropped because they repeat
            // quickly in a generator of this kind.
            r = r * 1664525u + 1013904223u;
            return (r >> 4) % bound;
        };
        for (int i = 0; i < 40; ++i) {
            const auto size = static_cast<std::int64_t>(m.bytes.size());
            // The size test also keeps next from dividing by zero when the contents are empty.
            if (next(8) == 0 && size > 0) {
                m.Cut(next(static_cast<std::uint32_t>(size)));
            } else {
                // About a third of the writes start at or up to 39,999 bytes beyond the end to
                // make gaps. The others start anywhere in the first three chunks.
                const std::int64_t offset = next(3) == 0 ? size + next(40000) : next(static_cast<std::uint32_t>(3 * C));
                m.Write(offset, 1 + next(next(4) == 0 ? 70000 : 2000), static_cast<unsigned char>(1 + i));
            }
            ASSERT_TRUE(m.Same(seed * 100 + static_cast<std::uint32_t>(i)));
        }
    }
}

TEST_F(RegistryFixture, LocksNeverOverlapWhoeverAsks)
{
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        const std::string name = memory ? "Memory/l.dat" : dir.file("l.dat");
        TQUELDAFile* f = nullptr;
        files.CreateFile(name, memory, f, false, false);
        // Near the top of the 64-bit range, yet with room to spare: the highest byte locked below
        // is top + 104, so no start plus length overflows.
        const std::int64_t top = INT64_MAX - 65535;
        EXPECT_TRUE(f->Lock(top, 100));                // top .. top + 99
        // Lock takes no handle, so even the object that holds a range is refused a second lock on
        // it.
        EXPECT_FALSE(f->Lock(top, 1));                 // same start
        EXPECT_FALSE(f->Lock(top + 99, 5));            // touches its last byte
        EXPECT_FALSE(f->Lock(top - 10, 11));           // reaches its first byte
        EXPECT_TRUE(f->Lock(top + 100, 5));            // adjacent after
        // Covers top - 10 to top - 1. One byte more, as in the refused call above, would reach the
        // first lock.
        EXPECT_TRUE(f->Lock(top - 10, 10));            // adjacent before
        EXPECT_TRUE(f->Unlock(top + 100, 5));
        EXPECT_FALSE(f->Unlock(top + 100, 5));
        EXPECT_TRUE(f->Lock(top + 100, 1));
        if (memory) {
            EXPECT_TRUE(f->Unlock(top, 1));  // memory files compare the start only
        }
        files.CloseFile(f, memory, 1);
    }
}

} // namespace

namespace {

// Reads the whole file and leaves the handle at its end. A failed read gives an empty string,
// since its negative result is raised to 0. The size must fit 32 bits, the width of Read's count.
std::string ReadAll(TQUELDAFile& f, std::uint32_t handle)
{
    std::string bytes(static_cast<std::size_t>(f.FileSize()), '\0');
    f.Seek(handle, 0, 0);
    bytes.resize(static_cast<std::size_t>(std::max(f.Read(handle, bytes.data(), static_cast<std::int32_t>(bytes.size())), 0)));
    return bytes;
}

// A temporary table's files: in memory within their shared budget, then on
// the disk with the same contents; kept by name while in memory and not yet
// temporary, gone with the last close once temporary.
TEST_F(RegistryFixture, SpillFilesMoveToTheDiskBeyondTheirSharedBudget)
{
    auto budget = std::make_shared<TQUELDASpillBudget>(3 * 65536);
    const std::string dataName = dir.file("5.dat");
    const std::string indexName = dir.file("5.idx");
    TQUELDAFile* data = nullptr;
    TQUELDAFile* index = nullptr;
    ASSERT_EQ(1, files.CreateFile(dataName, false, data, false, false, budget));
    ASSERT_EQ(1, files.CreateFile(indexName, false, index, false, false, budget));
    // The cast to a reference throws if the registry made another kind of file, so the test cannot
    // go on with the wrong one.
    auto& spill = dynamic_cast<TQUELDASpillFile&>(*data);
    std::string contents;
    // 23 does not divide the chunk size, so the second chunk begins with j and not a; chunks that
    // were swapped or repeated would show.
    for (int i = 0; i < 2 * 65536; ++i)
        contents += static_cast<char>('a' + i % 23);
    EXPECT_EQ(static_cast<std::int32_t>(contents.size()), data->Write(1, contents.data(), 2 * 65536));
    EXPECT_EQ(1, index->Write(1, "i", 1));
    // The budget is charged by the chunk: two for the data and a whole one for the index's single
    // byte.
    EXPECT_EQ(3 * 65536, budget->Used());
    EXPECT_FALSE(std::filesystem::exists(dataName));
    EXPECT_TRUE(files.FileExists(dataName, false)) << "a name in use, though not on the disk";
    EXPECT_TRUE(data->Flush(1));
    EXPECT_TRUE(data->Lock(10, 5));
    EXPECT_FALSE(data->Lock(12, 1));

    // Closed before it is made temporary (a result table between its
    // creation and its opening): kept, contents and all.
    ASSERT_EQ(0, files.CloseFile(data, false, 1));
    TQUELDAFile* again = nullptr;
    const std::int32_t h = Open(dataName, false, again);
    // The same object must come back, since data and spill are used on from here.
    ASSERT_EQ(data, again);
    EXPECT_EQ(contents, ReadAll(*data, static_cast<std::uint32_t>(h)));

    // One byte past the budget: the file goes to the disk whole, the write
    // lands after it, and the budget is free for the other files.
    data->Seek(static_cast<std::uint32_t>(h), 0, 2);
    EXPECT_EQ(3, data->Write(static_cast<std::uint32_t>(h), "xyz", 3));
    EXPECT_TRUE(spill.Spilled());
    // Only the index's chunk is still charged; the two of the moved file were given back.
    EXPECT_EQ(65536, budget->Used());
    EXPECT_TRUE(std::filesystem::exists(dataName));
    EXPECT_EQ(contents + "xyz", ReadAll(*data, static_cast<std::uint32_t>(h)));
    // The lock on bytes 10 to 14 was taken in memory. It has outlived a close and the move to the
    // disk, and still covers its last byte.
    EXPECT_FALSE(data->Lock(14, 1)) << "its locks stay the process's own";
    EXPECT_TRUE(data->Unlock(10, 5));

    // Temporary now: the last close removes it from the disk and the registry.
    data->SetTemporary(true);
    index->SetTemporary(true);
    files.CloseFile(data, false, static_cast<std::uint32_t>(h));
    files.CloseFile(index, false, 1);
    EXPECT_FALSE(std::filesystem::exists(dataName));
    EXPECT_FALSE(files.FileExists(dataName, false));
    EXPECT_FALSE(files.FileExists(indexName, false));
    // The index never left memory, so its last close had to give back the remaining chunk.
    EXPECT_EQ(0, budget->Used());
}

TEST_F(RegistryFixture, AFailedSpillFailsTheWriteAndLeavesNothingOnTheDisk)
{
    auto budget = std::make_shared<TQUELDASpillBudget>(65536);
    const std::string name = dir.file("7.dat");
    TQUELDAFile* f = nullptr;
    ASSERT_EQ(1, files.CreateFile(name, false, f, true, false, budget));
    const std::string first(65536, 'q');
    ASSERT_EQ(65536, f->Write(1, first.data(), 65536));
    // A failed Open stops the move before the disk file can be filled, a failed Write after it was
    // opened. In both cases no file may stay behind.
    for (auto op : {kvx::FaultInjectingFileSystem::Operation::Open, kvx::FaultInjectingFileSystem::Operation::Write}) {
        kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(faults);
        faults.FailCall(op, 1, ENOSPC);
        // The budget is one chunk and is full, so this byte forces the move. The handle is at the
        // end in both rounds, because ReadAll leaves it there after the first.
        EXPECT_EQ(-1, f->Write(1, "r", 1));
        EXPECT_FALSE(dynamic_cast<TQUELDASpillFile&>(*f).Spilled());
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_EQ(first, ReadAll(*f, 1)) << "the contents as they were";
    }
    f->Seek(1, 0, 2);
    // With the faults gone the same write succeeds, so the failed attempts left the file able to
    // move later.
    EXPECT_EQ(1, f->Write(1, "r", 1));
    EXPECT_EQ(first + "r", ReadAll(*f, 1));
    files.CloseFile(f, false, 1);
    EXPECT_FALSE(std::filesystem::exists(name));
}

} // namespace
