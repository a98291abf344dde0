// An engine file: a named file opened, created, renamed, deleted and copied
// through the engine manager's file registry, read and written through the
// shared disk or memory file object behind it. Every failure is raised as an
// engine error naming ProperFileName. Not thread-safe itself: the table
// layer serialises the calls on one engine file; LockFile / UnlockFile keep
// a seek and the following transfer together among all openings of a file.
#pragma once

#include "engine/foundation/files/CopyFile.h"
#include "engine/foundation/files/FileServices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class EQUELDAEngineError;
class TQUELDASpillBudget;

// Whether an error is a failed file call (a read or write the system
// refused, or one of its file errors), not something found in the data:
// such an error ends a maintenance pass, never counts as a damaged record.
bool QUELDAIsFileFailure(const EQUELDAEngineError& error);

class TQUELDAEngineFile {
public:
    // A file of the process's engine manager's registries.
    TQUELDAEngineFile();
    explicit TQUELDAEngineFile(TQUELDAFileServices& services);
    virtual ~TQUELDAEngineFile();
    TQUELDAEngineFile(const TQUELDAEngineFile&) = delete;
    TQUELDAEngineFile& operator=(const TQUELDAEngineFile&) = delete;

    // The name used in error messages.
    virtual std::string ProperFileName() const { return FFileName; }

