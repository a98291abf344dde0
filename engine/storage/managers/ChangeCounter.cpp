// The shared change counters: one mapping of "kvx-changes.shm" per folder
// and process, slots chosen by the identity (device and inode) of a table's
// data file, so every process finds the same slot whatever path it used.
#include "engine/storage/managers/ChangeCounter.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/BookSharedFiles.h"
#include "engine/foundation/files/PlantedFiles.h"
#include "engine/foundation/os/FileReaders.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSPath.h"
#include "engine/foundation/os/Paths.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t ChangeCounterBytes = TQUELDAChangeCounter::SlotCount * sizeof(std::uint64_t);

// The mapping of a folder's counter file; nullptr when the folder gets
// none. One mapping per counter file and process: a folder's mapping is
// kept with the identity (device and inode) of the file it maps and used
// again while the folder's file is that file. A folder made anew under the
// inode of a deleted one (or whose file was made anew) is mapped afresh;
// the old mapping stays for the tables that still hold slots in it.
// `found` is set when the folder's counter file is not the engine's
// (`foreign`: a symbolic link, not a regular file, a file of several names
// (a hard link to another one), or a file of another size: the engine
// makes it empty with O_EXCL and gives it its size at once), and when it
// is another user's that this user may not write (`unwritable`). Such a
// file is neither extended nor mapped.
struct TCounterFileFound {
    bool Foreign = false;
    bool Unwritable = false;
    struct stat Status {};
};

std::uint64_t* ChangeCounterSlots(const std::string& folder, bool mayCreate, TCounterFileFound& found)
{
    found = TCounterFileFound{};
    bool& foreign = found.Foreign;
    struct TMappedCounter {
        std::uint64_t* Slots = nullptr;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    static std::mutex guard;
    static std::map<std::pair<dev_t, ino_t>, TMappedCounter> mapped;
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0)
        return nullptr;
    const std::pair<dev_t, ino_t> key{folderStat.st_dev, folderStat.st_ino};
    const std::string name = folder + TQUELDAChangeCounter::FileName;
    const std::lock_guard<std::mutex> lock(guard);
    if (const auto known = mapped.find(key); known != mapped.end()) {
        struct stat fileStat {};
        if (::lstat(name.c_str(), &fileStat) == 0 && S_ISREG(fileStat.st_mode) &&
            fileStat.st_dev == known->second.Device && fileStat.st_ino == known->second.Inode)
            return known->second.Slots;
    }
    // A folder nobody may write by its bits gets no counter file (root
    // could make one): its tables are only read, and their headers' stamps
    // tell a change.
    const bool writable = (folderStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (!writable || kvx::IsNetworkFolder(folder))
        return nullptr;
    // Made as the table files are (0666 less the umask); a new file
    // then takes the permissions of a table data file of the folder, and
    // its owner and group where root made it, so that whoever may write
    // the tables may bump their counters, and nobody else. Only a user who
    // may write the table makes it: a reader needs no counter (the
    // headers' stamps tell him a change), and one he made would be his
    // own file that the tables' writers may not write.
    int fd = mayCreate ? ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666) : -1;
    if (fd >= 0) {
        struct stat data {};
        if (kvx::BookDataFileStatus(folder, ".dat", data))
            (void)::fchmod(fd, data.st_mode & 0777);
        kvx::ShareWithBookWriters(fd, folder, ".dat");
    } else {
        // Never through a link, and without waiting on a pipe.
        fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int openError = errno;
        foreign = fd < 0 && openError == ELOOP;
        if (foreign)
            (void)::lstat(name.c_str(), &found.Status);
        // A file this user may not write: another user's, which others
        // (those it lets write it) map and bump.
        found.Unwritable = fd < 0 && (openError == EACCES || openError == EPERM) &&
                           ::lstat(name.c_str(), &found.Status) == 0 && S_ISREG(found.Status.st_mode) &&
                           found.Status.st_uid != ::geteuid();
    }
    if (fd < 0)
        return nullptr;
    std::uint64_t* slots = nullptr;
    struct stat& fileStat = found.Status;
    const bool known = ::fstat(fd, &fileStat) == 0;
    foreign = known && (!S_ISREG(fileStat.st_mode) || fileStat.st_nlink != 1 ||
                        (fileStat.st_size != 0 && fileStat.st_size != static_cast<off_t>(ChangeCounterBytes)));
    if (known && !foreign &&
        (fileStat.st_size == static_cast<off_t>(ChangeCounterBytes) ||
         ::ftruncate(fd, static_cast<off_t>(ChangeCounterBytes)) == 0)) {
        void* base = ::mmap(nullptr, ChangeCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base != MAP_FAILED) {
            slots = static_cast<std::uint64_t*>(base);
            mapped[key] = {slots, fileStat.st_dev, fileStat.st_ino};
        }
    }
    ::close(fd);
    return slots;
}

