// Bookmarks of a table cursor (the current key, or the record number in
// physical order), positioning on a bookmark or on another cursor's record,
// and the lookups of the cursor's logical and the table's stored field
// definitions, with what is found in them once per state.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/records/RecordCounters.h"
#include "engine/storage/records/RecordDefaults.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cstring>

// --- Bookmarks ------------------------------------------------------------------------------

void TQUELDACursor::GetBookmark(std::uint8_t* bookmark)
{
    // A remote cursor works out no key of its own. The buffer is cleared first so that, when the
    // server's bookmark is shorter than BookmarkSize(), the bytes after it are zero and not what
    // the caller had there.
    if (FRemote) {
        // The bookmark the server reported last.
        std::memset(bookmark, 0, BookmarkSize());
        std::memcpy(bookmark, FRemoteState.BookmarkBuffer.data(),
                    std::min<std::size_t>(BookmarkSize(), FRemoteState.BookmarkBuffer.size()));
        return;
    }
    // In physical order the bookmark is just the record number, four little-endian bytes at offset
    // 0, which CompareBookmarks and SetToBookmark read back the same way.
    if (IsPhysicalNavigation()) {
        rtl::PutLE<std::int32_t>(bookmark, 4, 0, FCurRecordNumber);
        return;
    }
    // FBOF and FEOF both set mean there is no current row. That case, like record number 0, skips
    // the read and goes on to the code below.
    if (ReadsByRecordNumber() && !(FBOF && FEOF) && FCurRecordNumber != 0) {
        // No leaf holds the position: its key is its record's (read again,
        // as a move alone does not read the record it stands on).
        std::vector<std::uint8_t> record(FCurrentRecord.size());
        // The record goes into a local buffer, so FCurrentRecord stays as it was. ReadUnlockTable
        // follows on both paths, so a failed read does not leave the table locked.
        PrepareRead();
        try {
            ReadRecord(FCurRecordNumber, QUELDA_DIRNONE, record.data());
        } catch (...) {
            ReadUnlockTable();
            throw;
        }
        ReadUnlockTable();
        GetKeyValues(record.data(), bookmark);
        return;
    }
    // Without a current row or key the bookmark is all zero bytes, the same content ClearBookmark
    // gives.
    const std::uint8_t* key = (FBOF && FEOF) ? nullptr : GetCurrentKey();
    if (key != nullptr)
        std::memcpy(bookmark, key, FKey.KeySize);
    else
        std::memset(bookmark, 0, FKey.KeySize);
}

void TQUELDACursor::ClearBookmark(std::uint8_t* bookmark) const
{
    std::memset(bookmark, 0, BookmarkSize());
}

