// The address-book dialogs: the new-name field, the selection over the data
// folder (local tree, "&Neu", network panel and login), the password pair
// and the network login dialog with its stored data.
#include "platform/ui/system/SettingsStore.h"
#include "program/core/fKVPasswordSet.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/dialogs/fDBNew.h"
#include "program/dialogs/fDBSelect.h"
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

// Each test queues its answers with host.Expect() before it opens a modal dialog, because
// execute() blocks until an answer has closed it. An answer runs against the live dialog, checks
// or fills its widgets, and its return value becomes the dialog's result. What was chosen is then
// read from the global LoginDB values, which dialogs and tests share. The base class supplies the
// host; this fixture adds a temporary data folder without books and resets the globals.
struct DBDialogsTest : ProgramTest {
    kvx::test::TempDir data;
    void SetUp() override
    {
        // The base SetUp() goes first, as KVProg is used on the next line.
        ProgramTest::SetUp();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        // These globals outlive a test. Without the reset, a book chosen earlier would still count
        // as chosen here.
        LoginDBSessionTyp.clear();
        LoginDBName.clear();
        // Also a global: the test that hides the network panel leaves it off, and later tests need
        // the panel.
        DBSelectShowNetwork = true;
    }
    void MakeBooks(const QStringList& names) const
    {
        // The name is joined to DataDir() without a separator, so that path has to end in one.
        // Calling this again with further names adds folders and leaves the earlier ones in place.
        for (const QString& n : names)
            QDir().mkpath(KVProg->DataDir() + n);
    }
    static QStringList TreeTexts(const QTreeWidget* tree)
    {
        // Takes the first column of the top-level items in the order shown, so a comparison with
        // the result checks sorting as well as content.
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(0);
        return texts;
    }
};

