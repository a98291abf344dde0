// What the data, index and BLOB files of a table have in common: the owner,
// the 512-byte file header that every one of them begins with (update
// stamp, version, signature, dirty flag), its reading and writing under the
// file's section (encrypted when the table is, except the data header), and
// the stamp that change detection compares.
#pragma once

#include "engine/foundation/files/BufferedFile.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "engine/storage/tablefiles/TableFileOwner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t QUELDAFileHeaderSize = 512;

class TQUELDATableFile : public TQUELDABufferedFile {
public:
    // `header` is the derived file's header; it is not touched here before
    // the derived file is constructed.
    TQUELDATableFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner, TQUELDAFileHeaderBase& header);
    ~TQUELDATableFile() override;

    TQUELDATableFileOwner& Owner() const { return FOwner; }
    // The table's name as used in messages.
    std::string ProperFileName() const override { return TableName(); }

    // Reads the header at offset 0 (decrypted when the table is) and clears
    // its dirty flag. 9217 when the file is shorter.
    void ReadHeader() override;
    // When forced or dirty: stamp + 1, the header written at 0 (an encrypted
    // copy when the table is), the table marked written to; true.
    bool WriteHeader(bool forceHeader) override;
    void UpdateHeaderStamp() override;
    // Re-reads the header; true when its stamp moved.
    bool CheckForChanges() override;
    // Reads only the stamp on the disk (no lock needed, nothing changes in
    // memory): true when it differs from the header's, or when an encrypted
    // header cannot be peeked at.
    bool StampMoved();
    bool HeaderDirty() const override { return FHeaderBase.IsDirty; }
    // 9479 when the file would grow past the engine's maximum file size.
    void CheckFileCapacity() override;
    // The engine's WriteRunSize.
    std::uint32_t WriteRunBytes() const override;
    // Moves whenever the file's field or index definitions may have changed
    // (read, set, repaired, opened, closed): a number no other file had, so
    // what a cursor built from the definitions stays valid while it is equal.
    std::uint64_t DefinitionsVersion() const { return FDefinitionsVersion; }
    // Moves at every read of the header from the file: with the version
    // above it tells whether the header in memory is still the one a check
    // looked at.
    std::uint64_t HeaderReads() const { return FHeaderReads; }

protected:
    virtual void PackHeader(std::uint8_t* image) const = 0;
    virtual void UnpackHeader(const std::uint8_t* image) = 0;
    // The data header is never encrypted; the other two follow the table.
    virtual bool HeaderEncrypted() const { return FOwner.Encrypted(); }
    // Called before a header write packs the header.
    virtual void BeforeHeaderWrite() {}

    // A new file's header: version 6, the engine's signature, dirty.
    void StartNewHeader();
    // 12035 / 12036 unless the header read is of version 6 and signed by
    // this engine or with the default signature.
    void CheckOpenedHeader();
    void MarkHeaderDirty() { FHeaderBase.IsDirty = true; }
    void DefinitionsChanged();

private:
    TQUELDATableFileOwner& FOwner;
    TQUELDAFileHeaderBase& FHeaderBase;
    std::uint64_t FDefinitionsVersion = 0;
    std::uint64_t FHeaderReads = 0;
};

namespace kvx {

// The start of a buffer's Read slot: false when the buffer keeps its
// contents (in use, dirty, or just filled by a read-ahead, whose flag is
// then cleared).
bool TakesFileForm(TQUELDABuffer& buffer);
// A copy of one block's file form, decrypted when the table is encrypted.
std::vector<std::uint8_t> PlainBlock(TQUELDATableFileOwner& owner, bool encrypted, const void* readBuffer,
                                     std::uint32_t ioSize);

// Findings of a header check or repair: the check raises 8961 at the first
// one; verify and repair write every one to the cursor's repair log (the
// repair with its suffix).
class TRepairFindings {
public:
    enum TMode { Check, Verify, Repair };
    TRepairFindings(const TQUELDABufferedFile& file, TQUELDABufferCursor* cursor, TMode mode)
        : file_(file), cursor_(cursor), mode_(mode)
    {
    }
    bool checking() const { return mode_ == Check; }
    bool repairing() const { return mode_ == Repair; }
    void found(const std::string& text, const std::string& repairSuffix = ", error fixed");
    bool clean() const { return clean_; }

private:
    const TQUELDABufferedFile& file_;
    TQUELDABufferCursor* cursor_;
    TMode mode_;
    bool clean_ = true;
};

} // namespace kvx
