// Server configuration: settings, logins, rights, users, databases,
// procedures and events.
#include "engine/server/config/ServerConfiguration.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/text/Like.h"
#include "engine/server/ServerManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// The absolute form of a stored path (relative to the current folder).
std::string ConfigAbsolutePath(const std::string& Stored)
{
    // With an error code the call does not throw. When the current folder cannot be read, the path
    // is used as stored, with only its separators turned round.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(kvx::server::UsedPath(Stored), error);
    // Folding "." and ".." works on the text alone and does not look at the disk: with /srv as the
    // current folder, data\..\db becomes /srv/db.
    return error ? kvx::server::UsedPath(Stored) : path.lexically_normal().string();
}

// Adds to the list without clearing it, so a caller that wants only these names must pass an empty
// one. The names come in the map's own order.
template <typename Map>
void ConfigNames(const Map& Items, std::vector<std::string>& List)
{
    for (const auto& [name, item] : Items)
        List.push_back(name);
}

// The rights of the users authorised for one database or procedure: the two
// kinds of object keep them alike, so one set of operations serves both.
template <typename Map>
bool ObjectUserList(const Map& Objects, const std::string& ObjectName, std::vector<std::string>& List)
{
    // False means the object does not exist, and the list is then untouched. An object without
    // users gives true and adds nothing.
    const auto it = Objects.find(ObjectName);
    if (it == Objects.end())
        return false;
    ConfigNames(it->second.AuthorizedUsers, List);
    return true;
}

// The rights entry of one user of one object, or null.
template <typename Map>
auto FindObjectUser(Map& Objects, const std::string& ObjectName, const std::string& AuthorizedUser)
    -> decltype(&Objects.begin()->second.AuthorizedUsers.begin()->second)
{
    // The return type follows the map: a const map gives a pointer to const, for ObjectUser, and a
    // plain one a pointer ModifyObjectUser can write through. The expression in decltype is never
    // run, so an empty map does no harm.
    const auto it = Objects.find(ObjectName);
    if (it == Objects.end())
        return nullptr;
    // The entry is found by its exact key. Patterns are not applied here, unlike in FindRights,
    // because these functions edit entries and do not decide what a user may do.
    const auto entry = it->second.AuthorizedUsers.find(AuthorizedUser);
    return entry == it->second.AuthorizedUsers.end() ? nullptr : &entry->second;
}

// UserRights keeps its old value when the object or the entry is missing, so the result must be
// looked at first.
template <typename Map>
bool ObjectUser(const Map& Objects, const std::string& ObjectName, const std::string& AuthorizedUser,
                std::int32_t& UserRights)
{
    const auto* rights = FindObjectUser(Objects, ObjectName, AuthorizedUser);
    if (rights != nullptr)
        UserRights = *rights;
    return rights != nullptr;
}

// An existing entry is not overwritten: emplace then inserts nothing and reports false. False
// therefore means either no such object or a user who is already listed.
template <typename Map>
bool AddObjectUser(Map& Objects, const std::string& ObjectName, const std::string& AuthorizedUser,
                   std::int32_t RightsToAssign)
{
    const auto it = Objects.find(ObjectName);
    return it != Objects.end() && it->second.AuthorizedUsers.emplace(AuthorizedUser, RightsToAssign).second;
}

// The counterpart of AddObjectUser: it changes an entry that is there and never creates one.
template <typename Map>
bool ModifyObjectUser(Map& Objects, const std::string& ObjectName, const std::string& AuthorizedUser,
                      std::int32_t RightsToAssign)
{
    auto* rights = FindObjectUser(Objects, ObjectName, AuthorizedUser);
    if (rights != nullptr)
        *rights = RightsToAssign;
    return rights != nullptr;
}

// erase returns the number of entries removed, 0 or 1 for a map, so a missing user and a missing
// object both give false.
template <typename Map>
bool DeleteObjectUser(Map& Objects, const std::string& ObjectName, const std::string& AuthorizedUser)
{
    const auto it = Objects.find(ObjectName);
    return it != Objects.end() && it->second.AuthorizedUsers.erase(AuthorizedUser) > 0;
}

} // namespace

// Names for which CompareTextAnsi returns 0 count as the same key in a map ordered by this, so the
// second of them is refused as a duplicate.
bool kvx::server::NameLess::operator()(const std::string& A, const std::string& B) const
{
    return CompareTextAnsi(A, B) < 0;
}

