// Backup, backup info and restore of a database folder: byte-identical
// round trips at compression 0 and 6, unsafe stored names, tables in use,
// and a restore killed or crashed part-way.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/engine/storage/maintenance/SyncFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace kvx::test {
namespace {

// The order matters: the kill tests stop at a step of T2 and count on T1 having come before it and
// T3 still being due.
const std::vector<std::string> BackupTableNames = {"T1", "T2", "T3"};

// The bytes of every file in the folder (not in sub-folders) but the lock file.
std::map<std::string, std::string> BackupFolderFiles(const std::string& folder)
{
    // The map is keyed by bare file name, so two snapshots compare with == whatever order the
    // directory iterator gives.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Selecting by ending leaves out the backup itself (.bak) and names such as "T1.dat-rst",
        // so snapshots from before and after a backup or restore can be compared directly.
        if (entry.is_regular_file() && (name.ends_with(".dat") || name.ends_with(".idx") || name.ends_with(".blb")))
            files[name] = readFile(entry.path().string());
    }
    return files;
}

// Gives each test its own folder with three small, closed tables, and collects what the database
// manager reports through its two callbacks. Tests clear log before the call they examine, because
// it also holds the lines of earlier calls.
class BackupRestore : public ::testing::Test {
protected:
    BackupRestore() : session(NewStorageSession()), db(OpenFolder(*session, dir.path()))
    {
        db.OnLog = [this](const std::string& line) { log.push_back(line); };
        // Step and percentage are joined into one string, so a report of "T1 (data)" at 0 is kept
        // as "T1 (data) 0".
        db.OnSteppedProgress = [this](const std::string& step, std::uint16_t percent) {
            steps.push_back(step + " " + std::to_string(percent));
        };
        // T1 without, T2 and T3 with a memo.
        for (const std::string& name : BackupTableNames) {
            // T1 gets two files (.dat, .idx), T2 and T3 a .blb as well. The file counts and the
            // rename count in the tests rest on this.
            CreateKundenTable(db, name, name != "T1");
            AddRecords(name, 1, 3);
        }
    }

    // Appends count records with consecutive IDs from firstID. Tests use it after a backup to make
    // the tables differ from what was backed up, and choose start IDs above the 1 to 3 of the
    // constructor.
    void AddRecords(const std::string& name, int firstID, int count)
    {
        TQUELDATableManager* tm = db.OpenTable(name, name, true, false, false, false, false, true);
        for (int i = 0; i < count; ++i)
            AppendRecord(*tm, firstID + i);
        // The table has to be closed again here, since a restore is refused while a table it
        // covers is open in this session.
        db.CloseTable(tm, false, false, false, false);
    }

    // The backup lies in the database folder itself, next to the tables.
    std::string BackupFile() const { return dir.file("sicherung.bak"); }

    // Compares only the start of each line, so callers can leave out parts that vary, such as
    // sizes and times.
    bool LogHas(const std::string& start) const
    {
        for (const std::string& line : log)
            if (line.starts_with(start))
                return true;
        return false;
    }

    // The order of these members is a rule: the constructor builds the session, then opens dir
    // through it to bind db. Destruction runs backwards, so the session is gone before dir is.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    std::vector<std::string> log;
    std::vector<std::string> steps;
};