// Types `text` key by key, as a keyboard does (any character).
void DBDialogsType(QWidget* target, const QString& text)
{
    for (QChar c : text) {
        // The line edit inserts the event's text and not its key code, which is why Key_unknown
        // works for characters such as "Ñ" or "€" that no plain key stands for.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        // sendEvent() delivers at once and takes no ownership, so an event on the stack will do
        // and the field has changed when the call returns.
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// Types `name` into the new-name dialog and presses its OK.
ScriptedDialogHost::Answer DBDialogsTypeNewName(const QString& name)
{
    // The name is copied into the answer, since the answer runs later, when the dialog opens, and
    // the caller's temporary string is gone by then.
    return [name](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("eDBNeuName");
        DBDialogsType(edit, name);
        // ClickButton() returns an answer itself; it is called right here, and its result is
        // passed on as the result of this one.
        return ScriptedDialogHost::ClickButton("btOK")(dialog);
    };
}

} // namespace

// Runs each case through two routes, single key events and one insert() of a whole text, because a
// filter that sits only on key presses would let pasted characters through.
TEST_F(DBDialogsTest, NewNameKeepsOnlyTheNameCharactersTypedOrPasted)
{
    // Unwanted characters are dropped, not replaced: "a/b\c" becomes "abc". The table also marks
    // the border among letters, as "Š", "œ" and "Ž" stay while "ł" and "Ω" go.
    struct { QString typed; QString kept; } cases[] = {
        {"ä", "ä"}, {"Ñ", "Ñ"}, {"ß", "ß"}, {"-", ""}, {".", ""}, {"€", "€"}, {"Café €", "Café €"},
        {"Verein 2024_a", "Verein 2024_a"}, {"a/b\\c", "abc"}, {"×÷", "×÷"}, {"ÿ", "ÿ"}, {"ŠœŽ", "ŠœŽ"},
        {"ł", ""}, {"Ω", ""}, {":*?\"<>|", ""},
    };
    for (const auto& c : cases) {
        TfrmDBNew typed;
        DBDialogsType(typed.eDBNeuName, c.typed);
        EXPECT_EQ(typed.eDBNeuName->text(), c.kept) << c.typed.toStdString();
        TfrmDBNew pasted;
        // The "x" and "y" around the text show that a bad character costs only itself and not the
        // whole insert: for "ł" the field must read "xy".
        pasted.eDBNeuName->insert("x" + c.typed + "y");   // an edit like a paste
        EXPECT_EQ(pasted.eDBNeuName->text(), "x" + c.kept + "y") << c.typed.toStdString();
    }
    TfrmDBNew dialog;
    // The length limit holds for an insert too: 60 characters go in, 40 remain.
    dialog.eDBNeuName->insert(QString(60, 'a'));
    EXPECT_EQ(dialog.eDBNeuName->text().size(), 40);
}

TEST_F(DBDialogsTest, NewNameOkOnlyForAUsableName)
{
    // Reserved names are compared as a whole and without regard to case, so "bAcKuP" is refused
    // and "Backup2" accepted. An underscore is a problem only at the start: "_alt" fails,
    // "Mein_Buch" passes. These are the folder names that the local tree hides, so a book called
    // that could not be picked afterwards.
    struct { QString name; bool ok; } cases[] = {
        {"", false}, {"Test", true}, {"_alt", false}, {"Backup", false}, {"bAcKuP", false},
        {"FORMULARE", false}, {"formulare", false}, {"Backup2", true}, {"Formulare_", true},
        {"Mein_Buch", true},
    };
    for (const auto& c : cases) {
        TfrmDBNew dialog;
        auto* ok = dialog.findChild<QPushButton*>("btOK");
        // A new dialog has an empty field, so OK must be off before the first change of the text.
        EXPECT_FALSE(ok->isEnabled());
        dialog.eDBNeuName->setText(c.name);
        EXPECT_EQ(ok->isEnabled(), c.ok) << c.name.toStdString();
    }
    // execute: OK with a name gives true; an emptied field cancels.
    TfrmDBNew named;
    host.Expect("TfrmDBNew", DBDialogsTypeNewName("Test"));
    EXPECT_TRUE(named.execute());
    EXPECT_EQ(named.eDBNeuName->text(), "Test");
    TfrmDBNew empty;
    // Here the dialog ends as accepted with nothing typed, so execute() has to look at the name as
    // well as at the dialog's result.
    host.Expect("TfrmDBNew", ScriptedDialogHost::Accept());
    EXPECT_FALSE(empty.execute());
    // The dialog creates an address book and says so in its caption too.
    EXPECT_EQ(empty.windowTitle(), " Neues Adressbuch anlegen");
}

TEST_F(DBDialogsTest, LocalTreeHidesBackupTemplatesAndUnderscoreFolders)
{
    // Seven folders, of which three may appear. The expected order below ignores case: with a
    // plain comparison of character codes "berlin" would come after "Verein".
    MakeBooks({"Backup", "_alt", "FORMULARE", "Verein", "Arbeit", "berlin", ".versteckt"});
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(KVProg->DataDir() + "datei.txt").open(QIODevice::WriteOnly);   // files are no books
    EXPECT_EQ(TfrmDBSelect::LocalDatabases(KVProg->DataDir()), (QStringList{"Arbeit", "berlin", "Verein"}));

    // A second folder that holds nothing but hidden names, to show that the tree then counts as
    // empty and gives OK nothing to work on.
    kvx::test::TempDir only;
    QDir().mkpath(QString::fromStdString(only.file("Backup")));
    QDir().mkpath(QString::fromStdString(only.file("_alt")));
    TfrmDBSelect dialog;
    // The local page lists the folder named in FDBDirLokal, so it has to be set before execute().
    dialog.FDBDirLokal = QString::fromStdString(only.path()) + "/";
    // Inspect() runs the checks first and then lets its second argument, here the cancel button,
    // close the dialog.
    host.Expect("TfrmDBSelect", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        auto& s = As<TfrmDBSelect>(d);
                                        EXPECT_EQ(s.tvLokal->topLevelItemCount(), 0);
                                        EXPECT_FALSE(s.btOKLokal->isEnabled());
                                        EXPECT_EQ(s.windowTitle(), "Adressbuch auswählen  [Lokal]");
                                        EXPECT_EQ(s.btNeu->toolTip(), "Neues Adressbuch anlegen");
                                        EXPECT_EQ(s.tvNetzwerk->topLevelItem(0)->text(0),
                                                  "KVX Adressbuch (Netzwerk DB)");
                                        // The caption names the page that shows.
                                        s.btNetzwerk->click();
                                        EXPECT_EQ(s.windowTitle(), "Adressbuch auswählen  [Netzwerk]");
                                        s.btLokal->click();
                                        EXPECT_EQ(s.windowTitle(), "Adressbuch auswählen  [Lokal]");
                                    },
                                    ScriptedDialogHost::ClickButton("btAbbrechenLokal")));
    EXPECT_FALSE(dialog.execute());
}

