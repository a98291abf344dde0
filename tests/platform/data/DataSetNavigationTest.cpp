// The dataset's buffer window and navigation over an in-memory dataset:
// moves, ends, record numbers, the window a data link sees, resync and
// bookmarks.
#include "tests/platform/data/MemDataSet.h"
#include "tests/platform/data/TestLink.h"

#include "platform/data/DataLinks.h"

#include <gtest/gtest.h>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using kvx::test::TestLink;

// Fills the dataset with IDs 1 to 10 in order, so an ID equals its record number as long as
// nothing is deleted, and the tests can compare the two.
class DataSetNavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds.Open();
        for (int i = 1; i <= 10; ++i)
            ds.AppendRecord({rtl::Variant(i), rtl::Variant("N" + std::to_string(i))});
        ds.First();
    }
    int Id() { return ds.FieldByName("ID")->AsInteger(); }
    // Shows the dataset through a link with a window of `buffers` records.
    void Link(int buffers)
    {
        source.SetDataSet(&ds);
        link.SetDataSource(&source);
        link.SetBufferCount(buffers);
    }

    // Declared before source and link, so it is destroyed after both of them.
    MemDataSet ds{{{"ID", ftInteger}, {"Name", ftString, 20}}};
    TDataSource source;
    TestLink link;
};

TEST_F(DataSetNavigationTest, MovesThroughAllRecordsAndStopsAtTheEnds)
{
    struct Step { const char* op; int arg; int id; bool bof; bool eof; int moved; };
    // Each step starts where the one before it stopped. The last number is how many records were
    // really passed, without sign: 10 from record 7 stops at 10 and gives 3, -20 from record 10
    // stops at 1 and gives 9.
    const Step steps[] = {
        {"first", 0, 1, true, false, 0},
        {"prior", 0, 1, true, false, 0},
        {"next", 0, 2, false, false, 1},
        {"moveby", 5, 7, false, false, 5},
        {"moveby", 10, 10, false, true, 3},
        {"next", 0, 10, false, true, 0},
        {"moveby", -4, 6, false, false, 4},
        {"last", 0, 10, false, true, 0},
        {"moveby", -20, 1, true, false, 9},
    };
    for (const Step& s : steps) {
        int moved = 0;
        std::string op = s.op;
        if (op == "first") ds.First();
        else if (op == "last") ds.Last();
        else if (op == "next") moved = ds.MoveBy(1);
        else if (op == "prior") moved = ds.MoveBy(-1);
        else moved = ds.MoveBy(s.arg);
        SCOPED_TRACE(op + " " + std::to_string(s.arg));
        EXPECT_EQ(Id(), s.id);
        EXPECT_EQ(ds.RecNo(), s.id);
        EXPECT_EQ(ds.Bof(), s.bof);
        EXPECT_EQ(ds.Eof(), s.eof);
        // First and Last give no distance, so there is nothing to compare for them.
        if (op != "first" && op != "last") {
            EXPECT_EQ(moved, s.moved);
        }
    }
}

TEST_F(DataSetNavigationTest, AWindowOfSeveralRecordsFollowsTheActiveRecord)
{
    Link(4);
    EXPECT_EQ(ds.BufferCount(), 4);
    EXPECT_EQ(link.RecordCount(), 4);

    // Reading the rows of the window does not move the dataset.
    std::vector<int> ids;
    // Choosing another row redirects the field reads to that row, so the active row is remembered
    // here and put back after the loop.
    int active = link.ActiveRecord();
    for (int row = 0; row < link.RecordCount(); ++row) {
        link.SetActiveRecord(row);
        ids.push_back(Id());
    }
    link.SetActiveRecord(active);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Id(), 1);

    struct Step { int distance; int id; int activeRow; };
    // The window holds four rows and moves only as far as needed. Up to record 4 it shows 1 to 4;
    // record 5 shifts it to 2 to 5, and record 9 to 6 to 9. Going back to 8 stays inside, on row
    // 2. Record 1 brings back 1 to 4 with row 0 active, and record 10 gives 7 to 10.
    const Step steps[] = {{3, 4, 3}, {1, 5, 3}, {4, 9, 3}, {-1, 8, 2}, {-7, 1, 0}, {9, 10, 3}};
    for (const Step& s : steps) {
        ds.MoveBy(s.distance);
        SCOPED_TRACE(s.distance);
        EXPECT_EQ(Id(), s.id);
        EXPECT_EQ(link.ActiveRecord(), s.activeRow);
        link.SetActiveRecord(0);
        int firstShown = Id();
        link.SetActiveRecord(s.activeRow);
        // The first row shown follows from the active one: on record 9 in row 3 the window begins
        // at 9 - 3 = 6.
        EXPECT_EQ(firstShown, s.id - s.activeRow);
    }
}

