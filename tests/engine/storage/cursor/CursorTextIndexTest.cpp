// The full-text index and the text predicates: TEXTSEARCH and TEXTOCCURS on
// single values, the index kept with appended, changed and deleted records,
// and TEXTSEARCH filters answered from the index and by evaluation alike.
#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvx::test {
namespace {

class CursorTextIndex : public NotesTable {
protected:
    bool Search(const std::string& words, const std::string& value)
    {
        return cursor.TextSearch(NotesNotiz, "Notiz", words.data(), static_cast<std::int32_t>(words.size()),
                                 value.data(), static_cast<std::int32_t>(value.size()));
    }
    std::int32_t Occurs(const std::string& words, const std::string& value)
    {
        return cursor.TextOccurs(NotesNotiz, "Notiz", words.data(), static_cast<std::int32_t>(words.size()),
                                 value.data(), static_cast<std::int32_t>(value.size()));
    }
    std::vector<std::int32_t> Shown(const std::string& text, TQUELDAOptimizeLevel* level = nullptr)
    {
        std::int32_t handle = 0;
        cursor.AddFilter(text, nullptr, false, {}, false, true, false, false, handle);
        cursor.ActivateFilter(handle);
        if (level)
            *level = cursor.FindFilter(handle)->FOptimizeLevel;
        auto ids = Ids();
        std::sort(ids.begin(), ids.end());
        cursor.DropFilter(handle);
        return ids;
    }
};

TEST_F(CursorTextIndex, TextSearchOfOneValue)
{
    Create();
    const std::string seventy(70, 'w');
    struct Case {
        const char* words;
        std::string value;
        bool found;
    } cases[] = {
        {"alpha beta", "beta and alpha", true},
        {"alpha beta", "alpha gamma", false},
        {"ALPHA", "Alpha", true},
        {"data*", "DATABASE", true},
        {"data*", "the datafile", true},
        {"data*", "metadata", false},
        {"the alpha", "alpha", true},            // stop words are skipped
        {"the", "the", false},                   // nothing left to look for
        {"", "alpha", false},
        {"alph", "alpha", false},
        {seventy.c_str(), std::string(59, 'w'), false},
        {seventy.c_str(), std::string(60, 'w') + "x", true},   // both cut to 60
    };
    for (const Case& c : cases)
        EXPECT_EQ(Search(c.words, c.value), c.found) << c.words << " in " << c.value;
    // A word of 70 letters is searched by its first 60.
    EXPECT_TRUE(Search(seventy, std::string(70, 'w')));
    EXPECT_TRUE(Search(seventy, std::string(60, 'w')));
}

TEST_F(CursorTextIndex, TextOccursCountsTheSearchWords)
{
    Create();
    struct Case {
        const char* words;
        const char* value;
        std::int32_t count;
    } cases[] = {
        {"the cat", "cat and cat and the cat", 3},
        {"ca*", "cat car cat", 3},
        {"dog", "cat", 0},
        {"cat dog", "cat dog dog", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Occurs(c.words, c.value), c.count) << c.words;
}

TEST_F(CursorTextIndex, IndexFollowsItsRecordsAndAnswersLikeEvaluation)
{
    NotesOptions options;
    options.TextIndex = true;
    Create(options);
    Add(1, "A", std::string("alpha beta"));
    Add(2, "B", std::string("beta gamma"));
    EXPECT_EQ(TextKeyRecords(), 2);
    TQUELDAOptimizeLevel level = olNone;
    EXPECT_EQ(Shown("TEXTSEARCH('alpha beta' IN Notiz)", &level), std::vector<std::int32_t>{1});
    EXPECT_EQ(level, olFull);
    // OR-ed with a condition no index answers, every record is evaluated.
    EXPECT_EQ(Shown("TEXTSEARCH('alpha beta' IN Notiz) OR Amount = 99", &level), std::vector<std::int32_t>{1});
    EXPECT_EQ(level, olNone);
    EXPECT_EQ(Shown("TEXTSEARCH('BETA' IN Notiz)"), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Shown("TEXTSEARCH('gam*' IN Notiz)"), (std::vector<std::int32_t>{2}));
    // Only stop words: no record, from the index or evaluated.
    EXPECT_EQ(Shown("TEXTSEARCH('the and' IN Notiz)"), std::vector<std::int32_t>{});
    EXPECT_EQ(Shown("TEXTSEARCH('the and' IN Notiz) OR Amount = 99"), std::vector<std::int32_t>{});

    ChangeNote(1, "gamma");
    EXPECT_EQ(Shown("TEXTSEARCH('alpha' IN Notiz)"), std::vector<std::int32_t>{});
    EXPECT_EQ(Shown("TEXTSEARCH('alpha' IN Notiz) OR Amount = 99"), std::vector<std::int32_t>{});
    EXPECT_EQ(Shown("TEXTSEARCH('gamma' IN Notiz)"), (std::vector<std::int32_t>{1, 2}));
    // A change of case alone changes no key.
    ChangeNote(2, "BETA GAMMA");
    EXPECT_EQ(Shown("TEXTSEARCH('beta' IN Notiz)"), std::vector<std::int32_t>{2});

    DeleteID(1);
    DeleteID(2);
    EXPECT_EQ(TextKeyRecords(), 0);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(CursorTextIndex, ASparseSearchInKeyOrderShowsItsRecordsOnly)
{
    // Records in key order on disk, one in 150 holding the word (the key
    // list's share), walked in key order: the records between two shown
    // ones are not read with them, and none of them is shown.
    NotesOptions options;
    options.TextIndex = true;
    options.UniqueID = true;
    options.NameLength = 250;
    Create(options);
    constexpr std::int32_t count = 3000, every = 150;
    std::vector<std::int32_t> expected;
    for (std::int32_t id = 1; id <= count; ++id) {
        const bool rare = id % every == 0;
        Add(id, "N" + std::to_string(id), rare ? "eine zaunkoenig notiz" : "amsel drossel fink");
        if (rare)
            expected.push_back(id);
    }
    cursor.SelectIndex(0);
    cursor.RefreshRangeAndFilters();
    std::int32_t handle = 0;
    cursor.AddFilter("TEXTSEARCH('zaunkoenig' IN Notiz)", nullptr, false, {}, false, true, false, false, handle);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Ids(), expected);
    // Backwards the same records.
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::int32_t> backwards;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record.data()) == QUELDA_READOK)
        backwards.push_back(IdOf(record.data()));
    EXPECT_EQ(backwards, std::vector<std::int32_t>(expected.rbegin(), expected.rend()));
    cursor.DropFilter(handle);
    EXPECT_EQ(Ids().size(), static_cast<std::size_t>(count));
}

