// Server configuration: addresses, logins, rights, connection slots, users,
// databases, settings and their minima; the configuration file: layout,
// round trip, backup, fallback to the backup, defaults, failed writes, a
// writer killed amid its changes, and a folder where another user plants
// links and files.
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"

#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/os/OSFaultFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvx::test;

namespace {

// A configuration store of its own file in Folder (no server manager).
std::unique_ptr<TQUELDAServerConfigurationStore> ConfigStoreAt(const TempDir& Folder,
                                                               const std::string& Password = "ravurirerev")
{
    // The store has no manager. Name and password must be set before the read, because the name
    // finds the file and the password gives the key to decrypt it. In a new folder the read finds
    // no file and the store starts with its defaults, among them the administrator.
    auto store = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
    store->SetFileName(Folder.file("quelhub.scf"));
    store->SetConfigPassword(Password);
    store->ReadFromFile();
    return store;
}

// The plain body of a configuration file.
std::string ConfigPlainBody(const std::string& FileBytes, const std::string& Password = "ravurirerev")
{
    // Undoes the layers in the reverse order of ConfigFileOf: drop the 8-byte version, decrypt in
    // place, decompress. The key is the 16-byte MD5 digest of the password. FileBytes must have at
    // least 8 bytes, otherwise substr throws.
    const auto key = MD5String(Password).Bytes();
    TQUELDACipherContext cipher =
        QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
    std::string body = FileBytes.substr(8);
    QUELDADecrypt(GetEngineManager().CipherHooks(), cipher, body.data(), static_cast<std::uint32_t>(body.size()));
    return QUELDADecompress(GetEngineManager().FileServices().Compression, body.data(),
                            static_cast<std::uint32_t>(body.size()));
}

// A file of the given version whose body is Body.
std::string ConfigFileOf(std::int64_t Version, const std::string& Body, const std::string& Password = "ravurirerev")
{
    // Compressed first and encrypted second, since encrypted data hardly compresses. The version
    // goes in front unencrypted, so a test can give a file any version without touching its body.
    std::string packed =
        QUELDACompress(GetEngineManager().FileServices().Compression, Body.data(), static_cast<std::uint32_t>(Body.size()), 9);
    const auto key = MD5String(Password).Bytes();
    TQUELDACipherContext cipher =
        QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
    QUELDAEncrypt(GetEngineManager().CipherHooks(), cipher, packed.data(), static_cast<std::uint32_t>(packed.size()));
    std::string file(8, '\0');
    rtl::PutLE<std::int64_t>(file.data(), 8, 0, Version);
    return file + packed;
}

// Four bytes, lowest first, as the file stores counts and string lengths: 1 becomes 01 00 00 00.
std::string ConfigLE32(std::int32_t V)
{
    std::string s(4, '\0');
    rtl::PutLE<std::int32_t>(s.data(), 4, 0, V);
    return s;
}

std::string ConfigLE16(std::uint16_t V)
{
    // Settings such as the timeout take two bytes, lowest first: 300 becomes 2C 01.
    std::string s(2, '\0');
    rtl::PutLE<std::uint16_t>(s.data(), 2, 0, V);
    return s;
}

std::string ConfigStr(const std::string& S)
{
    // The length in four bytes, then the characters without a terminator. "Db" takes 6 bytes, an
    // empty string 4.
    return ConfigLE32(static_cast<std::int32_t>(S.size())) + S;
}

std::string ConfigUserPassword(TQUELDAServerConfigurationStore& Store, const std::string& User)
{
    std::string password, description;
    bool admin = false;
    std::uint16_t max = 0;
    return Store.GetUser(User, password, description, admin, max) ? password : std::string("<none>");
}

} // namespace

TEST(ServerConfigurationTest, AddressPatternsAuthoriseAndBlock)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder);
    TQUELDAServerConfig config;
    // Reads the current settings first, so that changing the addresses leaves the other settings
    // as they are.
    store->GetServer(config);
    config.AuthorizedAddresses = {"*"};
    config.BlockedAddresses = {"10.0.0.*"};
    store->ModifyServer(config);
    EXPECT_FALSE(store->CheckIPAddress("10.0.0.7"));
    EXPECT_TRUE(store->CheckIPAddress("10.0.1.7"));
    config.AuthorizedAddresses = {"192.168.*"};
    config.BlockedAddresses = {};
    store->ModifyServer(config);
    EXPECT_TRUE(store->CheckIPAddress("192.168.4.1"));
    // Refused although the blocked list is now empty: no authorised pattern matches it.
    EXPECT_FALSE(store->CheckIPAddress("10.0.1.7"));
    config.AuthorizedAddresses = {};
    store->ModifyServer(config);
    EXPECT_FALSE(store->CheckIPAddress("127.0.0.1")) << "no authorised address refuses every address";
}