// The selection rule depends on the number of books: a single one waits for the user, while from
// two on one is selected at the start. An open book takes precedence over the first in the list.
TEST_F(DBDialogsTest, OneBookIsNotPreselectedTwoSelectTheFirst)
{
    MakeBooks({"Verein"});
    TfrmDBSelect one;
    one.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = As<TfrmDBSelect>(d);
        EXPECT_FALSE(s.btOKLokal->isEnabled());
        s.tvLokal->setFocus();   // focus alone chooses nothing
        EXPECT_FALSE(s.btOKLokal->isEnabled());
        // The choice is written to the globals as soon as an item is selected, before OK.
        // Cancelling therefore has to take it back, which is checked after execute().
        s.tvLokal->topLevelItem(0)->setSelected(true);
        EXPECT_TRUE(s.btOKLokal->isEnabled());
        EXPECT_EQ(LoginDBSessionTyp, "L");
        EXPECT_EQ(LoginDBName, "Verein");
        return ScriptedDialogHost::ClickButton("btAbbrechenLokal")(d);
    });
    EXPECT_FALSE(one.execute());
    EXPECT_TRUE(LoginDBName.isEmpty());   // cancelled: nothing chosen

    // "Verein" is still in the folder, so there are two books now.
    MakeBooks({"Arbeit"});
    // With no book open, the preselection can only come from the order of the list.
    KVProg->FDataBase.clear();
    TfrmDBSelect two;
    two.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        auto& s = As<TfrmDBSelect>(d);
                                        EXPECT_EQ(TreeTexts(s.tvLokal), (QStringList{"Arbeit", "Verein"}));
                                        EXPECT_TRUE(s.btOKLokal->isEnabled());
                                    },
                                    ScriptedDialogHost::ClickButton("btOKLokal")));
    EXPECT_TRUE(two.execute());
    EXPECT_EQ(LoginDBName, "Arbeit");

    // With a book open, that one is offered, not the first; a name that is
    // no longer there falls back to the first.
    const struct {
        // The open name is matched without regard to case, but the folder's own spelling is what
        // gets chosen: "verein" yields "Verein". "Weg" matches no folder and yields "Arbeit", the
        // first.
        const char* open;
        const char* offered;
    } cases[] = {{"Verein", "Verein"}, {"verein", "Verein"}, {"Weg", "Arbeit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        KVProg->FDataBase = c.open;
        // The globals carry over from one round to the next, so the starting state is set again
        // each time.
        LoginDBSessionTyp = "L";
        TfrmDBSelect chooser;
        chooser.FDBDirLokal = KVProg->DataDir();
        // OK is pressed without touching the tree, so the name in LoginDBName is purely the
        // preselection.
        host.Expect("TfrmDBSelect", ScriptedDialogHost::ClickButton("btOKLokal"));
        EXPECT_TRUE(chooser.execute());
        EXPECT_EQ(LoginDBName, c.offered);
    }
    KVProg->FDataBase.clear();
    // No answer may be left over; a remaining one would mean that an expected dialog did not open.
    EXPECT_EQ(host.Pending(), 0u);
}

