// The keys of a result table's primary index (the ORDER BY columns and the
// record ID), gathered while the rows are appended and written into the
// empty index bottom-up once every row is in: the tree is built in full
// pages instead of taking every key at a random place. Keys are ordered by
// their compare forms (each text's collation sort key made once), or, where
// the rows' places in a source index that orders as this index does are
// known, by those places. Beyond a memory bound the keys wait in sorted
// runs in a scratch file of the result's folder and are merged back, so the
// work grows with the rows (n log n for the sort) and the memory does not.
// The rows, their record IDs and the finished index are those of one
// insert per row.
//
// TQUELDASortedResultRows goes one step further for a sorted result: the
// rows themselves wait, with their keys' compare forms, in memory and in
// sorted runs, and are appended in the index's order once every row is
// in, so that the result's records lie in its file in the order the
// result is read (front to back, block by block); or, once every row is
// in, a few at a time as the result's cursor reads further (AppendRows).
#pragma once

#include "engine/storage/btree/KeySortForms.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TQUELDASortedKeys;

class TQUELDACursor;
class TQUELDARecordWriter;

// Rows of a statement's own result gathered as its data file holds its
// records and written a block of records at a time after the file's last
// record, past the table's cache (TQUELDADataFile::AppendNewRecords), where
// the record append would do nothing per row but store it and hand its
// primary key over. The table's counters, the keys handed over and the
// view end as the appends one by one leave them.
class TQUELDAResultRowBlocks {
public:
    // Told the primary key (KeySize bytes) and the record number of the row
    // at `slot` of a block just written (slots in the order of Add).
    using TKeyAdd = std::function<void(std::uint32_t slot, const std::uint8_t* key, std::int32_t recordNumber)>;

    // True when the writer's appends to `result` can be gathered: a local
    // table that no one else reads while it is filled, with a cache that
    // holds no change, no free record, no journal and no encryption; no
    // BLOB value open in the cursor's buffers (a row with one is appended
    // by the writer), no checked field, auto-increment values copied as
    // they are, no
    // index but the primary one and no unique key to check (checkKeys);
    // no range, filter, trigger or error hook to tell of each row.
    static bool Possible(TQUELDACursor& result, const TQUELDARecordWriter& writer, bool checkKeys);

    // A block holds about a quarter of `bound` bytes of records (64 KiB to
    // 1 MiB), at least one.
    TQUELDAResultRowBlocks(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound, TKeyAdd addKey);
    TQUELDAResultRowBlocks(const TQUELDAResultRowBlocks&) = delete;
    TQUELDAResultRowBlocks& operator=(const TQUELDAResultRowBlocks&) = delete;

    // Takes a row (the result's RecordSize bytes) as the append stores it:
    // its record ID made unless the writer suppresses record IDs, its hash
    // when asked. A full block is written (Write): returns the rows written.
    std::uint32_t Add(const std::uint8_t* row, bool setHash);
    // The buffer Add takes its row into (RecordSize bytes): a caller that
    // fills it and hands it to Add saves a copy.
    std::uint8_t* RowBuffer() { return FRow.data(); }
    // Rows taken and not written yet.
    std::uint32_t Waiting() const { return FCount; }
    // Writes the waiting rows and hands their keys over; returns how many
    // it wrote. Raises 9479 and the write's errors (the rows of a block
    // whose write failed are not the table's) and what the key adder
    // raises.
    std::uint32_t Write();

    // Rows written by blocks in this process, for the tests.
    static std::uint64_t Appended();

private:
    TQUELDACursor& FResult;
    TQUELDARecordWriter& FWriter;
    TQUELDAKeyInfo FInfo;
    TKeyAdd FAddKey;
    std::size_t FRecordBytes; // a record in the data file
    std::size_t FStored;      // the stored fields' bytes of a record
    std::uint32_t FPerBlock;
    std::int32_t FLastID = 0; // the last record ID given, rows waiting included
    std::vector<std::uint8_t> FRow;   // one row while it is taken
    std::vector<std::uint8_t> FBlock; // the waiting records in their file form
    std::vector<std::uint8_t> FKeys;  // their primary keys, KeySize bytes each
    std::uint32_t FCount = 0;
};

class TQUELDASortedResultKeys {
public:
    // Takes over the writer's primary keys; at most about `bound` bytes of
    // keys wait in memory, more in runs in `runFolder` (a native folder;
    // empty keeps every key in memory, as does a folder that takes no file).
    TQUELDASortedResultKeys(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound,
                            std::string runFolder = {});
    // Inserts what still waits (errors are left to the statement's own) and
    // gives the writer its own insertion back.
    ~TQUELDASortedResultKeys();
    TQUELDASortedResultKeys(const TQUELDASortedResultKeys&) = delete;
    TQUELDASortedResultKeys& operator=(const TQUELDASortedResultKeys&) = delete;