TEST(ServerConfigurationTest, AnExactUserEntryBeatsTheStarAndPatternsFollowSortedOrder)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder);
    bool dirError = false;
    ASSERT_TRUE(store->AddDatabase("Sales", "", "", dirError));
    // The right to read is bit 0, so this entry has the value 1, and 0x7FF below sets all eleven
    // bits.
    ASSERT_TRUE(store->AddDatabaseUser("Sales", "*", 1 << drRead));
    ASSERT_TRUE(store->AddDatabaseUser("Sales", "Anna", 0x7FF));
    ASSERT_TRUE(store->AddDatabaseUser("Sales", "B*", 0x3));
    ASSERT_TRUE(store->AddUser("Anna", "a", "", false, 5));
    EXPECT_EQ(store->GetDatabaseRights("Anna", "Sales"), 0x7FF);
    EXPECT_EQ(store->GetDatabaseRights("anna", "sales"), 0x7FF) << "names ignore case";
    // Without an exact entry the first matching pattern in sorted order decides alone. Rights are
    // not combined, or Bert would get 1 | 3 = 3. Bert and Carl have no user accounts here; the
    // rights follow from the name alone.
    EXPECT_EQ(store->GetDatabaseRights("Bert", "Sales"), 1) << "\"*\" sorts before \"B*\"";
    EXPECT_EQ(store->GetDatabaseRights("Carl", "Sales"), 1);
    EXPECT_EQ(store->GetDatabaseRights("Carl", "Nowhere"), 0);
    EXPECT_EQ(store->GetDatabaseRights("Admin", "Nowhere"), 0x7FF) << "the administrator holds every right";
    // With the star gone, Bert falls through to "B*" with 3, and nothing matches Carl any more.
    ASSERT_TRUE(store->DeleteDatabaseUser("Sales", "*"));
    EXPECT_EQ(store->GetDatabaseRights("Bert", "Sales"), 3);
    EXPECT_EQ(store->GetDatabaseRights("Carl", "Sales"), 0);
    std::string path;
    EXPECT_FALSE(store->CheckForDatabase("Carl", "Sales", path)) << "no drRead";
    // Bert's 3 includes bit 0, the right to read, which is what the check asks for.
    EXPECT_TRUE(store->CheckForDatabase("Bert", "Sales", path));
}

TEST(ServerConfigurationTest, LoginsAndUserConnectionSlots)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder);
    // A limit of one connection, so the second attempt below is already over it.
    ASSERT_TRUE(store->AddUser("Solo", "pw", "", false, 1));
    EXPECT_TRUE(store->LoginUser("admin", "ZRWatch"));
    // User names ignore letter case, passwords do not.
    EXPECT_FALSE(store->LoginUser("Admin", "zrwatch"));
    // An unknown user must be refused even with an empty password, so a missing entry may not
    // compare like one whose password is empty.
    EXPECT_FALSE(store->LoginUser("Nobody", ""));
    // Not a plain question: an answer of true also takes one of the user's slots, which
    // DisconnectUser gives back. The same call therefore fails the second time and works again
    // after the disconnect.
    EXPECT_TRUE(store->CheckUserMaxConnections("Solo"));
    EXPECT_FALSE(store->CheckUserMaxConnections("Solo"));
    store->DisconnectUser("Solo");
    EXPECT_TRUE(store->CheckUserMaxConnections("Solo"));
    EXPECT_FALSE(store->CheckUserMaxConnections("Nobody"));
    EXPECT_TRUE(store->CheckForAdministrator("ADMIN"));
    EXPECT_FALSE(store->CheckForAdministrator("Solo"));
    EXPECT_FALSE(store->AddUser("SOLO", "x", "", false, 1)) << "names are unique without case";
}