// The form paths have in the configuration: data/sales is kept as data\sales. UsedPath turns it
// back before the file system sees it.
std::string kvx::server::StoredPath(std::string Path)
{
    std::replace(Path.begin(), Path.end(), '/', '\\');
    return Path;
}

// The reverse of StoredPath, taking data\sales to data/sales. Everything here that goes to
// std::filesystem passes through it, since only some platforms take a backslash for a separator.
std::string kvx::server::UsedPath(std::string Path)
{
    std::replace(Path.begin(), Path.end(), '\\', '/');
    return Path;
}

// Used for addresses and for user names alike. A lone star is answered at once and matches
// everything, an empty text too; anything else goes to the LIKE matcher.
bool kvx::server::MatchesNamePattern(const std::string& Text, const std::string& Pattern)
{
    if (Pattern == "*")
        return true;
    return MatchesLikePattern(Text, Pattern, false, false, {});
}

// The owner is only pointed to and may be null, in which case LogConfiguration stays silent. The
// cipher state is made from the initial password in the same steps as in SetConfigPassword, and
// the two must stay alike.
TQUELDAServerConfigurationStore::TQUELDAServerConfigurationStore(TQUELDAServerManager* Owner)
    : FServerManager(Owner), FTemporaryDirectory(GetTempDirectory())
{
    FDigest = MD5String(FPassword);
    // Kept in a named local so that the bytes are still there while the call below reads them
    // through a pointer.
    const auto key = FDigest.Bytes();
    FData = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
}

TQUELDAServerConfigurationStore::~TQUELDAServerConfigurationStore() = default;

// The password, its digest and the cipher state belong together and are replaced under one lock.
// Nothing is written to the file here; the new key serves from then on.
void TQUELDAServerConfigurationStore::SetConfigPassword(const std::string& Value)
{
    kvx::SectionLock lock(FSection);
    // A password that compares equal leaves the digest and the cipher state as they are.
    if (CompareTextAnsi(Value, FPassword) == 0)
        return;
    FPassword = Value;
    FDigest = MD5String(FPassword);
    const auto key = FDigest.Bytes();
    FData = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
}

// Fills in the defaults without emptying anything first: users, databases and blocked addresses
// that are present stay. It neither marks the configuration as changed nor writes it.
void TQUELDAServerConfigurationStore::SetDefault()
{
    kvx::SectionLock lock(FSection);
    // The star lets every address in. It is looked for first, so calling this twice does not list
    // it twice.
    if (std::find(FAuthorizedAddresses.begin(), FAuthorizedAddresses.end(), "*") == FAuthorizedAddresses.end())
        FAuthorizedAddresses.push_back("*");
    FDenyLogins = false;
    FMaxConnections = 5;
    FTimeout = 300;
    FDeadSessionInterval = 30;
    FDeadSessionExpires = 43200;
    FMaxDeadSessions = 64;
    FTemporaryDirectory = GetTempDirectory();
    TQUELDAConfigUser admin;
    admin.FullName = "Server Administrator";
    admin.Password = "ZRWatch";
    admin.Description = "Default Administrator - For security reasons please remove after establishing existing "
                        "users and administrators";
    admin.Administrator = true;
    admin.MaxConnections = 100;
    // emplace leaves a user already stored under this name as he is, with his own password and
    // limits.
    FUsers.emplace("Admin", admin);
}

// Leaves FTemporaryDirectory naming a folder that exists, or else the system's temporary one. The
// replacement is made in memory only and is not written to the file.
void TQUELDAServerConfigurationStore::CheckTemporaryDirectory()
{
    kvx::SectionLock lock(FSection);
    std::error_code error;
    const std::string folder = kvx::server::UsedPath(FTemporaryDirectory);
    if (!folder.empty() && std::filesystem::is_directory(folder, error))
        return;
    // create_directories also returns false when there was nothing left to make, for instance
    // because another process was quicker. So a false result is not yet a failure: the inner test
    // looks again and falls back only if the folder is still missing.
    if (folder.empty() || !std::filesystem::create_directories(folder, error) || error)
        if (folder.empty() || !std::filesystem::is_directory(folder, error))
            FTemporaryDirectory = GetTempDirectory();
}

bool TQUELDAServerConfigurationStore::IsDirty()
{
    kvx::SectionLock lock(FSection);
    return FIsDirty;
}

