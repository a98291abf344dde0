// Index definitions on an open table: adding a primary or secondary index
// and building it from the records, deleting one or all indexes, switching
// the cursor's index by name, and the inspection tools (text dump of a
// tree, space statistics). A collaborator of TQUELDACursor working on the
// cursor's public surface and the table manager behind it; used by the
// cursor's session thread only.
#pragma once

#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <string>

class TQUELDACursor;
class TQUELDATableManager;

struct TQUELDAIndexSpaceStats {
    std::int32_t InternalCount = 0;
    std::int64_t InternalSpace = 0;
    std::int32_t ExternalCount = 0;
    std::int64_t ExternalSpace = 0;
    std::int64_t KeyCount = 0;
};

class TQUELDAIndexMaintenance {
public:
    // Asked when a record's key collides while an index is built: cause 1
    // (key violation, contextInfo the index name) or 0 (another error).
    // Continue false stops the build (the table keeps its old indexes);
    // stopAsking true removes later colliding records without asking.
    using TDataLostEvent =
        std::function<void(std::uint8_t cause, const std::string& contextInfo, bool& continueIt, bool& stopAsking)>;
    using TProgressEvent = std::function<void(std::uint16_t percentDone)>;

    TQUELDAIndexMaintenance(TQUELDACursor& cursor, TQUELDATableManager& table) : FCursor(cursor), FTable(table) {}
    TQUELDAIndexMaintenance(const TQUELDAIndexMaintenance&) = delete;
    TQUELDAIndexMaintenance& operator=(const TQUELDAIndexMaintenance&) = delete;

    TDataLostEvent OnDataLost;
    TProgressEvent OnProgress;
    std::uint16_t ProgressStep = 5;

    // Adds the index and builds it from every record (in a remote session
    // the server builds it and asks OnDataLost through the client). Refused
    // with 11950 while the database has a transaction in progress (a
    // table's indexes are no part of one); the cursor needs the table
    // exclusively (10253) and not read-only (11013; a remote cursor's
    // server decides that).
    // Raises 10026 for a key size of 0 (secondary), above 4106 or above a
    // third of the page buffer, the index file's errors for the definition,
    // and 9729 for a colliding key unless suppressKeyViolation or OnDataLost
    // answers. The records whose keys collided are removed only once the
    // whole build succeeded; a stopped or failed build leaves the table as
    // it was.
    void AddPrimaryIndex(TQUELDAIndexDefinition definition, bool suppressKeyViolation);
    void AddSecondaryIndex(TQUELDAIndexDefinition definition, bool suppressKeyViolation);
    // Deletes the index of that name (trimmed, without regard to case); 10022
    // when there is none; refused as adding one is inside a transaction. A
    // deleted declared primary index is replaced by the automatic one, built
    // from every record.
    void DeleteIndex(const std::string& indexName);
    void DeleteAllIndexes();
    // Switches the cursor's index by name ("" the primary index); 10022.
    void SetIndexName(const std::string& indexName);
    // Removes record `number`, whose key could not go into an index being
    // built, from the table: the record count goes down, its BLOB values
    // go, its full-text words go when keyed[31] is set, its keys leave every
    // index 0-30 whose keyed entry is set (the indexes that hold them), and
    // the slot goes onto the free list. Part of the caller's write group;
    // the cursor is left in physical order. Raises 8965 for a damaged slot
    // or a key that is not there.
    void RemoveUnindexableRecord(std::int32_t number, const std::array<bool, QUELDAIndexSlots>& keyed);
    // Empties the index at indexPos: its pages go onto the free chain and
    // its root page becomes 0; the definition stays. 8965 for a damaged tree.
    void EmptyIndexPages(std::uint8_t indexPos);
    // The tree of the index as text; what could be read when it is damaged.
    std::string DumpIndex(std::uint8_t indexPos);
    TQUELDAIndexSpaceStats GetIndexFreeSpaceStats(std::uint8_t indexPos);
    TQUELDAIndexSpaceStats GetIndexSpaceStats(std::uint8_t indexPos);

private:
    // 11013 for a read-only cursor; a remote one leaves it to its server.
    void CheckIndexesWritable() const;
    void AddIndex(TQUELDAIndexDefinition definition, bool primary, bool suppressKeyViolation);
    // True when the walk ran to its end; the colliding records are listed.
    bool BuildIndex(std::uint8_t indexPos, bool suppressKeyViolation, std::vector<std::int32_t>& collided);
    void RemoveRecords(const std::vector<std::int32_t>& records, std::uint8_t builtPos);
    void DeleteIndexByPos(std::uint8_t indexPos);
    // Deletes the indexes at the positions in turn and writes the table;
    // on a failure the table is left as it was (the error raised).
    void DropIndexes(const std::vector<std::uint8_t>& positions);
    // Every page of the tree onto the free chain, children before their
    // parent.
    void FreeIndexPages(std::int32_t root);
    // The tree's pages in that order. Interior pages are read for their
    // children; the children of a page at leafDepth - 1 are taken as
    // leaves without reading them (the leftmost path gives the depth of
    // the leaves; a page freed as a leaf is checked to be one). 8965.
    // Each page's number with true where it was taken as a leaf unread.
    using TCollectedPages = std::vector<std::pair<std::int32_t, bool>>;
    void CollectIndexPages(std::int32_t pageNumber, int depth, int leafDepth, TCollectedPages& pages);
    // The pages onto the free chain in the list's order, their old bytes
    // journalled ahead. A page taken as a leaf that is none has its
    // subtree (read whole) freed before it.
    void ReleaseIndexPages(const TCollectedPages& pages, int depth);
    void BuildPrimaryIndexKeys();
    void Finish(std::uint8_t previousPos);
    // After a remote change of the definitions: no range, the index at
    // previousPos (the primary one when it is gone) selected afresh.
    void FinishRemote(std::uint8_t previousPos);
    // Record `number` into image (RecordSize bytes); false for a free slot.
    // `forward`: one of the slots read in ascending order under a
    // TForwardSlots (read ahead in large blocks).
    bool ReadSlot(std::int32_t number, std::vector<std::uint8_t>& image, bool forward = false);
    // The cursor reads ahead as far as the data file lets it while it lives.
    class TForwardSlots {
    public:
        explicit TForwardSlots(TQUELDACursor& cursor);
        ~TForwardSlots();
        TForwardSlots(const TForwardSlots&) = delete;
        TForwardSlots& operator=(const TForwardSlots&) = delete;

    private:
        TQUELDACursor& FCursor;
        std::int32_t FReadAhead;
    };
    template <typename F>
    void WalkTree(std::uint8_t indexPos, F&& visit);
    std::uint8_t FindIndex(const std::string& name, bool trimmed);

    TQUELDACursor& FCursor;
    TQUELDATableManager& FTable;
};
