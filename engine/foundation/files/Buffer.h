// One cached block of a buffered file. The storage core's records, index
// pages and BLOB blocks derive from it and override how a block moves
// between the cache and its file form. Not thread-safe: the table layer
// serialises all calls for one table.
#pragma once

#include <cstddef>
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
    // Puts the block's file form out (FileForm); clears the write and dirty
    // flags.
    void Write(void* writeBuffer);
    // The block's file form as the buffer would write it now (encrypted
    // where the table is): each of the IOBlockSize bytes at `out` written,
    // the ones behind what the block holds as zeros.
    virtual void FileForm(void* out) const;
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
    // Marking the buffer dirty after a change it was not told of first
    // (BeforeChange) keeps no disk bytes: the journal reads them back.
    void SetIsDirty(bool v)
    {
        FIsDirty = v;
        if (v)
            FHoldsDiskForm = false;
    }
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool v) { FWriteFlag = v; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool v) { FReadFlag = v; }
    std::uint16_t UseCount() const { return FUseCount; }
    std::uint32_t Number() const { return FNumber; }
    void SetNumber(std::uint32_t v)
    {
        if (v != FNumber) {
            FDiskBytesNumber = 0;
            FHoldsDiskForm = false;
        }
        FNumber = v;
    }
    const unsigned char* Buffer() const { return FBuffer.data(); }
    // The bytes for a change (BeforeChange runs first). Every change of a
    // cached block's bytes goes through here or through a setter of the
    // block's class, which calls BeforeChange itself.
    unsigned char* BufferForChange()
    {
        BeforeChange();
        return FBuffer.data();
    }
    std::uint32_t Size() const { return FSize; }
    // Heap bytes the buffer holds: its bytes and the kept disk bytes.
    std::size_t MemoryBytes() const { return FBuffer.capacity() + FDiskBytes.capacity(); }
    void SetSize(std::uint32_t v);
    // The size changed in place: the first bytes up to the smaller size
    // stay, bytes past the old size are zero (no copy out and back).
    void ResizeKeeping(std::uint32_t v);
    // The block's bytes as the file holds them (its file form, encrypted
    // where the table is), for the journal, which takes the old bytes of a
    // changed block from here instead of reading them back. They are kept
    // when a clean buffer that holds what its file holds (read whole, or
    // written) is first changed: its file form then is the file's bytes.
    // A block only read keeps no copy. nullptr when not known.
    const unsigned char* DiskBytes(std::uint32_t count) const
    {
        return FDiskBytesNumber != 0 && FDiskBytesNumber == FNumber && FDiskBytes.size() == count ? FDiskBytes.data()
                                                                                                  : nullptr;
    }
    // Called before the buffer's bytes or header change: a clean buffer
    // that holds its block's file bytes keeps them (its file form) first,
    // where the file keeps disk bytes for its journal; after it the buffer
    // no longer holds them.
    void BeforeChange()
    {
        if (FHoldsDiskForm)
            KeepDiskForm();
    }
    // The buffer's bytes are the block's bytes in the file: `bytes` (the
    // file form) were just read whole into it or written from it.
    void HoldsDiskForm(const unsigned char* bytes, std::uint32_t count);
    // Keeps a copy of the block's bytes in the file (a read of a block whose
    // file form need not repeat them, TQUELDABufferedFile::FileFormRepeatsRead).
    void KeepDiskBytes(const unsigned char* bytes, std::uint32_t count);
    bool HoldsDiskForm() const { return FHoldsDiskForm; }
    // What the file holds of the block is no longer known (written over,
    // cut, a failed write): the kept bytes go, and the buffer's bytes are no
    // longer taken for the file's.
    void ForgetDiskBytes()
    {
        FDiskBytesNumber = 0;
        FHoldsDiskForm = false;
    }
    TQUELDABuffer* NextBuffer() const { return FNextBuffer; }
    TQUELDABuffer* PrevBuffer() const { return FPrevBuffer; }

protected:
    // Drops the bytes for an Initialize that sizes the buffer anew (an index
    // page): what is dropped right after is not zeroed first. The bytes are
    // no longer the file's, as after Initialize.
    void DropBytesForInitialize()
    {
        FBuffer.clear();
        FSize = 0;
    }
    // A buffer without bytes yet, with room for `reserve` of them, for a
    // class that sizes its bytes itself (an index page: Initialize empties
    // it, a read sizes it to its entries): nothing is zero-filled that the
    // first resize would zero again.
    TQUELDABuffer(TQUELDABufferedFile& owner, std::uint32_t reserve);
    // Bytes that move between the buffer and one block of the file form.
    std::uint32_t TransferSize() const;
    // The bytes for the block's read from its file form (no BeforeChange:
    // the file's bytes come in).
    unsigned char* BufferForRead() { return FBuffer.data(); }

private:
    friend class TQUELDABufferedFile;
    TQUELDABufferedFile& FBufferedFile;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    bool FVictim = false; // chosen to leave the cache (AdjustBuffers)
    bool FReadFills = false; // Initialize runs for a block read (InitializeForRead)
    // The bytes are the zeros the buffer was made with (NewBuffer, until its
    // first Initialize): Initialize need not zero them again.
    bool FFreshBytes = false;
    bool FHoldsDiskForm = false; // the bytes are the block's in the file (HoldsDiskForm)
    std::uint16_t FUseCount = 0;
    std::uint32_t FNumber = 0;
    std::vector<unsigned char> FBuffer;
    std::uint32_t FSize = 0;
    std::vector<unsigned char> FDiskBytes;
    std::uint32_t FDiskBytesNumber = 0; // the block FDiskBytes belong to, 0: none
#ifndef NDEBUG
    // The file's bytes as read or written, to check the file form that
    // KeepDiskForm takes against (builds with assertions only).
    std::vector<unsigned char> FCheckBytes;
#endif

    void KeepDiskForm();
    TQUELDABuffer* FNextBuffer = nullptr;
    TQUELDABuffer* FPrevBuffer = nullptr;
};
