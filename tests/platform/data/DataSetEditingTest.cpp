// Editing through the dataset: edit, insert, append, post, cancel, delete,
// their events, the error events with retry and abort, required fields, old
// values, edits pushed by data links and ended by moving.
#include "tests/platform/data/MemDataSet.h"
#include "tests/platform/data/TestLink.h"

#include "platform/data/DataLinks.h"

#include <gtest/gtest.h>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using kvx::test::TestLink;

// Each test starts in browse state on the first of three records, N1 to N3. Name is a required
// field, so a post without it fails.
class DataSetEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds.Open();
        for (int i = 1; i <= 3; ++i)
            ds.AppendRecord({rtl::Variant(i), rtl::Variant("N" + std::to_string(i))});
        ds.First();
        ds.Steps.clear();
    }
    // Collects the names of all records and returns to the starting place. It moves the dataset,
    // so a pending edit would be posted or cancelled by it; call it in browse state.
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        TBookmark here = ds.GetBookmark();
        ds.DisableControls();
        for (ds.First(); !ds.Eof(); ds.Next())
            out.push_back(ds.FieldByName("Name")->AsString());
        // Goes back before the controls are enabled, so that links see the dataset only in its old
        // place.
        ds.GotoBookmark(here);
        ds.EnableControls();
        return out;
    }
    // Hangs a logging handler on each event of the table through pointers to members. The handlers
    // keep a reference to the log, so it has to be alive whenever one of them fires.
    void LogEvents(std::vector<std::string>& log)
    {
        using E = TDataSetNotifyEvent TDataSet::*;
        const std::pair<E, const char*> events[] = {
            {&TDataSet::BeforeEdit, "BeforeEdit"},     {&TDataSet::AfterEdit, "AfterEdit"},
            {&TDataSet::BeforeInsert, "BeforeInsert"}, {&TDataSet::AfterInsert, "AfterInsert"},
            {&TDataSet::BeforePost, "BeforePost"},     {&TDataSet::AfterPost, "AfterPost"},
            {&TDataSet::BeforeCancel, "BeforeCancel"}, {&TDataSet::AfterCancel, "AfterCancel"},
            {&TDataSet::BeforeDelete, "BeforeDelete"}, {&TDataSet::AfterDelete, "AfterDelete"},
            {&TDataSet::BeforeScroll, "BeforeScroll"}, {&TDataSet::AfterScroll, "AfterScroll"},
            {&TDataSet::OnNewRecord, "OnNewRecord"},
        };
        // The init capture copies the text pointer, because in C++17 a lambda cannot capture a
        // structured binding by its plain name.
        for (auto [member, name] : events)
            ds.*member = [&log, name = name](TDataSet*) { log.push_back(name); };
    }
    TField* Name() { return ds.FieldByName("Name"); }

    MemDataSet ds{{{"ID", ftInteger}, {"Name", ftString, 20, true}}};
};

TEST_F(DataSetEditingTest, EditPostAndCancel)
{
    ds.Next();
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    Name()->SetAsString("Zwei");
    EXPECT_TRUE(ds.Modified());
    // During the edit the old value stays readable next to the new one.
    EXPECT_EQ(Name()->OldValue().AsUtf8(), "N2");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Name()->AsString(), "Zwei");

    ds.Edit();
    Name()->SetAsString("verworfen");
    // Cancel goes back to the last posted value, "Zwei", not to the "N2" from before the first
    // edit.
    ds.Cancel();
    EXPECT_EQ(Name()->AsString(), "Zwei");
    EXPECT_EQ(Names(), (std::vector<std::string>{"N1", "Zwei", "N3"}));
}

TEST_F(DataSetEditingTest, InsertGoesBeforeTheCurrentRecordAppendAtTheEnd)
{
    ds.Next();
    ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    // A record being inserted has no number yet and reports 0. Once posted in front of N2 it is
    // number 2.
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(Name()->IsNull());
    Name()->SetAsString("neu");
    ds.Post();
    EXPECT_EQ(Name()->AsString(), "neu");
    EXPECT_EQ(ds.RecNo(), 2);

    // Moves to the front first, to show that Append does not depend on the current position.
    ds.First();
    ds.Append();
    Name()->SetAsString("ende");
    ds.Post();
    EXPECT_EQ(Names(), (std::vector<std::string>{"N1", "neu", "N2", "N3", "ende"}));
    EXPECT_EQ(Name()->AsString(), "ende");
    EXPECT_EQ(ds.RecNo(), 5);
}

TEST_F(DataSetEditingTest, CancelledInsertLeavesNoRecord)
{
    ds.Last();
    // The insert opens in front of N3, so the cancel has to bring N3 back as the current record.
    ds.Insert();
    Name()->SetAsString("weg");
    ds.Cancel();
    EXPECT_EQ(ds.StoredCount(), 3);
    EXPECT_EQ(Name()->AsString(), "N3");
}

