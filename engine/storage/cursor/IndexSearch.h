// Key searches of a table cursor on its current index: Find (whole key,
// leading fields and a partial text, soft), ExactFind, CompareFind, and
// Locate by field values through an index that starts with those fields,
// else by a scan of the view. A collaborator of TQUELDACursor working
// through its public surface; used by the cursor's session thread only.
#pragma once

#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/btree/KeyCodec.h"

#include <cstdint>
#include <vector>

class TQUELDACursor;

// Fills `key` from byte `length` on so that it sorts at the low (or high)
// end of every key that agrees in its first `length` bytes: strings with
// the locale's lowest (highest) character, other fields with 0x00 (0xFF),
// the reverse in descending fields, the record ID suffix with 0x00 (0xFF).
void FillKeyLow(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t length);
void FillKeyHigh(const TQUELDAKeyInfo& info, std::uint8_t* key, std::uint16_t length);
// The bytes that `fieldCount` complete leading key fields and `partialLength`
// characters of the next one take in a key.
std::uint16_t KeyCompareLength(const TQUELDAKeyInfo& info, std::uint32_t fieldCount, std::uint16_t partialLength);

// True when `second` serves the key fields of `first` (see the cursor's
// Locate): with partialFieldsMatch it may have more key fields.
bool CompareIndexDefinitions(const TQUELDAIndexDefinition& first, const TQUELDAIndexDefinition& second,
                             bool partialFieldsMatch, bool descendingFieldsMatch, bool firstHasStringField);

// The search read lock of a cursor for one scope: PrepareRead on entry,
// ReadUnlockTable on every exit.
class TQUELDASearchReadLock {
public:
    explicit TQUELDASearchReadLock(TQUELDACursor& cursor);
    ~TQUELDASearchReadLock();
    TQUELDASearchReadLock(const TQUELDASearchReadLock&) = delete;
    TQUELDASearchReadLock& operator=(const TQUELDASearchReadLock&) = delete;

private:
    TQUELDACursor& FCursor;
};

class TQUELDAIndexSearch {
public:
    explicit TQUELDAIndexSearch(TQUELDACursor& cursor) : FCursor(cursor) {}
    TQUELDAIndexSearch(const TQUELDAIndexSearch&) = delete;
    TQUELDAIndexSearch& operator=(const TQUELDAIndexSearch&) = delete;

    // Positions on `buffer`'s key (a key when keyProvided, else a record
    // buffer). searchFieldCount complete leading fields and partialLength
    // characters of the next one make a partial search; softSeek leaves
    // the cursor on the nearest following record. True when a matching
    // record is current; the current record is copied into newRecordBuffer
    // when given. Raises only what the B-tree and record reads raise.
    bool Find(bool keyProvided, const std::uint8_t* buffer, std::uint32_t searchFieldCount, bool softSeek,
              std::uint16_t partialLength, std::uint8_t* newRecordBuffer);
    // The record whose whole key equals the record buffer's (the record ID
    // left out on a non-unique index); no range or filter is consulted.
    bool ExactFind(const std::uint8_t* buffer, std::uint8_t* newRecordBuffer);
    // Nearest search; with 1 .. KeyFieldCount-1 fields true when the key
    // reached is not above the buffer's in those fields.
    bool CompareFind(const std::uint8_t* buffer, std::uint32_t searchFieldCount);
    // The first record whose fields (field numbers) equal the record
    // buffer's values, the last one a text prefix of lastPartialLength
    // characters when above 0. Uses an index that starts with the fields
    // unless a range lies on another index; else scans the view.
    bool Locate(const std::vector<std::uint16_t>& fields, const std::uint8_t* recordBuffer, bool caseInsensitive,
                std::uint16_t lastPartialLength, std::uint8_t* newRecordBuffer);
    // Find reads only the block of the record it stands on, not the records
    // after it in key order as well (a lookup of one key whose neighbours
    // are not read next).
    void SetSingleRecord(bool value) { FSingleRecord = value; }
    // The first index position (0 .. IndexCount) that serves the fields.
    bool IndexAvailableForFields(const std::vector<std::uint16_t>& fields, bool caseInsensitive, bool matchDescending,
                                 std::uint8_t& availableIndexPos);

private:
    // Find's steps 2-6 on the current index; key built by the caller.
    bool SearchOnCurrentIndex(std::uint8_t* key, std::uint32_t searchFieldCount, bool softSeek,
                              std::uint16_t partialLength, std::uint16_t& compareLength);
    bool CompareCurrentRecordToKey(const std::uint8_t* key, std::uint16_t compareLength);
    // With ignoringCase (a text field, the index's first key field, on an
    // index that compares with case) the first record of the run of texts
    // that equal the buffer's without regard to case.
    bool LocateByIndex(std::uint8_t indexPos, const std::uint8_t* recordBuffer, std::uint8_t* newRecordBuffer,
                       std::uint16_t partialLength, bool softSeek, std::uint32_t searchFieldCount,
                       const TQUELDAFieldDefinition* ignoringCase = nullptr);
    // From the nearest record at or after the text's place, back over the
    // records whose `field` equals the buffer's without regard to case; true
    // when the cursor ends on the first of them.
    bool StandOnFirstOfCaseRun(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer);
    // A text prefix without case on the cursor's own index, when that index
    // leads with `field` in ascending order and the locale keeps every text
    // the prefix matches in the prefix's run: walks the run from its start
    // and stops on the first match, so the cursor's view finds the record
    // a scan of it would find first, reading the run and not the view.
    bool PrefixRunOnOwnIndex(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer,
                             std::uint16_t partialLength);
    bool LocatePrefixInOwnRun(const TQUELDAFieldDefinition& field, const std::uint8_t* recordBuffer,
                              std::uint16_t partialLength, std::uint8_t* newRecordBuffer);
    bool LocateByScan(const std::vector<std::uint16_t>& fields, const std::uint8_t* recordBuffer,
                      bool caseInsensitive, std::uint16_t lastPartialLength, std::uint8_t* newRecordBuffer);
    void CopyCurrent(std::uint8_t* newRecordBuffer);

    TQUELDACursor& FCursor;
    bool FSingleRecord = false;
};
