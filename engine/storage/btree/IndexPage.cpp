// One cached page of an index file.
#include "engine/storage/btree/IndexPage.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/IndexFile.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Offsets are fixed by hand: type at 0, key count at 1, left at 3, right at 7, compressed size at
// 11, ending at 13, which is QUELDAPageHeaderSize. The struct is not copied as a whole, because a
// compiler may pad it between its byte-sized and wider members.
void PackPageHeader(const TQUELDAPageHeader& h, std::uint8_t* out, std::size_t size)
{
    out[0] = h.PageType;
    rtl::PutLE<std::uint16_t>(out, size, 1, h.NumberOfKeys);
    rtl::PutLE<std::int32_t>(out, size, 3, h.LeftNumber);
    rtl::PutLE<std::int32_t>(out, size, 7, h.RightNumber);
    rtl::PutLE<std::uint16_t>(out, size, 11, h.CompressedSize);
}

// Must mirror PackPageHeader offset for offset. The values come out unchecked; Read tests the type
// and the key count before it uses them.
TQUELDAPageHeader UnpackPageHeader(const std::uint8_t* in, std::size_t size)
{
    TQUELDAPageHeader h;
    h.PageType = in[0];
    h.NumberOfKeys = rtl::GetLE<std::uint16_t>(in, size, 1);
    h.LeftNumber = rtl::GetLE<std::int32_t>(in, size, 3);
    h.RightNumber = rtl::GetLE<std::int32_t>(in, size, 7);
    h.CompressedSize = rtl::GetLE<std::uint16_t>(in, size, 11);
    return h;
}

} // namespace

// Every page is initialized before use, which empties it; its room stays
// for the entries a read or a key change puts in.
TQUELDAPage::TQUELDAPage(TQUELDAIndexFile& owner) : TQUELDABuffer(owner, owner.BufferSize()) {}

// The downcast holds because the constructor takes nothing but a TQUELDAIndexFile as owner.
TQUELDAIndexFile& TQUELDAPage::indexFile() const
{
    return static_cast<TQUELDAIndexFile&>(BufferedFile());
}

// Does not return, so the range checks below can go straight on to compute an address after
// calling it.
void TQUELDAPage::RaiseCorrupt() const
{
    GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, kvx::TableErrorContext(indexFile()));
}

// The argument must really be a TQUELDAPage, as the cast is not checked. The key format travels
// with the bytes, since every entry offset in this page is computed from it.
void TQUELDAPage::Copy(const TQUELDABuffer& toCopy)
{
    const auto& other = static_cast<const TQUELDAPage&>(toCopy);
    // Every byte is copied over: the size changes in place, nothing is
    // zero-filled first (a cursor copies its leaf at every step of a scan).
    ResizeKeeping(other.Size());
    TQUELDABuffer::Copy(toCopy);
    FHeader = other.FHeader;
    FFormat = other.FFormat;
    FCorrupt = other.FCorrupt;
}

// The copied entries keep the offsets they have in the other page, so Entry finds them without a
// translation. With 20-byte entries and entry 5 of 9, entries 4 to 6 are copied: 60 bytes at
// offset 60. The header still gives all 9 keys, so Entry's range check also lets through entries
// that were not copied; a caller must keep to the three.
void TQUELDAPage::CopyPosition(const TQUELDAPage& other, int entry)
{
    ResizeKeeping(other.Size());
    const std::uint32_t es = other.FFormat.EntrySize();
    const int from = std::max(entry - 1, 1);
    const int to = std::min<int>(entry + 1, other.FHeader.NumberOfKeys);
    // An empty page gives to = 0 and from = 1, so nothing is copied. The product is taken in 64
    // bits and held against the other page's real size, so the copy cannot run past its bytes.
    if (from <= to && static_cast<std::uint64_t>(to) * es <= other.Size()) {
        const std::size_t at = static_cast<std::size_t>(from - 1) * es;
        std::memcpy(BufferForRead() + at, other.Buffer() + at, static_cast<std::size_t>(to - from + 1) * es);
    }
    ForgetDiskBytes();
    SetNumber(other.Number());
    SetIsDirty(other.IsDirty());
    FHeader = other.FHeader;
    FFormat = other.FFormat;
    FCorrupt = other.FCorrupt;
}

