// Index definitions on an open table: add and build, delete, switch, dump
// and statistics.
#include "engine/storage/cursor/CursorIndexes.h"

#include "engine/storage/cursor/CursorRemote.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/btree/IndexPage.h"
#include "engine/storage/cursor/IndexBulkBuild.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/maintenance/TableOperations.h"

#include <limits>
#include <optional>


namespace {

constexpr int MaxTreeDepth = 64;

std::string Trimmed(const std::string& s)
{
    return kvx::TrimBlanks(s);
}

} // namespace

void TQUELDAIndexMaintenance::AddPrimaryIndex(TQUELDAIndexDefinition definition, bool suppressKeyViolation)
{
    AddIndex(std::move(definition), true, suppressKeyViolation);
}

void TQUELDAIndexMaintenance::CheckIndexesWritable() const
{
    // A remote cursor is read-only also for a user who may only not write
    // its rows: whether he may add or delete an index the server decides
    // by his rights (and by its own cursor's state), as for CREATE INDEX
    // and DROP INDEX.
    if (!FCursor.IsRemote())
        FCursor.CheckNotReadOnly();
}

void TQUELDAIndexMaintenance::AddSecondaryIndex(TQUELDAIndexDefinition definition, bool suppressKeyViolation)
{
    AddIndex(std::move(definition), false, suppressKeyViolation);
}

void TQUELDAIndexMaintenance::AddIndex(TQUELDAIndexDefinition definition, bool primary, bool suppressKeyViolation)
{
    FTable.DatabaseManager().CheckTransaction(FCursor.ProperTableName());
    FCursor.CheckExclusive();
    CheckIndexesWritable();
    // Key size: every key field with its flag byte.
    std::uint32_t keySize = 0;
    std::uint8_t count = 0;
    for (; count < QUELDAMaxKeyFields && definition.KeyFields[count] != 0; ++count) {
        const std::uint16_t number = definition.KeyFields[count];
        if (number == QUELDARecordIDFieldNum || number == QUELDARecordHashFieldNum) {
            keySize += (number == QUELDARecordIDFieldNum ? 4u : 16u) + 1u;
            continue;
        }
        keySize += GetFieldKeySize(*FCursor.GetPhysicalFieldDefinitionByNumber(number)) + 1u;
    }
    const std::int32_t pageBuffer = FCursor.IndexPageBufferSize();
    if (keySize > static_cast<std::uint32_t>(QUELDAMaxKeySum) || keySize > static_cast<std::uint32_t>(pageBuffer / 3) ||
        (!primary && keySize == 0))
        GetEngineManager().RaiseError(QUELDA_INVALIDKEY,
                                      FCursor.ErrorContext({.IndexName = primary ? "Primary" : definition.IndexName}));
    if (!primary && !definition.KeyUnique)
        keySize += 4;
    definition.KeySize = static_cast<std::uint16_t>(keySize);
    definition.KeyFieldCount = count;

    const std::uint8_t previousPos = FCursor.IndexPos();
    if (FCursor.IsRemote()) {
        // The server builds the index; the table's definitions here take it
        // as the server's index file did, unless the build was stopped.
        // Suppressed key violations are records dropped without asking.
        TDataLostEvent dataLost = OnDataLost;
        if (suppressKeyViolation)
            dataLost = [](std::uint8_t, const std::string&, bool& continueIt, bool& stopAsking) {
                continueIt = true;
                stopAsking = true;
            };
        bool built = false;
        try {
            built = FCursor.Remote()->AddIndex(FCursor, definition, primary, OnProgress, dataLost);
        } catch (...) {
            // A refused build left the twin at the beginning, as a local
            // one leaves the cursor; the client follows it there.
            FinishRemote(previousPos);
            try {
                FCursor.SetToBegin();
            } catch (...) {
            }
            throw;
        }
        if (built)
            FTable.IndexFile().TakeRemoteIndex(definition, primary);
        FinishRemote(previousPos);
        return;
    }
    // With the table's journal every write of the build is one group: an
    // error or a stopped build drops it (FreeBuffers rolls the group back),
    // as the next open does after a kill. Only without a journal is the
    // whole index file copied aside first and copied back on the way out.
    std::optional<TQUELDAScratchDatabase> scratch;
    if (FTable.Journal().Enabled()) {
        FTable.FlushBuffers(false, false, false, false, false);
    } else {
        scratch.emplace(FTable.SessionManager(), FTable.DatabaseManager().Directory(), FTable.ProperTableName());
        FTable.InternalBackupIndex(scratch->Database());
    }
    const auto undo = [&] {
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
        if (scratch)
            FTable.InternalRestoreIndex(scratch->Database(), false, true);
        FTable.FreeBuffers(true, true, true);
    };
    bool completed = false;
    std::vector<std::int32_t> collided;
    std::uint8_t newPos = 0;
    try {
        TQUELDAIndexFile& indexFile = FTable.IndexFile();
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
        // A declared primary index gives the automatic one's pages back to
        // the free chain (the index file does that).
        if (primary) {
            indexFile.AddPrimaryIndex(definition);
        } else {
            indexFile.AddSecondaryIndex(definition);
            newPos = indexFile.IndexCount();
        }
        completed = BuildIndex(newPos, suppressKeyViolation, collided);
        if (completed) {
            // Only a complete build may cost records.
            RemoveRecords(collided, newPos);
            FTable.FlushBuffers(false, true, true, false, false);
        }
    } catch (...) {
        undo();
        Finish(previousPos <= FTable.IndexCount() ? previousPos : 0);
        throw;
    }
    if (!completed)
        undo();
    else if (scratch)
        FTable.InternalRestoreIndex(scratch->Database(), true, true);
    Finish(previousPos);
}

