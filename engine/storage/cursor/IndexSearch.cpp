// Key searches of a table cursor: Find, ExactFind, CompareFind, Locate.
#include "engine/storage/cursor/IndexSearch.h"

#include "engine/storage/cursor/CursorRemote.h"

#include "engine/expr/tokens/ExprTree.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/FieldAccess.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// One key field's place in a key.
struct TKeyPart {
    std::uint16_t start;  // flag byte
    std::uint16_t size;   // value bytes
    bool text;
    // Taken from the per-field flags; FillKey swaps the low and high fill for such a part.
    bool descending;
};

// Calls `visit` with each key field's place in turn, in key order; made
// on the way, since the key fills run for every key a search builds.
template <class Visit>
void VisitKeyParts(const TQUELDAKeyInfo& info, Visit&& visit)
{
    // Each part takes one flag byte plus its value bytes, so two fields with key sizes 10 and 4
    // start at 0 and 11 and end at 16. Fill and compare lengths both rest on this layout, which
    // must match the keys that GetKeyValues writes.
    std::uint16_t offset = 0;
    for (std::uint8_t i = 0; i < info.KeyFieldCount; ++i) {
        const TQUELDAFieldDefinition* def = info.KeyFieldDefinitions[i];
        // A key field without a definition counts as size 0 but still takes its flag byte, so the
        // offsets of later fields move by one.
        const std::uint16_t size = def != nullptr ? GetFieldKeySize(*def) : 0;
        const bool text = def != nullptr && def->DataType == QUELDA_TYPE_STRING;
        // The per-field flags decide the order, as in the key compare.
        visit(TKeyPart{offset, size, text, info.KeyDescendingFields[i]});
        offset = static_cast<std::uint16_t>(offset + size + 1);
    }
}

// Overwrites the key from byte `length` to KeySize and leaves the bytes before it alone. With
// field sizes 10 and 4, KeySize 20 and length 5, it fills bytes 5 to 10 with the first field's
// fill, sets the second field's flag at 11 and its value at 12 to 15, then fills the suffix at 16
// to 19.
void FillKey(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t length, bool high)
{
    std::uint8_t lowest = 0x00;
    std::uint8_t highest = 0xFF;
    // Text under a locale takes its extremes from the two ends of the locale's character map,
    // because byte order alone does not give its sort order. With LocaleID 0 the plain bytes 0x00
    // and 0xFF serve.
    if (info.LocaleID != 0) {
        const TQUELDALocaleCharMap& map = GetEngineManager().LocaleList().GetLocaleCharMap(info.LocaleID);
        lowest = map[0];
        highest = map[255];
    }
    // Ends up just behind the last key field, also when every field lies inside the kept prefix,
    // so it is set before the early return below.
    std::uint16_t end = 0;
    VisitKeyParts(info, [&](const TKeyPart& part) {
        const std::uint16_t partEnd = static_cast<std::uint16_t>(part.start + part.size + 1);
        end = partEnd;
        if (partEnd <= length)
            return;
        // A descending field sorts the other way round, so the low end of the key needs that
        // field's high value and the reverse.
        const bool wantHigh = high != part.descending;
        const std::uint8_t fill = part.text ? (wantHigh ? highest : lowest) : (wantHigh ? 0xFF : 0x00);
        // Behind byte `length` only: a whole later field includes its flag.
        std::uint16_t from = std::max<std::uint16_t>(length, part.start);
        // True when the kept bytes end at or before this field, so its flag is filled too. When
        // `length` falls inside the field, the flag belongs to the searched prefix and must stay.
        if (from == part.start) {
            key[from] = wantHigh ? 0xFF : 0x00;
            ++from;
        }
        std::memset(key + from, fill, partEnd - from);
    });
    // What lies behind the last field has no descending flag, so its fill follows `high` alone.
    // Starting at the larger of `end` and `length` keeps prefix bytes that reach into this suffix.
    if (info.KeySize > end) {
        const std::uint16_t from = std::max(end, length);
        if (info.KeySize > from)
            std::memset(key + from, high ? 0xFF : 0x00, info.KeySize - from);
    }
}

} // namespace

void FillKeyLow(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t length)
{
    FillKey(info, key, length, false);
}

