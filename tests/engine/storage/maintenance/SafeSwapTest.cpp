// The safe swap of several tables' files: a crash after any rename, a
// killed process and a failing rename leave all tables old or all new.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace kvx::test {
namespace {

const std::vector<std::string> SafeSwapTables = {"Alpha", "Beta", "Gamma"};
const std::vector<std::string> SafeSwapExtensions = {".dat", ".idx", ".blb"};

// A closed table like "Kunden" with `records` records from ID firstID on.
void MakeSwapTable(TQUELDADatabaseManager& db, const std::string& name, int records, int firstID)
{
    CreateKundenTable(db, name, true);
    TQUELDATableManager* tm = db.OpenTable(name, name, true, false, false, false, false, true);
    for (int i = 0; i < records; ++i)
        AppendRecord(*tm, firstID + i);
    db.CloseTable(tm, false, false, false, false);
}

class SafeSwap : public ::testing::Test {
protected:
    SafeSwap()
    {
        std::filesystem::create_directory(NewFolder());
        {
            auto session = NewStorageSession();
            TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
            auto newSession = NewStorageSession();
            TQUELDADatabaseManager& newDb = OpenFolder(*newSession, NewFolder());
            for (std::size_t i = 0; i < SafeSwapTables.size(); ++i) {
                MakeSwapTable(db, SafeSwapTables[i], 2, 1);
                MakeSwapTable(newDb, SafeSwapTables[i], 3 + static_cast<int>(i), 100);
            }
        }
        for (const std::string& t : SafeSwapTables)
            for (const std::string& e : SafeSwapExtensions) {
                oldFiles[t + e] = readFile(dir.file(t + e));
                newFiles[t + e] = readFile(NewFolder() + "/" + t + e);
            }
    }

    std::string NewFolder() const { return dir.file("neu"); }

    // The old tables in the folder and the new ones in "neu" again, nothing else.
    void Reset()
    {
        for (const std::string& folder : {dir.path(), NewFolder()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.is_regular_file())
                    std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : oldFiles)
            writeFile(dir.file(name), bytes);
        for (const auto& [name, bytes] : newFiles)
            writeFile(NewFolder() + "/" + name, bytes);
    }

    // Swaps all three tables in a session of its own.
    void SwapAll()
    {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, dir.path());
        std::vector<TQUELDASwapTable> tables;
        for (const std::string& name : SafeSwapTables)
            tables.push_back(QUELDASafeSwap::TableFiles(db, name, db.Directory() + name, NewFolder() + "/" + name, {}));
        QUELDASafeSwap::Swap(db.Directory(), tables, db.ProperDatabaseName());
    }

    // After a fresh open of the database: "old", "new", or what is wrong.
    std::string State()
    {
        {
            auto session = NewStorageSession();
            OpenFolder(*session, dir.path());
        }
        int olds = 0, news = 0;
        for (const std::string& t : SafeSwapTables) {
            bool isOld = true, isNew = true;
            for (const std::string& e : SafeSwapExtensions) {
                const std::string name = dir.file(t + e);
                const std::string bytes = std::filesystem::exists(name) ? readFile(name) : "missing";
                isOld = isOld && bytes == oldFiles[t + e];
                isNew = isNew && bytes == newFiles[t + e];
            }
            olds += isOld ? 1 : 0;
            news += isNew ? 1 : 0;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".swn") || name.ends_with("-old"))
                return "leftover " + name;
        }
        if (olds == 3)
            return "old";
        if (news == 3)
            return "new";
        return "mixed: " + std::to_string(olds) + " old, " + std::to_string(news) + " new";
    }

    TempDir dir;
    std::map<std::string, std::string> oldFiles, newFiles;
};

TEST_F(SafeSwap, ACrashAfterAnyRenameLeavesAllTablesOldOrAllNew)
{
    int total = 0;
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem active(counting);
        SwapAll();
        total = counting.Calls(FaultInjectingFileSystem::Operation::Rename);
    }
    ASSERT_EQ(State(), "new");
    // Three staged files, three moved aside and three put in place per table.
    ASSERT_EQ(total, 27);
    for (int k = 0; k <= total; ++k) {
        SCOPED_TRACE("crash after rename " + std::to_string(k));
        Reset();
        {
            FaultInjectingFileSystem crashing(DefaultFileSystem());
            ScopedFileSystem active(crashing);
            crashing.CrashAfterRenames(k);
            SwapAll();
        }
        const std::string state = State();
        EXPECT_TRUE(state == "old" || state == "new") << state;
        if (k == 0) {
            EXPECT_EQ(state, "old");
        }
        if (k == total) {
            EXPECT_EQ(state, "new");
        }
    }
}

