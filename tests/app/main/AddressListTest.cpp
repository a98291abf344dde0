// The main window's address list on an open address book: sorting by menu
// item and column header, the category and group choice, marks, the filter
// commands, the search, the grid's keys and the SQL command.
#include "addresses/search/fAdressbuch_Suchen.h"
#include "addresses/search/fDBFilter.h"
#include "app/main/KVGridTypeAhead.h"
#include "app/main/fmain.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "program/dialogs/fKVDBSQL.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using kvx::test::AddressBookTest;
using ui::ScriptedDialogHost;

namespace {

struct AddressListTest : AddressBookTest {
    std::unique_ptr<TfrmMain> main;
    std::vector<int> sheets;   // the AIDs the data sheet was run on
    int chor = 0;
    void SetUp() override
    {
        AddressBookTest::SetUp();
        ASSERT_TRUE(OpenBook("Liste"));
        // Designation, postcode, town, category, mark.
        AddAddress("Meier", "50667", "Köln", "Verein");
        AddAddress("Abel", "53111", "Bonn", "Familie", true);
        AddAddress("Zander", "10115", "Berlin", "O'Neill");
        const int d = AddAddress("Dorn", "80331", "Aachen", "Verein", true);
        const int m = AddAddress("Müller", "01067", "Dresden", "Familie");
        AddGroup("Chor", {d, m});
        AddGroup("Kegel'club", {1});
        DatenblattExecute = [this](QWidget*, int aid) {
            sheets.push_back(aid);
            return false;
        };
        main = std::make_unique<TfrmMain>();
        module->DataSelect();
        main->FillSelectionLists();
        main->UpdateMainView();
    }
    void TearDown() override
    {
        main.reset();
        DatenblattExecute = nullptr;
        AddressBookTest::TearDown();
    }
    QAction* SortItem(const QString& caption) const
    {
        for (QAction* a : main->pmnuSort->actions())
            if (a->text() == caption)
                return a;
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    }
    QString GridText(int row, int column) const
    {
        return main->dbgDatenModel->data(main->dbgDatenModel->index(row, column), Qt::DisplayRole).toString();
    }
    void Choose(QComboBox* list, const QString& text)
    {
        list->setCurrentIndex(list->findText(text));
        main->cbAuswahlGruppeClick();
    }
};

} // namespace

TEST_F(AddressListTest, SortItemsAndHeadersOrderTheList)
{
    struct Row {
        const char* item;   // sort-menu item, or empty for a header click
        int header;
        const char* key;
        const char* orderBy;
        QStringList ids;
    };
    const QStringList byId{"Abel", "Dorn", "Meier", "Müller", "Zander"};
    const Row rows[] = {
        {"Sortiert nach PLZ", -1, "PLZ", " ORDER BY a.PLZ", {"Müller", "Zander", "Meier", "Abel", "Dorn"}},
        {"Sortiert nach Ort", -1, "Ort", " ORDER BY a.Ort", {"Dorn", "Zander", "Abel", "Müller", "Meier"}},
        {"Sortiert nach Kategorie", -1, "Kategorie", " ORDER BY a.Kategorie", {}},
        {"Sortiert nach Nr.", -1, "Nr", " ORDER BY a.AID", {"Meier", "Abel", "Zander", "Dorn", "Müller"}},
        {"Sortiert nach Bezeichnung", -1, "Bezeichnung", " ORDER BY a.ID", byId},
        {"Ohne Sortierung", -1, "ID", " ORDER BY a.ID", byId},
        {"", 0, "M", " ORDER BY a.M0 DESC", {}},
        {"", 1, "Bezeichnung", " ORDER BY a.ID", byId},
        {"", 2, "PLZ", " ORDER BY a.PLZ", {"Müller", "Zander", "Meier", "Abel", "Dorn"}},
        {"", 3, "Ort", " ORDER BY a.Ort", {"Dorn", "Zander", "Abel", "Müller", "Meier"}},
        {"", 4, "Kategorie", " ORDER BY a.Kategorie", {}},
        {"", 5, "Nr", " ORDER BY a.AID", {"Meier", "Abel", "Zander", "Dorn", "Müller"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.item) + " / " + std::to_string(row.header));
        KVProg->DBIndex = "vorher";
        if (*row.item)
            SortItem(row.item)->trigger();
        else
            main->dbgDaten->horizontalHeader()->sectionClicked(row.header);
        EXPECT_EQ(KVProg->DBIndex, row.key);
        EXPECT_TRUE(DataListStatement().endsWith(row.orderBy)) << DataListStatement().toStdString();
        EXPECT_EQ(main->StatusBar->Text(3), QString("sortiert nach ") + row.key);
        const QStringList ids = ListIDs();
        if (!row.ids.isEmpty()) {
            EXPECT_EQ(ids, row.ids);
        }
        if (QString(row.key) == "M") {   // the marked addresses first
            ASSERT_EQ(ids.size(), 5);
            QStringList first = ids.mid(0, 2);
            first.sort();
            EXPECT_EQ(first, (QStringList{"Abel", "Dorn"}));
        }
        EXPECT_EQ(GridText(0, 1), ids.value(0));   // the grid follows the list
    }
    KVProg->DBIndex.clear();
    main->UpdateMainView();
    EXPECT_EQ(main->StatusBar->Text(3), "sortiert nach Bezeichnung");
}

