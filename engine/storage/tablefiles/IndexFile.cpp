// The index file of a table: open, create, header, definition slots and the
// free-page chain.
#include "engine/storage/tablefiles/IndexFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {
// Manages a table's index file: a header with page counters and root pages, an area of 32
// definition slots behind it, and the pages of the index trees. Opening reads the header first,
// because its IndexCount decides which slots are unpacked. Changes are made in memory and marked
// dirty separately for header and definitions; WriteIndexDefinitions then saves the definitions.
// New pages come from a chain of released pages or, when that is empty, from the end of the file.
constexpr std::size_t kIndexHeader = QUELDAIndexHeaderSize;
// 32 slots of 768 bytes make 24,576 bytes, read as one block and usually written as one.
constexpr std::size_t DefinitionAreaSize = QUELDAIndexSlots * QUELDAIndexDefinitionSize;
// Bounds the recursion in ReleaseTree, so child numbers that form a loop in a damaged file end in
// an error instead of running without end.
constexpr int IndexFileMaxTreeDepth = 64;

// Every definition slot back to an empty one. A table has few indexes: a
// slot that is empty already is compared, not replaced (a new array of 32
// definitions moved in costs more than the files' creation around it).
void ClearIndexDefinitionSlots(std::array<TQUELDAIndexDefinition, QUELDAIndexSlots>& slots)
{
    static const TQUELDAIndexDefinition empty{};
    for (TQUELDAIndexDefinition& slot : slots)
        if (!(slot == empty))
            slot = TQUELDAIndexDefinition{};
}
} // namespace

void PackIndexHeader(const TQUELDAIndexHeader& h, std::uint8_t* image)
{
    kvx::PackFileHeaderBase(h, image, kIndexHeader);
    rtl::PutLE<std::int32_t>(image, kIndexHeader, 25, h.NextFreePage);
    rtl::PutLE<std::int32_t>(image, kIndexHeader, 29, h.NextEndingPage);
    image[33] = h.IndexCount;
    // Two arrays of 32 four-byte page numbers follow each other: slot 31 has its root at byte 158
    // and its data root at 286, so the dirty flag comes at 290.
    for (std::size_t p = 0; p < QUELDAIndexSlots; ++p) {
        rtl::PutLE<std::int32_t>(image, kIndexHeader, 34 + 4 * p, h.RootPages[p]);
        rtl::PutLE<std::int32_t>(image, kIndexHeader, 162 + 4 * p, h.DataRootPages[p]);
    }
    image[290] = h.IsDirty ? 1 : 0;
}

TQUELDAIndexHeader UnpackIndexHeader(const std::uint8_t* image)
{
    TQUELDAIndexHeader h;
    kvx::UnpackFileHeaderBase(image, kIndexHeader, h);
    h.NextFreePage = rtl::GetLE<std::int32_t>(image, kIndexHeader, 25);
    h.NextEndingPage = rtl::GetLE<std::int32_t>(image, kIndexHeader, 29);
    h.IndexCount = image[33];
    for (std::size_t p = 0; p < QUELDAIndexSlots; ++p) {
        h.RootPages[p] = rtl::GetLE<std::int32_t>(image, kIndexHeader, 34 + 4 * p);
        h.DataRootPages[p] = rtl::GetLE<std::int32_t>(image, kIndexHeader, 162 + 4 * p);
    }
    h.IsDirty = image[290] != 0;
    return h;
}

// The base constructor runs before FHeader is constructed, so it may bind a reference to it but
// must not read from it.
TQUELDAIndexFile::TQUELDAIndexFile(TQUELDAFileServices& services, TQUELDATableFileOwner& owner)
    : TQUELDATableFile(services, owner, FHeader)
{
}

// --- Open, create, close ------------------------------------------------------------

