// Engine files over the file registry.
#include "engine/foundation/files/EngineFile.h"

#include "engine/foundation/files/PlantedFiles.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/SpillFile.h"
#include "engine/foundation/locks/LockWaits.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"

#include <algorithm>
#include <cerrno>

TQUELDAEngineFile::TQUELDAEngineFile() : FServices(GetEngineManager().FileServices()) {}

TQUELDAEngineFile::TQUELDAEngineFile(TQUELDAFileServices& services) : FServices(services) {}

TQUELDAEngineFile::~TQUELDAEngineFile()
{
    // Only an opening still held by the registry is given back here. A parked one belongs to
    // FParkedFile and goes with that member.
    if (FHandle > 0 && FBaseFile && !FParkedFile)
        FServices.Files.CloseFile(FBaseFile, FInMemory, FHandle);
}

// Registry calls return 0 or a handle on success and the negated error code on failure, so -11010
// is raised as 11010. The `file` argument counts only for QUELDA_FOREIGNFILE, where the path
// itself is named; other codes name ProperFileName().
void TQUELDAEngineFile::CheckResult(std::int32_t result, const std::string& file) const
{
    if (result >= 0)
        return;
    const auto code = static_cast<std::uint16_t>(-result);
    GetEngineManager().RaiseError(
        code, {.TableName = code == QUELDA_FOREIGNFILE ? (file.empty() ? FFileName : file) : ProperFileName()});
}

void TQUELDAEngineFile::OpenFile()
{
    // Opened straight away: only a failed open asks whether the file is
    // there at all (a reopen saves a file-status call per file).
    FMarkedReadOnly = false;
    TQUELDAFile* base = nullptr;
    bool markedReadOnly = false;
    // FReadOnly is both the request and, after Attach, the outcome, so a file that was opened
    // read-only is asked for read-only again on a reopen.
    bool readOnly = FReadOnly;
    std::int32_t rc = FServices.Files.OpenFile(FFileName, FInMemory, base, markedReadOnly, readOnly, FExclusive,
                                               FTemporary, FHidden);
    // Exists() can itself raise when the status cannot be read. If the file is there, the
    // registry's own code is raised by Attach instead.
    if (rc < 0 && !Exists())
        GetEngineManager().RaiseError(QUELDA_OSENOENT, {.TableName = ProperFileName()});
    Attach(base, rc, readOnly, markedReadOnly);
}

// Shared end of opening and creating. The result is checked before any field changes, so a failed
// attempt leaves the earlier base file and handle in place.
void TQUELDAEngineFile::Attach(TQUELDAFile* base, std::int32_t result, bool readOnly, bool markedReadOnly)
{
    CheckResult(result);
    FBaseFile = base;
    FHandle = static_cast<std::uint32_t>(result);
    FReadOnly = readOnly;
    FMarkedReadOnly = markedReadOnly;
    FIsOpen = true;
}

void TQUELDAEngineFile::CreateFile()
{
    TQUELDAFile* base = nullptr;
    std::int32_t rc =
        FServices.Files.CreateFile(FFileName, FInMemory, base, FTemporary, FHidden, FSpillBudget, FReadersOf);
    Attach(base, rc, false, false);
}

void TQUELDAEngineFile::CreateFileIfAbsent()
{
    TQUELDAFile* base = nullptr;
    std::int32_t rc = FServices.Files.CreateFileIfAbsent(FFileName, FInMemory, base, FHidden);
    Attach(base, rc, false, false);
}

void TQUELDAEngineFile::CloseFile()
{
    // A parked file is this object's alone: it goes with its descriptor.
    if (FParkedFile)
        FParkedFile.reset();
    else if (FHandle > 0 && FBaseFile)
        FServices.Files.CloseFile(FBaseFile, FInMemory, FHandle);
    // Clearing these makes a second CloseFile harmless and keeps the destructor from giving the
    // same handle back twice.
    FBaseFile = nullptr;
    FHandle = 0;
    FIsOpen = false;
}