TEST_F(AddressListTest, CategoryAndGroupChoiceQuoteTheirNames)
{
    QStringList items;
    for (int i = 0; i < main->cbAuswahlKategorie->count(); ++i)
        items << main->cbAuswahlKategorie->itemText(i);
    EXPECT_EQ(items, (QStringList{"<alle Kategorien>", "Familie", "O'Neill", "Verein"}));
    EXPECT_FALSE(main->cbAuswahlKategorie->isEditable());

    Choose(main->cbAuswahlKategorie, "O'Neill");
    EXPECT_EQ(FilterSQL, "WHERE a.ID IS Not Null AND a.Kategorie='O''Neill'");
    EXPECT_EQ(ListIDs(), QStringList{"Zander"});
    EXPECT_EQ(FilterBeschreibung, "O'Neill");
    EXPECT_EQ(main->StatusBar->Text(2), "Filter EIN");
    EXPECT_EQ(main->StatusBar->Text(1), " 1  Eintrag");
    EXPECT_EQ(main->dbgDatenModel->rowCount(), 1);

    Choose(main->cbAuswahlKategorie, "<alle Kategorien>");
    Choose(main->cbAuswahlGruppe, "Kegel'club");
    EXPECT_EQ(FilterSQL, "JOIN PGruppen_MB g ON (a.AID=g.PID) JOIN PGruppen p ON (g.GID=p.ID) WHERE p.Bezeichnung = "
                         "'Kegel''club'");
    EXPECT_EQ(ListIDs(), QStringList{"Meier"});

    Choose(main->cbAuswahlGruppe, "Chor");
    Choose(main->cbAuswahlKategorie, "Familie");
    EXPECT_EQ(ListIDs(), QStringList{"Müller"});
    EXPECT_EQ(FilterBeschreibung, "Chor - Familie");

    Choose(main->cbAuswahlGruppe, "<alle Gruppen>");
    Choose(main->cbAuswahlKategorie, "<alle Kategorien>");
    EXPECT_EQ(FilterSQL, "WHERE a.ID IS Not Null");
    EXPECT_TRUE(FilterBeschreibung.isEmpty());
    EXPECT_EQ(main->StatusBar->Text(2), "");
    EXPECT_EQ(ListIDs().size(), 5);
}

// The status panels' icons are made once and shown again after every
// change of the list: each panel still shows the style's own icon, the
// filter's only while a filter is on.
TEST_F(AddressListTest, StatusPanelsShowTheStylesIconsAfterEveryChange)
{
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const auto panelIcon = [this](int panel) {
        return main->StatusBar->findChild<QToolButton*>(QString("Panel%1").arg(panel))->icon();
    };
    const QImage filterIcon = image(main->style()->standardIcon(QStyle::SP_FileDialogContentsView));
    const QImage sortIcon = image(main->style()->standardIcon(QStyle::SP_ArrowDown));
    const QImage localIcon = image(main->style()->standardIcon(QStyle::SP_DriveHDIcon));
    for (const char* category : {"Verein", "<alle Kategorien>", "Familie", "<alle Kategorien>"}) {
        SCOPED_TRACE(category);
        Choose(main->cbAuswahlKategorie, category);
        const bool filtered = QString(category) != "<alle Kategorien>";
        EXPECT_EQ(main->StatusBar->Text(2), filtered ? "Filter EIN" : "");
        EXPECT_EQ(main->StatusBar->HasIcon(2), filtered);
        if (filtered) {
            EXPECT_EQ(image(panelIcon(2)), filterIcon);
        }
        EXPECT_EQ(image(panelIcon(3)), sortIcon);
        EXPECT_EQ(image(panelIcon(4)), localIcon);
        SortItem("Sortiert nach PLZ")->trigger();
        EXPECT_EQ(image(panelIcon(3)), sortIcon);
        EXPECT_EQ(main->StatusBar->HasIcon(2), filtered);
    }
}