void FillKeyHigh(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t length)
{
    FillKey(info, key, length, true);
}

// Sums whole parts, flag bytes included, then adds the partial text with the flag of its own
// field. With field sizes 10 and 4, one field and 3 characters give 11 + 4 = 15. A fieldCount
// above the number of key fields adds only the fields there are.
std::uint16_t KeyCompareLength(const TQUELDAKeyInfo& info, std::uint32_t fieldCount, std::uint16_t partialLength)
{
    std::uint32_t length = 0;
    std::uint32_t counted = 0;
    VisitKeyParts(info, [&](const TKeyPart& part) {
        if (counted++ < fieldCount)
            length += part.size + 1u;
    });
    if (partialLength > 0)
        length += partialLength + 1u;
    // The sum is kept in 32 bits and cut to KeySize before it is narrowed, so a large partial
    // length can neither wrap nor make a compare run past the key.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(length, info.KeySize));
}

// Compares position by position, so order counts: fields 3, 5 are served by an index on 3, 5, 7
// when partialFieldsMatch is set, but not by one on 5, 3.
bool CompareIndexDefinitions(const TQUELDAIndexDefinition& first, const TQUELDAIndexDefinition& second,
                             bool partialFieldsMatch, bool descendingFieldsMatch, bool firstHasStringField)
{
    if (!partialFieldsMatch && first.KeyFieldCount != second.KeyFieldCount)
        return false;
    if (descendingFieldsMatch && first.KeyDescending != second.KeyDescending)
        return false;
    // Case handling matters only for text; an index over numbers alone serves a search with either
    // setting.
    if (firstHasStringField && first.KeyCaseInsensitive != second.KeyCaseInsensitive)
        return false;
    // A field number of 0 ends the list in `first`. Further fields in `second` are not looked at
    // here; the count check above turns them away when partial matches are not wanted.
    for (std::size_t i = 0; i < QUELDAMaxKeyFields && first.KeyFields[i] != 0; ++i) {
        if (second.KeyFields[i] != first.KeyFields[i])
            return false;
        if (descendingFieldsMatch && second.KeyDescendingFields[i] != first.KeyDescendingFields[i])
            return false;
    }
    return true;
}

TQUELDASearchReadLock::TQUELDASearchReadLock(TQUELDACursor& cursor) : FCursor(cursor)
{
    // If this throws, the object was never constructed and its destructor does not run, so no
    // unlock follows a failed PrepareRead.
    FCursor.PrepareRead();
}

TQUELDASearchReadLock::~TQUELDASearchReadLock()
{
    // Never thrown from a destructor: a refused unlock goes with the
    // session's locks.
    try {
        FCursor.ReadUnlockTable();
    } catch (...) {
    }
}

void TQUELDAIndexSearch::CopyCurrent(std::uint8_t* newRecordBuffer)
{
    if (newRecordBuffer != nullptr)
        std::memcpy(newRecordBuffer, FCursor.CurrentRecordBuffer(), FCursor.RecordSize());
}

// Builds the key afresh from the record buffer instead of using the index entry the search hit,
// because refreshing and verifying may have moved the cursor to another record since.
bool TQUELDAIndexSearch::CompareCurrentRecordToKey(const std::uint8_t* key, std::uint16_t compareLength)
{
    // GetKeyValues writes the whole key: the rest of the buffer is not read.
    TQUELDAKeyBuffer current;
    FCursor.GetKeyValues(FCursor.CurrentRecordBuffer(), current.data());
    return FCursor.CompareKeys(key, current.data(), compareLength) == 0;
}