void TQUELDAIndexFile::OpenFile()
{
    TQUELDATableFile::OpenFile();
    // An existing file may hold old bytes in its definition area, so the shortcut for new files in
    // WriteIndexDefinitions must not apply.
    FDefinitionAreaUnwritten = false;
    FHeader = {};
    // ReadIndexDefinitions fills only the slots in use, so definitions from an earlier open would
    // otherwise remain in the others.
    ClearIndexDefinitionSlots(FIndexDefinitions);
    DefinitionsChanged();
    ReadHeader();
    CheckOpenedHeader();
    // Secondary indexes occupy slots 1 to 30. A larger count would run into the full-text slot 31
    // or beyond the array, so it is refused before the count selects any slots.
    if (FHeader.IndexCount > QUELDAMaxSecondaryIndexes)
        GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, kvx::TableErrorContext(*this));
    ReadIndexDefinitions();
    InitializeBuffers();
}

// The slots are emptied before the base closes the file, so definition changes have to be saved
// with WriteIndexDefinitions beforehand.
void TQUELDAIndexFile::CloseFile()
{
    ClearIndexDefinitionSlots(FIndexDefinitions);
    DefinitionsChanged();
    TQUELDATableFile::CloseFile();
}

void TQUELDAIndexFile::CreateFile()
{
    TQUELDATableFile::CreateFile();
    FHeader = {};
    ClearIndexDefinitionSlots(FIndexDefinitions);
    DefinitionsChanged();
    StartNewHeader();
    // Page numbers start at 1, which leaves 0 free to mean no page in the root lists and the free
    // chain.
    FHeader.NextEndingPage = 1;
    FDefinitionAreaUnwritten = true;
}

// --- Cache geometry ---------------------------------------------------------------------

std::unique_ptr<TQUELDABuffer> TQUELDAIndexFile::NewCacheBuffer()
{
    // Each cache buffer of this file is a page; the cast in GetPage depends on that.
    return std::make_unique<TQUELDAPage>(*this);
}

void TQUELDAIndexFile::RaiseFileCorrupt()
{
    GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, kvx::TableErrorContext(*this));
}

// NextEndingPage is the number the next new page will get. After the first block of a new file it
// goes from 1 to 2, and IOBlocksUsed from 0 to 1.
void TQUELDAIndexFile::CountNewBlock()
{
    ++FHeader.NextEndingPage;
    MarkHeaderDirty();
}

std::int32_t TQUELDAIndexFile::CacheBufferLimit()
{
    const TQUELDAEngineSettings& s = Owner().EngineSettings();
    return QUELDACacheBufferLimit(s.MaxIndexBufferSize, s.MaxIndexBufferCount,
                                  static_cast<std::int32_t>(BufferSize()));
}

// Converts the memory allowance into pages, but never goes below the normal cache limit. With
// 1,000,000 bytes and 4,000-byte buffers the result is 250, or 300 if the cache limit is 300.
std::int32_t TQUELDAIndexFile::TransactionBufferLimit()
{
    const std::int64_t memory = Owner().EngineSettings().TransactionIndexMemory;
    // BufferSize can be 0 when no usable page size is set; the lower bound of 1 prevents a
    // division by zero.
    const std::int64_t pages = memory / std::max<std::int64_t>(BufferSize(), 1);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(pages, CacheBufferLimit(), std::numeric_limits<std::int32_t>::max()));
}

// A negative page size becomes 0 before the cast, which would otherwise turn it into a huge
// unsigned number.
std::uint32_t TQUELDAIndexFile::IOBlockSize() const
{
    return static_cast<std::uint32_t>(std::max(Owner().IndexPageSize(), 0));
}

std::uint32_t TQUELDAIndexFile::BufferSize() const
{
    const std::uint32_t io = IOBlockSize();
    // The page header is not part of the buffer. The comparison keeps the unsigned subtraction
    // from wrapping when the page size is no larger than that header.
    return io > QUELDAPageHeaderSize ? io - QUELDAPageHeaderSize : 0;
}

std::uint32_t TQUELDAIndexFile::IOBlocksUsed() const
{
    return FHeader.NextEndingPage > 0 ? static_cast<std::uint32_t>(FHeader.NextEndingPage - 1) : 0;
}

// --- Header ----------------------------------------------------------------------------------

void TQUELDAIndexFile::ClearHeader()
{
    // With both root lists and the free chain reset, page numbering starts again at 1 and no index
    // has a tree. The definition slots are not changed here.
    TQUELDATableFile::ClearHeader();
    FHeader.VersionNum = QUELDATableVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    FHeader.RootPages = {};
    FHeader.DataRootPages = {};
    MarkHeaderDirty();
}