// Only an open disk file that is not parked yet can be parked. If the registry gives nothing back,
// the result is false and a later CloseFile still goes through the registry.
bool TQUELDAEngineFile::ParkOpening()
{
    if (FParkedFile || !FIsOpen || FInMemory || FBaseFile == nullptr)
        return false;
    // FBaseFile, FHandle and FIsOpen stay as they were; from here on FParkedFile decides how the
    // opening is closed.
    FParkedFile = FServices.Files.Park(FBaseFile);
    return FParkedFile != nullptr;
}

// False both when nothing is parked and when the registry could not resume the opening.
bool TQUELDAEngineFile::ResumeOpening()
{
    return FParkedFile && FServices.Files.Resume(FParkedFile);
}

void TQUELDAEngineFile::DeleteFile()
{
    // A refusal of the registry (a file in use here) sets no error number.
    kvx::SetOSLastError(0);
    // The check for another user's file comes before CheckResult, so its more telling error wins
    // over the plain registry code.
    const std::int32_t rc = FServices.Files.DeleteFile(FFileName, FInMemory);
    // Another user's file that the system kept this user from removing (a
    // folder where only owners rename) is named with its owner.
    if (rc < 0 && !FInMemory)
        QUELDARaiseIfPlantedInWay(kvx::ActiveFileSystem(), std::string(), OSLastError(), {FFileName});
    CheckResult(rc);
}

void TQUELDAEngineFile::RenameFile(const std::string& newName)
{
    // The new name taken by a link (ELOOP) is the file to name; so is
    // another user's file at either end that the system kept this user
    // from renaming or replacing.
    kvx::SetOSLastError(0);
    const std::int32_t rc = FServices.Files.RenameFile(FFileName, FInMemory, newName);
    if (rc < 0 && !FInMemory) {
        // Kept in a local because the calls that follow may change the system's error number; it
        // is put back before RaiseFileError.
        const int error = OSLastError();
        QUELDARaiseIfPlantedInWay(kvx::ActiveFileSystem(), std::string(), error, {newName, FFileName});
        // A file already under the new name (a leftover without its table)
        // is what stops the rename: it is named, with what the system said.
        if (error == EEXIST && !OSIsLinkOrSpecialFile(newName)) {
            kvx::SetOSLastError(error);
            GetEngineManager().RaiseFileError(QUELDA_OSUNKNOWN, {.TableName = newName});
        }
    }
    // The new name is handed over only for a failed disk rename whose target is a link or special
    // file. On success the argument is empty and CheckResult returns at once.
    CheckResult(rc, rc < 0 && !FInMemory && OSIsLinkOrSpecialFile(newName) ? newName : std::string());
    // Reached only after a successful rename, so after a failure the object still names the file
    // that exists.
    FFileName = newName;
}

void TQUELDAEngineFile::CopyToFile(const std::string& newName, std::uint8_t compression,
                                   const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    // The copy functions use the base file without checking it, so a closed file has to be refused
    // here. As the source it is reported as a read error, while CopyFromFile reports a write error
    // for its destination.
    if (!FBaseFile)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
    // FInMemory is passed on for the new file, so a copy of an in-memory file is created in memory
    // too.
    CheckResult(QUELDACopyToFile(FServices, FBaseFile, FHandle, FInMemory, newName, compression, onCopyFile,
                                 progressPercent));
}

void TQUELDAEngineFile::CopyFromFile(const std::string& fromName, const TQUELDACopyFileEvent& onCopyFile,
                                     std::uint16_t progressPercent)
{
    if (!FBaseFile)
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
    std::int32_t rc =
        QUELDACopyFromFile(FServices, FBaseFile, FHandle, FInMemory, fromName, onCopyFile, progressPercent);
    if (rc < 0)
        GetEngineManager().RaiseError(static_cast<std::uint16_t>(-rc), {.TableName = FFileName});
}

void TQUELDAEngineFile::CopyTo(TQUELDAEngineFile& engineFile, std::uint8_t compression,
                               const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    if (!FBaseFile || !engineFile.FBaseFile)
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
    CheckResult(QUELDACopyToHandle(FServices, FBaseFile, FHandle, engineFile.FBaseFile, engineFile.FHandle,
                                   compression, onCopyFile, progressPercent));
}