// Works in three stages: search the index, load a record near the place reached, then confirm the
// hit against that record. `key` is changed in place when its tail is filled. compareLength
// returns the bytes that took part in a partial search, or 0 for a whole-key search, which callers
// read as KeySize.
bool TQUELDAIndexSearch::SearchOnCurrentIndex(std::uint8_t* key, std::uint32_t searchFieldCount, bool softSeek,
                                              std::uint16_t partialLength, std::uint16_t& compareLength)
{
    const TQUELDAKeyInfo& info = FCursor.KeyInfo();
    bool found = false;
    compareLength = 0;
    // On a unique index of three fields, 2 fields or 0 fields with a partial text search by
    // prefix, while 3 fields, or 0 with no partial text, search the whole key. A non-unique index
    // goes by prefix in each case, since its keys end in a record ID that the searched values do
    // not settle.
    const bool partial = (searchFieldCount >= 1 && searchFieldCount < info.KeyFieldCount) || !info.KeyUnique ||
                         (searchFieldCount == 0 && partialLength != 0);
    if (partial) {
        // No count and no partial text means all key fields; without this the compare length would
        // be 0 and any entry would match.
        if (!info.KeyUnique && searchFieldCount == 0 && partialLength == 0)
            searchFieldCount = info.KeyFieldCount;
        compareLength = KeyCompareLength(info, searchFieldCount, partialLength);
        // The lowest possible tail puts the soft search on the first entry that shares the prefix,
        // not somewhere among its duplicates.
        FillKeyLow(info, key, compareLength);
        FCursor.SearchKey(key, true, false);
        // The soft search may stop on a later key, so its own result is not used; the entry
        // reached counts as a hit only if its leading bytes equal the prefix.
        found = FCursor.RecordCount() > 0 && !FCursor.IsEOF() &&
                FCursor.CompareKeys(FCursor.GetCurrentKey(), key, compareLength) == 0;
    } else {
        found = FCursor.SearchKey(key, softSeek, false);
    }
    FCursor.RefreshCurrentRecord(FSingleRecord ? QUELDA_DIRNONE : QUELDA_DIRFORWARD);
    FCursor.VerifyCurrentRecord(QUELDA_DIRFORWARD);
    // Nothing usable lies ahead, so the cursor falls back to the last record, reading backward.
    // `found` may still be true from the index hit at this point.
    if (FCursor.IsEOF()) {
        FCursor.GoToLastEntry();
        FCursor.RefreshCurrentRecord(QUELDA_DIRBACKWARD);
        FCursor.VerifyCurrentRecord(QUELDA_DIRBACKWARD);
    }
    // Confirms that the record now current is the one the index reported. A soft search skips this
    // check, which is why LocateByIndex makes it for itself.
    if (found && !softSeek)
        found = CompareCurrentRecordToKey(key, compareLength != 0 ? compareLength : info.KeySize);
    return found;
}

bool TQUELDAIndexSearch::Find(bool keyProvided, const std::uint8_t* buffer, std::uint32_t searchFieldCount,
                              bool softSeek, std::uint16_t partialLength, std::uint8_t* newRecordBuffer)
{
    // A search answers for the whole result.
    FCursor.CompletePendingRows();
    // Comes after the pending rows are completed, so even a search with no buffer has that effect.
    if (buffer == nullptr)
        return false;
    if (FCursor.IsRemote()) {
        TQUELDAKeyBuffer key{};
        if (keyProvided)
            std::memcpy(key.data(), buffer, FCursor.KeySize());
        else
            FCursor.GetKeyValues(buffer, key.data());
        // The remote side does the whole search, including the copy of the record, and the local
        // read lock below is not taken.
        return FCursor.Remote()->Find(FCursor, key.data(), searchFieldCount, softSeek, partialLength,
                                      newRecordBuffer);
    }
    // Held until return, so the search and the copy of the record run under one lock.
    TQUELDASearchReadLock lock(FCursor);
    // Both fills write the whole key; the searches read no further.
    TQUELDAKeyBuffer key;
    // A given key must supply KeySize bytes; otherwise `buffer` is a full record from which the
    // current index's key is built.
    if (keyProvided)
        std::memcpy(key.data(), buffer, FCursor.KeySize());
    else
        FCursor.GetKeyValues(buffer, key.data());
    std::uint16_t compareLength = 0;
    const bool found = SearchOnCurrentIndex(key.data(), searchFieldCount, softSeek, partialLength, compareLength);
    // Copied on a miss as well, so the caller gets the record the cursor came to rest on and must
    // go by the return value.
    CopyCurrent(newRecordBuffer);
    return found;
}

