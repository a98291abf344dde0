// The session's private folder on a computer that several people use: the
// lock file and the temporary tables of sorted results lie in a folder of
// the user's own (mode 0700), their files readable by the user alone, and
// nothing another user left in the shared temporary folder makes a book of
// this user's read-only.
#include "engine/components/Query.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/ProcessFolder.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"
#include "tests/engine/components/ComponentsFixture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {
namespace {

struct PathFacts {
    int Mode = -1;   // permission bits; -1 when not there
    uid_t Owner = 0;
};

PathFacts FactsOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<int>(st.st_mode & 07777), st.st_uid};
}

// The table files (not the lock file or the change counter) in a folder
// with their permission bits.
std::map<std::string, int> TableFileModes(const std::string& folder)
{
    std::map<std::string, int> modes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (extension == ".dat" || extension == ".idx" || extension == ".blb")
            modes[name] = FactsOf(entry.path().string()).Mode;
    }
    return modes;
}

// A folder below /tmp that another user can reach (mode 0755; this
// process's own temporary folders may be private), removed with what is in
// it. What the other user owns in it goes first, as that user
// (RemoveAsOtherUser): root never removes below another user's folder.
struct PrivateFolderReachableRoot {
    explicit PrivateFolderReachableRoot(std::string pattern)
    {
        if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), 0755) == 0)
            path = pattern;
    }
    // The other user writes below it: removed without following a link.
    ~PrivateFolderReachableRoot()
    {
        if (!path.empty())
            RemoveTree(path);
    }
    PrivateFolderReachableRoot(const PrivateFolderReachableRoot&) = delete;
    PrivateFolderReachableRoot& operator=(const PrivateFolderReachableRoot&) = delete;
    std::string path;
};

// Removes `folder` (made by this test, given to the other user) as the
// other user, in a child that takes that user's IDs.
void RemoveAsOtherUser(const std::string& folder)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::error_code ec;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(OtherGroupID, OtherGroupID, OtherGroupID) == 0 &&
            ::setresuid(OtherUserID, OtherUserID, OtherUserID) == 0)
            std::filesystem::remove_all(folder, ec);
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
}

// A book of the user's in `folder` with its addresses, written and read in
// sorted order through a result table, which lies in the session's private
// folder while the query is open (results on the disk from the start).
// Returns the private folder's table files and their modes, taken while
// the result is open.
std::map<std::string, int> WriteAndSortABook(const std::string& folder, const std::string& sessionName)
{
    EnsureEngineComponents();
    TQUELDAEngineSettings& settings = GetEngineManager().Settings();
    const std::int64_t savedMemory = settings.TempTableMemory;
    settings.TempTableMemory = 0;
    struct Restore {
        TQUELDAEngineSettings& settings;
        std::int64_t memory;
        ~Restore() { settings.TempTableMemory = memory; }
    } restore{settings, savedMemory};

    auto session = std::make_unique<TQUELDASession>(nullptr);
    session->SetSessionName(sessionName);
    TQUELDADatabase database(session.get());
    database.SetDatabaseName("Adressbuch");
    database.SetDirectory(folder);
    database.SetConnected(true);
    EXPECT_FALSE(database.ReadOnly());
    database.Execute("CREATE TABLE IF NOT EXISTS Adressen (ID INTEGER, Name VARCHAR(40), Ort VARCHAR(40))");
    database.Execute("INSERT INTO Adressen (ID, Name, Ort) VALUES (1, 'Meier', 'Bonn')");
    database.Execute("INSERT INTO Adressen (ID, Name, Ort) VALUES (2, 'Abel', 'Köln')");
    TQUELDAQuery query(nullptr);
    query.SetSessionName(sessionName);
    query.SetDatabaseName("Adressbuch");
    query.SetSQLText("SELECT Name, Ort FROM Adressen ORDER BY Name");
    query.Open();
    EXPECT_EQ(query.FieldByName("Name")->AsString(), "Abel");
    const std::map<std::string, int> modes = TableFileModes(session->PrivateDir());
    query.Close();
    database.SetConnected(false);
    return modes;
}