// `engineFile` must stand at the start of the contained copy, and `totalBytes` is its uncompressed
// size. This file is overwritten from its start and ends after the restored bytes.
void TQUELDAEngineFile::CopyFrom(TQUELDAEngineFile& engineFile, std::int64_t totalBytes,
                                 const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent)
{
    if (!FBaseFile || !engineFile.FBaseFile)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
    CheckResult(QUELDACopyFromHandle(FServices, FBaseFile, FHandle, engineFile.FBaseFile, engineFile.FHandle,
                                     totalBytes, onCopyFile, progressPercent));
}

void TQUELDAEngineFile::SkipFrom(TQUELDAEngineFile& engineFile, std::int64_t totalBytes)
{
    // This object need not be open itself: it only lends its file services and its name for
    // errors.
    if (!engineFile.FBaseFile)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
    CheckResult(QUELDASkipFromHandle(FServices, engineFile.FBaseFile, engineFile.FHandle, totalBytes));
}

// Tells failed system calls from damaged data. Read and write errors are raised for both, and only
// the system error number separates them, which is why short reads and writes clear that number
// first.
bool QUELDAIsFileFailure(const EQUELDAEngineError& error)
{
    const std::uint16_t code = error.ErrorCode();
    if (code == QUELDA_READERR || code == QUELDA_WRITEERR)
        return error.OSErrorCode() != 0;
    // Relies on the operating system codes forming one unbroken range between these two constants.
    return code >= QUELDA_OSENOENT && code <= QUELDA_OSUNKNOWN;
}

std::int32_t TQUELDAEngineFile::Read(void* buffer, std::int32_t numBytes, bool ignoreLessBytes)
{
    if (!FBaseFile)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
    std::int32_t n = FBaseFile->Read(FHandle, buffer, numBytes);
    // A failed read is an error even where a short one is accepted.
    if (n < 0 || (n < numBytes && !ignoreLessBytes))
        RaiseReadError(n);
    return n;
}

void TQUELDAEngineFile::RaiseReadError(std::int32_t n) const
{
    // A short read carries no system error number (the file ends: damage,
    // not a failed call).
    if (n >= 0)
        kvx::SetOSLastError(0);
    // OSError comes after the clearing above and before the raise, so a failed call keeps its
    // number while a short read reports none.
    GetEngineManager().OSError();
    GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
}

// The text is stored as one length byte and then that many characters, 255 at most. The returned
// count leaves out the length byte.
std::int32_t TQUELDAEngineFile::ReadString(std::string& buffer, bool ignoreLessBytes)
{
    unsigned char length = 0;
    // The length byte is required even where a short text is accepted.
    Read(&length, 1, false);
    buffer.assign(length, '\0');
    std::int32_t n = Read(buffer.data(), length, ignoreLessBytes);
    // Drops the filler behind a short read: with a length of 10 and only 6 bytes left, the string
    // ends up with 6 characters.
    buffer.resize(static_cast<std::size_t>(std::max(n, 0)));
    return n;
}

void TQUELDAEngineFile::Write(const void* buffer, std::int32_t numBytes)
{
    if (!FBaseFile)
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
    std::int32_t n = FBaseFile->Write(FHandle, buffer, numBytes);
    // Covers a failed call (negative) and a partial write alike; only the failed call keeps its
    // system error number.
    if (n < numBytes) {
        if (n >= 0)
            kvx::SetOSLastError(0);
        GetEngineManager().OSError();
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
    }
}

void TQUELDAEngineFile::MoveToDisk()
{
    // The cast gives null for a closed file as well as for one that is no spill file, and both
    // return with nothing to do.
    auto* spill = dynamic_cast<TQUELDASpillFile*>(FBaseFile);
    if (spill == nullptr || spill->MoveToDisk())
        return;
    GetEngineManager().OSError();
    GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
}