// --- Definitions ------------------------------------------------------------------------------

const TQUELDAIndexDefinition& TQUELDAIndexFile::GetIndexDefinition(std::uint8_t indexPos) const
{
    return FIndexDefinitions.at(indexPos);
}

// The change notice is given when the reference is handed out, not when it is written through, and
// FIndexesAreDirty is not set. An edit made this way is saved only if something else sets that
// flag or WriteIndexDefinitions is forced.
TQUELDAIndexDefinition& TQUELDAIndexFile::MutableIndexDefinition(std::uint8_t indexPos)
{
    DefinitionsChanged();
    return FIndexDefinitions.at(indexPos);
}

// Copies the key layout and options and cuts the name to 60 characters. The foreign-key members
// and RemoveIndex keep the slot's own values. The dirty flag is left to the callers, which set it
// together with their header changes.
void TQUELDAIndexFile::CopyDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& b)
{
    // A position outside the 32 slots throws here, before anything has changed.
    TQUELDAIndexDefinition& d = FIndexDefinitions.at(indexPos);
    DefinitionsChanged();
    d.IndexName = b.IndexName.substr(0, QUELDAMaxNameLength);
    d.KeySize = b.KeySize;
    d.KeyDescending = b.KeyDescending;
    d.KeyCaseInsensitive = b.KeyCaseInsensitive;
    d.KeyUnique = b.KeyUnique;
    d.KeyCompressionType = b.KeyCompressionType;
    d.NoKeyStatistics = b.NoKeyStatistics;
    d.KeyFieldCount = b.KeyFieldCount;
    d.KeyFields = b.KeyFields;
    d.KeyDescendingFields = b.KeyDescendingFields;
    d.IndexChanged = false;
}

void TQUELDAIndexFile::SetIndexDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& buffer)
{
    CopyDefinition(indexPos, buffer);
    // A root of 0 means the index has no tree, so the new definition is not paired with keys built
    // under the old one.
    FHeader.RootPages.at(indexPos) = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
}

// Replaces only the name and the key-field lists. KeySize, the options and the root page stay, so
// the existing tree remains in use and its keys must still fit the new field numbers.
void TQUELDAIndexFile::UpdateIndexDefinition(std::uint8_t indexPos, const TQUELDAIndexDefinition& buffer)
{
    TQUELDAIndexDefinition& d = FIndexDefinitions.at(indexPos);
    DefinitionsChanged();
    d.IndexName = buffer.IndexName.substr(0, QUELDAMaxNameLength);
    d.KeyFields = buffer.KeyFields;
    d.KeyDescendingFields = buffer.KeyDescendingFields;
    FIndexesAreDirty = true;
}

// Both add methods call this before they change anything. The whole list is scanned, so zeros are
// skipped rather than taken as its end, and a number without a field definition is not rejected
// here.
void TQUELDAIndexFile::CheckNewKeyFields(const TQUELDAIndexDefinition& def, const std::string& indexName)
{
    if (def.KeyFieldCount > QUELDAMaxKeyFields)
        GetEngineManager().RaiseError(QUELDA_INDEXLIMIT, kvx::TableErrorContext(*this));
    for (std::uint16_t fieldNum : def.KeyFields) {
        if (fieldNum == 0)
            continue;
        const TQUELDAFieldDefinition* field = Owner().FieldDefinitionByNumber(fieldNum);
        if (field && field->DataType == QUELDA_TYPE_BLOB)
            GetEngineManager().RaiseError(
                QUELDA_SEARCHCOLREQD,
                kvx::TableErrorContext(*this, {.FieldName = field->FieldName, .IndexName = indexName}));
    }
}

