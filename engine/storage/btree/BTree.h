// Key maintenance of a table's B-trees: insert with page splits and
// first-key propagation, delete with merging and balancing of interior pages
// and root collapse, the unique-key test and the verification of a subtree.
// Works on the tree of its cursor's current index through the cursor's page
// access; the descent path is the cursor's. Callers hold the table's write
// lock (or the table exclusively). A failure in the middle of a change
// discards the table's unwritten changes, so the files keep their last good
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TQUELDACursor;
class TQUELDAPage;
namespace kvx {
struct TPageSearch;
}

class TQUELDABTree {
public:
    explicit TQUELDABTree(TQUELDACursor& cursor) : C(cursor) {}
    TQUELDABTree(const TQUELDABTree&) = delete;
    TQUELDABTree& operator=(const TQUELDABTree&) = delete;

    // Adds the key with its record number (BTreeInsert.cpp).
    void InsertKey(const std::uint8_t* key, std::int32_t recordNumber);
    // keyAt(i, number) gives the i-th key and sets its record number.
    using TKeyAt = std::function<const std::uint8_t*(std::size_t, std::int32_t&)>;
    // Adds `count` keys as InsertKey one by one would, to the same bytes.
    // A key above every key of the index goes into the rightmost leaf
    // without a descent (keys that arrive in ascending order); any other
    // takes InsertKey's way.
    void InsertKeys(std::size_t count, const TKeyAt& keyAt);
    // walk(add) calls add(key, number) for keys in ascending order, no two
    // equal. Into an empty index they are written bottom-up:
    // each level's pages are filled in turn, every page but a level's last
    // as full as the page's overflow test lets it be, and each page passes
    // its first key, number and key count to the level above as a split
    // would; the tree holds the keys, separators and counts that inserting
    // them one by one gives, in fewer pages. Into an index that has keys
    // they go as InsertKeys takes them.
    using TAdd = std::function<void(const std::uint8_t*, std::int32_t)>;
    using TSortedWalk = std::function<void(const TAdd&)>;
    void BuildFromSorted(const TSortedWalk& walk);
    // Removes the key; 8965 when it is not in the index (BTreeDelete.cpp).
    void DeleteKey(const std::uint8_t* key);
    // The same removal when the key is in the index; false, with no page
    // changed, when it is not.
    bool DeleteKeyIfPresent(const std::uint8_t* key);
    // DeleteKey(oldKey), then InsertKey(newKey, recordNumber), to the same
    // bytes. Where the new key lies strictly between the first and the last
    // key of the old key's leaf, and the old key is neither of them, the
    // insert's descent would come to that leaf by the entries the removal's
    // descent took: the key moves inside the leaf, and the counts of the
    // pages above it, which the removal would lower and the insert raise
    // again, stay as they are.
    void MoveKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber);
    // An equal key over the full key size is in the index (BTreeVerify.cpp).
    bool KeyExists(const std::uint8_t* key);
    // KeyExists's answer, by the descent InsertKey takes (the same entries
    // on every level). Where it finds no equal key, the tree keeps where the
    // descent led, per index, for InsertKeyAtPlace (BTreeInsert.cpp).
    bool FindInsertPlace(const std::uint8_t* key);
    // InsertKey, to the same bytes. Where FindInsertPlace found the place of
    // the same key bytes in this index, under the same root, the descent
    // takes the pages and entries kept without fetching or searching them
    // again: the caller sees to it that nothing changed the index since. A
    // place is taken once.
    void InsertKeyAtPlace(const std::uint8_t* key, std::int32_t recordNumber);
    // Every place FindInsertPlace kept is dropped and its pages given back:
    // the caller does so before the table's files may close.
    void ForgetInsertPlaces();
    // The key is found, points to the record, and every separator on the
    // way equals its child's first key.
    bool KeyExistsForRecord(const std::uint8_t* key, std::int32_t recordNumber);
    // The subtree under the page is sound: keys in order, separators equal
    // to their child's first key, counts right, record numbers in the file.
    bool VerifyIndexPage(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey,
                         std::int32_t expectedCount);

private:
    // Insert.
    struct TRightEdge;
    void AddInOrder(TRightEdge& edge, const std::uint8_t* key, std::int32_t number);
    void InsertKeyFromRoot(const std::uint8_t* key, std::int32_t recordNumber);
    void InsertKeyIntoPage(TQUELDAPage& page, const std::uint8_t* key, std::int32_t number, std::int32_t lowerCount);
    // The entry after entry `after`, with its compression counts; its position.
    static int PutEntry(TQUELDAPage& page, int after, const std::uint8_t* key, std::int32_t number,
                        std::int32_t lowerCount);
    // Splits a page that an insert overflowed and passes the split up.
    void SplitOverflowedPage(TQUELDAPage& page);
    bool AppendAtRightEdge(TRightEdge& edge, const std::uint8_t* key, std::int32_t number);
    bool FindRightEdge(TRightEdge& edge);
    void SettleRightEdge(TRightEdge& edge);
    void SplitPage(TQUELDAPage& page, TQUELDAPage& newPage);
    // Delete.
    void DeleteKeyFromPage(TQUELDAPage& page);
    void HandleInteriorUnderflow(TQUELDAPage& page);
    void HandleEmptyLeaf(TQUELDAPage& page);
    void MergeIntoLeft(TQUELDAPage& page, TQUELDAPage& left);
    void MergeIntoRight(TQUELDAPage& page, TQUELDAPage& right);
    void Balance(TQUELDAPage& left, TQUELDAPage& right, bool leftKeepsMore);
    void Unlink(TQUELDAPage& page);
    // Shared.
    void PropagateFirstKey(TQUELDAPage& page);
    int FindInsertPosition(TQUELDAPage& page, const std::uint8_t* key);
    // FindInsertPosition's search of one page.
    kvx::TPageSearch SearchForInsert(TQUELDAPage& page, const std::uint8_t* key);
    TQUELDAPage& FetchPage(std::int32_t pageNum);
    bool VerifySubtree(std::int32_t pageNumber, const std::uint8_t* expectedFirstKey, std::int32_t expectedCount,
                       int depth);

    // Where InsertKey's descent takes a key: the root's number, and the
    // page (taken from the cache) and entry of each level from the root
    // down (the leaf's entry is the one the key goes after); the key
    // itself. No pages: none kept.
    struct TInsertPlace {
        std::int32_t Root = 0;
        std::vector<TQUELDAPage*> Held;
        std::vector<int> Entries;
        std::vector<std::uint8_t> Key;
    };
    // Gives the place's pages back and empties it.
    void DropPlace(TInsertPlace& place);
    // Every change of an index other than at its place drops the place the
    // index keeps: the pages and entries may no longer be the insert's.
    // (No place at all where this cursor never appended.)
    void DropPlaceOfIndex()
    {
        if (!FPlaces.empty()) [[unlikely]]
            DropPlaceOfSelectedIndex();
    }
    void DropPlaceOfSelectedIndex();

    TQUELDACursor& C;
    // Per index position, the place FindInsertPlace found last.
    std::vector<TInsertPlace> FPlaces;
};