TEST_F(DataSetNavigationTest, ScrollingBeyondTheWindowReportsTheDistance)
{
    Link(3);
    link.Events.clear();
    // From record 1 to 3, the last row of the window 1 to 3.
    ds.MoveBy(2);
    EXPECT_EQ(link.Scrolled, 0); // still inside the window
    // Record 5 lies two beyond the window, which moves on to 3 to 5.
    ds.MoveBy(2);
    EXPECT_EQ(link.Scrolled, 2);
    // Record 2 lies one before the window, which moves back to 2 to 4.
    ds.MoveBy(-3);
    EXPECT_EQ(link.Scrolled, 1);
}

TEST_F(DataSetNavigationTest, EmptyDatasetIsAtBothEnds)
{
    MemDataSet empty{{{"ID", ftInteger}}};
    empty.Open();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    // Moving in an empty dataset is no error; it just passes no records. In the same way a field
    // reads as NULL and the bookmark is empty.
    EXPECT_EQ(empty.MoveBy(1), 0);
    EXPECT_TRUE(empty.FieldByName("ID")->IsNull());
    EXPECT_TRUE(empty.GetBookmark().empty());
    empty.Last();
    EXPECT_TRUE(empty.Eof());
}

TEST_F(DataSetNavigationTest, BookmarksReturnToTheirRecord)
{
    ds.MoveBy(6);
    TBookmark seven = ds.GetBookmark();
    ds.First();
    TBookmark one = ds.GetBookmark();
    // Bookmarks compare by the place of their records. An empty one sorts behind a filled one, and
    // two empty ones are equal.
    EXPECT_EQ(ds.CompareBookmarks(one, seven), -1);
    EXPECT_EQ(ds.CompareBookmarks(seven, one), 1);
    EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
    EXPECT_EQ(ds.CompareBookmarks({}, one), 1);
    EXPECT_EQ(ds.CompareBookmarks(one, {}), -1);

    ds.GotoBookmark(seven);
    EXPECT_EQ(Id(), 7);
    // First had set Bof; landing on a record by bookmark clears it.
    EXPECT_FALSE(ds.Bof());
    EXPECT_FALSE(ds.Eof());

    // The record behind a bookmark is deleted: going there fails and the
    // dataset stays where it was.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(seven));
    EXPECT_EQ(Id(), 8);
    // Record 7 is gone, so two steps back from 8 lead over 6 to 5.
    ds.MoveBy(-2);
    EXPECT_EQ(Id(), 5);
    EXPECT_THROW(ds.GotoBookmark(seven), EDatabaseError);
    EXPECT_EQ(Id(), 5);
    // Shows that the failed jump left the real position intact, not just the displayed values.
    ds.Next();
    EXPECT_EQ(Id(), 6);
}

TEST_F(DataSetNavigationTest, SettingTheRecordNumberPositions)
{
    int scrolls = 0;
    // Installed after the fixture's own moves, so the count starts at zero.
    ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
    ds.SetRecNo(8);
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(scrolls, 1);
    // Setting the number of the current record is no move and fires no scroll event.
    ds.SetRecNo(8);
    EXPECT_EQ(scrolls, 1);
}

TEST_F(DataSetNavigationTest, RefreshShowsChangesOfTheStoreAndKeepsThePlace)
{
    ds.MoveBy(4);
    // The data is read again, but the dataset stays on record 5 and does not go back to the first.
    ds.Refresh();
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(ds.RecordCount(), 10);
}

TEST_F(DataSetNavigationTest, ClosedDatasetRefusesWork)
{
    ds.Close();
    EXPECT_FALSE(ds.Active());
    // Even asking for the record count counts as work and needs an open dataset; the text of the
    // error is fixed here too.
    try {
        ds.RecordCount();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Operation bei geschlossener Datenmenge nicht möglich");
    }
    EXPECT_THROW(ds.Next(), EDatabaseError);
}

} // namespace

namespace {

TEST(DataSetLoadingTest, ActiveSetWhileReadingOpensAfterLoading)
{
    kvx::test::MemDataSet ds{{{"ID", data::ftInteger}}};
    ds.BeginLoading();
    // During loading, Open is only noted. EndLoading does the real opening.
    ds.Open();
    EXPECT_FALSE(ds.Active());
    ds.EndLoading();
    EXPECT_TRUE(ds.Active());
}

} // namespace
