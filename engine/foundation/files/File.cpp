// Operating-system and memory files: handle and lock bookkeeping shared by
// both kinds, and the memory file's chunked contents.
#include "engine/foundation/files/File.h"

#include <algorithm>
#include <cstring>

// Keeps the open handles, positions, file size and byte-range locks that the file kinds share, and
// holds a memory file's contents in chunks. The base Read and Write move no bytes: they work out
// the count, advance the handle's position and adjust FFileSize. TQUELDAMemoryFile calls them
// first and then copies between the caller's buffer and its chunk store, at the position less the
// count. FFileSection guards handles and size, FLockSection the lock list. FFileSection is taken
// again in nested calls, so it has to be a recursive mutex.
TQUELDAFile::TQUELDAFile(std::string fileName) : FFileName(std::move(fileName)) {}

TQUELDAFile::~TQUELDAFile() = default;

std::int64_t TQUELDAFile::FileSize()
{
    std::lock_guard g(FFileSection);
    return FFileSize;
}

std::int32_t TQUELDAFile::Open()
{
    std::lock_guard g(FFileSection);
    ++FUseCount;
    FHandlesList.push_back({++FLastHandle, 0});
    return static_cast<std::int32_t>(FLastHandle);
}

// The qualified call keeps to the base bookkeeping even when a derived class overrides Open.
// Handles already in the list stay there with their positions.
std::int32_t TQUELDAFile::CreateNew()
{
    std::lock_guard g(FFileSection);
    std::int32_t h = TQUELDAFile::Open();
    FFileSize = 0;
    return h;
}

void TQUELDAFile::Close(std::uint32_t fileHandle)
{
    std::lock_guard g(FFileSection);
    int i = FindHandle(fileHandle);
    // An unknown or already closed handle changes nothing, so a second close cannot lower
    // FUseCount twice.
    if (i < 0)
        return;
    FHandlesList.erase(FHandlesList.begin() + i);
    if (FUseCount > 0)
        --FUseCount;
}

std::int32_t TQUELDAFile::Rename(const std::string& newName)
{
    std::lock_guard g(FFileSection);
    FFileName = newName;
    return 0;
}

std::int32_t TQUELDAFile::Delete()
{
    return 0;
}

bool TQUELDAFile::Flush(std::uint32_t)
{
    return true;
}

// Returns how many bytes can be read and advances the position by that; the buffer is left to the
// derived class. With size 100 and position 90, a request for 20 gives 10 and leaves the position
// at 100. An unknown handle gives 0, just as the end of the file does.
std::int32_t TQUELDAFile::Read(std::uint32_t fileHandle, void*, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    int i = FindHandle(fileHandle);
    if (i < 0 || numBytes <= 0)
        return 0;
    auto& rec = FHandlesList[i];
    if (rec.Position < 0 || rec.Position >= FFileSize)
        return 0;
    std::int64_t n = std::min<std::int64_t>(numBytes, FFileSize - rec.Position);
    rec.Position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TQUELDAFile::Write(std::uint32_t fileHandle, const void*, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    int i = FindHandle(fileHandle);
    if (i < 0 || numBytes < 0)
        return 0;
    auto& rec = FHandlesList[i];
    // A write of 0 bytes makes the handle's position the new file size. Other handles keep their
    // positions, and one now at or past the end reads 0 bytes.
    if (numBytes == 0) {
        FFileSize = std::max<std::int64_t>(rec.Position, 0);
        return 0;
    }
    rec.Position += numBytes;
    FFileSize = std::max(FFileSize, rec.Position);
    return numBytes;
}

// The result is not clamped: a position may lie past the end, or below zero, where reads give 0.
// An unknown origin leaves the position as it was.
std::int64_t TQUELDAFile::Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from)
{
    std::lock_guard g(FFileSection);
    int i = FindHandle(fileHandle);
    if (i < 0)
        return 0;
    auto& rec = FHandlesList[i];
    switch (from) {
    case 0: rec.Position = position; break;
    case 1: rec.Position += position; break;
    case 2: rec.Position = FFileSize + position; break;
    default: break;
    }
    return rec.Position;
}

bool TQUELDAFile::Lock(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FLockSection);
    return AddLockRecord(offset, lockLength);
}

// The start alone identifies a lock; the length is ignored and the whole record goes.
bool TQUELDAFile::Unlock(std::int64_t offset, std::int64_t)
{
    std::lock_guard g(FLockSection);
    return RemoveLockRecord(offset, nullptr);
}

bool TQUELDAFile::LockedHere(std::int64_t offset, std::int64_t lockLength)
{
    std::lock_guard g(FLockSection);
    // Ends are inclusive, and a length below 1 counts as one byte. A lock on 10 to 19 meets a
    // query at 19 but not one at 20.
    const std::int64_t end = offset + std::max<std::int64_t>(lockLength, 1) - 1;
    return std::any_of(FLocksList.begin(), FLocksList.end(),
                       [&](const TLockRecord& r) { return r.Start <= end && r.End >= offset; });
}