    // Inserts the waiting keys in the index's order: into an empty index
    // bottom-up. Raises the index's and the runs' errors (9218 when a run
    // cannot be written, 9217 when it cannot be read back).
    void Flush();

    // Rows whose order is known from elsewhere (their source rows' places
    // in a source index that orders as this index does): the next key
    // added takes `rank` as its place, and keys with places are ordered by
    // them, without a compare form or a text's sort key. When a place is
    // missing (kNoRank) or given twice, or the index's own compare finds
    // two neighbours by place out of order (the table changed between the
    // walk of its index and the read of its rows), every key is ordered
    // by its compare form after all.
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
    void UseRanks() { FRanked = true; }
    void SetNextRank(std::uint32_t rank) { FNextRank = rank; }
    // The places are known to hold for the rows as they were read (nothing
    // changed the source between the walk and the last read): the index's
    // compare need not confirm their order.
    void RanksConfirmed() { FRanksConfirmed = true; }

    // The rows the statement appends may come here instead of to the
    // writer's AppendRecord where they can go into the result by blocks
    // (TQUELDAResultRowBlocks): true when they can. Nothing may look at the
    // result's rows before Flush, which writes those still waiting first.
    bool GatherRows();
    // Takes a row as the writer's AppendRecord(row, true, setHash) stores
    // it; its key takes the place SetNextRank gave. A row with BLOB values
    // open in the result's cursor goes in through the writer, after the
    // rows before it. Raises the write's errors.
    void AppendRow(std::uint8_t* row, bool setHash);
    // Writes the rows still waiting while their keys wait on: the result's
    // rows can then be read in their physical order (not through the
    // primary index). Raises the write's errors.
    void WriteRows();

    // Runs written so far (for the tests).
    std::size_t RunCount() const;

    // Keys that went through a sort in this process, for the tests.
    static std::uint64_t Sorted();

    // The keys' compare forms (KeySortForms.h), under the names the
    // result's tests know.
    static std::uint32_t NormalizeKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                                      TQUELDASortKeyCache* cache = nullptr)
    {
        return kvx::NormalizeKey(info, key, out, cache);
    }
    static int CompareNormalizedKeys(std::string_view a, std::string_view b) { return kvx::CompareNormalizedKeys(a, b); }
    static std::uint64_t SortPrefix(const TQUELDAKeyInfo& info, std::string_view normalized)
    {
        return kvx::SortPrefix(info, normalized);
    }
    using TWaitingKey = kvx::TNormalizedKey;
    static std::vector<std::uint32_t> SortOrder(const TQUELDAKeyInfo& info, const std::vector<TWaitingKey>& keys)
    {
        return kvx::SortOrder(info, keys);
    }

    // Appends `key` to `out` with each key field's trailing zero bytes left
    // out (a text key holds its field's whole declared length): per field
    // two length bytes and the bytes kept. UnpackKey gives back the key's
    // KeySize bytes exactly.
    static void PackKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out);
    static void UnpackKey(const TQUELDAKeyInfo& info, const char* packed, std::uint8_t* key);

private:
    using TAdd = std::function<void(const std::uint8_t* key, std::int32_t recordNumber)>;

    void Add(const std::uint8_t* key, std::int32_t recordNumber);
    // The keys with places (ranks), packed, in blocks that never move (a
    // growing string copied them all at every doubling).
    struct TEntry {
        const char* Key; // the index key packed (PackKey), in a block of FBlocks
        std::uint32_t PackedSize;
        std::int32_t RecordNumber;
        std::uint32_t Rank;
    };
    void AddRanked(const std::uint8_t* key, std::int32_t recordNumber, std::uint32_t rank);
    // The waiting ranked keys sorted by place go to a new run; false when
    // no file takes it (they then stay in memory).
    bool WriteRankedRun();
    void ClearWaiting();
    // The waiting ranked keys by ascending place (once until more come).
    void SortWaitingByRank();
    // Every ranked key in order of place, from memory or merged from runs.
    void ForEachRanked(const TAdd& visit);
    // Every ranked key, in no particular order.
    void ForEachRankedUnordered(const TAdd& visit);
    // The places are given up: every key so far goes to the compare forms.
    void UseForms();
    TQUELDASortedKeys& Forms();
    [[noreturn]] void RaiseRunFailure(bool writing) const;

    static constexpr std::size_t BlockSize = 1 << 20;

    TQUELDACursor& FResult;
    TQUELDARecordWriter& FWriter;
    TQUELDAKeyInfo FInfo;
    std::size_t FBound;
    std::string FRunFolder;
    // Keys ordered by compare forms, in memory and in runs of their own.
    std::unique_ptr<TQUELDASortedKeys> FForms;
    // Ranked keys waiting in memory.
    std::vector<std::string> FBlocks;
    std::size_t FBytes = 0; // bytes in the blocks
    std::string FScratch;   // one key's packed form while it is made
    std::vector<std::uint8_t> FKey; // one key unpacked
    std::vector<TEntry> FEntries;
    bool FWaitingSorted = false;
    // Ranked runs: each entry rank (4 bytes), record number (4), packed
    // size (4) and the packed key, by ascending rank.
    std::FILE* FRunFile = nullptr;
    bool FNoRunFile = false;
    struct TRun {
        std::int64_t Offset;
        std::int64_t Bytes;
        std::size_t Entries;
    };
    std::vector<TRun> FRuns;
    std::int64_t FRunEnd = 0;
    std::size_t FRanks = 0;           // ranked keys added (memory and runs)
    std::vector<bool> FRankSeen;      // places given so far
    bool FRanked = false;
    bool FRanksConfirmed = false;
    std::uint32_t FNextRank = kNoRank;
    // Rows gathered by blocks, and the places of those waiting.
    std::unique_ptr<TQUELDAResultRowBlocks> FRows;
    std::vector<std::uint32_t> FRowRanks;
};

