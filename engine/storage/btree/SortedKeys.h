// The keys of one index collected for a build in bulk: each key with its
// record number, held in memory up to a bound and beyond it in sorted runs
// in a scratch file of the table's folder, handed out in the index's order
// (equal keys by ascending record number). The scratch file has no name on
// the disk and only its user may open it, so nothing of it outlives the
// process and nobody who may not read the table reads its keys. Used by
// one thread.
#pragma once

#include "engine/storage/btree/KeySortForms.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A new scratch file for sorted runs in `folder` that only this user may
// open (mode 0600) and that has no name: made unnamed where the file
// system can (O_TMPFILE), elsewhere made fresh (never through a link)
// under `prefix`, the process and a serial number and unlinked at once.
// Gone with the process, however it ends. Null (errno set) when it cannot
// be made.
std::FILE* OpenUnnamedRunFile(const std::string& folder, const char* prefix);

class TQUELDASortedKeys {
public:
    using TVisit = std::function<void(const std::uint8_t* key, std::int32_t recordNumber)>;

    // keySize bytes per key compared as the index compares them; up to
    // memoryBound bytes of keys are sorted in memory, more go to runs in
    // runFolder (a native folder; empty, or a folder that takes no file,
    // keeps every key in memory).
    TQUELDASortedKeys(const TQUELDAKeyInfo& info, std::uint16_t keySize, std::int64_t memoryBound,
                      std::string runFolder);
    ~TQUELDASortedKeys();
    TQUELDASortedKeys(const TQUELDASortedKeys&) = delete;
    TQUELDASortedKeys& operator=(const TQUELDASortedKeys&) = delete;

    // Keys arrive with ascending record numbers.
    void Add(const std::uint8_t* key, std::int32_t recordNumber);
    std::size_t Count() const { return FCount; }
    const TQUELDAKeyInfo& Info() const { return FInfo; }
    // Runs written so far (0 while every key is in memory).
    std::size_t RunCount() const { return FRuns.size(); }
    // Every key in order; may be called again. Raises 9218 when a run
    // cannot be written, 9217 when it cannot be read back.
    void ForEach(const TVisit& visit);

    // Records whose key in one of `unique` (sorted keys of unique indexes
    // over the same records) equals the key of an earlier record that keeps
    // its keys, as a build that inserts the records one by one in ascending
    // order finds them: ascending, each with the position in `unique` of
    // the first such index.
    static std::vector<std::pair<std::int32_t, std::size_t>> Collisions(
        const std::vector<TQUELDASortedKeys*>& unique);

private:
    std::size_t EntrySize() const { return 4u + FKeySize; }
    const std::uint8_t* EntryAt(std::size_t i) const { return FChunk.data() + i * EntrySize(); }
    bool Less(const std::uint8_t* a, const std::uint8_t* b) const;
    // Appends the entry's compare form (KeySortForms.h) with its record
    // number as the last part: two forms compare as Less orders their
    // entries. Answers NormalizeKey's id of the leading text.
    std::uint32_t AppendForm(const std::uint8_t* entry, std::string& out, TQUELDASortKeyCache& cache) const;
    // A sort key cache's bound beside this build's keys.
    std::size_t SortKeyCacheBound() const;
    // Sorts the chunk's entries into FOrder.
    void SortChunk();
    // SortChunk's sort of FOrder when FByBytes.
    void SortChunkByBytes();
    // The sorted chunk goes to a new run; false when no file takes it.
    bool WriteRun();
    void Merge(const TVisit& visit);
    [[noreturn]] void RaiseRunFailure(bool writing) const;

    TQUELDAKeyInfo FInfo;
    std::uint16_t FKeySize;
    std::int64_t FMemoryBound;
    // The index holds a text under a locale: keys are sorted and merged by
    // their compare forms, each text's sort key made once instead of the
    // collator called for every pair compared.
    bool FByForms = false;
    // Every key field compares as its bytes, ascending (no text under a
    // locale, no descending field): a key's order is its bytes' order.
    bool FByBytes = false;
    std::string FRunFolder;
    std::vector<std::uint8_t> FChunk;  // record number (4 bytes) and key, per entry
    std::vector<std::uint32_t> FOrder; // the chunk's entries in order once sorted
    bool FSorted = false;
    std::size_t FCount = 0;
    std::FILE* FRunFile = nullptr;
    bool FNoRunFile = false;
    struct TRun {
        std::int64_t Offset;
        std::size_t Entries;
    };
    std::vector<TRun> FRuns;
    std::int64_t FRunEnd = 0;
};