bool TQUELDAFile::UnlockBytes(std::span<const std::int64_t> bytes, std::vector<std::int64_t>&)
{
    // A memory file's unlock fails only for a lock it does not hold.
    bool unlocked = true;
    for (const std::int64_t byte : bytes)
        unlocked = Unlock(byte, 1) && unlocked;
    return unlocked;
}

int TQUELDAFile::FindHandle(std::uint32_t fileHandle) const
{
    for (std::size_t i = 0; i < FHandlesList.size(); ++i)
        if (FHandlesList[i].Handle == fileHandle)
            return static_cast<int>(i);
    return -1;
}

// Relies on the list being sorted by Start. When nothing starts at offset, index is still set, to
// the place where such a record has to be inserted.
bool TQUELDAFile::FindLock(std::int64_t offset, std::size_t& index) const
{
    auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                               [](const TLockRecord& r, std::int64_t o) { return r.Start < o; });
    index = static_cast<std::size_t>(it - FLocksList.begin());
    return it != FLocksList.end() && it->Start == offset;
}

bool TQUELDAFile::AddLockRecord(std::int64_t offset, std::int64_t lockLength)
{
    // Written as a subtraction so that the test itself cannot overflow; past it, offset +
    // lockLength - 1 fits.
    if (lockLength <= 0 || offset < 0 || offset > INT64_MAX - (lockLength - 1))
        return false;
    const std::int64_t end = offset + lockLength - 1;
    std::size_t i = 0;
    if (FindLock(offset, i))
        return false;
    // Held ranges are sorted and never overlap, so only the two neighbours can collide. With 10 to
    // 19 and 30 to 39 held, a lock at 20 of length 10 ends at 29 and fits; length 11 reaches 30
    // and is refused.
    if (i > 0 && FLocksList[i - 1].End >= offset)
        return false;
    if (i < FLocksList.size() && FLocksList[i].Start <= end)
        return false;
    FLocksList.insert(FLocksList.begin() + static_cast<std::ptrdiff_t>(i), TLockRecord{offset, end, lockLength});
    return true;
}

bool TQUELDAFile::RemoveLockRecord(std::int64_t offset, std::int64_t* lockLength)
{
    std::size_t i = 0;
    if (!FindLock(offset, i))
        return false;
    if (lockLength)
        *lockLength = FLocksList[i].Length;
    FLocksList.erase(FLocksList.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// ---------------------------------------------------------------------------

void TQUELDAChunkStore::Read(std::int64_t offset, void* buffer, std::int64_t count) const
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(offset / ChunkSize);
        const std::int64_t inChunk = offset % ChunkSize;
        // Each pass stays inside one chunk. The chunks must exist already, since at() throws for a
        // missing one.
        const std::int64_t take = std::min(count, ChunkSize - inChunk);
        // A chunk holds its bytes up to the last one written; beyond them,
        // and in its gap, it reads as zeros.
        const TChunk& bytes = FChunks.at(chunk);
        const std::int64_t held = std::clamp<std::int64_t>(bytes.Held - inChunk, 0, take);
        if (held > 0)
            std::memcpy(out, bytes.Bytes.get() + inChunk, static_cast<std::size_t>(held));
        if (held < take)
            std::memset(out + held, 0, static_cast<std::size_t>(take - held));
        // The copy above may have brought over unset bytes of the gap, so they are zeroed
        // afterwards. With 5000 bytes held and a gap from 1000 to 3000, reading 1000 bytes at 500
        // zeros the last 500 of them.
        const std::int64_t gapFrom = std::max(bytes.GapFrom, inChunk);
        const std::int64_t gapTo = std::min(bytes.GapTo, inChunk + held);
        if (gapFrom < gapTo)
            std::memset(out + (gapFrom - inChunk), 0, static_cast<std::size_t>(gapTo - gapFrom));
        out += take;
        offset += take;
        count -= take;
    }
}

// Makes room for bytes up to end, which may not exceed ChunkSize. A chunk has one of two
// capacities, so it is reallocated at most once after its first block. Held is left for the caller
// to raise.
void TQUELDAChunkStore::Grow(TChunk& chunk, std::int64_t end)
{
    if (end > chunk.Capacity) {
        const std::int64_t capacity = end <= SmallChunkSize ? SmallChunkSize : ChunkSize;
        // Not value-initialised: only the bytes up to Held are read.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<std::size_t>(capacity)]);
        if (chunk.Held > 0)
            std::memcpy(bytes.get(), chunk.Bytes.get(), static_cast<std::size_t>(chunk.Held));
        // Frees the old block, so the held bytes must have been copied by now.
        chunk.Bytes = std::move(bytes);
        chunk.Capacity = capacity;
        chunk.Charged.Resize(capacity);
    }
}