// Has to run before Read or any entry access, because it loads the key format that sizes and
// places the entries.
void TQUELDAPage::Initialize(std::uint8_t definitionPos)
{
    // The page is sized anew below: its old bytes go without a zero-fill.
    DropBytesForInitialize();
    TQUELDABuffer::Initialize(definitionPos);
    FHeader = {};
    FFormat = {};
    FCorrupt = false;
    // Positions outside the index slots have no definition to read, so the format stays at its
    // defaults.
    if (definitionPos < QUELDAIndexSlots) {
        const TQUELDAIndexDefinition& d = indexFile().GetIndexDefinition(definitionPos);
        FFormat.KeySize = d.KeySize;
        FFormat.KeyUnique = d.KeyUnique;
        FFormat.CompressionType = d.KeyCompressionType;
        FFormat.NoKeyStatistics = d.NoKeyStatistics;
    }
    // Size zero goes with a key count of zero: for a page of keys the buffer is the key count
    // times the entry size.
    SetSize(0);
}

// Works in stages: decrypt if needed, check the header, size the buffer, unpack into it. FFormat
// must already describe the index, as it decides both the plausible key count and the entry
// layout.
void TQUELDAPage::Read(const void* readBuffer)
{
    if (!kvx::TakesFileForm(*this))
        return;
    TQUELDAIndexFile& file = indexFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    const std::uint32_t payload = file.BufferSize();
    // A plain table's page is unpacked from the bytes read; only an
    // encrypted one is decrypted into a copy first.
    std::vector<std::uint8_t> decrypted;
    const auto* bytes = static_cast<const std::uint8_t*>(readBuffer);
    if (file.Owner().Encrypted()) {
        decrypted = kvx::PlainBlock(file.Owner(), true, readBuffer, ioSize);
        bytes = decrypted.data();
    }
    const TQUELDAPageHeader header = UnpackPageHeader(bytes, ioSize);
    const std::uint8_t* packed = bytes + QUELDAPageHeaderSize;

    // Nothing read from disk is trusted: the type and the key count must
    // fit the page before any memory is sized from them.
    bool ok = header.PageType <= QUELDA_PAGEDATA;
    // Even the smallest packed entries must fit the payload. If the minimum were 6 bytes and the
    // payload 4000, 666 keys would pass (3996 bytes) and 667 would not. The 64-bit product cannot
    // wrap.
    if (ok && header.PageType != QUELDA_PAGEDATA && header.NumberOfKeys > 0)
        ok = static_cast<std::uint64_t>(header.NumberOfKeys) * kvx::MinimumPackedEntrySize(FFormat, header.PageType) <=
             payload;
    if (ok) {
        FHeader = header;
        if (header.PageType == QUELDA_PAGEDATA) {
            SetSize(payload);
            std::memcpy(BufferForRead(), packed, payload);
        } else {
            // Sized with zeros, which the unpacking expects.
            SetSize(header.NumberOfKeys * FFormat.EntrySize());
            ok = kvx::UnpackPageEntries(FFormat, header.PageType, header.NumberOfKeys, packed, payload,
                                        BufferForRead());
        }
    }
    // The page is emptied and flagged before the raise, since RaiseCorrupt does not come back. A
    // holder that keeps the page then finds no keys rather than half-unpacked entries.
    if (!ok) {
        FHeader = {};
        SetSize(0);
        FCorrupt = true;
        RaiseCorrupt();
    }
    FCorrupt = false;
    SetIsDirty(false);
}