    // Opens the file (11010 when it does not exist; the registry's code
    // otherwise, e.g. 11013 when it is in use). ReadOnly and MarkedReadOnly
    // tell afterwards whether writing was refused.
    virtual void OpenFile();
    // Closes the opening (a parked one too).
    virtual void CloseFile();
    // Parks the opening of a closed table kept for its next opening
    // (TQUELDAFileRegistry::Park): it stays open for this object alone,
    // holding no share; false when it cannot be parked (it stays as it was).
    bool ParkOpening();
    // Takes the parked opening back (TQUELDAFileRegistry::Resume); false
    // when it cannot be: it stays parked then, for CloseFile to drop.
    bool ResumeOpening();
    bool Parked() const { return FParkedFile != nullptr; }
    // Creates (replaces) the file and leaves it open exclusively; with
    // SetReadersOf no more readable than the file given there.
    virtual void CreateFile();
    // Creates the file only when no file of its name exists, and leaves it
    // open exclusively; 11013 when one exists (it stays as it is) or when
    // another opening took the new file first.
    void CreateFileIfAbsent();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& newName);
    // Copies of this open file; see CopyFile.h for the formats.
    virtual void CopyToFile(const std::string& newName, std::uint8_t compression,
                            const TQUELDACopyFileEvent& onCopyFile = {}, std::uint16_t progressPercent = 0);
    virtual void CopyFromFile(const std::string& fromName, const TQUELDACopyFileEvent& onCopyFile = {},
                              std::uint16_t progressPercent = 0);
    virtual void CopyTo(TQUELDAEngineFile& engineFile, std::uint8_t compression,
                        const TQUELDACopyFileEvent& onCopyFile = {}, std::uint16_t progressPercent = 0);
    virtual void CopyFrom(TQUELDAEngineFile& engineFile, std::int64_t totalBytes,
                          const TQUELDACopyFileEvent& onCopyFile = {}, std::uint16_t progressPercent = 0);
    virtual void SkipFrom(TQUELDAEngineFile& engineFile, std::int64_t totalBytes);
    // Reads up to numBytes; raises 9217 on a failed read, on a short read
    // unless ignoreLessBytes, and when the file is not open.
    virtual std::int32_t Read(void* buffer, std::int32_t numBytes, bool ignoreLessBytes = false);
    // Engine-file string: one length byte (at most 255), then the characters.
    virtual std::int32_t ReadString(std::string& buffer, bool ignoreLessBytes = false);
    // Raises 9218 on a short write or when not open; 0 bytes cut the file.
    virtual void Write(const void* buffer, std::int32_t numBytes);
    virtual bool Flush();
    // Flush that raises 9218 when the data may not be on the disk.
    void Sync();
    // True when this process has nothing of the file to put on the disk:
    // every write of it here went before a successful flush, or none was
    // made since it was opened (TQUELDAFile::SyncedSinceWrite).
    bool SyncedSinceWrite() const { return FBaseFile && FBaseFile->SyncedSinceWrite(); }

    void WriteString(const std::string& buffer);
    std::int64_t Seek(std::int64_t position, std::uint16_t from);
    std::int64_t GetPos() { return Seek(0, 1); }
    // The file's length on disk; 9217 when the system cannot tell it.
    std::int64_t GetSize();
    // Byte-range lock (lockIt) or unlock; false when refused or not open.
    bool LockRegion(std::int64_t offset, std::int64_t lockLength, bool lockIt);
    // Gives back single-byte locks (TQUELDAFile::UnlockBytes); false when
    // any was not held or refused (then in `refused`, still held), or the
    // file is not open.
    bool UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused);
    // A cover of the region for other processes, and its release
    // (TQUELDAFile::CoverLocks); false when the file keeps no covers.
    bool CoverRegion(std::int64_t offset, std::int64_t lockLength);
    bool UncoverRegion();
    // A lock of this process holds a byte of the region (TQUELDAFile::
    // LockedHere): a waiter for it is woken when it is given back.
    bool RegionLockedHere(std::int64_t offset, std::int64_t lockLength) const
    {
        return FBaseFile && FBaseFile->LockedHere(offset, lockLength);
    }
    void LockFile();
    void UnlockFile();
    // Whether the file is there; raises the system's error (with the file's
    // name) when that cannot be told: it is never taken for a missing file.
    bool Exists();

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool v) { FInMemory = v; }
    // A budget makes CreateFile start a disk file in memory, moving it to the
    // disk once the budget is spent (a temporary table's files).
    void SetSpillBudget(std::shared_ptr<TQUELDASpillBudget> v) { FSpillBudget = std::move(v); }
    // Moves such a file to the disk now, when it is still in memory (a
    // table that will outgrow the budget); nothing for any other file.
    // Raises 9218 when the move fails (the file stays in memory as it was).
    void MoveToDisk();
    // A file that holds what a table's file holds (a backup, a copy that
    // takes its place): CreateFile makes it readable by nobody who may not
    // read the file of status `data` (kvx::CreateForCopyOf).
    void SetReadersOf(const std::optional<kvx::FileStatus>& data) { FReadersOf = data; }
    // The open disk file's status; false for a memory file, one not open,
    // or when the system cannot tell.
    bool Status(kvx::FileStatus& status) const { return FIsOpen && FBaseFile && FBaseFile->Status(status); }
    TQUELDAFile* BaseFile() const { return FBaseFile; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    std::uint32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool v) { FExclusive = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool v) { FTemporary = v; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool v) { FHidden = v; }
    TQUELDAFileServices& Services() const { return FServices; }

protected:
    // Raises the registry's code of a failed call, naming ProperFileName;
    // a link or foreign file under a name of the engine (11048) is named by
    // its own name, `file` (this file's when empty).
    void CheckResult(std::int32_t result, const std::string& file = {}) const;
    // Raises 9217 for a read that returned n bytes: a failed one (n < 0)
    // carries the system's error number, a short one none.
    [[noreturn]] void RaiseReadError(std::int32_t n) const;
    // Takes the opening the registry returned (raising a negative result).
    void Attach(TQUELDAFile* base, std::int32_t result, bool readOnly, bool markedReadOnly);

private:
    TQUELDAFileServices& FServices;
    bool FInMemory = false;
    std::shared_ptr<TQUELDASpillBudget> FSpillBudget;
    std::optional<kvx::FileStatus> FReadersOf;
    TQUELDAFile* FBaseFile = nullptr;
    // The parked file, taken out of the registry (FBaseFile points to it).
    std::unique_ptr<TQUELDAFile> FParkedFile;
    std::string FFileName;
    std::uint32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;
};
