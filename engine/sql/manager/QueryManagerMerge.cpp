// Query manager: the set merge of UNION, INTERSECT and EXCEPT. The first
// query's rows are in the result table; each merged query's rows are then
// added to it, matched with it or taken from it by their record hash (equal
// values in every column, NULLs equal). The rows of the result are looked up
// by hash in memory while they fit a quarter of the temporary-table bound,
// otherwise in a temporary "Merge" index of the result table; both find,
// keep and delete the same rows in the same order. In memory, the rows an
// INTERSECT meets are noted by record number (the index's merge marks them
// in their records), and a merge that only deleted rows hands the rows
// left to the next merge, which then need not read the result. A merged
// query whose result only the merge reads hands its rows over in memory,
// in the order of its result's primary index, instead of storing them in
// its own result table first.
#include "engine/sql/manager/QueryManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordWrite.h"

#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace {

constexpr std::uint16_t kMergeReadOK = 0;
// Merged results are walked in the order of their primary index.
constexpr std::uint8_t kMergeWalkOrder = 0;

// The rows of the result by record hash while one merged query is merged,
// as the "Merge" index would hold them: unique (a hash once, the row of the
// lowest record number kept, as a build in record order keeps it) or, for
// INTERSECT ALL and EXCEPT ALL, every row, equal hashes in the order of
// their record IDs. A row found is taken out (it is deleted, or marked so
// that its hash changes); the next of its hash, if any, is then found.
class TQUELDAMergeHashRows {
public:
    struct TEntry {
        TMD5Digest Hash;
        std::int32_t Number = 0; // record number (slot)
        std::int32_t ID = 0;     // record ID
    };

    // The memory the rows take at most: each row's entry and up to four
    // places of the table (it has at least twice as many places as rows).
    static std::size_t BytesFor(std::size_t rows) { return rows * (sizeof(TEntry) + 4 * sizeof(std::uint32_t)); }

    TQUELDAMergeHashRows(std::size_t rows, bool unique) : FUnique(unique)
    {
        FEntries.reserve(rows);
        FTable.assign(std::bit_ceil(std::max<std::size_t>(2 * rows, 16)), kEmpty);
    }

    // Unique rows: false when the hash is there already (the row is not
    // added). All rows: every one is added; Group() orders them afterwards.
    bool Add(const TEntry& entry)
    {
        if (!FUnique) {
            FEntries.push_back(entry);
            return true;
        }
        if (2 * (FEntries.size() + 1) > FTable.size())
            Grow();
        std::uint32_t& place = Place(entry.Hash);
        if (place != kEmpty)
            return false;
        place = static_cast<std::uint32_t>(FEntries.size());
        FEntries.push_back(entry);
        return true;
    }