TEST_F(BackupRestore, RoundTripsAreByteIdenticalAtLevelsSixAndZero)
{
    const auto before = BackupFolderFiles(dir.path());
    // Two files for T1 and three each for T2 and T3: 2 + 3 + 3 = 8.
    ASSERT_EQ(before.size(), 8u);
    for (const std::uint8_t level : {std::uint8_t{6}, std::uint8_t{0}}) {
        SCOPED_TRACE("level " + std::to_string(level));
        log.clear();
        steps.clear();
        // Two inputs are deliberately odd: a description of 300 characters, longer than is stored,
        // and a table given with its extension, "T2.dat", which has to be treated as T2.
        ASSERT_TRUE(db.Backup(BackupFile(), std::string(300, 'd'), level, {"T1", "T2.dat"}, false, false));
        EXPECT_EQ(log.front().rfind("Backup of database " + db.ProperDatabaseName() + " started at ", 0), 0u);
        // The first and last lines end in a time and are checked by their start. Everything
        // between them must match exactly, in order.
        const std::vector<std::string> middle(log.begin() + 1, log.end() - 1);
        // T1 has no "(BLOBs)" line because it has no memo. The sizes are those of the files on
        // disk, not compressed sizes, so the same list holds at both levels.
        EXPECT_EQ(middle, (std::vector<std::string>{
                              "Backup file " + BackupFile() + " created", "Starting backup of table T1",
                              "Backing up table T1 (data) " + std::to_string(before.at("T1.dat").size()) + " bytes",
                              "Backing up table T1 (index) " + std::to_string(before.at("T1.idx").size()) + " bytes",
                              "Backup of table T1 completed", "Starting backup of table T2",
                              "Backing up table T2 (data) " + std::to_string(before.at("T2.dat").size()) + " bytes",
                              "Backing up table T2 (index) " + std::to_string(before.at("T2.idx").size()) + " bytes",
                              "Backing up table T2 (BLOBs) " + std::to_string(before.at("T2.blb").size()) + " bytes",
                              "Backup of table T2 completed"}));
        EXPECT_TRUE(log.back().starts_with("Backup of database " + db.ProperDatabaseName() + " completed at "));
        EXPECT_EQ(steps.front(), "T1 (data) 0");
        EXPECT_EQ(steps.back(), "T2 (BLOBs) 100");
        // The "-bak" name must not outlive a finished backup.
        EXPECT_FALSE(std::filesystem::exists(BackupFile() + "-bak"));

        std::string description;
        double when = 0;
        std::vector<std::string> tables;
        ASSERT_TRUE(db.BackupInfo(BackupFile(), description, when, tables));
        // Of the 300 characters 255 come back, the most a single length byte can count.
        EXPECT_EQ(description, std::string(255, 'd'));
        EXPECT_GT(when, 40000.0);
        EXPECT_EQ(tables, (std::vector<std::string>{"T1", "T2"}));

        // Into the emptied folder; T3 is not in the backup and stays away.
        for (const auto& [name, bytes] : before)
            std::filesystem::remove(dir.file(name));
        log.clear();
        // "t1" has to find T1 regardless of case, and asking for T3, which the backup lacks, must
        // not make the restore fail.
        ASSERT_TRUE(db.Restore(BackupFile(), {"t1", "T2", "T3"}, false, false));
        EXPECT_TRUE(log.back().starts_with("Restore of database " + db.ProperDatabaseName() + " completed at "));
        EXPECT_TRUE(LogHas("Restoring table T2 (indexes) "));
        auto after = BackupFolderFiles(dir.path());
        // T1's two files and T2's three; a sixth would mean that T3 had appeared.
        EXPECT_EQ(after.size(), 5u);
        // at() throws for a name that was not there before, so a file restored as "t1.dat" would
        // fail here too. EXPECT_TRUE on == keeps the binary contents out of the failure message.
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(bytes == before.at(name)) << name;
        // Puts all eight files back, T3 included, so the round at level 0 starts from the same
        // bytes as the one at level 6.
        for (const auto& [name, bytes] : before)
            writeFile(dir.file(name), bytes);
    }
}

TEST_F(BackupRestore, EmptyListsMissingTablesAndForeignFiles)
{
    // An empty table list is valid and gives a readable backup without tables.
    ASSERT_TRUE(db.Backup(BackupFile(), "leer", 6, {}, false, false));
    std::string description;
    double when = 0;
    // Filled beforehand, so the check for an empty list passes only if BackupInfo clears what the
    // caller handed in.
    std::vector<std::string> tables{"alt"};
    EXPECT_TRUE(db.BackupInfo(BackupFile(), description, when, tables));
    EXPECT_TRUE(tables.empty());
    const std::string good = readFile(BackupFile());

    log.clear();
    // T1 exists and "Fehlt" does not: one missing table fails the whole backup, even with a good
    // one ahead of it.
    EXPECT_FALSE(db.Backup(BackupFile(), "", 6, {"T1", "Fehlt"}, false, false));
    EXPECT_TRUE(log.back().starts_with("Error during backup of database " + db.ProperDatabaseName() + " - "));
    EXPECT_TRUE(readFile(BackupFile()) == good);  // the older backup stays
    EXPECT_FALSE(std::filesystem::exists(BackupFile() + "-bak"));

    std::string foreign = good;
    // XOR with a non-zero value is certain to change the byte, so the file no longer begins as a
    // backup does, while its length and the rest stay the same.
    foreign[0] ^= 0x55;
    writeFile(BackupFile(), foreign);
    EXPECT_FALSE(db.BackupInfo(BackupFile(), description, when, tables));
    log.clear();
    EXPECT_FALSE(db.Restore(BackupFile(), {"T1"}, false, false));
    EXPECT_NE(log.back().find("The table or backup file '" + BackupFile() + "' is not valid"), std::string::npos)
        << log.back();
}