// Called with FSection held and after the change is complete, because the file is written at once
// from the current fields. Methods that refuse a change return before they get here.
void TQUELDAServerConfigurationStore::Changed()
{
    FIsDirty = true;
    WriteToFile();
}

// Raises values that are too small and leaves larger ones alone. The caller holds FSection.
void TQUELDAServerConfigurationStore::ApplyMinima()
{
    FTimeout = std::max(FTimeout, kvx::server::MinimumTimeout);
    FDeadSessionInterval = std::max(FDeadSessionInterval, kvx::server::MinimumDeadSessionInterval);
}

// A store without a server manager has nowhere to log to, and the text is dropped.
void TQUELDAServerConfigurationStore::LogConfiguration(std::uint8_t Category, const std::string& Text)
{
    if (FServerManager == nullptr)
        return;
    TQUELDALogEntry entry;
    entry.Category = static_cast<TLogCategory>(Category);
    entry.EventType = leConfiguration;
    entry.Text = Text;
    FServerManager->LogEvent(entry);
}

// --- Logins and rights ---------------------------------------------------------------------

bool TQUELDAServerConfigurationStore::CheckIPAddress(const std::string& Address)
{
    kvx::SectionLock lock(FSection);
    const auto matches = [&](const std::string& pattern) { return kvx::server::MatchesNamePattern(Address, pattern); };
    // An address must match at least one authorised pattern. With an empty list none_of is true,
    // so every address is refused.
    if (std::none_of(FAuthorizedAddresses.begin(), FAuthorizedAddresses.end(), matches))
        return false;
    // The blocked list has the last word: with a star among the authorised patterns, an address
    // that matches a blocked one is still refused. An empty list blocks nobody.
    return std::none_of(FBlockedAddresses.begin(), FBlockedAddresses.end(), matches);
}

// The short form of CheckLogin, for callers that need not know whether the name exists or how it
// is stored.
bool TQUELDAServerConfigurationStore::LoginUser(const std::string& UserName, const std::string& Password)
{
    bool exists = false;
    std::string stored;
    return CheckLogin(UserName, Password, exists, stored);
}

bool TQUELDAServerConfigurationStore::CheckLogin(const std::string& UserName, const std::string& Password,
                                                 bool& Exists, std::string& StoredName)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    Exists = it != FUsers.end();
    // Gives the name as the map spells it, so callers can go on with one spelling; empty for an
    // unknown user.
    StoredName = Exists ? it->first : std::string();
    // A stand-in of the password's own length for a name that does not
    // exist: every byte of the longer text is compared either way.
    const std::string& expected = Exists ? it->second.Password : Password;
    const std::size_t length = std::max(expected.size(), Password.size());
    // Differing lengths count as a difference from the start. The loop pads the shorter text with
    // zeros, so without this a text with zero bytes added at its end would pass as equal.
    unsigned difference = expected.size() == Password.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
        const auto b = static_cast<unsigned char>(i < Password.size() ? Password[i] : 0);
        // Differences are gathered and the loop never stops early. An 'a' against a 'b' gives 97 ^
        // 98 = 3, and once a bit is set no later byte can clear it.
        difference |= static_cast<unsigned>(a ^ b);
    }
    // Exists has to be part of the result: for an unknown name the password was compared with
    // itself, so the difference is 0.
    return Exists && difference == 0;
}

// More than a test: a true result has already counted the connection. Each one must be matched by
// a DisconnectUser, or the user runs out of connections.
bool TQUELDAServerConfigurationStore::CheckUserMaxConnections(const std::string& UserName)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    // With a maximum of 100 and 99 open, 100 > 100 is false and the connection is let in; the next
    // one finds 101 > 100 and is refused. A maximum of 0 refuses every connection.
    if (it == FUsers.end() || it->second.CurConnections + 1 > it->second.MaxConnections)
        return false;
    ++it->second.CurConnections;
    return true;
}

void TQUELDAServerConfigurationStore::DisconnectUser(const std::string& UserName)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    // The count stops at 0. A user deleted while connected is simply not found, and one added
    // again under the same name may have fewer counted than are being closed.
    if (it != FUsers.end() && it->second.CurConnections > 0)
        --it->second.CurConnections;
}

