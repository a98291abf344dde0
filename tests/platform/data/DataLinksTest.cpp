// Data sources and links: state changes reach the links, controls can be
// held back, circular master chains are refused, a master link follows its
// master's record and key fields, and objects going away let go of each other.
#include "tests/platform/data/MemDataSet.h"
#include "tests/platform/data/TestLink.h"

#include "platform/data/DataLinks.h"

#include <gtest/gtest.h>

namespace {

using namespace data;
using kvx::test::MemDataSet;
using kvx::test::TestLink;

// Gives each test an open master with the records 1 to 3, standing on the first, and a source that
// shows it. The source is declared after the master, so it is destroyed first.
class DataLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master.Open();
        for (int i = 1; i <= 3; ++i)
            master.AppendRecord({rtl::Variant(i), rtl::Variant("A" + std::to_string(i))});
        master.First();
        source.SetDataSet(&master);
    }
    MemDataSet master{{{"AID", ftInteger}, {"Name", ftString, 20}}};
    TDataSource source;
};

TEST_F(DataLinksTest, LinksFollowTheDatasetState)
{
    TestLink link;
    std::vector<TDataSetState> states;
    // Installed once the source already shows the open dataset, so the list starts with the edit:
    // one state each for Edit, Cancel and Close.
    source.OnStateChange = [&](TDataSource* s) { states.push_back(s->State()); };
    link.SetDataSource(&source);
    EXPECT_TRUE(link.Active());
    master.Edit();
    EXPECT_TRUE(link.Editing());
    master.Cancel();
    master.Close();
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.Events, (std::vector<std::string>{"active", "browse", "editing", "record", "browse",
                                                     "not editing", "changed", "inactive"}));
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsEdit, dsBrowse, dsInactive}));

    master.Open();
    // A disabled source makes its links inactive although the dataset stays open; enabling it
    // brings them back without a new Open.
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
}

TEST_F(DataLinksTest, FieldChangesNameTheirField)
{
    TestLink link;
    link.SetDataSource(&source);
    std::vector<std::string> changes;
    // A null field means that the change concerns the whole record, recorded here as "-".
    source.OnDataChange = [&](TDataSource*, TField* f) { changes.push_back(f ? f->FieldName() : "-"); };
    master.Edit();
    master.FieldByName("Name")->SetAsString("x");
    master.Cancel();
    // Edit reports the whole record, the assignment reports its field, and Cancel reports the
    // whole record again because its values were put back.
    EXPECT_EQ(changes, (std::vector<std::string>{"-", "Name", "-"}));
    EXPECT_EQ(link.Events[2], "editing");
    EXPECT_EQ(link.Events[3], "record");
    EXPECT_EQ(link.Events[4], "record Name");
}

// Only the requests to push and end edits get through while controls are
// disabled, so that no edit of a control is lost.
TEST_F(DataLinksTest, DisabledControlsHearOneChangeAtTheEnd)
{
    TestLink link;
    link.SetDataSource(&source);
    link.Events.clear();
    // The calls nest: two disables need two enables, and the first EnableControls below still
    // reports no change.
    master.DisableControls();
    master.DisableControls();
    master.Next();
    master.Edit();
    master.FieldByName("Name")->SetAsString("x");
    master.Post();
    master.Last();
    master.EnableControls();
    // The moves and the changed field are missing here. "update" appears once, for the one post of
    // a record in edit.
    EXPECT_EQ(link.Events, (std::vector<std::string>{"browse", "browse", "update", "browse", "browse"}));
    link.Events.clear();
    // This call ends the outer level. All that happened in between arrives as one "changed", so a
    // link has to read everything anew.
    master.EnableControls();
    EXPECT_EQ(link.Events, (std::vector<std::string>{"changed"}));
    EXPECT_FALSE(master.ControlsDisabled());
}

