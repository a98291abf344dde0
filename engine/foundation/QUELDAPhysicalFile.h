// A file on disk behind one operating-system descriptor that all openings
// of the file in this process share, with its one file position. Byte-range
// locks are open-file-description locks, kept also in the in-process lock
// list so that two sessions of one process conflict like two processes.
#pragma once

#include "engine/foundation/QUELDAFile.h"

class TQUELDAPhysicalFile : public TQUELDAFile {
public:
    using TQUELDAFile::TQUELDAFile;
    ~TQUELDAPhysicalFile() override;

    std::int64_t FileSize() override;
    // First opening: opens the file (read-only when writing is refused or
    // the file is not writable); a missing file gives -11010, a file held
    // exclusively elsewhere (or opened elsewhere, for an exclusive opening)
    // -11013. Later openings share the descriptor.
    std::int32_t Open() override;
    // Creates the file, replacing an existing one that nobody has open
    // (-11013 when another opening holds it). Temporary files are created
    // exclusively: an existing file of that name is never touched.
    std::int32_t CreateNew() override;
    void Close(std::uint32_t fileHandle) override;
    // Moves the file on disk; fails (-11013) when newName exists.
    std::int32_t Rename(const std::string& newName) override;
    std::int32_t Delete() override;
    std::int32_t Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes) override;
    std::int32_t Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes) override;
    bool Flush(std::uint32_t fileHandle) override;
    std::int64_t Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from) override;
    bool Lock(std::int64_t offset, std::int64_t lockLength) override;
    bool Unlock(std::int64_t offset, std::int64_t lockLength) override;

private:
    std::int32_t OpenDescriptor(int flags);
    void CloseDescriptor();
    int FPhysicalHandle = -1;
    std::int64_t FPosition = 0;
};

// Engine error code (positive) for an operating-system error number.
std::uint16_t QUELDAOSErrorToEngineError(int osError);