bool TQUELDAServerConfigurationStore::CheckForAdministrator(const std::string& UserName)
{
    // Several callers below already hold FSection when they come here, so the lock must be one
    // that the same thread can take again.
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    return it != FUsers.end() && it->second.Administrator;
}

// One entry decides; rights of several matching entries are not combined. An entry under the
// user's own name wins even if it grants less: with "*" set to read and "Guest" set to 0, Guest
// gets nothing and everybody else may read.
std::int32_t TQUELDAServerConfigurationStore::FindRights(const TQUELDAConfigRights& Entries,
                                                         const std::string& UserName)
{
    const auto exact = Entries.find(UserName);
    if (exact != Entries.end())
        return exact->second;
    // Among patterns the first match in the map's order counts, so of two patterns that both fit,
    // the one sorted first is used.
    for (const auto& [pattern, rights] : Entries)
        if (kvx::server::MatchesNamePattern(UserName, pattern))
            return rights;
    return 0;
}

// Administrators are answered before the database is looked up, so they get full rights for a name
// that is not configured too. For anyone else such a name gives 0.
std::int32_t TQUELDAServerConfigurationStore::GetDatabaseRights(const std::string& UserName,
                                                                const std::string& DatabaseName)
{
    kvx::SectionLock lock(FSection);
    if (CheckForAdministrator(UserName))
        return GetAdminRights();
    const auto it = FDatabases.find(DatabaseName);
    return it == FDatabases.end() ? 0 : FindRights(it->second.AuthorizedUsers, UserName);
}

bool TQUELDAServerConfigurationStore::CheckForDatabase(const std::string& UserName, const std::string& DatabaseName,
                                                       std::string& Path)
{
    kvx::SectionLock lock(FSection);
    const auto it = FDatabases.find(DatabaseName);
    if (it == FDatabases.end())
        return false;
    // drRead is a bit number, so it is shifted to make the mask. Administrators skip the rights
    // test, though not the lookup above: a database that is not configured is refused to them as
    // well.
    if (!CheckForAdministrator(UserName) && (FindRights(it->second.AuthorizedUsers, UserName) & (1 << drRead)) == 0)
        return false;
    // Set only on success, and made absolute here; GetDatabase returns the path as it is stored.
    Path = ConfigAbsolutePath(it->second.Path);
    return true;
}

// Follows CheckForDatabase with the execute bit in place of the read bit. HandleProcedure asks
// this before it runs anything.
bool TQUELDAServerConfigurationStore::CheckForProcedure(const std::string& UserName, const std::string& ProcedureName)
{
    kvx::SectionLock lock(FSection);
    const auto it = FProcedures.find(ProcedureName);
    if (it == FProcedures.end())
        return false;
    return CheckForAdministrator(UserName) || (FindRights(it->second.AuthorizedUsers, UserName) & (1 << prExecute)) != 0;
}

// Without Check every database is listed; with it, those the user may read. Names are added behind
// what the list already holds.
void TQUELDAServerConfigurationStore::GetDatabaseList(const std::string& UserName, bool Check,
                                                      std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    // Asked once before the loop, since the answer is the same for every entry.
    const bool admin = CheckForAdministrator(UserName);
    for (const auto& [name, database] : FDatabases)
        if (!Check || admin || (FindRights(database.AuthorizedUsers, UserName) & (1 << drRead)) != 0)
            List.push_back(name);
}

void TQUELDAServerConfigurationStore::GetProcedureList(const std::string& UserName, bool Check,
                                                       std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    const bool admin = CheckForAdministrator(UserName);
    // The same filter as for databases, but here the execute bit decides.
    for (const auto& [name, procedure] : FProcedures)
        if (!Check || admin || (FindRights(procedure.AuthorizedUsers, UserName) & (1 << prExecute)) != 0)
            List.push_back(name);
}

// This getter and those after it take the lock for a single value. Two calls in a row may straddle
// a ModifyServer; GetServer gives all the settings as of one moment.
bool TQUELDAServerConfigurationStore::DenyLogins()
{
    kvx::SectionLock lock(FSection);
    return FDenyLogins;
}

std::uint16_t TQUELDAServerConfigurationStore::MaxConnections()
{
    kvx::SectionLock lock(FSection);
    return FMaxConnections;
}

std::uint16_t TQUELDAServerConfigurationStore::Timeout()
{
    kvx::SectionLock lock(FSection);
    return FTimeout;
}