TEST_F(DBDialogsTest, NewCreatesTheFolderAndRefillsTheTree)
{
    // Kept alive around the dialog in both tests that create a book, although the test itself
    // calls nothing on it.
    TdmData module;
    TfrmDBSelect dialog;
    dialog.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = As<TfrmDBSelect>(d);
        // click() returns only when the nested dialog has closed, so the checks after it see the
        // refilled tree.
        s.btNeu->click();   // the new-name dialog below
        EXPECT_EQ(TreeTexts(s.tvLokal), QStringList{"Test"});
        // A book that was just created is selected even when it is the only one, unlike a single
        // book found at the start.
        EXPECT_TRUE(s.btOKLokal->isEnabled());
        return ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    // Queued after the outer answer but before execute(), because this dialog opens while the
    // outer answer is still running.
    host.Expect("TfrmDBNew", DBDialogsTypeNewName("Test"));
    EXPECT_TRUE(dialog.execute());
    EXPECT_EQ(LoginDBSessionTyp, "L");
    EXPECT_EQ(LoginDBName, "Test");
    // The globals alone would not prove this: the folder itself must exist on disk.
    EXPECT_TRUE(QFileInfo(KVProg->DataDir() + "Test").isDir());
}

TEST_F(DBDialogsTest, NewBookIsChosenOverTheSelectedOne)
{
    MakeBooks({"Arbeit", "Verein"});
    TdmData module;
    TfrmDBSelect dialog;
    dialog.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = As<TfrmDBSelect>(d);
        // Item 1 is "Verein". Making it current also selects it, so there is an earlier choice
        // that the new book has to replace.
        s.tvLokal->setCurrentItem(s.tvLokal->topLevelItem(1));   // as a click chooses
        EXPECT_EQ(LoginDBName, "Verein");
        s.btNeu->click();   // the new-name dialog below
        // "Mitte" belongs between the two others, so the new item is neither first nor last and
        // cannot be chosen by position alone.
        EXPECT_EQ(TreeTexts(s.tvLokal), (QStringList{"Arbeit", "Mitte", "Verein"}));
        const auto selected = s.tvLokal->selectedItems();
        EXPECT_EQ(selected.size(), 1);
        // value(0) gives a null pointer for an empty list, so a missing selection fails the check
        // and does not crash the test.
        EXPECT_EQ(selected.value(0) ? selected.value(0)->text(0) : QString(), "Mitte");
        // Current item and selection are separate in a QTreeWidget. If they differed, the arrow
        // keys would start from another row than the highlighted one.
        EXPECT_EQ(s.tvLokal->currentItem(), selected.value(0));
        EXPECT_TRUE(s.btOKLokal->isEnabled());
        return ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    host.Expect("TfrmDBNew", DBDialogsTypeNewName("Mitte"));
    EXPECT_TRUE(dialog.execute());
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(LoginDBSessionTyp, "L");
    EXPECT_EQ(LoginDBName, "Mitte");
}

TEST_F(DBDialogsTest, NetworkPanelFlagLastsForTheRun)
{
    // Hides the panel through its menu action and then closes with Rejected, so the setting has to
    // survive a cancelled dialog as well.
    auto toggle = [](QDialog& d) {
        auto& s = As<TfrmDBSelect>(d);
        EXPECT_TRUE(s.pnLeft->isVisible());
        s.pmnuNetzwerkAnzeigen->trigger();
        EXPECT_FALSE(s.pnLeft->isVisible());
        // With the panel hidden there are no pages to tell apart, and the caption loses its
        // "[Lokal]" or "[Netzwerk]" part.
        EXPECT_EQ(s.windowTitle(), "Adressbuch auswählen");
        return int(QDialog::Rejected);
    };
    TfrmDBSelect first;
    first.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", toggle);
    first.execute();
    // A new object, so the hidden panel it shows cannot come from state inside the first dialog.
    TfrmDBSelect second;
    second.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", ScriptedDialogHost::Inspect(
                                    [](QDialog& d) {
                                        EXPECT_FALSE(As<TfrmDBSelect>(d).pnLeft->isVisible());
                                        EXPECT_EQ(d.windowTitle(), "Adressbuch auswählen");
                                    },
                                    ScriptedDialogHost::Reject()));
    second.execute();
}