void TQUELDAIndexFile::AddPrimaryIndex(const TQUELDAIndexDefinition& newIndexDefinition)
{
    const TQUELDAIndexDefinition& current = FIndexDefinitions[QUELDAPrimaryIndexPos];
    // A KeySize of 0 marks an empty slot. An empty slot or the automatic index may be replaced;
    // another primary index has to be deleted first.
    if (current.KeySize != 0 && !IsAutoPrimaryIndex(current))
        GetEngineManager().RaiseError(QUELDA_PRIMARYKEYREDEFINE,
                                      kvx::TableErrorContext(*this, {.IndexName = "Primary"}));
    // Must stay ahead of ReleaseTree: a rejected definition then leaves the current tree and its
    // root intact.
    CheckNewKeyFields(newIndexDefinition, "Primary");
    // The automatic index's pages go back to the free chain.
    if (FHeader.RootPages[QUELDAPrimaryIndexPos] > 0)
        ReleaseTree(FHeader.RootPages[QUELDAPrimaryIndexPos], 0);
    // Works on a copy because the name and uniqueness are forced here: a primary index has no name
    // and is unique whatever the caller passed.
    TQUELDAIndexDefinition def = newIndexDefinition;
    def.IndexName.clear();
    def.KeyUnique = true;
    CopyDefinition(QUELDAPrimaryIndexPos, def);
    // The old root is now on the free chain, so keeping its number would let the same page serve
    // as a tree and as free space.
    FHeader.RootPages[QUELDAPrimaryIndexPos] = 0;
    FHeader.DataRootPages[QUELDAPrimaryIndexPos] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
}

// All checks come before the count is raised, so a refused definition leaves the file's state
// unchanged. Secondary slots are filled without gaps: with two indexes present, the new one goes
// to slot 3.
void TQUELDAIndexFile::AddSecondaryIndex(const TQUELDAIndexDefinition& newIndexDefinition)
{
    const std::string& name = newIndexDefinition.IndexName;
    if (FHeader.IndexCount >= QUELDAMaxSecondaryIndexes || newIndexDefinition.KeyFieldCount > QUELDAMaxKeyFields)
        GetEngineManager().RaiseError(QUELDA_INDEXLIMIT, kvx::TableErrorContext(*this, {.IndexName = name}));
    if (name.empty())
        GetEngineManager().RaiseError(QUELDA_INDEXNAMEREQUIRED, kvx::TableErrorContext(*this));
    if (!kvx::HasValidNameStart(name))
        GetEngineManager().RaiseError(QUELDA_INVALIDINDEXNAME, kvx::TableErrorContext(*this, {.IndexName = name}));
    // Blanks at either end are ignored in the comparison, so a name cannot be added again merely
    // with padding. The stored name itself is not trimmed.
    for (std::uint8_t p = 1; p <= FHeader.IndexCount; ++p)
        if (rtl::SameText(kvx::TrimBlanks(FIndexDefinitions[p].IndexName), kvx::TrimBlanks(name)))
            GetEngineManager().RaiseError(QUELDA_INDEXEXISTS, kvx::TableErrorContext(*this, {.IndexName = name}));
    CheckNewKeyFields(newIndexDefinition, name);
    // Raised first because the new count is also the position of the new slot.
    ++FHeader.IndexCount;
    CopyDefinition(FHeader.IndexCount, newIndexDefinition);
    FHeader.RootPages[FHeader.IndexCount] = 0;
    FHeader.DataRootPages[FHeader.IndexCount] = 0;
    MarkHeaderDirty();
    FIndexesAreDirty = true;
}

void TQUELDAIndexFile::DeleteIndex(std::uint8_t indexPos, bool adjustIndexDefinitions)
{
    DefinitionsChanged();
    if (adjustIndexDefinitions && indexPos >= 1 && indexPos <= QUELDAMaxSecondaryIndexes) {
        // Moves the later slots down with their roots, so each definition keeps its tree. Deleting
        // slot 2 of 5 puts 3, 4 and 5 at 2, 3 and 4, so positions remembered by a caller above the
        // deleted one are no longer valid. The loop ends at slot 30, which keeps the full-text
        // slot in place.
        for (std::uint8_t p = indexPos; p < QUELDAMaxSecondaryIndexes; ++p) {
            FIndexDefinitions[p] = FIndexDefinitions[p + 1];
            FHeader.RootPages[p] = FHeader.RootPages[p + 1];
            FHeader.DataRootPages[p] = FHeader.DataRootPages[p + 1];
        }
        FIndexDefinitions[QUELDAMaxSecondaryIndexes] = {};
        FHeader.RootPages[QUELDAMaxSecondaryIndexes] = 0;
        FHeader.DataRootPages[QUELDAMaxSecondaryIndexes] = 0;
        if (FHeader.IndexCount > 0)
            --FHeader.IndexCount;
    } else if (!(indexPos == QUELDAPrimaryIndexPos && AutoPrimaryIndex())) {
        // Without the shift only the root is dropped; a secondary or full-text definition and
        // IndexCount stay. An automatic primary index does not get here and keeps its root.
        FHeader.RootPages.at(indexPos) = 0;
        // The table falls back to the automatic record ID index, so slot 0 is not left empty.
        if (indexPos == QUELDAPrimaryIndexPos)
            FIndexDefinitions[QUELDAPrimaryIndexPos] = MakeAutoPrimaryIndex();
    }
    MarkHeaderDirty();
    FIndexesAreDirty = true;
}

