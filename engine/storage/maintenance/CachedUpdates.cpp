// The holder table of cached updates and the way its marked records go back.
#include "engine/storage/maintenance/CachedUpdates.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <map>

namespace {

// Keeps a private, editable copy of a real cursor's view and remembers which records were touched,
// so that just those can be sent back. The first request builds a temporary in-memory table from
// the real table's visible fields and indexes, then fills it by a copy stream. The marks, keyed by
// holder slot, tie each copied record to its original by number, ID and hash. Writes go through
// the holder's writer first and then update the marks; applying turns the marks into a changes
// stream loaded into the destination. Refilling or freeing the holder drops the marks.
constexpr std::uint16_t HolderRecordIDField = 65535;
// Key fields with these two numbers are not looked up among the table's fields and keep their
// number in the holder.
constexpr std::uint16_t HolderRecordHashField = 65534;

// An index definition with its key fields renumbered by `numbers` (stored
// number -> holder number); false when a key field has no holder number
// (a hidden field): the index is left out.
bool RenumberHolderIndex(TQUELDAIndexDefinition& def, const std::map<std::uint16_t, std::uint16_t>& numbers)
{
    for (std::uint8_t k = 0; k < def.KeyFieldCount; ++k) {
        const std::uint16_t field = def.KeyFields[k];
        if (field == HolderRecordIDField || field == HolderRecordHashField)
            continue;
        const auto found = numbers.find(field);
        // Earlier key fields may already be renumbered here, so a definition that fails is half
        // changed; callers pass a copy and drop it.
        if (found == numbers.end())
            return false;
        def.KeyFields[k] = found->second;
    }
    return true;
}

} // namespace

TQUELDACachedUpdates::TQUELDACachedUpdates(TQUELDACursor& real) : FReal(real) {}

TQUELDACachedUpdates::~TQUELDACachedUpdates()
{
    // If freeing throws midway, the remaining members are destroyed in reverse order of
    // declaration: writer, cursor, link, session manager.
    try {
        FreeCachedUpdates();
    } catch (...) {
        // Nothing may leave a destructor; the in-memory holder goes anyway.
    }
}

void TQUELDACachedUpdates::CreateHolder()
{
    // A throw before the dismissal at the end frees whatever exists so far, so the next request
    // starts again from nothing.
    kvx::TScopeGuard undo([&] { FreeCachedUpdates(); });
    if (!FCacheSessionManager)
        FCacheSessionManager = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    if (FCacheDatabaseManager == nullptr)
        FCacheDatabaseManager =
            static_cast<TQUELDADatabaseManager*>(FCacheSessionManager->OpenDatabase("Memory", "Temp", false, false, false));
    FCacheLink = std::make_unique<TQUELDACursorDatabaseLink>(*FCacheDatabaseManager);

    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(FReal.TableManager())->Table();
    TQUELDADataFile& data = table.DataFile();
    // The real table's fields without the hidden ones, numbered anew.
    std::vector<TQUELDAFieldDefinition> fields;
    std::map<std::uint16_t, std::uint16_t> numbers;
    for (std::uint16_t pos = 1; pos <= data.FieldCount(); ++pos) {
        TQUELDAFieldDefinition def = *data.GetFieldDefinitionByPos(pos);
        if (def.Hidden)
            continue;
        // Numbers start at 1 and follow the position in `fields`, so both lines must run before
        // the push. With stored fields 1, 2 (hidden) and 3, the map holds 1->1 and 3->2.
        numbers[def.FieldNum] = static_cast<std::uint16_t>(fields.size() + 1);
        def.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
        fields.push_back(def);
    }
    // The indexes whose key fields the holder has, secondary ones packed.
    TQUELDAIndexSlotArray indexes{};
    // Slot 0 stays empty when the primary index is automatic or uses a hidden field.
    if (!table.AutoPrimaryIndex()) {
        TQUELDAIndexDefinition primary = table.IndexFile().GetIndexDefinition(0);
        if (RenumberHolderIndex(primary, numbers))
            indexes[0] = primary;
    }
    // Counts the secondary indexes kept. If index 2 of 3 uses a hidden field, old 1 and 3 land in
    // slots 1 and 2, so positions can differ from the real table's and indexes must be matched by
    // name.
    std::uint8_t secondary = 0;
    for (std::uint8_t pos = 1; pos <= table.IndexCount(); ++pos) {
        TQUELDAIndexDefinition def = table.IndexFile().GetIndexDefinition(pos);
        if (RenumberHolderIndex(def, numbers))
            indexes[++secondary] = def;
    }
    TQUELDAIndexDefinition text = table.IndexFile().GetIndexDefinition(QUELDAFullTextIndexPos);
    if (text.KeyFieldCount > 0 && RenumberHolderIndex(text, numbers))
        indexes[QUELDAFullTextIndexPos] = text;

    TQUELDATableOptions options;
    options.LocaleID = table.LocaleID();
    options.UserMajorVersion = table.UserMajorVersion();
    options.UserMinorVersion = table.UserMinorVersion();
    options.Description = table.Description();
    options.IndexPageSize = data.IndexPageSize();
    options.BlobBlockSize = data.BlobBlockSize();
    options.LastAutoIncID = data.LastAutoIncID();
    std::string tempName = FCacheDatabaseManager->GetTempTableName();
    const std::string& extension = GetEngineManager().Settings().DataExtension;
    // The name goes on without its data extension, both to the creation and to the cursor.
    if (tempName.size() > extension.size() && tempName.ends_with(extension))
        tempName.resize(tempName.size() - extension.size());
    TQUELDATableManager& created = CreateTableFiles(*FCacheDatabaseManager, tempName, FReal.ProperTableName(), options,
                                                    true, fields, secondary, indexes);
    // The creation hands back an open table; it is closed here before the cursor opens it by name
    // for exclusive use.
    FCacheDatabaseManager->CloseTable(&created, false, false, false, false);

    FCacheCursor = std::make_unique<TQUELDACursor>(*FCacheLink);
    FCacheCursor->SetTableName(tempName);
    FCacheCursor->SetErrorTableName(FReal.ProperTableName());
    FCacheCursor->SetTemporary(true);
    FCacheCursor->SetExclusive(true);
    FCacheCursor->OpenCursor();
    FCacheWriter = std::make_unique<TQUELDARecordWriter>(*FCacheCursor);
    FCacheWriter->Exclusive = true;
    undo.Dismiss();
}

