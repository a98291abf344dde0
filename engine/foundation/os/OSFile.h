// The engine's file seam: every transfer, lock and name change of an engine
// file goes through the active FileSystem. The default is the POSIX one
// (OSPosixFile.h); tests install a wrapper around it to inject I/O
// errors or simulate a crash (OSFaultFile.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvx {

// An entry of a folder: its name on the disk (UTF-8) and its type as the
// folder tells it (a DT_ value of <dirent.h>; DT_UNKNOWN when not told).
struct FolderEntry {
    std::string Name;
    unsigned char Type = 0;
};

// A file handle: a number >= 1 given out by a FileSystem; -1 means none.
using OSFileHandle = std::int64_t;
inline constexpr OSFileHandle InvalidOSFileHandle = -1;

// What a file or folder is, as the system tells it without following a
// symbolic link.
struct FileStatus {
    enum class Kind : std::uint8_t { Missing, Regular, Folder, Link, Other };
    Kind Type = Kind::Missing;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Links = 0;  // the names the file has
    std::uint32_t Owner = 0;  // user ID
    std::uint32_t Group = 0;  // group ID
    std::uint32_t Mode = 0;   // permission bits with set-ID and sticky bits (07777)
    std::int64_t Size = 0;
    bool Same(const FileStatus& other) const
    {
        return Type != Kind::Missing && Device == other.Device && Inode == other.Inode;
    }
};