void TQUELDAEngineFile::WriteString(const std::string& buffer)
{
    // One byte holds the length, so longer text is cut: of 300 bytes the first 255 are written and
    // 45 are dropped. An empty string is written as a single zero byte.
    const auto length = static_cast<unsigned char>(std::min<std::size_t>(buffer.size(), 255));
    std::string bytes(1, static_cast<char>(length));
    bytes.append(buffer, 0, length);
    // Length and text go out in one Write, not as two separate writes.
    Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// False for a closed file as well as for a failed flush. Sync is the variant that raises.
bool TQUELDAEngineFile::Flush()
{
    return FBaseFile && FBaseFile->Flush(FHandle);
}

void TQUELDAEngineFile::Sync()
{
    if (!FBaseFile)
        GetEngineManager().RaiseError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
    if (!Flush())
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = ProperFileName()});
}

// `from` is 0 for the start, 1 for the current position and 2 for the end. A closed file gives 0,
// which looks the same as standing at the start.
std::int64_t TQUELDAEngineFile::Seek(std::int64_t position, std::uint16_t from)
{
    return FBaseFile ? FBaseFile->Seek(FHandle, position, from) : 0;
}

std::int64_t TQUELDAEngineFile::GetSize()
{
    if (!FBaseFile)
        return 0;
    // Measuring moves the file position to the end for a moment. The section keeps other users of
    // it from reading or writing there before the position is restored.
    LockFile();
    const std::int64_t pos = Seek(0, 1);
    const std::int64_t size = Seek(0, 2);
    Seek(pos, 0);
    // Released before the size is checked, since no guard object would free the section if the
    // raise came first.
    UnlockFile();
    // A size the system could not give is never taken for a length.
    if (size < 0)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = ProperFileName()});
    return size;
}

bool TQUELDAEngineFile::LockRegion(std::int64_t offset, std::int64_t lockLength, bool lockIt)
{
    if (!FBaseFile)
        return false;
    if (lockIt)
        return FBaseFile->Lock(offset, lockLength);
    // Whoever waits for these bytes in this process tries again now.
    const bool unlocked = FBaseFile->Unlock(offset, lockLength);
    // The range includes both ends: offset 100 with length 10 notes 100 to 109, and a length of 0
    // still notes byte 100. Waiters are told even if the unlock failed; they merely try again.
    QUELDANoteLocksReleased(FBaseFile, offset, offset + std::max<std::int64_t>(lockLength, 1) - 1);
    return unlocked;
}

bool TQUELDAEngineFile::UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused)
{
    if (!FBaseFile)
        return false;
    const bool unlocked = FBaseFile->UnlockBytes(bytes, refused);
    // With no bytes minmax_element returns end iterators, which must not be dereferenced.
    if (!bytes.empty()) {
        // Waiters hear of one span, so 40, 7 and 12 are noted as 7 to 40. Bytes in between may
        // still be locked, which costs a waiter only a vain attempt.
        const auto [lowest, highest] = std::minmax_element(bytes.begin(), bytes.end());
        QUELDANoteLocksReleased(FBaseFile, *lowest, *highest);
    }
    return unlocked;
}

bool TQUELDAEngineFile::CoverRegion(std::int64_t offset, std::int64_t lockLength)
{
    return FBaseFile && FBaseFile->CoverLocks(offset, lockLength);
}

bool TQUELDAEngineFile::UncoverRegion()
{
    if (!FBaseFile)
        return false;
    const bool uncovered = FBaseFile->UncoverLocks();
    // The call does not say which region was covered, so waiters anywhere in the file are told to
    // try again.
    QUELDANoteLocksReleased(FBaseFile, 0, INT64_MAX);
    return uncovered;
}

// Does nothing on a closed file. The file must not be opened or closed between LockFile and
// UnlockFile, or the release would miss the section that was taken.
void TQUELDAEngineFile::LockFile()
{
    if (FBaseFile)
        FBaseFile->LockFileSection();
}

void TQUELDAEngineFile::UnlockFile()
{
    if (FBaseFile)
        FBaseFile->UnlockFileSection();
}

bool TQUELDAEngineFile::Exists()
{
    const int status = FServices.Files.FileStatus(FFileName, FInMemory);
    // A negative status means the system could not tell. Raising keeps OpenFile from reporting
    // such a file as missing.
    if (status < 0)
        GetEngineManager().RaiseFileError(OSErrorToEngineError(), {.TableName = ProperFileName()});
    return status > 0;
}
