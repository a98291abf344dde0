// A file system for storage tests: injected call failures and a simulated crash.

#include "engine/foundation/os/OSFaultFile.h"

#include "engine/foundation/os/OS.h"

namespace kvx {

namespace {
// Stands in front of an inner file system so that tests can make a chosen call fail, or cut off
// changes after a number of writes or renames. An operation first goes through Pass, which counts
// it and applies the rule armed for its kind. Once the simulated crash has happened, writes,
// truncations, flushes, deletions, renames and folder syncs report success without reaching the
// inner file system, while opening, creating, reading and locking still do. A test can thus read
// back what a real crash would have left. One mutex guards rules, counters and crash state, and is
// released before the inner call.
std::size_t Index(FaultInjectingFileSystem::Operation op) { return static_cast<std::size_t>(op); }
} // namespace

void FaultInjectingFileSystem::FailCall(Operation op, int nth, int errorNumber)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Each operation has one rule, and a new one replaces it. Counting starts now: nth 3 lets two
    // calls pass and fails the third. Zero or less disarms the rule.
    rules_[Index(op)] = Rule{nth > 0 ? nth : 0, errorNumber};
}

void FaultInjectingFileSystem::CrashAfterWrites(int writesBefore, CrashMode mode, std::int64_t tornBytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // In the counter a negative value means that no crash is armed, so a negative argument becomes
    // 0 and the very next write crashes.
    writesUntilCrash_ = writesBefore < 0 ? 0 : writesBefore;
    crashMode_ = mode;
    tornBytes_ = tornBytes;
    // Arming again ends an earlier crash: changes reach the inner file system again until the new
    // one strikes.
    crashed_ = false;
}

void FaultInjectingFileSystem::CrashAfterRenames(int renamesBefore)
{
    std::lock_guard<std::mutex> guard(mutex_);
    renamesUntilCrash_ = renamesBefore < 0 ? 0 : renamesBefore;
    // The mode is shared with CrashAfterWrites, so a write crash armed earlier now loses its whole
    // block too.
    crashMode_ = CrashMode::Lost;
    crashed_ = false;
}

bool FaultInjectingFileSystem::Crashed() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return crashed_;
}

int FaultInjectingFileSystem::Calls(Operation op) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Includes calls that were made to fail and calls after the crash, since Pass counts before it
    // decides.
    return calls_[Index(op)];
}

bool FaultInjectingFileSystem::Pass(Operation op)
{
    std::lock_guard<std::mutex> guard(mutex_);
    ++calls_[Index(op)];
    Rule& rule = rules_[Index(op)];
    // A rule strikes once. With remaining 2, the first call lowers it to 1 and passes, the second
    // lowers it to 0 and fails, and later calls find 0 and pass.
    if (rule.remaining == 0 || --rule.remaining != 0)
        return true;
    SetOSLastError(rule.errorNumber);
    return false;
}

bool FaultInjectingFileSystem::Lost()
{
    // Takes the mutex itself, and std::mutex is not recursive, so this must not be called with
    // mutex_ held.
    std::lock_guard<std::mutex> guard(mutex_);
    return crashed_;
}

OSFileHandle FaultInjectingFileSystem::Open(const std::string& name, bool readOnly, bool exclusive)
{
    return Pass(Operation::Open) ? inner().Open(name, readOnly, exclusive) : InvalidOSFileHandle;
}

OSFileHandle FaultInjectingFileSystem::Create(const std::string& name)
{
    return Pass(Operation::Create) ? inner().Create(name) : InvalidOSFileHandle;
}

OSFileHandle FaultInjectingFileSystem::CreateNew(const std::string& name)
{
    return Pass(Operation::Create) ? inner().CreateNew(name) : InvalidOSFileHandle;
}

std::int64_t FaultInjectingFileSystem::ReadAt(OSFileHandle h, void* buffer, std::int64_t count,
                                              std::int64_t offset)
{
    return Pass(Operation::Read) ? inner().ReadAt(h, buffer, count, offset) : -1;
}

std::int64_t FaultInjectingFileSystem::WriteAt(OSFileHandle h, const void* buffer, std::int64_t count,
                                               std::int64_t offset)
{
    // A write failed by a rule returns here and does not count towards the crash.
    if (!Pass(Operation::Write))
        return -1;
    std::int64_t reach = count; // bytes that reach the file
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (crashed_) {
            reach = 0;
        } else if (writesUntilCrash_ == 0) {
            crashed_ = true;
            // The crashing write is lost whole or torn. For 4096 bytes, a negative tornBytes_ lets
            // 2048 through, 512 lets 512 through, and 9000 is capped at 4096.
            if (crashMode_ == CrashMode::Lost)
                reach = 0;
            else
                reach = tornBytes_ < 0 ? count / 2 : (tornBytes_ < count ? tornBytes_ : count);
        } else if (writesUntilCrash_ > 0) {
            --writesUntilCrash_;
        }
    }
    if (reach > 0 && inner().WriteAt(h, buffer, reach, offset) < 0)
        return -1;
    // The full count is reported even for a lost or torn write, so the caller carries on as a
    // program does whose data never left the cache.
    return count;
}

