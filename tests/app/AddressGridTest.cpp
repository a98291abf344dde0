// The address grid's model over a real engine table: headers, rows, the
// mark column as a check box, and the dataset's current record kept.
#include "app/Data.h"
#include "app/KVDB.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "engine/storage/cursor/Cursor.h"   // the table component's cursor type
#include "platform/ui/DataSetModel.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

using kvx::test::ProgramTest;

namespace {

using AddressGridTest = ProgramTest;

} // namespace

// Builds a small table through the engine, sets the model on it and compares header, cell and
// check-box values. The locals depend on each other, so their order counts: destroyed in reverse,
// the model goes before the table, the table before the module and the module before its folder.
TEST_F(AddressGridTest, ModelShowsTheRecordsOfAnOpenTable)
{
    kvx::test::TempDir data;
    KVProg->SetDataDir(QString::fromStdString(data.path()));
    TdmData module;
    LoginDBSessionTyp = "L";
    LoginDBName = "Liste";
    // The table below takes its session name from the module, so the connection has to stand
    // first.
    ASSERT_TRUE(module.DBConnect());
    TQUELDATable t;
    t.SetSessionName(module.Session()->SessionName());
    t.SetDatabaseName("KVX_DataBase");
    t.SetTableName("Adressen");
    t.TableFieldDefs().Add("AID", data::ftAutoInc);
    t.TableFieldDefs().Add("ID", data::ftString, 150);
    t.TableFieldDefs().Add("Ort", data::ftString, 150);
    t.TableFieldDefs().Add("M0", data::ftBoolean);
    // The primary key on ID sets the row order: "Müller" is appended first, yet "Abel" becomes row
    // 0 and "Müller" row 1.
    t.IndexDefs().Add("", "ID", {data::ixPrimary, data::ixUnique});
    t.CreateTable();
    t.Open();
    for (const auto& [id, ort, mark] : {std::tuple{"Müller", "Köln", true}, {"Abel", "Bonn", false}}) {
        t.Append();
        t.FieldByName("ID")->SetAsString(id);
        t.FieldByName("Ort")->SetAsString(ort);
        t.FieldByName("M0")->SetAsBoolean(mark);
        t.Post();
    }
    t.First();
    // Leaves the table off its first record, so that a refresh that moved the cursor and did not
    // put it back would show below.
    t.Next();   // on "Müller"

    ui::DataSetModel model;
    // "Ort" has no title and takes its field name as header; "Fehlt" names no field of the table
    // and shows empty text.
    model.SetColumns({{"M0", "M", 30, true}, {"ID", "Bezeichnung", 309, false}, {"Ort", QString(), 192, false},
                      {"Fehlt", QString(), 10, false}});
    EXPECT_EQ(model.rowCount(), 0);
    model.SetDataSet(&t);
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "M");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Ort");
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "Abel");
    EXPECT_EQ(model.data(model.index(1, 2), Qt::DisplayRole).toString(), "Köln");
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(model.data(model.index(0, 3), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(t.FieldByName("ID")->AsString(), "Müller");   // the current record stays

    t.Close();
    // A closed table refreshes to no rows, although the model still holds two from before.
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 0);
}
