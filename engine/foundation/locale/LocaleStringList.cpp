// Engine base library: locale-sorted string list.
#include "engine/foundation/locale/LocaleStringList.h"

#include "engine/foundation/locale/Locale.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>

namespace {

// Keeps strings in a vector and orders them by the case-insensitive compare of the list's locale.
// Sorting, searching and inserting share that compare, so a sorted list has to be sorted again
// when its locale changes. The three find methods are one bisection, Bisect, with different item
// compares, and Add inserts at the index Find leaves behind.
int CompareUnder(std::uint32_t Locale, std::string_view A, std::string_view B, std::uint16_t MaxLen)
{
    // CompareLocaleText needs zero-terminated texts, which a string_view does not promise, hence
    // the copies.
    const std::string a(A), b(B);
    return CompareLocaleText(Locale, a.c_str(), b.c_str(), true, MaxLen);
}

} // namespace

int TQUELDALocaleStringList::CompareLocaleItems(std::string_view A, std::string_view B,
                                                std::uint16_t MaxLen) const
{
    return CompareUnder(FLocaleID, A, B, MaxLen);
}

void TQUELDALocaleStringList::SetLocaleID(std::uint32_t LocaleID)
{
    FLocaleID = LocaleID;
    if (FSorted)
        Sort();
}

void TQUELDALocaleStringList::SetSorted(bool Value)
{
    if (Value && !FSorted)
        Sort();
    FSorted = Value;
}

// A negative Index turns into a huge unsigned value, so it fails the range check as well, before
// erase runs.
void TQUELDALocaleStringList::Delete(int Index)
{
    (void)FItems.at(static_cast<std::size_t>(Index)); // std::out_of_range for a bad index
    FItems.erase(FItems.begin() + Index);
}

int TQUELDALocaleStringList::Add(std::string_view S)
{
    // An unsorted list skips Find and appends at Count(). Under dupAccept Find gives the first
    // equal item, so a new duplicate goes in front of the older ones.
    int index = Count();
    if (FSorted && Find(S, index)) {
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw rtl::Exception("String list does not allow duplicates");
    }
    FItems.insert(FItems.begin() + index, std::string(S));
    return index;
}

int TQUELDALocaleStringList::IndexOf(std::string_view S) const
{
    if (FSorted) {
        int index;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareLocaleItems(FItems[static_cast<std::size_t>(i)], S) == 0)
            return i;
    return -1;
}

void TQUELDALocaleStringList::Sort()
{
    // Stable, so items that differ only in case keep their relative order.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const std::string& a, const std::string& b) {
        return CompareLocaleItems(a, b) < 0;
    });
}

template <typename Compare>
bool TQUELDALocaleStringList::Bisect(int Low, int& Index, Compare Cmp) const
{
    // Items before low compare below the target, items after high do not. On a match dupAccept
    // keeps searching left: in a, b, b, c the search for b hits 1, then 0, and ends with Index 1.
    // The other modes set low to mid, which ends the loop.
    bool found = false;
    int low = Low;
    int high = Count() - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = Cmp(FItems[static_cast<std::size_t>(mid)]);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                if (FDuplicates != dupAccept)
                    low = mid;
            }
        }
    }
    Index = low;
    return found;
}

bool TQUELDALocaleStringList::Find(std::string_view S, int& Index) const
{
    return Bisect(0, Index, [&](const std::string& item) { return CompareLocaleItems(item, S); });
}

bool TQUELDALocaleStringList::FindUsingPartials(std::string_view S, int& Index) const
{
    // A lone "*" matches everything; it is answered here because a MaxLen of 0 would compare whole
    // texts.
    return Bisect(0, Index, [&](const std::string& item) {
        if (!item.empty() && item.back() == '*') {
            std::string_view prefix(item.data(), item.size() - 1);
            if (prefix.empty())
                return 0;
            return CompareLocaleItems(prefix, S, static_cast<std::uint16_t>(std::min<std::size_t>(prefix.size(), 65535)));
        }
        return CompareLocaleItems(item, S);
    });
}

bool TQUELDALocaleStringList::FindPartial(std::string_view S, int& Index, std::uint16_t PartialLength) const
{
    // Index is both input and output, so its start value is copied and clamped first; a start at
    // Count() finds nothing.
    int start = std::clamp(Index, 0, Count());
    return Bisect(start, Index, [&](const std::string& item) {
        return CompareLocaleItems(item, S, PartialLength);
    });
}

bool LocaleStringListsEqual(std::uint32_t Locale, const TQUELDALocaleStringList* List1,
                            const TQUELDALocaleStringList* List2)
{
    if (!List1 && !List2)
        return true;
    if (!List1 || !List2 || List1->Count() != List2->Count())
        return false;
    for (int i = 0; i < List1->Count(); ++i)
        if (CompareUnder(Locale, (*List1)[i], (*List2)[i], 0) != 0)
            return false;
    return true;
}