    // All rows: equal hashes together, by record ID (then record number);
    // each hash's first row into the table.
    void Group()
    {
        if (FUnique)
            return;
        if (2 * FEntries.size() > FTable.size())
            FTable.assign(std::bit_ceil(2 * FEntries.size()), kEmpty);
        std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) {
            const int order = std::memcmp(&a.Hash, &b.Hash, sizeof(TMD5Digest));
            if (order != 0)
                return order < 0;
            return a.ID != b.ID ? a.ID < b.ID : a.Number < b.Number;
        });
        for (std::size_t i = 0; i < FEntries.size(); ++i)
            if (i == 0 || !(FEntries[i - 1].Hash == FEntries[i].Hash))
                Place(FEntries[i].Hash) = static_cast<std::uint32_t>(i);
    }

    // Every row added, as added (unique) or grouped (all rows).
    const std::vector<TEntry>& Entries() const { return FEntries; }

    // The row the index would find first for the hash; null when none.
    const TEntry* Find(const TMD5Digest& hash)
    {
        const std::uint32_t place = Place(hash);
        return place == kEmpty ? nullptr : &FEntries[place];
    }

    // The row Find gave leaves; the next row of its hash takes its place.
    void Take(const TMD5Digest& hash)
    {
        std::uint32_t& place = Place(hash);
        if (place == kEmpty)
            return;
        const std::size_t next = place + 1u;
        place = !FUnique && next < FEntries.size() && FEntries[next].Hash == hash ? static_cast<std::uint32_t>(next)
                                                                                 : kTaken;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::uint32_t kTaken = 0xFFFFFFFEu;

    // More rows than were foreseen: the table doubles, so that it stays at
    // most half full (before rows are taken, while unique rows are added).
    void Grow()
    {
        FTable.assign(2 * FTable.size(), kEmpty);
        for (std::size_t i = 0; i < FEntries.size(); ++i)
            Place(FEntries[i].Hash) = static_cast<std::uint32_t>(i);
    }

    // The table's place of the hash: the one holding it, else the empty
    // place where it goes. A taken hash keeps its place (kTaken) and is not
    // added again, so the places behind it stay reachable.
    std::uint32_t& Place(const TMD5Digest& hash)
    {
        // A digest's bits are evenly spread: two of its words give the start.
        const std::size_t mask = FTable.size() - 1;
        std::size_t at = (static_cast<std::size_t>(hash.A) ^ (static_cast<std::size_t>(hash.B) << 16)) & mask;
        for (;; at = (at + 1) & mask) {
            std::uint32_t& place = FTable[at];
            if (place == kEmpty)
                return place;
            if (place != kTaken && FEntries[place].Hash == hash)
                return place;
        }
    }

    bool FUnique;
    std::vector<TEntry> FEntries;
    std::vector<std::uint32_t> FTable;
};

} // namespace

void TQUELDAQueryManager::AddMergeIndex(TQUELDAMergeType MergeType)
{
    TQUELDAIndexDefinition merge;
    merge.IndexName = "Merge";
    merge.KeyFields[0] = 65534;
    merge.KeyFieldCount = 1;
    merge.KeyUnique = MergeType == mtUnion || MergeType == mtIntersect || MergeType == mtExcept;
    merge.KeyCompressionType = 1;
    merge.NoKeyStatistics = true;
    TQUELDAIndexMaintenance maintenance(*FResultCursor, ResultTableManager());
    maintenance.AddSecondaryIndex(merge, true);
    maintenance.SetIndexName("Merge");
}

void TQUELDAQueryManager::DropMergeIndex()
{
    TQUELDAIndexMaintenance maintenance(*FResultCursor, ResultTableManager());
    FResultCursor->SelectIndex(0);
    maintenance.DeleteIndex("Merge");
}

bool TQUELDAQueryManager::MergeRowsFitInMemory(std::size_t Rows) const
{
    // A statement's own result only: a named result table (INTO) keeps
    // the index.
    if (!FResultCursor->Temporary() || FResultCursor->IsRemote())
        return false;
    const std::int64_t bound = GetEngineManager().Settings().TempTableMemory / 4;
    return static_cast<std::int64_t>(TQUELDAMergeHashRows::BytesFor(Rows)) <= bound;
}

bool TQUELDAQueryManager::MergesMatchRows() const
{
    for (std::int32_t m = 0; m < FMergeQueries.Count(); ++m)
        if (FMergeQueries[m]->FMergeType != mtUnionAll)
            return true;
    return !FResultCursor->Temporary() || FResultCursor->IsRemote() ||
           ResultTableManager().IndexFile().IndexCount() > 0;
}