bool TQUELDAIndexMaintenance::BuildIndex(std::uint8_t indexPos, bool suppressKeyViolation,
                                         std::vector<std::int32_t>& collided)
{
    TQUELDADataFile& data = FTable.DataFile();
    const auto used = static_cast<std::int32_t>(data.IOBlocksUsed());
    std::vector<std::uint8_t> record(FCursor.RecordSize());
    TQUELDAProgressRule progress(ProgressStep, OnProgress);
    bool stopAsking = false;
    FCursor.SelectIndex(indexPos);
    TQUELDAIndexBulkBuild build(FCursor, FTable, {indexPos});
    {
        const TForwardSlots forward(FCursor);
        for (std::int32_t number = 1; number <= used; ++number) {
            if (ReadSlot(number, record, true))
                build.AddRecord(record.data(), number);
            progress.Step(number, used);
        }
    }
    // The colliding records are asked about in slot order, as a build
    // record by record meets them.
    for (const auto& [number, pos] : build.Collisions()) {
        bool continueIt = true;
        if (!suppressKeyViolation && !stopAsking) {
            if (!OnDataLost) {
                FCursor.SelectIndex(indexPos);
                FCursor.RaiseKeyViolation();
            }
            OnDataLost(1, FCursor.IndexName().empty() ? std::string("Primary") : FCursor.IndexName(), continueIt,
                       stopAsking);
        }
        if (!continueIt)
            return false;
        collided.push_back(number);
    }
    build.Write(collided);
    FCursor.SelectIndex(indexPos);
    progress.Finish();
    return true;
}

void TQUELDAIndexMaintenance::RemoveRecords(const std::vector<std::int32_t>& records, std::uint8_t builtPos)
{
    // Every index but the one just built holds the records' keys.
    std::array<bool, QUELDAIndexSlots> keyed{};
    for (std::uint8_t pos = 0; pos <= FTable.IndexCount(); ++pos)
        keyed[pos] = pos != builtPos;
    keyed[QUELDAFullTextIndexPos] = true;
    for (const std::int32_t number : records)
        RemoveUnindexableRecord(number, keyed);
}

