// The grid model over a real engine table and query: headers, rows read a
// page at a time (only the rows asked for), the mark column as a check box
// that edits its record, and the dataset's current record kept.
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVGrid.h"
#include "engine/storage/cursor/Cursor.h"   // the table component's cursor type
#include "platform/ui/widgets/DataSetModel.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QTableView>

using kvx::test::ProgramTest;

namespace {

struct AddressGridTest : ProgramTest {
    kvx::test::TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        module = std::make_unique<TdmData>();
        LoginDBSessionTyp = "L";
        LoginDBName = "Liste";
        ASSERT_TRUE(module->DBConnect());
    }
    void TearDown() override
    {
        module.reset();
        ProgramTest::TearDown();
    }
    std::unique_ptr<TQUELDATable> NewTable()
    {
        auto t = std::make_unique<TQUELDATable>();
        t->SetSessionName(module->Session()->SessionName());
        t->SetDatabaseName("KVX_DataBase");
        t->SetTableName("Adressen");
        return t;
    }
    // Adressen with AID, ID, Ort and M0; `count` rows "A0000", "A0001" ...
    // with every third one marked.
    void CreateAddresses(int count)
    {
        auto t = NewTable();
        t->TableFieldDefs().Add("AID", data::ftAutoInc);
        t->TableFieldDefs().Add("ID", data::ftString, 150);
        t->TableFieldDefs().Add("Ort", data::ftString, 150);
        t->TableFieldDefs().Add("M0", data::ftBoolean);
        t->IndexDefs().Add("", "ID", {data::ixPrimary, data::ixUnique});
        t->CreateTable();
        t->Open();
        for (int i = 0; i < count; ++i) {
            t->Append();
            t->FieldByName("ID")->SetAsString(QString("A%1").arg(i, 4, 10, QChar('0')).toStdString());
            t->FieldByName("Ort")->SetAsString("Ort " + std::to_string(i));
            t->FieldByName("M0")->SetAsBoolean(i % 3 == 0);
            t->Post();
        }
    }
    std::unique_ptr<TQUELDAQuery> OpenList(const std::string& sql, bool live)
    {
        auto q = std::make_unique<TQUELDAQuery>();
        q->SetSessionName(module->Session()->SessionName());
        q->SetDatabaseName("KVX_DataBase");
        q->RequestLive = live;
        q->SetSQLText(sql);
        q->Open();
        return q;
    }
};

std::vector<ui::DataSetColumn> AddressGridColumns()
{
    return {{"M0", "M", 30, true, true}, {"ID", "Bezeichnung", 309}, {"Ort", QString(), 192}, {"Fehlt", QString(), 10}};
}

} // namespace

