// Indexes of a table built in bulk from its records: every record's keys
// are collected per index and sorted (SortedKeys.h), the records whose key
// would collide in a unique index are found as a record-by-record build in
// slot order finds them, and each index is then written bottom-up without
// them. Used by the index builds of CREATE INDEX, repair, alter and
// upgrade on a table the caller holds exclusively.
#pragma once

#include "engine/storage/btree/SortedKeys.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class TQUELDACursor;
class TQUELDATableManager;

class TQUELDAIndexBulkBuild {
public:
    // The indexes at `positions` (0 primary .. 30; each empty or to be
    // added to) of the cursor's table.
    TQUELDAIndexBulkBuild(TQUELDACursor& cursor, TQUELDATableManager& table, std::vector<std::uint8_t> positions);

    // The record's keys for every index; a key that cannot be built raises
    // and adds none of them. Records come by ascending slot number.
    void AddRecord(const std::uint8_t* record, std::int32_t number);
    // Records whose keys collide in a unique index with an earlier record
    // that keeps its keys: ascending, each with the index position of the
    // first unique index (in `positions` order) where it collides.
    std::vector<std::pair<std::int32_t, std::uint8_t>> Collisions();
    // Writes every index without the records in `left` (ascending); the
    // cursor is left in physical order.
    void Write(const std::vector<std::int32_t>& left);

private:
    TQUELDACursor& FCursor;
    std::vector<std::uint8_t> FPositions;
    std::vector<std::unique_ptr<TQUELDASortedKeys>> FKeys;
    std::vector<std::uint8_t> FScratch; // a record's keys, one after the other
};