void TQUELDAIndexMaintenance::RemoveUnindexableRecord(std::int32_t number,
                                                      const std::array<bool, QUELDAIndexSlots>& keyed)
{
    TQUELDADataFile& data = FTable.DataFile();
    std::vector<std::uint8_t> image(FCursor.RecordSize());
    if (!ReadSlot(number, image))
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
    TQUELDACursor::PutRecordNo(image.data(), number);
    kvx::TScopeGuard physical([&] { FCursor.SelectIndex(QUELDAPhysicalIndexPos); });
    for (std::uint8_t pos = 0; pos <= FTable.IndexCount(); ++pos) {
        if (!keyed[pos])
            continue;
        FCursor.SelectIndex(pos);
        TQUELDAKeyBuffer key{};
        FCursor.GetKeyValues(image.data(), key.data());
        FCursor.DeleteKey(key.data());
    }
    FCursor.SelectIndex(QUELDAPhysicalIndexPos);
    // The record's words and BLOB values go with it (the words of a memo
    // are read from its buffer opened for the deletion); the emptied chains
    // stay with the slot.
    if (FCursor.BlobFieldCount() > 0) {
        FCursor.DeleteAllBlobs(image.data());
        if (keyed[QUELDAFullTextIndexPos])
            FCursor.DeleteRecordTextWords(image.data());
        FCursor.UpdateBlobSignatures(image.data(), true);
        FCursor.WriteBlobBuffers();
        FCursor.UpdateBlobBlocks(image.data(), false, true);
        FCursor.FreeAllBlobs(false);
    } else if (keyed[QUELDAFullTextIndexPos]) {
        FCursor.DeleteRecordTextWords(image.data());
    }
    TQUELDARecord* stored = nullptr;
    if (!data.GetRecord(&FCursor, number, false, 0, stored) || stored == nullptr)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
    std::copy(image.begin() + QUELDARecordHeaderSize, image.begin() + FCursor.PhysicalRecordSize(),
              stored->BufferForChange() + QUELDARecordHeaderSize);
    stored->SetIsDirty(true);
    data.ReleaseRecord(*stored);
    data.PutRecord(stored);
    data.DecRecordCount();
}

void TQUELDAIndexMaintenance::EmptyIndexPages(std::uint8_t indexPos)
{
    const std::uint8_t previous = FCursor.IndexPos();
    kvx::TScopeGuard back([&] {
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
        FCursor.SelectIndex(previous);
    });
    FCursor.SelectIndex(indexPos);
    const std::int32_t root = FCursor.GetRootPageNumber();
    if (root > 0)
        FreeIndexPages(root);
    FTable.IndexFile().SetRootPageNumber(indexPos, 0);
}

TQUELDAIndexMaintenance::TForwardSlots::TForwardSlots(TQUELDACursor& cursor)
    : FCursor(cursor), FReadAhead(cursor.ReadAheadRecords())
{
    // As many records per read as the data file's read-ahead takes: the
    // slots are read once each, in order, on a table held exclusively.
    FCursor.SetReadAheadRecords(std::numeric_limits<std::int32_t>::max());
}

TQUELDAIndexMaintenance::TForwardSlots::~TForwardSlots() { FCursor.SetReadAheadRecords(FReadAhead); }

bool TQUELDAIndexMaintenance::ReadSlot(std::int32_t number, std::vector<std::uint8_t>& image, bool forward)
{
    TQUELDADataFile& data = FTable.DataFile();
    if (forward) {
        // Slots in order come out of the data file's scan area, many per
        // read, without a cache buffer each.
        if (!data.CopyRecord(&FCursor, number, QUELDA_DIRFORWARD, image.data(),
                             static_cast<std::uint32_t>(FCursor.PhysicalRecordSize())))
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        return image[0] != QUELDA_RECDELETED;
    }
    TQUELDARecord* stored = nullptr;
    if (!data.GetRecord(&FCursor, number, false, 0, stored) || stored == nullptr)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
    const bool active = stored->Status() != QUELDA_RECDELETED;
    std::copy(stored->Buffer(), stored->Buffer() + FCursor.PhysicalRecordSize(), image.begin());
    data.PutRecord(stored);
    return active;
}

void TQUELDAIndexMaintenance::Finish(std::uint8_t previousPos)
{
    // The definition at the position may be new: its key information is
    // loaded afresh.
    FCursor.SelectIndex(QUELDAPhysicalIndexPos);
    FCursor.SelectIndex(previousPos);
    FCursor.RefreshRangeAndFilters();
    FCursor.SetToBegin();
}