TQUELDACursor& TQUELDACachedUpdates::GetCachedUpdatesCursor()
{
    if (!FCacheCursor)
        CreateHolder();
    // The holder navigates like the real cursor: the index of the same name.
    std::uint8_t pos = QUELDAPhysicalIndexPos;
    // When no index has the name, as when it was left out for a hidden key field, the holder stays
    // in physical order.
    if (!FReal.IsPhysicalNavigation()) {
        TQUELDATableManager& holder = static_cast<TQUELDATableManagerLink*>(FCacheCursor->TableManager())->Table();
        for (std::uint8_t p = 0; p <= holder.IndexCount(); ++p)
            if (holder.IndexFile().GetIndexDefinition(p).IndexName == FReal.IndexName())
                pos = p;
    }
    FCacheCursor->SelectIndex(pos);
    FCacheCursor->RefreshRangeAndFilters();
    // Every call refills the holder, so marks not yet applied are lost; CachedUpdatesCursor()
    // returns it untouched.
    PopulateCachedUpdates();
    return *FCacheCursor;
}

void TQUELDACachedUpdates::PopulateCachedUpdates()
{
    if (!FCacheCursor)
        return;
    kvx::TScopeGuard refresh([&] { FCacheCursor->RefreshRangeAndFilters(); });
    // Old marks go before the table is emptied, because the refill uses the slot numbers again for
    // other records.
    FMarks.clear();
    FDeleted.clear();
    const std::vector<std::uint8_t> stream = SaveToStream(FReal, QUELDA_STREAMCOPY);
    EmptyTable(*FCacheCursor);
    LoadFromStream(*FCacheCursor, stream.data(), static_cast<std::int32_t>(stream.size()), QUELDA_STREAMCOPY);
    // Each holder record remembers the number and hash of its original:
    // the record IDs (kept by the copy) tie them together.
    std::map<std::int32_t, std::pair<std::int32_t, TMD5Digest>> originals;
    // One buffer serves both loops, so it takes the larger of the two record sizes.
    std::vector<std::uint8_t> record(std::max(FReal.RecordSize(), FCacheCursor->RecordSize()));
    FReal.SetToBegin();
    while (FReal.GetNextRecord(record.data()) == QUELDA_READOK)
        originals[TQUELDACursor::GetRecordID(record.data())] = {FReal.PhysicalRecordNumber(),
                                                                TQUELDACursor::GetRecordHash(record.data())};
    for (std::int32_t slot = 1; slot <= FCacheCursor->PhysicalRecordsUsed(); ++slot) {
        // Slots that cannot be read or have a nonzero status get no mark.
        if (!FCacheCursor->ReadRecord(slot, QUELDA_DIRNONE, record.data()) ||
            TQUELDACursor::GetRecordStatus(record.data()) != 0)
            continue;
        const std::int32_t id = TQUELDACursor::GetRecordID(record.data());
        const auto found = originals.find(id);
        // If real record 7 with ID 42 was copied to slot 3, slot 3 gets status 0, number 7, ID 42
        // and the original's hash.
        if (found != originals.end())
            FMarks[slot] = {0, found->second.first, id, found->second.second};
    }
    FCacheCursor->SetLastAutoIncID(FReal.LastAutoIncID());
}

