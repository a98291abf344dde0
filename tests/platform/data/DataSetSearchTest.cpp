// Searching through the dataset's hooks: locate and lookup over a search
// record written in dsFilter, the record search (FindFirst ...) through a
// filter that is not switched on, and filtered navigation.
#include "tests/platform/data/MemDataSet.h"

#include <gtest/gtest.h>

namespace {

using namespace data;
using kvx::test::MemDataSet;

// Four records made for searching: "Bonn" occurs twice, one name begins with another, and record 2
// has NULL as its Ort.
class DataSetSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds.Open();
        const std::tuple<int, const char*, const char*> rows[] = {
            {1, "Müller", "Bonn"}, {2, "Meier", nullptr}, {3, "Schmidt", "Köln"}, {4, "Müllerin", "Bonn"}};
        // A null pointer in the table becomes a NULL value, not an empty text.
        for (auto [id, name, ort] : rows)
            ds.AppendRecord({rtl::Variant(id), rtl::Variant(name), ort ? rtl::Variant(ort) : rtl::Variant::Null()});
        ds.First();
        // Set after the filling and First, so that only the moves of the test are counted.
        ds.AfterScroll = [this](TDataSet*) { ++scrolls; };
    }
    int Id() { return ds.FieldByName("ID")->AsInteger(); }

    MemDataSet ds{{{"ID", ftInteger}, {"Name", ftString, 20}, {"Ort", ftString, 20}}};
    int scrolls = 0;
};

TEST_F(DataSetSearchTest, LocateMovesToTheFirstMatch)
{
    struct Case { const char* fields; rtl::Variant values; TLocateOptions options; int id; };
    // Where two records match, as with "Bonn" or the partial key "Mül", record 1 wins over record
    // 4. Field names are found in any case, but "SCHMIDT" matches only through loCaseInsensitive.
    // An array supplies one value per field.
    const Case cases[] = {
        {"Ort", rtl::Variant("Bonn"), {}, 1},
        {"Name;Ort", rtl::Variant({rtl::Variant("Müllerin"), rtl::Variant("Bonn")}), {}, 4},
        {"name", rtl::Variant("SCHMIDT"), {loCaseInsensitive}, 3},
        {"Name", rtl::Variant("Mül"), {loPartialKey}, 1},
        // One value for several fields: the other fields must be NULL.
        {"Name;Ort", rtl::Variant("Meier"), {}, 2},
        {"Ort", rtl::Variant::Null(), {}, 2},
    };
    for (const Case& c : cases) {
        // Starts from the last record, to show that the search covers the data from its beginning
        // and not just from the current place. The second case finds the record it already stands
        // on and still counts one scroll.
        ds.Last();
        scrolls = 0;
        EXPECT_TRUE(ds.Locate(c.fields, c.values, c.options)) << c.fields;
        EXPECT_EQ(Id(), c.id) << c.fields;
        EXPECT_EQ(scrolls, 1);
        EXPECT_EQ(ds.State(), dsBrowse);
    }
}

TEST_F(DataSetSearchTest, FailedLocateKeepsThePosition)
{
    ds.Next();
    scrolls = 0;
    // "Schmid" is only the beginning of "Schmidt" and does not match without loPartialKey.
    EXPECT_FALSE(ds.Locate("Name", rtl::Variant("Schmid"), {}));
    // The one value goes to Name, so Ort would have to be NULL; record 1 has "Bonn" there.
    EXPECT_FALSE(ds.Locate("Name;Ort", rtl::Variant("Müller"), {}));
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(scrolls, 0);
    EXPECT_THROW(ds.Locate("Name;Fehlt", rtl::Variant("x"), {}), EDatabaseError);
    // The error must not leave the dataset in the state it uses for searching.
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetSearchTest, LocateEndsAPendingEdit)
{
    ds.Edit();
    ds.FieldByName("Ort")->SetAsString("Bonn");
    EXPECT_TRUE(ds.Locate("ID", rtl::Variant(3), {}));
    EXPECT_EQ(ds.StoredBytes(0, 3)[0], 'B');
}

TEST_F(DataSetSearchTest, LookupReadsWithoutMoving)
{
    ds.Next();
    EXPECT_EQ(ds.Lookup("ID", rtl::Variant(3), "Name").AsUtf8(), "Schmidt");
    // Several result fields come back as an array in the order they were asked for, here Ort
    // before ID; a single field gives the plain value.
    rtl::Variant both = ds.Lookup("Name", rtl::Variant("Müllerin"), "Ort;ID");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[0].AsUtf8(), "Bonn");
    EXPECT_EQ(both[1].AsInteger(), 4);
    // No match gives NULL instead of an error.
    EXPECT_TRUE(ds.Lookup("ID", rtl::Variant(9), "Name").IsNull());
    EXPECT_EQ(Id(), 2);
}

TEST_F(DataSetSearchTest, RecordSearchUsesTheFilterEventWithoutFiltering)
{
    // Accepts records 1 and 4.
    ds.SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("Ort")->AsString() == "Bonn"; });
    EXPECT_TRUE(ds.FindLast());
    EXPECT_EQ(Id(), 4);
    // Passes over 3 and 2, which the handler rejects, and stops at 1. The next FindPrior has no
    // match left: it returns false, clears Found and stays on 1.
    EXPECT_TRUE(ds.FindPrior());
    EXPECT_EQ(Id(), 1);
    EXPECT_FALSE(ds.FindPrior());
    EXPECT_FALSE(ds.Found());
    EXPECT_EQ(Id(), 1);
    EXPECT_TRUE(ds.FindNext());
    EXPECT_EQ(Id(), 4);
    EXPECT_TRUE(ds.FindFirst());
    EXPECT_EQ(Id(), 1);
    // Not filtered: navigation still shows every record.
    EXPECT_FALSE(ds.Filtered());
    // Record 2 is rejected by the handler, so reaching it proves that plain navigation ignores the
    // filter while it is off.
    ds.Next();
    EXPECT_EQ(Id(), 2);
}

TEST_F(DataSetSearchTest, FilteredNavigationShowsAcceptedRecordsOnly)
{
    ds.SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = !d->FieldByName("Ort")->IsNull(); });
    // Only this switch makes the moves obey the handler; record 2, whose Ort is NULL, is then
    // skipped.
    ds.SetFiltered(true);
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(Id());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4}));
}

TEST_F(DataSetSearchTest, ErrorsOfTheFilterEventGoToTheApplication)
{
    std::vector<std::string> shown;
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        // An exception_ptr cannot be read directly, so it is thrown again to get at its text.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            shown.push_back(x.what());
        }
    });
    ds.SetOnFilterRecord([](TDataSet* d, bool& accept) {
        // The answer is set before the throw. Record 3 has therefore already been accepted when
        // its error occurs and still appears in the result, while 2 is left out.
        accept = d->FieldByName("ID")->AsInteger() != 2;
        if (d->FieldByName("ID")->AsInteger() == 3)
            throw EDatabaseError("kaputt");
    });
    ds.SetFiltered(true);
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(Id());
    // The handler applies to the whole application and refers to the local list shown, so it is
    // removed before the test ends.
    SetApplicationExceptionHandler(nullptr);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4}));
    // Only the first message is checked; how often the handler runs for record 3 is left open.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "kaputt");
}

} // namespace