// The session's default private folder is the process's folder in the
// user's scratch folder, both of mode 0700, and the temporary tables of a
// sorted result are readable and writable by the user alone.
TEST(PrivateFolder, TheSessionsTemporaryTablesLieInAFolderOfTheUsersOwnForTheUserAlone)
{
    EnsureEngineComponents();
    TQUELDASession session(nullptr);
    const std::string folder = session.PrivateDir();
    EXPECT_EQ(folder, QUELDAProcessTempFolder());
    EXPECT_NE(folder, GetTempDirectory());
    ASSERT_FALSE(folder.empty());
    const std::string native = folder.substr(0, folder.size() - 1);
    EXPECT_EQ(FactsOf(native).Mode, 0700) << native;
    EXPECT_EQ(FactsOf(native).Owner, ::geteuid());
    const std::string user = std::filesystem::path(native).parent_path().string();
    EXPECT_EQ(user + "/", QUELDAUserTempFolder());
    EXPECT_EQ(FactsOf(user).Mode, 0700) << user;

    TempDir book;
    const std::map<std::string, int> modes = WriteAndSortABook(book.path(), "Sortieren");
    ASSERT_FALSE(modes.empty()) << "no result table in " << folder;
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(mode, 0600) << name;
    // So is the lock file beside them.
    EXPECT_EQ(FactsOf(native + "/quelda.lck").Mode, 0600);

    // A folder that a cleaner of the temporary folder took away is made
    // anew, for the user alone, when a session starts.
    // Only this process's own folder goes, and only when it is one.
    TQUELDASession again(nullptr);
    again.SetSessionName("Wieder");
    ASSERT_EQ(std::filesystem::path(native).filename().string(), "kvx-" + std::to_string(::getpid()));
    ASSERT_EQ(FactsOf(native).Mode, 0700);
    std::filesystem::remove_all(native);
    again.SetActive(true);
    EXPECT_EQ(again.PrivateDir(), folder);
    EXPECT_EQ(FactsOf(native).Mode, 0700) << native;
    EXPECT_EQ(FactsOf(user).Mode, 0700) << user;
}

// What the first user of the computer left in the shared temporary folder
// (the lock file of the folder that sessions used to share, and a folder
// under the second user's name) changes nothing for a second, ordinary
// user: a book of the user's opens writable, takes new addresses and sorts
// them through a result table in a private folder of the user's own. The
// suite starts this program again as that user (only root can).
TEST(PrivateFolder, WhatAnotherUserLeftInTheSharedTemporaryFolderLeavesAnOrdinaryUsersBookWritable)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot start a child as another user";
    // A folder the other user can reach: the shared temporary folder, and
    // the user's book in a folder of its own.
    const PrivateFolderReachableRoot reachable("/tmp/kvx-zweiter-XXXXXX");
    ASSERT_FALSE(reachable.path.empty());
    const std::string root = reachable.path;
    const std::string shared = root + "/tmp";
    const std::string book = root + "/Adressbuch";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(book);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(book.c_str(), OtherUserID, OtherGroupID), 0);
    ASSERT_EQ(::chmod(book.c_str(), 0700), 0);

    // This user's session on the shared folder itself, as sessions were
    // once: its lock file stays there, this user's, mode 0644.
    {
        TempDir mine;
        EnsureEngineComponents();
        TQUELDASession session(nullptr);
        session.SetSessionName("Erster");
        session.SetPrivateDir(shared + "/");
        TQUELDADatabase database(&session);
        database.SetDatabaseName("Adressbuch");
        database.SetDirectory(mine.path());
        database.SetConnected(true);
        database.Execute("CREATE TABLE Adressen (ID INTEGER, Name VARCHAR(40))");
        database.Execute("INSERT INTO Adressen (ID, Name) VALUES (1, 'Meier')");
        TQUELDAQuery query(nullptr);
        query.SetSessionName("Erster");
        query.SetDatabaseName("Adressbuch");
        query.SetSQLText("SELECT DISTINCT Name FROM Adressen ORDER BY Name");
        query.Open();
        query.Close();
    }
    const std::string lockFile = shared + "/quelda.lck";
    ASSERT_TRUE(std::filesystem::exists(lockFile));
    ASSERT_TRUE(SetModeNoFollow(lockFile, 0644));
    // And a folder under the other user's name.
    const std::string taken = shared + "/kvx-user-" + std::to_string(OtherUserID);
    std::filesystem::create_directory(taken);
    ASSERT_TRUE(SetModeNoFollow(taken, 0755));
    const PathFacts lockBefore = FactsOf(lockFile);

    const OtherUserRun run = RunThisProgramAsOtherUser(
        root, "PrivateFolderAsUser.WritesAndSortsItsOwnBook", {"TMPDIR=" + shared, "KVX_OTHER_USER_BOOK=" + book});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("[       OK ] PrivateFolderAsUser."), std::string::npos) << run.Output;
    EXPECT_EQ(FactsOf(lockFile).Mode, lockBefore.Mode);
    EXPECT_TRUE(std::filesystem::is_empty(taken));
    RemoveAsOtherUser(book);
}