// File calls with 64-bit offsets. Names are engine texts (Windows-1252, "/" or
// "\" as delimiter). Every failure returns -1 or false and sets the calling
// thread's last error (SetOSLastError) to an errno value. All methods may be
// called from any thread; a handle must not be closed while another thread
// still uses it.
class FileSystem {
public:
    FileSystem() = default;
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Opens an existing file. Exclusive: no other opening may exist or follow
    // while this one lasts; a refusal sets EBUSY. A symbolic link as the
    // last part of the name is never followed (ELOOP); folders of the path
    // may be links.
    virtual OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) = 0;
    // Creates the file, opened exclusively for reading and writing. An
    // existing file of the name is replaced by a new one (EBUSY while it is
    // open elsewhere), never emptied in place; a symbolic link of the name
    // is refused (ELOOP).
    virtual OSFileHandle Create(const std::string& name) = 0;
    // Creates the file only when none of the name exists (also none whose
    // last part differs in case), opened exclusively for reading and
    // writing; EEXIST when one does, which is left as it is. An opening
    // elsewhere that comes in before the exclusive share is taken wins:
    // EBUSY then, and the new file stays for that opening.
    virtual OSFileHandle CreateNew(const std::string& name) = 0;
    // Reads up to count bytes at offset; the bytes read (fewer at end of file).
    virtual std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count,
                                std::int64_t offset) = 0;
    // Writes all count bytes at offset; count, or -1.
    virtual std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                                 std::int64_t offset) = 0;
    virtual std::int64_t Size(OSFileHandle h) = 0;
    // Whether the open file's permission bits let anyone write it: 1 yes,
    // 0 no (a file marked read-only), -1 not known here (the caller asks by
    // the file's name then).
    virtual int WritePermission(OSFileHandle /*h*/) { return -1; }
    virtual bool Truncate(OSFileHandle h, std::int64_t size) = 0;
    // Written data is on the disk when this returns true.
    virtual bool Flush(OSFileHandle h) = 0;
    // Exclusive, non-waiting byte-range lock; see OSLockFile.
    virtual bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) = 0;
    virtual bool Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length) = 0;
    // Gives back the single-byte locks at `bytes` (each taken by Lock with
    // length 1), as Unlock of each would: every byte held is unlocked even
    // when another is not. False (ENOLCK for a byte not held, or the
    // system's error) when any failed; a byte whose unlock the system
    // refused stays held, listed, and goes into `refused`. A file system
    // that keeps a list of its handles' ranges gives them back in as few
    // system calls as the ranges still listed between them allow.
    virtual bool UnlockBytes(OSFileHandle h, std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused);
    // A cover: one lock of the whole range for other openings, while the
    // ranges that Lock takes inside it afterwards go only into the handle's
    // own list (no system call and no entry in the system's lock list each;
    // the handle's ranges still conflict with one another as before).
    // Unlock of such a range keeps its bytes under the cover; UncoverLocks
    // gives back the cover's bytes except those of ranges still listed. One
    // cover per handle. False (and nothing held) when another opening holds
    // a byte of the range or the file system keeps no covers.
    virtual bool CoverLocks(OSFileHandle /*h*/, std::int64_t /*offset*/, std::int64_t /*length*/) { return false; }
    virtual bool UncoverLocks(OSFileHandle /*h*/) { return false; }
    // True when a range that Lock took through h (this process) holds a
    // byte of the range: a lock that is given back in this process, where
    // a waiter can learn of it (false when the file system keeps no list).
    virtual bool LockedHere(OSFileHandle /*h*/, std::int64_t /*offset*/, std::int64_t /*length*/) { return false; }
    // A parked opening (a closed table kept for its next opening): the
    // handle gives up its share (see Open) and stays open, holding nothing
    // that another opening meets; RetakeOpenShare takes the share again as
    // Open takes it (EBUSY when refused). False when the file system keeps
    // no such state or the handle still holds a lock: close it then.
    virtual bool ReleaseOpenShare(OSFileHandle /*h*/) { return false; }
    virtual bool RetakeOpenShare(OSFileHandle /*h*/, bool /*exclusive*/) { return false; }
    // Whether `name` names the file open at h (the same device and inode):
    // 1 yes and its permission bits let someone write it, 2 yes and they
    // do not (marked read-only), 0 it names another file or none, -1 that
    // cannot be told (last error set).
    virtual int SameFile(OSFileHandle /*h*/, const std::string& /*name*/) { return -1; }
    // Closes the handle; its locks are released.
    virtual bool Close(OSFileHandle h) = 0;
    // Deletes a file; a symbolic link of the name is not the engine's and
    // stays (ELOOP).
    virtual bool Delete(const std::string& name) = 0;
    // Fails when newName exists (EEXIST; ELOOP when it is a symbolic link,
    // which someone else put there).
    virtual bool Rename(const std::string& oldName, const std::string& newName) = 0;
    // The folder holding the file `name` (which need not exist) is on the
    // disk when this returns true: names created, renamed or deleted in it
    // survive a crash.
    virtual bool SyncFolder(const std::string& name) = 0;
    // The entries of the folder `nativeFolder` (a UTF-8 path, without "."
    // and ".."); false (last error set) when it cannot be read, also part
    // way through.
    virtual bool ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries);

    // A folder opened once, for the calls below that act on names in it:
    // what lies in a folder that others may write is looked at and acted on
    // through that one opening, so a name of the path swapped for a link
    // between a check and the act changes nothing. `name` is the folder
    // (with or without its delimiter), which may be reached through a
    // link; the handle is closed with Close. The calls that take a folder
    // handle take plain names of it (no delimiter), matched as Open matches
    // them (as given first, then ignoring case), and never follow a link
    // as the name itself.
    virtual OSFileHandle OpenFolder(const std::string& name);
    // The status of an open file or folder.
    virtual bool Status(OSFileHandle h, FileStatus& status);
    // The status of the entry `name` of the folder; a missing entry is
    // Kind::Missing (true), a failure of the system false (last error set).
    virtual bool StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status);
    // The entries of the folder (engine names), false when it cannot be read.
    virtual bool ListOpenFolder(OSFileHandle folder, std::vector<std::string>& names);
    // Open of a regular file of the folder.
    virtual OSFileHandle OpenAt(OSFileHandle folder, const std::string& name, bool readOnly, bool exclusive);
    // Delete of a regular file of the folder (as Delete: a link stays, ELOOP).
    virtual bool DeleteAt(OSFileHandle folder, const std::string& name);
    // Renames the regular file `from` of one folder to `to` in another (or
    // the same); fails when `to` exists (EEXIST, ELOOP for a link), when `from` is a link
    // (ELOOP) or no regular file, or is open elsewhere (EBUSY). The entry
    // that arrives is the one checked: another one that took the name in
    // between is given its name back (EAGAIN).
    virtual bool RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                          const std::string& to);
    // Creates the regular file `name` of the folder, opened exclusively for
    // reading and writing, only where nothing has the name (EEXIST; a link
    // there is never followed), with the permission bits `mode` less the
    // umask from its creation on: a file made under a fresh name, to be
    // written and renamed in with ReplaceAt. The name is taken as given.
    virtual OSFileHandle CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode);
    // Renames `from` of the folder over `to` of the same folder, and only
    // while `from` names the file open at `file` (the same device and
    // inode; else EAGAIN and nothing is renamed): what had the name `to`
    // loses it, a link there as a name, never written through. The names
    // are taken as given. False (EAGAIN) when `to` does not name that file
    // afterwards. The caller syncs the folder (SyncOpenFolder).
    virtual bool ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from, const std::string& to);
    // The folder's names are on the disk when this returns true.
    virtual bool SyncOpenFolder(OSFileHandle folder);
    // Takes the write permission of the open file from its group and from
    // others (a note that only its owner may change).
    virtual bool KeepWriteToOwner(OSFileHandle h);
    // Removes the entry `name` (its name on the disk, one part) of the
    // folder open at the descriptor `folder`: a file or a link, or with
    // `subFolder` an empty folder. The clean-ups of scratch folders remove
    // through it, relative to a folder they opened once. True when the
    // entry is gone, also when it was gone already.
    virtual bool RemoveAt(int folder, const std::string& name, bool subFolder);
    // Renames the entry `from` of the folder open at the descriptor
    // `folder` to `to` of the same folder, only where nothing has that name
    // (EEXIST): a scratch folder taking its name once its owner's mark is
    // in it. False with the last error set.
    virtual bool RenameEntryAt(int folder, const std::string& from, const std::string& to);
    // Whether a file of the name is there, found as Open finds it (the name
    // as given, else an entry of its folder that differs only in case; a
    // link counts as what it points to): 1 a regular file, 0 nothing of
    // the name or no regular file, -1 (last error set) when the system
    // cannot tell, as when the file-status call or the folder's listing
    // fails: an error of the system is never "no such file".
    virtual int RegularFileState(const std::string& name);

    // Create (onlyNew false) or CreateNew (true) of a file with the
    // permission bits `mode` (at most 0666, the umask taken off) in place of
    // 0666: a file that is to hold what another file holds is made no more
    // readable than that one. A replaced file of the user's own keeps its
    // bits as far as `mode` allows. The file system makes the file with
    // these bits; one that cannot (this default: a test's wrapper) takes
    // the bits off through the new file's handle before it gives it out.
    virtual OSFileHandle CreateWithMode(const std::string& name, bool onlyNew, std::uint32_t mode);
    // Sets the permission bits (07777) of the open file, which must be the
    // user's own.
    virtual bool SetMode(OSFileHandle h, std::uint32_t mode);
};