bool TQUELDAIndexFile::IndexExists(const std::string& newName) const
{
    // Slot 0 is included, so an empty name matches a primary index, whose name is normally empty.
    // The full-text slot is not searched.
    for (std::uint8_t p = 0; p <= FHeader.IndexCount && p < QUELDAIndexSlots; ++p)
        if (rtl::SameText(FIndexDefinitions[p].IndexName, newName))
            return true;
    return false;
}

bool TQUELDAIndexFile::ReadIndexDefinitions()
{
    // Read whole (a short read raises), so not zero-filled first.
    const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(DefinitionAreaSize);
    kvx::ReadAt(*this, kIndexHeader, area.get(), static_cast<std::int32_t>(DefinitionAreaSize));
    // The area is enciphered as one block, so it has to be deciphered whole before a single slot
    // can be unpacked.
    if (Owner().Encrypted())
        Owner().Decrypt(area.get(), static_cast<std::uint32_t>(DefinitionAreaSize));
    DefinitionsChanged();
    // Slots above IndexCount are skipped and keep their present contents, so the header must be
    // current and unused slots already cleared. The full-text slot is read regardless of the
    // count.
    for (std::size_t p = 0; p < QUELDAIndexSlots; ++p) {
        if (p <= FHeader.IndexCount || p == QUELDAFullTextIndexPos)
            UnpackIndexDefinition(area.get() + p * QUELDAIndexDefinitionSize, FIndexDefinitions[p]);
    }
    FIndexesAreDirty = false;
    return true;
}

// Returns false only when there was nothing to write. Encoding takes place in a separate buffer,
// so the definitions in memory stay readable when the file is encrypted.
bool TQUELDAIndexFile::WriteIndexDefinitions(bool force)
{
    if (!force && !FIndexesAreDirty)
        return false;
    // A new file's area reads as zeros already: the slots in use (the
    // primary and secondary indexes, the full-text slot) are written alone,
    // the same bytes as the whole area. An encrypted area is enciphered
    // whole.
    if (FDefinitionAreaUnwritten && !Owner().Encrypted()) {
        // With IndexCount 3 this gives 4 slots, 0 to 3, or 3,072 bytes. The cap of 31 keeps the
        // full-text slot out of this run, as it is written separately below.
        const std::size_t inUse = std::min<std::size_t>(std::size_t{FHeader.IndexCount} + 1, QUELDAFullTextIndexPos);
        std::vector<std::uint8_t> slots(inUse * QUELDAIndexDefinitionSize, 0);
        for (std::size_t p = 0; p < inUse; ++p)
            PackIndexDefinition(FIndexDefinitions[p], slots.data() + p * QUELDAIndexDefinitionSize);
        kvx::WriteAt(*this, kIndexHeader, slots.data(), static_cast<std::int32_t>(slots.size()));
        slots.assign(QUELDAIndexDefinitionSize, 0);
        PackIndexDefinition(FIndexDefinitions[QUELDAFullTextIndexPos], slots.data());
        kvx::WriteAt(*this, kIndexHeader + QUELDAFullTextIndexPos * QUELDAIndexDefinitionSize, slots.data(),
                     static_cast<std::int32_t>(QUELDAIndexDefinitionSize));
        if (Owner().ForceBufferFlush())
            Sync();
        // The flags are cleared only after the writes, so if one raises, the definitions still
        // count as unsaved and can be written again.
        FDefinitionAreaUnwritten = false;
        FIndexesAreDirty = false;
        return true;
    }
    std::vector<std::uint8_t> area(DefinitionAreaSize, 0);
    // Slots not in use stay zero in the image, which wipes definitions of deleted indexes from the
    // file.
    for (std::size_t p = 0; p < QUELDAIndexSlots; ++p) {
        if (p <= FHeader.IndexCount || p == QUELDAFullTextIndexPos)
            PackIndexDefinition(FIndexDefinitions[p], area.data() + p * QUELDAIndexDefinitionSize);
    }
    if (Owner().Encrypted())
        Owner().Encrypt(area.data(), static_cast<std::uint32_t>(area.size()));
    kvx::WriteAt(*this, kIndexHeader, area.data(), static_cast<std::int32_t>(area.size()));
    if (Owner().ForceBufferFlush())
        Sync();
    FDefinitionAreaUnwritten = false;
    FIndexesAreDirty = false;
    return true;
}