bool TQUELDAIndexSearch::ExactFind(const std::uint8_t* buffer, std::uint8_t* newRecordBuffer)
{
    // A search answers for the whole result.
    FCursor.CompletePendingRows();
    TQUELDAKeyBuffer key{};
    FCursor.GetKeyValues(buffer, key.data());
    // A miss returns before any record is loaded and leaves newRecordBuffer unchanged, unlike
    // Find.
    if (!FCursor.SearchExactKey(key.data()))
        return false;
    FCursor.RefreshCurrentRecord(QUELDA_DIRNONE);
    CopyCurrent(newRecordBuffer);
    return true;
}

// Only positions the cursor and reports; the record is left in the cursor and not copied out. A
// field count of 0, or one that covers all key fields, takes the whole-key branch.
bool TQUELDAIndexSearch::CompareFind(const std::uint8_t* buffer, std::uint32_t searchFieldCount)
{
    // A search answers for the whole result.
    FCursor.CompletePendingRows();
    if (buffer == nullptr)
        return false;
    const TQUELDAKeyInfo& info = FCursor.KeyInfo();
    TQUELDAKeyBuffer key{};
    FCursor.GetKeyValues(buffer, key.data());
    bool result = false;
    if (searchFieldCount >= 1 && searchFieldCount < info.KeyFieldCount) {
        const std::uint16_t length = KeyCompareLength(info, searchFieldCount, 0);
        FillKeyLow(info, key.data(), length);
        FCursor.SearchKey(key.data(), true, false);
        // The current key may be null when the search ran past the last entry, so it is tested
        // before the compare.
        result = FCursor.RecordCount() > 0 && FCursor.GetCurrentKey() != nullptr &&
                 FCursor.CompareKeys(FCursor.GetCurrentKey(), key.data(), length) <= 0;
    } else {
        result = FCursor.SearchKey(key.data(), true, false);
    }
    // `result` is already settled for the place the search reached; this move only gives the
    // refresh a record to load.
    if (FCursor.IsEOF())
        FCursor.GoToLastEntry();
    FCursor.RefreshCurrentRecord(QUELDA_DIRNONE);
    return result;
}

// Describes the wanted fields as an index definition of its own and returns the first position
// whose index begins with them. availableIndexPos is written only on success.
bool TQUELDAIndexSearch::IndexAvailableForFields(const std::vector<std::uint16_t>& fields, bool caseInsensitive,
                                                 bool matchDescending, std::uint8_t& availableIndexPos)
{
    TQUELDAIndexDefinition scratch;
    // Capping the count keeps the writes to KeyFields inside its array. Each number in `fields`
    // must belong to a field of the table, because its definition is read directly.
    scratch.KeyFieldCount = static_cast<std::uint8_t>(std::min<std::size_t>(fields.size(), QUELDAMaxKeyFields));
    scratch.KeyCaseInsensitive = caseInsensitive;
    bool hasString = false;
    for (std::size_t i = 0; i < scratch.KeyFieldCount; ++i) {
        scratch.KeyFields[i] = fields[i];
        const TQUELDAFieldDefinition* def = FCursor.GetPhysicalFieldDefinitionByNumber(fields[i]);
        hasString = hasString || def->DataType == QUELDA_TYPE_STRING;
    }
    const std::uint8_t count = FCursor.TableManager()->IndexFile().IndexCount();
    // The bound is inclusive because position 0 is the primary index and IndexCount counts the
    // others: a count of 2 means positions 0, 1 and 2.
    for (std::uint8_t pos = 0; pos <= count; ++pos) {
        if (CompareIndexDefinitions(scratch, FCursor.GetIndexDefinition(pos), true, matchDescending, hasString)) {
            availableIndexPos = pos;
            return true;
        }
    }
    return false;
}

