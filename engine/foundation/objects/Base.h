// Engine base objects: the two roots every engine object descends from, and
// the plain object list and object stack that the engine's managers keep
// their children in. Nothing here locks; owners serialise access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Root of all engine objects. Engine objects are reference objects: they are
// created with new, owned by exactly one owner and never copied.
class TQUELDABaseObject {
public:
    TQUELDABaseObject() = default;
    virtual ~TQUELDABaseObject() = default;
    TQUELDABaseObject(const TQUELDABaseObject&) = delete;
    TQUELDABaseObject& operator=(const TQUELDABaseObject&) = delete;
};

// An engine object that can be registered in a handle table
// (TQUELDAHandleObjects). Handle 0 means not registered; a table writes its
// handle 1..maximum into it.
class TQUELDAHandleObject : public TQUELDABaseObject {
public:
    std::int32_t Handle() const { return FHandle; }
    void SetHandle(std::int32_t Value) { FHandle = Value; }

protected:
    std::int32_t FHandle = 0;
};

using TQUELDAObjectsArray = std::vector<TQUELDABaseObject*>;

// Compare procedure of TQUELDAObjectList::Sort: -1, 0 or 1; any other result
// counts as equality.
using TQUELDAObjectSortCompare = std::function<int(TQUELDABaseObject*, TQUELDABaseObject*)>;

namespace kvx {

// An event handler that receives its sender.
using NotifyEvent = std::function<void(TQUELDABaseObject* Sender)>;

// Value rounded up to the next multiple of Step (Step > 0).
inline std::int32_t RoundUpTo(std::int32_t Value, std::int32_t Step) {
    return (Value + Step - 1) / Step * Step;
}

} // namespace kvx

// An ordered list of engine objects, optionally owning them. Indexes are
// 0-based and are not checked by GetObject, SetObject, Delete, Extract, Insert
// and Exchange: callers pass valid indexes. The array grows in steps of
// GrowStep() entries and never shrinks. Not thread-safe.
class TQUELDAObjectList : public TQUELDABaseObject {
public:
    explicit TQUELDAObjectList(bool OwnsObjects);
    // Frees the objects, last to first, when the list owns them.
    ~TQUELDAObjectList() override;

    virtual std::int32_t GrowStep() const { return 256; }

    std::int32_t Count() const { return FCount; }
    // A smaller count frees the dropped objects, last first, when the list
    // owns them; a larger count appends nil entries.
    void SetCount(std::int32_t Value);
    bool OwnsObjects() const { return FOwnsObjects; }

    void Add(TQUELDABaseObject* Value);
    void Insert(std::int32_t Index, TQUELDABaseObject* Value);
    // Removes the entry; frees its object when the list owns its objects.
    void Delete(std::int32_t Index);
    // Removes the entry without freeing it and returns its object.
    TQUELDABaseObject* Extract(std::int32_t Index);
    // Find, then Delete; false when the object is not in the list.
    bool Remove(TQUELDABaseObject* Value);
    // First index holding this very object, -1 when absent.
    std::int32_t Find(const TQUELDABaseObject* Value) const;
    TQUELDABaseObject* First() const;
    TQUELDABaseObject* Last() const;
    TQUELDABaseObject* GetObject(std::int32_t Index) const { return FObjects[Index]; }
    // Stores without freeing what was there.
    void SetObject(std::int32_t Index, TQUELDABaseObject* Value) { FObjects[Index] = Value; }
    // Moves the object at Index to NewIndex (a move, not a swap).
    void Exchange(std::int32_t Index, std::int32_t NewIndex);
    // Empties the list, freeing the objects last to first when owning.
    void Clear();
    // Clear, then add every object of Value in order; the objects are shared.
    void Assign(const TQUELDAObjectList& Value);
    // Unstable quicksort; does nothing for fewer than two entries.
    void Sort(const TQUELDAObjectSortCompare& CompareFunc);

private:
    void Grow(std::int32_t NewCount);
    void QuickSort(std::int32_t Low, std::int32_t High, const TQUELDAObjectSortCompare& Compare);

    bool FOwnsObjects;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    TQUELDAObjectsArray FObjects;
};

// A stack of engine objects; it owns every object it holds: Push takes an
// object over, Pop hands it back to the caller, and the objects still held
// are freed, top first, when the stack goes. Not thread-safe.
class TQUELDAObjectStack : public TQUELDABaseObject {
public:
    TQUELDAObjectStack() = default;
    ~TQUELDAObjectStack() override;

    virtual std::int32_t GrowStep() const { return 256; }

    std::int32_t Count() const { return FCount; }
    void Push(std::unique_ptr<TQUELDABaseObject> Value);
    // Pushes the objects in order: the last one ends on top.
    void Push(std::vector<std::unique_ptr<TQUELDABaseObject>> Value);
    // The top object, removed and owned by the caller; nullptr when empty.
    std::unique_ptr<TQUELDABaseObject> Pop();
    // The top object, left in place (and owned by the stack); nullptr when empty.
    TQUELDABaseObject* Peek() const;

private:
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::vector<std::unique_ptr<TQUELDABaseObject>> FObjects;
};