void TQUELDAChunkStore::Write(std::int64_t offset, const void* buffer, std::int64_t count)
{
    Reserve(offset + count);
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(offset / ChunkSize);
        const std::int64_t inChunk = offset % ChunkSize;
        const std::int64_t put = std::min(count, ChunkSize - inChunk);
        TChunk& bytes = FChunks.at(chunk);
        if (bytes.Held < inChunk + put) {
            Grow(bytes, inChunk + put);
            // A gap between the bytes held and this write reads as zeros: a
            // large one (a new index file's definition slots in use and its
            // full-text slot) is kept as the chunk's gap, unset; a small
            // one, or any beside a gap kept already, is set to zeros.
            if (bytes.Held < inChunk) {
                // A chunk can record one gap only; GapFrom equal to GapTo means it has none.
                if (inChunk - bytes.Held >= MinKeptGap && bytes.GapFrom == bytes.GapTo) {
                    bytes.GapFrom = bytes.Held;
                    bytes.GapTo = inChunk;
                } else {
                    std::memset(bytes.Bytes.get() + bytes.Held, 0, static_cast<std::size_t>(inChunk - bytes.Held));
                }
            }
            bytes.Held = inChunk + put;
        }
        // A write into the gap sets the gap to zeros first: what it does
        // not cover reads as before.
        if (inChunk < bytes.GapTo && inChunk + put > bytes.GapFrom)
            SetGap(bytes);
        // Has to follow SetGap, which would otherwise zero the new bytes too.
        std::memcpy(bytes.Bytes.get() + inChunk, in, static_cast<std::size_t>(put));
        in += put;
        offset += put;
        count -= put;
    }
}

void TQUELDAChunkStore::SetGap(TChunk& chunk)
{
    std::memset(chunk.Bytes.get() + chunk.GapFrom, 0, static_cast<std::size_t>(chunk.GapTo - chunk.GapFrom));
    chunk.GapFrom = 0;
    chunk.GapTo = 0;
}

// Lowers Held instead of wiping bytes: what lies beyond it reads as zeros, and a later write
// further on treats the stretch between as a gap, so old data cannot return. Held 5000 with a gap
// from 1000 to 3000, cut at 2000, leaves Held 2000 and a gap from 1000 to 2000; cut at 500, it
// leaves no gap.
void TQUELDAChunkStore::Cut(std::int64_t newSize, std::int64_t oldSize)
{
    const std::int64_t end = std::min(oldSize, Allocated());
    for (std::int64_t o = std::max<std::int64_t>(newSize, 0); o < end;) {
        const std::size_t chunk = static_cast<std::size_t>(o / ChunkSize);
        const std::int64_t inChunk = o % ChunkSize;
        const std::int64_t clear = std::min(end - o, ChunkSize - inChunk);
        TChunk& bytes = FChunks[chunk];
        if (bytes.Held > inChunk)
            bytes.Held = inChunk;
        // The gap ends with the bytes held.
        bytes.GapTo = std::min(bytes.GapTo, bytes.Held);
        if (bytes.GapFrom >= bytes.GapTo) {
            bytes.GapFrom = 0;
            bytes.GapTo = 0;
        }
        o += clear;
    }
    // Only a cut to nothing drops the chunks; after any other, emptied chunks keep their blocks
    // for later writes.
    if (newSize <= 0)
        FChunks.clear();
}

void TQUELDAChunkStore::Reserve(std::int64_t size)
{
    const std::size_t chunks = static_cast<std::size_t>((size + ChunkSize - 1) / ChunkSize);
    // A new chunk takes memory as its bytes are written: a small file (a
    // result table's headers) costs no 64 KiB.
    while (FChunks.size() < chunks)
        FChunks.emplace_back();
}

// ---------------------------------------------------------------------------

std::int32_t TQUELDAMemoryFile::CreateNew()
{
    // Held over both steps, so that no read meets the old size with the contents already gone.
    std::lock_guard g(FFileSection);
    FContents.Clear();
    return TQUELDAFile::CreateNew();
}

std::int32_t TQUELDAMemoryFile::Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    std::int32_t n = TQUELDAFile::Read(fileHandle, buffer, numBytes);
    if (n <= 0)
        return n;
    // The base call has already advanced the position, so the data starts n bytes before it. A
    // positive n also proves that the handle is in the list.
    FContents.Read(FHandlesList[FindHandle(fileHandle)].Position - n, buffer, n);
    return n;
}

std::int32_t TQUELDAMemoryFile::Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    int hi = FindHandle(fileHandle);
    if (hi < 0)
        return 0;
    // Checked before the base call, which would already move the position and perhaps the size. It
    // also stops a 0-byte write here from cutting the file.
    if (FHandlesList[hi].Position < 0)
        return 0;
    // The base call overwrites FFileSize, and Cut needs the old size to know how far to go.
    const std::int64_t sizeBefore = FFileSize;
    std::int32_t n = TQUELDAFile::Write(fileHandle, buffer, numBytes);
    if (numBytes == 0) {
        FContents.Cut(FFileSize, sizeBefore);
        return 0;
    }
    if (n <= 0)
        return n;
    FContents.Write(FHandlesList[hi].Position - n, buffer, n);
    return n;
}
