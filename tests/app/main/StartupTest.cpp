// Start-up and shut-down: the state after the unit initialisations, the
// main block's windows, and what the finalisations leave behind.
#include "app/main/Startup.h"

#include "app/main/fmain.h"
#include "program/dialogs/fDBSelect.h"

#include "program/core/Kvdate.h"
#include "program/settings/KVEinstellungen.h"
#include "program/core/KVProg.h"
#include "documents/store/KVDokument.h"
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "platform/ui/system/Application.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/system/FormatSettings.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/system/SettingsStore.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Searches Qt's list of parentless widgets, hidden ones included, and returns the first with this
// object name. The tests also use the null result, to show that a window has been released.
QWidget* TopLevel(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name)
            return widget;
    return nullptr;
}

// Every dialog a test brings up must be announced to `host` beforehand; what the host objects to
// becomes a test failure through the callback. The terminate flag is reset before each test
// because a refused password sets it, and the other tests need it clear.
struct StartupTest : ::testing::Test {
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    void SetUp() override { ui::ApplicationResetTerminate(); }
};

} // namespace

TEST_F(StartupTest, UnitsComeUpAndGoDown)
{
    // These three values differ on purpose from the ones expected after InitializeUnits, so the
    // checks below can only pass if the initialisation really overwrites them.
    rtl::FormatSettings().ShortDateFormat = "m/d/yy";
    rtl::FormatSettings().CurrencyString = "EUR";
    rtl::FormatSettings().DateSeparator = '/';
    InitializeUnits();
    // The engine's default engine and session come first.
    ASSERT_NE(GetDefaultSession(), nullptr);
    EXPECT_EQ(GetDefaultSession()->SessionName(), "Default");
    ASSERT_NE(KVProg, nullptr);
    EXPECT_EQ(KVProg->DBMajorVersion, 4);
    EXPECT_EQ(KVProg->DBMinorVersion, 5);
    EXPECT_EQ(KVProg->PBackupCode, "KVX Adressbuch");
    EXPECT_EQ(KVProg->PBackupProgCode, "kvxadressbuch_");
    EXPECT_TRUE(KVProg->DefaultPW.isEmpty());
    EXPECT_EQ(rtl::FormatSettings().ShortDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(rtl::FormatSettings().CurrencyString, "");
    // Day and month differ so that a wrong order shows: 5 March must give "05.03.2024", while the
    // "m/d/yy" set above would put the 3 first.
    EXPECT_EQ(ui::FormatDateTime(QString::fromStdString(rtl::FormatSettings().ShortDateFormat),
                                 rtl::EncodeDate(2024, 3, 5)),
              "05.03.2024");
    // The engine's conversions read the same record.
    EXPECT_EQ(rtl::FormatDateTime(rtl::FormatSettings().ShortDateFormat, rtl::EncodeDate(2024, 3, 5)),
              "05.03.2024");
    EXPECT_EQ(DefaultDateFormat, "dd.mm.yyyy");
    EXPECT_NE(KVOptions, nullptr);
    EXPECT_NE(KVDokumente, nullptr);
    // The path is copied because KVProg is null after FinalizeUnits, when the folder's absence is
    // checked.
    const QString tmp = KVProg->TMPDir;
    ASSERT_TRUE(QFileInfo(tmp).isDir());
    // The temporary QFile closes at the end of the statement and leaves an empty file behind. The
    // finalisation therefore has to remove a folder with content, which a plain rmdir would
    // refuse.
    QFile(tmp + "/rest.tmp").open(QIODevice::WriteOnly);
    EXPECT_FALSE(ui::ApplicationTerminated());

    FinalizeUnits();
    EXPECT_EQ(GetDefaultSession(), nullptr);
    EXPECT_EQ(KVProg, nullptr);
    EXPECT_EQ(KVOptions, nullptr);
    EXPECT_FALSE(QFileInfo::exists(tmp));
    EXPECT_TRUE(DefaultDateFormat.isEmpty());
}

TEST_F(StartupTest, MainBlockOpensTheMainWindowWithoutAddressBook)
{
    InitializeUnits();
    // A name is set so that the empty name expected below proves that the main block clears it.
    KVProg->FDataBase = "Verein";   // the address book of an earlier run
    // With false the call returns while the windows still stand, so the test can look at them;
    // they stay until ReleaseMainBlock.
    EXPECT_EQ(RunMainBlock(false), 0);
    EXPECT_EQ(QApplication::applicationDisplayName(), "KVX Adressbuch");
    // The name is the application's, not a display name of its own, which
    // Qt would append to every window title ("KVX Adressbuch - Datensicherung
    // — KVX Adressbuch"): with another application name the display name
    // follows it.
    QApplication::setApplicationName("Probe");
    EXPECT_EQ(QApplication::applicationDisplayName(), "Probe");
    // The application name is process-wide and would otherwise stay "Probe" for whatever runs
    // next.
    QApplication::setApplicationName("KVX Adressbuch");
    auto* main = qobject_cast<QMainWindow*>(TopLevel("frmMain"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Adressbuch auswählen]");
    EXPECT_TRUE(KVProg->FDataBase.isEmpty());
    EXPECT_FALSE(KVProg->DBOpen);
    EXPECT_EQ(TopLevel("KVSplashFRM"), nullptr);   // the splash is released
    // `main` dangles from here on, so the window is looked up again by name. The windows go before
    // the units.
    ReleaseMainBlock();
    EXPECT_EQ(TopLevel("frmMain"), nullptr);
    FinalizeUnits();
}

// Qt's own texts are German after start-up, whatever the system's language:
// the file dialog's labels and buttons and the edit popup of an input field.
TEST_F(StartupTest, QtsOwnDialogsAndPopupsAreGerman)
{
    InitializeUnits();
    EXPECT_EQ(RunMainBlock(false), 0);
    {
        QFileDialog dialog(nullptr, "Datei öffnen");
        // Only Qt's own dialog has the child widgets searched below; a native one would bring the
        // desktop's texts instead.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QStringList texts;
        // The ampersand marks the shortcut letter and may stand anywhere in the text, so it is
        // removed before comparing.
        for (QAbstractButton* b : buttons->buttons())
            texts << b->text().remove('&');
        EXPECT_TRUE(texts.contains("Abbrechen")) << texts.join(", ").toStdString();
        EXPECT_TRUE(texts.contains("Öffnen")) << texts.join(", ").toStdString();
        QStringList labels;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            labels << l->text().remove('&');
        EXPECT_TRUE(labels.contains("Suchen in:")) << labels.join(", ").toStdString();
        EXPECT_TRUE(labels.contains("Dateiname:")) << labels.join(", ").toStdString();
        EXPECT_FALSE(labels.contains("Look in:"));
    }
    {
        QLineEdit edit;
        // The caller owns the menu, which is also a child of the edit. Declared after `edit`, it
        // is destroyed first, so it is not deleted twice.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        // A menu text may carry its key after a tab: "&Kopieren\tStrg+C" is cut to "&Kopieren" and
        // then compared as "Kopieren".
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text().section('\t', 0, 0).remove('&');
        for (const char* german : {"Rückgängig", "Kopieren", "Einfügen", "Alles auswählen"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(german))) << german << ": " << texts.join(", ").toStdString();
        EXPECT_FALSE(texts.contains("Undo"));
        EXPECT_FALSE(texts.contains("Select All"));
    }
    ReleaseMainBlock();
    FinalizeUnits();
}

TEST_F(StartupTest, FirstRunCreatesAndOpensABookThroughTheMainWindow)
{
    InitializeUnits();
    EXPECT_EQ(RunMainBlock(false), 0);
    auto* main = qobject_cast<TfrmMain*>(TopLevel("frmMain"));
    ASSERT_NE(main, nullptr);
    // The click on btNeu opens TfrmDBNew from inside this handler and returns once that dialog is
    // closed. Only then can the new book be found in the tree, selected and confirmed. Both
    // answers must therefore be registered before btOpenClick.
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = dynamic_cast<TfrmDBSelect&>(d);
        s.btNeu->click();
        const auto found = s.tvLokal->findItems("Erstlauf", Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        // The guard is needed because a failed EXPECT carries on, and first() on an empty list is
        // undefined. ASSERT cannot be used in a lambda that returns a value.
        if (!found.isEmpty())
            found.first()->setSelected(true);
        return ui::ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    host.Expect("TfrmDBNew", [](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("eDBNeuName");
        // The name is typed as one key press per character, not set as a whole, so it passes
        // through the field's own key handling. The character travels in the event's text, which
        // is why the key code can be unknown.
        for (QChar c : QString("Erstlauf")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        return ui::ScriptedDialogHost::ClickButton("btOK")(d);
    });
    main->btOpenClick();
    EXPECT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(main->windowTitle(), "Adressbuch - [Erstlauf]");
    EXPECT_TRUE(QFileInfo::exists(KVProg->DataDir() + "Erstlauf/Adressen.dat"));
    EXPECT_TRUE(QFileInfo::exists(KVProg->DataDir() + "Erstlauf/Einstellungen.dat"));
    // The offer of a backup of the open book comes first.
    host.Expect("TfrmKVDirBackupZIP", ui::ScriptedDialogHost::ClickButton("btWeiter"));
    main->close();   // closes the book
    EXPECT_FALSE(KVProg->DBOpen);
    ReleaseMainBlock();
    FinalizeUnits();
}

TEST_F(StartupTest, RefusedProgramPasswordEndsBeforeTheMessageLoop)
{
    // KVProg does not exist before InitializeUnits, so a separate object supplies the path of the
    // password file.
    TKVProg probe;
    probe.GetVersionInfo();
    const QString file = probe.PasswordIniFile();
    ASSERT_TRUE(ui::SettingsStore::IniFile(file).WriteString("Kennwort", "PWProg", "geheim"));
    // Both answers have to be registered before InitializeUnits, since the password is asked for
    // there and not in the main block.
    host.Expect("TfrmKVGetKennwort", ui::ScriptedDialogHost::Reject());
    host.Expect("PlainMessage", ui::ScriptedDialogHost::Accept());
    InitializeUnits();
    EXPECT_TRUE(ui::ApplicationTerminated());
    // True asks for the message loop, so without the terminate flag this call would not come back.
    EXPECT_EQ(RunMainBlock(true), 0);   // returns at once: no message loop
    // The main window is created even after the refusal, but must not be shown.
    auto* main = TopLevel("frmMain");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->isVisible());
    ReleaseMainBlock();
    FinalizeUnits();
    // A password left in the file would make the next InitializeUnits ask for it.
    QFile::remove(file);
}