bool TQUELDAQueryManager::HoldMergeRows()
{
    DropHeldMergeRows();
    TQUELDACursor& result = *FResultCursor;
    // Only a merged query's own result, which nothing but the merge reads,
    // filled with every row as it comes (no TOP, no row limit), without
    // BLOBs (their values live in the table's BLOB file) and without
    // computed fields or validity checks (the append would evaluate them).
    // An auto-increment column's value is kept as it is by the append.
    if (FMergeType == mtNone || FMergeQueries.Count() > 0 || FTopRows != -1 || FMaxNumOfRows >= 0 || FHasBlobFields ||
        !result.Temporary() || result.IsRemote() || result.HasExpressionFields() || result.BlobFieldCount() > 0 ||
        result.StoredFields().HasValidityChecks)
        return false;
    const std::int64_t bound = GetEngineManager().Settings().TempTableMemory / 4;
    if (bound <= 0)
        return false;
    TQUELDAHeldMergeRows& held = FHeldMergeRows;
    held.RecordSize = result.RecordSize();
    held.KeySize = result.KeyInfoAt(QUELDAPrimaryIndexPos).KeySize;
    held.Bound = static_cast<std::size_t>(bound);
    held.Active = true;
    return true;
}

void TQUELDAQueryManager::HoldMergeRow(const std::uint8_t* Row, bool KeepSourceIDs)
{
    TQUELDAHeldMergeRows& held = FHeldMergeRows;
    const TQUELDAKeyInfo& info = FResultCursor->KeyInfoAt(QUELDAPrimaryIndexPos);
    const std::size_t rowAt = held.Rows.size();
    held.Rows.insert(held.Rows.end(), Row, Row + held.RecordSize);
    std::uint8_t* record = held.Rows.data() + rowAt;
    // The table would give each new row the ID after the one before: only
    // their order counts for the key (a stored row gets the table's own).
    if (!KeepSourceIDs)
        TQUELDACursor::PutRecordID(record, static_cast<std::int32_t>(held.Count + 1));
    // The key built with the room a selected index's key buffer has.
    std::vector<std::uint8_t> key(held.KeySize + 8u, 0);
    kvx::BuildRecordKey(info, record, key.data());
    const std::size_t keyAt = held.Keys.size();
    held.Keys.insert(held.Keys.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(held.KeySize));
    const bool first = held.Count == 0;
    ++held.Count;
    if (!first) {
        const int order = kvx::CompareIndexKeys(info, held.Keys.data() + keyAt - held.KeySize, held.Keys.data() + keyAt,
                                                static_cast<std::uint16_t>(held.KeySize));
        // Two equal keys: the table's own key check answers, as it would
        // have for the second row.
        if (order == 0) {
            StoreHeldMergeRows();
            return;
        }
        if (order > 0)
            held.Ascending = false;
    }
    if (held.Rows.size() + held.Keys.size() > held.Bound)
        StoreHeldMergeRows();
}

void TQUELDAQueryManager::FinishHeldMergeRows()
{
    TQUELDAHeldMergeRows& held = FHeldMergeRows;
    if (!held.Active || held.Ascending)
        return;
    const TQUELDAKeyInfo& info = FResultCursor->KeyInfoAt(QUELDAPrimaryIndexPos);
    const auto size = static_cast<std::uint16_t>(held.KeySize);
    const auto keyOf = [&](std::uint32_t row) { return held.Keys.data() + static_cast<std::size_t>(row) * held.KeySize; };
    held.Order.resize(held.Count);
    std::iota(held.Order.begin(), held.Order.end(), 0u);
    std::sort(held.Order.begin(), held.Order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return kvx::CompareIndexKeys(info, keyOf(a), keyOf(b), size) < 0;
    });
    for (std::size_t i = 1; i < held.Order.size(); ++i)
        if (kvx::CompareIndexKeys(info, keyOf(held.Order[i - 1]), keyOf(held.Order[i]), size) == 0) {
            StoreHeldMergeRows();
            return;
        }
}

void TQUELDAQueryManager::StoreHeldMergeRows()
{
    TQUELDAHeldMergeRows& held = FHeldMergeRows;
    if (!held.Active)
        return;
    held.Active = false;
    TQUELDARecordWriter& writer = ResultWriter();
    std::vector<std::uint8_t> row(held.RecordSize + 1u, 0);
    for (std::size_t i = 0; i < held.Count; ++i) {
        std::memcpy(row.data(), held.Rows.data() + i * held.RecordSize, held.RecordSize);
        writer.AppendRecord(row.data(), true, false);
    }
    DropHeldMergeRows();
}