TEST_F(AddressGridTest, ModelShowsTheRecordsOfAnOpenTable)
{
    auto t = NewTable();
    t->TableFieldDefs().Add("AID", data::ftAutoInc);
    t->TableFieldDefs().Add("ID", data::ftString, 150);
    t->TableFieldDefs().Add("Ort", data::ftString, 150);
    t->TableFieldDefs().Add("M0", data::ftBoolean);
    t->IndexDefs().Add("", "ID", {data::ixPrimary, data::ixUnique});
    t->CreateTable();
    t->Open();
    for (const auto& [id, ort, mark] : {std::tuple{"Müller", "Köln", true}, {"Abel", "Bonn", false}}) {
        t->Append();
        t->FieldByName("ID")->SetAsString(id);
        t->FieldByName("Ort")->SetAsString(ort);
        t->FieldByName("M0")->SetAsBoolean(mark);
        t->Post();
    }
    t->First();
    t->Next();   // on "Müller"

    ui::DataSetModel model;
    model.SetColumns(AddressGridColumns());
    EXPECT_EQ(model.rowCount(), 0);
    model.SetDataSet(t.get());
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "M");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Ort");
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "Abel");
    EXPECT_EQ(model.data(model.index(1, 2), Qt::DisplayRole).toString(), "Köln");
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());   // a tick, no text
    EXPECT_EQ(model.data(model.index(0, 3), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(t->FieldByName("ID")->AsString(), "Müller");   // the current record stays
    EXPECT_EQ(model.CurrentRow(), 1);

    t->Close();
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(AddressGridTest, ReadsOnlyThePagesTheViewAsksFor)
{
    CreateAddresses(300);
    auto q = OpenList("SELECT a.* FROM Adressen a ORDER BY a.ID", false);
    ui::DataSetModel model;
    model.SetColumns(AddressGridColumns());
    model.SetDataSet(q.get());
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 300);
    EXPECT_EQ(model.RowsRead(), 0);   // counting reads no row

    // A row deep in the list: one page around it, not the rows before.
    EXPECT_EQ(model.data(model.index(200, 1), Qt::DisplayRole).toString(), "A0200");
    EXPECT_EQ(model.RowsRead(), ui::DataSetModel::PageSize);
    EXPECT_EQ(model.data(model.index(201, 2), Qt::DisplayRole).toString(), "Ort 201");
    EXPECT_EQ(model.RowsRead(), ui::DataSetModel::PageSize);   // same page, from memory
    EXPECT_EQ(model.data(model.index(299, 1), Qt::DisplayRole).toString(), "A0299");
    EXPECT_EQ(model.data(model.index(299, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(q->FieldByName("ID")->AsString(), "A0000");   // the current record stays

    // A view of the first rows reads the first page only.
    ui::DataSetModel first;
    first.SetColumns(AddressGridColumns());
    first.SetDataSet(q.get());
    first.Refresh();
    QTableView view;
    ui::FollowDataSet(view, first);
    view.resize(600, 300);
    view.show();
    QApplication::processEvents();
    EXPECT_GT(first.RowsRead(), 0);
    EXPECT_LE(first.RowsRead(), ui::DataSetModel::PageSize);

    // Choosing a row in the view moves the dataset; SelectCurrentRow shows
    // the dataset's record.
    view.setCurrentIndex(first.index(5, 1));
    EXPECT_EQ(q->FieldByName("ID")->AsString(), "A0005");
    ASSERT_TRUE(first.SetCurrentRow(250));
    EXPECT_EQ(q->FieldByName("ID")->AsString(), "A0250");
    ui::SelectCurrentRow(view, first);
    EXPECT_EQ(view.currentIndex().row(), 250);
    EXPECT_FALSE(first.SetCurrentRow(300));
}

// The program's grid over a live list: while its filter hides no address
// the grid places the list by record number (a page far down is read
// without walking to it); a filter that hides addresses makes the numbers
// places in the index, not in the list, so the grid walks. Either way each
// row shows the list's record of that row.
TEST_F(AddressGridTest, ALiveListShowsItsOwnRowsFilteredOrNot)
{
    CreateAddresses(300);
    struct Case {
        const char* Where;
        int Rows;
        int Step;   // the list holds every Step-th address
    };
    for (const Case& c : {Case{"", 300, 1}, Case{"WHERE a.Ort <> 'Bonn' ", 300, 1}, Case{"WHERE a.M0 = True ", 100, 3}}) {
        SCOPED_TRACE(c.Where);
        auto q = OpenList(std::string("SELECT a.* FROM Adressen a ") + c.Where + "ORDER BY a.ID", true);
        ui::DataSetModel model;
        KVGridSetup(model);
        model.SetColumns(AddressGridColumns());
        model.SetDataSet(q.get());
        model.Refresh();
        ASSERT_EQ(model.rowCount(), c.Rows);
        const auto idOf = [](int address) { return QString("A%1").arg(address, 4, 10, QChar('0')); };
        for (int row : {c.Rows - 1, c.Rows / 2, 70, 3}) {
            SCOPED_TRACE(row);
            EXPECT_EQ(model.data(model.index(row, 1), Qt::DisplayRole).toString(), idOf(row * c.Step));
            ASSERT_TRUE(model.SetCurrentRow(row));
            EXPECT_EQ(QString::fromStdString(q->FieldByName("ID")->AsString()), idOf(row * c.Step));
        }
        // A record reached by a locate shows in its own row, also before
        // its page was read (the filtered list numbers its records by
        // their place in the whole index).
        model.Refresh();
        for (int row : {c.Rows - 2, 5}) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(q->Locate("ID", rtl::Variant(idOf(row * c.Step).toStdString()), {}));
            EXPECT_EQ(model.CurrentRow(), row);
            EXPECT_EQ(QString::fromStdString(q->FieldByName("ID")->AsString()), idOf(row * c.Step));
        }
    }
}

TEST_F(AddressGridTest, TickingTheMarkColumnWritesTheRecord)
{
    CreateAddresses(5);
    auto q = OpenList("SELECT a.* FROM Adressen a ORDER BY a.ID", true);
    ui::DataSetModel model;
    model.SetColumns(AddressGridColumns());
    model.SetDataSet(q.get());
    model.Refresh();
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.setData(model.index(2, 1), Qt::Checked, Qt::CheckStateRole));   // not a tick

    ASSERT_EQ(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_TRUE(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));

    auto t = NewTable();
    t->Open();
    std::vector<bool> marks;
    for (t->First(); !t->Eof(); t->Next())
        marks.push_back(t->FieldByName("M0")->AsBoolean());
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true, true, false}));

    // An edit that fails shows its message and leaves the dataset browsing.
    model.SetColumns({{"Fehlt", "F", 30, true, true}});
    model.Refresh();
    host.Expect("PlainMessage", ui::ScriptedDialogHost::Accept());
    EXPECT_FALSE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(q->State(), data::dsBrowse);
}
