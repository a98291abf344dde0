// The record numbers a table manager holds locked: a few at a time outside a
// transaction, each record changed within one. Locking and unlocking a record
// test, add and remove one number for every row a statement changes, so the
// set is a flat open-addressed table (linear probing; a removal moves the
// entries behind it back) whose slots stay allocated while it is in use:
// neither takes memory nor walks a tree. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

class TQUELDARecordNumberSet {
public:
    // Numbers below 1 are never held.
    bool Contains(std::int32_t Number) const;
    // False when Number was held already (or is below 1).
    bool Insert(std::int32_t Number);
    // False when Number was not held.
    bool Erase(std::int32_t Number);
    std::int32_t Count() const { return FCount; }
    // The held numbers, lowest first.
    std::vector<std::int32_t> Sorted() const;
    // Holds no number any more; a large table goes as after the last Erase.
    void Clear();

private:
    // Slot count a power of two; 0 marks a free slot.
    std::vector<std::int32_t> FSlots;
    std::int32_t FCount = 0;

    std::size_t Home(std::int32_t Number) const;
    void Rehash(std::size_t SlotCount);
};