TEST(ServerConfigurationTest, DeletedUserLeavesRightsEntriesAndDatabasePathsAreStoredWithBackslashes)
{
    TempDir folder;
    // A relative database folder lies in the working folder: the case's
    // own folder while it runs, so that what it makes goes with it.
    struct WorkingFolder {
        // Opened before the chdir below, so the destructor can return even if the path of the old
        // folder is not known. The object is declared after the temporary folder and so destroyed
        // first: the process has left that folder by the time it goes.
        int started = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ~WorkingFolder()
        {
            if (started < 0)
                return;
            // The result is taken only to quiet the compiler, which may warn when that of fchdir
            // is ignored. A destructor has nobody to report it to.
            [[maybe_unused]] const int back = ::fchdir(started);
            ::close(started);
        }
    } working;
    ASSERT_GE(working.started, 0);
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    auto store = ConfigStoreAt(folder);
    ASSERT_TRUE(store->AddUser("Rita", "r", "", false, 5));
    bool dirError = false;
    const std::string relative = "data/sales";
    ASSERT_TRUE(store->AddDatabase("Sales", "", relative, dirError));
    std::string description, stored;
    ASSERT_TRUE(store->GetDatabase("Sales", description, stored));
    // The stored form is for the file only; the folder itself is made under the path as the system
    // writes it, as the next check shows.
    EXPECT_EQ(stored, kvx::server::StoredPath(relative));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file(relative)));
    ASSERT_TRUE(store->AddDatabaseUser("Sales", "Rita", 5));
    // Rights belong to the name and not to the account: the entry outlives the user, and a new
    // user called Rita holds the old rights again, here 5.
    ASSERT_TRUE(store->DeleteUser("Rita"));
    std::int32_t rights = 0;
    EXPECT_TRUE(store->GetDatabaseUser("Sales", "Rita", rights));
    ASSERT_TRUE(store->AddUser("Rita", "r", "", false, 5));
    EXPECT_EQ(store->GetDatabaseRights("Rita", "Sales"), 5);
    // A plain file in the place of a parent folder makes creating the subfolder fail for root too,
    // which a folder without write permission would not.
    writeFile(folder.file("afile"), "x");
    // A folder that cannot be made sets the error flag and leaves no database entry behind.
    EXPECT_FALSE(store->AddDatabase("Bad", "", folder.file("afile") + "/sub", dirError));
    EXPECT_TRUE(dirError);
    EXPECT_FALSE(store->GetDatabase("Bad", description, stored));
}

TEST(ServerConfigurationTest, TimeoutAndDeadSessionIntervalKeepTheirMinimaAlsoFromTheFile)
{
    TempDir folder;
    {
        auto store = ConfigStoreAt(folder);
        TQUELDAServerConfig config;
        store->GetServer(config);
        config.ConnectTimeout = 10;
        config.DeadSessionInterval = 0;
        store->ModifyServer(config);
        // Read again to see what the store kept: 10 and 0 were raised to the minima of 60 and 1.
        store->GetServer(config);
        EXPECT_EQ(config.ConnectTimeout, 60);
        EXPECT_EQ(config.DeadSessionInterval, 1);
    }
    // A file written elsewhere with smaller values.
    const std::string body = ConfigLE32(1) + ConfigStr("*") + ConfigLE32(0) + std::string(1, '\0') + ConfigLE16(5) +
                             ConfigLE16(10) + ConfigLE16(0) + ConfigLE16(0) + ConfigLE16(0) + ConfigStr("") +
                             ConfigLE32(0) + ConfigLE32(0) + ConfigLE32(0) + ConfigLE32(0);
    // In the body above, the first two-byte setting is the connection limit 5 and the second the
    // timeout 10; the rest are zero, and the four counts at the end stand for empty lists. This
    // way round ModifyServer, the minima have to be applied by the read itself.
    writeFile(folder.file("quelhub.scf"), ConfigFileOf(44800, body));
    auto store = ConfigStoreAt(folder);
    EXPECT_EQ(store->Timeout(), 60);
    EXPECT_EQ(store->DeadSessionInterval(), 1);
    // A value that needs no raising comes through unchanged, which also shows that the fields were
    // read at their right places.
    EXPECT_EQ(store->MaxConnections(), 5);
}

TEST(ServerConfigurationTest, SetConfigPasswordIgnoresLetterCase)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder, "Secret");
    ASSERT_TRUE(store->AddUser("Kim", "k", "", false, 5));
    // Differs from the first password in case only, so it does not count as a new one and the key
    // stays. The digests of the two spellings differ: a file written with the second could not be
    // read with the first.
    store->SetConfigPassword("SECRET");
    ASSERT_TRUE(store->ModifyUserPassword("Kim", "k2"));
    // If this file could not be read, the store would fall back to the backup, which is one change
    // older and still holds "k". Only "k2" shows that the file itself was read.
    auto again = ConfigStoreAt(folder, "Secret");
    EXPECT_EQ(ConfigUserPassword(*again, "Kim"), "k2") << "still keyed by the first password";
}

