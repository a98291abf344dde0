// Key ranges of a table cursor: the begin and end keys that limit its view
// to part of the current index. Keys of leading fields are completed so
// that the range takes in every key that agrees in those fields; the range
// bounds and the position are refreshed at once.
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorRemote.h"

#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/PageSearch.h"
#include "engine/storage/cursor/IndexSearch.h"

#include <cstring>

namespace {

// The bound's key: from the buffer (a key, or a record to build it from),
// completed behind its significant fields towards the low or high end. A
// missing buffer gives the key at that end of the whole index.
void BuildRangeKey(const TQUELDACursor& cursor, bool keyProvided, const std::uint8_t* buffer,
                   std::uint32_t fieldCount, bool high, TQUELDAKeyBuffer& key)
{
    const TQUELDAKeyInfo& info = cursor.KeyInfo();
    key.fill(0);
    std::uint16_t significant = 0;
    if (buffer != nullptr) {
        if (keyProvided)
            std::memcpy(key.data(), buffer, info.KeySize);
        else
            cursor.GetKeyValues(buffer, key.data());
        const bool leadingFields = fieldCount >= 1 && fieldCount < info.KeyFieldCount;
        if (!leadingFields && info.KeyUnique)
            return;
        significant = KeyCompareLength(info, leadingFields ? fieldCount : info.KeyFieldCount, 0);
    }
    if (high)
        FillKeyHigh(info, key.data(), significant);
    else
        FillKeyLow(info, key.data(), significant);
}

} // namespace

void TQUELDACursor::SetRange(bool keysProvided, const std::uint8_t* beginBuffer, std::uint32_t beginFieldCount,
                             const std::uint8_t* endBuffer, std::uint32_t endFieldCount)
{
    CompletePendingRows();
    if (FRemote) {
        // The keys of the given ends; a missing end stays open on the server.
        TQUELDAKeyBuffer begin{}, end{};
        if (beginBuffer != nullptr) {
            if (keysProvided)
                std::memcpy(begin.data(), beginBuffer, FKey.KeySize);
            else
                GetKeyValues(beginBuffer, begin.data());
        }
        if (endBuffer != nullptr) {
            if (keysProvided)
                std::memcpy(end.data(), endBuffer, FKey.KeySize);
            else
                GetKeyValues(endBuffer, end.data());
        }
        FRemote->SetRange(*this, beginBuffer != nullptr ? begin.data() : nullptr, beginFieldCount,
                          endBuffer != nullptr ? end.data() : nullptr, endFieldCount);
        FRangeInEffect = true;
        return;
    }
    TQUELDASearchReadLock lock(*this);
    BuildRangeKey(*this, keysProvided, beginBuffer, beginFieldCount, false, FBeginBuffer);
    BuildRangeKey(*this, keysProvided, endBuffer, endFieldCount, true, FEndBuffer);
    FRangeInEffect = true;
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

void TQUELDACursor::ClearRange()
{
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FRangeInEffect = false;
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = StoredRecordCount();
}

void TQUELDACursor::RestoreRange(const TRangeState& range)
{
    FBeginBuffer = range.Begin;
    FEndBuffer = range.End;
    FRangeInEffect = range.InEffect;
}

void TQUELDACursor::ResetRange()
{
    if (FRemote) {
        FRemote->ResetRange(*this);
        FRangeInEffect = false;
        return;
    }
    TQUELDASearchReadLock lock(*this);
    ClearRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

bool TQUELDACursor::PositionNextLeavesKey(const std::uint8_t* key, std::uint16_t length) const
{
    if (FRemote || FPendingRows != nullptr || IsPhysicalNavigation() || ReadsByRecordNumber() || FBOF || FEOF ||
        !FCurrentPage || FCurrentPage->Number() == 0)
        return false;
    // The position's copy holds its own entry and the ones beside it.
    const TQUELDAPage& copy = *FCurrentPage;
    if (FCurKeyCounter < 1 || FCurKeyCounter >= copy.NumberOfKeys() ||
        static_cast<std::uint64_t>(FCurKeyCounter + 1) * copy.KeyFormat().EntrySize() > copy.Size())
        return false;
    const bool bytes = kvx::KeysCompareAsBytes(FKey);
    const auto equal = [&](const std::uint8_t* entry) {
        return bytes ? std::memcmp(key, entry, length) == 0 : CompareKeys(key, entry, length) == 0;
    };
    return equal(copy.GetKey(FCurKeyCounter)) && !equal(copy.GetKey(FCurKeyCounter + 1));
}

bool TQUELDACursor::NextEntryLeavesKey(const std::uint8_t* key, std::uint16_t length)
{
    // Rows still to come into the view (a result filled as it is read) may
    // hold the key too: the ordinary step asks for them.
    if (FRemote || FPendingRows != nullptr || IsPhysicalNavigation() || FBOF || FEOF || !FCurrentPage ||
        FCurrentPage->Number() == 0)
        return false;
    // Under the read as a step would take it: a change by anyone else is
    // seen first and moves the position where the step would start.
    TQUELDASearchReadLock lock(*this);
    if (FBOF || FEOF || !SeesRecords() || !FCurrentPage || FCurrentPage->Number() == 0)
        return false;
    const std::uint8_t* current = GetCurrentKey();
    if (current == nullptr || CompareKeys(key, current, length) != 0)
        return false;
    // The page as the cache holds it now must still hold the current key
    // where the position stands (as a step checks it).
    kvx::TPageHold page(*this);
    if (!GetIndexPage(static_cast<std::int32_t>(FCurrentPage->Number()), page.ref()) || !page->IsLeaf() ||
        FCurKeyCounter < 1 || FCurKeyCounter >= page->NumberOfKeys() ||
        std::memcmp(page->GetKey(FCurKeyCounter), current, FKey.KeySize) != 0)
        return false;
    return CompareKeys(key, page->GetKey(FCurKeyCounter + 1), length) != 0;
}