class TQUELDASortedResultRows {
public:
    // True when the result's rows can wait for their sort: no
    // auto-increment field the writer's append would fill (a result's
    // writer keeps the values copied), no validity check that would refuse
    // a row at its append. (The BLOB values a row has open in the cursor's
    // buffers are written as it comes; the row waits with their references.)
    static bool RowsCanWait(TQUELDACursor& result, const TQUELDARecordWriter& writer);

    // At most about `bound` bytes of rows wait in memory, more in runs in
    // `runFolder` (a native folder; empty keeps every row in memory, as
    // does a folder that takes no file). Record IDs the writer would
    // generate are given to the rows as they arrive, in their order.
    TQUELDASortedResultRows(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound,
                            std::string runFolder = {});
    // Inserts the keys of rows appended already (errors are left to the
    // statement's own); rows not yet appended are dropped.
    ~TQUELDASortedResultRows();
    TQUELDASortedResultRows(const TQUELDASortedResultRows&) = delete;
    TQUELDASortedResultRows& operator=(const TQUELDASortedResultRows&) = delete;

    // Takes a row (the result's RecordSize bytes) to be appended later;
    // the BLOB values it has open in the result's cursor are written to
    // the result's BLOB file now, and the row takes their references.
    // Raises 9218 when a run cannot be written, and the BLOB writes'
    // errors.
    void Add(std::uint8_t* row);
    // Appends the waiting rows in the order of the result's primary index
    // (equal keys in the order the rows came) and inserts their keys into
    // the empty index bottom-up. Raises the writer's and the index's
    // errors, 9218 when a run cannot be written, 9217 when it cannot be
    // read back.
    void Flush();

    // The rows can also go in a few at a time once every row is in, as
    // the result is read: true when the rest can come later (the rows go
    // in by blocks).
    bool CanAppendLater();
    // Rows taken and not appended yet.
    std::uint64_t RowsToCome() const { return FArrived - FAppended; }
    // Appends the next `rows` waiting rows in the result's order (every
    // one left when negative) and inserts their keys into the index at its
    // right edge; false when no row is left to come. Raises as Flush; a
    // failure may have taken rows out of the merge, so the caller must not
    // ask again. With `indexMayWait`, the last rows' keys are not made:
    // the index waits (IndexWaits).
    bool AppendRows(std::int64_t rows, bool indexMayWait = false);
    // Every row is appended and its records lie in the file in the index's
    // order, but the index holds only the keys of the rows appended before
    // the last ones.
    bool IndexWaits() const { return FIndexWaits; }
    // Builds the index that waits, emptied first, bottom-up from the keys of
    // the records read front to back. Raises the reads' and the index's
    // errors; after a failure the index still waits, and the caller must
    // not ask again.
    void BuildIndex();

    // Appends the compare form a waiting row carries for `key` (a key of
    // `info`): bytes that memcmp orders as the index's compare orders the
    // keys, a form that is the start of another only where the two are
    // equal. Per key part in turn: a part of fewer than 16 bytes (a flag, a
    // number, the record ID) as it is; a longer one (a text's bytes under
    // no locale) without its trailing zeros, each zero byte it keeps as
    // 00 FF, and then 00 00; a text under the index's locale as its flag
    // byte and its collation sort key (from `sortKeys`) escaped the same
    // way; a descending part's bytes inverted.
    static void AppendCompareForm(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                                  TQUELDASortKeyCache& sortKeys);