TEST(ServerConfigurationTest, FileRoundTripKeepsEveryItemAndTheEventIntervalRepeatsTwoDayFlags)
{
    TempDir folder;
    {
        auto store = ConfigStoreAt(folder);
        ASSERT_TRUE(store->AddUser("Kim", "k", "the description", false, 3));
        bool dirError = false;
        ASSERT_TRUE(store->AddDatabase("Sales", "sales data", "", dirError));
        ASSERT_TRUE(store->AddDatabaseUser("Sales", "Kim", 0x13));
        ASSERT_TRUE(store->AddProcedure("Tidy", "tidies"));
        ASSERT_TRUE(store->AddProcedureUser("Tidy", "K*", 1));
        TQUELDAServerEvent event;
        event.Description = "weekly";
        event.RunType = rtWeekly;
        event.StartDate = 45000;
        event.EndDate = 46000;
        event.StartTime = 0.25;
        event.EndTime = 0.75;
        event.Interval = 10;
        // Only the first two flags are set, so that the bytes they leave behind the interval
        // differ from zero.
        event.Days = {true, true, false, false, false, false, false};
        event.DayOfMonth = 36;
        event.DayOfWeek = 6;
        event.Months = {true, false, true, false, false, false, false, false, false, false, false, true};
        ASSERT_TRUE(store->AddEvent("Backup", event));
        TQUELDAServerConfig config;
        store->GetServer(config);
        config.BlockedAddresses = {"10.*"};
        config.MaxDeadSessions = 7;
        // The last change is saved here and the store goes at the end of the block, so what is
        // checked below can come only from the file.
        store->ModifyServer(config);
    }
    const std::string file = readFile(folder.file("quelhub.scf"));
    EXPECT_EQ(rtl::GetLE<std::int64_t>(file.data(), 8, 0), 44800);
    const std::string body = ConfigPlainBody(file);
    const std::string name = ConfigStr("Backup") + ConfigStr("weekly");
    const std::size_t at = body.find(name);
    ASSERT_NE(at, std::string::npos);
    // After the two strings come one byte for the run type and four 8-byte numbers for the dates
    // and times, 33 bytes in all; then the interval begins.
    const std::size_t interval = at + name.size() + 1 + 4 * 8;
    // The interval 10 takes two bytes, 0A 00, and the next two repeat the flags of the first two
    // days. The length is given because the text contains a zero byte.
    EXPECT_EQ(body.substr(interval, 4), std::string("\x0A\x00\x01\x01", 4));

    auto store = ConfigStoreAt(folder);
    std::string password, description, path;
    // Starts as the opposite of the stored value, so the false expected below must have been read.
    bool admin = true;
    std::uint16_t max = 0;
    ASSERT_TRUE(store->GetUser("Kim", password, description, admin, max));
    EXPECT_EQ(password, "k");
    EXPECT_EQ(description, "the description");
    EXPECT_FALSE(admin);
    EXPECT_EQ(max, 3);
    ASSERT_TRUE(store->GetDatabase("Sales", description, path));
    EXPECT_EQ(description, "sales data");
    std::int32_t rights = 0;
    ASSERT_TRUE(store->GetDatabaseUser("Sales", "Kim", rights));
    EXPECT_EQ(rights, 0x13);
    ASSERT_TRUE(store->GetProcedure("Tidy", description));
    EXPECT_EQ(description, "tidies");
    TQUELDAServerEvent event;
    ASSERT_TRUE(store->GetEvent("Backup", event));
    // The read has to take the low two bytes only: all four together would give 16842762.
    EXPECT_EQ(event.Interval, 10);
    EXPECT_EQ(event.DayOfMonth, 36);
    EXPECT_EQ(event.DayOfWeek, 6);
    EXPECT_TRUE(event.Months[11]);
    EXPECT_EQ(event.EndTime, 0.75);
    TQUELDAServerConfig config;
    store->GetServer(config);
    EXPECT_EQ(config.BlockedAddresses, std::vector<std::string>{"10.*"});
    EXPECT_EQ(config.MaxDeadSessions, 7);
    // Loading a file is not a change, so there is nothing to save.
    EXPECT_FALSE(store->IsDirty());
}

TEST(ServerConfigurationTest, OlderLayoutsReadWithTheirDefaults)
{
    TempDir folder;
    // Version 4.04: no procedures; 4.08: no user limit; 4.21: no descriptions.
    const std::string settings = ConfigLE32(1) + ConfigStr("*") + ConfigLE32(0) + std::string(1, '\0') +
                                 ConfigLE16(5) + ConfigLE16(300) + ConfigLE16(30) + ConfigLE16(0) + ConfigLE16(8) +
                                 ConfigStr("");
    // The entry ends with its flag byte. No connection limit follows in this layout, and the read
    // fills in 100.
    const std::string user = ConfigLE32(1) + ConfigStr("Old") + ConfigStr("") + ConfigStr("o") + ConfigStr("") +
                             std::string(1, '\0');
    // Name, path and an empty list of users; there is no description between them, so it reads as
    // empty.
    const std::string database = ConfigLE32(1) + ConfigStr("Db") + ConfigStr("C:\\data") + ConfigLE32(0);
    // 40400 stands for 4.04 and selects the layout. One empty list follows the databases, where
    // the current layout has one more for the procedures.
    writeFile(folder.file("quelhub.scf"), ConfigFileOf(40400, settings + user + database + ConfigLE32(0)));
    auto store = ConfigStoreAt(folder);
    std::string password, description, path;
    bool admin = false;
    std::uint16_t max = 0;
    ASSERT_TRUE(store->GetUser("Old", password, description, admin, max));
    EXPECT_EQ(max, 100);
    ASSERT_TRUE(store->GetDatabase("Db", description, path));
    EXPECT_EQ(path, "C:\\data");
    EXPECT_EQ(description, "");
    // The defaults belong to a store without a readable file. An administrator found here would
    // mean that this layout was rejected and replaced by them.
    EXPECT_FALSE(store->GetUser("Admin", password, description, admin, max)) << "no defaults were added";
}