TEST_F(DataSetEditingTest, DeleteShowsTheNextRecordAndTheLastDeleteEmpties)
{
    ds.Next();
    // From N2 the delete shows N3. Deleting N3 leaves no next record, so the one before it, N1, is
    // shown; the third delete empties the dataset.
    ds.Delete();
    EXPECT_EQ(Name()->AsString(), "N3");
    ds.Delete();
    EXPECT_EQ(Name()->AsString(), "N1");
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    try {
        ds.Delete();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Operation bei leerer Datenmenge nicht möglich");
    }
}

TEST_F(DataSetEditingTest, EditOnAnEmptyDatasetInserts)
{
    MemDataSet empty{{{"ID", ftInteger}}};
    empty.Open();
    // With no record to edit, Edit opens a new one instead of raising an error.
    empty.Edit();
    EXPECT_EQ(empty.State(), dsInsert);
}

TEST_F(DataSetEditingTest, EventsComeInTheirOrder)
{
    std::vector<std::string> log;
    LogEvents(log);
    struct Case { std::function<void()> run; std::vector<std::string> events; };
    // The cases build on each other and must keep their order: the first opens the edit that the
    // second posts, and the third opens the insert that the fourth cancels. After the delete and
    // Next the dataset is on the last record, so Prior in the final case has somewhere to go.
    const Case cases[] = {
        {[&] { ds.Edit(); }, {"BeforeEdit", "AfterEdit"}},
        {[&] { Name()->SetAsString("x"); ds.Post(); }, {"BeforePost", "AfterPost"}},
        {[&] { ds.Insert(); }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {[&] { ds.Cancel(); }, {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"}},
        {[&] { ds.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
        {[&] { ds.Next(); }, {"BeforeScroll", "AfterScroll"}},
        // Moving ends an unchanged edit by cancelling it.
        {[&] { ds.Edit(); ds.Prior(); },
         {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Cleared for each case, so that only the events of its own steps are compared.
        log.clear();
        cases[i].run();
        EXPECT_EQ(log, cases[i].events) << "case " << i;
    }
}

TEST_F(DataSetEditingTest, MovingPostsAChangedRecord)
{
    ds.Edit();
    // This assignment decides the outcome: a changed record is posted by the move, while an
    // untouched edit would be cancelled.
    Name()->SetAsString("eins");
    ds.Next();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Names(), (std::vector<std::string>{"eins", "N2", "N3"}));
}

TEST_F(DataSetEditingTest, RequiredFieldStopsThePostAndKeepsTheInsert)
{
    ds.Append();
    // ID is filled and Name left out, so that only the required field can stop the post.
    ds.FieldByName("ID")->SetAsInteger(9);
    try {
        ds.Post();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Feld 'Name' muss einen Wert haben");
    }
    // The insert stays open with its values, so filling in Name and posting again is enough.
    EXPECT_EQ(ds.State(), dsInsert);
    Name()->SetAsString("da");
    ds.Post();
    EXPECT_EQ(ds.StoredCount(), 4);
}

TEST_F(DataSetEditingTest, ReadOnlyDatasetRefusesChanges)
{
    ds.ReadOnly = true;
    const std::function<void()> ops[] = {[&] { ds.Edit(); }, [&] { ds.Insert(); }, [&] { ds.Append(); }};
    for (const auto& op : ops) {
        try {
            op();
            FAIL() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Eine nur lesbare Datenmenge kann nicht geändert werden");
        }
        // The refusal comes before any change of state, so no edit or insert is left half open.
        EXPECT_EQ(ds.State(), dsBrowse);
    }
}

// The error events: each answer of the handler for an operation that fails
// twice, and what follows from it.
TEST_F(DataSetEditingTest, ErrorEventsRetryAbortOrFail)
{
    enum class Op { Edit, Post, Delete };
    struct Case {
        Op op;
        TDataAction answer;
        int handlerCalls;       // how often the handler is asked
        const char* outcome;    // "done", "abort" or "fail"
    };
    // The operation is set to fail twice. With daRetry the handler is asked after each failure and
    // the third attempt succeeds: two calls, "done". With daAbort and daFail the first answer ends
    // it, so the second failure is never reached.
    const Case cases[] = {
        {Op::Edit, daRetry, 2, "done"},  {Op::Edit, daAbort, 1, "abort"},  {Op::Edit, daFail, 1, "fail"},
        {Op::Post, daRetry, 2, "done"},  {Op::Post, daAbort, 1, "abort"},  {Op::Post, daFail, 1, "fail"},
        {Op::Delete, daRetry, 2, "done"}, {Op::Delete, daAbort, 1, "abort"}, {Op::Delete, daFail, 1, "fail"},
    };
    for (const Case& c : cases) {
        // Packs operation and answer into one number for the failure message: Delete has the value
        // 2 and gives 20 plus the number of the answer.
        SCOPED_TRACE(static_cast<int>(c.op) * 10 + static_cast<int>(c.answer));
        // A new dataset for each case, since an aborted or failed one keeps its open state and its
        // unused failures.
        MemDataSet t{{{"ID", ftInteger}, {"Name", ftString, 20}}};
        t.Open();
        t.AppendRecord({rtl::Variant(1), rtl::Variant("alt")});
        int calls = 0;
        std::string message;
        TDataSetErrorEvent handler = [&](TDataSet*, const rtl::Exception& e, TDataAction& action) {
            ++calls;
            message = e.Message();
            // The action arrives set to daFail, so a handler that leaves it alone gets the result
            // of the daFail rows: the error is raised.
            EXPECT_EQ(action, daFail);
            action = c.answer;
        };
        std::function<void()> run;
        switch (c.op) {
        case Op::Edit:
            t.FailEdits = 2;
            t.OnEditError = handler;
            run = [&] { t.Edit(); };
            break;
        case Op::Post:
            // The edit is opened and filled outside run, so that only the post itself is measured.
            t.Edit();
            t.FieldByName("Name")->SetAsString("neu");
            t.FailPosts = 2;
            t.OnPostError = handler;
            run = [&] { t.Post(); };
            break;
        case Op::Delete:
            t.FailDeletes = 2;
            t.OnDeleteError = handler;
            run = [&] { t.Delete(); };
            break;
        }
        // Stays "done" if nothing is thrown. EAbort is caught ahead of the general exception,
        // which keeps an abort apart from a failure.
        std::string outcome = "done";
        try {
            run();
        } catch (const rtl::EAbort&) {
            outcome = "abort";
        } catch (const rtl::Exception& e) {
            outcome = "fail";
            EXPECT_EQ(e.Message(), "Record locked");
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(calls, c.handlerCalls);
        EXPECT_EQ(message, "Record locked");
        bool done = outcome == "done";
        switch (c.op) {
        case Op::Edit:
            // A failed edit never gets as far as dsEdit.
            EXPECT_EQ(t.State(), done ? dsEdit : dsBrowse);
            break;
        case Op::Post:
            // A failed post keeps the edit and its value for another try.
            EXPECT_EQ(t.State(), done ? dsBrowse : dsEdit);
            EXPECT_EQ(t.FieldByName("Name")->AsString(), "neu");
            // The field shows "neu" in either case, so the store is asked: the first record's
            // second field begins with 'n' of "neu" after a successful post, otherwise still with
            // 'a' of "alt".
            EXPECT_EQ(t.StoredBytes(0, 2)[0], done ? 'n' : 'a');
            break;
        case Op::Delete:
            EXPECT_EQ(t.StoredCount(), done ? 0 : 1);
            break;
        }
    }
}

TEST_F(DataSetEditingTest, ErrorWithoutHandlerIsRaised)
{
    // Fails just once: the first Post raises, and the second one, on the edit that is still open,
    // goes through.
    ds.FailPosts = 1;
    ds.Edit();
    Name()->SetAsString("x");
    EXPECT_THROW(ds.Post(), rtl::Exception);
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetEditingTest, DataLinksPushTheirEditsBeforeThePost)
{
    TDataSource source;
    source.SetDataSet(&ds);
    TestLink link;
    link.SetDataSource(&source);
    // The test sets no value itself, so the text can only come from this callback, which Post
    // triggers before it writes.
    link.OnUpdateData = [&] { Name()->SetAsString("vom Steuerelement"); };
    ds.Edit();
    EXPECT_TRUE(link.Editing());
    ds.Post();
    EXPECT_FALSE(link.Editing());
    EXPECT_EQ(Name()->AsString(), "vom Steuerelement");
}

TEST_F(DataSetEditingTest, DataSourceEditsOnlyWithAutoEdit)
{
    TDataSource source;
    source.SetDataSet(&ds);
    TestLink link;
    link.SetDataSource(&source);
    // Without AutoEdit a link cannot start an edit: the request returns false and the dataset
    // stays in browse state.
    source.AutoEdit = false;
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds.State(), dsBrowse);
    source.AutoEdit = true;
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds.State(), dsEdit);
}

TEST_F(DataSetEditingTest, AddingARecordInOneStep)
{
    ds.Next();
    // Inserts in front of the current record, N2, and posts at once, so the dataset is back in
    // browse state.
    ds.InsertRecord({rtl::Variant(7), rtl::Variant("sieben")});
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Name()->AsString(), "sieben");
    EXPECT_EQ(Names(), (std::vector<std::string>{"N1", "sieben", "N2", "N3"}));
    // Unlike a plain Post, which keeps the insert open after an error, the one-step form drops the
    // record: the count stays at 4 and the state is dsBrowse.
    EXPECT_THROW(ds.AppendRecord({rtl::Variant(8)}), EDatabaseError); // Name is required
    EXPECT_EQ(ds.StoredCount(), 4);
    EXPECT_EQ(ds.State(), dsBrowse);
}

} // namespace