// The half that runs as the other user.
TEST(PrivateFolderAsUser, WritesAndSortsItsOwnBook)
{
    const char* book = std::getenv("KVX_OTHER_USER_BOOK");
    if (book == nullptr)
        GTEST_SKIP() << "runs only as the child of "
                        "PrivateFolder.WhatAnotherUserLeftInTheSharedTemporaryFolderLeavesAnOrdinaryUsersBookWritable";
    EXPECT_EQ(::geteuid(), OtherUserID);
    const std::string folder = QUELDAProcessTempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string native = folder.substr(0, folder.size() - 1);
    const std::string user = std::filesystem::path(native).parent_path().string();
    const std::string shared = std::getenv("TMPDIR");
    EXPECT_EQ(std::filesystem::path(user).parent_path().string(), shared);
    EXPECT_NE(user, shared + "/kvx-user-" + std::to_string(OtherUserID));
    for (const std::string& mine : {native, user}) {
        EXPECT_EQ(FactsOf(mine).Mode, 0700) << mine;
        EXPECT_EQ(FactsOf(mine).Owner, OtherUserID) << mine;
    }
    const std::map<std::string, int> modes = WriteAndSortABook(book, "Zweiter");
    EXPECT_FALSE(modes.empty());
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(mode, 0600) << name;
}

// Files a user keeps in the folder the program starts in (the home folder,
// often), named like the engine's leftovers but with stems of their own.
const char* const PrivateFolderUsersFiles[] = {"Brief.odt-bak", "notiz-swp", "Bericht-rst"};

void PutPrivateFolderUsersFiles(const std::string& folder)
{
    for (const char* name : PrivateFolderUsersFiles)
        writeFile(folder + "/" + name, std::string("Eigenes ") + name);
}

// What the folder holds: the user's files and nothing else, unchanged.
std::string PrivateFolderUnchanged(const std::string& folder)
{
    std::string fault;
    std::set<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        there.insert(entry.path().filename().string());
    for (const char* name : PrivateFolderUsersFiles) {
        if (there.erase(name) == 0)
            fault += std::string(name) + " gone; ";
        else if (readFile(folder + "/" + name) != std::string("Eigenes ") + name)
            fault += std::string(name) + " changed; ";
    }
    for (const std::string& name : there)
        fault += name + " made; ";
    return fault;
}