// Keys of a value whose record changed its ID are deleted under the ID they
// were stored with and inserted under the new one.
TEST_F(CursorTextIndex, ChangedRecordIDsMoveTheWordKeys)
{
    NotesOptions options;
    options.TextIndex = true;
    Create(options);
    Add(1, "A");
    auto record = StandOnID(1);
    const std::int32_t number = TQUELDACursor::GetRecordNo(record.data());
    cursor.SelectIndex(QUELDAFullTextIndexPos);
    cursor.AddTextWords(NotesNotiz, "Notiz", number, 5, "alpha beta");
    EXPECT_TRUE(cursor.UpdateTextWords(NotesNotiz, "Notiz", number, 5, 6, "alpha beta", "alpha gamma"));
    EXPECT_TRUE(cursor.VerifyTextWords(NotesNotiz, "Notiz", number, 6, "alpha gamma"));
    EXPECT_FALSE(cursor.VerifyTextWords(NotesNotiz, "Notiz", number, 5, "alpha"));
    EXPECT_FALSE(cursor.VerifyTextWords(NotesNotiz, "Notiz", number, 6, "beta"));
    // With the same ID only the changed words move; a change of case none.
    EXPECT_FALSE(cursor.UpdateTextWords(NotesNotiz, "Notiz", number, 6, 6, "alpha gamma", "ALPHA Gamma"));
    cursor.DeleteTextWords(NotesNotiz, "Notiz", 6, "alpha gamma");
    cursor.SelectIndex(0);
    EXPECT_EQ(TextKeyRecords(), 0);
}

