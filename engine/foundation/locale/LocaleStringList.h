// Engine base library: the sorted string list that compares under an engine
// locale (case-insensitive), used for table, index and user-name lists. Not
// thread-safe: one owner uses it at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TQUELDALocaleStringList {
public:
    // Sorted, duplicates ignored, locale 0 (plain bytes).
    TQUELDALocaleStringList() = default;
    virtual ~TQUELDALocaleStringList() = default;

    std::uint32_t GetLocaleID() const { return FLocaleID; }
    // A sorted list is sorted again under the new locale.
    void SetLocaleID(std::uint32_t LocaleID);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
    void Clear() { FItems.clear(); }
    void Delete(int Index);

    // Sorted: inserts at S's place (an equal item is kept alone under
    // dupIgnore, raises rtl::Exception "String list does not allow
    // duplicates" under dupError); unsorted: appends. Returns the index.
    int Add(std::string_view S);
    // Index of an item equal to S under the list's compare; -1 when none.
    int IndexOf(std::string_view S) const;
    // Sorts by the list's compare.
    void Sort();

    // Bisection over the whole (sorted) list. Found: Index is the item's
    // position (the first equal one under dupAccept); not found: the
    // insertion point.
    virtual bool Find(std::string_view S, int& Index) const;
    // As Find, but an item ending in "*" compares only its characters before
    // the "*" with the start of S.
    virtual bool FindUsingPartials(std::string_view S, int& Index) const;
    // Bisection from the incoming Index to the end, comparing only the first
    // PartialLength characters; Index never goes below its incoming value.
    virtual bool FindPartial(std::string_view S, int& Index, std::uint16_t PartialLength) const;

protected:
    // Case-insensitive compare under the list's locale, -1/0/1.
    int CompareLocaleItems(std::string_view A, std::string_view B, std::uint16_t MaxLen = 0) const;

private:
    template <typename Compare>
    bool Bisect(int Low, int& Index, Compare Cmp) const;

    std::vector<std::string> FItems;
    std::uint32_t FLocaleID = 0;
    bool FSorted = true;
    TDuplicates FDuplicates = dupIgnore;
};

// True when both lists are absent, or both have the same count and equal
// items at every index under the case-insensitive compare of Locale.
bool LocaleStringListsEqual(std::uint32_t Locale, const TQUELDALocaleStringList* List1,
                            const TQUELDALocaleStringList* List2);
