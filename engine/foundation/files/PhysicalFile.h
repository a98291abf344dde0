// A file on disk behind one handle of the engine's OS file wrappers, shared
// by all openings of the file in this process, with its one file position.
// Byte-range locks go to the OS wrappers, which refuse overlapping locks
// between processes and within this process alike.
#pragma once

#include "engine/foundation/files/File.h"
#include "engine/foundation/os/OSFile.h"

#include <atomic>

class TQUELDAPhysicalFile : public TQUELDAFile {
public:
    using TQUELDAFile::TQUELDAFile;
    ~TQUELDAPhysicalFile() override;

    std::int64_t FileSize() override;
    // First opening: opens the file (read-only when writing is refused or
    // the file carries no write permission); a missing file gives -11010, a
    // refused exclusive or shared opening -11013. Later openings share it.
    std::int32_t Open() override;
    // Creates the file, emptying an existing one that is open nowhere
    // (-11013 when it is). A temporary file is created only when no file of
    // that name exists (-11013 otherwise).
    std::int32_t CreateNew() override;
    // Creates the file only when no file of that name exists, held
    // exclusively from its creation on: an existing one is left as it is
    // (-11013, system error EEXIST), as is a new one that another opening
    // took first (-11013, EBUSY).
    std::int32_t CreateIfAbsent();
    void Close(std::uint32_t fileHandle) override;
    // Moves the file on disk; fails (-11013) when newName exists.
    std::int32_t Rename(const std::string& newName) override;
    std::int32_t Delete() override;
    std::int32_t Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes) override;
    std::int32_t Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes) override;
    bool Flush(std::uint32_t fileHandle) override;
    bool SyncedSinceWrite() const override;
    std::int64_t Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from) override;
    bool Lock(std::int64_t offset, std::int64_t lockLength) override;
    bool Unlock(std::int64_t offset, std::int64_t lockLength) override;
    bool UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused) override;
    bool CoverLocks(std::int64_t offset, std::int64_t lockLength) override;
    bool UncoverLocks() override;
    bool LockedHere(std::int64_t offset, std::int64_t lockLength) override;
    bool ParkOpening() override;
    bool Status(kvx::FileStatus& status) override;
    // Also false when the file's marking as read-only changed meanwhile.
    bool ResumeOpening() override;

protected:
    // Creates the file on disk and holds its OS handle at position 0
    // (exclusively: only when no file of that name exists, as for a
    // temporary file); 0, or minus the engine code of the failure.
    std::int32_t CreateHandle(bool exclusively);
    void CloseHandle();
    kvx::OSFileHandle FPhysicalHandle = kvx::InvalidOSFileHandle;
    // The position of the OS handle, kept here under the file section.
    std::int64_t FPosition = 0;
    // No write or cut through this process's handle since the last
    // successful flush or since the handle was opened (set under the file
    // section; false for a created file not yet flushed).
    std::atomic<bool> FSynced{false};
};