// A file system that stops the process at its nth rename.
class SwapStopAtRename : public FileSystemWrapper {
public:
    SwapStopAtRename(FileSystem& inner, int nth, std::function<void()> reached)
        : FileSystemWrapper(inner), remaining(nth), stop(std::move(reached))
    {
    }
    bool Rename(const std::string& oldName, const std::string& newName) override
    {
        if (--remaining == 0)
            stop();
        return FileSystemWrapper::Rename(oldName, newName);
    }

private:
    int remaining;
    std::function<void()> stop;
};

TEST_F(SafeSwap, AKilledSwapIsFinishedByTheNextOpenAndAFailedRenameUndoesAll)
{
    // Killed before renames 1, 9 (still staging), 10 (the note written), 14 and 27.
    for (int nth : {1, 9, 10, 14, 27}) {
        SCOPED_TRACE("killed at rename " + std::to_string(nth));
        Reset();
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            SwapStopAtRename stopping(DefaultFileSystem(), nth, reached);
            ScopedFileSystem active(stopping);
            SwapAll();
        });
        ASSERT_TRUE(killed);
        EXPECT_EQ(State(), nth <= 9 ? "old" : "new");
    }
    // A rename refused in the middle: everything back, the error raised.
    for (int nth : {11, 16, 27}) {
        SCOPED_TRACE("rename " + std::to_string(nth) + " fails");
        Reset();
        {
            FaultInjectingFileSystem failing(DefaultFileSystem());
            ScopedFileSystem active(failing);
            failing.FailCall(FaultInjectingFileSystem::Operation::Rename, nth, EBUSY);
            EXPECT_EQ(RaisedCode([&] { SwapAll(); }), QUELDA_OSEACCES);
        }
        EXPECT_EQ(State(), "old");
        for (const auto& [name, bytes] : newFiles)
            EXPECT_TRUE(std::filesystem::exists(NewFolder() + "/" + name)) << name;
    }
}

TEST_F(SafeSwap, ALiveSwapsNoteIsLeftToItsOwner)
{
    Reset();
    // A child holds its note open and waits between its renames; an open of
    // the database meanwhile must not act on the note.
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        SwapStopAtRename stopping(DefaultFileSystem(), 14, [&] {
            const char c = 'r';
            (void)!::write(up[1], &c, 1);
            char go;
            (void)!::read(down[0], &go, 1);
        });
        ScopedFileSystem active(stopping);
        try {
            SwapAll();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    {
        auto session = NewStorageSession();
        OpenFolder(*session, dir.path());
    }
    int notes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        notes += entry.path().extension() == ".swn" ? 1 : 0;
    EXPECT_EQ(notes, 1);
    (void)!::write(down[1], "g", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(State(), "new");
}

// The recovery of another process acting on a swap's note at the worst
// moment: it takes the note for a dead process's empty one and deletes it,
// once, right after the note's creation (before the owner's exclusive share
// is taken) or right after the owner emptied and closed it.
class SwapNoteTakenBeside : public FileSystemWrapper {
public:
    enum class Moment { AfterCreation, AfterClosing };
    SwapNoteTakenBeside(FileSystem& inner, Moment moment) : FileSystemWrapper(inner), FMoment(moment) {}
    OSFileHandle Create(const std::string& name) override
    {
        const OSFileHandle h = inner().Create(name);
        if (name.ends_with(".swn") && h != InvalidOSFileHandle) {
            FNotes[h] = name;
            if (FMoment == Moment::AfterCreation && !FDone)
                FDone = std::filesystem::remove(name);
        }
        return h;
    }
    bool Close(OSFileHandle h) override
    {
        const bool closed = inner().Close(h);
        const auto note = FNotes.find(h);
        if (note != FNotes.end()) {
            if (FMoment == Moment::AfterClosing && !FDone)
                FDone = std::filesystem::remove(note->second);
            FNotes.erase(note);
        }
        return closed;
    }
    bool Done() const { return FDone; }

private:
    Moment FMoment;
    bool FDone = false;
    std::map<OSFileHandle, std::string> FNotes;
};

// Another process's recovery that deletes the note it finds empty never
// makes a sound swap fail: a note deleted before its owner held it is
// written anew under another name (before, the swap went on without a note
// on the disk and ended in 9219), one deleted after it was voided is void
// (before, 9219 too).
TEST_F(SafeSwap, ANoteThatAnotherRecoveryDeletesFailsNoSwap)
{
    using Moment = SwapNoteTakenBeside::Moment;
    for (const Moment moment : {Moment::AfterCreation, Moment::AfterClosing}) {
        SCOPED_TRACE(moment == Moment::AfterCreation ? "deleted after its creation" : "deleted after its closing");
        Reset();
        SwapNoteTakenBeside beside(DefaultFileSystem(), moment);
        {
            ScopedFileSystem active(beside);
            EXPECT_EQ(RaisedCode([&] { SwapAll(); }), 0);
        }
        EXPECT_TRUE(beside.Done());
        EXPECT_EQ(State(), "new");
    }
}

} // namespace
} // namespace kvx::test
