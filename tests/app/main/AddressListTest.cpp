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
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/ProgressBox.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "program/dialogs/fDBSelect.h"
#include "program/dialogs/fKVDBSQL.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/BusyPaintWatch.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTreeWidget>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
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
    static ui::ProgressBox* VisibleProgressBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ProgressBox" && w->isVisible())
                return qobject_cast<ui::ProgressBox*>(w);
        return nullptr;
    }
    // From now on `look` runs once on the first progress box that shows
    // (from the event loop its painting runs); `seen` counts it.
    void OnFirstProgressBox(QTimer& watch, std::function<void(ui::ProgressBox&)> look, int& seen)
    {
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&watch, look, &seen] {
            if (ui::ProgressBox* box = VisibleProgressBox()) {
                watch.stop();
                ++seen;
                look(*box);
            }
        });
        watch.start();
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
    EXPECT_EQ(main->cbAuswahlGruppe->currentText(), "<alle Gruppen>");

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

// An address written by SQL (the SQL window, a script, another program)
// has a blank mark, which the list shows unticked: the mark command and the
// tick mark it in the book, on a live list (written through the list's
// cursor) as on a sorted copy (written by statement, the list selected
// again: a tick into the copy alone would be lost); the second command
// takes the mark away again.
TEST_F(AddressListTest, MarkCommandAndTickMarkAnAddressWithABlankMark)
{
    struct Case {
        const char* sortKey;
        bool tick;   // the grid's tick instead of the menu command
    } cases[] = {
        {"Bezeichnung", false},   // live list
        {"Ort", false},           // no index: a sorted copy
        {"Bezeichnung", true},
        {"Ort", true},
    };
    const auto rowOf = [this](const QString& id) {
        for (int r = 0; r < main->dbgDatenModel->rowCount(); ++r)
            if (GridText(r, 1) == id)
                return r;
        return -1;
    };
    const auto tickOf = [this](int row) {
        return main->dbgDatenModel->data(main->dbgDatenModel->index(row, 0), Qt::CheckStateRole).toInt();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sortKey) + (c.tick ? " tick" : " menu"));
        Run("INSERT INTO Adressen (ID, PLZ, Ort) VALUES ('Ohne Marke', '12345', 'Essen')");
        ASSERT_EQ(Column("SELECT ID FROM Adressen WHERE M0 IS NULL"), QStringList{"Ohne Marke"});
        KVProg->DBIndex = c.sortKey;
        module->DataSelect();
        main->UpdateMainView();
        const int row = rowOf("Ohne Marke");
        ASSERT_GE(row, 0);
        ASSERT_EQ(tickOf(row), int(Qt::Unchecked));
        ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(row));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);

        const auto turn = [&](Qt::CheckState state) {
            if (c.tick)
                EXPECT_TRUE(main->dbgDatenModel->setData(main->dbgDatenModel->index(rowOf("Ohne Marke"), 0),
                                                         int(state), Qt::CheckStateRole));
            else
                main->acMarkDS->trigger();
        };
        turn(Qt::Checked);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID"),
                  (QStringList{"Abel", "Dorn", "Ohne Marke"}));
        EXPECT_EQ(tickOf(rowOf("Ohne Marke")), int(Qt::Checked));
        EXPECT_EQ(QString::fromStdString(module->ListDataSet()->FieldByName("ID")->AsString()), "Ohne Marke");
        turn(Qt::Unchecked);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = False ORDER BY ID"),
                  (QStringList{"Meier", "Müller", "Ohne Marke", "Zander"}));
        EXPECT_EQ(tickOf(rowOf("Ohne Marke")), int(Qt::Unchecked));
        Run("DELETE FROM Adressen WHERE ID = 'Ohne Marke'");
    }
}