// A user without a usable temporary folder (TMPDIR names one that is gone,
// or one of another user's kept across su, and no runtime folder): the
// session's private folder lies in the user's cache folder, never in the
// folder the program runs in, whose files stay as they were.
TEST(PrivateFolder, WithoutAUsableTemporaryFolderNothingOfTheCurrentFolderIsTouched)
{
    EnsureEngineComponents();
    for (const std::string situation : {"gone", "another user's"}) {
        SCOPED_TRACE(situation);
        if (situation != "gone" && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << situation << ": only root can make a folder of another user\n";
            continue;
        }
        TempDir dir;
        const std::string current = dir.file("Heim");
        const std::string cache = dir.file("Cache");
        const std::string book = dir.file("Buch");
        const std::string tmp = dir.file("Temp");
        for (const std::string& folder : {current, cache, book})
            std::filesystem::create_directory(folder);
        ::chmod(cache.c_str(), 0700);
        PutPrivateFolderUsersFiles(current);
        if (situation != "gone") {
            std::filesystem::create_directory(tmp);
            ASSERT_EQ(::chown(tmp.c_str(), OtherUserID, OtherGroupID), 0);
            ::chmod(tmp.c_str(), 0755);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            int code = 0;
            try {
                if (::chdir(current.c_str()) != 0)
                    code = 1;
                else if (QUELDAProcessTempFolder().rfind(cache + "/kvx-user-" + std::to_string(::geteuid()) + "/", 0) != 0)
                    code = 2;
                else if (WriteAndSortABook(book, "OhneTemp").empty())
                    code = 3;
            } catch (...) {
                code = 4;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(PrivateFolderUnchanged(current), "");
        if (situation != "gone")
            EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

// A user who has no usable temporary folder and no cache folder either (an
// account without a home folder, as "nobody"): told why, and the folder the
// program runs in is not used. The suite starts this program again as that
// user (only root can).
TEST(PrivateFolder, WithoutAnyScratchFolderTheUserIsToldAndTheCurrentFolderIsNotUsed)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot start a child as another user";
    const PrivateFolderReachableRoot reachable("/tmp/kvx-ohne-XXXXXX");
    ASSERT_FALSE(reachable.path.empty());
    // The folder the child runs in is the user's own (it could delete what
    // lies there), and so is its book; both go as that user.
    const std::string home = reachable.path + "/Heim";
    const std::string book = reachable.path + "/Buch";
    for (const std::string& folder : {home, book}) {
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    PutPrivateFolderUsersFiles(home);
    for (const std::string& path : {home, book, home + "/" + PrivateFolderUsersFiles[0],
                                    home + "/" + PrivateFolderUsersFiles[1], home + "/" + PrivateFolderUsersFiles[2]})
        ASSERT_EQ(::chown(path.c_str(), OtherUserID, OtherGroupID), 0);

    const OtherUserRun run = RunThisProgramAsOtherUser(
        home, "PrivateFolderAsUser.WithoutAnyScratchFolder",
        {"TMPDIR=" + reachable.path + "/weg", "XDG_CACHE_HOME", "HOME=" + home, "KVX_NO_SCRATCH_BOOK=" + book});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("[       OK ] PrivateFolderAsUser.WithoutAnyScratchFolder"), std::string::npos)
        << run.Output;
    // Besides what the run itself copies there (the sanitizers' suppression
    // files, the program), the folder holds the user's files as they were.
    for (const char* name : PrivateFolderUsersFiles)
        EXPECT_EQ(readFile(home + "/" + name), std::string("Eigenes ") + name) << name;
    EXPECT_FALSE(std::filesystem::exists(home + "/quelda.lck"));
    EXPECT_FALSE(std::filesystem::exists(home + "/.cache"));
    EXPECT_FALSE(std::filesystem::exists(reachable.path + "/weg"));
    RemoveAsOtherUser(home);
    RemoveAsOtherUser(book);
}

// The half that runs as the other user.
TEST(PrivateFolderAsUser, WithoutAnyScratchFolder)
{
    const char* book = std::getenv("KVX_NO_SCRATCH_BOOK");
    if (book == nullptr)
        GTEST_SKIP() << "runs only as the child of "
                        "PrivateFolder.WithoutAnyScratchFolderTheUserIsToldAndTheCurrentFolderIsNotUsed";
    EXPECT_EQ(::geteuid(), OtherUserID);
    EXPECT_EQ(QUELDAProcessTempFolder(), "");
    int code = 0;
    std::string named;
    try {
        WriteAndSortABook(book, "OhneAlles");
    } catch (const EQUELDAEngineError& e) {
        code = e.ErrorCode();
        named = e.ErrorMessage();
    }
    EXPECT_EQ(code, QUELDA_NOPRIVATEDIR);
    EXPECT_EQ(named, std::string(std::getenv("TMPDIR")));
}

} // namespace
} // namespace kvx::test
