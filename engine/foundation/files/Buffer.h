// One cached block of a buffered file. The storage core's records, index
// pages and BLOB blocks derive from it and override how a block moves
// between the cache and its file form. Not thread-safe: the table layer
// serialises all calls for one table.
#pragma once

#include <cstdint>
#include <vector>

class TQUELDABufferedFile;

class TQUELDABuffer {
public:
    // The size becomes the file's BufferSize.
    explicit TQUELDABuffer(TQUELDABufferedFile& owner);
    virtual ~TQUELDABuffer();
    TQUELDABuffer(const TQUELDABuffer&) = delete;
    TQUELDABuffer& operator=(const TQUELDABuffer&) = delete;

    // Takes the other buffer's dirty flag, number and bytes (the smaller size).
    virtual void Copy(const TQUELDABuffer& toCopy);
    // Copies Size bytes in (marking the buffer dirty) / out.
    virtual void CopyBuffer(const void* p);
    virtual void CopyToBuffer(void* p) const;
    // Zeroes the bytes and clears the write, read and dirty flags.
    virtual void Initialize(std::uint8_t definitionPos);
    // Initialize for a buffer whose bytes a block read fills next: only the
    // bytes past the transferred block are zeroed (a full scan recycles a
    // buffer per record, and zeroing what the read overwrites cost as much
    // as the copy itself).
    void InitializeForRead(std::uint8_t definitionPos);
    // Zeroes the bytes only.
    void ZeroBytes();
    // Takes the block's file form, unless the buffer is in use or dirty or
    // its read flag is set (the flag is then cleared).
    virtual void Read(const void* readBuffer);
    // Puts the block's file form out; clears the write and dirty flags.
    virtual void Write(void* writeBuffer);
    virtual bool IsEqualTo(const TQUELDABuffer& other) const;
    virtual bool IsEqualToBuffer(const void* p) const;

    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    void ClearUseCount() { FUseCount = 0; }

    TQUELDABufferedFile& BufferedFile() const { return FBufferedFile; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool v) { FIsDirty = v; }
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool v) { FWriteFlag = v; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool v) { FReadFlag = v; }
    std::uint16_t UseCount() const { return FUseCount; }
    std::uint32_t Number() const { return FNumber; }
    void SetNumber(std::uint32_t v)
    {
        FNumber = v;
        FDiskBytesNumber = 0;
    }
    unsigned char* Buffer() { return FBuffer.data(); }
    const unsigned char* Buffer() const { return FBuffer.data(); }
    std::uint32_t Size() const { return FSize; }
    void SetSize(std::uint32_t v);
    // The size changed in place: the first bytes up to the smaller size
    // stay, bytes past the old size are zero (no copy out and back).
    void ResizeKeeping(std::uint32_t v);
    // The block's bytes as the file holds them (its file form, encrypted
    // where the table is), kept from the block's read or write until the
    // buffer takes another block: the journal takes the old bytes of a
    // changed block from here instead of reading them back. nullptr when
    // not known (never read or written since the buffer took its number).
    const unsigned char* DiskBytes(std::uint32_t count) const
    {
        return FDiskBytesNumber != 0 && FDiskBytesNumber == FNumber && FDiskBytes.size() == count ? FDiskBytes.data()
                                                                                                  : nullptr;
    }
    void KeepDiskBytes(const unsigned char* bytes, std::uint32_t count);
    void ForgetDiskBytes() { FDiskBytesNumber = 0; }
    TQUELDABuffer* NextBuffer() const { return FNextBuffer; }
    TQUELDABuffer* PrevBuffer() const { return FPrevBuffer; }

protected:
    // Bytes that move between the buffer and one block of the file form.
    std::uint32_t TransferSize() const;

private:
    friend class TQUELDABufferedFile;
    TQUELDABufferedFile& FBufferedFile;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    bool FVictim = false; // chosen to leave the cache (AdjustBuffers)
    bool FReadFills = false; // Initialize runs for a block read (InitializeForRead)
    std::uint16_t FUseCount = 0;
    std::uint32_t FNumber = 0;
    std::vector<unsigned char> FBuffer;
    std::uint32_t FSize = 0;
    std::vector<unsigned char> FDiskBytes;
    std::uint32_t FDiskBytesNumber = 0; // the block FDiskBytes belong to, 0: none
    TQUELDABuffer* FNextBuffer = nullptr;
    TQUELDABuffer* FPrevBuffer = nullptr;
};