std::uint8_t TQUELDAIndexMaintenance::FindIndex(const std::string& name, bool trimmed)
{
    const std::string wanted = trimmed ? Trimmed(name) : name;
    for (std::uint8_t pos = 0; pos <= FTable.IndexCount(); ++pos) {
        const std::string& own = FTable.IndexFile().GetIndexDefinition(pos).IndexName;
        if (CompareTextAnsi(trimmed ? Trimmed(own) : own, wanted) == 0)
            return pos;
    }
    GetEngineManager().RaiseError(QUELDA_INVALIDINDEXNAME, FCursor.ErrorContext({.IndexName = name}));
}

void TQUELDAIndexMaintenance::FinishRemote(std::uint8_t previousPos)
{
    // The server's twin went to the beginning without a range; its position
    // came with the reply. The key information is loaded afresh.
    FCursor.ClearRange();
    FCursor.SelectIndex(QUELDAPhysicalIndexPos);
    FCursor.SelectIndex(previousPos <= FTable.IndexCount() ? previousPos : 0);
}

void TQUELDAIndexMaintenance::DeleteIndex(const std::string& indexName)
{
    FTable.DatabaseManager().CheckTransaction(FCursor.ProperTableName());
    FCursor.CheckExclusive();
    CheckIndexesWritable();
    const std::uint8_t pos = FindIndex(indexName, true);
    if (FCursor.IsRemote()) {
        FCursor.Remote()->DeleteIndex(FCursor, indexName);
        FTable.IndexFile().DeleteIndex(pos, true);
        FinishRemote(0);
        return;
    }
    DropIndexes({pos});
}

void TQUELDAIndexMaintenance::DeleteAllIndexes()
{
    FTable.DatabaseManager().CheckTransaction(FCursor.ProperTableName());
    FCursor.CheckExclusive();
    CheckIndexesWritable();
    if (FCursor.IsRemote()) {
        FCursor.Remote()->DeleteAllIndexes(FCursor);
        for (int pos = FTable.IndexCount(); pos >= 0; --pos)
            FTable.IndexFile().DeleteIndex(static_cast<std::uint8_t>(pos), true);
        FinishRemote(0);
        return;
    }
    std::vector<std::uint8_t> positions;
    for (int pos = FTable.IndexCount(); pos >= 0; --pos)
        positions.push_back(static_cast<std::uint8_t>(pos));
    DropIndexes(positions);
}

void TQUELDAIndexMaintenance::DropIndexes(const std::vector<std::uint8_t>& positions)
{
    try {
        for (const std::uint8_t pos : positions)
            DeleteIndexByPos(pos);
        FTable.FlushBuffers(false, true, true, false, false);
    } catch (...) {
        // A failed drop keeps nothing of its changes: the cached ones go
        // unwritten, and the journal's group puts back what reached the
        // files (the header without the index above all), as the next open
        // does after a kill.
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
        FTable.FreeBuffers(true, true, true);
        Finish(0);
        throw;
    }
    Finish(0);
}

void TQUELDAIndexMaintenance::DeleteIndexByPos(std::uint8_t indexPos)
{
    const bool declaredPrimary = indexPos == 0 && !FTable.AutoPrimaryIndex();
    if (indexPos != 0 || declaredPrimary) {
        FCursor.SelectIndex(indexPos);
        const std::int32_t root = FCursor.GetRootPageNumber();
        if (root > 0)
            FreeIndexPages(root);
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
    }
    FTable.IndexFile().DeleteIndex(indexPos, true);
    if (declaredPrimary) {
        FCursor.SelectIndex(QUELDAPhysicalIndexPos);
        BuildPrimaryIndexKeys();
    }
}

void TQUELDAIndexMaintenance::FreeIndexPages(std::int32_t root)
{
    // The depth of the leaves, down the leftmost path.
    int leafDepth = 0;
    for (std::int32_t number = root;; ++leafDepth) {
        if (leafDepth > MaxTreeDepth)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        TQUELDAPage* page = nullptr;
        if (!FCursor.GetIndexPage(number, page) || page == nullptr)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        const bool leaf = page->IsLeaf() || page->NumberOfKeys() < 1;
        number = leaf ? 0 : page->GetRecordNumber(1);
        FCursor.PutPage(page);
        if (leaf)
            break;
    }
    TCollectedPages pages;
    CollectIndexPages(root, 0, leafDepth, pages);
    ReleaseIndexPages(pages, 0);
}