// Forwards every call to an inner file system; tests derive from it and
// override what they change. Handles are the inner file system's.
// UnlockBytes is not forwarded: it unlocks through this object's Unlock,
// byte by byte, so that a test's Unlock sees every byte given back.
class FileSystemWrapper : public FileSystem {
public:
    explicit FileSystemWrapper(FileSystem& inner) : inner_(inner) {}

    OSFileHandle Open(const std::string& name, bool readOnly, bool exclusive) override
    { return inner_.Open(name, readOnly, exclusive); }
    OSFileHandle Create(const std::string& name) override { return inner_.Create(name); }
    OSFileHandle CreateNew(const std::string& name) override { return inner_.CreateNew(name); }
    std::int64_t ReadAt(OSFileHandle h, void* buffer, std::int64_t count,
                        std::int64_t offset) override
    { return inner_.ReadAt(h, buffer, count, offset); }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                         std::int64_t offset) override
    { return inner_.WriteAt(h, buffer, count, offset); }
    std::int64_t Size(OSFileHandle h) override { return inner_.Size(h); }
    int WritePermission(OSFileHandle h) override { return inner_.WritePermission(h); }
    bool Truncate(OSFileHandle h, std::int64_t size) override { return inner_.Truncate(h, size); }
    bool Flush(OSFileHandle h) override { return inner_.Flush(h); }
    bool Lock(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    { return inner_.Lock(h, offset, length); }
    bool Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    { return inner_.Unlock(h, offset, length); }
    bool CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    { return inner_.CoverLocks(h, offset, length); }
    bool UncoverLocks(OSFileHandle h) override { return inner_.UncoverLocks(h); }
    bool LockedHere(OSFileHandle h, std::int64_t offset, std::int64_t length) override
    { return inner_.LockedHere(h, offset, length); }
    bool ReleaseOpenShare(OSFileHandle h) override { return inner_.ReleaseOpenShare(h); }
    bool RetakeOpenShare(OSFileHandle h, bool exclusive) override { return inner_.RetakeOpenShare(h, exclusive); }
    int SameFile(OSFileHandle h, const std::string& name) override { return inner_.SameFile(h, name); }
    bool Close(OSFileHandle h) override { return inner_.Close(h); }
    bool Delete(const std::string& name) override { return inner_.Delete(name); }
    bool Rename(const std::string& oldName, const std::string& newName) override
    { return inner_.Rename(oldName, newName); }
    bool SyncFolder(const std::string& name) override { return inner_.SyncFolder(name); }
    bool ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries) override
    { return inner_.ListFolder(nativeFolder, entries); }
    OSFileHandle OpenFolder(const std::string& name) override { return inner_.OpenFolder(name); }
    bool Status(OSFileHandle h, FileStatus& status) override { return inner_.Status(h, status); }
    bool StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status) override
    { return inner_.StatusAt(folder, name, status); }
    bool ListOpenFolder(OSFileHandle folder, std::vector<std::string>& names) override
    { return inner_.ListOpenFolder(folder, names); }
    OSFileHandle OpenAt(OSFileHandle folder, const std::string& name, bool readOnly, bool exclusive) override
    { return inner_.OpenAt(folder, name, readOnly, exclusive); }
    bool DeleteAt(OSFileHandle folder, const std::string& name) override { return inner_.DeleteAt(folder, name); }
    bool RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                  const std::string& to) override
    { return inner_.RenameAt(fromFolder, from, toFolder, to); }
    OSFileHandle CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode) override
    { return inner_.CreateNewAt(folder, name, mode); }
    bool ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from, const std::string& to) override
    { return inner_.ReplaceAt(folder, file, from, to); }
    bool SyncOpenFolder(OSFileHandle folder) override { return inner_.SyncOpenFolder(folder); }
    bool KeepWriteToOwner(OSFileHandle h) override { return inner_.KeepWriteToOwner(h); }
    bool RemoveAt(int folder, const std::string& name, bool subFolder) override
    { return inner_.RemoveAt(folder, name, subFolder); }
    bool RenameEntryAt(int folder, const std::string& from, const std::string& to) override
    { return inner_.RenameEntryAt(folder, from, to); }
    int RegularFileState(const std::string& name) override { return inner_.RegularFileState(name); }
    // CreateWithMode is not forwarded: it creates through this object's
    // Create or CreateNew (which a test sees), then sets the bits.
    bool SetMode(OSFileHandle h, std::uint32_t mode) override { return inner_.SetMode(h, mode); }