// Tries the cheapest way first: the prefix run on the cursor's own index, then an index that
// starts with the fields, then a case-sensitive index for one text under a locale, and last a
// filtered scan. Each way returns its own result, so a miss there does not fall through to the
// next.
bool TQUELDAIndexSearch::Locate(const std::vector<std::uint16_t>& fields, const std::uint8_t* recordBuffer,
                                bool caseInsensitive, std::uint16_t lastPartialLength, std::uint8_t* newRecordBuffer)
{
    // A search answers for the whole result.
    FCursor.CompletePendingRows();
    if (recordBuffer == nullptr || fields.empty())
        return false;
    if (FCursor.IsRemote())
        return FCursor.Remote()->Locate(FCursor, fields, recordBuffer, caseInsensitive, lastPartialLength,
                                        newRecordBuffer);
    TQUELDASearchReadLock lock(FCursor);
    const TQUELDAFieldDefinition* text = FCursor.GetPhysicalFieldDefinitionByNumber(fields.front());
    if (caseInsensitive && lastPartialLength > 0 && fields.size() == 1 && text != nullptr &&
        PrefixRunOnOwnIndex(*text, recordBuffer, lastPartialLength))
        return LocatePrefixInOwnRun(*text, recordBuffer, lastPartialLength, newRecordBuffer);
    std::uint8_t pos = 0;
    const auto count = static_cast<std::uint32_t>(fields.size());
    // With a range in effect only the cursor's own index qualifies, since the range belongs to
    // that index.
    if (IndexAvailableForFields(fields, caseInsensitive, false, pos) &&
        (!FCursor.RangeInEffect() || pos == FCursor.IndexPos())) {
        // The last field counts as partial, so only the ones before it are complete. Two fields
        // with lastPartialLength 3 search one whole field plus a flag byte and 3 characters of the
        // second.
        if (lastPartialLength > 0)
            return LocateByIndex(pos, recordBuffer, newRecordBuffer, lastPartialLength, true, count - 1);
        return LocateByIndex(pos, recordBuffer, newRecordBuffer, 0, false, count);
    }
    // Under a locale texts that differ only in case sort next to each other
    // (case decides only between texts that are equal without it), so an
    // index that compares with case serves a search for one text without
    // case: its matches are one run around the text's own place.
    if (caseInsensitive && lastPartialLength == 0 && fields.size() == 1 && FCursor.LocaleID() != 0 &&
        text != nullptr && text->DataType == QUELDA_TYPE_STRING && IndexAvailableForFields(fields, false, false, pos) &&
        (!FCursor.RangeInEffect() || pos == FCursor.IndexPos()))
        return LocateByIndex(pos, recordBuffer, newRecordBuffer, 0, true, 1, text);
    return LocateByScan(fields, recordBuffer, caseInsensitive, lastPartialLength, newRecordBuffer);
}

// Walks back until a record no longer matches, then steps forward once. With ABEL, ANNA, Anna,
// anna in key order and the cursor on anna, it reads back to ABEL and returns to ANNA. The start
// record need not match: the search may have landed just behind the run.
bool TQUELDAIndexSearch::StandOnFirstOfCaseRun(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer)
{
    if (FCursor.RecordCount() == 0)
        return false;
    const auto locale = static_cast<std::uint32_t>(FCursor.LocaleID());
    // Skips the flag byte at the field's offset. The length is bounded by DataSize because a text
    // that fills its field need not end in a zero byte.
    const auto textOf = [&](const std::uint8_t* record) {
        const auto* value = reinterpret_cast<const char*>(record + field.Offset + 1);
        return std::string(value, strnlen(value, field.DataSize));
    };
    // A flag byte of 0 marks a null value. Null matches only null, so a null search never compares
    // text.
    const bool searchNull = recordBuffer[field.Offset] == 0;
    const std::string searched = textOf(recordBuffer);
    const auto matches = [&](const std::uint8_t* record) {
        if (record[field.Offset] == 0 || searchNull)
            return record[field.Offset] == 0 && searchNull;
        return CompareLocaleText(locale, textOf(record).c_str(), searched.c_str(), true, 0) == 0;
    };
    bool found = !FCursor.IsEOF() && matches(FCursor.CurrentRecordBuffer());
    std::vector<std::uint8_t> record(FCursor.RecordSize());
    for (;;) {
        // The walk has run off the front of the view, so one step forward returns to the first
        // record, which is the start of the run when any record matched.
        if (FCursor.GetPriorRecord(record.data()) != QUELDA_READOK) {
            if (found)
                FCursor.GetNextRecord(record.data());
            return found;
        }
        if (!matches(record.data())) {
            FCursor.GetNextRecord(record.data());
            return found;
        }
        found = true;
    }
}

