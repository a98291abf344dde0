// Statement items: the result-name rule of select-list columns and the
// case-blind sorting and searching of correlation-name lists.
#include "engine/sql/statements/StatementItems.h"

#include "engine/foundation/locale/Locale.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>

// Fills in a column's result name from its field name and keeps correlation names in case-blind
// order. AddName relies on Find for both the duplicate check and the insert position, and Find
// relies on the order Sort establishes. One comparison, CompareTextAnsi, must serve both.
TQUELDAResultField::TQUELDAResultField(TQUELDAQueryManager* Owner) : FQueryManager(Owner) {}

void TQUELDAResultField::SetFieldName(const std::string& Value)
{
    if (Value == FFieldName)
        return;
    FFieldName = Value;
    // Only the first name sticks: "ID" followed by "Name" leaves the result name "ID".
    if (FResultName.empty() && Value != "*")
        FResultName = Value;
}

void TQUELDASourceAliasStringList::SetSorted(bool Value)
{
    if (Value && !FSorted)
        Sort();
    FSorted = Value;
}

void TQUELDASourceAliasStringList::Sort()
{
    // Copied first, because Clear empties the list before the lines are added back.
    std::vector<std::string> lines = Lines();
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return CompareTextAnsi(a, b) < 0; });
    BeginUpdate();
    Clear();
    for (std::string& line : lines)
        Add(std::move(line));
    EndUpdate();
}

bool TQUELDASourceAliasStringList::Find(const std::string& Text, int& Index) const
{
    bool found = false;
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = CompareTextAnsi((*this)[mid], Text);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                // Ends the loop at this match. With dupAccept the search continues left: for b in
                // a,b,b,b,c it gives 1, not 2.
                if (FDuplicates != dupAccept)
                    low = mid;
            }
        }
    }
    Index = low;
    return found;
}

int TQUELDASourceAliasStringList::AddName(const std::string& Text)
{
    if (!FSorted)
        return Add(Text);
    int index = 0;
    if (Find(Text, index)) {
        // The spelling already listed stays.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw rtl::Exception("String list does not allow duplicates");
    }
    Insert(index, Text);
    return index;
}