std::int64_t FaultInjectingFileSystem::Size(OSFileHandle h)
{
    return Pass(Operation::Size) ? inner().Size(h) : -1;
}

bool FaultInjectingFileSystem::Truncate(OSFileHandle h, std::int64_t size)
{
    // Pass comes before Lost, so calls are still counted and can still be made to fail after the
    // crash.
    return Pass(Operation::Truncate) && (Lost() || inner().Truncate(h, size));
}

bool FaultInjectingFileSystem::Flush(OSFileHandle h)
{
    return Pass(Operation::Flush) && (Lost() || inner().Flush(h));
}

bool FaultInjectingFileSystem::Lock(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    return Pass(Operation::Lock) && inner().Lock(h, offset, length);
}

bool FaultInjectingFileSystem::Unlock(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    return Pass(Operation::Unlock) && inner().Unlock(h, offset, length);
}

bool FaultInjectingFileSystem::CoverLocks(OSFileHandle h, std::int64_t offset, std::int64_t length)
{
    // Covers share the counter and rule of Lock, and their release those of Unlock.
    return Pass(Operation::Lock) && inner().CoverLocks(h, offset, length);
}

bool FaultInjectingFileSystem::UncoverLocks(OSFileHandle h)
{
    return Pass(Operation::Unlock) && inner().UncoverLocks(h);
}

bool FaultInjectingFileSystem::Delete(const std::string& name)
{
    return Pass(Operation::Delete) && (Lost() || inner().Delete(name));
}

bool FaultInjectingFileSystem::Rename(const std::string& oldName, const std::string& newName)
{
    // PassRename must run first: it may set the crash that Lost then sees, so the rename that
    // triggers the crash is itself lost yet reports success.
    return PassRename() && (Lost() || inner().Rename(oldName, newName));
}

bool FaultInjectingFileSystem::PassRename()
{
    if (!Pass(Operation::Rename))
        return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (renamesUntilCrash_ == 0) {
        crashed_ = true;
        // Back to -1, so that later renames do not trigger the crash again.
        renamesUntilCrash_ = -1;
    } else if (renamesUntilCrash_ > 0) {
        --renamesUntilCrash_;
    }
    return true;
}

OSFileHandle FaultInjectingFileSystem::OpenAt(OSFileHandle folder, const std::string& name, bool readOnly,
                                              bool exclusive)
{
    return Pass(Operation::Open) ? inner().OpenAt(folder, name, readOnly, exclusive) : InvalidOSFileHandle;
}

bool FaultInjectingFileSystem::DeleteAt(OSFileHandle folder, const std::string& name)
{
    return Pass(Operation::Delete) && (Lost() || inner().DeleteAt(folder, name));
}

bool FaultInjectingFileSystem::RenameAt(OSFileHandle fromFolder, const std::string& from, OSFileHandle toFolder,
                                        const std::string& to)
{
    // Rename, RenameAt and ReplaceAt share one countdown: after CrashAfterRenames(2), one Rename
    // and one RenameAt are carried out and a following ReplaceAt is lost.
    return PassRename() && (Lost() || inner().RenameAt(fromFolder, from, toFolder, to));
}

bool FaultInjectingFileSystem::SyncOpenFolder(OSFileHandle folder)
{
    return Pass(Operation::SyncFolder) && (Lost() || inner().SyncOpenFolder(folder));
}

OSFileHandle FaultInjectingFileSystem::CreateNewAt(OSFileHandle folder, const std::string& name, std::uint32_t mode)
{
    return Pass(Operation::Create) ? inner().CreateNewAt(folder, name, mode) : InvalidOSFileHandle;
}

bool FaultInjectingFileSystem::ReplaceAt(OSFileHandle folder, OSFileHandle file, const std::string& from,
                                         const std::string& to)
{
    return PassRename() && (Lost() || inner().ReplaceAt(folder, file, from, to));
}

bool FaultInjectingFileSystem::SyncFolder(const std::string& name)
{
    return Pass(Operation::SyncFolder) && (Lost() || inner().SyncFolder(name));
}

bool FaultInjectingFileSystem::StatusAt(OSFileHandle folder, const std::string& name, FileStatus& status)
{
    // Not cut off by the crash: a file whose deletion was lost is still found.
    return Pass(Operation::StatusAt) && inner().StatusAt(folder, name, status);
}

int FaultInjectingFileSystem::SameFile(OSFileHandle h, const std::string& name)
{
    return Pass(Operation::Stat) ? inner().SameFile(h, name) : -1;
}

bool FaultInjectingFileSystem::ListFolder(const std::string& nativeFolder, std::vector<FolderEntry>& entries)
{
    if (Pass(Operation::List))
        return inner().ListFolder(nativeFolder, entries);
    // An injected failure leaves no entries from an earlier listing in the caller's vector.
    entries.clear();
    return false;
}

int FaultInjectingFileSystem::RegularFileState(const std::string& name)
{
    // An injected failure gives -1, cannot tell, and not 0, which would mean a missing file.
    // SameFile draws on the same Stat rule.
    return Pass(Operation::Stat) ? inner().RegularFileState(name) : -1;
}

} // namespace kvx