// Both bookmarks must have been taken in the order the cursor has now: the same bytes are read as
// a record number in physical order and as an index key otherwise.
int TQUELDACursor::CompareBookmarks(const std::uint8_t* first, const std::uint8_t* second) const
{
    if (IsPhysicalNavigation()) {
        const auto a = rtl::GetLE<std::int32_t>(first, 4, 0);
        const auto b = rtl::GetLE<std::int32_t>(second, 4, 0);
        // Compared and not subtracted, since a difference of two 32-bit numbers can overflow.
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return CompareKeys(first, second, FKey.KeySize);
}

// With nearSet a local cursor answers true wherever it ends up. Without it the answer is true only
// when the cursor stands on the very key or record number wanted once the record has been
// refreshed and verified.
bool TQUELDACursor::SetToBookmark(const std::uint8_t* bookmark, bool nearSet, bool suppressChangeDetection)
{
    if (FRemote)
        return FRemote->SetToBookmark(*this, bookmark, nearSet, suppressChangeDetection);
    // Working on a copy keeps the wanted value unchanged until the final compare, even if the
    // caller's pointer leads into a buffer that the move overwrites.
    TQUELDAKeyBuffer wanted{};
    std::memcpy(wanted.data(), bookmark, BookmarkSize());
    if (!suppressChangeDetection)
        PrepareRead();
    // A key search that misses leaves the cursor where it stood, which may
    // still show the key of a record deleted under it: a miss is a miss.
    bool keyFound = true;
    try {
        if (IsPhysicalNavigation())
            SetPhysicalRecordNumber(rtl::GetLE<std::int32_t>(wanted.data(), 4, 0));
        else
            keyFound = SearchBookmarkKey(wanted.data(), nearSet);
        RefreshCurrentRecord(QUELDA_DIRFORWARD);
        VerifyCurrentRecord(QUELDA_DIRFORWARD);
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
    if (nearSet)
        return true;
    // keyFound stays true in physical order, so there only an empty position is caught here and
    // the compare below decides the rest.
    if (!keyFound || (FBOF && FEOF))
        return false;
    // The refresh and verify steps may leave the cursor on another row, so its bookmark is taken
    // again. If record 7 was wanted and the cursor now stands on 8, the compare gives 1 and the
    // answer is false.
    TQUELDAKeyBuffer now{};
    GetBookmark(now.data());
    return CompareBookmarks(now.data(), wanted.data()) == 0;
}

bool TQUELDACursor::SearchBookmarkKey(const std::uint8_t* key, bool nearSet)
{
    // A key is searched in the index: its waiting keys go in first.
    if (ReadsByRecordNumber())
        CompletePendingRows();
    // Rows still to come all lie after the stored ones: a key the stored
    // rows reach is found among them; only one past them needs the rest.
    TQUELDAPendingRows* pending = FPendingRows;
    // With FPendingRows null the first search sees the stored rows alone and does not bring in the
    // rest. The pointer must be put back on both paths, or the cursor would lose track of the rows
    // still to come.
    FPendingRows = nullptr;
    bool found = false;
    try {
        found = SearchKey(key, nearSet, false);
    } catch (...) {
        FPendingRows = pending;
        throw;
    }
    FPendingRows = pending;
    // With stored keys 10, 20 and 30, an exact search for 20 succeeds and the pending rows stay
    // pending. A miss for 35, or a near search that ends with FEOF set, completes them and
    // searches again.
    if (pending != nullptr && (FEOF || (!found && !nearSet))) {
        CompletePendingRows();
        found = SearchKey(key, nearSet, false);
    }
    return found;
}

// Brings the local position in line with the given bookmark, once: FServerSynched makes later
// calls return at once.
void TQUELDACursor::VerifyBookmarkPosition(const std::uint8_t* bookmark, bool wasBOF, bool wasEOF)
{
    if (FServerSynched)
        return;
    // The flags go in before GetBookmark, which reads them: both set would give a zero key in
    // index order.
    FBOF = wasBOF;
    FEOF = wasEOF;
    TQUELDAKeyBuffer own{};
    GetBookmark(own.data());
    if (CompareBookmarks(own.data(), bookmark) != 0)
        SetToBookmark(bookmark, true, false);
    // Set last, so a move that raises leaves the flag clear and the next call tries again.
    FServerSynched = true;
}

// Moves to the source's record by its key. The key is built from the source's record buffer by
// this cursor's GetKeyValues, so it follows this cursor's index and not the source's. Unlike
// SetToBookmark, a miss raises an error.
void TQUELDACursor::SetToCursor(TQUELDACursor& source)
{
    CompletePendingRows();
    if (FRemote) {
        FRemote->SetToCursor(*this, source);
        return;
    }
    PrepareRead();
    bool found = false;
    try {
        TQUELDAKeyBuffer key{};
        GetKeyValues(source.CurrentRecordBuffer(), key.data());
        found = SearchKey(key.data(), false, false);
        RefreshCurrentRecord(QUELDA_DIRNONE);
        VerifyCurrentRecord(QUELDA_DIRNONE);
        // A hit in the search is not enough, as the two steps above may have changed the current
        // record: its key is built afresh and compared.
        if (found) {
            TQUELDAKeyBuffer current{};
            GetKeyValues(FCurrentRecord.data(), current.data());
            found = CompareKeys(key.data(), current.data(), FKey.KeySize) == 0;
        }
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
    if (!found)
        GetEngineManager().RaiseError(QUELDA_RECNOTFOUND, ErrorContext());
}

// --- Field definitions -------------------------------------------------------------------------

TQUELDAFieldDefinition* TQUELDACursor::GetFieldDefinition(std::uint16_t fieldNum)
{
    // The same argument has two meanings: a field's own FieldNum while the structure is being
    // altered, else its position counted from 1.
    return FAlteringStructure ? GetFieldDefinitionByNumber(fieldNum) : GetFieldDefinitionByPos(fieldNum);
}

TQUELDAFieldDefinition* TQUELDACursor::GetPhysicalFieldDefinition(std::uint16_t fieldNum)
{
    return FAlteringStructure ? GetPhysicalFieldDefinitionByNumber(fieldNum) : GetPhysicalFieldDefinitionByPos(fieldNum);
}

// Names the definitions by owner, version and field count. Anything derived from them can be
// reused while two such states compare equal.
TQUELDACursor::TDefinitionsState TQUELDACursor::DefinitionsState(bool usePhysicalFields) const
{
    if (!usePhysicalFields)
        return {this, FFieldsGeneration, FFieldCount};
    const TQUELDADataFile& data = FTableManager->DataFile();
    return {&data, data.DefinitionsVersion(), data.FieldCount()};
}

// Looks in three places: the cursor's own pointer while the state matches, then the set kept by
// the data file, and only then a new one built from the definitions. The reference returned is
// good until a later call finds a changed state and drops the pointer.
const TQUELDACursor::TStoredFields& TQUELDACursor::StoredFields()
{
    const TDefinitionsState state = DefinitionsState(true);
    if (!FStoredFields || !(FStoredFieldsState == state)) {
        FStoredFields.reset();
        TQUELDADataFile& data = FTableManager->DataFile();
        std::shared_ptr<const TStoredFields> kept = data.KeptStoredFields();
        if (!kept) {
            auto made = std::make_shared<TStoredFields>();
            made->Fields.reserve(PhysicalFieldCount());
            for (std::uint16_t i = 1; i <= PhysicalFieldCount(); ++i)
                made->Fields.push_back(*GetPhysicalFieldDefinitionByPos(i));
            made->HasAutoIncFields = ::HasAutoIncFields(made->Fields);
            made->HasValidityChecks = ::FieldsHaveValidityChecks(made->Fields);
            kept = std::move(made);
            // Handed to the data file so that the next lookup there finds it ready. It is shared
            // as const, so no holder can change it for another.
            data.KeepStoredFields(kept);
        }
        FStoredFields = std::move(kept);
        FStoredFieldsState = state;
    }
    return *FStoredFields;
}

TQUELDAFieldDefinition* TQUELDACursor::GetFieldDefinitionByNumber(std::uint16_t fieldNum)
{
    for (auto& def : FFieldDefinitions)
        if (def.FieldNum == fieldNum)
            return &def;
    GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = std::to_string(fieldNum)}));
}