// The words of a removed value need not all be in the index (stop words,
// words the value no longer held): those that are go, the rest are passed
// over, and the tree stays sound.
TEST_F(CursorTextIndex, RemovedWordsThatAreNotInTheIndexArePassedOver)
{
    NotesOptions options;
    options.TextIndex = true;
    Create(options);
    Add(1, "A", std::string("alpha the beta"));
    Add(2, "B", std::string("beta and gamma"));
    auto record = StandOnID(1);
    const std::int32_t number = TQUELDACursor::GetRecordNo(record.data());
    const std::int32_t id = TQUELDACursor::GetRecordID(record.data());
    cursor.SelectIndex(QUELDAFullTextIndexPos);
    cursor.DeleteTextWords(NotesNotiz, "Notiz", id, "the aardvark alpha and omega beta zeta");
    EXPECT_FALSE(cursor.VerifyTextWords(NotesNotiz, "Notiz", number, id, "alpha"));
    EXPECT_FALSE(cursor.VerifyTextWords(NotesNotiz, "Notiz", number, id, "beta"));
    EXPECT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, 2)) << "beta and gamma of record 2";
    cursor.SelectIndex(0);
    EXPECT_EQ(TextKeyRecords(), 1);
    // The record's words are gone already: deleting it passes over all of them.
    DeleteID(1);
    ChangeNote(2, "gamma the delta");
    cursor.SelectIndex(QUELDAFullTextIndexPos);
    EXPECT_TRUE(cursor.VerifyIndexPage(cursor.GetRootPageNumber(), nullptr, 2)) << "gamma and delta";
    cursor.SelectIndex(0);
    EXPECT_EQ(Shown("TEXTSEARCH('delta gamma' IN Notiz)"), std::vector<std::int32_t>{2});
    EXPECT_EQ(Shown("TEXTSEARCH('beta' IN Notiz)"), std::vector<std::int32_t>{});
}

TEST_F(CursorTextIndex, StopWordsGivenAtCreationReplaceTheDefaults)
{
    NotesOptions options;
    options.TextIndex = true;
    options.StopWords = std::vector<std::string>{"beta"};
    Create(options);
    EXPECT_TRUE(cursor.IsTextStopWord("BETA"));
    EXPECT_FALSE(cursor.IsTextStopWord("the"));
    Add(1, "A", std::string("the beta"));
    EXPECT_EQ(Shown("TEXTSEARCH('the' IN Notiz)"), std::vector<std::int32_t>{1});
    EXPECT_EQ(Shown("TEXTSEARCH('beta' IN Notiz)"), std::vector<std::int32_t>{});
    EXPECT_FALSE(Search("beta", "beta"));
}

TEST_F(CursorTextIndex, WordsOfStringFieldsAndMemosAreVerifiedPerRecord)
{
    NotesOptions options;
    options.TextIndex = true;
    Create(options);
    Add(1, "A", std::string("eins zwei drei"));
    auto record = StandOnID(1);
    EXPECT_TRUE(cursor.VerifyRecordTextWords(record.data()));
    cursor.SelectIndex(0);
    // A record whose words are not in the index fails the check.
    ChangeNote(1, "vier");
    record = StandOnID(1);
    std::uint32_t size = 0;
    cursor.OpenBlob(NotesNotiz, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
    cursor.PutBlob(NotesNotiz, record.data(), 0, "fuenf", 5, false);
    const std::string text = cursor.FindBlobBuffer(-rtl::GetLE<std::int32_t>(
                                                       record.data() + cursor.GetFieldDefinition(NotesNotiz)->Offset + 1,
                                                       4, 0))
                                 ->FBuffer;
    cursor.SelectIndex(QUELDAFullTextIndexPos);
    EXPECT_FALSE(cursor.VerifyTextWords(NotesNotiz, "Notiz", TQUELDACursor::GetRecordNo(record.data()),
                                        TQUELDACursor::GetRecordID(record.data()), text));
    EXPECT_TRUE(cursor.VerifyTextWords(NotesNotiz, "Notiz", TQUELDACursor::GetRecordNo(record.data()),
                                       TQUELDACursor::GetRecordID(record.data()), "vier"));
    cursor.SelectIndex(0);
    cursor.CancelAllBlobs(record.data());
    cursor.FreeAllBlobs(true);
}

} // namespace
} // namespace kvx::test