// An address another program deleted while the list still shows it: its
// mark, by the menu command or the tick, is told as deleted ("changed"
// would refresh and retry on the address that stands in its place then),
// marks no address at all, and the list is selected again without it.
TEST_F(AddressListTest, MarkOfAnAddressAnotherProgramDeletedIsToldAndMarksNoOther)
{
    const struct {
        const char* id;
        bool tick;
    } cases[] = {{"Meier", false}, {"Müller", true}};
    KVProg->SetDataDir(QString::fromStdString(data.path()));   // the window read the configured one
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.tick ? " tick" : " menu"));
        // The other program opens the book while this one has it closed,
        // so that the two share no open file.
        const QString id = QString::fromUtf8(c.id);
        ASSERT_TRUE(module->DBDisconnect());
        kvx::test::ChildProcess other([this]() -> char { return OpenBook("Liste") ? 'o' : 'x'; },
                                      [this, id] {
                                          Run("DELETE FROM Adressen WHERE ID = '" + id + "'");
                                          if (!module->DBDisconnect())
                                              ::_exit(4);
                                      });
        ASSERT_EQ(other.Report(), 'o');
        ASSERT_TRUE(OpenBook("Liste"));
        KVProg->DBIndex = "Bezeichnung";
        module->DataSelect();
        main->UpdateMainView();
        ASSERT_TRUE(module->QYDaten->ResultIsLive());
        const QStringList marked = Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID");
        // The grid shows its rows (the user sees them) before the deletion.
        const QStringList ids = ListIDs();
        int row = -1;
        for (int r = 0; r < main->dbgDatenModel->rowCount(); ++r)
            if (GridText(r, 1) == id)
                row = r;
        ASSERT_GE(row, 0);
        ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(row));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
        ASSERT_TRUE(other.Finish());

        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [id](QDialog& d) {
                                          auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                          EXPECT_EQ(task.Instruction(), "Von einem anderen Benutzer gelöscht");
                                          EXPECT_TRUE(task.Content().contains("Die Adresse „" + id + "“"))
                                              << task.Content().toStdString();
                                          kvx::test::ScreenshotIfAsked(d, "mark-of-a-deleted-address-" + id);
                                      },
                                      ScriptedDialogHost::Accept()));
        if (c.tick)
            main->dbgDatenModel->setData(main->dbgDatenModel->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        else
            main->acMarkDS->trigger();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID"), marked);
        QStringList left = ids;
        left.removeAll(id);
        EXPECT_EQ(ListIDs(), left);
    }
    KVProg->DBIndex.clear();
}

// An address another program renamed while the list still shows it under
// its old name (and its old place): the user is told it changed, never that
// it was deleted, and the mark goes to it by its number; no other address
// takes it.
TEST_F(AddressListTest, MarkOfAnAddressAnotherProgramRenamedGoesToItByItsNumber)
{
    KVProg->SetDataDir(QString::fromStdString(data.path()));   // the window read the configured one
    ASSERT_TRUE(module->DBDisconnect());
    kvx::test::ChildProcess other([this]() -> char { return OpenBook("Liste") ? 'o' : 'x'; },
                                  [this] {
                                      Run("UPDATE Adressen SET ID = 'Zuletzt Meier' WHERE ID = 'Meier'");
                                      if (!module->DBDisconnect())
                                          ::_exit(4);
                                  });
    ASSERT_EQ(other.Report(), 'o');
    ASSERT_TRUE(OpenBook("Liste"));
    KVProg->DBIndex = "Bezeichnung";
    module->DataSelect();
    main->UpdateMainView();
    ASSERT_TRUE(module->QYDaten->ResultIsLive());
    const QStringList marked = Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID");
    int row = -1;
    for (int r = 0; r < main->dbgDatenModel->rowCount(); ++r)
        if (GridText(r, 1) == "Meier")
            row = r;
    ASSERT_GE(row, 0);
    ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(row));
    ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
    ASSERT_TRUE(other.Finish());

    // The edit finds the row changed: the user is told so (not that it was
    // deleted), and the mark goes to the renamed address.
    host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      EXPECT_EQ(dynamic_cast<QMessageBox&>(d).text(),
                                                "Der Datensatz wurde von einem anderen Benutzer geändert. Die Daten "
                                                "werden jetzt aktualisiert.");
                                  },
                                  ScriptedDialogHost::Accept()));
    main->acMarkDS->trigger();
    EXPECT_EQ(host.Pending(), 0u);
    QStringList expected = marked;
    expected.append("Zuletzt Meier");
    expected.sort();
    EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True ORDER BY ID"), expected);
    Run("UPDATE Adressen SET ID = 'Meier', M0 = False WHERE ID = 'Zuletzt Meier'");
    KVProg->DBIndex.clear();
}