TEST_F(AddressListTest, MarksToggleClearAndFilter)
{
    module->ListDataSet()->First();   // "Abel", marked
    main->acMarkDS->trigger();
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True"), QStringList{"Dorn"});
    EXPECT_EQ(QString::fromStdString(module->ListDataSet()->FieldByName("ID")->AsString()), "Abel");
    EXPECT_EQ(main->dbgDaten->currentIndex().row(), 0);

    main->mnu2OnlyShowMarked->trigger();
    EXPECT_EQ(FilterSQL, "WHERE M0=True");
    EXPECT_EQ(ListIDs(), QStringList{"Dorn"});
    EXPECT_EQ(main->cbAuswahlGruppe->currentIndex(), -1);

    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom101"));   // "Abbrechen"
    main->acMarkDelete->trigger();
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True"), QStringList{"Dorn"});
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      EXPECT_EQ(d.findChild<QLabel*>("lbInstruction")->text(),
                                                "Alle Markierungen löschen?");
                                  },
                                  ScriptedDialogHost::ClickButton("btCustom100")));
    main->acMarkDelete->trigger();
    EXPECT_TRUE(Column("SELECT ID FROM Adressen WHERE M0 = True").isEmpty());
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(ListIDs().size(), 5);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(main->dbgDatenModel->data(main->dbgDatenModel->index(r, 0), Qt::CheckStateRole).toInt(),
                  int(Qt::Unchecked));
}

// Removing every mark writes only the rows that carry one, and ends as the
// whole-table statement did: a blank mark is cleared as well, the filter
// is gone and the list shows every address unticked, in its order.
TEST_F(AddressListTest, RemovingAllMarksClearsSetAndBlankMarks)
{
    Run("INSERT INTO Adressen (ID, PLZ) VALUES ('Ohne Marke', '12345')");
    ASSERT_EQ(Column("SELECT ID FROM Adressen WHERE M0 IS NULL"), QStringList{"Ohne Marke"});
    const QStringList unmarkedBefore = Rows("SELECT AID, ID, PLZ, Ort, Kategorie FROM Adressen WHERE M0 = False");
    main->mnu2OnlyShowMarked->trigger();
    ASSERT_EQ(ListIDs(), (QStringList{"Abel", "Dorn"}));

    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    main->acMarkDelete->trigger();
    EXPECT_TRUE(Column("SELECT ID FROM Adressen WHERE M0 = True OR M0 IS NULL").isEmpty());
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = False"), 6);
    for (const QString& row : unmarkedBefore)
        EXPECT_TRUE(Rows("SELECT AID, ID, PLZ, Ort, Kategorie FROM Adressen WHERE M0 = False").contains(row)) << row.toStdString();
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(ListIDs(), (QStringList{"Abel", "Dorn", "Meier", "Müller", "Ohne Marke", "Zander"}));
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(main->dbgDatenModel->data(main->dbgDatenModel->index(r, 0), Qt::CheckStateRole).toInt(),
                  int(Qt::Unchecked));

    // Nothing marked: the command changes nothing and still refreshes.
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    main->acMarkDelete->trigger();
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = False"), 6);
    EXPECT_EQ(ListIDs().size(), 6);
}