TQUELDARecordWriter& TQUELDACachedUpdates::Writer()
{
    // The holder is built and filled only when there is no writer yet; later calls leave records
    // and marks alone.
    if (!FCacheWriter)
        GetCachedUpdatesCursor();
    return *FCacheWriter;
}

void TQUELDACachedUpdates::InsertRecord(std::uint8_t* recordBuffer)
{
    Writer().AppendRecord(recordBuffer);
    const std::int32_t slot = TQUELDACursor::GetRecordNo(recordBuffer);
    // The slot, ID and hash are read from the buffer after the append. Real number 0 means the
    // record has no original.
    FMarks[slot] = {QUELDA_STREAMCHANGED, 0, TQUELDACursor::GetRecordID(recordBuffer),
                    TQUELDACursor::GetRecordHash(recordBuffer)};
}

void TQUELDACachedUpdates::ModifyRecord(std::uint8_t* recordBuffer)
{
    // The holder must exist and stand on the record to change. The slot is taken before the write,
    // so the mark belongs to that record wherever the write leaves the cursor.
    const std::int32_t slot = FCacheCursor->PhysicalRecordNumber();
    Writer().ModifyRecord(recordBuffer);
    // A record changed again keeps the hash its original had: the apply
    // checks the real record against it.
    FMarks[slot].Status = QUELDA_STREAMCHANGED;
}

void TQUELDACachedUpdates::DeleteRecord(std::uint8_t* recordBuffer)
{
    const std::int32_t slot = FCacheCursor->PhysicalRecordNumber();
    Writer().DeleteRecord(recordBuffer);
    const auto found = FMarks.find(slot);
    if (found == FMarks.end())
        return;
    // A record inserted here has number 0 and vanishes without trace. A copied one, changed before
    // or not, becomes a single deletion carrying its original's number and hash.
    if (found->second.RealNumber != 0) {
        TMark deleted = found->second;
        deleted.Status = QUELDA_STREAMDELETED;
        FDeleted.push_back(deleted);
    }
    FMarks.erase(found);
}

std::size_t TQUELDACachedUpdates::MarkedRecords() const
{
    // Two inserted, one changed and one deleted original give 1 + 3 = 4.
    return FDeleted.size() + static_cast<std::size_t>(std::count_if(FMarks.begin(), FMarks.end(), [](const auto& m) {
               return m.second.Status != QUELDA_STREAMUNCHANGED;
           }));
}

void TQUELDACachedUpdates::ApplyCachedUpdatesToCursor(TQUELDACursor& dest, const TQUELDACacheErrorHandler& onCacheError)
{
    if (!FCacheCursor)
        return;
    std::vector<TQUELDAStreamRecord> records;
    // Insertions and changes go first, in ascending slot order, and the deletions follow in the
    // order they were made.
    for (const auto& [slot, mark] : FMarks)
        if (mark.Status != QUELDA_STREAMUNCHANGED)
            records.push_back({slot, mark.RealNumber, mark.RecordID, mark.Hash, mark.Status});
    // Slot 0, because the record is no longer in the holder; the real number, ID and hash identify
    // it.
    for (const TMark& mark : FDeleted)
        records.push_back({0, mark.RealNumber, mark.RecordID, mark.Hash, QUELDA_STREAMDELETED});
    if (records.empty())
        return;
    const std::vector<std::uint8_t> stream = SaveRecordsToStream(*FCacheCursor, records);
    // The marks are kept after this, so another apply sends the same records again unless the
    // holder was refilled or freed.
    LoadFromStream(dest, stream.data(), static_cast<std::int32_t>(stream.size()), QUELDA_STREAMCHANGES, 0, {},
                   onCacheError);
}

// Takes things down in the reverse order of creation: writer, cursor, link, database, session.
// Each step allows for a missing part, so it also works on a half-built holder or when called
// twice.
void TQUELDACachedUpdates::FreeCachedUpdates()
{
    FMarks.clear();
    FDeleted.clear();
    FCacheWriter.reset();
    if (FCacheCursor)
        FCacheCursor->CloseCursor(true);
    FCacheCursor.reset();
    FCacheLink.reset();
    if (FCacheDatabaseManager != nullptr && FCacheSessionManager)
        FCacheSessionManager->CloseDatabase(FCacheDatabaseManager, true);
    FCacheDatabaseManager = nullptr;
    FCacheSessionManager.reset();
}