std::uint16_t TQUELDAServerConfigurationStore::DeadSessionInterval()
{
    kvx::SectionLock lock(FSection);
    return FDeadSessionInterval;
}

std::uint16_t TQUELDAServerConfigurationStore::DeadSessionExpires()
{
    kvx::SectionLock lock(FSection);
    return FDeadSessionExpires;
}

std::uint16_t TQUELDAServerConfigurationStore::MaxDeadSessions()
{
    kvx::SectionLock lock(FSection);
    return FMaxDeadSessions;
}

// The string is copied while the lock is still held, so the caller's copy is not touched by a
// later change.
std::string TQUELDAServerConfigurationStore::TemporaryDirectory()
{
    kvx::SectionLock lock(FSection);
    return FTemporaryDirectory;
}

// --- Users -------------------------------------------------------------------------------------

void TQUELDAServerConfigurationStore::GetUserList(std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    ConfigNames(FUsers, List);
}

// The outputs are written only when the user exists. The full name and the number of open
// connections are not among them.
bool TQUELDAServerConfigurationStore::GetUser(const std::string& UserName, std::string& UserPassword,
                                              std::string& UserDescription, bool& IsAdministrator,
                                              std::uint16_t& MaxConnections)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    if (it == FUsers.end())
        return false;
    UserPassword = it->second.Password;
    UserDescription = it->second.Description;
    IsAdministrator = it->second.Administrator;
    MaxConnections = it->second.MaxConnections;
    return true;
}

// A name already in use is refused and its entry stays unchanged. Like the other methods that edit
// the configuration, it writes the file before it returns true.
bool TQUELDAServerConfigurationStore::AddUser(const std::string& UserName, const std::string& UserPassword,
                                              const std::string& UserDescription, bool IsAdministrator,
                                              std::uint16_t MaxConnections)
{
    kvx::SectionLock lock(FSection);
    if (FUsers.count(UserName) != 0)
        return false;
    TQUELDAConfigUser user;
    user.Password = UserPassword;
    user.Description = UserDescription;
    user.Administrator = IsAdministrator;
    user.MaxConnections = MaxConnections;
    FUsers.emplace(UserName, user);
    Changed();
    return true;
}

// Edits the entry in place, so the full name and the count of open connections survive. Lowering
// the maximum below that count closes nothing; new connections are refused until enough have
// ended.
bool TQUELDAServerConfigurationStore::ModifyUser(const std::string& UserName, const std::string& UserPassword,
                                                 const std::string& UserDescription, bool IsAdministrator,
                                                 std::uint16_t MaxConnections)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    if (it == FUsers.end())
        return false;
    it->second.Password = UserPassword;
    it->second.Description = UserDescription;
    it->second.Administrator = IsAdministrator;
    it->second.MaxConnections = MaxConnections;
    Changed();
    return true;
}

// Changes the password alone, so the caller need not know or send the user's other settings.
bool TQUELDAServerConfigurationStore::ModifyUserPassword(const std::string& UserName, const std::string& UserPassword)
{
    kvx::SectionLock lock(FSection);
    const auto it = FUsers.find(UserName);
    if (it == FUsers.end())
        return false;
    it->second.Password = UserPassword;
    Changed();
    return true;
}

// Rights entries under this name in databases and procedures are not removed, and apply again if
// the name is added later.
bool TQUELDAServerConfigurationStore::DeleteUser(const std::string& UserName)
{
    kvx::SectionLock lock(FSection);
    if (FUsers.erase(UserName) == 0)
        return false;
    Changed();
    return true;
}

// --- Databases -----------------------------------------------------------------------------

void TQUELDAServerConfigurationStore::GetAllDatabaseList(std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    ConfigNames(FDatabases, List);
}

bool TQUELDAServerConfigurationStore::GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                                  std::string& ServerPath)
{
    kvx::SectionLock lock(FSection);
    const auto it = FDatabases.find(DatabaseName);
    if (it == FDatabases.end())
        return false;
    DatabaseDescription = it->second.Description;
    // The path in its stored form, with backslashes and possibly relative.
    ServerPath = it->second.Path;
    return true;
}

