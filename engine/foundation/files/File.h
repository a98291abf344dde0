// Operating-system and memory files: one file object per file name, shared
// by every table, session and thread of the process that opens the file.
// Openings get handle numbers; the object keeps the size and byte-range
// locks. This base serves memory files; disk files override the transfers.
#pragma once

#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/os/OSFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TQUELDAFile {
public:
    explicit TQUELDAFile(std::string fileName);
    virtual ~TQUELDAFile();
    TQUELDAFile(const TQUELDAFile&) = delete;
    TQUELDAFile& operator=(const TQUELDAFile&) = delete;

    // Results of CreateNew, Open, Rename, Delete: a handle (> 0) or 0 on
    // success, or minus an engine error code. Every operation is serialised
    // by the file section; callers that seek and then transfer hold the file
    // section across both (LockFileSection / UnlockFileSection).
    virtual std::int64_t FileSize();
    virtual std::int32_t CreateNew();
    virtual std::int32_t Open();
    // Ends one opening; an unknown handle is ignored.
    virtual void Close(std::uint32_t fileHandle);
    virtual std::int32_t Rename(const std::string& newName);
    virtual std::int32_t Delete();
    // Bytes transferred at the handle's position (fewer at the end of the
    // file). Writing 0 bytes cuts the file at the position.
    // The bytes read: fewer only at the end of the file, -1 when the read
    // failed (never taken for an end of file). Write: the bytes written,
    // -1 when the write failed; 0 bytes cut the file at the position.
    virtual std::int32_t Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes);
    virtual std::int32_t Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes);
    virtual bool Flush(std::uint32_t fileHandle);
    // True when every write and cut of the file in this process went before
    // a Flush that succeeded (through any opening), or when none was made
    // since the file was opened: this process has nothing to put on the
    // disk. False when not known.
    virtual bool SyncedSinceWrite() const { return false; }
    // From 0: start, 1: current position, 2: end. Returns the new position.
    virtual std::int64_t Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from);
    // Non-blocking byte-range lock of [offset, offset + lockLength - 1]:
    // false when it overlaps any lock of the file, whoever holds it.
    virtual bool Lock(std::int64_t offset, std::int64_t lockLength);
    // Removes the lock that starts at offset (the length is not compared).
    virtual bool Unlock(std::int64_t offset, std::int64_t lockLength);
    // Removes the single-byte locks at `bytes`, every one that is held;
    // false when any was not held or its unlock failed (such a byte, still
    // held, then in `refused`).
    virtual bool UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>& refused);
    // A cover of the range for other processes (FileSystem::CoverLocks);
    // a file that keeps no covers answers false and its locks stay as they are.
    virtual bool CoverLocks(std::int64_t /*offset*/, std::int64_t /*lockLength*/) { return false; }
    virtual bool UncoverLocks() { return false; }
    // True when a lock of this process (one Lock took) holds a byte of the
    // range: its release is one a waiter here learns of at once.
    virtual bool LockedHere(std::int64_t offset, std::int64_t lockLength);
    // A parked opening (TQUELDAFileRegistry::Park): the file's one opening
    // gives up its share (shared or exclusive) and stays open; false when it
    // cannot (a memory file, a temporary one, one holding locks).
    virtual bool ParkOpening() { return false; }
    // The parked opening takes its share again (exclusive where it was
    // opened so: refused while the file is open elsewhere), and its name
    // still names the file it holds open; false otherwise (it stays parked,
    // to be dropped).
    virtual bool ResumeOpening() { return false; }

    void LockFileSection() { FFileSection.lock(); }
    std::recursive_mutex& FileSection() { return FFileSection; }
    void UnlockFileSection() { FFileSection.unlock(); }

    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool v) { FExclusive = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool v) { FTemporary = v; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool v) { FHidden = v; }
    // The file whose readers a disk file that CreateNew makes must not
    // exceed (kvx::CreateForCopyOf); none: 0666 less the umask.
    void SetReadersOf(const std::optional<kvx::FileStatus>& data) { FReadersOf = data; }
    // The open disk file's status; false for a memory file, one not open,
    // or when the system cannot tell.
    virtual bool Status(kvx::FileStatus& /*status*/) { return false; }
    const std::string& FileName() const { return FFileName; }
    std::uint16_t UseCount() const { return FUseCount; }

