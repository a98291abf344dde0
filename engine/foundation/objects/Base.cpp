// Engine base objects: object list and object stack.
#include "engine/foundation/objects/Base.h"

#include <utility>

// Keeps engine objects in arrays that grow in whole steps, with a separate count marking how many
// leading slots are in use. In the list, additions pass through Grow, while Clear and the
// destructor shrink through SetCount, and Delete and Remove go through Extract, so the ownership
// flag is consulted in just two places. The stack holds unique_ptr slots instead, so ownership
// moves with each Push and Pop.
TQUELDAObjectList::TQUELDAObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TQUELDAObjectList::~TQUELDAObjectList() {
    Clear();
}

// With the default step of 256, a NewCount of 257 gives (257 + 255) / 256 * 256 = 512 slots.
void TQUELDAObjectList::Grow(std::int32_t NewCount) {
    if (NewCount <= FCapacity) return;
    FCapacity = kvx::RoundUpTo(NewCount, GrowStep());
    FObjects.resize(static_cast<std::size_t>(FCapacity), nullptr);
}

void TQUELDAObjectList::SetCount(std::int32_t Value) {
    if (Value < 0) Value = 0;
    if (Value < FCount) {
        for (std::int32_t i = FCount - 1; i >= Value; --i) {
            // The slot is cleared and the count lowered before the delete, so a destructor that
            // looks at the list no longer finds the dying object.
            TQUELDABaseObject* dropped = FObjects[i];
            FObjects[i] = nullptr;
            FCount = i;
            if (FOwnsObjects) delete dropped;
        }
    } else if (Value > FCount) {
        Grow(Value);
        for (std::int32_t i = FCount; i < Value; ++i) FObjects[i] = nullptr;
        FCount = Value;
    }
}

void TQUELDAObjectList::Add(TQUELDABaseObject* Value) {
    Grow(FCount + 1);
    FObjects[FCount++] = Value;
}

void TQUELDAObjectList::Insert(std::int32_t Index, TQUELDABaseObject* Value) {
    Grow(FCount + 1);
    // Shifts from the end down so that no entry is overwritten before it is copied. An Index equal
    // to FCount moves nothing and appends.
    for (std::int32_t i = FCount; i > Index; --i) FObjects[i] = FObjects[i - 1];
    FObjects[Index] = Value;
    ++FCount;
}

TQUELDABaseObject* TQUELDAObjectList::Extract(std::int32_t Index) {
    TQUELDABaseObject* result = FObjects[Index];
    for (std::int32_t i = Index; i < FCount - 1; ++i) FObjects[i] = FObjects[i + 1];
    FObjects[--FCount] = nullptr;
    return result;
}

void TQUELDAObjectList::Delete(std::int32_t Index) {
    // The entry is out of the list before its object's destructor runs.
    TQUELDABaseObject* removed = Extract(Index);
    if (FOwnsObjects) delete removed;
}

bool TQUELDAObjectList::Remove(TQUELDABaseObject* Value) {
    std::int32_t index = Find(Value);
    if (index < 0) return false;
    Delete(index);
    return true;
}

// A null Value matches the first null entry, so Remove(nullptr) takes out one such entry.
std::int32_t TQUELDAObjectList::Find(const TQUELDABaseObject* Value) const {
    for (std::int32_t i = 0; i < FCount; ++i)
        if (FObjects[i] == Value) return i;
    return -1;
}

TQUELDABaseObject* TQUELDAObjectList::First() const {
    return FCount > 0 ? FObjects[0] : nullptr;
}

TQUELDABaseObject* TQUELDAObjectList::Last() const {
    return FCount > 0 ? FObjects[FCount - 1] : nullptr;
}

// Moving index 1 to 3 in A B C D closes the gap leftwards and gives A C D B.
void TQUELDAObjectList::Exchange(std::int32_t Index, std::int32_t NewIndex) {
    if (Index == NewIndex) return;
    TQUELDABaseObject* moved = FObjects[Index];
    if (Index < NewIndex) {
        for (std::int32_t i = Index; i < NewIndex; ++i) FObjects[i] = FObjects[i + 1];
    } else {
        for (std::int32_t i = Index; i > NewIndex; --i) FObjects[i] = FObjects[i - 1];
    }
    FObjects[NewIndex] = moved;
}

void TQUELDAObjectList::Clear() {
    SetCount(0);
}

void TQUELDAObjectList::Assign(const TQUELDAObjectList& Value) {
    // Clearing first would empty the source when a list is assigned to itself.
    if (&Value == this) return;
    Clear();
    for (std::int32_t i = 0; i < Value.FCount; ++i) Add(Value.FObjects[i]);
}

void TQUELDAObjectList::Sort(const TQUELDAObjectSortCompare& CompareFunc) {
    if (FCount > 1) QuickSort(0, FCount - 1, CompareFunc);
}

// Partitions around the middle element; only exact -1 and 1 move the scans,
// and the scans stay inside [Low, High] even for an inconsistent compare.
void TQUELDAObjectList::QuickSort(std::int32_t Low, std::int32_t High,
                                  const TQUELDAObjectSortCompare& Compare) {
    while (Low < High) {
        // The pivot is held as a pointer, not an index, because the swaps may move it to another
        // slot.
        TQUELDABaseObject* pivot = FObjects[Low + (High - Low) / 2];
        std::int32_t i = Low;
        std::int32_t j = High;
        do {
            while (i < High && Compare(FObjects[i], pivot) == -1) ++i;
            while (j > Low && Compare(FObjects[j], pivot) == 1) --j;
            if (i <= j) {
                if (i != j) std::swap(FObjects[i], FObjects[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recurses into the left part only; the outer loop goes on with the right part, from i to
        // High.
        if (Low < j) QuickSort(Low, j, Compare);
        Low = i;
    }
}

TQUELDAObjectStack::~TQUELDAObjectStack() {
    while (FCount > 0) Pop();
}

void TQUELDAObjectStack::Push(std::unique_ptr<TQUELDABaseObject> Value) {
    if (FCount + 1 > FCapacity) {
        FCapacity = kvx::RoundUpTo(FCount + 1, GrowStep());
        FObjects.resize(static_cast<std::size_t>(FCapacity));
    }
    FObjects[FCount++] = std::move(Value);
}

void TQUELDAObjectStack::Push(std::vector<std::unique_ptr<TQUELDABaseObject>> Value) {
    for (std::unique_ptr<TQUELDABaseObject>& object : Value) Push(std::move(object));
}

std::unique_ptr<TQUELDABaseObject> TQUELDAObjectStack::Pop() {
    if (FCount == 0) return nullptr;
    // The move leaves the slot null, so the stack no longer owns the object and the next Push can
    // reuse the slot.
    return std::move(FObjects[--FCount]);
}

TQUELDABaseObject* TQUELDAObjectStack::Peek() const {
    return FCount > 0 ? FObjects[FCount - 1].get() : nullptr;
}