TEST_F(AddressListTest, FilterDialogAndItsRemoval)
{
    // Right-click and panel 2 without a filter change nothing.
    main->btFilterMouseUp(Qt::RightButton);
    EXPECT_TRUE(FilterSQL.isEmpty());

    host.Expect("TfrmDBFilter", ScriptedDialogHost::Inspect(
                                    [](QDialog& dialog) {
                                        auto& d = dynamic_cast<TfrmDBFilter&>(dialog);
                                        d.cbGruppe->setCurrentText("Chor");
                                    },
                                    ScriptedDialogHost::ClickButton("btOK")));
    main->btFilter->click();
    EXPECT_EQ(FilterSQL, "JOIN PGruppen_MB g ON (a.AID=g.PID)\r\nJOIN PGruppen p ON (g.GID=p.ID)\r\n"
                         "WHERE p.Bezeichnung = 'Chor'\r\n");
    EXPECT_EQ(FilterBeschreibung, "- Auswahl -");
    EXPECT_EQ(ListIDs(), (QStringList{"Dorn", "Müller"}));
    EXPECT_EQ(main->StatusBar->Text(2), "Filter EIN");
    EXPECT_EQ(main->cbAuswahlGruppe->currentIndex(), -1);

    host.Expect("TfrmDBFilter", ScriptedDialogHost::Reject());
    main->btFilter->click();
    EXPECT_EQ(ListIDs(), (QStringList{"Dorn", "Müller"}));   // a cancelled dialog keeps the filter

    main->StatusBarPanelClick(2);
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_TRUE(FilterBeschreibung.isEmpty());
    EXPECT_EQ(ListIDs().size(), 5);
    EXPECT_EQ(main->cbAuswahlGruppe->currentIndex(), 0);

    FilterSQL = "WHERE a.Ort='Bonn'";
    module->DataSelect();
    main->btFilterMouseUp(Qt::RightButton);
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(ListIDs().size(), 5);
    FilterSQL = "WHERE a.Ort='Bonn'";
    main->pmnuDeleteFilter->trigger();
    EXPECT_EQ(ListIDs().size(), 5);
}

TEST_F(AddressListTest, SearchPrefersTheExactDesignation)
{
    AddAddress("Meier, Anna");
    AddAddress("meierhof");
    KVProg->DBIndex = "Nr";   // "Meier" comes first by number, then the others
    FilterSQL = "WHERE a.Ort='Bonn'";
    module->DataSelect();
    struct Row {
        const char* choice;
        const char* row;
    };
    for (const Row& row : {Row{"Meier, Anna", "Meier, Anna"}, Row{"meierhof", "meierhof"}, Row{"Meier", "Meier"},
                           Row{"MEIER, a", "Meier, Anna"}}) {
        SCOPED_TRACE(row.choice);
        host.Expect("TfrmAdressbuch_Suchen", [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmAdressbuch_Suchen&>(dialog);
            d.FAuswahlID = row.choice;   // as if chosen from the list
            return int(QDialog::Accepted);
        });
        sheets.clear();
        main->Suchen(main.get());
        EXPECT_TRUE(FilterSQL.isEmpty());
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0], IntOf(QString("SELECT AID FROM Adressen WHERE ID = '%1'").arg(row.row)));
    }

    // An empty answer changes nothing; an open data sheet is not opened again.
    FilterSQL = "WHERE a.Ort='Bonn'";
    host.Expect("TfrmAdressbuch_Suchen", ScriptedDialogHost::Reject());
    sheets.clear();
    main->Suchen(main.get());
    EXPECT_EQ(FilterSQL, "WHERE a.Ort='Bonn'");
    EXPECT_TRUE(sheets.empty());
}