protected:
    struct THandleRecord {
        std::uint32_t Handle;
        std::int64_t Position;
    };
    struct TLockRecord {
        std::int64_t Start;
        std::int64_t End; // inclusive
        std::int64_t Length;
    };

    // Index of the handle's record, -1 when there is none.
    int FindHandle(std::uint32_t fileHandle) const;
    // Binary search by start offset: whether found, and the (insertion) index.
    bool FindLock(std::int64_t offset, std::size_t& index) const;
    // The in-process lock list operations (callers hold the lock section).
    bool AddLockRecord(std::int64_t offset, std::int64_t lockLength);
    bool RemoveLockRecord(std::int64_t offset, std::int64_t* lockLength);

    std::recursive_mutex FFileSection;
    std::mutex FLockSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::optional<kvx::FileStatus> FReadersOf;
    std::string FFileName;
    std::int64_t FFileSize = 0;
    std::vector<TLockRecord> FLocksList;
    std::uint16_t FUseCount = 0;
    std::vector<THandleRecord> FHandlesList;
    std::uint32_t FLastHandle = 0;
};

// The contents of a file held in memory: chunks of 65,536 bytes, each
// holding its bytes up to the last one written and reading as zeros beyond.
// A chunk's memory is taken whole at its first write past a small start
// (never zero-filled, never moved as it grows): a file written in blocks
// costs one copy of each byte, and a large stretch that a write passes over
// (a new index file's unused definition slots) is not set to zeros either.
// Not synchronised itself: its file's section guards it.
class TQUELDAChunkStore {
public:
    static constexpr std::int64_t ChunkSize = 65536;

    // Copies count bytes at offset; the range lies within the allocation.
    void Read(std::int64_t offset, void* buffer, std::int64_t count) const;
    // Stores count bytes at offset, growing the allocation as needed.
    void Write(std::int64_t offset, const void* buffer, std::int64_t count);
    // The file was cut from oldSize to newSize: the bytes past the new end
    // are cleared (a later write beyond it leaves zeros in the gap, not the
    // cut-off contents) and whole chunks past it are kept for reuse.
    void Cut(std::int64_t newSize, std::int64_t oldSize);
    void Clear() { FChunks.clear(); }
    // Bytes allocated: always a multiple of 65,536 (what the memory budget
    // counts; a chunk's memory may be smaller until it is written whole).
    std::int64_t Allocated() const { return static_cast<std::int64_t>(FChunks.size()) * ChunkSize; }
    // The allocation that a write up to end needs.
    static std::int64_t AllocationFor(std::int64_t end) { return (end + ChunkSize - 1) / ChunkSize * ChunkSize; }

private:
    // A chunk: its memory (Capacity bytes, nullptr before its first write)
    // and how many of its bytes were written (the rest reads as zeros), with
    // at most one gap below Held, [GapFrom, GapTo), that a write passed over
    // and that reads as zeros without its bytes being set.
    struct TChunk {
        std::unique_ptr<unsigned char[]> Bytes;
        std::int64_t Capacity = 0;
        // Capacity, counted against the memory bounds of the server's
        // request that writes it (an in-memory table is its session's).
        TQUELDAMemoryCharge Charged;
        std::int64_t Held = 0;
        std::int64_t GapFrom = 0;
        std::int64_t GapTo = 0;
    };
    // The smallest gap kept unset; a smaller one is set to zeros at once.
    static constexpr std::int64_t MinKeptGap = 1024;
    // A chunk's memory while it holds at most this many bytes: the headers
    // of a small file (a result table of a few rows) take no 64 KiB each.
    static constexpr std::int64_t SmallChunkSize = 4096;
    void Reserve(std::int64_t size);
    // Makes chunk hold at least `end` bytes, the new ones after Held zero.
    static void Grow(TChunk& chunk, std::int64_t end);
    // Sets the chunk's gap to zeros; it has none then.
    static void SetGap(TChunk& chunk);
    std::vector<TChunk> FChunks;
};

// A file that lives only in memory.
class TQUELDAMemoryFile : public TQUELDAFile {
public:
    static constexpr std::int64_t ChunkSize = TQUELDAChunkStore::ChunkSize;
    using TQUELDAFile::TQUELDAFile;

    std::int32_t CreateNew() override;
    std::int32_t Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes) override;
    std::int32_t Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes) override;
    // Bytes allocated: always a multiple of 65,536.
    std::int64_t FileBufferSize() const { return FContents.Allocated(); }

private:
    TQUELDAChunkStore FContents;
};
