// Engine operating-system wrappers: the engine's file calls over the active
// file system with a position per handle, the file name queries, and the
// thread's last error with its engine error code.

#include "engine/foundation/os/OS.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/os/OSPath.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Gives the engine file calls that work at a current position, although the file system beneath
// them takes explicit offsets. A handle enters a process-wide position table when opening or
// creating succeeds and leaves it on close; a read or write looks its position up, calls the
// active file system and stores the advanced position. Calls by name go either to the active file
// system or straight to stat and lstat, and a file system put in place by a test does not see the
// latter. The error number is kept per thread and turned into an engine code only on request, so a
// later failing call on the same thread overwrites it.
thread_local int tLastError = 0;

// Positions of the open handles; the file systems themselves are positionless.
class HandlePositions {
public:
    void Add(kvx::OSFileHandle h)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Assigning also resets an entry left under the same number, so a reused handle number
        // starts at 0.
        positions_[h] = 0;
    }
    void Remove(kvx::OSFileHandle h)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        positions_.erase(h);
    }
    // False (EBADF) for a handle that no OSOpenFile/OSCreateFile gave out.
    bool Get(kvx::OSFileHandle h, std::int64_t& position)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = positions_.find(h);
        if (it == positions_.end()) {
            kvx::SetOSLastError(EBADF);
            return false;
        }
        position = it->second;
        return true;
    }
    void Set(kvx::OSFileHandle h, std::int64_t position)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = positions_.find(h);
        // A handle closed by another thread during a transfer is no longer in the table. It is not
        // put back, so later calls on it still fail with EBADF.
        if (it != positions_.end())
            it->second = position;
    }

private:
    std::mutex mutex_;
    std::unordered_map<kvx::OSFileHandle, std::int64_t> positions_;
};

HandlePositions& Positions()
{
    // Allocated once and never destroyed, so that files can still be closed by destructors that
    // run while the process exits.
    static HandlePositions* positions = new HandlePositions();
    return *positions;
}

// Puts a fresh handle into the position table and hands it on. InvalidOSFileHandle passes through
// unrecorded, with the last error untouched.
kvx::OSFileHandle Track(kvx::OSFileHandle h)
{
    if (h != kvx::InvalidOSFileHandle)
        Positions().Add(h);
    return h;
}