// The list finds the row of a chosen search result and of a toggled mark
// through the dataset's locate, no longer by walking every row before it:
// over every order of the list (live results on an index, sorted results
// without one) and a filtered list, it lands on the row the walk found (the
// exact designation, else the first that begins with the text in any case,
// else the first row), shows it as the grid's current row and opens the
// data sheet of that address.
TEST_F(AddressListTest, SearchChoiceAndMarkToggleFindTheRowAWalkFinds)
{
    for (const char* id : {"Meierhof", "Straße", "Mueller", "Meier-Abel"})
        AddAddress(id, "50000", "Essen", "Familie");
    // The walk the list made before: the row of the exact text, else the
    // first that begins with it in any case; -1 when none.
    const auto walkedRow = [](const QStringList& ids, const QString& text) {
        const int exact = int(ids.indexOf(text));
        if (exact >= 0)
            return exact;
        for (int r = 0; r < ids.size(); ++r)
            if (ids[r].toLower().startsWith(text.toLower()))
                return r;
        return -1;
    };
    const auto current = [this] {
        return QString::fromStdString(module->ListDataSet()->FieldByName("ID")->AsString());
    };
    for (const char* key : {"Bezeichnung", "PLZ", "Ort", "Nr", "M", "Kategorie"}) {
        SCOPED_TRACE(key);
        KVProg->DBIndex = key;
        FilterSQL.clear();
        module->DataSelect();
        const QStringList ids = ListIDs();
        ASSERT_EQ(ids.size(), 9);
        const QString overlong = QString("Meier").repeated(120);   // longer than the column
        for (const QString& choice : {QString("Meier"), QString("meier"), QString("MEIER"), QString("Straße"),
                                      QString("Strasse"), QString("stras"), QString("Müller"), QString("mue"),
                                      QString("Meier-Abel"), QString("Nobody"), overlong}) {
            SCOPED_TRACE(choice.left(20).toStdString());
            const int row = walkedRow(ids, choice);
            host.Expect("TfrmAdressbuch_Suchen", [&](QDialog& dialog) {
                dynamic_cast<TfrmAdressbuch_Suchen&>(dialog).FAuswahlID = choice;
                return int(QDialog::Accepted);
            });
            module->ListDataSet()->Last();
            sheets.clear();
            main->Suchen(main.get());
            EXPECT_EQ(current(), ids[std::max(row, 0)]);
            EXPECT_EQ(main->dbgDaten->currentIndex().row(), std::max(row, 0));
            if (row >= 0) {
                ASSERT_EQ(sheets.size(), 1u);
                EXPECT_EQ(sheets[0], IntOf("SELECT AID FROM Adressen WHERE ID = '" + ids[row] + "'"));
            } else {
                EXPECT_TRUE(sheets.empty());
            }
        }
        for (const QString& filter : {QString(), QString("WHERE a.Kategorie='Familie'")}) {
            SCOPED_TRACE(filter.toStdString());
            FilterSQL = filter;
            module->DataSelect();
            main->UpdateMainView();
            const QStringList before = ListIDs();
            for (const QString& id : before) {
                SCOPED_TRACE(id.toStdString());
                const bool marked =
                    IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = True AND ID = '" + id + "'") == 1;
                data::TDataSet& list = *module->ListDataSet();
                list.First();
                list.MoveBy(int(ListIDs().indexOf(id)));
                ASSERT_EQ(current(), id);
                main->acMarkDS->trigger();
                EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = True AND ID = '" + id + "'") == 1, !marked);
                EXPECT_EQ(current(), id);   // the toggled address stays the current one, wherever it moved
                const int gridRow = main->dbgDaten->currentIndex().row();
                EXPECT_EQ(gridRow, int(ListIDs().indexOf(id)));
            }
        }
    }
    FilterSQL.clear();
    KVProg->DBIndex.clear();
}

TEST_F(AddressListTest, GridKeysAndDoubleClickOpenTheDataSheet)
{
    main->show();
    QApplication::setActiveWindow(main.get());
    main->dbgDaten->setFocus();
    main->dbgDaten->setCurrentIndex(main->dbgDatenModel->index(2, 1));   // "Meier"
    const int meier = IntOf("SELECT AID FROM Adressen WHERE ID = 'Meier'");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter})
        QTest::keyClick(main->dbgDaten, key);
    emit main->dbgDaten->doubleClicked(main->dbgDatenModel->index(2, 1));
    EXPECT_EQ(sheets, (std::vector<int>{meier, meier, meier, meier}));

    // A sheet that wrote: the list is selected again and stays on its row.
    DatenblattExecute = [](QWidget*, int) { return true; };
    main->btDatenClick();
    EXPECT_EQ(QString::fromStdString(module->ListDataSet()->FieldByName("ID")->AsString()), "Meier");

    // F7 runs the search.
    host.Expect("TfrmAdressbuch_Suchen", ScriptedDialogHost::Reject());
    QTest::keyClick(main.get(), Qt::Key_F7);
}