namespace {

// A cursor's place before a search that may fail: its bookmark and whether
// it stood before the first or after the last record.
class TSearchStart {
public:
    // Takes the place when constructed, so it must be created before the search moves the cursor.
    // It has no destructor of its own that restores; the search calls Restore on a miss and skips
    // it on a hit.
    explicit TSearchStart(TQUELDACursor& cursor)
        : FCursor(cursor), FBookmark(QUELDABookmarkBufferSize, 0), FWasBOF(cursor.IsBOF()), FWasEOF(cursor.IsEOF())
    {
        FCursor.GetBookmark(FBookmark.data());
    }
    // Puts the cursor back where it stood.
    void Restore()
    {
        FCursor.SetToBookmark(FBookmark.data(), true);
        // Only one of the two ends is set again. When both flags were true the view had no
        // records, and there is no end to choose.
        if (FWasBOF && !FWasEOF)
            FCursor.SetToBegin();
        else if (FWasEOF && !FWasBOF)
            FCursor.SetToEnd();
    }

private:
    TQUELDACursor& FCursor;
    std::vector<std::uint8_t> FBookmark;
    bool FWasBOF;
    bool FWasEOF;
};

// `limit` cuts the text below the field's size: for "Hamburg" in a field of 20, limit 3 gives
// "Ham" and limit 20 the whole text.
std::string PrefixFieldText(const TQUELDAFieldDefinition& field, const std::uint8_t* record, std::size_t limit)
{
    const auto* value = reinterpret_cast<const char*>(record + field.Offset + 1);
    return std::string(value, strnlen(value, std::min<std::size_t>(field.DataSize, limit)));
}

} // namespace

bool TQUELDAIndexSearch::PrefixRunOnOwnIndex(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer,
                                             std::uint16_t partialLength)
{
    const TQUELDAKeyInfo& info = FCursor.KeyInfo();
    // The walk needs an ordered index whose first key field is this one, ascending, so that the
    // run is contiguous and its end shows as the first text above the prefix. A null search value
    // has no prefix. When any condition fails, Locate goes on to its other ways.
    if (field.DataType != QUELDA_TYPE_STRING || FCursor.IsPhysicalNavigation() ||
        info.IndexPos == QUELDAFullTextIndexPos || info.KeyFieldCount == 0 || info.KeyFieldDefinitions[0] == nullptr ||
        info.KeyFieldDefinitions[0]->FieldNum != field.FieldNum || info.KeyDescendingFields[0] ||
        recordBuffer[field.Offset] == 0)
        return false;
    const std::string prefix = PrefixFieldText(field, recordBuffer, partialLength);
    // An empty prefix would make the run span every text, so it is turned down here.
    return !prefix.empty() && LocalePrefixRunHoldsMatches(static_cast<std::uint32_t>(FCursor.LocaleID()), prefix.c_str());
}

bool TQUELDAIndexSearch::LocatePrefixInOwnRun(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer,
                                              std::uint16_t partialLength, std::uint8_t* newRecordBuffer)
{
    const auto locale = static_cast<std::uint32_t>(FCursor.LocaleID());
    const std::string prefix = PrefixFieldText(field, recordBuffer, partialLength);
    // Blank texts sort first; a blank never matches a prefix.
    const auto place = [&](const std::uint8_t* record) {
        if (record[field.Offset] == 0)
            return -1;
        return CompareLocalePrefixRun(locale, PrefixFieldText(field, record, field.DataSize).c_str(), prefix.c_str());
    };
    // The scan's test: the first characters equal the prefix without case.
    const auto matches = [&](const std::uint8_t* record) {
        // Lying in the run is not enough, as other texts can fall there too; this is the test that
        // decides a hit.
        return record[field.Offset] != 0 &&
               CompareLocaleText(locale, PrefixFieldText(field, record, field.DataSize).c_str(), prefix.c_str(), true,
                                 partialLength) == 0;
    };
    TSearchStart start(FCursor);

    // The first key at or after the prefix (later key fields blank, so
    // lowest); texts that weigh as the prefix but differ in case may sort
    // before it, so the run's start is found by stepping back from there.
    TQUELDAKeyBuffer key{};
    FCursor.GetKeyValues(recordBuffer, key.data());
    FCursor.SearchKey(key.data(), true, false);
    FCursor.RefreshCurrentRecord(QUELDA_DIRFORWARD);
    FCursor.VerifyCurrentRecord(QUELDA_DIRFORWARD);
    std::vector<std::uint8_t> record(FCursor.RecordSize());
    // The loop has no body because the reads themselves move the cursor. If the run fills
    // positions 5 to 8 and the search lands on 7, it reads 6, 5 and 4 and stops there, so the
    // first GetNextRecord below returns 5. At the front of the view the failed read ends it
    // instead.
    while (FCursor.GetPriorRecord(record.data()) == QUELDA_READOK && place(record.data()) >= 0) {
    }
    bool found = false;
    while (FCursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        const int at = place(record.data());
        // The first record behind the run ends the search, so a miss costs the run and not the
        // rest of the view.
        if (at > 0)
            break;
        if (at == 0 && matches(record.data())) {
            found = true;
            break;
        }
    }
    if (found) {
        if (newRecordBuffer != nullptr)
            std::memcpy(newRecordBuffer, record.data(), record.size());
        return true;
    }
    start.Restore();
    return false;
}

