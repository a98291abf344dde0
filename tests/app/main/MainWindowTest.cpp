// The main window without an address book: the closed view, the file menu,
// the ribbon's pages, F6, the help commands and closing.
#include "program/data/Data.h"
#include "program/settings/KVEinstellungen.h"
#include "app/main/fmain.h"
#include "platform/ui/widgets/Ribbon.h"
#include "platform/ui/system/SettingsStore.h"
#include "platform/ui/widgets/StatusPanels.h"
#include "tests/app/ProgramFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Gives each test the options and the data module on top of ProgramTest, with no book opened. A
// test builds its own TfrmMain as a local, so the window is gone before TearDown releases what
// SetUp made.
struct MainWindowTest : ProgramTest {
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVOptions = std::make_unique<TKVOptions>();
        module = std::make_unique<TdmData>();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the module goes first, while the options and the base fixture's
        // state still exist.
        module.reset();
        KVOptions.reset();
        ProgramTest::TearDown();
    }
};

} // namespace

TEST_F(MainWindowTest, StartsInTheClosedView)
{
    // Written before the window is constructed, so a book name is already stored when the window
    // starts; the empty FDataBase below then shows that starting does not take it up.
    ui::SettingsStore::UserKey(KVProg->RegKeyUser).WriteString("Datei", "Datenbank", "Verein");
    TfrmMain main;
    EXPECT_EQ(main.windowTitle(), "Adressbuch - [Adressbuch auswählen]");
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());   // configured, but not opened
    EXPECT_EQ(main.lbProgName->text(), "KVX Adressbuch");
    EXPECT_EQ(main.pgc->currentWidget(), main.tbsStart);
    EXPECT_FALSE(main.AdvToolBarPager->PageVisible(TfrmMain::pageStart));
    EXPECT_FALSE(main.AdvToolBarPager->PageVisible(TfrmMain::pageZusatz));
    EXPECT_EQ(main.AdvToolBarPager->CurrentPage(), TfrmMain::pageHilfe);
    EXPECT_EQ(main.AdvToolBarPager->PageCaption(TfrmMain::pageHilfe), "Hilfe");
    EXPECT_FALSE(main.mnuMainMenuItems1->isVisible());
    EXPECT_TRUE(main.mnuMainMenuItems2->isVisible());
    EXPECT_FALSE(main.acPrint->isVisible());
    ASSERT_EQ(main.StatusBar->PanelCount(), 5);
    for (int panel = 0; panel < 5; ++panel) {
        EXPECT_TRUE(main.StatusBar->Text(panel).isEmpty());
        EXPECT_FALSE(main.StatusBar->HasIcon(panel));
    }
    QStringList menu;
    // Separators are skipped, so the comparison fixes the wording and order of the commands alone.
    // actions() also returns hidden entries, and text() keeps the mnemonic's ampersand.
    for (QAction* a : main.AdvToolBarPager->FileMenu()->actions())
        if (!a->isSeparator())
            menu << a->text();
    EXPECT_EQ(menu, (QStringList{"Adressbuch auswählen", "Adressbuch schließen", "Datensicherung",
                                 "&Drucken...", "Beenden"}));
    // The window is never shown here, so isVisible() would be false for every child widget;
    // isVisibleTo() tells whether the button would appear with its window.
    EXPECT_FALSE(main.btEMail->isVisibleTo(&main));
    EXPECT_EQ(main.btDBAuswahl->text(), "  Adressbuch auswählen");
}

TEST_F(MainWindowTest, F6TogglesTheSqlButton)
{
    TfrmMain main;
    main.show();
    // Qt matches window shortcuts only in the active window, so it is shown and activated before
    // the key is sent.
    QApplication::setActiveWindow(&main);
    EXPECT_FALSE(main.btSQL->isEnabled());
    QTest::keyClick(&main, Qt::Key_F6);
    EXPECT_TRUE(main.btSQL->isEnabled());
    QTest::keyClick(&main, Qt::Key_F6);
    EXPECT_FALSE(main.btSQL->isEnabled());
}