void TQUELDAQueryManager::DropHeldMergeRows()
{
    FHeldMergeRows = TQUELDAHeldMergeRows{};
}

void TQUELDAQueryManager::MergeResults()
{
    if (FMergeQueries.Count() == 0)
        return;
    TQUELDACursor& result = *FResultCursor;
    TQUELDARecordWriter& writer = ResultWriter();
    std::uint16_t markerNum = 0;
    for (std::uint16_t n = 1; n <= result.FieldCount(); ++n)
        if (result.GetFieldDefinition(n)->FieldName.rfind("Sys__Intersect__Mark", 0) == 0)
            markerNum = n;
    std::vector<std::uint16_t> visible;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i)
        if (!FResultFields[i]->FIsHidden)
            visible.push_back(FResultFields[i]->FResultNum);
    std::vector<std::uint8_t> row(result.RecordSize() + 1u, 0);
    std::vector<std::uint8_t> found(result.RecordSize() + 1u, 0);
    // The result's record `Number` current (physical order) and read into
    // `found`; a record gone from under its hash is an error.
    const auto readRecord = [&](std::int32_t Number) {
        std::uint8_t bookmark[4];
        rtl::PutLE<std::int32_t>(bookmark, sizeof bookmark, 0, Number);
        if (!result.SetToBookmark(bookmark, false) || result.GetCurrentRecord(found.data(), false) != kMergeReadOK ||
            TQUELDACursor::GetRecordNo(found.data()) != Number)
            GetEngineManager().RaiseError(QUELDA_KEYORRECDELETED, result.ErrorContext());
    };
    // Marks the row in `found` as met by the INTERSECT's query; false when it
    // was marked already.
    const auto markFound = [&] {
        bool blank = true;
        std::uint8_t mark[2] = {0, 0};
        writer.GetField(markerNum, found.data(), mark, blank);
        if (!blank)
            return false;
        const std::uint8_t truth[2] = {1, 0};
        writer.PutField(markerNum, found.data(), truth);
        writer.ModifyRecord(found.data());
        return true;
    };
    // A row is stored as built (its hash as computed here) unless the append
    // fills in auto-increment values. Rows that only UNION ALL merges keep
    // none, as the statement's own rows do.
    const bool hashRows = MergesMatchRows();
    const bool hashAgain = hashRows && result.StoredFields().HasAutoIncFields;
    // The result's rows in record order as the merge before left them,
    // when it found them by hash in memory and only deleted rows: the next
    // merge in memory takes its hashes from them instead of reading the
    // result again.
    std::optional<std::vector<TQUELDAMergeHashRows::TEntry>> carried;
    // The result's primary index orders its rows by record ID alone (no
    // ORDER BY, no key of the first query's table).
    const TQUELDAIndexDefinition& primary = result.GetIndexDefinition(0);
    const bool walkByRecordID = primary.KeyFieldCount == 1 && primary.KeyFields[0] == QUELDARecordIDFieldNum &&
                                !primary.KeyDescending && primary.KeyDescendingFields[0] == 0;
    for (std::int32_t m = 0; m < FMergeQueries.Count(); ++m) {
        TQUELDAQueryManager& merge = *FMergeQueries[m];
        const TQUELDAMergeType type = merge.FMergeType;
        TQUELDACursor& source = *merge.FResultCursor;
        // UNION ALL matches nothing; the other merges look rows up by hash,
        // UNION also the rows it adds.
        const bool matched = type != mtUnionAll;
        const bool unique = type == mtUnion || type == mtIntersect || type == mtExcept;
        // The keys of the rows so far wait on into a merge that only
        // appends: UNION ALL, and a UNION that finds the result's rows by
        // hash in memory and deletes none of them (their records are
        // written for its walk); any other looks into the result's index.
        // (No row waits for its block behind the rows carried over.)
        const bool fromCarried = carried.has_value() && !FCompoundKeys;
        if (FCompoundKeys && type == mtUnion)
            FCompoundKeys->WriteRows();
        else if (FCompoundKeys && type != mtUnionAll)
            FlushCompoundKeys();
        std::optional<TQUELDAMergeHashRows> hashed;
        // An INTERSECT whose rows are found by hash in memory notes the
        // record numbers of the rows its query met here instead of marking
        // them in the records: no row is read or written for the match.
        std::vector<std::int32_t> met;
        // The record numbers of the rows a merge in memory deleted, noted
        // for a merge after it.
        const bool carryOn = m + 1 < FMergeQueries.Count();
        std::vector<std::int32_t> deleted;
        // The query's rows, held in memory or in its result table.
        TQUELDAHeldMergeRows& held = merge.FHeldMergeRows;
        const std::size_t sourceRows =
            held.Active ? held.Count : static_cast<std::size_t>(std::max(source.RecordCount(), 0));
        if (matched) {
            // The view counts every row the result holds now.
            result.ForceRefresh();
            const std::size_t rows = static_cast<std::size_t>(std::max(result.RecordCount(), 0)) +
                                     (type == mtUnion ? sourceRows : 0u);
            if (MergeRowsFitInMemory(rows))
                hashed.emplace(rows, unique);
        }
        const bool indexed = matched && !hashed;
        if (hashed) {
            // The result's rows in record order; a unique merge keeps the
            // first row of each hash and deletes the later ones, as the
            // index's build does.
            std::vector<std::int32_t> repeated;
            result.SelectIndex(QUELDAPhysicalIndexPos);
            result.ForceRefresh();
            if (fromCarried) {
                for (const TQUELDAMergeHashRows::TEntry& entry : *carried)
                    if (!hashed->Add(entry))
                        repeated.push_back(entry.Number);
            } else {
                result.SetToBegin();
                while (result.GetNextRecord(found.data()) == kMergeReadOK) {
                    if (TQUELDACursor::GetRecordStatus(found.data()) != 0)
                        continue;
                    const std::int32_t number = TQUELDACursor::GetRecordNo(found.data());
                    if (!hashed->Add({TQUELDACursor::GetRecordHash(found.data()), number,
                                      TQUELDACursor::GetRecordID(found.data())}))
                        repeated.push_back(number);
                }
            }
            hashed->Group();
            if (!repeated.empty())
                FlushCompoundKeys();
            for (const std::int32_t number : repeated) {
                readRecord(number);
                writer.DeleteRecord(found.data());
            }
        } else if (indexed) {
            FlushCompoundKeys();
            AddMergeIndex(type);
        } else
            result.SelectIndex(0);
        // Rows that go in with the waiting keys, by blocks where they can.
        TQUELDASortedResultKeys* const keysWaiting = FCompoundKeys.get();
        const bool rowsByBlocks = keysWaiting != nullptr && keysWaiting->GatherRows();
        // The rows a UNION adds are only appended (no row is looked up in
        // the result's primary index meanwhile): their primary keys wait and
        // go into the index in its order once the query's rows are in, as
        // the executors' appends do, a quarter of the temporary-table bound
        // at a time.
        std::optional<TQUELDASortedResultKeys> appendedKeys;
        if (!keysWaiting && (type == mtUnionAll || (type == mtUnion && hashed)) && result.Temporary() &&
            !result.IsRemote()) {
            const std::int64_t memory = GetEngineManager().Settings().TempTableMemory;
            appendedKeys.emplace(result, writer, static_cast<std::size_t>(std::max<std::int64_t>(memory / 4, 64 * 1024)));
        }
        TQUELDAIndexSearch search(result);
        std::vector<std::uint16_t> sourceColumns;
        for (std::int32_t i = 0; i < merge.FResultFields.Count(); ++i)
            if (!merge.FResultFields[i]->FIsHidden)
                sourceColumns.push_back(merge.FResultFields[i]->FResultNum);
        const auto mergeRow = [&](const std::uint8_t* sourceRow) {
            writer.InitRecord(row.data());
            for (std::size_t c = 0; c < visible.size() && c < sourceColumns.size(); ++c) {
                TQUELDAExprToken value;
                value.FFieldNumber = sourceColumns[c];
                const TQUELDAFieldDefinition& def = *source.GetFieldDefinition(sourceColumns[c]);
                value.FDataType = def.DataType;
                value.FSubType = def.SubType;
                value.FDataDecimals = def.DataDecimals;
                merge.ResultRowSupplier().GetFieldValue(sourceRow, value);
                if (!PutValue(row.data(), visible[c], value))
                    ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
                                 "operation");
            }
            const TMD5Digest hash = hashRows ? writer.CalcRecordHash(row.data()) : TMD5Digest{};
            TQUELDACursor::PutRecordHash(row.data(), hash);
            if (type == mtUnionAll) {
                if (rowsByBlocks)
                    keysWaiting->AppendRow(row.data(), hashAgain);
                else
                    writer.AppendRecord(row.data(), true, hashAgain);
                return;
            }
            if (hashed) {
                if (type == mtUnion) {
                    if (!hashed->Find(hash)) {
                        // The row as stored: its header holds the hash the
                        // append gave it. (A row the UNION adds is only
                        // found by its hash, never read: one that waits for
                        // its block has no number yet.)
                        if (rowsByBlocks)
                            keysWaiting->AppendRow(row.data(), hashAgain);
                        else
                            writer.AppendRecord(row.data(), true, hashAgain);
                        hashed->Add({TQUELDACursor::GetRecordHash(row.data()), TQUELDACursor::GetRecordNo(row.data()),
                                     TQUELDACursor::GetRecordID(row.data())});
                    }
                    return;
                }
                // INTERSECT notes the first row of the hash as met, EXCEPT
                // deletes it; either way the row leaves the hash's rows (a
                // row taken is never found again, so no row is met twice).
                if (const TQUELDAMergeHashRows::TEntry* entry = hashed->Find(hash)) {
                    const std::int32_t number = entry->Number;
                    hashed->Take(hash);
                    if (type == mtExcept || type == mtExceptAll) {
                        readRecord(number);
                        writer.DeleteRecord(found.data());
                        if (carryOn)
                            deleted.push_back(number);
                    } else
                        met.push_back(number);
                }
                return;
            }
            // The ALL forms start at the first row of the hash (the lowest
            // record ID), as the rows held in memory do: an exact search of
            // a key that is not unique may stand on any of them.
            const auto findFirst = [&] {
                return unique ? search.ExactFind(row.data(), found.data())
                              : search.Find(false, row.data(), 1, false, 0, found.data());
            };
            switch (type) {
            case mtUnion:
                if (!search.ExactFind(row.data(), nullptr))
                    writer.AppendRecord(row.data(), true, hashAgain);
                break;
            case mtIntersect:
            case mtIntersectAll: {
                if (!findFirst())
                    break;
                bool marked = false;
                do {
                    const TMD5Digest other = TQUELDACursor::GetRecordHash(found.data());
                    if (!(hash == other))
                        break;
                    marked = markFound();
                } while (!marked && type == mtIntersectAll && result.GetNextRecord(found.data()) == kMergeReadOK);
                break;
            }
            case mtExcept:
            case mtExceptAll:
                if (findFirst())
                    writer.DeleteRecord(found.data());
                break;
            default:
                break;
            }
        };
        if (held.Active) {
            // The query's rows as its result's primary index would give them.
            for (std::size_t i = 0; i < held.Count; ++i) {
                const std::size_t at = held.Order.empty() ? i : held.Order[i];
                mergeRow(held.Rows.data() + at * held.RecordSize);
            }
            merge.DropHeldMergeRows();
        } else {
            std::vector<std::uint8_t> sourceRow(source.RecordSize() + 1u, 0);
            source.SelectIndex(kMergeWalkOrder);
            source.SetToBegin();
            while (source.GetNextRecord(sourceRow.data()) == kMergeReadOK)
                if (TQUELDACursor::GetRecordStatus(sourceRow.data()) == 0)
                    mergeRow(sourceRow.data());
        }
        if (appendedKeys) {
            appendedKeys->Flush();
            appendedKeys.reset();
        }
        if (type == mtIntersect || type == mtIntersectAll) {
            // The rows kept lose their marks for any later INTERSECT, also
            // one behind another operator: a row still marked would count as
            // met by that INTERSECT's query.
            bool nextIntersects = false;
            for (std::int32_t later = m + 1; later < FMergeQueries.Count(); ++later)
                nextIntersects = nextIntersects || FMergeQueries[later]->FMergeType == mtIntersect ||
                                 FMergeQueries[later]->FMergeType == mtIntersectAll;
            // The rows to change are found in the walk's order first, then
            // each is taken by its record number (no key search) and
            // changed, in that order: a row not met is deleted, a row met
            // loses its mark (a row met in memory has none).
            std::vector<std::pair<std::int32_t, bool>> changes; // record number, delete
            std::sort(met.begin(), met.end());
            if (hashed && walkByRecordID) {
                // The hashes hold every row of the result: the walk's order
                // is that of their record IDs.
                std::vector<TQUELDAMergeHashRows::TEntry> rows = hashed->Entries();
                std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
                for (const TQUELDAMergeHashRows::TEntry& entry : rows)
                    if (!std::binary_search(met.begin(), met.end(), entry.Number))
                        changes.emplace_back(entry.Number, true);
            } else {
                result.SelectIndex(kMergeWalkOrder);
                result.SetToBegin();
                while (result.GetNextRecord(found.data()) == kMergeReadOK) {
                    const std::int32_t number = TQUELDACursor::GetRecordNo(found.data());
                    if (hashed) {
                        if (!std::binary_search(met.begin(), met.end(), number))
                            changes.emplace_back(number, true);
                        continue;
                    }
                    bool blank = true;
                    std::uint8_t mark[2] = {0, 0};
                    writer.GetField(markerNum, found.data(), mark, blank);
                    if (blank || nextIntersects)
                        changes.emplace_back(number, blank);
                }
            }
            result.SelectIndex(QUELDAPhysicalIndexPos);
            result.ForceRefresh();
            for (const auto& [number, remove] : changes) {
                readRecord(number);
                if (remove) {
                    writer.DeleteRecord(found.data());
                    if (carryOn)
                        deleted.push_back(number);
                } else {
                    writer.PutField(markerNum, found.data(), nullptr);
                    writer.ModifyRecord(found.data());
                }
            }
        }
        carried.reset();
        if (hashed && type != mtUnion && carryOn) {
            // The rows left, in record order (the order of the result's
            // walk in its physical order).
            std::sort(deleted.begin(), deleted.end());
            carried.emplace();
            carried->reserve(hashed->Entries().size() - std::min(deleted.size(), hashed->Entries().size()));
            for (const TQUELDAMergeHashRows::TEntry& entry : hashed->Entries())
                if (!std::binary_search(deleted.begin(), deleted.end(), entry.Number))
                    carried->push_back(entry);
            const auto byNumber = [](const auto& a, const auto& b) { return a.Number < b.Number; };
            if (!std::is_sorted(carried->begin(), carried->end(), byNumber))
                std::sort(carried->begin(), carried->end(), byNumber);
        }
        if (indexed)
            DropMergeIndex();
        else
            result.SelectIndex(0);
    }
    FlushCompoundKeys();
    if (FTopRows != -1)
        TrimToTopRows(FTopRows);
}

void TQUELDAQueryManager::FlushCompoundKeys()
{
    if (!FCompoundKeys)
        return;
    // Given up whatever the flush raises: its destructor then inserts the
    // keys of the rows written, as after any failed statement.
    kvx::TScopeGuard drop([this] { FCompoundKeys.reset(); });
    FCompoundKeys->Flush();
}