    // Rows appended in sorted order, and runs of waiting rows written, in
    // this process, for the tests.
    static std::uint64_t Appended();
    static std::uint64_t RunsWritten();

private:
    // A waiting row: its compare form (bytes that memcmp orders as the
    // index orders the keys, ResultRowsAppendForm) and its record bytes
    // packed (their runs of zeros left out), in a block of FBlocks.
    struct TEntry {
        const char* Form;
        const char* Row;
        std::uint32_t FormSize;
        std::uint32_t RowSize;
    };
    // A part of the key as its compare form lays it out (AppendCompareForm).
    struct TFormPart {
        std::uint32_t At;
        std::uint32_t Size;
        std::uint8_t Kind; // kFormAsIs, kFormTrimmed, kFormLocaleText
        bool Descending;
    };
    static constexpr std::uint8_t kFormAsIs = 0;
    static constexpr std::uint8_t kFormTrimmed = 1;
    static constexpr std::uint8_t kFormLocaleText = 2;
    static std::vector<TFormPart> FormParts(const TQUELDAKeyInfo& info);
    // Writes the compare form of `key` from the start of `buffer` (grown as
    // needed); returns its bytes.
    static std::size_t WriteForm(const std::vector<TFormPart>& parts, const std::uint8_t* key, std::string& buffer,
                                 TQUELDASortKeyCache& sortKeys);
    // Writes the row's open BLOB values and puts their references in it.
    void WriteBlobs(std::uint8_t* row);
    // The waiting rows in order (once until more come).
    void SortWaiting();
    // The waiting rows sorted go to a new run; false when no file takes it.
    bool WriteRun();
    void ClearWaiting();
    // The rows in order, from memory or merged from the runs: StartMerge
    // once every row is in, then NextRow hands out one packed row after
    // the other (valid until the next call); false after the last.
    void StartMerge();
    bool NextRow(const char*& packed, std::uint32_t& packedSize);
    struct TMerge;
    // Makes run `i`'s head entry available whole; false at the run's end.
    bool RunHead(TMerge& merge, std::size_t i) const;
    // Appends up to `rows` rows from the merge (every one left when
    // negative), their keys spooled; returns the rows appended.
    std::uint64_t AppendMerged(std::int64_t rows, bool spoolKeys = true);
    // The keys handed over by the appends in order, kept for the index.
    void SpoolKey(const std::uint8_t* key, std::int32_t recordNumber);
    // Inserts the spooled keys into the index (once); with `rebuild` the
    // keys inserted before them are kept, the index is emptied and built
    // again from all of them.
    void InsertSpooledKeys(bool rebuild = false);
    [[noreturn]] void RaiseRunFailure(bool writing) const;

    static constexpr std::size_t BlockSize = 1 << 20;

    TQUELDACursor& FResult;
    TQUELDARecordWriter& FWriter;
    TQUELDAKeyInfo FInfo;
    std::size_t FRecordSize;
    std::size_t FBound;
    std::string FRunFolder;
    bool FGiveIDs;             // the rows get their record IDs here
    bool FCheckKeys = false;   // the appends check unique keys
    std::int32_t FLastID = 0;  // the last record ID given
    std::uint32_t FArrived = 0; // rows taken so far: their tie-breaker
    std::uint32_t FAppended = 0; // rows taken and appended in order
    std::vector<std::uint8_t> FKey;
    std::vector<TFormPart> FFormParts;
    std::string FForm;   // one row's compare form while it is taken (its bytes at the start)
    std::string FPacked; // one row packed while it is taken
    TQUELDASortKeyCache FSortKeys;
    // Waiting rows in memory.
    std::vector<std::string> FBlocks;
    std::size_t FBytes = 0;
    std::vector<TEntry> FEntries;
    bool FWaitingSorted = false;
    // Runs: each entry its form's size and its packed row's (4 bytes each),
    // the form and the packed row, in order; after them, once the rows are
    // appended, the spooled keys.
    std::FILE* FRunFile = nullptr;
    bool FNoRunFile = false;
    struct TRun {
        std::int64_t Offset;
        std::int64_t Bytes;
    };
    std::vector<TRun> FRuns;
    std::int64_t FRunEnd = 0;
    // The merge under way (StartMerge).
    std::unique_ptr<TMerge> FMerge;
    // Keys of appended rows, packed (PackKey) after their record number,
    // in memory and beyond the bound in the run file from FKeysOffset.
    std::string FKeys;
    std::int64_t FKeysOffset = -1;
    std::int64_t FKeysOnDisk = 0;
    bool FKeysWaiting = false;
    // The keys of the rows appended later, as spooled, while they are few
    // (a quarter of the bound): the index is built again with them.
    std::string FInserted;
    bool FKeepInserted = true;
    bool FIndexWaits = false;
    // Records read ahead at a miss while the index is built from them.
    static constexpr std::int32_t kBuildReadAhead = 256;
};