protected:
    FileSystem& inner() { return inner_; }

private:
    FileSystem& inner_;
};

// The process's POSIX file system (lives until the process ends).
FileSystem& DefaultFileSystem();

// Whether the POSIX file system asks the disk to keep what was written
// (fdatasync of files, fsync of folders). On by default, and on in every
// program and server. Off only where a power cut cannot matter: a test run
// whose cases do not test what reaches the disk turns it off, so that it
// does not wait for the disk on every commit; the crash and fault tests
// turn it on again (DiskSyncsOn). Off, a flush or folder sync reports
// success without a system call. Any thread may call these.
void SetDiskSyncs(bool on);
bool DiskSyncs();

// Turns the disk syncs on for its lifetime and restores the setting before.
class DiskSyncsOn {
public:
    DiskSyncsOn() : previous_(DiskSyncs()) { SetDiskSyncs(true); }
    ~DiskSyncsOn() { SetDiskSyncs(previous_); }
    DiskSyncsOn(const DiskSyncsOn&) = delete;
    DiskSyncsOn& operator=(const DiskSyncsOn&) = delete;

private:
    bool previous_;
};
// The file system the engine's file calls use now.
FileSystem& ActiveFileSystem();

// Makes fs the active file system for its lifetime and restores the previous
// one afterwards. Install only while no engine file is open through another
// file system than the one fs wraps. Not for concurrent use from several threads.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fs);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

} // namespace kvx

namespace kvx {

// A folder opened through a file system (FileSystem::OpenFolder) for the
// calls on names in it, closed when this goes.
class FolderHandle {
public:
    FolderHandle(FileSystem& files, const std::string& name) : files_(files), handle_(files.OpenFolder(name)) {}
    ~FolderHandle()
    {
        if (handle_ != InvalidOSFileHandle)
            files_.Close(handle_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool IsOpen() const { return handle_ != InvalidOSFileHandle; }
    OSFileHandle Handle() const { return handle_; }

private:
    FileSystem& files_;
    OSFileHandle handle_;
};

} // namespace kvx