// The older backup holds T1 alone and the new one all three tables, so the two cannot be mistaken
// for each other.
TEST_F(BackupRestore, AKilledBackupLeavesTheOlderBackupAndTheTablesAsTheyWere)
{
    ASSERT_TRUE(db.Backup(BackupFile(), "alt", 6, {"T1"}, false, false));
    const std::string older = readFile(BackupFile());
    const auto tables = BackupFolderFiles(dir.path());
    // The child works through a session of its own on the same folder, and calls reached() from
    // the progress callback to mark the moment at which it is to be killed.
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        auto child = NewStorageSession();
        TQUELDADatabaseManager& childDb = OpenFolder(*child, dir.path());
        childDb.OnSteppedProgress = [&](const std::string& step, std::uint16_t) {
            // By this step T1 and the data of T2 have been dealt with, so the kill falls in the
            // middle of the work, with T3 still to come.
            if (step == "T2 (indexes)")
                reached();
        };
        childDb.Backup(BackupFile(), "neu", 6, BackupTableNames, true, false);
    });
    // Without this check the test could go on after a child that never got to the marked step, and
    // prove nothing about a kill.
    ASSERT_TRUE(killed);
    EXPECT_TRUE(readFile(BackupFile()) == older);
    EXPECT_EQ(BackupFolderFiles(dir.path()), tables);
    // The next backup replaces the killed one's leftover.
    ASSERT_TRUE(db.Backup(BackupFile(), "neu", 6, BackupTableNames, false, false));
    EXPECT_FALSE(std::filesystem::exists(BackupFile() + "-bak"));
    std::string description;
    double when = 0;
    std::vector<std::string> names;
    ASSERT_TRUE(db.BackupInfo(BackupFile(), description, when, names));
    EXPECT_EQ(names, BackupTableNames);
}

// First counts the calls of each operation in an undisturbed backup, then repeats the backup once
// per call with just that call failing. No number of calls is written down, so the test follows
// changes in how the backup does its reading and writing.
TEST_F(BackupRestore, AFailedReadOrWriteFailsTheBackupAndKeepsTheOlderOne)
{
    ASSERT_TRUE(db.Backup(BackupFile(), "alt", 0, {"T1"}, false, false));
    const std::string older = readFile(BackupFile());
    // Bytes 24 to 31 hold the time of the backup.
    const auto withoutTime = [](std::string bytes) { return bytes.replace(24, 8, 8, '\0'); };
    std::string complete;
    std::map<FaultInjectingFileSystem::Operation, int> calls;
    const FaultInjectingFileSystem::Operation operations[] = {
        FaultInjectingFileSystem::Operation::Read, FaultInjectingFileSystem::Operation::Write,
        FaultInjectingFileSystem::Operation::Flush, FaultInjectingFileSystem::Operation::SyncFolder};
    for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{6}}) {
        {
            // The inner block ends the counting before the file is read below, so the test's own
            // access is not counted. ScopedFileSystem is declared after the file system it refers
            // to and is therefore destroyed first.
            FaultInjectingFileSystem counting(DefaultFileSystem());
            ScopedFileSystem active(counting);
            ASSERT_TRUE(db.Backup(BackupFile(), "neu", level, BackupTableNames, false, false));
            for (const auto op : operations)
                calls[op] = counting.Calls(op);
        }
        // The expected bytes are taken anew for each level, because the level changes what is
        // written.
        complete = withoutTime(readFile(BackupFile()));
        for (const auto op : operations) {
            // Calls are numbered from 1. With a count of 3 the rounds fail call 1, 2 and 3; with a
            // count of 0 there is no round.
            for (int nth = 1; nth <= calls[op]; ++nth) {
                SCOPED_TRACE("level " + std::to_string(level) + ", call " + std::to_string(nth) + " of operation " +
                             std::to_string(static_cast<int>(op)) + " failed");
                // An earlier round may have put the new backup in place, so each one starts again
                // from the older file.
                writeFile(BackupFile(), older);
                // Stays false if Backup raises an error instead of returning; the error then shows
                // in code, which is 0 when nothing was raised.
                bool done = false;
                int code = 0;
                {
                    FaultInjectingFileSystem failing(DefaultFileSystem());
                    ScopedFileSystem active(failing);
                    failing.FailCall(op, nth);
                    code = RaisedCode([&] {
                        done = db.Backup(BackupFile(), "neu", level, BackupTableNames, false, false);
                    });
                }
                // False leaves the older backup; made, it is whole, also
                // when only its folder's sync failed (9219).
                const std::string now = readFile(BackupFile());
                // A backup that reports success in spite of the failed call is accepted, but only
                // if it is complete to the byte. In every other case the call must return false
                // without raising and leave the older file untouched.
                if (done || code == QUELDA_NOTDURABLE)
                    EXPECT_TRUE(withoutTime(now) == complete) << "error " << code;
                else
                    EXPECT_TRUE(code == 0 && now == older) << "error " << code;
                EXPECT_FALSE(std::filesystem::exists(BackupFile() + "-bak"));
                // Stops at the first failing round, since later ones would most likely repeat the
                // same message many times.
                if (HasFailure())
                    return;
            }
        }
    }
    // A backup cut short is refused by restore and by the next backup's check.
    ASSERT_TRUE(db.Backup(BackupFile(), "neu", 0, BackupTableNames, false, false));
    const auto tables = BackupFolderFiles(dir.path());
    // Dropping the last 10 bytes leaves the beginning intact, so the damage lies solely at the
    // end. The tables must be unchanged after the refusal.
    writeFile(BackupFile(), readFile(BackupFile()).substr(0, readFile(BackupFile()).size() - 10));
    EXPECT_FALSE(db.Restore(BackupFile(), BackupTableNames, false, false));
    EXPECT_EQ(BackupFolderFiles(dir.path()), tables);
}