TQUELDAFieldDefinition* TQUELDACursor::GetFieldDefinitionByPos(std::uint16_t fieldIndex)
{
    // Positions run from 1 to the number of definitions. Position 0 must be refused as well, since
    // the index below would wrap around.
    if (fieldIndex < 1 || fieldIndex > FFieldDefinitions.size())
        GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = std::to_string(fieldIndex)}));
    return &FFieldDefinitions[fieldIndex - 1];
}

TQUELDAFieldDefinition* TQUELDACursor::GetFieldDefinitionByName(const std::string& name)
{
    for (auto& def : FFieldDefinitions)
        if (rtl::SameText(def.FieldName, name))
            return &def;
    GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = name}));
}

bool TQUELDACursor::FieldExists(const std::string& name) const
{
    return FindFieldDefinitionByName(name) != nullptr;
}

const TQUELDAFieldDefinition* TQUELDACursor::FindFieldDefinitionByName(std::string_view name) const
{
    for (const auto& def : FFieldDefinitions)
        if (rtl::SameText(def.FieldName, name))
            return &def;
    return nullptr;
}

// Null when the logical field has no origin in the table (OriginFieldNum 0), so callers must test
// the result.
TQUELDAFieldDefinition* TQUELDACursor::StoredFieldDefinitionOf(const TQUELDAFieldDefinition& logical)
{
    if (logical.OriginFieldNum == 0)
        return nullptr;
    return FTableManager->DataFile().GetFieldDefinitionByNumber(logical.OriginFieldNum);
}

void TQUELDACursor::UpdateFieldDefinitionByPos(std::uint16_t fieldIndex, const TQUELDAFieldDefinition& buffer)
{
    *GetFieldDefinitionByPos(fieldIndex) = buffer;
    // Comes after the assignment, so that it acts on the new definition. A bad position raises
    // before anything is changed.
    FieldDefinitionsChanged();
}

TQUELDAFieldDefinition* TQUELDACursor::GetPhysicalFieldDefinitionByNumber(std::uint16_t fieldNum)
{
    TQUELDAFieldDefinition* def = FTableManager->DataFile().GetFieldDefinitionByNumber(fieldNum);
    // The data file answers null for a number it does not have; here that becomes an error, so
    // callers get a usable pointer.
    if (def == nullptr)
        GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = std::to_string(fieldNum)}));
    return def;
}

TQUELDAFieldDefinition* TQUELDACursor::GetPhysicalFieldDefinitionByPos(std::uint16_t fieldIndex)
{
    TQUELDAFieldDefinition* def = FTableManager->DataFile().GetFieldDefinitionByPos(fieldIndex);
    if (def == nullptr)
        GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = std::to_string(fieldIndex)}));
    return def;
}

TQUELDAFieldDefinition* TQUELDACursor::GetPhysicalFieldDefinitionByName(const std::string& name)
{
    TQUELDAFieldDefinition* def = FTableManager->DataFile().GetFieldDefinitionByName(name);
    if (def == nullptr)
        GetEngineManager().RaiseError(QUELDA_OUTOFRANGE, ErrorContext({.FieldName = name}));
    return def;
}

// The name is looked up among the logical fields and followed by origin number, so it need not
// match the stored name. An unknown name raises; a field without an origin gives null.
TQUELDAFieldDefinition* TQUELDACursor::GetPhysicalFieldDefinitionForFieldName(const std::string& name)
{
    return StoredFieldDefinitionOf(*GetFieldDefinitionByName(name));
}

std::uint16_t TQUELDACursor::GetPhysicalFieldNumber(const std::string& name)
{
    return FTableManager->DataFile().GetFieldNumber(name);
}

const TQUELDAIndexDefinition& TQUELDACursor::GetIndexDefinition(std::uint8_t indexPos)
{
    return FTableManager->IndexFile().GetIndexDefinition(indexPos);
}