// One selection dialog lives through two login dialogs, answered in the order they are queued: the
// first is cancelled, the second filled in and saved.
TEST_F(DBDialogsTest, NetworkOkAsksForMissingLoginAndStaysWhenCancelled)
{
    TfrmDBSelect dialog;
    dialog.FDBDirLokal = KVProg->DataDir();
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = As<TfrmDBSelect>(d);
        s.btNetzwerk->click();
        s.btOKNetzwerk->click();   // nothing stored: the login dialog, cancelled
        // A cancelled login must not close the selection; the user is still there to try again.
        EXPECT_TRUE(s.isVisible());
        s.btOKNetzwerk->click();   // again, now filled in and saved
        // The second click has already ended the dialog, so the answer hands on the result set
        // there and does not impose its own.
        return s.result();
    });
    // With nothing stored, the login dialog offers its defaults; the test reads them before
    // cancelling.
    host.Expect("TfrmKVDBServerLoginDaten", ScriptedDialogHost::Inspect(
                                                [](QDialog& d) {
                                                    auto& l = As<TfrmKVDBServerLoginDaten>(d);
                                                    EXPECT_EQ(l.eDBServerAdress->text(), "127.0.0.1");
                                                    EXPECT_EQ(l.eDBServerPort->text(), "12005");
                                                    EXPECT_EQ(l.eDBDatabaseName->text(), "KVX Adressbuch");
                                                },
                                                ScriptedDialogHost::ClickButton("btAbbrechen")));
    host.Expect("TfrmKVDBServerLoginDaten", [](QDialog& d) {
        auto& l = As<TfrmKVDBServerLoginDaten>(d);
        l.eDBDatabaseName->setText("Zentrale");
        l.eDBUserName->setText("admin");
        l.eDBPassword->setText("geheim");
        return ScriptedDialogHost::ClickButton("btSpeichern")(d);
    });
    EXPECT_TRUE(dialog.execute());
    // "R" marks a network session, as "L" does a local one.
    EXPECT_EQ(LoginDBSessionTyp, "R");
    EXPECT_EQ(LoginDBName, "Zentrale");
    // The arguments are defaults for what the store lacks. Unlikely texts keep a default from
    // passing as stored data.
    LoadServerLoginData("x", "y");   // the typed data was stored
    EXPECT_EQ(LoginDBUser, "admin");
    EXPECT_EQ(LoginDBPassword, "geheim");
}