TEST(ServerConfigurationTest, AfterTwoChangesTheBackupHoldsTheFirstAndTheFileIsPrivate)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder);
    ASSERT_TRUE(store->AddUser("One", "1", "", false, 5));
    ASSERT_TRUE(store->AddUser("Two", "2", "", false, 5));
    // This store gets its content from bytes and no password is set on it, so it reads the file
    // with the default password, which must be the one ConfigStoreAt uses.
    auto backup = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
    backup->LoadFromBytes(readFile(folder.file("quelhub.scb")));
    EXPECT_NE(ConfigUserPassword(*backup, "One"), "<none>");
    // Each save first keeps the previous file as the backup, so after the second change the backup
    // knows One but not Two.
    EXPECT_EQ(ConfigUserPassword(*backup, "Two"), "<none>");
    struct stat info{};
    ASSERT_EQ(::stat(folder.file("quelhub.scf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_FALSE(std::filesystem::exists(folder.file("quelhub.scf.tmp")));
}

TEST(ServerConfigurationTest, TheFileIsTheOwnersAloneFromItsCreationOn)
{
    // Under a umask that lets others read new files, the file of the
    // passwords is the owner's from the moment it exists: a file made
    // readable first and restricted afterwards could be opened in between
    // and read through that opening later.
    kvx::test::ScopedUmask mask(022);
    // Stands between the store and the real file system and notes the mode of each new file right
    // after its creation, before the writer has a chance to change it.
    struct ModeAtCreation : kvx::FileSystemWrapper {
        using FileSystemWrapper::FileSystemWrapper;
        std::vector<int> modes;
        kvx::OSFileHandle CreateNewAt(kvx::OSFileHandle folder, const std::string& name, std::uint32_t mode) override
        {
            const kvx::OSFileHandle handle = FileSystemWrapper::CreateNewAt(folder, name, mode);
            kvx::FileStatus made;
            // Asked of the open handle and not of the name, so the answer belongs to the file just
            // made. A failed creation adds nothing.
            if (handle != kvx::InvalidOSFileHandle && Status(handle, made))
                modes.push_back(static_cast<int>(made.Mode));
            return handle;
        }
    };
    TempDir folder;
    ModeAtCreation watch(kvx::DefaultFileSystem());
    {
        kvx::ScopedFileSystem active(watch);
        auto store = ConfigStoreAt(folder);
        ASSERT_TRUE(store->AddUser("One", "1", "", false, 5));
        // The second change makes the backup as well, so its creation is watched too.
        ASSERT_TRUE(store->AddUser("Two", "2", "", false, 5));
    }
    // Without this check the loop below would pass if no file had gone through the wrapper.
    ASSERT_FALSE(watch.modes.empty());
    for (int mode : watch.modes)
        EXPECT_EQ(mode, 0600);
    for (const char* name : {"quelhub.scf", "quelhub.scb"})
        EXPECT_EQ(FileModeOf(folder.file(name).c_str()), 0600) << name;
}

TEST(ServerConfigurationTest, UnreadableFileFallsBackToTheBackupOrToDefaultsAndIsKeptAsBad)
{
    TempDir folder;
    {
        auto store = ConfigStoreAt(folder);
        ASSERT_TRUE(store->AddUser("One", "1", "", false, 5));
        // Two changes, so that the file holds One and Two and its backup only One. Finding One
        // without Two later proves that the backup was read.
        ASSERT_TRUE(store->AddUser("Two", "2", "", false, 5));
    }
    const std::string good = readFile(folder.file("quelhub.scf"));
    struct {
        const char* name;
        std::string scf;
        bool backupGood;
        std::string user;  // the user the read finds, "" for defaults only
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2), true, "One"},
        {"other password", ConfigFileOf(44800, "x", "other"), true, "One"},
        {"layout 1", ConfigFileOf(30000, ""), true, "One"},
        {"both bad", "garbage!", false, ""},
    };
    for (const auto& c : cases) {
        // A folder for each case, so that the file set aside as bad in one does not show up in the
        // next.
        TempDir case_folder;
        writeFile(case_folder.file("quelhub.scf"), c.scf);
        writeFile(case_folder.file("quelhub.scb"),
                  c.backupGood ? readFile(folder.file("quelhub.scb")) : std::string("bad backup"));
        auto store = ConfigStoreAt(case_folder);
        // The unreadable file is set aside byte for byte under another name, so its content is not
        // lost when the store saves again.
        EXPECT_EQ(readFile(case_folder.file("quelhub.bad")), c.scf) << c.name;
        if (!c.user.empty()) {
            EXPECT_EQ(ConfigUserPassword(*store, c.user), "1") << c.name;
            EXPECT_EQ(ConfigUserPassword(*store, "Two"), "<none>") << c.name << ": the backup is one change older";
        } else {
            EXPECT_EQ(ConfigUserPassword(*store, "Admin"), "ZRWatch") << c.name;
            EXPECT_EQ(ConfigUserPassword(*store, "One"), "<none>") << c.name;
        }
    }
}

