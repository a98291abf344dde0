// Temporary files in memory up to their table's budget, on the disk beyond.
#include "engine/foundation/files/SpillFile.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSMemory.h"

#include <algorithm>
#include <vector>

// Keeps a temporary file's bytes in a chunk store as long as a budget, which several files may
// share, grants the memory, and moves them to a real disk file once it refuses. FSpilled decides
// where nearly every call goes: to TQUELDAFile, which keeps size and positions while FContents
// holds the bytes, or to TQUELDAPhysicalFile. Write triggers the move through Spill, MoveToDisk
// forces it, and CreateNew brings the file back to memory. FFileSection is held over the test of
// FSpilled and the call that follows, so the file cannot change sides in between.
bool TQUELDASpillBudget::Take(std::int64_t bytes)
{
    std::int64_t used = FUsed.load();
    do {
        if (used + bytes > FLimit)
            return false;
    } while (!FUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

TQUELDASpillFile::TQUELDASpillFile(std::string fileName, std::shared_ptr<TQUELDASpillBudget> budget)
    : TQUELDAPhysicalFile(std::move(fileName)), FBudget(std::move(budget))
{
}

TQUELDASpillFile::~TQUELDASpillFile()
{
    ReleaseContents();
}

void TQUELDASpillFile::ReleaseContents()
{
    // Read before Clear, which drops the chunks this number counts.
    const std::int64_t freed = FContents.Allocated();
    FContents.Clear();
    if (FBudget)
        FBudget->Give(FTaken);
    // Zeroed so that a second call, such as the destructor's after Delete, gives nothing back
    // twice.
    FTaken = 0;
    OSGiveBackMemory(freed);
}

bool TQUELDASpillFile::HeldInMemory()
{
    std::lock_guard g(FFileSection);
    return !FSpilled;
}

std::int64_t TQUELDASpillFile::FileSize()
{
    std::lock_guard g(FFileSection);
    return FSpilled ? TQUELDAPhysicalFile::FileSize() : FFileSize;
}

std::int32_t TQUELDASpillFile::CreateNew()
{
    std::lock_guard g(FFileSection);
    if (FSpilled) {
        // Emptied: back to memory, the old file gone from the disk.
        CloseHandle();
        OSDeleteFile(FFileName);
        FSpilled = false;
    }
    ReleaseContents();
    FReadOnly = false;
    FMarkedReadOnly = false;
    return TQUELDAFile::CreateNew();
}

std::int32_t TQUELDASpillFile::Open()
{
    std::lock_guard g(FFileSection);
    return FSpilled ? TQUELDAPhysicalFile::Open() : TQUELDAFile::Open();
}

void TQUELDASpillFile::Close(std::uint32_t fileHandle)
{
    std::lock_guard g(FFileSection);
    if (FSpilled)
        TQUELDAPhysicalFile::Close(fileHandle);
    else
        TQUELDAFile::Close(fileHandle);
}

std::int32_t TQUELDASpillFile::Rename(const std::string& newName)
{
    std::lock_guard g(FFileSection);
    return FSpilled ? TQUELDAPhysicalFile::Rename(newName) : TQUELDAFile::Rename(newName);
}

std::int32_t TQUELDASpillFile::Delete()
{
    std::lock_guard g(FFileSection);
    if (FSpilled)
        return TQUELDAPhysicalFile::Delete();
    ReleaseContents();
    FFileSize = 0;
    return 0;
}

std::int32_t TQUELDASpillFile::Read(std::uint32_t fileHandle, void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FSpilled)
        return TQUELDAPhysicalFile::Read(fileHandle, buffer, numBytes);
    const std::int32_t n = TQUELDAFile::Read(fileHandle, buffer, numBytes);
    // TQUELDAFile::Read has already moved the position past the n bytes, so they start n before
    // it: after 10 bytes read from 40 the position is 50 and the copy starts at 40.
    if (n > 0)
        FContents.Read(FHandlesList[FindHandle(fileHandle)].Position - n, buffer, n);
    return n;
}

std::int32_t TQUELDASpillFile::Write(std::uint32_t fileHandle, const void* buffer, std::int32_t numBytes)
{
    std::lock_guard g(FFileSection);
    if (FSpilled)
        return TQUELDAPhysicalFile::Write(fileHandle, buffer, numBytes);
    const int hi = FindHandle(fileHandle);
    if (hi < 0 || numBytes < 0 || FHandlesList[hi].Position < 0)
        return 0;
    const std::int64_t position = FHandlesList[hi].Position;
    // A write of no bytes cuts the file at the position. The old size is kept first because
    // TQUELDAFile::Write changes FFileSize, and Cut needs both. Chunks freed by the cut go back to
    // the budget; FBudget needs no test there, as FTaken is above 0 only after a successful Take.
    if (numBytes == 0) {
        const std::int64_t sizeBefore = FFileSize;
        TQUELDAFile::Write(fileHandle, buffer, 0);
        FContents.Cut(FFileSize, sizeBefore);
        if (FContents.Allocated() < FTaken) {
            FBudget->Give(FTaken - FContents.Allocated());
            FTaken = FContents.Allocated();
        }
        return 0;
    }
    // Only growth is charged: a write that ends within the chunks already held gives 0 or less and
    // cannot cause a spill.
    const std::int64_t more = TQUELDAChunkStore::AllocationFor(position + numBytes) - FContents.Allocated();
    if (more > 0) {
        if (!FBudget || !FBudget->Take(more)) {
            // When the spill fails, the contents and FSpilled are unchanged, so the file stays
            // usable in memory and only this write reports -1.
            if (!Spill(position))
                return -1;
            return TQUELDAPhysicalFile::Write(fileHandle, buffer, numBytes);
        }
        FTaken += more;
    }
    TQUELDAFile::Write(fileHandle, buffer, numBytes);
    FContents.Write(position, buffer, numBytes);
    return numBytes;
}

bool TQUELDASpillFile::Spill(std::int64_t position)
{
    // Created exclusively: a file that already has this name is not overwritten, and the spill
    // fails instead.
    const std::int32_t rc = CreateHandle(true);
    if (rc < 0)
        return false;
    std::vector<unsigned char> piece(static_cast<std::size_t>(TQUELDAChunkStore::ChunkSize));
    for (std::int64_t offset = 0; offset < FFileSize; offset += TQUELDAChunkStore::ChunkSize) {
        // The last piece may be short: a file of two and a half chunks goes out as two full pieces
        // and a half one.
        const std::int64_t count = std::min(TQUELDAChunkStore::ChunkSize, FFileSize - offset);
        FContents.Read(offset, piece.data(), count);
        if (kvx::ActiveFileSystem().WriteAt(FPhysicalHandle, piece.data(), count, offset) != count) {
            // Nothing of the half-written file stays; the error number of
            // the failed write is the one reported.
            const int error = OSLastError();
            CloseHandle();
            OSDeleteFile(FFileName);
            kvx::SetOSLastError(error);
            return false;
        }
    }
    // The disk file takes over at the caller's position, so the write that caused the spill lands
    // where it was meant to. The memory is released last, once every byte is on disk.
    FPosition = position;
    FSpilled = true;
    ReleaseContents();
    return true;
}

bool TQUELDASpillFile::MoveToDisk()
{
    std::lock_guard g(FFileSection);
    if (FSpilled)
        return true;
    // Every transfer of an engine file seeks first; the disk file starts
    // where the first opening stands.
    return Spill(FHandlesList.empty() ? 0 : std::max<std::int64_t>(FHandlesList.front().Position, 0));
}

bool TQUELDASpillFile::Flush(std::uint32_t)
{
    // Succeeds without syncing anything, also after a spill.
    return true;
}

std::int64_t TQUELDASpillFile::Seek(std::uint32_t fileHandle, std::int64_t position, std::uint16_t from)
{
    std::lock_guard g(FFileSection);
    return FSpilled ? TQUELDAPhysicalFile::Seek(fileHandle, position, from)
                    : TQUELDAFile::Seek(fileHandle, position, from);
}

bool TQUELDASpillFile::Lock(std::int64_t offset, std::int64_t lockLength)
{
    // Goes to TQUELDAFile even after a spill, bypassing the OS locks of TQUELDAPhysicalFile, so
    // locks taken in memory can still be released by Unlock once the file is on disk.
    return TQUELDAFile::Lock(offset, lockLength);
}

bool TQUELDASpillFile::Unlock(std::int64_t offset, std::int64_t lockLength)
{
    return TQUELDAFile::Unlock(offset, lockLength);
}