// --- Header fields ------------------------------------------------------------------------------

void TQUELDAIndexFile::SetRootPageNumber(std::uint8_t indexPos, std::int32_t value)
{
    // The header is marked dirty only on a real change, so setting the same value again causes no
    // header write. The checked access comes first, which makes the unchecked one after it valid.
    if (FHeader.RootPages.at(indexPos) != value) {
        FHeader.RootPages[indexPos] = value;
        MarkHeaderDirty();
    }
}

void TQUELDAIndexFile::SetDataRootPageNumber(std::uint8_t indexPos, std::int32_t value)
{
    if (FHeader.DataRootPages.at(indexPos) != value) {
        FHeader.DataRootPages[indexPos] = value;
        MarkHeaderDirty();
    }
}

// Tells which page AllocatePage would take next, without reserving it: the head of the free chain,
// or the next new number when the chain is empty.
std::int32_t TQUELDAIndexFile::GetNextFreePageNumber() const
{
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TQUELDAIndexFile::SetNextFreePageNumber(std::int32_t value)
{
    if (FHeader.NextFreePage != value) {
        FHeader.NextFreePage = value;
        MarkHeaderDirty();
    }
}

void TQUELDAIndexFile::SetIndexCount(std::uint8_t value)
{
    if (FHeader.IndexCount != value) {
        FHeader.IndexCount = value;
        MarkHeaderDirty();
    }
}

// --- Pages and the free chain ----------------------------------------------------------------------

bool TQUELDAIndexFile::GetPage(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, std::int32_t number,
                               TQUELDAPage*& page)
{
    page = nullptr;
    // The upper bound includes NextEndingPage itself, because AllocatePage asks for that number to
    // get a new page. With a value of 5, pages 1 to 4 exist and 5 is the next new one.
    if (number < 1 || number > FHeader.NextEndingPage)
        RaiseFileCorrupt();
    TQUELDABuffer* buffer = nullptr;
    if (!GetBuffer(cursor, definitionPos, static_cast<std::uint32_t>(number), false, 0, buffer))
        return false;
    auto* p = static_cast<TQUELDAPage*>(buffer);
    // The page is given back before the error is raised, because the caller never receives it and
    // could not release it.
    if (p->Corrupt()) {
        PutPage(p);
        RaiseFileCorrupt();
    }
    page = p;
    return true;
}

bool TQUELDAIndexFile::AllocatePage(TQUELDABufferCursor* cursor, std::uint8_t definitionPos, TQUELDAPage*& page)
{
    page = nullptr;
    // With a chain of 7, then 4, page 7 is handed out and 4 becomes the head. An empty chain leads
    // to a new page at the end of the file instead.
    const std::int32_t head = FHeader.NextFreePage;
    if (head == 0)
        return GetPage(cursor, definitionPos, FHeader.NextEndingPage, page);
    // A damaged chain must never hand out a page of a live tree.
    if (head < 1 || head >= FHeader.NextEndingPage)
        RaiseFileCorrupt();
    if (!GetPage(cursor, definitionPos, head, page))
        return false;
    // ReleasePage leaves a page with no keys and the root type, so keys or the data type show that
    // this page is not a released one.
    if (page->NumberOfKeys() != 0 || page->PageType() == QUELDA_PAGEDATA) {
        PutPage(page);
        page = nullptr;
        RaiseFileCorrupt();
    }
    // The link to the next free page has to be saved before Initialize prepares the page for its
    // new use.
    FHeader.NextFreePage = page->RightNumber();
    MarkHeaderDirty();
    // Taken like a new page; a queued write of the old contents stays queued.
    const std::uint32_t number = page->Number();
    const bool queued = page->WriteFlag();
    // Called while the page still has its old contents; Initialize comes after it, and the page
    // number and write flag are then put back.
    page->BeforeChange();
    page->Initialize(definitionPos);
    page->SetNumber(number);
    page->SetWriteFlag(queued);
    page->SetIsDirty(true);
    return true;
}

// Walks the free chain without taking pages from it and passes their numbers on for journaling.
// Returns how many were found, which is less than count when the chain is shorter.
std::size_t TQUELDAIndexFile::JournalFreePagesAhead(std::size_t count)
{
    // Without a journal nothing is kept of the pages' old bytes.
    if (!KeepsDiskBytes())
        return 0;
    std::vector<std::uint32_t> pages;
    for (std::int32_t next = FHeader.NextFreePage; next != 0 && pages.size() < count;) {
        // A chain cannot hold more pages than the file does, so reaching that number with a link
        // still to follow means it loops. With 9 pages in use, a tenth entry raises the error.
        if (next < 1 || next >= FHeader.NextEndingPage || pages.size() >= IOBlocksUsed())
            RaiseFileCorrupt();
        TQUELDAPage* page = nullptr;
        if (!GetPage(nullptr, QUELDAPrimaryIndexPos, next, page) || page == nullptr)
            RaiseFileCorrupt();
        pages.push_back(static_cast<std::uint32_t>(next));
        next = page->RightNumber();
        PutPage(page);
    }
    // Read before the move, after which the vector's size can no longer be relied on.
    const std::size_t found = pages.size();
    JournalBlocksAhead(std::move(pages));
    return found;
}

// Releases a whole tree, children before their parent. With root 1, children 2 and 3 and an empty
// chain, the chain becomes 1, 3, 2, so page 1 is reused first.
void TQUELDAIndexFile::ReleaseTree(std::int32_t pageNumber, int depth)
{
    if (depth > IndexFileMaxTreeDepth)
        RaiseFileCorrupt();
    TQUELDAPage* page = nullptr;
    if (!GetPage(nullptr, QUELDAPrimaryIndexPos, pageNumber, page) || page == nullptr)
        RaiseFileCorrupt();
    // The child numbers are copied so the page can be given back before the recursion, which then
    // holds no page at each level. Leaves are not followed, since their record numbers are not
    // child pages.
    std::vector<std::int32_t> children;
    if (!page->IsLeaf())
        for (int i = 1; i <= page->NumberOfKeys(); ++i)
            children.push_back(page->GetRecordNumber(i));
    PutPage(page);
    for (const std::int32_t child : children)
        ReleaseTree(child, depth + 1);
    // Fetched again because the page was given back before the children were visited.
    if (!GetPage(nullptr, QUELDAPrimaryIndexPos, pageNumber, page) || page == nullptr)
        RaiseFileCorrupt();
    ReleasePage(*page);
    PutPage(page);
}

// Puts the page at the head of the free chain, using its right number as the link. The caller
// still holds the page and has to give it back. No keys and the root type are the marks
// AllocatePage checks before reuse.
void TQUELDAIndexFile::ReleasePage(TQUELDAPage& page)
{
    page.SetNumberOfKeys(0);
    page.SetPageType(QUELDA_PAGEROOT);
    page.SetLeftNumber(0);
    // The old head has to be stored in the page before NextFreePage is overwritten, or the rest of
    // the chain would be lost.
    page.SetRightNumber(FHeader.NextFreePage);
    page.SetIsDirty(true);
    FHeader.NextFreePage = static_cast<std::int32_t>(page.Number());
    MarkHeaderDirty();
}