TEST(ServerConfigurationTest, UnreadableFileWritesTheLogEntryOfTheServer)
{
    ServerUnderTest probe({}, false);
    // Asked of the running manager before the reset, because the damaged file must lie exactly
    // where the restarted server will look.
    const std::string name = probe.Manager().ConfigFileName();
    // The server reads its configuration when it starts, so the engine is taken down and
    // initialised again over the damaged file.
    GetEngineManager().Reset();
    writeFile(name, "garbage!");
    GetEngineManager().Initialize("quelda.lck", [&] {
        TQUELDAServerArguments arguments;
        arguments.ServerConfigFileName = name;
        return arguments;
    }());
    bool found = false;
    for (const TQUELDALogRecord& record : probe.Log())
        if (kvx::server::LogRecordText(record, kvx::server::LogText) ==
            "Configuration file corrupted or invalid, server starting using default settings") {
            found = true;
            EXPECT_EQ(record[kvx::server::LogCategory], lcError);
            EXPECT_EQ(record[kvx::server::LogEventType], leConfiguration);
        }
    EXPECT_TRUE(found);
}

TEST(ServerConfigurationTest, FailedWriteKeepsTheOldFileAndStaysDirty)
{
    TempDir folder;
    auto store = ConfigStoreAt(folder);
    // The password "1" is the old state for the first round. Each round tries to change it to "2".
    ASSERT_TRUE(store->AddUser("Keep", "1", "", false, 5));
    using Op = kvx::FaultInjectingFileSystem::Operation;
    for (Op op : {Op::Create, Op::Write, Op::Flush, Op::SyncFolder}) {
        const std::string before = readFile(folder.file("quelhub.scf"));
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem active(faults);
            // The first call of this kind fails, so the save stops at a different stage in each
            // round.
            faults.FailCall(op, 1);
            // Returns true although the save fails: the change holds in memory, and the dirty mark
            // says that the file does not have it yet.
            ASSERT_TRUE(store->ModifyUserPassword("Keep", "2"));
        }
        EXPECT_TRUE(store->IsDirty()) << static_cast<int>(op);
        // Syncing the folder comes after the new file has taken the name, so its failure may leave
        // the new content in place. In the other three stages the old file must be untouched.
        if (op != Op::SyncFolder) {
            EXPECT_EQ(readFile(folder.file("quelhub.scf")), before) << static_cast<int>(op);
        }
        auto reread = ConfigStoreAt(folder);
        const std::string password = ConfigUserPassword(*reread, "Keep");
        EXPECT_TRUE(password == "1" || password == "2") << static_cast<int>(op);
        // The faults ended with the inner block, so this retry writes to the real file system and
        // clears the dirty mark.
        store->WriteToFile();
        EXPECT_FALSE(store->IsDirty());
        EXPECT_EQ(ConfigUserPassword(*ConfigStoreAt(folder), "Keep"), "2");
        // Back to "1", so that the next stage starts from the same state.
        ASSERT_TRUE(store->ModifyUserPassword("Keep", "1"));
    }
}

TEST(ServerConfigurationTest, WriterKilledAmidChangesAlwaysLeavesAFileThatReads)
{
    const int rounds = LongRunCount(4, 40);
    for (int round = 0; round < rounds; ++round) {
        TempDir folder;
        {
            auto store = ConfigStoreAt(folder);
            ASSERT_TRUE(store->AddUser("Kim", "p0", "", false, 5));
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child opens a store of its own; the parent's was closed before the fork, so only
            // one process writes. The loop has no exit: the child ends by the kill and does not go
            // on into the code of the test.
            auto store = ConfigStoreAt(folder);
            for (int i = 1;; ++i)
                store->ModifyUserPassword("Kim", "p" + std::to_string(i));
        }
        // Let the child get some writes done, then kill it wherever it is.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder.file("quelhub.scb")); }));
        // Spreads the moment of the kill over the writer's work: rounds 0 to 3 wait 1, 8, 15 and
        // 22 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round * 7 % 23));
        ::kill(child, SIGKILL);
        // The child is waited for before the file is looked at, so no write of its can still be
        // going on.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(std::filesystem::exists(folder.file("quelhub.scf"))) << round;
        // Loaded from bytes and not by ReadFromFile, which would turn to the backup and so hide a
        // damaged file.
        auto check = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
        EXPECT_NO_THROW(check->LoadFromBytes(readFile(folder.file("quelhub.scf")))) << round;
        const std::string password = ConfigUserPassword(*check, "Kim");
        EXPECT_EQ(password.substr(0, 1), "p") << round;
    }
}