// A statement the SQL window cannot parse is told in German with the place
// and the token the engine stopped at, not by its number alone; the window
// stays with the statement for the user to mend.
TEST_F(AddressListTest, SqlWindowNamesTheParseErrorsPlaceAndToken)
{
    KVProg->FDataBase = "Liste";
    const struct {
        const char* sql;
        const char* text;
    } cases[] = {
        {"SELECT SUM(CASE", "Fehler im SQL-Befehl in Zeile 1, Spalte 16: Es fehlt ein Ausdruck."},
        {"SELECT SUM(CASE WHEN M0 THEN 1 ELSE 0 END FROM Adressen",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 43: Erwartet wurde „)“, gefunden wurde „FROM“."},
        {"SELECT ID FROM Adressen\nWHERE PLZ = ", "Fehler im SQL-Befehl in Zeile 2, Spalte 12: Es fehlt ein Ausdruck."},
        {"SELECT ID FROM Adressen WHERE Nirgends = 1",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 31: Erwartet wurde ein Spaltenname, gefunden wurde „Nirgends“."},
        // What is missing, where the typed text shows it better than the
        // token the engine stopped at.
        {"SELECT Name1 FROM Adressen\nWHERE ORDER BY Name1",
         "Fehler im SQL-Befehl in Zeile 2, Spalte 7: Nach „WHERE“ fehlt die Bedingung."},
        {"SELECT Name1 FROM Adressen\nWHERE", "Fehler im SQL-Befehl in Zeile 2, Spalte 6: Nach „WHERE“ fehlt die Bedingung."},
        {"SELECT Name1, COUNT(*) FROM Adressen GROUP BY Name1 HAVING ORDER BY 1",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 60: Nach „HAVING“ fehlt die Bedingung."},
        {"SELECT FROM Adressen", "Fehler im SQL-Befehl in Zeile 1, Spalte 8: Nach „SELECT“ fehlen die Spalten, die die "
                                 "Abfrage zeigen soll."},
        {"select distinct\n  from Adressen where Ort = 'Bonn'",
         "Fehler im SQL-Befehl in Zeile 2, Spalte 3: Nach „SELECT“ fehlen die Spalten, die die Abfrage zeigen soll."},
        {"UPDATE Adressen SET Ort = Ort WHERE ID = 'x';\n  SELECT FROM Adressen",
         "Fehler im SQL-Befehl in Zeile 2, Spalte 10: Nach „SELECT“ fehlen die Spalten, die die Abfrage zeigen soll."},
        {"SELECT ID FROM Adressen; SELECT ID FROM Adressen WHERE\n\n",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 55: Nach „WHERE“ fehlt die Bedingung."},
        {"SELECT ID FROM Adressen ORDER BY ID TOP", "Fehler im SQL-Befehl in Zeile 1, Spalte 40: Es fehlt eine ganze Zahl."},
        {"SELECT ID FROM Adressen WHERE ID = 1 LIMIT 5",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 38: Erwartet wurde das Ende des Befehls, gefunden wurde „LIMIT“."},
        // Type errors name the program's words for the types.
        {"SELECT SUM(Name1) FROM Adressen",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 12: Erwartet wurde eine Zahl, gefunden wurde „Name1“."},
        {"SELECT ID FROM Adressen WHERE Bemerkung > 1",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 43: Erwartet wurde ein Text oder ein Binärwert, gefunden wurde „1“."},
        {"SELECT ID FROM Adressen\nWHERE Geburtstag = 'Mai'",
         "Fehler im SQL-Befehl in Zeile 2, Spalte 20: Erwartet wurde ein Datum, eine Uhrzeit oder ein Zeitpunkt (Datum "
         "mit Uhrzeit), gefunden wurde „'Mai'“."},
        {"SELECT ID FROM Adressen WHERE Name1 = 1",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 39: Erwartet wurde ein Text oder ein Binärwert, gefunden wurde „1“."},
        {"SELECT ID FROM Adressen WHERE M0 + 1 > 0",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 31: Erwartet wurde ein Text, eine Zahl, ein Datum, eine Uhrzeit, ein "
         "Zeitpunkt (Datum mit Uhrzeit) oder ein Binärwert, gefunden wurde „M0“."},
        {"SELECT CAST(Geburtstag AS INTEGER) FROM Adressen",
         "Fehler im SQL-Befehl in Zeile 1, Spalte 13: Erwartet wurde ein Text, eine Bytefolge, ein Wahrheitswert oder "
         "eine Zahl, gefunden wurde „Geburtstag“."},
    };
    host.Expect("TfrmKVDBSQL",
                ScriptedDialogHost::Inspect(
                    [&](QDialog& dialog) {
                        auto& w = dynamic_cast<TfrmKVDBSQL&>(dialog);
                        for (const auto& c : cases) {
                            host.Expect("PlainMessage", ScriptedDialogHost::Inspect(
                                                            [&](QDialog& box) {
                                                                EXPECT_EQ(dynamic_cast<QMessageBox&>(box).text(),
                                                                          QString::fromUtf8(c.text));
                                                                if (&c == &cases[1])
                                                                    kvx::test::ScreenshotIfAsked(box, "sql-parse-error");
                                                                if (&c == &cases[4])
                                                                    kvx::test::ScreenshotIfAsked(box, "sql-no-condition");
                                                                if (&c == &cases[17])
                                                                    kvx::test::ScreenshotIfAsked(box, "sql-type-error");
                                                            },
                                                            ScriptedDialogHost::Accept()));
                            w.eSQL->setPlainText(QString::fromUtf8(c.sql));
                            w.btAusfuehren->click();
                            EXPECT_EQ(host.Pending(), 0u);
                            EXPECT_TRUE(w.isVisible());
                            EXPECT_EQ(w.eSQL->toPlainText(), QString::fromUtf8(c.sql));
                        }
                    },
                    ScriptedDialogHost::ClickButton("btSchliessen")));
    ShowSQLWindow();
    EXPECT_EQ(host.Pending(), 0u);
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
    EXPECT_EQ(main->cbAuswahlGruppe->currentText(), "Chor");
    EXPECT_EQ(main->cbAuswahlKategorie->currentText(), "<alle Kategorien>");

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

// The filter indicator (status panel 2, the ribbon button "Filter") shows
// exactly whether a filter clause restricts the list, after every command
// that sets or clears one, also across a change of book and a new book;
// the category and group lists keep their items and show a choice while a
// filter is on.
TEST_F(AddressListTest, FilterIndicatorShowsExactlyWhetherAClauseIsSet)
{
    KVProg->AutoBackup = false;
    main->show();
    const auto filterDialog = [this](std::function<void(TfrmDBFilter&)> fill) {
        host.Expect("TfrmDBFilter", ScriptedDialogHost::Inspect(
                                        [fill](QDialog& dialog) { fill(dynamic_cast<TfrmDBFilter&>(dialog)); },
                                        ScriptedDialogHost::ClickButton("btOK")));
        main->btFilter->click();
    };
    struct Step {
        const char* name;
        std::function<void()> run;
        bool on;
        int rows;
        const char* category;   // what the lists show
        const char* group;
    };
    const Step steps[] = {
        {"Filter dialog, group", [&] { filterDialog([](TfrmDBFilter& d) { d.cbGruppe->setCurrentText("Chor"); }); },
         true, 2, "<alle Kategorien>", "Chor"},
        {"Datenfilter entfernen", [&] { main->pmnuDeleteFilter->trigger(); }, false, 5, "<alle Kategorien>",
         "<alle Gruppen>"},
        {"Filter dialog, town", [&] { filterDialog([](TfrmDBFilter& d) { d.eOrt->setText("Bonn"); }); }, true, 1,
         "<alle Kategorien>", "<alle Gruppen>"},
        {"right button on Filter", [&] { main->btFilterMouseUp(Qt::RightButton); }, false, 5, "<alle Kategorien>",
         "<alle Gruppen>"},
        {"nur markierte Adressen", [&] { main->mnu2OnlyShowMarked->trigger(); }, true, 2, "<alle Kategorien>",
         "<alle Gruppen>"},
        {"panel 2", [&] { main->StatusBarPanelClick(2); }, false, 5, "<alle Kategorien>", "<alle Gruppen>"},
        {"category", [&] { Choose(main->cbAuswahlKategorie, "Verein"); }, true, 2, "Verein", "<alle Gruppen>"},
        {"both lists on <alle>", [&] { Choose(main->cbAuswahlKategorie, "<alle Kategorien>"); }, false, 5,
         "<alle Kategorien>", "<alle Gruppen>"},
        {"Filter dialog, category", [&] { filterDialog([](TfrmDBFilter& d) { d.cbKategorie->setCurrentText("Familie"); }); },
         true, 2, "Familie", "<alle Gruppen>"},
        {"Datenfilter entfernen again", [&] { main->pmnuDeleteFilter->trigger(); }, false, 5, "<alle Kategorien>",
         "<alle Gruppen>"},
    };
    const int categories = main->cbAuswahlKategorie->count();
    const int groups = main->cbAuswahlGruppe->count();
    const auto expectIndicator = [this](bool on) {
        EXPECT_EQ(main->StatusBar->Text(2), on ? "Filter EIN" : "");
        EXPECT_EQ(main->StatusBar->HasIcon(2), on);
        EXPECT_EQ(main->btFilter->font().bold(), on);
        EXPECT_EQ(main->btFilter->styleSheet().contains("red"), on);
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (&step == &steps[0] || &step == &steps[1]) {   // filter on, then removed
            kvx::test::ScreenshotIfAsked(*main, &step == &steps[0] ? "list-filter-on" : "list-filter-removed");
            main->show();
        }
        EXPECT_EQ(host.Pending(), 0u);
        expectIndicator(step.on);
        EXPECT_EQ(ListIDs().size(), step.rows);
        EXPECT_EQ(main->cbAuswahlKategorie->count(), categories);
        EXPECT_EQ(main->cbAuswahlGruppe->count(), groups);
        EXPECT_EQ(main->cbAuswahlKategorie->currentText(), step.category);
        EXPECT_EQ(main->cbAuswahlGruppe->currentText(), step.group);
    }

    // Another book chosen while a filter is on, then a new one.
    filterDialog([](TfrmDBFilter& d) { d.cbGruppe->setCurrentText("Chor"); });
    expectIndicator(true);
    ASSERT_TRUE(QDir().mkpath(KVProg->DataDir() + "Zweite"));
    const auto chooseBook = [this](const QString& name, bool create) {
        host.Expect("TfrmDBSelect", [name, create](QDialog& d) {
            auto& s = dynamic_cast<TfrmDBSelect&>(d);
            if (create)
                s.btNeu->click();
            const auto found = s.tvLokal->findItems(name, Qt::MatchExactly);
            EXPECT_EQ(found.size(), 1);
            if (!found.isEmpty())
                found.first()->setSelected(true);
            return ScriptedDialogHost::ClickButton("btOKLokal")(d);
        });
        if (create)
            host.Expect("TfrmDBNew", [name](QDialog& d) {
                auto* edit = d.findChild<QLineEdit*>("eDBNeuName");
                for (QChar ch : name) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                    QApplication::sendEvent(edit, &press);
                }
                return ScriptedDialogHost::ClickButton("btOK")(d);
            });
        main->btOpenClick();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(main->windowTitle(), "Adressbuch - [" + name + "]");
    };
    chooseBook("Zweite", false);
    expectIndicator(false);
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(main->cbAuswahlKategorie->currentText(), "<alle Kategorien>");
    main->mnu2OnlyShowMarked->trigger();
    expectIndicator(true);
    chooseBook("Neu", true);
    expectIndicator(false);
    EXPECT_TRUE(FilterSQL.isEmpty());
}

// A step over the whole list shows the hour-glass from its start to its
// end and keeps the window painted: the window is painted inside the step
// while the hour-glass shows, and the cursor is back afterwards.
TEST_F(AddressListTest, ListStepsShowTheWaitCursorAndKeepTheWindowPainted)
{
    main->show();
    QApplication::processEvents();
    kvx::test::BusyPaintWatch watch;
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"Sortiert nach Ort", [&] { SortItem("Sortiert nach Ort")->trigger(); }},
        {"category", [&] { Choose(main->cbAuswahlKategorie, "Verein"); }},
        {"Datenfilter entfernen", [&] { main->pmnuDeleteFilter->trigger(); }},
        {"nur markierte Adressen", [&] { main->mnu2OnlyShowMarked->trigger(); }},
        {"Anzeige aktualisieren", [&] { main->mnu2DBRefresh->trigger(); }},
        {"Filter dialog",
         [&] {
             host.Expect("TfrmDBFilter", ScriptedDialogHost::Inspect(
                                             [](QDialog& d) { dynamic_cast<TfrmDBFilter&>(d).eOrt->setText("Bonn"); },
                                             ScriptedDialogHost::ClickButton("btOK")));
             main->btFilter->click();
         }},
        {"alle Markierungen entfernen",
         [&] {
             host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
             main->acMarkDelete->trigger();
         }},
    };
    for (const auto& [name, run] : steps) {
        SCOPED_TRACE(name);
        watch.busyPaints = 0;
        main->dbgDaten->viewport()->update();   // a paint waits when the step starts
        run();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_GT(watch.busyPaints, 0);
        EXPECT_FALSE(ui::HourGlassShown());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// A mark click changes exactly the clicked address, in the book and in the
// grid: the grid is not reset and keeps its current row and its scroll
// position. Where the mark decides the rows or their order (sort key "M",
// the marked addresses only) the list is selected again and stays on the
// address where it is still shown.
TEST_F(AddressListTest, MarkClickChangesExactlyThatRowAndKeepsThePlace)
{
    for (int i = 0; i < 150; ++i)
        AddAddress(QString("Person %1").arg(i, 3, 10, QChar('0')), "12345", "Ort", "Verein", i % 7 == 0);
    main->resize(1000, 500);
    main->show();
    struct Case {
        const char* sortKey;
        const char* filter;
        int row;
        bool reset;   // the list selected again
    };
    const Case cases[] = {
        {"Bezeichnung", "", 100, false},
        {"Bezeichnung", "", 3, false},
        {"Kategorie", "WHERE a.Kategorie='Verein'", 40, false},
        {"Ort", "", 60, true},   // no index: a sorted copy of the rows
        {"M", "", 30, true},
        {"Bezeichnung", "WHERE M0=True", 2, true},
    };
    const auto gridRows = [this] {
        QStringList rows;
        for (int r = 0; r < main->dbgDatenModel->rowCount(); ++r) {
            QStringList cells;
            for (int c = 1; c < main->dbgDatenModel->columnCount(); ++c)
                cells << GridText(r, c);
            cells << QString::number(
                main->dbgDatenModel->data(main->dbgDatenModel->index(r, 0), Qt::CheckStateRole).toInt());
            rows << cells.join("|");
        }
        return rows;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sortKey) + " " + c.filter);
        KVProg->DBIndex = c.sortKey;
        FilterSQL = c.filter;
        module->DataSelect();
        main->UpdateMainView();
        ASSERT_TRUE(main->dbgDatenModel->SetCurrentRow(c.row));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
        QApplication::processEvents();
        const int aid = module->ListDataSet()->FieldByName("AID")->AsInteger();
        const QStringList bookBefore = Rows("SELECT AID, M0 FROM Adressen ORDER BY AID");
        const QStringList before = gridRows();
        const int scroll = main->dbgDaten->verticalScrollBar()->value();
        int resets = 0;
        const auto counter = QObject::connect(main->dbgDatenModel, &QAbstractItemModel::modelReset, [&] { ++resets; });
        main->acMarkDS->trigger();
        QApplication::processEvents();
        QObject::disconnect(counter);
        // The book: only that address's mark turned.
        const QStringList bookAfter = Rows("SELECT AID, M0 FROM Adressen ORDER BY AID");
        ASSERT_EQ(bookAfter.size(), bookBefore.size());
        int changed = 0;
        for (int i = 0; i < bookAfter.size(); ++i) {
            if (bookAfter[i] == bookBefore[i])
                continue;
            ++changed;
            EXPECT_TRUE(bookAfter[i].startsWith(QString::number(aid) + "|")) << bookAfter[i].toStdString();
        }
        EXPECT_EQ(changed, 1);
        if (c.reset) {
            EXPECT_GT(resets, 0);
            if (!FilterSQL.contains("M0")) {   // the address is still in the list: it stays current
                EXPECT_EQ(module->ListDataSet()->FieldByName("AID")->AsInteger(), aid);
                EXPECT_EQ(main->dbgDaten->currentIndex().row(), main->dbgDatenModel->CurrentRow());
            }
            continue;
        }
        // The grid: that row's tick turned, every other row as it was, the
        // place kept.
        EXPECT_EQ(resets, 0);
        const QStringList after = gridRows();
        ASSERT_EQ(after.size(), before.size());
        for (int r = 0; r < after.size(); ++r) {
            if (r == c.row) {
                EXPECT_NE(after[r], before[r]);
            } else {
                EXPECT_EQ(after[r], before[r]) << r;
            }
        }
        EXPECT_EQ(after[c.row].section('|', 0, -2), before[c.row].section('|', 0, -2));
        EXPECT_EQ(main->dbgDaten->currentIndex().row(), c.row);
        EXPECT_EQ(main->dbgDatenModel->CurrentRow(), c.row);
        EXPECT_EQ(module->ListDataSet()->FieldByName("AID")->AsInteger(), aid);
        EXPECT_EQ(main->dbgDaten->verticalScrollBar()->value(), scroll);
    }
}

// A sort the engine works on for long shows its progress in a box over the
// window (the share done, "Abbrechen", under the hour-glass). Stopped, the
// list is shown whole in the order it had; run to its end, in the new one.
TEST_F(AddressListTest, SortShowsItsProgressAndItsStopKeepsTheOrder)
{
    main->show();
    KVProg->DBIndex = "PLZ";
    module->DataSelect();
    main->UpdateMainView();
    const QStringList byPlz{"Müller", "Zander", "Meier", "Abel", "Dorn"};
    ASSERT_EQ(ListIDs(), byPlz);
    ui::ProgressBox::ShowAfterMs = 0;
    struct Case {
        bool stop;
        const char* key;
        QStringList ids;
    };
    const Case cases[] = {{true, "PLZ", byPlz}, {false, "Ort", {"Dorn", "Zander", "Abel", "Müller", "Meier"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop ? "stopped" : "to its end");
        QTimer watch;
        int seen = 0;
        OnFirstProgressBox(
            watch,
            [&c](ui::ProgressBox& box) {
                EXPECT_EQ(box.windowTitle(), "Adressliste");
                EXPECT_EQ(box.lbText->text(), "Die Adressliste wird nach Ort sortiert");
                EXPECT_TRUE(box.lbAnzahl->text().endsWith(" %")) << box.lbAnzahl->text().toStdString();
                EXPECT_EQ(box.pbFortschritt->maximum(), 100);
                EXPECT_TRUE(box.btAbbrechen->isVisible());
                EXPECT_TRUE(ui::HourGlassShown());
                if (c.stop)
                    box.btAbbrechen->click();
                else
                    kvx::test::ScreenshotIfAsked(box, "sort-progress");
            },
            seen);
        SortItem("Sortiert nach Ort")->trigger();
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(VisibleProgressBox(), nullptr);
        EXPECT_EQ(KVProg->DBIndex, c.key);
        EXPECT_EQ(ListIDs(), c.ids);
        EXPECT_EQ(main->dbgDatenModel->rowCount(), 5);
        EXPECT_EQ(GridText(0, 1), c.ids.value(0));
        EXPECT_EQ(main->StatusBar->Text(3), QString("sortiert nach ") + c.key);
        EXPECT_FALSE(ui::HourGlassShown());
    }
    ui::ProgressBox::ShowAfterMs = 500;
}

// "alle Markierungen entfernen" shows its progress in a box. Stopped, every
// mark is kept (its one transaction rolled back) and the list is shown as
// it was, with its filter; run to its end, no mark is left and the filter
// is gone.
TEST_F(AddressListTest, RemovingAllMarksShowsItsProgressAndItsStopKeepsEveryMark)
{
    main->show();
    KVProg->DBIndex.clear();
    main->mnu2OnlyShowMarked->trigger();
    ASSERT_EQ(ListIDs(), (QStringList{"Abel", "Dorn"}));
    ui::ProgressBox::ShowAfterMs = 0;
    struct Case {
        bool stop;
        QStringList marked;
        QString filter;
        QStringList ids;
    };
    const Case cases[] = {
        {true, {"Abel", "Dorn"}, "WHERE M0=True", {"Abel", "Dorn"}},
        {false, {}, "", {"Abel", "Dorn", "Meier", "Müller", "Zander"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop ? "stopped" : "to its end");
        QTimer watch;
        int seen = 0;
        OnFirstProgressBox(
            watch,
            [&c](ui::ProgressBox& box) {
                EXPECT_EQ(box.windowTitle(), "alle Markierungen entfernen");
                EXPECT_EQ(box.lbText->text(), "Die Markierungen werden entfernt");
                EXPECT_TRUE(box.btAbbrechen->isVisible());
                EXPECT_FALSE(KVProg->WaitInfoShown());
                if (c.stop)
                    box.btAbbrechen->click();
                else
                    kvx::test::ScreenshotIfAsked(box, "marks-progress");
            },
            seen);
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
        main->acMarkDelete->trigger();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = True OR M0 IS NULL ORDER BY ID"), c.marked);
        EXPECT_FALSE(module->DataBase()->InTransaction());
        EXPECT_EQ(FilterSQL, c.filter);
        EXPECT_EQ(ListIDs(), c.ids);
        EXPECT_EQ(main->dbgDatenModel->rowCount(), c.ids.size());
        EXPECT_FALSE(ui::HourGlassShown());
    }
    ui::ProgressBox::ShowAfterMs = 500;
}

// Another program deletes an address while this one shows the list: each
// way the list is read again counts the rows it shows, in the grid and in
// the status bar.
TEST_F(AddressListTest, TheCountAfterAnotherUsersDeleteIsTheListsOwn)
{
    for (int i = 0; i < 25; ++i)
        AddAddress(QString("Weitere %1").arg(i, 2, 10, QChar('0')));
    const auto countText = [](int n) { return " " + QString::number(n) + "  Einträge"; };
    const auto rows = [this] {
        int shown = 0;
        while (shown < main->dbgDatenModel->rowCount() && !GridText(shown, 1).isEmpty())
            ++shown;
        return shown;
    };
    // Each way runs on the list as shown before the delete, Abel current.
    const struct {
        const char* how;
        std::function<void()> refresh;
    } ways[] = {
        {"Anzeige aktualisieren", [this] { main->mnu2DBRefresh->trigger(); }},
        {"Sortierung", [this] { SortItem("Sortiert nach PLZ")->trigger(); }},
        // The user is told that the address is gone, and the list is read
        // again.
        {"Markierung der Adresse", [this] {
             host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                           [](QDialog& d) {
                                               auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                               EXPECT_EQ(task.Instruction(), "Von einem anderen Benutzer gelöscht");
                                           },
                                           ScriptedDialogHost::Accept()));
             const QStringList marked = Column("SELECT ID FROM Adressen WHERE M0 = TRUE ORDER BY ID");
             main->acMarkDS->trigger();
             // No other address took the mark meant for the deleted one.
             EXPECT_EQ(Column("SELECT ID FROM Adressen WHERE M0 = TRUE ORDER BY ID"), marked);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const int before = IntOf("SELECT COUNT(*) FROM Adressen");
        main.reset();
        ASSERT_TRUE(module->DBDisconnect());
        // (The main window read the program's settings: the book's folder
        // is the test's again.)
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        kvx::test::ChildProcess other([this] { return OpenBook("Liste") ? 'o' : 'x'; },
                                      [this] { Run("DELETE FROM Adressen WHERE ID = 'Abel'"); });
        ASSERT_EQ(other.Report(), 'o');
        ASSERT_TRUE(OpenBook("Liste"));
        main = std::make_unique<TfrmMain>();
        module->DataSelect();
        main->FillSelectionLists();
        main->UpdateMainView();
        ASSERT_EQ(main->StatusBar->Text(1), countText(before));
        ASSERT_TRUE(main->LocateAID(IntOf("SELECT AID FROM Adressen WHERE ID = 'Abel'")));
        ui::SelectCurrentRow(*main->dbgDaten, *main->dbgDatenModel);
        ASSERT_TRUE(other.Finish());
        ASSERT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), before - 1);
        way.refresh();
        QApplication::processEvents();
        EXPECT_EQ(rows(), before - 1);
        EXPECT_EQ(main->dbgDatenModel->rowCount(), before - 1);
        EXPECT_EQ(main->StatusBar->Text(1), countText(before - 1));
        Run("INSERT INTO Adressen (ID) VALUES ('Abel')");
    }
}

// Address keys of six and seven digits show whole in the Nr column.
TEST_F(AddressListTest, TheNrColumnShowsLongKeysWhole)
{
    Run("INSERT INTO Adressen (AID, ID) VALUES (103456, 'Sechsstellig')");
    Run("INSERT INTO Adressen (AID, ID) VALUES (1034567, 'Siebenstellig')");
    module->DataSelect();
    main->UpdateMainView();
    main->resize(900, 500);
    main->show();
    QTableView& grid = *main->dbgDaten;
    const int margins = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1);
    QStringList keys;
    for (int row = 0; row < main->dbgDatenModel->rowCount(); ++row)
        keys << GridText(row, 5);
    for (const QString key : {"103456", "1034567"}) {
        EXPECT_TRUE(keys.contains(key)) << keys.join(',').toStdString();
        EXPECT_GE(grid.columnWidth(5) - margins, grid.fontMetrics().horizontalAdvance(key)) << key.toStdString();
    }
    EXPECT_EQ(main->dbgDatenModel->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Nr");
    kvx::test::ScreenshotIfAsked(*main, "list-long-keys");
}