TEST_F(DBDialogsTest, PasswordPairEnablesOkWhileEqualAndEnterCancels)
{
    // The same object is run three times, which also shows what FPassword holds after OK and after
    // a cancel.
    TfrmKVPasswordSet dialog;
    host.Expect("TfrmKVPasswordSet", ScriptedDialogHost::Inspect(
                                         [](QDialog& d) {
                                             auto& p = As<TfrmKVPasswordSet>(d);
                                             EXPECT_EQ(p.lbTitel->text(), "Kennwort setzen");
                                             EXPECT_EQ(p.windowTitle(), "KVX Adressbuch");
                                             // Two empty fields are equal, so OK is on from the
                                             // start and an empty password is a valid result.
                                             EXPECT_TRUE(p.btOK->isEnabled());
                                         },
                                         ScriptedDialogHost::ClickButton("btOK")));
    EXPECT_TRUE(dialog.execute("Kennwort setzen"));
    EXPECT_EQ(dialog.FPassword, "");

    // A known old value, to see that the cancelled run below leaves it alone.
    dialog.FPassword = "alt";
    host.Expect("TfrmKVPasswordSet", [](QDialog& d) {
        auto& p = As<TfrmKVPasswordSet>(d);
        // "neu1" against an empty second field is unequal, so OK goes off until the second field
        // matches.
        p.ePW1->setText("neu1");
        EXPECT_FALSE(p.btOK->isEnabled());
        p.ePW2->setText("neu1");
        EXPECT_TRUE(p.btOK->isEnabled());
        // Return has to cancel even though OK is enabled at this moment.
        return ScriptedDialogHost::PressKey(Qt::Key_Return)(d);   // the default: cancel
    });
    EXPECT_FALSE(dialog.execute("x"));
    EXPECT_EQ(dialog.FPassword, "alt");

    host.Expect("TfrmKVPasswordSet", [](QDialog& d) {
        auto& p = As<TfrmKVPasswordSet>(d);
        p.ePW1->setText("neu1");
        p.ePW2->setText("neu1");
        return ScriptedDialogHost::ClickButton("btOK")(d);
    });
    EXPECT_TRUE(dialog.execute("x"));
    EXPECT_EQ(dialog.FPassword, "neu1");
}

TEST_F(DBDialogsTest, LoginPortOutsideTheRangeSavesTheDefault)
{
    // Valid ports run from 1 to 65535, and both ends are in the table with their neighbours 0 and
    // 65536. Blanks around the number are ignored, so " 8080 " gives 8080, while "12a" is not cut
    // down to 12 but replaced by 12005.
    struct { QString text; int port; } cases[] = {
        {"12a", 12005}, {"", 12005}, {"0", 12005}, {"65536", 12005}, {"-5", 12005},
        {"1", 1}, {"65535", 65535}, {" 8080 ", 8080},
    };
    for (const auto& c : cases) {
        // 4711 is none of the expected results, so a port that was not written at all fails the
        // check in each case.
        LoginDBServerPort = 4711;
        TfrmKVDBServerLoginDaten dialog;
        // The case can be captured by reference, since the answer runs inside Execute() in the
        // same round of the loop.
        host.Expect("TfrmKVDBServerLoginDaten", [&c](QDialog& d) {
            As<TfrmKVDBServerLoginDaten>(d).eDBServerPort->setText(c.text);
            return ScriptedDialogHost::ClickButton("btSpeichern")(d);
        });
        EXPECT_TRUE(dialog.Execute());
        EXPECT_EQ(LoginDBServerPort, c.port) << c.text.toStdString();
    }
    // Only the first database system can be saved.
    TfrmKVDBServerLoginDaten dialog;
    // The dialog is not opened here; changing the index is enough to switch the button and the
    // data panel.
    dialog.cbDatenbank->setCurrentIndex(2);
    EXPECT_FALSE(dialog.btSpeichern->isEnabled());
    EXPECT_FALSE(dialog.pnDaten->isEnabled());
    EXPECT_EQ(dialog.lbDatenbanksystem->text(), "MySQL");
    dialog.cbDatenbank->setCurrentIndex(0);
    EXPECT_TRUE(dialog.btSpeichern->isEnabled());
}