// Lays the block out as header, body and tail. With a block of 4096 and a payload of 4000 that is
// 13, 4000 and 83 bytes. The page itself is not changed.
void TQUELDAPage::FileForm(void* writeBuffer) const
{
    TQUELDAIndexFile& file = indexFile();
    const std::uint32_t ioSize = file.IOBlockSize();
    const std::uint32_t payload = file.BufferSize();
    auto* out = static_cast<std::uint8_t*>(writeBuffer);
    // Each byte written once: the header's, the entries' (PackPageEntries
    // zeroes what they leave of the payload) and zeros for the rest.
    const std::uint32_t header = std::min<std::uint32_t>(QUELDAPageHeaderSize, ioSize);
    const std::uint32_t body = std::min<std::uint32_t>(payload, ioSize - header);
    std::memset(out, 0, header);
    PackPageHeader(FHeader, out, ioSize);
    std::uint8_t* packed = out + header;
    if (FHeader.PageType == QUELDA_PAGEDATA) {
        // A raw page may hold fewer bytes than the body takes; the remainder is zeroed so no old
        // content of the caller's buffer reaches the file.
        const std::uint32_t taken = std::min(Size(), body);
        std::memcpy(packed, Buffer(), taken);
        std::memset(packed + taken, 0, body - taken);
    } else if (FHeader.NumberOfKeys > 0) {
        std::size_t used = 0;
        if (!kvx::PackPageEntries(FFormat, FHeader.PageType, FHeader.NumberOfKeys, Buffer(), packed, body, used))
            RaiseCorrupt();
    } else {
        std::memset(packed, 0, body);
    }
    std::memset(packed + body, 0, ioSize - header - body);
    // Encryption comes last and covers the whole block, header included, which is why Read
    // decrypts before it looks at the header.
    if (file.Owner().Encrypted())
        file.Owner().Encrypt(out, ioSize);
}

// --- Entries ---------------------------------------------------------------------

std::uint8_t* TQUELDAPage::Entry(int keyCounter)
{
    // Positions run from 1 to the key count, so 0 and any position on an empty page raise. Entry 3
    // with 20-byte entries starts at byte 40.
    if (keyCounter < 1 || keyCounter > FHeader.NumberOfKeys)
        RaiseCorrupt();
    // A non-const page reaches its bytes through BufferForChange, the const overload through
    // Buffer. The pointer must not be kept across a resize.
    return BufferForChange() + static_cast<std::size_t>(keyCounter - 1) * FFormat.EntrySize();
}

const std::uint8_t* TQUELDAPage::Entry(int keyCounter) const
{
    if (keyCounter < 1 || keyCounter > FHeader.NumberOfKeys)
        RaiseCorrupt();
    return Buffer() + static_cast<std::size_t>(keyCounter - 1) * FFormat.EntrySize();
}

// Leaves the header's key count alone; callers change both together so that they agree.
void TQUELDAPage::ResizeEntries(std::uint32_t count)
{
    // Grown or shrunk in place: the entries kept stay where they are, new
    // room is zero (before, the page was copied out, zero-filled whole and
    // copied back on every key insert).
    ResizeKeeping(count * FFormat.EntrySize());
}

// The key stands first in its entry, so the entry's address is the key's. It points into the page,
// and an insert or delete can change what lies there.
const std::uint8_t* TQUELDAPage::GetKey(int keyCounter) const
{
    return Entry(keyCounter);
}

// With 5 keys and keyCounter 2, entries 3 to 5 move to 4 to 6, the new key becomes entry 3 and
// keyCounter returns 3. newKey must supply KeySize bytes from outside this page, whose entries are
// moved before it is read.
void TQUELDAPage::InsertKey(const void* newKey, int& keyCounter)
{
    const int n = FHeader.NumberOfKeys;
    // The key count is 16 bits wide, so one more than 0xFFFF would wrap to zero.
    if (keyCounter < 0 || keyCounter > n || n == 0xFFFF)
        RaiseCorrupt();
    const std::uint32_t es = FFormat.EntrySize();
    // Room is made before the address is taken, as growing may move the buffer.
    ResizeEntries(n + 1u);
    FHeader.NumberOfKeys = static_cast<std::uint16_t>(n + 1);
    std::uint8_t* at = BufferForChange() + static_cast<std::size_t>(keyCounter) * es;
    std::memmove(at + es, at, static_cast<std::size_t>(n - keyCounter) * es);
    // After the shift this slot still holds the bytes of the entry that stood here, so pointer,
    // counts, D and T are cleared.
    std::memset(at, 0, es);
    std::memcpy(at, newKey, FFormat.KeySize);
    ++keyCounter;
    SetIsDirty(true);
}

// Replaces the key bytes only: the pointer, the lower count, D, T and CompressedSize stay as they
// were.
void TQUELDAPage::UpdateKey(const void* newKey, int keyCounter)
{
    std::memcpy(Entry(keyCounter), newKey, FFormat.KeySize);
    SetIsDirty(true);
}