// Searches on another index if need be, switches back, then finds the same record again on the
// cursor's own index. newRecordBuffer is written only on a hit.
bool TQUELDAIndexSearch::LocateByIndex(std::uint8_t indexPos, const std::uint8_t* recordBuffer,
                                       std::uint8_t* newRecordBuffer, std::uint16_t partialLength, bool softSeek,
                                       std::uint32_t searchFieldCount, const TQUELDAFieldDefinition* ignoringCase)
{
    const std::uint8_t previous = FCursor.IndexPos();
    TQUELDAKeyBuffer key{};
    std::uint16_t compareLength = 0;
    bool found = false;
    {
        // Switches back in a destructor so that the cursor's own index returns when the search
        // throws, too. The inner block ends before the repositioning below, which needs that index
        // selected.
        struct TRestore {
            TQUELDACursor& c;
            std::uint8_t pos;
            ~TRestore() { c.SelectIndex(pos); }
        } restore{FCursor, previous};
        FCursor.SelectIndex(indexPos);
        // Must follow SelectIndex, because the key is laid out for the index that is current.
        FCursor.GetKeyValues(recordBuffer, key.data());
        found = SearchOnCurrentIndex(key.data(), searchFieldCount, softSeek, partialLength, compareLength);
        // The exact-case result of the search is dropped here; it only brought the cursor near the
        // run.
        if (ignoringCase != nullptr)
            found = StandOnFirstOfCaseRun(*ignoringCase, recordBuffer);
        else if (found && softSeek)
            found = CompareCurrentRecordToKey(key.data(), compareLength != 0 ? compareLength : FCursor.KeySize());
    }
    if (!found)
        return false;
    if (indexPos != previous) {
        // The position must belong to the cursor's own index again.
        TQUELDAKeyBuffer own{};
        // Relies on the record buffer still holding the record found after the index was switched
        // back, and takes from it the key on the own index.
        FCursor.GetKeyValues(FCursor.CurrentRecordBuffer(), own.data());
        FCursor.SearchKey(own.data(), true, false);
        FCursor.RefreshCurrentRecord(QUELDA_DIRNONE);
        // The soft search may stop on a neighbour, so the whole key is compared before the record
        // counts as found.
        found = CompareCurrentRecordToKey(own.data(), FCursor.KeySize());
    }
    if (found)
        CopyCurrent(newRecordBuffer);
    return found;
}