TEST_F(BackupRestore, UnsafeStoredNamesAndTablesInUseChangeNothing)
{
    ASSERT_TRUE(db.Backup(BackupFile(), "", 0, {"T1", "T2"}, false, false));
    const std::string good = readFile(BackupFile());
    // The tables are changed after the backup; otherwise a restore that wrongly went ahead would
    // put back identical bytes and go unnoticed.
    AddRecords("T1", 10, 2);
    AddRecords("T2", 10, 2);
    const auto before = BackupFolderFiles(dir.path());

    // The stored data name "T1.dat" patched to "../T1.dat" (same length:
    // the short string's length byte moves one place on).
    const std::size_t at = good.find(std::string("\x06") + "T1.dat");
    ASSERT_NE(at, std::string::npos);
    struct TBackupPatch {
        std::string bytes;
        std::string label;
    };
    std::string parent = good;
    // Seven bytes, the length 6 and "T1.dat", give way to ten, the length 9 and "../T1.dat". The
    // length byte has to agree with the name for the patched name to be read in full.
    parent.replace(at, 7, std::string("\x09") + "../T1.dat");
    std::string otherStem = good;
    const std::size_t index = good.find(std::string("\x06") + "T1.idx");
    ASSERT_NE(index, std::string::npos);
    // T1's index is now stored as "T2.idx", a harmless name in itself but one that belongs to
    // another table. Restoring T1 with it would overwrite T2's index. Both names have six
    // characters, so the length byte stays 6.
    otherStem.replace(index, 7, std::string("\x06") + "T2.idx");
    for (const TBackupPatch& patch : {TBackupPatch{parent, "parent"}, TBackupPatch{otherStem, "other stem"}}) {
        SCOPED_TRACE(patch.label);
        writeFile(BackupFile(), patch.bytes);
        log.clear();
        EXPECT_FALSE(db.Restore(BackupFile(), {"T1", "T2"}, false, false));
        EXPECT_TRUE(log.back().starts_with("Error during restore of database " + db.ProperDatabaseName() + " - "));
        EXPECT_EQ(BackupFolderFiles(dir.path()), before);
        // This is where the patched name would lead: one level above the database folder, which
        // the folder snapshot does not cover.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../T1.dat"));
    }

    // T2 open in this session: nothing restored, not even T1 before it.
    writeFile(BackupFile(), good);
    TQUELDATableManager* open = db.OpenTable("T2", "T2", false, false, false, false, false, true);
    log.clear();
    EXPECT_FALSE(db.Restore(BackupFile(), {"T1", "T2"}, false, false));
    EXPECT_NE(log.back().find("Access denied"), std::string::npos) << log.back();
    // Closed before the snapshot and the final restore, because the open table is what stands in
    // the way.
    db.CloseTable(open, false, false, false, false);
    EXPECT_EQ(BackupFolderFiles(dir.path()), before);
    // The snapshot leaves out names ending in "-rst", so leftovers of the refused restore have to
    // be looked for separately.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().string().ends_with("-rst")) << entry.path();
    // The same file and list succeed once T2 is closed, which shows that the open table was the
    // reason for the refusal.
    EXPECT_TRUE(db.Restore(BackupFile(), {"T1", "T2"}, false, false));
}