// A configuration folder that the other user's group may write (sticky, as
// a shared 3775 folder, and without the sticky bit), where she put links
// and files under the names a write once used (the temporary file beside
// the configuration, the backup's second name) or under a name of the
// fresh kind: the server (root) saves every change, writes through no link,
// removes or changes nothing of hers and leaves nothing of its own but the
// file and its backup. Before, a planted entry under the temporary name
// stopped every save, and entries under either name were deleted.
TEST(ServerConfigurationTest, AWriteInAFolderOthersMayWriteFollowsNoPlantedNameAndTakesNothingOfTheirs)
{
    // Planting needs a second user with files of its own, and only root can switch to one.
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    const OtherUserReachableFolder root("/tmp/kvx-konfig-XXXXXX");
    ASSERT_FALSE(root.path().empty());
    const std::string secret = root.path() + "/geheim";
    // Closed to everyone but root, so the other user cannot reach the files in it herself. A
    // change there could come only from the server writing through her link.
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    const std::string treasure = secret + "/schatz";
    enum class Plant { LinkToFile, LinkToNothing, OwnFile };
    const struct {
        const char* name;
        Plant plant;
        unsigned folderMode;
    } cases[] = {
        {"quelhub.scf.tmp", Plant::LinkToFile, 03775},
        {"quelhub.scf.tmp", Plant::LinkToNothing, 03775},
        {"quelhub.scf.tmp", Plant::OwnFile, 03775},
        {"quelhub.scb.tmp", Plant::LinkToNothing, 03775},
        {"quelhub.scb.tmp", Plant::OwnFile, 03775},
        {"quelhub.scf.tmp", Plant::LinkToFile, 02775},
        {"quelhub.scf.tmp", Plant::OwnFile, 02775},
        {"quelhub.scb.tmp", Plant::OwnFile, 02775},
        {".quelhub.scf.AbC123", Plant::OwnFile, 03775},
        {".quelhub.scb.AbC123", Plant::LinkToFile, 02775},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", plant " << static_cast<int>(c.plant) << ", folder 0"
                                        << std::oct << c.folderMode);
        const std::string folder = root.path() + "/konfig" + std::to_string(++round);
        // Made closed and opened later: mkdir does not set the set-group-ID bit and applies the
        // umask, so the full mode is given in a step of its own once the group is right.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, OtherGroupID), 0);
        ASSERT_TRUE(SetModeNoFollow(folder, c.folderMode));
        writeFile(treasure, "Geheim\n");
        ASSERT_TRUE(SetModeNoFollow(treasure, 0600));
        const std::string planted = folder + "/" + c.name;
        // The first kind of link points to a file that must keep its content, the second to a name
        // that does not exist, where a write through the link would create one.
        const std::string target = c.plant == Plant::LinkToFile ? treasure : secret + "/neu";
        ASSERT_TRUE(RunAsOtherUser([&] {
            if (c.plant != Plant::OwnFile)
                return ::symlink(target.c_str(), planted.c_str()) == 0;
            // The umask cuts the mode given to open, so fchmod sets 0666 afterwards. The server
            // could thus write into her file, and the test shows that it does not.
            const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::write(fd, "ihrs", 4) == 4 && ::close(fd) == 0;
        }));
        struct stat before {};
        // lstat looks at the entry itself and not at the target of a link. The inode is compared
        // later to see that the entry was not replaced by another of the same name.
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);

        auto store = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
        store->SetFileName(folder + "/quelhub.scf");
        store->SetConfigPassword("ravurirerev");
        store->ReadFromFile();
        ASSERT_TRUE(store->AddUser("One", "1", "", false, 5));
        // The second change also makes the server write the backup, whose temporary names are
        // among those planted.
        ASSERT_TRUE(store->AddUser("Two", "2", "", false, 5));
        EXPECT_FALSE(store->IsDirty()) << "a change was not saved";

        auto reread = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
        reread->SetFileName(folder + "/quelhub.scf");
        reread->SetConfigPassword("ravurirerev");
        reread->ReadFromFile();
        // Two is in the newest file only, as the backup is one change older, so this also rules
        // out a read from the backup.
        EXPECT_EQ(ConfigUserPassword(*reread, "Two"), "2");
        EXPECT_EQ(readFile(treasure), "Geheim\n");
        EXPECT_EQ(FileModeOf(treasure.c_str()), 0600);
        // Present only if a write followed the dangling link. It is removed after the check so
        // that the next case starts without it.
        EXPECT_FALSE(std::filesystem::exists(secret + "/neu"));
        ::unlink((secret + "/neu").c_str());
        struct stat after {};
        ASSERT_EQ(::lstat(planted.c_str(), &after), 0) << "the other user's entry was removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, OtherUserID);
        if (c.plant == Plant::OwnFile)
            EXPECT_EQ(readFile(planted), "ihrs");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Exactly three names: hers, the file and its backup. Any temporary file left by the
        // server would make a fourth. Both lists are sorted because a folder is listed in no fixed
        // order.
        std::vector<std::string> expected{c.name, "quelhub.scb", "quelhub.scf"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (const char* name : {"quelhub.scf", "quelhub.scb"}) {
            struct stat own {};
            // Again without following links, so a link in the place of the file would fail the
            // check for a regular file.
            ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &own), 0) << name;
            EXPECT_TRUE(S_ISREG(own.st_mode)) << name;
            EXPECT_EQ(own.st_uid, 0u) << name;
            EXPECT_EQ(own.st_mode & 07777, 0600u) << name;
        }
    }
}