void TQUELDAIndexMaintenance::ReleaseIndexPages(const TCollectedPages& pages, int depth)
{
    // Every page is rewritten: their old bytes go to the journal at once,
    // not a cache's worth at a time with a sync of the journal each.
    std::vector<std::uint32_t> numbers;
    numbers.reserve(pages.size());
    for (const auto& [number, unread] : pages)
        numbers.push_back(static_cast<std::uint32_t>(number));
    FTable.IndexFile().JournalBlocksAhead(std::move(numbers));
    for (const auto& [number, unread] : pages) {
        TQUELDAPage* page = nullptr;
        if (!FCursor.GetIndexPage(number, page) || page == nullptr)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        if (unread && !page->IsLeaf()) {
            // Taken for a leaf without being read, and it is none: its
            // subtree goes first.
            std::vector<std::int32_t> below;
            for (int i = 1; i <= page->NumberOfKeys(); ++i)
                below.push_back(page->GetRecordNumber(i));
            FCursor.PutPage(page);
            TCollectedPages subtree;
            for (const std::int32_t child : below)
                CollectIndexPages(child, depth + 1, MaxTreeDepth + 1, subtree);
            ReleaseIndexPages(subtree, depth + 1);
            if (!FCursor.GetIndexPage(number, page) || page == nullptr)
                GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        }
        FCursor.ReleaseIndexPage(*page);
        FCursor.PutPage(page);
    }
}

void TQUELDAIndexMaintenance::CollectIndexPages(std::int32_t pageNumber, int depth, int leafDepth,
                                                TCollectedPages& pages)
{
    if (depth > MaxTreeDepth)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
    TQUELDAPage* page = nullptr;
    if (!FCursor.GetIndexPage(pageNumber, page) || page == nullptr)
        GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
    std::vector<std::int32_t> children;
    if (!page->IsLeaf())
        for (int i = 1; i <= page->NumberOfKeys(); ++i)
            children.push_back(page->GetRecordNumber(i));
    FCursor.PutPage(page);
    for (const std::int32_t child : children) {
        if (depth + 1 < leafDepth) {
            CollectIndexPages(child, depth + 1, leafDepth, pages);
        } else {
            pages.emplace_back(child, true);
        }
    }
    pages.emplace_back(pageNumber, false);
}

void TQUELDAIndexMaintenance::BuildPrimaryIndexKeys()
{
    TQUELDADataFile& data = FTable.DataFile();
    const auto used = static_cast<std::int32_t>(data.IOBlocksUsed());
    std::vector<std::uint8_t> record(FCursor.RecordSize());
    data.SetRecordCount(0);
    TQUELDAIndexBulkBuild build(FCursor, FTable, {0});
    {
        const TForwardSlots forward(FCursor);
        for (std::int32_t number = 1; number <= used; ++number) {
            if (!ReadSlot(number, record, true))
                continue;
            data.IncRecordCount();
            build.AddRecord(record.data(), number);
        }
    }
    build.Write({});
}

void TQUELDAIndexMaintenance::SetIndexName(const std::string& indexName)
{
    if (CompareTextAnsi(indexName, FCursor.IndexName()) == 0 && !FCursor.IsPhysicalNavigation())
        return;
    const std::uint8_t pos = FindIndex(indexName, false);
    if (FCursor.IsRemote()) {
        // The server switches its twin and reports its position; the key
        // information is selected here.
        FCursor.Remote()->SetIndexName(FCursor, indexName);
        FCursor.ClearRange();
        FCursor.SelectIndex(pos);
        return;
    }
    TQUELDASearchReadLock lock(FCursor);
    // A range holds keys of the index it was set on.
    FCursor.ClearRange();
    FCursor.SelectIndex(pos);
    FCursor.RefreshRangeAndFilters();
    FCursor.RepositionCurrentRecord();
}