void TQUELDAPage::DeleteKey(int& keyCounter)
{
    const int n = FHeader.NumberOfKeys;
    // Entry also does the range check, so an empty page raises here before the count is lowered.
    std::uint8_t* at = Entry(keyCounter);
    const std::uint32_t es = FFormat.EntrySize();
    // The later entries close the gap before the array shrinks; the other way round would cut off
    // the last one. Deleting the last entry moves nothing.
    std::memmove(at, at + es, static_cast<std::size_t>(n - keyCounter) * es);
    FHeader.NumberOfKeys = static_cast<std::uint16_t>(n - 1);
    ResizeEntries(n - 1u);
    // Deleting entry 5 of 5 leaves keyCounter at 4, and deleting a sole entry leaves 0, which
    // InsertKey takes as the front.
    if (keyCounter > FHeader.NumberOfKeys)
        keyCounter = FHeader.NumberOfKeys;
    SetIsDirty(true);
}

// On a leaf the pointer is a data record's number, on an interior page the child page's number.
std::int32_t TQUELDAPage::GetRecordNumber(int keyCounter) const
{
    // An empty page answers 0 for any position, while a page with keys raises for one out of
    // range.
    if (FHeader.NumberOfKeys == 0)
        return 0;
    return rtl::GetLE<std::int32_t>(Entry(keyCounter), FFormat.EntrySize(), FFormat.PointerOffset());
}

void TQUELDAPage::SetRecordNumber(int keyCounter, std::int32_t value)
{
    if (FHeader.NumberOfKeys == 0)
        return;
    rtl::PutLE<std::int32_t>(Entry(keyCounter), FFormat.EntrySize(), FFormat.PointerOffset(), value);
    SetIsDirty(true);
}

std::int32_t TQUELDAPage::GetLowerKeyCount(int keyCounter) const
{
    // A leaf entry stands for exactly one key, so nothing is read and the position is not checked.
    if (IsLeaf())
        return 1;
    if (FHeader.NumberOfKeys == 0)
        return 0;
    return rtl::GetLE<std::int32_t>(Entry(keyCounter), FFormat.EntrySize(), FFormat.LowerCountOffset());
}

void TQUELDAPage::SetLowerKeyCount(int keyCounter, std::int32_t value)
{
    // Leaves and indexes without key statistics are passed over silently, so callers need not tell
    // them apart.
    if (!HasKeyStatistics() || FHeader.NumberOfKeys == 0)
        return;
    rtl::PutLE<std::int32_t>(Entry(keyCounter), FFormat.EntrySize(), FFormat.LowerCountOffset(), value);
    SetIsDirty(true);
}

void TQUELDAPage::IncLowerKeyCount(int keyCounter)
{
    if (HasKeyStatistics() && FHeader.NumberOfKeys > 0)
        SetLowerKeyCount(keyCounter, GetLowerKeyCount(keyCounter) + 1);
}

void TQUELDAPage::DecLowerKeyCount(int keyCounter)
{
    if (HasKeyStatistics() && FHeader.NumberOfKeys > 0)
        SetLowerKeyCount(keyCounter, GetLowerKeyCount(keyCounter) - 1);
}

// The total is 64 bits wide because a page of 32-bit counts can add up to more than 32 bits hold;
// CheckedKeyCount narrows it.
std::int64_t TQUELDAPage::SumLowerKeyCounts(int count) const
{
    // Every descent that counts adds up an interior page's counts: they
    // stand at one offset in entries of one size, read in one walk over
    // the entries rather than entry by entry through their checks.
    count = std::min(count, static_cast<int>(FHeader.NumberOfKeys));
    if (count <= 0)
        return 0;
    const std::size_t stride = FFormat.EntrySize();
    const std::size_t offset = FFormat.LowerCountOffset();
    const std::uint8_t* p = Buffer() + offset;
    std::int64_t sum = 0;
    // Each count is put together from its low byte up: 2C 01 00 00 gives 300. The bytes are
    // widened to unsigned first, since shifting a high byte by 24 could overflow a signed int.
    for (int k = 0; k < count; ++k, p += stride)
        sum += static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 |
                                         static_cast<std::uint32_t>(p[3]) << 24);
    return sum;
}

