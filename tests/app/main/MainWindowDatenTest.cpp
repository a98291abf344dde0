// The main window's commands on an open address book: an address created,
// edited, duplicated and deleted from the address list through the data
// sheet; the settings command after the administrator check; the
// contact-table update with its error message.
#include "addresses/sheet/fDatenblatt.h"
#include "program/settings/fEinstellungen.h"
#include "app/main/fmain.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

using MainWindowDatenTest = EditBookTest;

// Drives the shown data sheet, then closes it.
ScriptedDialogHost::Answer MainDatenSheet(std::function<void(TfrmDatenblatt&)> drive)
{
    return [drive](QDialog& d) {
        auto& sheet = dynamic_cast<TfrmDatenblatt&>(d);
        drive(sheet);
        sheet.btClose->click();
        return d.result();
    };
}

} // namespace

TEST_F(MainWindowDatenTest, AddressLifecycleThroughTheSheet)
{
    TfrmMain main;
    main.UpdateMainView();
    ASSERT_EQ(main.pgc->currentWidget(), main.tbsDaten);
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 0);

    // Created: the empty list opens the sheet without a record.
    host.Expect("TfrmDatenblatt", MainDatenSheet([](TfrmDatenblatt& s) {
        EXPECT_LE(s.FPID, 0);
        s.dbBezeichnung->setText("Muster");
        s.dbName1->setText("Max");
        QTest::keyClick(s.dbName1, Qt::Key_F9);
        EXPECT_GT(s.FPID, 0);
    }));
    main.btDaten->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("Adressen"), 1);
    ASSERT_EQ(main.dbgDatenModel->rowCount(), 1);
    EXPECT_EQ(module->ListRecordCount(), 1);
    const int aid = Value("SELECT AID FROM Adressen").toInt();

    // Edited: a double-click opens the sheet of the current row.
    main.dbgDaten->setCurrentIndex(main.dbgDatenModel->index(0, 1));
    host.Expect("TfrmDatenblatt", MainDatenSheet([aid](TfrmDatenblatt& s) {
        EXPECT_EQ(s.FPID, aid);
        EXPECT_EQ(s.dbBezeichnung->text(), "Muster");
        s.dbOrt->setText("Bonn");
        QTest::keyClick(s.dbOrt, Qt::Key_F9);
    }));
    emit main.dbgDaten->doubleClicked(main.dbgDatenModel->index(0, 1));
    EXPECT_EQ(Value("SELECT Ort FROM Adressen"), "Bonn");

    // Duplicated: Enter in the grid opens the sheet.
    host.Expect("TfrmDatenblatt", MainDatenSheet([](TfrmDatenblatt& s) {
        s.pmnuTools->actions().first()->trigger();
        EXPECT_EQ(s.dbOrt->text(), "Bonn");
        s.dbBezeichnung->setText("Muster 2");
        s.dbName1->setText("Moritz");
        QTest::keyClick(s.dbName1, Qt::Key_F9);
    }));
    QTest::keyClick(main.dbgDaten, Qt::Key_Return);
    EXPECT_EQ(Count("Adressen"), 2);
    EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE ID='Muster 2'"), "Bonn");
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 2);
    EXPECT_EQ(module->ListRecordCount(), 2);

    // Deleted: the sheet moves to the list's current row afterwards.
    main.dbgDaten->setCurrentIndex(main.dbgDatenModel->index(1, 1));
    host.Expect("TfrmDatenblatt", MainDatenSheet([this](TfrmDatenblatt& s) {
        EXPECT_EQ(s.dbBezeichnung->text(), "Muster 2");
        host.Expect("TaskDialog", Question("Adresse löschen", 1));
        s.btDelete->click();
        EXPECT_EQ(s.dbBezeichnung->text(), "Muster");
    }));
    QTest::keyClick(main.dbgDaten, Qt::Key_Space);
    EXPECT_EQ(Count("Adressen"), 1);
    EXPECT_EQ(Value("SELECT ID FROM Adressen"), "Muster");
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 1);
    EXPECT_FALSE(main.DatenblattOpen);
}

// While the sheet is still open, the list behind it shows a new address
// and counts it right after its first save, in an empty list and in one
// with rows.
TEST_F(MainWindowDatenTest, ListBehindTheOpenSheetShowsANewAddressRightAfterItsSave)
{
    for (const int before : {0, 2}) {
        SCOPED_TRACE(before);
        Run("DELETE FROM Adressen");
        for (int i = 0; i < before; ++i)
            AddAddress("Alt" + QString::number(i), "A");
        TfrmMain main;
        main.UpdateMainView();
        ASSERT_EQ(main.dbgDatenModel->rowCount(), before);
        host.Expect("TfrmDatenblatt", MainDatenSheet([&](TfrmDatenblatt& s) {
            if (before > 0)
                s.btNew->click();
            s.dbBezeichnung->setText("Neu");
            s.dbName1->setText("Nora");
            QTest::keyClick(s.dbName1, Qt::Key_F9);
            ASSERT_GT(s.FPID, 0);
            QCoreApplication::processEvents();
            EXPECT_EQ(module->ListRecordCount(), before + 1);
            EXPECT_EQ(main.dbgDatenModel->rowCount(), before + 1);
            EXPECT_EQ(main.StatusBar->Text(1), before == 0 ? QString(" 1  Eintrag") : " " + QString::number(before + 1) + "  Einträge");
            QStringList shown;
            for (int r = 0; r < main.dbgDatenModel->rowCount(); ++r)
                shown << main.dbgDatenModel->index(r, 1).data().toString();
            EXPECT_TRUE(shown.contains("Neu")) << shown.join(",").toStdString();
            kvx::test::ScreenshotIfAsked(main, "main-list-after-new-address-" + QString::number(before));
        }));
        main.btDaten->click();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(main.dbgDatenModel->rowCount(), before + 1);
    }
}

TEST_F(MainWindowDatenTest, SettingsCommandReselectsTheListWithoutFilter)
{
    AddAddress("A", "1");
    AddAddress("B", "2");
    FilterSQL = "WHERE a.ID='A'";
    module->DataSelect();
    TfrmMain main;
    main.UpdateMainView();
    ASSERT_EQ(main.dbgDatenModel->rowCount(), 1);
    host.Expect("TfrmEinstellungen", ScriptedDialogHost::Reject());
    main.btOptions->click();
    EXPECT_TRUE(FilterSQL.isEmpty());
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 2);
}

TEST_F(MainWindowDatenTest, ContactTableUpdateFromTheMenu)
{
    AddAddress("A", "1", ", Telefon1, Internet", ", '0301', 'a.de'");
    TfrmMain main;
    main.UpdateMainView();
    QAction* update = main.pmnuAendern->findChild<QAction*>("pmnuKontakttabelleUpdate");
    ASSERT_NE(update, nullptr);
    // Done: the confirmation names how many addresses were read.
    host.Expect("TaskDialog", Message("Update ausgeführt", "Internet von 1 Adresse wurden übernommen."));
    update->trigger();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("PKontakte"), 2);
    EXPECT_FALSE(KVProg->WaitInfoShown());
}
