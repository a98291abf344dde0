// The address search on an open address book: a number finds its key, any
// other text the designations beginning with it in any case; the choice,
// its detail lines, OK, and the dialog's place under its owner.
#include "addresses/search/fAdressbuch_Suchen.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using kvx::test::AddressBookTest;
using ui::ScriptedDialogHost;

namespace {

struct AddressSearchTest : AddressBookTest {
    void SetUp() override
    {
        AddressBookTest::SetUp();
        ASSERT_TRUE(OpenBook("Suche"));
        for (const char* id : {"12a Werkstatt", "12A Lager", "Alpha", "-3 Minus", "12b", "x12a"})
            AddAddress(id);
        // AID 7..12 so "12" as a number hits key 12, whose designation has no "12".
        for (int i = 0; i < 6; ++i)
            AddAddress(QString("Zeile %1").arg(i));
        Run("UPDATE Adressen SET Name1 = 'Erste', Strasse = 'Weg 1', Ort = 'Bonn' WHERE AID = 12");
    }
    QStringList Shown(TfrmAdressbuch_Suchen& d) const
    {
        QStringList out;
        for (int r = 0; r < d.dgBenutzerModel->rowCount(); ++r)
            out << d.dgBenutzerModel->data(d.dgBenutzerModel->index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
};

} // namespace

TEST_F(AddressSearchTest, NumbersFindKeysAndTextFindsDesignationPrefixes)
{
    TfrmAdressbuch_Suchen d;
    struct Row {
        const char* text;
        QStringList shown;
    };
    const Row rows[] = {
        {"12", {"Zeile 5"}},
        {" 12 ", {"Zeile 5"}},
        {"12a", {"12a Werkstatt", "12A Lager"}},
        {"12A", {"12a Werkstatt", "12A Lager"}},
        {"-3", {"-3 Minus"}},
        {"zeile 1", {"Zeile 1"}},
        {"999", {}},
        {"q", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        d.edSuchName->setText(row.text);
        QStringList shown = Shown(d);
        shown.sort(Qt::CaseInsensitive);
        QStringList expected = row.shown;
        expected.sort(Qt::CaseInsensitive);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(d.dgBenutzer->isVisibleTo(&d), !row.shown.isEmpty());
        EXPECT_EQ(d.btOK->isEnabled(), !row.shown.isEmpty());
    }

    d.edSuchName->setText("12");
    EXPECT_EQ(d.FAuswahlID, "Zeile 5");
    EXPECT_EQ(d.lbDaten->text(), "Erste\r\nWeg 1\r\nBonn");

    d.edSuchName->setText("");
    EXPECT_FALSE(d.dgBenutzer->isVisibleTo(&d));
    EXPECT_FALSE(d.btOK->isEnabled());
    EXPECT_TRUE(d.FAuswahlID.isEmpty());
}

TEST_F(AddressSearchTest, ExecuteReturnsTheChosenDesignationOnlyOnOK)
{
    host.Expect("TfrmAdressbuch_Suchen", ScriptedDialogHost::Inspect(
                                             [](QDialog& dialog) {
                                                 auto& d = dynamic_cast<TfrmAdressbuch_Suchen&>(dialog);
                                                 EXPECT_TRUE(d.edSuchName->text().isEmpty());
                                                 EXPECT_FALSE(d.btOK->isEnabled());
                                                 EXPECT_FALSE(d.dgBenutzer->isVisible());
                                                 d.edSuchName->setText("alp");
                                             },
                                             ScriptedDialogHost::ClickButton("btOK")));
    QWidget owner;
    owner.setGeometry(100, 100, 600, 500);
    EXPECT_EQ(ShowAddressSearch(&owner), "Alpha");
    EXPECT_FALSE(module->QYAuswahl->Active());   // closed with the dialog

    // A framed window of its own size over a tall owner; the controls stay
    // put when results come: the search field under the text, the buttons
    // at the bottom.
    owner.setGeometry(100, 100, 900, 900);
    host.Expect("TfrmAdressbuch_Suchen", ScriptedDialogHost::Inspect(
                                             [](QDialog& dialog) {
                                                 auto& d = dynamic_cast<TfrmAdressbuch_Suchen&>(dialog);
                                                 EXPECT_FALSE(d.windowFlags() & Qt::FramelessWindowHint);
                                                 EXPECT_EQ(d.size(), QSize(462, 499));
                                                 EXPECT_EQ(d.pos(), QPoint(140, 140));   // over its owner
                                                 d.show();
                                                 QApplication::processEvents();
                                                 const int field = d.edSuchName->y(), ok = d.btOK->y();
                                                 EXPECT_LT(field - (d.lbInfo->y() + d.lbInfo->height()), 20);
                                                 d.edSuchName->setText("alp");
                                                 QApplication::processEvents();
                                                 EXPECT_TRUE(d.dgBenutzer->isVisible());
                                                 EXPECT_EQ(d.edSuchName->y(), field);
                                                 EXPECT_EQ(d.btOK->y(), ok);
                                                 EXPECT_GT(ok, d.height() - 3 * d.btOK->height());
                                                 kvx::test::ScreenshotIfAsked(d, "m1b-search-window");
                                             },
                                             ScriptedDialogHost::ClickButton("btAbbrechen")));
    EXPECT_EQ(ShowAddressSearch(&owner), "");
}

// The name search reads the table live in the designation's order (the
// rows the grid shows, not a sorted copy of every match); a number search
// stays a copy. The shared query's own setting is given back either way.
TEST_F(AddressSearchTest, NameSearchIsLiveInTheDesignationsOrder)
{
    TfrmAdressbuch_Suchen d;
    struct Row {
        const char* text;
        bool live;
        QStringList shown;   // in the grid's order
    };
    const Row rows[] = {
        {"12a", true, {"12A Lager", "12a Werkstatt"}},
        {"ZEILE", true, {"Zeile 0", "Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4", "Zeile 5"}},
        {"x", true, {"x12a"}},
        {"12", false, {"Zeile 5"}},
        {"nichts", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        d.edSuchName->setText(row.text);
        EXPECT_EQ(Shown(d), row.shown);
        ASSERT_TRUE(module->QYAuswahl->Active());
        EXPECT_EQ(module->QYAuswahl->ResultIsLive(), row.live);
        EXPECT_FALSE(module->QYAuswahl->RequestLive);
    }
    d.edSuchName->setText("zeile");
    kvx::test::ScreenshotIfAsked(d, "address-search-live");
}