// With lower counts 10, 20 and 15, entry 3 has 30 keys before it and entry 1 has none. Adding this
// over the levels of a descent gives a key's place in the index.
std::int32_t TQUELDAPage::GetPageKeyCount(int keyCounter) const
{
    if (IsLeaf())
        return keyCounter - 1;
    return CheckedKeyCount(SumLowerKeyCounts(keyCounter - 1));
}

std::int32_t TQUELDAPage::TotalLowerKeyCount() const
{
    if (IsLeaf())
        return FHeader.NumberOfKeys;
    return CheckedKeyCount(SumLowerKeyCounts(FHeader.NumberOfKeys));
}

// Damaged counts can be negative as well as too large, so both ends are tested before narrowing.
std::int32_t TQUELDAPage::CheckedKeyCount(std::int64_t sum) const
{
    // Counts below a page never exceed what a table can hold; a sum beyond
    // that comes from damaged statistics.
    if (sum < 0 || sum > INT32_MAX)
        RaiseCorrupt();
    return static_cast<std::int32_t>(sum);
}

// Counts uncompressed entries: the key, a 4-byte pointer and, on interior pages with statistics, a
// 4-byte count. A payload of 4000 and 20-byte keys give 166 on a leaf and 142 on such an interior
// page.
std::int32_t TQUELDAPage::MaximumKeys() const
{
    const std::uint32_t payload = indexFile().BufferSize();
    return static_cast<std::int32_t>(payload / (FFormat.KeySize + (HasKeyStatistics() ? 8u : 4u)));
}

// InsertKey does not look at the payload, so a page may outgrow its block in memory; this tells
// when it has. For a compressed leaf the answer is only as good as CompressedSize.
bool TQUELDAPage::PageDataOverflowed() const
{
    if (IsLeaf() && FFormat.CompressionType != 0)
        return FHeader.CompressedSize > indexFile().BufferSize();
    return FHeader.NumberOfKeys > static_cast<std::uint16_t>(MaximumKeys());
}

void TQUELDAPage::AllocateBuffer()
{
    SetSize(indexFile().BufferSize());
}

// --- Header ------------------------------------------------------------------------

void TQUELDAPage::SetPageType(std::uint8_t value)
{
    // An unchanged value leaves the page untouched, so it is not marked for writing. The other
    // header setters follow the same pattern, with BeforeChange ahead of the assignment.
    if (FHeader.PageType != value) {
        BeforeChange();
        FHeader.PageType = value;
        SetIsDirty(true);
    }
}

void TQUELDAPage::SetLeftNumber(std::int32_t value)
{
    if (FHeader.LeftNumber != value) {
        BeforeChange();
        FHeader.LeftNumber = value;
        SetIsDirty(true);
    }
}

void TQUELDAPage::SetRightNumber(std::int32_t value)
{
    if (FHeader.RightNumber != value) {
        BeforeChange();
        FHeader.RightNumber = value;
        SetIsDirty(true);
    }
}

void TQUELDAPage::SetNumberOfKeys(std::uint16_t value)
{
    if (FHeader.NumberOfKeys != value) {
        BeforeChange();
        // The entries follow the count: going from 5 to 3 drops entries 4 and 5, and going up adds
        // zeroed ones.
        ResizeEntries(value);
        FHeader.NumberOfKeys = value;
        SetIsDirty(true);
    }
}

// --- Compression bookkeeping -------------------------------------------------------------

std::uint8_t TQUELDAPage::DuplicateCount(int keyCounter) const
{
    return Entry(keyCounter)[FFormat.DuplicateOffset()];
}

// Does not mark the page dirty itself; AdjustCompression and RebuildCompressionCounts do so once
// when they finish.
void TQUELDAPage::SetDuplicateCount(int keyCounter, std::uint8_t value)
{
    Entry(keyCounter)[FFormat.DuplicateOffset()] = value;
}

std::uint8_t TQUELDAPage::TrailingCount(int keyCounter) const
{
    return Entry(keyCounter)[FFormat.TrailingOffset()];
}