TEST_F(AddressListTest, TypedLettersJumpToTheFirstMatchOfTheSortColumn)
{
    // Typed letters join however slowly a loaded machine delivers them.
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(3600 * 1000);
    struct Case {
        const char* sort;
        QString typed;
        QString id;   // the current address afterwards
    };
    const Case cases[] = {
        {"ID", "m", "Meier"},      {"ID", "mü", "Müller"},   {"ID", "ZA", "Zander"},
        {"ID", "q", "Abel"},       // no match: the list stays on its record
        {"PLZ", "5", "Meier"},     {"PLZ", "531", "Abel"},   {"Ort", "dr", "Müller"},
        {"Kategorie", "o'", "Zander"},
        {"Nr", "9", "Abel"},       // a number sort: the key is taken, nothing searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sort) + " " + c.typed.toStdString());
        KVProg->DBIndex = c.sort;
        module->DataSelect();
        data::TDataSet& list = *module->ListDataSet();
        list.First();
        list.Locate("ID", rtl::Variant(std::string("Abel")), {});
        KVGridTypeAhead typeAhead;
        for (QChar ch : c.typed) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            EXPECT_TRUE(typeAhead.KeyPress(list, c.sort, press));
        }
        EXPECT_EQ(QString::fromStdString(list.FieldByName("ID")->AsString()), c.id);
        QKeyEvent control(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
        EXPECT_FALSE(typeAhead.KeyPress(list, c.sort, control));
    }

    // In the grid: the row of the match is the grid's current row, and no
    // data sheet opens.
    KVProg->DBIndex = "ID";
    module->DataSelect();
    main->UpdateMainView();
    main->show();
    QApplication::setActiveWindow(main.get());
    main->dbgDaten->setFocus();
    QTest::keyClicks(main->dbgDaten, "do");
    EXPECT_EQ(QString::fromStdString(module->ListDataSet()->FieldByName("ID")->AsString()), "Dorn");
    EXPECT_EQ(GridText(main->dbgDaten->currentIndex().row(), 1), "Dorn");
    EXPECT_TRUE(sheets.empty());
    kvx::test::ScreenshotIfAsked(*main, "main-list-type-ahead");
    QApplication::setKeyboardInputInterval(interval);
}

TEST_F(AddressListTest, SqlCommandRunsTheWindowAndSelectsTheListAgain)
{
    FilterSQL = "WHERE a.Ort='Bonn'";
    module->DataSelect();
    KVProg->FDataBase = "Liste";
    host.Expect("TfrmKVDBSQL",
                ScriptedDialogHost::Inspect(
                    [this](QDialog& dialog) {
                        auto& w = dynamic_cast<TfrmKVDBSQL&>(dialog);
                        EXPECT_EQ(w.windowTitle(), KVProg->PName + "   [Liste]");
                        EXPECT_FALSE(w.dbgDaten->isVisible());
                        w.eSQL->setPlainText("SELECT ID, M0 FROM Adressen\nWHERE M0 = True ORDER BY ID");
                        w.btAusfuehren->click();
                        EXPECT_TRUE(w.dbgDaten->isVisible());
                        EXPECT_EQ(w.dsSQL->rowCount(), 2);
                        EXPECT_EQ(w.dsSQL->data(w.dsSQL->index(1, 0), Qt::DisplayRole).toString(), "Dorn");
                        EXPECT_EQ(w.dsSQL->data(w.dsSQL->index(1, 1), Qt::CheckStateRole).toInt(), int(Qt::Checked));
                        w.eSQL->setPlainText("UPDATE Adressen SET Ort = 'Bonn' WHERE PLZ LIKE '5%'");
                        w.btAusfuehren->click();
                        EXPECT_FALSE(w.dbgDaten->isVisible());
                        EXPECT_EQ(w.lbAnzahl->text(), "2 Datensätze");
                        host.Expect("PlainMessage", ScriptedDialogHost::Accept());
                        w.eSQL->setPlainText("SELECT FROM");
                        w.btAusfuehren->click();
                        EXPECT_TRUE(w.isVisible());   // the window stays
                    },
                    ScriptedDialogHost::ClickButton("btSchliessen")));
    main->btSQL->setEnabled(true);
    main->btSQL->click();
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(ListIDs().size(), 5);
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE Ort = 'Bonn' ORDER BY ID"), (QStringList{"Abel", "Meier"}));

    module->DBClose();
    host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        EXPECT_TRUE(d.findChildren<QLabel*>().size() > 0);
                                    },
                                    ScriptedDialogHost::Accept()));
    ShowSQLWindow();
}