// The bits of the file: those of the old one where it was the server
// user's own (an administrator who lets a group read it), else the file is
// the server user's alone, also where the other user made the file under
// the name before the server's first write; what a write that was cut left
// of the server user's own goes at the next write.
TEST(ServerConfigurationTest, TheFileKeepsItsOwnersBitsTakesNoneOfAnotherUsersAndCutWritesLeaveNothing)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can plant a file";
    const OtherUserReachableFolder root("/tmp/kvx-konfig-XXXXXX");
    ASSERT_FALSE(root.path().empty());
    const std::string folder = root.path() + "/konfig";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, OtherGroupID), 0);
    ASSERT_TRUE(SetModeNoFollow(folder, 03775));
    const std::string file = folder + "/quelhub.scf";
    // Each call makes a new store that reads the file afresh, like a server started again, so
    // nothing carries over between the changes except what is on disk.
    const auto storeAt = [&] {
        auto store = std::make_unique<TQUELDAServerConfigurationStore>(nullptr);
        store->SetFileName(file);
        store->SetConfigPassword("ravurirerev");
        store->ReadFromFile();
        return store;
    };
    // The other user's file under the name, there before the first write.
    ASSERT_TRUE(RunAsOtherUser([&] {
        // Her file takes the final name itself this time and is open to everyone for writing. It
        // is empty and so holds no configuration.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
    }));
    kvx::test::ScopedUmask mask(022);
    ASSERT_TRUE(storeAt()->AddUser("One", "1", "", false, 5));
    // Neither her 0666 nor the 0644 that the umask would allow: the bits of a file are taken over
    // only if it was the server user's own.
    EXPECT_EQ(FileModeOf(file.c_str()), 0600);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    // A file of the server user's own with the bits its administrator gave.
    ASSERT_TRUE(SetModeNoFollow(file, 0640));
    // What a cut write of the server's left, and a file of the other user's
    // under such a name.
    writeFile(folder + "/.quelhub.scf.Xy12Zq", "halb");
    // Gives the leftover the mode of the server's own files. It has the kind of name used for
    // temporary files and belongs to root, as the test runs as root.
    ASSERT_TRUE(SetModeNoFollow(folder + "/.quelhub.scf.Xy12Zq", 0600));
    ASSERT_TRUE(RunAsOtherUser([&] {
        const int fd = ::open((folder + "/.quelhub.scb.Ab34Cd").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }));
    // One change covers both rules: it takes over the bits of the present file and removes the
    // leftover of the cut write.
    ASSERT_TRUE(storeAt()->AddUser("Two", "2", "", false, 5));
    EXPECT_EQ(FileModeOf(file.c_str()), 0640);
    // The backup gets the same bits as the file, so the group that may read the one may read the
    // other.
    EXPECT_EQ(FileModeOf((folder + "/quelhub.scb").c_str()), 0640);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.quelhub.scf.Xy12Zq"));
    // The owner decides and not the name: her file looks like a leftover too, yet it stays.
    EXPECT_TRUE(std::filesystem::exists(folder + "/.quelhub.scb.Ab34Cd"));
    EXPECT_EQ(ConfigUserPassword(*storeAt(), "Two"), "2");
}