void TQUELDAPage::SetTrailingCount(int keyCounter, std::uint8_t value)
{
    Entry(keyCounter)[FFormat.TrailingOffset()] = value;
}

// Uses the D and T stored in the entry, so the result is right only after both are set.
std::uint32_t TQUELDAPage::EntrySizeOf(int keyCounter) const
{
    return kvx::PackedLeafEntrySize(FFormat, DuplicateCount(keyCounter), TrailingCount(keyCounter));
}

// Type 1 keeps D, type 2 keeps T and type 3 both. D measures a key against the one before it, so
// an insert or delete also changes the following entry, but none beyond it.
void TQUELDAPage::AdjustCompression(int keyCounter, bool inserting, bool countsOnly)
{
    BeforeChange();
    const std::uint8_t type = FFormat.CompressionType;
    if (!IsLeaf() || type == 0) {
        FHeader.CompressedSize = 0;
        return;
    }
    const int n = FHeader.NumberOfKeys;
    const int k = keyCounter;
    std::int32_t size = FHeader.CompressedSize;
    // The first entry has no predecessor and so shares nothing.
    auto prefix = [&](int a, int b) -> std::uint8_t {
        return a < 1 ? 0 : kvx::KeyDuplicateCount(FFormat, GetKey(a), GetKey(b));
    };
    // Takes the entry's stored D into account, so D must be set before T.
    auto trailing = [&](int e) { return kvx::KeyTrailingCount(FFormat, GetKey(e), DuplicateCount(e)); };
    if (inserting) {
        if (type != 2)
            SetDuplicateCount(k, prefix(k - 1, k));
        if (type != 1)
            SetTrailingCount(k, trailing(k));
        size += EntrySizeOf(k);
        // The follower's old size comes off before its counts change and its new size goes on
        // after. From 500 bytes, a 12-byte entry whose follower shrinks from 15 to 9 gives 506.
        if (type != 2 && k < n) {
            size -= EntrySizeOf(k + 1);
            SetDuplicateCount(k + 1, prefix(k, k + 1));
            if (type == 3)
                SetTrailingCount(k + 1, trailing(k + 1));
            size += EntrySizeOf(k + 1);
        }
    } else {
        size -= EntrySizeOf(k);
        if (type != 2 && k < n) {
            size -= EntrySizeOf(k + 1);
            // Entry k is still in the page here, so the follower is measured against k - 1, its
            // neighbour once k is gone. For k = 1 that gives 0.
            SetDuplicateCount(k + 1, prefix(k - 1, k + 1));
            if (type == 3)
                SetTrailingCount(k + 1, trailing(k + 1));
            size += EntrySizeOf(k + 1);
        }
    }
    if (!countsOnly)
        FHeader.CompressedSize = static_cast<std::uint16_t>(std::max(size, 0));
    SetIsDirty(true);
}

void TQUELDAPage::RebuildCompressionCounts()
{
    const std::uint8_t type = FFormat.CompressionType;
    const int n = FHeader.NumberOfKeys;
    if (!IsLeaf() || type == 0 || n == 0)
        return;
    BeforeChange();
    // Each key depends only on its own bytes and its predecessor's, so one pass is enough.
    for (int k = 1; k <= n; ++k) {
        if (type != 2)
            SetDuplicateCount(k, k == 1 ? 0 : kvx::KeyDuplicateCount(FFormat, GetKey(k - 1), GetKey(k)));
        if (type != 1)
            SetTrailingCount(k, kvx::KeyTrailingCount(FFormat, GetKey(k), DuplicateCount(k)));
    }
    SetIsDirty(true);
}

void TQUELDAPage::RecalcCompressedSize()
{
    BeforeChange();
    if (!IsLeaf() || FFormat.CompressionType == 0) {
        FHeader.CompressedSize = 0;
        return;
    }
    // Adds up the sizes from the stored D and T, so these must be current, for instance after
    // RebuildCompressionCounts.
    std::uint32_t size = 0;
    for (int k = 1; k <= FHeader.NumberOfKeys; ++k)
        size += EntrySizeOf(k);
    // Capped rather than cut to 16 bits: 70000 would wrap to 4464 and pass PageDataOverflowed as
    // fitting a payload of 8000.
    FHeader.CompressedSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 0xFFFF));
}