TEST_F(DBDialogsTest, LoginDialogTakesTheServersKeyMasked)
{
    LoginDBServerKey = "alt";
    TfrmKVDBServerLoginDaten dialog;
    host.Expect("TfrmKVDBServerLoginDaten", [](QDialog& d) {
        auto& l = As<TfrmKVDBServerLoginDaten>(d);
        EXPECT_EQ(l.eDBServerKey->echoMode(), QLineEdit::Password);
        EXPECT_EQ(l.eDBServerKey->text(), "alt");
        // Only the outer blanks go. The one inside stays, so the saved key is "Büro 2027".
        l.eDBServerKey->setText("  Büro 2027  ");   // the server's key has no blanks at its ends
        kvx::test::ScreenshotIfAsked(d, "server-login-key");
        return ScriptedDialogHost::ClickButton("btSpeichern")(d);
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(LoginDBServerKey, "Büro 2027");
    ClearLoginValues();
    EXPECT_TRUE(LoginDBServerKey.isEmpty());
}

// Saves a login, looks at the raw stored values and loads them again, once with the portable
// version's ini file and once with the user's settings.
TEST_F(DBDialogsTest, StoredLoginHidesNameUserAndPassword)
{
    for (bool portable : {false, true}) {
        kvx::test::TempDir install;
        // A program object in a folder of its own, so that the ini file is written there and not
        // beside the fixture's program.
        TKVProg prog(QString::fromStdString(install.file("sub/kvx")));
        prog.GetVersionInfo();
        // Set after GetVersionInfo(), so the loop's value is the one in force when saving.
        prog.PPortableVersion = portable;
        // KVProg points to a local object during the round. It must be put back before the round
        // ends, or it would point to a destroyed one.
        TKVProg* const saved = KVProg;
        KVProg = &prog;
        LoginDBServer = "10.1.2.3";
        LoginDBServerPort = 12010;
        LoginDBName = "Test";
        LoginDBUser = "admin";
        LoginDBPassword = "geheim";
        LoginDBServerKey = "Büro-Schlüssel";
        SaveServerLoginData();
        const auto store = portable ? ui::SettingsStore::IniFile(prog.ProgIniFile())
                                    : ui::SettingsStore::UserKey(prog.RegKeyUser);
        EXPECT_EQ(store.ReadString("DB", "DBServer"), "10.1.2.3");
        EXPECT_EQ(store.ReadInteger("DB", "DBServerPort"), 12010);
        // The stored form has to be upper-case hex digits only.
        for (const char* value : {"DBName", "DBUser", "DBPassword", "DBServerKey"}) {
            const QString stored = store.ReadString("DB", value);
            EXPECT_FALSE(stored.isEmpty());
            EXPECT_TRUE(QRegularExpression("^[0-9A-F]+$").match(stored).hasMatch()) << value;
            // "Schl" and "ssel" are the parts of the key on either side of the "ü", so the search
            // does not depend on how that letter is encoded.
            for (const char* plain : {"Test", "admin", "geheim", "Schl", "ssel"})
                EXPECT_FALSE(stored.contains(plain, Qt::CaseInsensitive)) << value;
        }
        // Each value under its own passphrase: the same text packs differently.
        EXPECT_NE(store.ReadString("DB", "DBPassword"), store.ReadString("DB", "DBServerKey"));
        // Emptied first, so that the values checked below come from the store and not from the
        // assignments above.
        ClearLoginValues();
        LoadServerLoginData("Vorgabe", "Nutzer");
        EXPECT_EQ(LoginDBSessionTyp, "R");
        EXPECT_EQ(LoginDBServer, "10.1.2.3");
        EXPECT_EQ(LoginDBServerPort, 12010);
        EXPECT_EQ(LoginDBName, "Test");
        EXPECT_EQ(LoginDBUser, "admin");
        EXPECT_EQ(LoginDBPassword, "geheim");
        EXPECT_EQ(LoginDBServerKey, "Büro-Schlüssel");
        // A value that does not decrypt reads as empty and takes the default.
        auto writable = portable ? ui::SettingsStore::IniFile(prog.ProgIniFile())
                                 : ui::SettingsStore::UserKey(prog.RegKeyUser);
        // Puts the stored user under the name's entry. The text is well formed but belongs to
        // another value, so the name must fall back to "Vorgabe" while the user still reads
        // "admin".
        writable.WriteString("DB", "DBName", writable.ReadString("DB", "DBUser"));
        LoadServerLoginData("Vorgabe", "Nutzer");
        EXPECT_EQ(LoginDBName, "Vorgabe");
        EXPECT_EQ(LoginDBUser, "admin");
        KVProg = saved;
    }
}