TEST_F(MainWindowTest, HelpButtonShowsTheProgramInfoOnTheHelpPage)
{
    TfrmMain main;
    // The closed view already stands on the help page. Without moving to the start page first, the
    // check after the click would pass even if the button switched nothing.
    main.AdvToolBarPager->SetPageVisible(TfrmMain::pageStart, true);
    main.AdvToolBarPager->SelectPage(TfrmMain::pageStart);
    host.Expect("TfrmKVPInfoFRM", ScriptedDialogHost::Accept());
    main.AdvToolBarPager->HelpButton()->click();
    EXPECT_EQ(main.AdvToolBarPager->CurrentPage(), TfrmMain::pageHilfe);
    host.Expect("TfrmKVPInfoFRM", ScriptedDialogHost::Accept());
    main.btProgrammInfo->click();
}

// The split buttons: a click on the main part drops the menu down as the
// arrow does; every button of the ribbon's pages has its picture.
TEST_F(MainWindowTest, SplitButtonsOpenTheirMenuAndEveryButtonHasAPicture)
{
    TfrmMain main;
    // Both pages are hidden without a book, and their buttons would be skipped by the visibility
    // test below.
    main.AdvToolBarPager->SetPageVisible(TfrmMain::pageStart, true);
    main.AdvToolBarPager->SetPageVisible(TfrmMain::pageZusatz, true);
    main.show();
    for (int page : {TfrmMain::pageStart, TfrmMain::pageZusatz, TfrmMain::pageHilfe}) {
        main.AdvToolBarPager->SelectPage(page);
        QApplication::processEvents();
        // The search is recursive and returns the buttons of all pages in every round; isVisible()
        // narrows it to the selected page.
        for (QToolButton* button : main.AdvToolBarPager->findChildren<QToolButton*>()) {
            if (button == main.AdvToolBarPager->FileButton() || button == main.AdvToolBarPager->HelpButton() ||
                !button->isVisible())
                continue;
            EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
        }
    }
    const struct {
        QToolButton* button;
        int page;
        QMenu* menu;
    } splits[] = {
        {main.btFormulare, TfrmMain::pageZusatz, main.pmnuFormulare},
        {main.btAendern, TfrmMain::pageZusatz, main.pmnuAendern},
        {main.btHilfe, TfrmMain::pageHilfe, main.pmnuHilfe},
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(split.button->text().toStdString());
        main.AdvToolBarPager->SelectPage(split.page);
        QApplication::processEvents();
        ASSERT_TRUE(split.button->isVisible());
        int shown = 0;
        // An open menu can hold the click in its own event loop. aboutToShow comes before the menu
        // is visible, so the close is queued with a zero timer and runs once the menu is up.
        const auto watch = QObject::connect(split.menu, &QMenu::aboutToShow, split.menu, [&] {
            ++shown;
            QTimer::singleShot(0, split.menu, &QMenu::close);
        });
        // The main part: left of the arrow, in the middle of the picture.
        QTest::mouseClick(split.button, Qt::LeftButton, {}, QPoint(split.button->width() / 3, split.button->height() / 3));
        // The lambda holds a reference to this round's counter, so the connection must end before
        // the counter goes out of scope.
        QObject::disconnect(watch);
        EXPECT_EQ(shown, 1);
        EXPECT_FALSE(split.menu->isVisible());
    }
}

TEST_F(MainWindowTest, ClosingSavesConfigurationAndPlacement)
{
    auto main = std::make_unique<TfrmMain>();
    // Set after construction, so the value read back below must have been written by closing. The
    // wait info is likewise raised first, to give closing something to take down.
    KVProg->DBIndex = "Ort";
    KVProg->ShowWaitInfo("x");
    EXPECT_TRUE(main->close());
    EXPECT_FALSE(KVProg->WaitInfoShown());
    const auto key = ui::SettingsStore::UserKey(KVProg->RegKeyUser);
    EXPECT_EQ(key.ReadString("Datei", "DBIndex"), "Ort");
    // Only the length of the stored placement is compared, not its contents.
    EXPECT_EQ(key.ReadBinary("Ansicht", "frmMain").size(), 44);
}