TEST_F(DataLinksTest, CircularMasterChainsAreRefused)
{
    MemDataSet detail{{{"PID", ftInteger}}};
    TDataSource detailSource;
    detailSource.SetDataSet(&detail);
    detail.MasterSource = &source; // detail follows master
    // A dataset counts as linked to a source that shows it, even with no master involved.
    EXPECT_TRUE(master.IsLinkedTo(&source));
    EXPECT_TRUE(detail.IsLinkedTo(&detailSource));
    EXPECT_FALSE(detail.IsLinkedTo(nullptr));
    // The master following its own detail would close the circle.
    EXPECT_TRUE(master.IsLinkedTo(&detailSource));
    // A source cannot show a dataset that follows that same source.
    TDataSource own;
    // The circle is prepared from the other side: detail already follows own, so the check has to
    // happen when own is asked to show detail.
    detail.MasterSource = &own;
    try {
        own.SetDataSet(&detail);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Zirkuläre Datenverbindungen sind nicht erlaubt");
    }
    // The refused assignment leaves the source without a dataset, not half connected.
    EXPECT_EQ(own.DataSet(), nullptr);
    // own is destroyed before detail, so detail must not go on referring to it.
    detail.MasterSource = nullptr;
}

TEST_F(DataLinksTest, MasterLinkFollowsRecordAndKeyFields)
{
    MemDataSet detail{{{"PID", ftInteger}, {"Wert", ftString, 20}}};
    detail.Open();
    TMasterDataLink link(&detail);
    std::vector<int> followed;
    int disabled = 0;
    // Reads the first key field without a check, so it relies on the event coming only when the
    // field names have been resolved.
    link.OnMasterChange = [&](TMasterDataLink* l) { followed.push_back(l->Fields()[0]->AsInteger()); };
    link.OnMasterDisable = [&](TMasterDataLink*) { ++disabled; };
    // Field names are matched without regard to case: "aid" finds AID once a master is there.
    link.SetFieldNames("aid");
    EXPECT_EQ(disabled, 1); // no master yet
    // Set back so that the check after master.Close() counts that one event alone.
    disabled = 0;
    link.SetDataSource(&source);
    ASSERT_EQ(link.Fields().size(), 1u);
    EXPECT_EQ(link.Fields()[0], master.FieldByName("AID"));

    master.Next();
    master.Next();
    master.Edit();
    master.FieldByName("Name")->SetAsString("not a key field");
    master.FieldByName("AID")->SetAsInteger(30);
    // Traced: 1 from attaching the source, 2 and 3 from the two moves, 3 from entering the edit,
    // 30 from the new AID, and 3 from the cancel that restores it. The change of Name adds
    // nothing, as it is no key field.
    master.Cancel();
    // Entering the edit announces the record once more.
    EXPECT_EQ(followed, (std::vector<int>{1, 2, 3, 3, 30, 3}));

    // The master's move ends the detail's edit.
    detail.Append();
    // The value makes the new record a changed one, so the master's move posts it instead of
    // dropping it; hence the stored count of 1.
    detail.FieldByName("Wert")->SetAsString("offen");
    master.First();
    EXPECT_EQ(detail.State(), dsBrowse);
    EXPECT_EQ(detail.StoredCount(), 1);

    master.Close();
    EXPECT_EQ(disabled, 1);
    master.Open();
    // One unknown name voids the whole list: AID exists, yet no field is left after the error.
    EXPECT_THROW(link.SetFieldNames("AID;Fehlt"), EDatabaseError);
    EXPECT_TRUE(link.Fields().empty());
}

TEST_F(DataLinksTest, ObjectsGoingAwayLetGo)
{
    auto link = std::make_unique<TestLink>();
    {
        TDataSource temp;
        temp.SetDataSet(&master);
        link->SetDataSource(&temp);
        // The link's wish for three buffers reaches the dataset through the source. When temp goes
        // away, the dataset falls back to 1.
        link->SetBufferCount(3);
        EXPECT_EQ(master.BufferCount(), 3);
    }
    EXPECT_EQ(link->DataSource(), nullptr);
    EXPECT_FALSE(link->Active());
    EXPECT_EQ(master.BufferCount(), 1);

    auto ds = std::make_unique<MemDataSet>(std::vector<kvx::test::MemFieldDef>{{"ID", ftInteger}});
    ds->Open();
    TDataSource other;
    other.SetDataSet(ds.get());
    link->SetDataSource(&other);
    // The link stays attached to other, but since that source has lost its dataset the link turns
    // inactive.
    ds.reset();
    EXPECT_EQ(other.DataSet(), nullptr);
    EXPECT_FALSE(link->Active());

    // With this flag set, a later change of the source is refused with an error.
    link->DataSourceFixed = true;
    EXPECT_THROW(link->SetDataSource(&source), EDatabaseError);
}

} // namespace