TEST_F(BackupRestore, AKilledOrCrashedRestoreLeavesAllTablesOldOrAllRestored)
{
    ASSERT_TRUE(db.Backup(BackupFile(), "", 6, BackupTableNames, false, false));
    const auto backedUp = BackupFolderFiles(dir.path());
    // Every table gets four more records, so its old and its restored state differ and a mixture
    // of the two can be told apart.
    for (const std::string& name : BackupTableNames)
        AddRecords(name, 20, 4);
    const auto current = BackupFolderFiles(dir.path());
    // Opens the folder in a fresh session first, as a program started after the crash would, and
    // judges the files once that session is closed again. A .swn file still there counts as a
    // result of its own, "note left". "mixed" means that the files match neither snapshot as a
    // whole.
    const auto state = [&]() -> std::string {
        {
            auto fresh = NewStorageSession();
            OpenFolder(*fresh, dir.path());
        }
        const auto files = BackupFolderFiles(dir.path());
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".swn")
                return "note left";
        return files == current ? "old" : files == backedUp ? "restored" : "mixed";
    };

    // Killed in the middle: at the second table's first progress report.
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        auto child = NewStorageSession();
        TQUELDADatabaseManager& childDb = OpenFolder(*child, dir.path());
        childDb.OnSteppedProgress = [&](const std::string& step, std::uint16_t) {
            // T1 has already had its turn here. The result must still be "old" for all tables, so
            // T1 may not have been put in place ahead of the others.
            if (step == "T2 (data)")
                reached();
        };
        childDb.Restore(BackupFile(), BackupTableNames, true, false);
    });
    ASSERT_TRUE(killed);
    EXPECT_EQ(state(), "old");

    // Crashed after each rename of the swap.
    int renames = 0;
    {
        // A complete restore without faults gives the number of renames that the crash rounds
        // below go through.
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem active(counting);
        ASSERT_TRUE(db.Restore(BackupFile(), BackupTableNames, false, false));
        renames = counting.Calls(FaultInjectingFileSystem::Operation::Rename);
    }
    EXPECT_EQ(state(), "restored");
    // T1: two files aside and two in; T2 and T3 three each.
    ASSERT_EQ(renames, 16);
    // k runs from 0 to 15; the case with all 16 renames done is the undisturbed restore above.
    for (int k = 0; k < renames; ++k) {
        SCOPED_TRACE("crash after rename " + std::to_string(k));
        // Brings back the newer tables, since the restore before this, or a crash late in the
        // swap, can leave the restored ones in place.
        for (const auto& [name, bytes] : current)
            writeFile(dir.file(name), bytes);
        {
            FaultInjectingFileSystem crashing(DefaultFileSystem());
            ScopedFileSystem active(crashing);
            crashing.CrashAfterRenames(k);
            // The result is ignored on purpose: after a simulated crash only what lies on the disk
            // counts, and state() looks at it below, with the normal file system active again.
            db.Restore(BackupFile(), BackupTableNames, false, false);
        }
        const std::string s = state();
        EXPECT_TRUE(s == "old" || s == "restored") << s;
    }
    // After all the crash rounds an ordinary restore must still work, with nothing left behind
    // that blocks it.
    EXPECT_TRUE(db.Restore(BackupFile(), BackupTableNames, false, false));
    EXPECT_EQ(state(), "restored");
}