// Follows symbolic links: a link to a regular file counts as regular, a folder does not. The
// contents of st are meaningful only when stat itself succeeded.
bool StatRegular(const std::string& name, struct stat& st)
{
    return ::stat(kvx::ResolveNativePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithoutExtension(const std::string& name)
{
    // Only the last dot counts: "a.b.dat" becomes "a.b", and a name without a dot stays whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

namespace kvx {

void SetOSLastError(int Code) { tLastError = Code; }

// Several system errors share one engine code, so the cause cannot be recovered from the result; a
// caller that needs it reads OSLastError. Zero and numbers not listed give QUELDA_OSUNKNOWN.
std::uint16_t EngineErrorOfOSError(int Code)
{
    switch (Code) {
    case ENOENT:
    case ENOTDIR:
        return QUELDA_OSENOENT;
    case EMFILE:
    case ENFILE:
        return QUELDA_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return QUELDA_OSEACCES;
    case EBADF:
        return QUELDA_OSEBADF;
    case ENOMEM:
        return QUELDA_OSENOMEM;
    case ENODEV:
    case ENXIO:
        return QUELDA_OSENODEV;
    case EXDEV:
        return QUELDA_OSENOTSAM;
    case ELOOP:
        // A symbolic link where the engine opens or creates a file
        // (opened without following links).
        return QUELDA_FOREIGNFILE;
    default:
        return QUELDA_OSUNKNOWN;
    }
}

} // namespace kvx

int OSLastError() { return tLastError; }

std::uint16_t OSErrorToEngineError() { return kvx::EngineErrorOfOSError(tLastError); }

std::string OSErrorText(int Code)
{
    const char* text = ::strerrordesc_np(Code);
    if (text == nullptr)
        return {};
    return std::string(text).substr(0, 256);
}

kvx::OSFileHandle OSOpenFile(const std::string& Name, bool ReadOnly, bool Exclusive,
                             bool /*Temporary*/, bool /*Hidden*/)
{
    return Track(kvx::ActiveFileSystem().Open(Name, ReadOnly, Exclusive));
}

kvx::OSFileHandle OSCreateFile(const std::string& Name, bool /*Temporary*/, bool /*Hidden*/)
{
    return Track(kvx::ActiveFileSystem().Create(Name));
}

kvx::OSFileHandle OSCreateNewFile(const std::string& Name)
{
    return Track(kvx::ActiveFileSystem().CreateNew(Name));
}

kvx::OSFileHandle OSCreateFileFor(const std::string& Name, const kvx::FileStatus& Data)
{
    // The false stands for onlyNew: an existing file of the name is emptied and used, as with
    // OSCreateFile.
    return Track(kvx::CreateForCopyOf(kvx::ActiveFileSystem(), Name, false, Data));
}

bool OSCloseFile(kvx::OSFileHandle Handle)
{
    // The position goes before the handle is closed. In the other order, another thread could open
    // a file, be given the freed number, and then lose its new entry to this removal.
    Positions().Remove(Handle);
    return kvx::ActiveFileSystem().Close(Handle);
}

std::int32_t OSReadFile(kvx::OSFileHandle Handle, void* Buffer, std::int32_t Count)
{
    std::int64_t position;
    if (!Positions().Get(Handle, position))
        return -1;
    const std::int64_t n = kvx::ActiveFileSystem().ReadAt(Handle, Buffer, Count, position);
    if (n < 0)
        return -1;
    // Advances by the bytes really transferred, not by Count: 100 bytes asked for at 950 in a file
    // of 1000 leave the position at 1000. After a failure the position stays where it was.
    Positions().Set(Handle, position + n);
    return static_cast<std::int32_t>(n);
}

std::int32_t OSWriteFile(kvx::OSFileHandle Handle, const void* Buffer, std::int32_t Count)
{
    std::int64_t position;
    if (!Positions().Get(Handle, position))
        return -1;
    const std::int64_t n = kvx::ActiveFileSystem().WriteAt(Handle, Buffer, Count, position);
    if (n < 0)
        return -1;
    Positions().Set(Handle, position + n);
    return static_cast<std::int32_t>(n);
}

std::int64_t OSSeekTarget(kvx::OSFileHandle Handle, std::int64_t Current, std::int64_t Offset, int Origin)
{
    std::int64_t base = Current;
    if (Origin == 0) {
        base = 0;
    } else if (Origin == 2) {
        base = kvx::ActiveFileSystem().Size(Handle);
        if (base < 0)
            return -1;
    } else if (Origin != 1) {
        kvx::SetOSLastError(EINVAL);
        return -1;
    }
    // The overflow test comes first, because the sum in the second half may be formed only once it
    // is known to fit. With base 100, an offset of -100 gives 0 and is allowed, while -101 is
    // refused.
    if ((Offset > 0 && base > INT64_MAX - Offset) || base + Offset < 0) {
        kvx::SetOSLastError(EINVAL);
        return -1;
    }
    return base + Offset;
}

std::int64_t OSSeekFile(kvx::OSFileHandle Handle, std::int64_t Offset, int Origin)
{
    std::int64_t current;
    if (!Positions().Get(Handle, current))
        return -1;
    const std::int64_t target = OSSeekTarget(Handle, current, Offset, Origin);
    // Only the table changes here. A target past the end of the file is accepted: origin 2 with
    // offset 20 in a file of 100 bytes gives 120.
    if (target >= 0)
        Positions().Set(Handle, target);
    return target;
}

// The new length is the handle's position, so a caller cutting a file to a given length must seek
// there first.
bool OSTruncateFile(kvx::OSFileHandle Handle)
{
    std::int64_t position;
    return Positions().Get(Handle, position) && kvx::ActiveFileSystem().Truncate(Handle, position);
}

bool OSFlushFile(kvx::OSFileHandle Handle) { return kvx::ActiveFileSystem().Flush(Handle); }

bool OSLockFile(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return kvx::ActiveFileSystem().Lock(Handle, Offset, Length);
}

bool OSUnlockFile(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return kvx::ActiveFileSystem().Unlock(Handle, Offset, Length);
}

bool OSUnlockFileBytes(kvx::OSFileHandle Handle, std::span<const std::int64_t> Bytes, std::vector<std::int64_t>& Refused)
{
    return kvx::ActiveFileSystem().UnlockBytes(Handle, Bytes, Refused);
}

bool OSCoverLocks(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return kvx::ActiveFileSystem().CoverLocks(Handle, Offset, Length);
}

bool OSUncoverLocks(kvx::OSFileHandle Handle) { return kvx::ActiveFileSystem().UncoverLocks(Handle); }

bool OSLockedHere(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length)
{
    return kvx::ActiveFileSystem().LockedHere(Handle, Offset, Length);
}

bool OSDeleteFile(const std::string& Name) { return kvx::ActiveFileSystem().Delete(Name); }

bool OSSyncFolder(const std::string& Name) { return kvx::ActiveFileSystem().SyncFolder(Name); }

bool OSRenameFile(const std::string& OldName, const std::string& NewName)
{
    return kvx::ActiveFileSystem().Rename(OldName, NewName);
}

std::int32_t OSFileAge(const std::string& Name)
{
    struct stat st;
    if (!StatRegular(Name, st))
        return -1;
    struct tm local {};
    const time_t seconds = st.st_mtime;
    if (::localtime_r(&seconds, &local) == nullptr)
        return -1;
    const int year = local.tm_year + 1900;
    // The packed date has seven bits for the year, counted from 1980, which gives 0 to 127.
    if (year < 1980 || year > 2107)
        return -1;
    // Year, month and day take 7, 4 and 5 bits: 15 March 2024 is 44, 3 and 15, packed as 22528 +
    // 96 + 15 = 22639.
    const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are halved to fit five bits, so 14:30:20 and 14:30:21 both give 28672 + 960 + 10 =
    // 29642.
    const std::uint32_t time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // From 2044 on the year sets the top bit and the result is negative. Callers must therefore
    // test for -1 itself, not for a value below zero.
    return static_cast<std::int32_t>((date << 16) | time);
}

bool OSFileExists(const std::string& Name) { return OSFileStatus(Name) > 0; }

int OSFileStatus(const std::string& Name) { return kvx::ActiveFileSystem().RegularFileState(Name); }

bool OSIsLinkOrSpecialFile(const std::string& Name)
{
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report the file it points to.
    // A name that cannot be examined gives false.
    return ::lstat(kvx::ResolveNativePath(Name).c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int OSFileLinkCount(const std::string& Name)
{
    struct stat st;
    if (::lstat(kvx::ResolveNativePath(Name).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_nlink);
}

std::int64_t OSExactFileLength(const std::string& Name)
{
    struct stat st;
    // NativePath only converts the name, where the neighbouring calls use ResolveNativePath; a
    // name that differs in case is not found here.
    if (::stat(kvx::NativePath(Name).c_str(), &st) != 0) {
        kvx::SetOSLastError(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // stat succeeded, so errno holds no cause; a folder or device is reported as if no file of
        // the name existed.
        kvx::SetOSLastError(ENOENT);
        return -1;
    }
    return st.st_size;
}

int IsFileReadOnly(const std::string& Name)
{
    struct stat st;
    if (::stat(kvx::ResolveNativePath(Name).c_str(), &st) != 0) {
        // The system's cause: an I/O error or a name too long is no
        // missing file, and is not told as one.
        kvx::SetOSLastError(errno != 0 ? errno : ENOENT);
        return -1;
    }
    // Looks at the three write bits alone, not at whether this process may write: mode 0444 gives
    // 1, while 0464 gives 0 for everyone.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

int OSFileWritePermission(kvx::OSFileHandle Handle)
{
    const int permitted = kvx::ActiveFileSystem().WritePermission(Handle);
    // Turns the answer round: the file system tells whether writing is permitted, this function
    // whether the file is read-only. A negative answer stays -1.
    return permitted < 0 ? -1 : (permitted == 0 ? 1 : 0);
}

void OSGetFileNames(std::vector<std::string>& Strings, const std::string& Mask,
                    bool IncludeExtensions)
{
    Strings.clear();
    const std::string nativeMask = kvx::NativePath(Mask);
    const std::size_t slash = nativeMask.rfind('/');
    const std::string folder = kvx::NativeFolderOf(nativeMask);
    // The mask's last part is turned back into an engine name, so that MatchesFileMask compares
    // two texts of the same encoding.
    const std::string pattern =
        kvx::EngineNameOfNative(slash == std::string::npos ? nativeMask : nativeMask.substr(slash + 1));

    // The shared pointer keeps the list alive for the whole loop. Without a list the result stays
    // empty.
    const std::shared_ptr<const std::vector<kvx::FolderEntry>> entries = kvx::FolderEntries(folder);
    if (!entries)
        return;
    // A mask that starts with a character of its own rules out, without a
    // conversion, the names whose first byte is another ASCII character.
    const bool fixedStart = !pattern.empty() && pattern[0] != '*' && pattern[0] != '?';
    const unsigned char start = fixedStart ? rtl::UpCase(static_cast<unsigned char>(pattern[0])) : 0;
    for (const kvx::FolderEntry& entry : *entries) {
        const std::string& native = entry.Name;
        if (native.empty() || native[0] == '.') // hidden on this system
            continue;
        const auto first = static_cast<unsigned char>(native[0]);
        if (fixedStart && first < 0x80 && rtl::UpCase(first) != start)
            continue;
        // The mask first: only a name that matches costs a file-status call,
        // and none when the folder's entry says what it is.
        const std::string name = kvx::EngineNameOfNative(native);
        if (!kvx::MatchesFileMask(name, pattern))
            continue;
        // A link is followed, so one to a regular file is listed and a dangling one is not.
        // DT_UNKNOWN comes from file systems that do not report types. Folders and other known
        // types are dropped before stat is reached.
        if (entry.Type != DT_REG) {
            struct stat st;
            if ((entry.Type != DT_UNKNOWN && entry.Type != DT_LNK) ||
                ::stat((folder + "/" + native).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        // Without extensions, "a.dat" and "a.idx" both give "a"; duplicates are kept.
        Strings.push_back(IncludeExtensions ? name : WithoutExtension(name));
    }
    // Names that differ only in case compare equal, and std::sort promises no order between them.
    std::sort(Strings.begin(), Strings.end(),
              [](const std::string& a, const std::string& b) { return rtl::CompareText(a, b) < 0; });
}