// Builds an expression tree from the values, applies it as a temporary filter and takes the first
// record that passes. The place is saved first, because a miss must leave the cursor where the
// caller had it.
bool TQUELDAIndexSearch::LocateByScan(const std::vector<std::uint16_t>& fields, const std::uint8_t* recordBuffer,
                                      bool caseInsensitive, std::uint16_t lastPartialLength,
                                      std::uint8_t* newRecordBuffer)
{
    TSearchStart start(FCursor);
    // The fields' values as one condition: field = value AND ..., served by
    // a temporary filter (and so by an index where one fits).
    ExprTreePtr tree;
    // Joins the comparisons from the left: fields a, b, c become (a AND b) AND c, with one
    // comparison alone needing no AND.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TQUELDAFieldDefinition& f = *FCursor.GetPhysicalFieldDefinitionByNumber(fields[i]);
        auto field = std::make_unique<TQUELDAExprToken>();
        field->FTokenType = etFIELD;
        field->FTokenOperator = eoFIELD;
        field->FFieldName = f.FieldName;
        field->FTokenLiteral = f.FieldName;
        field->FFieldNumber = f.FieldNum;
        field->FDataType = f.DataType;
        field->FSubType = f.SubType;
        field->SetDataSize(f.DataSize);
        field->FDataDecimals = f.DataDecimals;
        field->FDataSource = &FCursor.ExprLink();
        auto constant = std::make_unique<TQUELDAExprToken>();
        constant->FTokenType = etCONST;
        constant->FTokenOperator = eoCONST;
        constant->FDataType = f.DataType;
        constant->FSubType = f.SubType;
        constant->SetDataSize(f.DataSize);
        constant->FDataDecimals = f.DataDecimals;
        // A null value is carried by the flag alone; its bytes are not copied.
        constant->FIsNull = recordBuffer[f.Offset] == 0;
        if (!constant->FIsNull)
            std::memcpy(constant->Value(), recordBuffer + f.Offset + 1, f.DataSize);
        auto compare = std::make_unique<TQUELDAExprToken>();
        compare->FTokenType = etCOMPARE;
        compare->FTokenOperator = eoEQ;
        compare->FTokenLiteral = "=";
        compare->FDataType = dtBoolean;
        compare->SetDataSize(2);
        compare->FCaseInsensitive = caseInsensitive;
        // Only the last field can be a prefix, and only if it is text; the others compare in full.
        if (i + 1 == fields.size() && f.DataType == QUELDA_TYPE_STRING)
            compare->FPartialLength = lastPartialLength;
        // The parent links are plain pointers, set before ownership moves into `compare`. They
        // stay valid because moving a unique_ptr does not move the token it owns.
        field->FUpperExpToken = compare.get();
        constant->FUpperExpToken = compare.get();
        compare->FLeftExpToken = std::move(field);
        compare->FRightExpToken = std::move(constant);
        if (!tree) {
            tree = std::move(compare);
            continue;
        }
        auto both = std::make_unique<TQUELDAExprToken>();
        both->FTokenType = etBINARY;
        both->FTokenOperator = eoAND;
        both->FTokenLiteral = "AND";
        both->FDataType = dtBoolean;
        both->SetDataSize(2);
        both->FLeftExpToken = std::move(tree);
        both->FRightExpToken = std::move(compare);
        // Reached through `both` because `tree` and `compare` are empty after the moves above.
        both->FLeftExpToken->FUpperExpToken = both.get();
        both->FRightExpToken->FUpperExpToken = both.get();
        tree = std::move(both);
    }
    std::int32_t handle = 0;
    // release() gives up ownership of the tree, so nothing in this function may use or free it
    // afterwards. The handle received here is what activates and drops the filter.
    FCursor.AddFilter({}, tree.release(), true, {}, false, true, caseInsensitive, false, handle);
    bool found = false;
    // The temporary filter must not outlive the search, so a failure drops it before the exception
    // goes on.
    try {
        FCursor.ActivateFilter(handle);
        if (FCursor.RecordCount() > 0) {
            FCursor.GoToFirstEntry();
            FCursor.RefreshCurrentRecord(QUELDA_DIRFORWARD);
            FCursor.VerifyCurrentRecord(QUELDA_DIRFORWARD);
            // Asked again after the verify, which may have found that no record remains; standing
            // before the first and after the last at once means an empty view.
            found = FCursor.RecordCount() > 0 && !(FCursor.IsBOF() && FCursor.IsEOF());
            if (found)
                CopyCurrent(newRecordBuffer);
        }
    } catch (...) {
        FCursor.DropFilter(handle);
        throw;
    }
    FCursor.DropFilter(handle);
    // Dropping the filter repositions the cursor on the record found.
    if (found)
        return true;
    // Runs after the filter is gone, so the saved bookmark is looked up in the caller's own view
    // and not in the filtered one.
    start.Restore();
    return false;
}
