// Who may read a file, and files made no more readable than another one.
#include "engine/foundation/os/FileReaders.h"

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSPath.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvx {

namespace {

// The rights of one class (read 4, write 2) in the bits of another.
constexpr std::uint32_t ReadWrite = 06;

// Masks out the execute bit, so rights built from this never make a file executable.
std::uint32_t OthersRights(const FileStatus& file) { return file.Mode & ReadWrite; }

// The shift brings the group's bits to the place of the others' bits, so the two can be combined
// directly: mode 0640 gives 4.
std::uint32_t GroupRights(const FileStatus& file) { return (file.Mode >> 3) & ReadWrite; }

// The system's entry of the user `user` (its strings in `buffer`), null
// where it knows none.
const passwd* LookUpUser(std::uint32_t user, passwd& entry, std::vector<char>& buffer)
{
    // sysconf returns -1 when the system names no size; 16384 bytes is then the first try.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd* found = nullptr;
    // ERANGE means the buffer was too small, so it is doubled and the call repeated, up to 1 MiB.
    // Any failure leaves found null, which callers cannot tell from an unknown user.
    while (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found;
}

} // namespace

// A folder with the set-group-ID bit hands its own group to new files; otherwise they get the
// effective group of the process.
std::uint32_t NewFileGroup(const FileStatus& folder)
{
    return (folder.Mode & S_ISGID) != 0 ? folder.Group : static_cast<std::uint32_t>(::getegid());
}

// Answers false whenever the system cannot tell, so doubt never counts as membership.
bool UserInGroup(std::uint32_t user, std::uint32_t group)
{
    std::vector<char> buffer;
    passwd entry {};
    const passwd* found = LookUpUser(user, entry, buffer);
    if (found == nullptr)
        return false;
    if (found->pw_gid == group)
        return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            // Cuts off the unused entries. They are zero and would otherwise match group 0.
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        // Too small: count holds the number needed.
        if (count <= static_cast<int>(groups.size()) || count > 65536)
            return false;
        groups.resize(static_cast<std::size_t>(count));
    }
    return std::find(groups.begin(), groups.end(), static_cast<gid_t>(group)) != groups.end();
}

std::uint32_t ModeWithinReaders(const FileStatus& data, std::uint32_t group)
{
    const std::uint32_t others = OthersRights(data);
    // A group other than that of data gets just what everyone has. With data 0640 the result is
    // 0640 for the same group and 0600 for another; with data 0644 it is 0644 for either.
    const std::uint32_t groupRights = others | (group == data.Group ? GroupRights(data) : 0);
    return 0600 | (groupRights << 3) | others;
}

// Checks others, group and owner of file in turn; each one that can read it must be able to read
// data too.
bool ReadersWithin(const FileStatus& file, const FileStatus& data)
{
    const bool othersRead = (data.Mode & S_IROTH) != 0;
    if ((file.Mode & S_IROTH) != 0 && !othersRead)
        return false;
    const bool groupRead = (data.Mode & S_IRGRP) != 0;
    if ((file.Mode & S_IRGRP) != 0 && !othersRead && !(file.Group == data.Group && groupRead))
        return false;
    // The owner counts whatever the mode says, since an owner can change it. This process, root
    // and the owner of data are accepted without looking up groups, which comes last as the
    // costliest test.
    return file.Owner == static_cast<std::uint32_t>(::geteuid()) || file.Owner == 0 || file.Owner == data.Owner ||
           othersRead || (groupRead && UserInGroup(file.Owner, data.Group));
}

bool UserMayWrite(std::uint32_t user, const FileStatus& data)
{
    // Root and the owner are not held back by the mode bits: root bypasses them and the owner can
    // change them.
    return user == 0 || user == data.Owner || (data.Mode & S_IWOTH) != 0 ||
           ((data.Mode & S_IWGRP) != 0 && UserInGroup(user, data.Group));
}

// Same order of tests as ReadersWithin, on the write bits. A file of mode 0664 fails against data
// of mode 0644 even when the groups are equal.
bool WritersWithin(const FileStatus& file, const FileStatus& data)
{
    const bool othersWrite = (data.Mode & S_IWOTH) != 0;
    if ((file.Mode & S_IWOTH) != 0 && !othersWrite)
        return false;
    if ((file.Mode & S_IWGRP) != 0 && !othersWrite && !(file.Group == data.Group && (data.Mode & S_IWGRP) != 0))
        return false;
    return file.Owner == static_cast<std::uint32_t>(::geteuid()) || UserMayWrite(file.Owner, data);
}

std::string UserNameOf(std::uint32_t user)
{
    std::vector<char> buffer;
    passwd entry {};
    const passwd* found = LookUpUser(user, entry, buffer);
    // The name lies in the local buffer, so it is copied before returning. A user without a name
    // is shown by number.
    return found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0' ? std::string(found->pw_name)
                                                                                     : std::to_string(user);
}

bool RegularFileStatus(FileSystem& files, const std::string& name, FileStatus& status)
{
    const std::size_t slash = name.find_last_of("/\\");
    // The separator stays on the folder part, so a file directly under the root still gets "/" as
    // its folder.
    const FolderHandle folder(files, slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
    return folder.IsOpen() &&
           files.StatusAt(folder.Handle(), slash == std::string::npos ? name : name.substr(slash + 1), status) &&
           status.Type == FileStatus::Kind::Regular;
}

bool EntryStatus(FileSystem& files, const std::string& name, FileStatus& status)
{
    const std::size_t slash = name.find_last_of("/\\");
    const FolderHandle folder(files, slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
    // Cleared first, so a folder that cannot be opened leaves no values from an earlier call.
    status = FileStatus{};
    return folder.IsOpen() &&
           files.StatusAt(folder.Handle(), slash == std::string::npos ? name : name.substr(slash + 1), status) &&
           status.Type != FileStatus::Kind::Missing;
}

// An entry that cannot be found is not foreign, nor is one of this process's own user, whatever
// its mode. The caller gets the status in found either way.
bool ForeignToTable(FileSystem& files, const std::string& name, const FileStatus& data, FileStatus& found)
{
    if (!EntryStatus(files, name, found))
        return false;
    return found.Owner != static_cast<std::uint32_t>(::geteuid()) && !ReadersWithin(found, data);
}

bool OtherUsersPlainFile(const FileStatus& found)
{
    // A link count of 1 means the file has no second name elsewhere.
    return found.Type == FileStatus::Kind::Regular && found.Links == 1 &&
           found.Owner != static_cast<std::uint32_t>(::geteuid());
}

// The mode is worked out before creation, so the file need not start with wider rights and be
// narrowed later. The real status is then checked, as the group may differ from the one foreseen.
OSFileHandle CreateForCopyOf(FileSystem& files, const std::string& name, bool onlyNew, const FileStatus& data)
{
    // The group the folder gives a new file; where the folder cannot be
    // looked at, the group gets no more than everyone.
    struct stat folder {};
    const bool foreseen = ::stat(NativeFolderOf(NativePath(name)).c_str(), &folder) == 0;
    std::uint32_t group = 0;
    if (foreseen) {
        FileStatus folderStatus;
        // The mask keeps the set-group-ID bit, which NewFileGroup needs.
        folderStatus.Mode = folder.st_mode & 07777;
        folderStatus.Group = folder.st_gid;
        group = NewFileGroup(folderStatus);
    }
    const std::uint32_t mode =
        foreseen ? ModeWithinReaders(data, group) : 0600 | (OthersRights(data) << 3) | OthersRights(data);
    const OSFileHandle h = files.CreateWithMode(name, onlyNew, mode);
    if (h == InvalidOSFileHandle)
        return h;
    FileStatus made;
    bool ready = files.Status(h, made);
    if (ready && !ReadersWithin(made, data)) {
        // Only takes bits away. If the file came out as 0640 in another group than data of mode
        // 0640, the allowed mode is 0600 and the group's read bit goes; bits already missing stay
        // missing.
        const std::uint32_t narrowed = made.Mode & ~(0777 & ~ModeWithinReaders(data, made.Group));
        ready = files.SetMode(h, narrowed);
    }
    if (ready)
        return h;
    // Read before Close and Delete, which could overwrite it. EIO stands in when no error was
    // recorded, so the caller never sees a failure with code 0.
    const int code = OSLastError();
    files.Close(h);
    files.Delete(name);
    SetOSLastError(code != 0 ? code : EIO);
    return InvalidOSFileHandle;
}

} // namespace kvx