template <typename F>
void TQUELDAIndexMaintenance::WalkTree(std::uint8_t indexPos, F&& visit)
{
    const std::uint8_t previous = FCursor.IndexPos();
    FCursor.ReadLockTable();
    kvx::TScopeGuard restore([&] {
        FCursor.SelectIndex(previous);
        FCursor.ReadUnlockTable();
    });
    FCursor.SelectIndex(indexPos);
    const std::int32_t root = FCursor.GetRootPageNumber();
    if (root <= 0) {
        restore.Release();
        return;
    }
    std::function<void(std::int32_t, int)> walk = [&](std::int32_t number, int depth) {
        if (depth > MaxTreeDepth)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        TQUELDAPage* page = nullptr;
        if (!FCursor.GetIndexPage(number, page) || page == nullptr)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, FCursor.ErrorContext());
        std::vector<std::int32_t> children;
        kvx::TScopeGuard putPage([&] { FCursor.PutPage(page); });
        visit(number, *page);
        if (!page->IsLeaf())
            for (int i = 1; i <= page->NumberOfKeys(); ++i)
                children.push_back(page->GetRecordNumber(i));
        putPage.Release();
        for (std::int32_t child : children)
            walk(child, depth + 1);
    };
    walk(root, 0);
    restore.Release();
}

std::string TQUELDAIndexMaintenance::DumpIndex(std::uint8_t indexPos)
{
    static const char* const titles[] = {"Root Page # ", "Internal Page # ", "External Page # ",
                                         "Root/External Page # "};
    const std::string line = "\r\n";
    const std::string rule(30, '=');
    std::string text;
    try {
        WalkTree(indexPos, [&](std::int32_t number, TQUELDAPage& page) {
            text += line + line;
            if (page.PageType() < 4)
                text += titles[page.PageType()] + std::to_string(number);
            text += line + rule + line + "Key Count: " + std::to_string(page.NumberOfKeys()) + line +
                    "Total Page Size: " + std::to_string(page.CompressedSize()) + line + rule + line;
            for (int i = 1; i <= page.NumberOfKeys(); ++i) {
                const std::uint8_t* key = page.GetKey(i);
                std::size_t n = 0;
                while (n < FCursor.KeySize() && key[n] != 0)
                    ++n;
                text.append(reinterpret_cast<const char*>(key), n);
                text += line + line + "Row/Page Pointer: " + std::to_string(page.GetRecordNumber(i)) + line + line;
            }
        });
    } catch (...) {
        // A damaged tree: what could be read is the answer.
    }
    return text;
}

TQUELDAIndexSpaceStats TQUELDAIndexMaintenance::GetIndexFreeSpaceStats(std::uint8_t indexPos)
{
    TQUELDAIndexSpaceStats stats;
    const std::int64_t b = FCursor.IndexPageBufferSize();
    WalkTree(indexPos, [&](std::int32_t, TQUELDAPage& page) {
        const std::int64_t k = FCursor.KeySize();
        const std::int64_t n = page.NumberOfKeys();
        if (!page.IsLeaf()) {
            ++stats.InternalCount;
            stats.InternalSpace += b - n * (k + 8);
        } else {
            ++stats.ExternalCount;
            const bool compressed = FCursor.CompressionType() != 0 && n * (k + 4) > b;
            stats.ExternalSpace += compressed ? b - page.CompressedSize() : b - n * (k + 4);
        }
    });
    return stats;
}

TQUELDAIndexSpaceStats TQUELDAIndexMaintenance::GetIndexSpaceStats(std::uint8_t indexPos)
{
    TQUELDAIndexSpaceStats stats;
    WalkTree(indexPos, [&](std::int32_t, TQUELDAPage& page) {
        const std::int64_t k = FCursor.KeySize();
        const std::int64_t n = page.NumberOfKeys();
        if (!page.IsLeaf()) {
            ++stats.InternalCount;
            stats.InternalSpace += n * (k + 8);
        } else {
            ++stats.ExternalCount;
            stats.ExternalSpace += FCursor.CompressionType() != 0 ? page.CompressedSize() : n * (k + 4);
            stats.KeyCount += n;
        }
    });
    return stats;
}