// The status a counter file was found with, as the engine's errors name it.
kvx::FileStatus CounterFileStatus(const struct stat& st)
{
    kvx::FileStatus status;
    status.Type = S_ISREG(st.st_mode)   ? kvx::FileStatus::Kind::Regular
                  : S_ISLNK(st.st_mode) ? kvx::FileStatus::Kind::Link
                  : st.st_mode == 0     ? kvx::FileStatus::Kind::Missing
                                        : kvx::FileStatus::Kind::Other;
    status.Links = st.st_nlink;
    status.Owner = st.st_uid;
    return status;
}

} // namespace

TQUELDAChangeCounter TQUELDAChangeCounter::ForFile(const std::string& folder, const std::string& dataFileName)
{
    TQUELDAChangeCounter counter;
    if (folder.empty())
        return counter;
    struct stat fileStat {};
    if (::stat(kvx::ResolveNativePath(dataFileName).c_str(), &fileStat) != 0)
        return counter;
    // Whether this user may write the table (its bits, and the system for
    // his rights): only then may his opening make the folder's counter file.
    const bool mayWrite = (fileStat.st_mode & 0222) != 0 &&
                          ::faccessat(AT_FDCWD, kvx::ResolveNativePath(dataFileName).c_str(), W_OK, AT_EACCESS) == 0;
    TCounterFileFound found;
    std::uint64_t* slots = ChangeCounterSlots(kvx::NativePath(folder), mayWrite, found);
    // A counter file that is not the engine's is not used, and the table is
    // not opened without it: processes that map the folder's true counter
    // would miss this one's changes.
    if (found.Foreign)
        QUELDARaisePlantedFile(RemoveTrailingBackslashes(folder), folder + FileName, CounterFileStatus(found.Status));
    counter.FUnwritable = found.Unwritable;
    counter.FUnwritableOwner = static_cast<std::uint32_t>(found.Status.st_uid);
    if (slots == nullptr)
        return counter;
    // FNV-1a over the file's identity.
    std::uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&hash](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFFU;
            hash *= 1099511628211ULL;
        }
    };
    mix(static_cast<std::uint64_t>(fileStat.st_dev));
    mix(static_cast<std::uint64_t>(fileStat.st_ino));
    counter.FSlot = slots + hash % SlotCount;
    return counter;
}

void TQUELDAChangeCounter::RefuseWriter(const std::string& folder) const
{
    if (FUnwritable)
        GetEngineManager().RaiseError(QUELDA_OTHERUSERSFILE, {.UserName = kvx::UserNameOf(FUnwritableOwner),
                                                              .DatabaseName = RemoveTrailingBackslashes(folder),
                                                              .TableName = folder + FileName});
}

std::uint64_t TQUELDAChangeCounter::Load() const
{
    if (FSlot == nullptr)
        return 0;
    return std::atomic_ref<std::uint64_t>(*FSlot).load(std::memory_order_seq_cst);
}

void TQUELDAChangeCounter::Bump() const
{
    if (FSlot != nullptr)
        std::atomic_ref<std::uint64_t>(*FSlot).fetch_add(1, std::memory_order_seq_cst);
}

void TQUELDAChangeCounter::BumpBeforeChange() const
{
    if (FSlot == nullptr)
        return;
    std::atomic_ref<std::uint64_t>(*FSlot).fetch_add(1, std::memory_order_seq_cst);
    // The writes that follow are system calls: the fence keeps the bump
    // ahead of them on every processor, not only on x86.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

std::uint64_t TQUELDAChangeCounter::LoadAfterRead() const
{
    if (FSlot == nullptr)
        return 0;
    // The read's loads of the file's bytes come before this load: an
    // acquire fence orders earlier loads before later ones (free on x86,
    // whose loads keep their order anyway; a load barrier elsewhere).
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::atomic_ref<std::uint64_t>(*FSlot).load(std::memory_order_acquire);
}