// Every sync of a backup and of a restore failed in turn: never a success.
// A backup whose final folder sync failed is in place and says so; any
// other failed sync leaves the older backup. A restore leaves every table
// as before, or, when only the folder sync after its swap failed, restored
// and told as made but maybe not on the disk (9219).
TEST_F(BackupRestore, EveryFailedSyncOfABackupOrARestoreIsReported)
{
    using Op = TSyncFaults::Kind;
    for (const Op op : {Op::FileFlush, Op::FolderSync}) {
        const char* opName = op == Op::FileFlush ? "flush " : "folder sync ";
        ASSERT_TRUE(db.Backup(BackupFile(), "alt", 0, BackupTableNames, false, false));
        int total = 0;
        {
            TSyncFaults counting(DefaultFileSystem());
            ScopedFileSystem scope(counting);
            // The counting run writes to a file of its own, so the backup under test keeps its
            // "alt" content.
            ASSERT_TRUE(db.Backup(dir.file("zaehlung.bak"), "neu", 0, BackupTableNames, false, false));
            total = counting.Calls(op);
        }
        // With a count of 0 the loop below would not run and the test would pass without having
        // checked anything.
        ASSERT_GT(total, 0);
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE(std::string("backup: ") + opName + std::to_string(nth) + " of " + std::to_string(total));
            ASSERT_TRUE(db.Backup(BackupFile(), "alt", 0, BackupTableNames, false, false));
            log.clear();
            // Starts as true, so a round passes only if Backup really returned false or raised an
            // error code.
            bool done = true;
            int code = 0;
            {
                TSyncFaults failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailAt(op, nth);
                code = RaisedCode([&] { done = db.Backup(BackupFile(), "neu", 0, BackupTableNames, false, false); });
            }
            EXPECT_FALSE(done && code == 0) << "a failed sync reported as done";
            std::string description;
            double when = 0;
            std::vector<std::string> tables;
            // Whichever backup is in place now, it must be readable; its description then tells
            // which one it is.
            ASSERT_TRUE(db.BackupInfo(BackupFile(), description, when, tables));
            // False leaves the older backup; once the new one replaced it,
            // that is told as made but maybe not on the disk.
            const bool inPlace = LogHas("Backup file " + BackupFile() + " is complete, but its folder could not be synced");
            // The log line, the code and the description have to agree: either the line is there
            // with QUELDA_NOTDURABLE and "neu", or it is missing with code 0 and "alt".
            EXPECT_EQ(code, inPlace ? QUELDA_NOTDURABLE : 0);
            EXPECT_EQ(description, inPlace ? "neu" : "alt");
            EXPECT_FALSE(std::filesystem::exists(BackupFile() + "-bak"));
        }
    }
    ASSERT_TRUE(db.Backup(BackupFile(), "stand", 0, BackupTableNames, false, false));
    const auto restored = BackupFolderFiles(dir.path());
    AddRecords("T1", 10, 2);
    const auto changed = BackupFolderFiles(dir.path());
    // If both states were equal, the comparisons below could not tell a restored table from an
    // untouched one.
    ASSERT_NE(restored, changed);
    for (const Op op : {Op::FileFlush, Op::FolderSync}) {
        const char* opName = op == Op::FileFlush ? "flush " : "folder sync ";
        int total = 0;
        {
            TSyncFaults counting(DefaultFileSystem());
            ScopedFileSystem scope(counting);
            ASSERT_TRUE(db.Restore(BackupFile(), BackupTableNames, false, false));
            total = counting.Calls(op);
        }
        ASSERT_GT(total, 0);
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE(std::string("restore: ") + opName + std::to_string(nth) + " of " + std::to_string(total));
            // Makes the tables differ from the backup again before each round, with ID 22 in round
            // 1, 24 in round 2 and so on. The snapshot is taken afterwards, so it includes the new
            // record.
            AddRecords("T1", 20 + nth * 2, 1);
            const auto before = BackupFolderFiles(dir.path());
            log.clear();
            bool done = true;
            int code = 0;
            {
                TSyncFaults failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailAt(op, nth);
                code = RaisedCode([&] { done = db.Restore(BackupFile(), BackupTableNames, false, false); });
            }
            EXPECT_FALSE(done && code == 0) << "a failed sync reported as done";
            // False leaves every table as before; restored tables are told
            // as made but maybe not on the disk (9219), never as a failure.
            const auto after = BackupFolderFiles(dir.path());
            // Only this code may go with restored tables; any other outcome must be a plain false,
            // with every file as it was just before the call.
            if (code == QUELDA_NOTDURABLE) {
                EXPECT_TRUE(after == restored) << "told as made, but not restored";
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_TRUE(after == before) << "told as failed, but changed";
            }
            // Takes every round back to the backed-up state, so added records do not pile up, and
            // shows that a failed restore does not hinder the next one.
            ASSERT_TRUE(db.Restore(BackupFile(), BackupTableNames, false, false));
        }
    }
}

} // namespace
} // namespace kvx::test
