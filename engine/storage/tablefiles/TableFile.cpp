// What the three table files have in common.
#include "engine/storage/tablefiles/TableFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <array>
#include <atomic>

// The header belongs to the derived file, whose members are not constructed yet at this point. The
// reference may be bound here but not read through.
TQUELDATableFile::TQUELDATableFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner,
                                   TQUELDAFileHeaderBase& header)
    : TQUELDABufferedFile(services, owner), FOwner(owner), FHeaderBase(header)
{
}

TQUELDATableFile::~TQUELDATableFile()
{
    // The cached buffers refer to the derived file: free them while it exists.
    FreeBuffers();
}

// Replaces the header in memory with the one in the file, so changes not yet written are lost.
// Decryption covers the whole image and has to come before unpacking.
void TQUELDATableFile::ReadHeader()
{
    std::array<std::uint8_t, QUELDAFileHeaderSize> image{};
    kvx::ReadAt(*this, 0, image.data(), static_cast<std::int32_t>(image.size()));
    if (HeaderEncrypted())
        FOwner.Decrypt(image.data(), static_cast<std::uint32_t>(image.size()));
    ++FHeaderReads;
    UnpackHeader(image.data());
    FHeaderBase.IsDirty = false;
}

// Returns false, with the stamp unchanged, when the header is clean and the write is not forced.
bool TQUELDATableFile::WriteHeader(bool forceHeader)
{
    if (!forceHeader && !FHeaderBase.IsDirty)
        return false;
    // The stamp moves before packing so that the file receives the new value, by which StampMoved
    // and CheckForChanges notice the write. BeforeHeaderWrite also has to run before PackHeader,
    // or header fields it sets would miss the image.
    FHeaderBase.UpdateStamp = kvx::NextStamp(FHeaderBase.UpdateStamp);
    BeforeHeaderWrite();
    std::array<std::uint8_t, QUELDAFileHeaderSize> image{};
    PackHeader(image.data());
    if (HeaderEncrypted())
        FOwner.Encrypt(image.data(), static_cast<std::uint32_t>(image.size()));
    kvx::WriteAt(*this, 0, image.data(), static_cast<std::int32_t>(image.size()));
    FOwner.SetWrittenTo(true);
    // Cleared only after the write: if WriteAt raises, the header stays dirty and a later call
    // tries again.
    FHeaderBase.IsDirty = false;
    return true;
}

// Changes the header in memory only; the file sees it at the next WriteHeader, which moves the
// stamp once more. Stamps are therefore compared for being different, not for their distance.
void TQUELDATableFile::UpdateHeaderStamp()
{
    FHeaderBase.UpdateStamp = kvx::NextStamp(FHeaderBase.UpdateStamp);
    FHeaderBase.IsDirty = true;
    FOwner.SetWrittenTo(true);
}

// A cheap test that reads just the first 4 bytes, the little-endian stamp, and leaves the header
// in memory alone. For an encrypted header it answers true without reading, so true means that the
// header may have changed.
bool TQUELDATableFile::StampMoved()
{
    if (HeaderEncrypted())
        return true;
    std::array<std::uint8_t, 4> stamp{};
    kvx::ReadAt(*this, 0, stamp.data(), static_cast<std::int32_t>(stamp.size()));
    return rtl::GetLE<std::int32_t>(stamp.data(), stamp.size(), 0) != FHeaderBase.UpdateStamp;
}

bool TQUELDATableFile::CheckForChanges()
{
    // Kept aside first, because ReadHeader overwrites it. Unlike StampMoved, this call leaves the
    // file's header in memory.
    const std::int32_t stamp = FHeaderBase.UpdateStamp;
    ReadHeader();
    return stamp != FHeaderBase.UpdateStamp;
}

void TQUELDATableFile::DefinitionsChanged()
{
    // One counter for every file of the process (the server's sessions run
    // in threads): a file opened anew never repeats an old version.
    static std::atomic<std::uint64_t> lastVersion{0};
    // fetch_add returns the value before the addition, so the first version is 1. Relaxed order is
    // enough, since the number only has to be unique and no other data is handed over with it.
    FDefinitionsVersion = lastVersion.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TQUELDATableFile::CheckFileCapacity()
{
    // Computed in 64 bits: a header of 25088 bytes and 1000 blocks of 4096 make 4121088 bytes. A
    // file of exactly the maximum size still passes.
    if (HeaderSize() + static_cast<std::int64_t>(IOBlocksUsed()) * IOBlockSize() > FOwner.EngineSettings().MaximumFileSize)
        GetEngineManager().RaiseError(QUELDA_TABLEFULL, kvx::TableErrorContext(*this));
}

std::uint32_t TQUELDATableFile::WriteRunBytes() const
{
    return FOwner.EngineSettings().WriteRunSize;
}

// Stores the same signature digest that CheckOpenedHeader later compares, so a file created here
// can be opened again by its owner. Nothing is written yet.
void TQUELDATableFile::StartNewHeader()
{
    FHeaderBase.VersionNum = QUELDATableVersion;
    FHeaderBase.FileSignature = FOwner.SignatureDigest();
    FHeaderBase.IsDirty = true;
}

void TQUELDATableFile::CheckOpenedHeader()
{
    kvx::CheckVersionAndSignature(*this, FHeaderBase.VersionNum, FHeaderBase.FileSignature, FOwner.SignatureDigest());
}

namespace kvx {

// Calling this changes the buffer: the first call after a read uses up the read flag and returns
// false. Later calls return true while the buffer is neither in use nor dirty, so ask once per
// decision.
bool TakesFileForm(TQUELDABuffer& buffer)
{
    if (buffer.ReadFlag()) {
        buffer.SetReadFlag(false);
        return false;
    }
    return buffer.UseCount() == 0 && !buffer.IsDirty();
}

std::vector<std::uint8_t> PlainBlock(TQUELDATableFileOwner& owner, bool encrypted, const void* readBuffer,
                                     std::uint32_t ioSize)
{
    const auto* bytes = static_cast<const std::uint8_t*>(readBuffer);
    // Decryption works in place, hence the copy: the read buffer keeps its bytes as they came from
    // the file. It must hold at least ioSize bytes.
    std::vector<std::uint8_t> plain(bytes, bytes + ioSize);
    if (encrypted)
        owner.Decrypt(plain.data(), ioSize);
    return plain;
}

// When checking, this raises and the text is dropped, so callers need no return of their own.
// Otherwise it notes that something was found and logs it, adding the suffix about the fix only
// when a repair is running.
void TRepairFindings::found(const std::string& text, const std::string& repairSuffix)
{
    if (checking())
        GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, TableErrorContext(file_));
    clean_ = false;
    LogRepair(cursor_, repairing() ? text + repairSuffix : text);
}

} // namespace kvx
