// A temporary file that lives in memory until its table's memory budget is
// spent, and then moves to the disk under its own name. Temporary tables
// (canned results, sorts, groups) are built and read by one process and
// never outlive it, so such a file is never synced, and its byte-range
// locks stay in the process's own lock list whether it is on the disk or
// not. The files of one table share one budget.
#pragma once

#include "engine/foundation/files/PhysicalFile.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Memory that the files of one temporary table may hold together.
class TQUELDASpillBudget {
public:
    explicit TQUELDASpillBudget(std::int64_t limit) : FLimit(limit) {}
    // Takes bytes from the budget; false (nothing taken) when they do not fit.
    bool Take(std::int64_t bytes);
    void Give(std::int64_t bytes) { FUsed -= bytes; }
    std::int64_t Used() const { return FUsed; }

private:
    const std::int64_t FLimit;
    std::atomic<std::int64_t> FUsed{0};
};

class TQUELDASpillFile : public TQUELDAPhysicalFile {
public:
    TQUELDASpillFile(std::string fileName, std::shared_ptr<TQUELDASpillBudget> budget);
    ~TQUELDASpillFile() override;

    // True once the contents went to the disk.
    bool Spilled() const { return FSpilled; }
    // True while the contents are in memory only (nothing on the disk).
    bool HeldInMemory();

    // Moves the contents to the disk now, for a table that is known to
    // outgrow its budget (its bytes would be copied out again once it
    // does). True when the file is on the disk; false (last error set,
    // the file in memory as it was, nothing on the disk) when a file call
    // failed.
    bool MoveToDisk();

    std::int64_t FileSize() override;
    std::int32_t CreateNew() override;
    std::int32_t Open() override;
    void Close(std::uint32_t fileHandle) override;
    std::int32_t Rename(const std::string& newName) override;
    std::int32_t Delete() override;
    // A write that the budget cannot hold first moves the contents to the
    // disk; when that fails, the write fails (-1) and the file stays in
    // memory as it was, with nothing left on the disk.
    std::int32_t Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes) override;
    std::int32_t Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes) override;
    // Nothing to sync: the file does not outlive the process.
    bool Flush(std::uint32_t fileHandle) override;
    std::int64_t Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from) override;
    bool Lock(std::int64_t offset, std::int64_t lockLength) override;
    bool Unlock(std::int64_t offset, std::int64_t lockLength) override;

private:
    // Writes the contents to a new file of this name; the handle's position
    // becomes the file's position. False (last error set, no file left)
    // when a file call failed.
    bool Spill(std::int64_t position);
    void ReleaseContents();

    std::shared_ptr<TQUELDASpillBudget> FBudget;
    TQUELDAChunkStore FContents;
    std::int64_t FTaken = 0; // bytes taken from the budget
    bool FSpilled = false;
};
