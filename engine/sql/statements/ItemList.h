// A typed view of the engine's object list for the statement items: the
// query manager keeps every clause structure in such a list, owning or not,
// and reads its entries back with their own type.
#pragma once

#include "engine/foundation/objects/Base.h"

#include <cstdint>
#include <memory>

template <class T>
class TQUELDAItemList : public TQUELDAObjectList {
public:
    explicit TQUELDAItemList(bool OwnsObjects) : TQUELDAObjectList(OwnsObjects) {}

    T* Item(std::int32_t Index) const { return static_cast<T*>(GetObject(Index)); }
    T* operator[](std::int32_t Index) const { return Item(Index); }
    T* FirstItem() const { return Count() > 0 ? Item(0) : nullptr; }
    T* LastItem() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }

    // Appends an item that the list then owns; returns it.
    T* Append(std::unique_ptr<T> Value)
    {
        Add(Value.get());
        return Value.release();
    }
    // Appends a reference (lists that do not own their entries).
    void AppendReference(T* Value) { Add(Value); }
};