// True means there is nothing to stop the entry from being stored. On false, DirectoryError is set
// as well, which lets callers tell a folder failure from a refused name.
bool TQUELDAServerConfigurationStore::CreateDatabaseFolder(const std::string& Path, bool& DirectoryError)
{
    DirectoryError = false;
    // An empty path is accepted and no folder is made for it.
    if (Path.empty())
        return true;
    std::error_code error;
    const std::string folder = ConfigAbsolutePath(Path);
    if (std::filesystem::is_directory(folder, error))
        return true;
    std::filesystem::create_directories(folder, error);
    // Asked again after creating, so that success means a folder is really there and not merely
    // that no error was reported.
    if (error || !std::filesystem::is_directory(folder, error)) {
        DirectoryError = true;
        return false;
    }
    return true;
}

// False with DirectoryError clear means the name is taken; with it set, the folder could not be
// made.
bool TQUELDAServerConfigurationStore::AddDatabase(const std::string& DatabaseName,
                                                  const std::string& DatabaseDescription,
                                                  const std::string& ServerPath, bool& DirectoryError)
{
    kvx::SectionLock lock(FSection);
    DirectoryError = false;
    if (FDatabases.count(DatabaseName) != 0)
        return false;
    // Comes after the name test, so a duplicate name creates no folder, and before the entry is
    // stored, so no entry is left without its folder.
    if (!CreateDatabaseFolder(ServerPath, DirectoryError))
        return false;
    TQUELDAConfigDatabase database;
    database.Description = DatabaseDescription;
    // Stored as given apart from the separators: a relative path stays relative and is resolved
    // against the current folder each time it is used.
    database.Path = kvx::server::StoredPath(ServerPath);
    FDatabases.emplace(DatabaseName, database);
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::ModifyDatabase(const std::string& DatabaseName,
                                                     const std::string& DatabaseDescription,
                                                     const std::string& ServerPath, bool& DirectoryError)
{
    kvx::SectionLock lock(FSection);
    DirectoryError = false;
    const auto it = FDatabases.find(DatabaseName);
    if (it == FDatabases.end())
        return false;
    // The folder comes before the edit, so a failure leaves the old description and path in force.
    if (!CreateDatabaseFolder(ServerPath, DirectoryError))
        return false;
    it->second.Description = DatabaseDescription;
    // Only the entry changes: files in the old folder are not moved, and the users' rights stay
    // with the database.
    it->second.Path = kvx::server::StoredPath(ServerPath);
    Changed();
    return true;
}

// Removes the entry together with the rights stored in it. The folder and its files remain on
// disk.
bool TQUELDAServerConfigurationStore::DeleteDatabase(const std::string& DatabaseName)
{
    kvx::SectionLock lock(FSection);
    if (FDatabases.erase(DatabaseName) == 0)
        return false;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::GetDatabaseUserList(const std::string& DatabaseName,
                                                          std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    return ObjectUserList(FDatabases, DatabaseName, List);
}

// Finds an entry by the name it was stored under. A user who is let in only by a pattern is not
// found under his own name; GetDatabaseRights gives what actually applies to him.
bool TQUELDAServerConfigurationStore::GetDatabaseUser(const std::string& DatabaseName,
                                                      const std::string& AuthorizedUser, std::int32_t& UserRights)
{
    kvx::SectionLock lock(FSection);
    return ObjectUser(FDatabases, DatabaseName, AuthorizedUser, UserRights);
}

// The name is not checked against the known users, so it may be a pattern such as "*", which
// FindRights then applies to everyone without an entry of his own.
bool TQUELDAServerConfigurationStore::AddDatabaseUser(const std::string& DatabaseName,
                                                      const std::string& AuthorizedUser,
                                                      std::int32_t RightsToAssign)
{
    kvx::SectionLock lock(FSection);
    if (!AddObjectUser(FDatabases, DatabaseName, AuthorizedUser, RightsToAssign))
        return false;
    Changed();
    return true;
}

// Replaces the whole set of rights; bits missing from the new value are taken away.
bool TQUELDAServerConfigurationStore::ModifyDatabaseUser(const std::string& DatabaseName,
                                                         const std::string& AuthorizedUser,
                                                         std::int32_t RightsToAssign)
{
    kvx::SectionLock lock(FSection);
    if (!ModifyObjectUser(FDatabases, DatabaseName, AuthorizedUser, RightsToAssign))
        return false;
    Changed();
    return true;
}

// Takes away one entry, and a pattern that also matches the user then decides what he may do.
bool TQUELDAServerConfigurationStore::DeleteDatabaseUser(const std::string& DatabaseName,
                                                         const std::string& AuthorizedUser)
{
    kvx::SectionLock lock(FSection);
    if (!DeleteObjectUser(FDatabases, DatabaseName, AuthorizedUser))
        return false;
    Changed();
    return true;
}

// --- Procedures ----------------------------------------------------------------------------

void TQUELDAServerConfigurationStore::GetAllProcedureList(std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    ConfigNames(FProcedures, List);
}

bool TQUELDAServerConfigurationStore::GetProcedure(const std::string& ProcedureName,
                                                   std::string& ProcedureDescription)
{
    kvx::SectionLock lock(FSection);
    const auto it = FProcedures.find(ProcedureName);
    if (it == FProcedures.end())
        return false;
    ProcedureDescription = it->second.Description;
    return true;
}

// A new procedure has no authorised users, so until AddProcedureUser is called only administrators
// pass CheckForProcedure.
bool TQUELDAServerConfigurationStore::AddProcedure(const std::string& ProcedureName,
                                                   const std::string& ProcedureDescription)
{
    kvx::SectionLock lock(FSection);
    TQUELDAConfigProcedure procedure;
    procedure.Description = ProcedureDescription;
    // emplace does the duplicate test itself: it leaves an existing entry alone and reports false.
    if (!FProcedures.emplace(ProcedureName, procedure).second)
        return false;
    Changed();
    return true;
}

// Changes the description only; the authorised users are kept.
bool TQUELDAServerConfigurationStore::ModifyProcedure(const std::string& ProcedureName,
                                                      const std::string& ProcedureDescription)
{
    kvx::SectionLock lock(FSection);
    const auto it = FProcedures.find(ProcedureName);
    if (it == FProcedures.end())
        return false;
    it->second.Description = ProcedureDescription;
    Changed();
    return true;
}

// The rights go with the entry, so a procedure added again under the same name starts without any.
bool TQUELDAServerConfigurationStore::DeleteProcedure(const std::string& ProcedureName)
{
    kvx::SectionLock lock(FSection);
    if (FProcedures.erase(ProcedureName) == 0)
        return false;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::GetProcedureUserList(const std::string& ProcedureName,
                                                           std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    return ObjectUserList(FProcedures, ProcedureName, List);
}

// As with databases, the entry is looked up by its exact name, and UserRights is left alone when
// there is none.
bool TQUELDAServerConfigurationStore::GetProcedureUser(const std::string& ProcedureName,
                                                       const std::string& AuthorizedUser, std::int32_t& UserRights)
{
    kvx::SectionLock lock(FSection);
    return ObjectUser(FProcedures, ProcedureName, AuthorizedUser, UserRights);
}

// Accepts patterns as AddDatabaseUser does. False means that the procedure is unknown or the name
// is already listed.
bool TQUELDAServerConfigurationStore::AddProcedureUser(const std::string& ProcedureName,
                                                       const std::string& AuthorizedUser,
                                                       std::int32_t RightsToAssign)
{
    kvx::SectionLock lock(FSection);
    if (!AddObjectUser(FProcedures, ProcedureName, AuthorizedUser, RightsToAssign))
        return false;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::ModifyProcedureUser(const std::string& ProcedureName,
                                                          const std::string& AuthorizedUser,
                                                          std::int32_t RightsToAssign)
{
    kvx::SectionLock lock(FSection);
    if (!ModifyObjectUser(FProcedures, ProcedureName, AuthorizedUser, RightsToAssign))
        return false;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::DeleteProcedureUser(const std::string& ProcedureName,
                                                          const std::string& AuthorizedUser)
{
    kvx::SectionLock lock(FSection);
    if (!DeleteObjectUser(FProcedures, ProcedureName, AuthorizedUser))
        return false;
    Changed();
    return true;
}

// --- Events --------------------------------------------------------------------------------

void TQUELDAServerConfigurationStore::GetEventList(std::vector<std::string>& List)
{
    kvx::SectionLock lock(FSection);
    ConfigNames(FEvents, List);
}

// GetEventState without the running flag, for callers that want only the schedule.
bool TQUELDAServerConfigurationStore::GetEvent(const std::string& EventName, TQUELDAServerEvent& Event)
{
    bool inProgress = false;
    return GetEventState(EventName, Event, inProgress);
}

// The schedule and the flag are copied under one lock, so they belong to the same moment.
bool TQUELDAServerConfigurationStore::GetEventState(const std::string& EventName, TQUELDAServerEvent& Event,
                                                    bool& InProgress)
{
    kvx::SectionLock lock(FSection);
    const auto it = FEvents.find(EventName);
    if (it == FEvents.end())
        return false;
    Event = it->second.Schedule;
    InProgress = it->second.InProgress;
    return true;
}

bool TQUELDAServerConfigurationStore::AddEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    kvx::SectionLock lock(FSection);
    TQUELDAConfigEvent item;
    item.Schedule = Event;
    // A new event counts as never run, whatever the caller's structure says.
    item.Schedule.LastRun = 0;
    if (!FEvents.emplace(EventName, item).second)
        return false;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::ModifyEvent(const std::string& EventName, const TQUELDAServerEvent& Event)
{
    kvx::SectionLock lock(FSection);
    const auto it = FEvents.find(EventName);
    if (it == FEvents.end())
        return false;
    // The last run belongs to the store, not to the caller: it is saved across the assignment, so
    // editing a schedule neither repeats a run nor hides one.
    const double lastRun = it->second.Schedule.LastRun;
    it->second.Schedule = Event;
    it->second.Schedule.LastRun = lastRun;
    Changed();
    return true;
}

bool TQUELDAServerConfigurationStore::DeleteEvent(const std::string& EventName)
{
    kvx::SectionLock lock(FSection);
    if (FEvents.erase(EventName) == 0)
        return false;
    Changed();
    return true;
}

// Marks an event as running or finished. This is the one edit of an entry here that does not write
// the file through Changed.
void TQUELDAServerConfigurationStore::ModifyEventInProgress(const std::string& EventName, bool Value, double Now)
{
    kvx::SectionLock lock(FSection);
    const auto it = FEvents.find(EventName);
    if (it == FEvents.end())
        return;
    it->second.InProgress = Value;
    // The start is noted only when the event begins and is kept when it ends, so
    // ModifyEventLastRun finds it whether it is called before or after the flag is cleared.
    if (Value)
        it->second.StartRun = Now;
}

void TQUELDAServerConfigurationStore::ModifyEventLastRun(const std::string& EventName)
{
    kvx::SectionLock lock(FSection);
    const auto it = FEvents.find(EventName);
    if (it == FEvents.end())
        return;
    // The time the run began, not when it ended. An event started with Now = 45000.25 gets LastRun
    // 45000.25 however long it took, and this is written to the file.
    it->second.Schedule.LastRun = it->second.StartRun;
    Changed();
}

// --- Server settings -----------------------------------------------------------------------

void TQUELDAServerConfigurationStore::GetServer(TQUELDAServerConfig& Config)
{
    // Everything is copied under one lock, so the result can be edited and handed back to
    // ModifyServer as a whole.
    kvx::SectionLock lock(FSection);
    Config.DenyLogins = FDenyLogins;
    Config.MaxConnections = FMaxConnections;
    Config.ConnectTimeout = FTimeout;
    Config.DeadSessionInterval = FDeadSessionInterval;
    Config.DeadSessionExpires = FDeadSessionExpires;
    Config.MaxDeadSessions = FMaxDeadSessions;
    Config.TempDirectory = FTemporaryDirectory;
    Config.AuthorizedAddresses = FAuthorizedAddresses;
    Config.BlockedAddresses = FBlockedAddresses;
}

// Replaces all the settings, the address lists included. A field the caller leaves unset
// overwrites the stored one, so start from what GetServer returned.
void TQUELDAServerConfigurationStore::ModifyServer(const TQUELDAServerConfig& Config)
{
    kvx::SectionLock lock(FSection);
    FDenyLogins = Config.DenyLogins;
    FMaxConnections = Config.MaxConnections;
    FTimeout = Config.ConnectTimeout;
    FDeadSessionInterval = Config.DeadSessionInterval;
    FDeadSessionExpires = Config.DeadSessionExpires;
    FMaxDeadSessions = Config.MaxDeadSessions;
    FTemporaryDirectory = Config.TempDirectory;
    FAuthorizedAddresses = Config.AuthorizedAddresses;
    FBlockedAddresses = Config.BlockedAddresses;
    // Has to come before Changed, so that the raised values are the ones written to the file.
    ApplyMinima();
    Changed();
}
