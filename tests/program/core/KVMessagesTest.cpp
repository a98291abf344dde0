// Messages and questions: shown texts, icons, results, default button, and
// the wait window that every message removes.
#include "program/core/KVMessages.h"

#include "program/core/EngineMessages.h"
#include "engine/foundation/errors/Errors.h"

#include "tests/app/ProgramFixture.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/TaskDialog.h"

#include <cerrno>
#include <set>
#include <utility>
#include <stdexcept>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;
using ui::TaskDialog;

namespace {

// Holds what one dialog displayed, copied out while the dialog is open, so that a test can check
// it after the message call has returned and the dialog can no longer be asked.
struct Shown {
    // The order of these four matters: Note() fills the struct by position, and since all four are
    // QString, swapping two of them would still compile and only mix up the values that the tests
    // compare.
    QString caption, instruction, content, icon;
    QStringList buttons;
};

// Answers one task dialog with `answer` after noting what it showed.
ScriptedDialogHost::Answer Note(Shown& shown, ScriptedDialogHost::Answer answer)
{
    // The lambda keeps a reference to `shown` and runs only when the dialog appears, which is
    // after Note() has returned. The caller's Shown must therefore outlive the message call, so
    // the tests declare it before host.Expect() in the same scope.
    return ScriptedDialogHost::Inspect(
        [&shown](QDialog& dialog) {
            // The cast to a reference throws std::bad_cast if another kind of dialog turns up, so
            // the fields below are never read from a dialog that is not a TaskDialog.
            auto& task = dynamic_cast<TaskDialog&>(dialog);
            shown = {task.windowTitle(), task.Instruction(), task.Content(), task.IconLetter(),
                     task.ButtonCaptions()};
        },
        std::move(answer));
}

using MessagesTest = ProgramTest;

} // namespace

// Pins how ShowMessageBox rewrites its content before showing it. Each pass queues a scripted
// answer, shows the box and compares the captured text; Enter closes the box so that the call
// returns.
TEST_F(MessagesTest, MessageBoxRewritesMarkupAndEngineName)
{
    // Each pair is the text passed in and the text expected on screen. In the second one both
    // adjacent engine names become "DB", giving "DBDB", and both <AB> turn into [AB], while the
    // <b> tags survive as markup. The third shows that the replacement is case-sensitive: the
    // lower-case word stays as it is.
    struct Case { QString text, shown; } cases[] = {
        {"QUELDA Engine Error # 9729 x <AB>", "DB Engine Error # 9729 x [AB]"},
        {"<b>QUELDAQUELDA</b> <AB><AB>", "<b>DBDB</b> [AB][AB]"},
        {"quelda bleibt", "quelda bleibt"},
    };
    for (const auto& c : cases) {
        Shown shown;
        // The answer has to be queued before the message is shown, because ShowMessageBox returns
        // only once the dialog has been answered. Every message in these tests follows this order
        // of Expect, show, check.
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowMessageBox(nullptr, "Titel", c.text, "E");
        EXPECT_EQ(shown.content, c.shown);
        // The title argument does not become the window caption. The caption is the program's own
        // name for each case, and "Titel" arrives as the instruction checked next.
        EXPECT_EQ(shown.caption, "KVX Adressbuch");
        EXPECT_EQ(shown.instruction, "Titel");
        // The list holds only the captions of custom buttons. A plain message box has none and is
        // closed by its standard button, which the wait window test below clicks as btOK.
        EXPECT_TRUE(shown.buttons.isEmpty());
    }
}

// Checks the letter passed to ShowMessageBox against the icon displayed. "W", "E" and "I" are
// kept, and a letter outside these three falls back to "I" instead of leaving the box without an
// icon.
TEST_F(MessagesTest, MessageBoxIconLetters)
{
    // "Q" is in the list on purpose: it is the icon that AskTwoButtons shows, yet passed to
    // ShowMessageBox it is treated like the unknown "X" and gives "I".
    struct Case { QString letter, icon; } cases[] = {
        {"W", "W"}, {"E", "E"}, {"I", "I"}, {"X", "I"}, {"", "I"}, {"Q", "I"}};
    for (const auto& c : cases) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowMessageBox(nullptr, "T", "x", c.letter);
        // All cases share this one line, so the letter is added to the failure text to tell which
        // of them broke.
        EXPECT_EQ(shown.icon, c.icon) << c.letter.toStdString();
    }
}

// Covers the result and the default button of the two-button question. The result is the button's
// number counted from 1, and without a default given, Enter takes the second button, here
// "Abbrechen", so that a hasty Enter does not confirm a deletion.
TEST_F(MessagesTest, AskTwoButtonsDefaultsToTheSecond)
{
    Shown shown;
    host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
    EXPECT_EQ(AskTwoButtons(nullptr, "Löschen?", "QUELDA <AB>", "Weiter", "Abbrechen"), 2);
    EXPECT_EQ(shown.buttons, (QStringList{"Weiter", "Abbrechen"}));
    // The question sets its own icon; the caller passes no letter, unlike with ShowMessageBox.
    EXPECT_EQ(shown.icon, "Q");
    EXPECT_EQ(shown.content, "QUELDA [AB]");   // no engine-name replacement here

    // Custom buttons are named from btCustom100 upwards, so this click is on the first caption,
    // "Weiter", and the result is 1 although the default is still 2.
    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    EXPECT_EQ(AskTwoButtons(nullptr, "Löschen?", "", "Weiter", "Abbrechen"), 1);

    // A question whose first answer keeps the user's input takes it on
    // Enter and on Esc.
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        // The trailing 1 in the call below makes the first button the default. Enter and Esc must
        // both lead to it: if Esc still gave 2, a user who dismisses the question would get
        // "Schließen" instead of another attempt.
        host.Expect("TaskDialog", ScriptedDialogHost::PressKey(key));
        EXPECT_EQ(AskTwoButtons(nullptr, "Verbindung", "", "Erneut versuchen", "Schließen", QString(), 1), 1) << key;
    }
}

// Clicks each of the three buttons in turn and expects its position, counted from 1, as the
// result. The captions come in one string separated by "|", and their order there is the order of
// the buttons.
TEST_F(MessagesTest, AskChoiceReturnsTheButtonNumber)
{
    // The object name is 99 plus the button number: button 1 is btCustom100 and button 3 is
    // btCustom102. A change to that numbering in the dialog would break this loop and the tests
    // that click btCustom100.
    for (int button = 1; button <= 3; ++button) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::ClickButton(
                                                  QString("btCustom%1").arg(99 + button))));
        EXPECT_EQ(AskChoice(nullptr, "Wahl", "Text", "a|b|c"), button);
        EXPECT_EQ(shown.buttons, (QStringList{"a", "b", "c"}));
    }
}

// Runs one call of each kind of message with the wait window and the hourglass up, and checks them
// twice: while the dialog is open and after it has closed. A wait window left in place could cover
// a dialog that is waiting for the user.
TEST_F(MessagesTest, EveryMessageRemovesWaitWindowAndHourGlass)
{
    // The button to click differs by kind: message boxes and numbered hints close with btOK, while
    // the two questions have only custom buttons and are closed with their first one.
    struct Case { std::function<void()> show; QString closeButton; } cases[] = {
        {[] { ShowMessageBox(nullptr, "T", "x", "I"); }, "btOK"},
        {[] { AskTwoButtons(nullptr, "T", "x", "a", "b"); }, "btCustom100"},
        {[] { AskChoice(nullptr, "T", "x", "a|b"); }, "btCustom100"},
        {[] { ShowNumberedHint(510); }, "btOK"},
    };
    for (const auto& c : cases) {
        // Shown again on every pass, since the message of the pass before has removed it.
        KVProg->ShowWaitInfo("Bitte warten");
        // ASSERT instead of EXPECT, here and for the hourglass: if either were not up to begin
        // with, the checks after the message would pass without proving anything, so the test
        // stops.
        ASSERT_TRUE(KVProg->WaitInfoShown());
        ASSERT_TRUE(ui::HourGlassShown());
        // Starts as true so that the check after the message also fails if the inspecting lambda
        // never ran. Only a lambda that finds both the wait window and the hourglass gone sets it
        // to false.
        bool waitShownDuringMessage = true;
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
            [&](QDialog&) { waitShownDuringMessage = KVProg->WaitInfoShown() || ui::HourGlassShown(); },
            ScriptedDialogHost::ClickButton(c.closeButton)));
        c.show();
        EXPECT_FALSE(waitShownDuringMessage) << c.closeButton.toStdString();
        // The wait window is removed for good and not just hidden while the message is up: nothing
        // brings it back when the dialog closes. Code that goes on working after a message has to
        // call ShowWaitInfo again.
        EXPECT_FALSE(KVProg->WaitInfoShown());
        EXPECT_FALSE(ui::HourGlassShown());
    }
}

// Covers the hints chosen by number: title and icon for the known numbers, the data folder in hint
// 201, silence for unknown numbers, and the two versions of hint 120.
TEST_F(MessagesTest, NumberedHints)
{
    // The number appears in the title only for some hints, as "Fehler" or "Hinweis"; 111, 112 and
    // 510 are shown without it. The titles are compared in full, so changing the wording means
    // changing this table as well.
    struct Case { int number; const char* title; } cases[] = {
        {100, "Datenbank kann nicht angelegt werden (Fehler 100)"},
        {111, "Datenbankupdate erforderlich"},
        {112, "Datenbankupdate ausgeführt"},
        {120, "Datenbank schreibgeschützt (Hinweis 120)"},
        {201, "Datenordner kann nicht angelegt werden (Fehler 201)"},
        {510, "Kennwort ungültig"},
    };
    // Set without a slash at the end, while hint 201 is expected below to quote "/srv/adressen/":
    // the folder is shown with the slash added. It must be set before the hints run, because the
    // text takes the folder from the program and not from an argument.
    KVProg->SetDataDir("/srv/adressen");
    for (const auto& c : cases) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowNumberedHint(c.number);
        EXPECT_EQ(shown.instruction, QString::fromUtf8(c.title));
        // Every hint in the table carries the warning icon, including those whose title says
        // "Fehler" and the mere notice that the update was carried out.
        EXPECT_EQ(shown.icon, "W");
    }
    Shown shown;
    host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
    ShowNumberedHint(201);
    // Only the beginning is compared, enough to prove that the folder was filled in, so the advice
    // after it can be reworded without touching this test.
    EXPECT_TRUE(shown.content.startsWith("Der ausgewählte Datenordner \"/srv/adressen/\" kann nicht"));

    // Includes direct neighbours of known numbers, 101 beside 100 and 511 beside 510, so that a
    // range check in place of exact numbers would be noticed, as well as zero and a negative
    // number. No Expect is queued for them.
    for (int number : {0, 101, 130, 511, -1})
        ShowNumberedHint(number);   // nothing shows: the host would fail the test

    // A network book's read-only hint names the server's rights; only a
    // book in a folder points to another data folder.
    for (const bool network : {false, true}) {
        Shown hint;
        host.Expect("TaskDialog", Note(hint, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        // The second argument picks the version for a book on a server. The loops above leave it
        // out, so it has a default, and the title is the same for both versions.
        ShowNumberedHint(120, network);
        EXPECT_EQ(hint.instruction, "Datenbank schreibgeschützt (Hinweis 120)");
        // Works in both directions: the word must be there for a book in a folder and must be
        // absent for a network book. The next check is its mirror image and accepts either of two
        // wordings that mention the administrator.
        EXPECT_EQ(hint.content.contains("Datensicherung"), !network) << hint.content.toStdString();
        EXPECT_EQ(hint.content.contains("Administrator des Servers") || hint.content.contains("Sein Administrator"),
                  network)
            << hint.content.toStdString();
    }
}

// Engine errors reach the user in German, naming the table as the user
// knows it: no engine text, no folder, no extension, no number for a name;
// a failed file call adds what the system reported (a full disk, missing
// rights).
TEST(EngineMessagesTest, EngineErrorsAreGermanAndNameTheTable)
{
    // These tests use plain TEST without the program fixture: UserErrorText builds its sentence
    // from the exception alone and needs neither the running program nor a dialog host.
    struct Case {
        std::uint16_t code;
        // May be a bare name or a full path. "/home/k/KVX Daten/Test/Dokumente.idx" has to come
        // out as „Dokumente“. A name made only of digits, such as "231080", tells the user
        // nothing, so the sentence then speaks of "einer Tabelle".
        std::string table;
        QString text;
        // Zero means that the system reported nothing, and no sentence is added. ENOSPC adds "Der
        // Datenträger ist voll.", and EACCES and EPERM both give the sentence about missing write
        // permission. A number without a wording, like 75, is quoted as it is. ENOENT adds nothing
        // to 11010, whose text already says that the files were not found.
        int os = 0;   // the system's error number behind it
    } cases[] = {
        {8962, "Adressen", QString::fromUtf8("Ein Datensatz der Tabelle „Adressen“ ist beschädigt.")},
        {8965, "/home/k/KVX Daten/Test/Dokumente.idx", QString::fromUtf8("Ein Index der Tabelle „Dokumente“ ist beschädigt.")},
        {11013, "Adressen", QString::fromUtf8("Zugriff auf die Dateien der Tabelle „Adressen“ verweigert. Das "
                                              "Adressbuch kann nur gelesen werden.")},
        {11013, "231080", QString::fromUtf8("Zugriff auf die Dateien einer Tabelle verweigert. Das Adressbuch kann nur "
                                            "gelesen werden.")},
        {9999, "PGruppen",
         QString::fromUtf8("Bei der Arbeit mit der Tabelle „PGruppen“ ist ein unbekannter Datenbankfehler aufgetreten "
                           "(Fehler 9999).")},
        {9999, "", QString::fromUtf8("Es ist ein unbekannter Datenbankfehler aufgetreten (Fehler 9999).")},
        {11276, "", QString::fromUtf8("Die Verbindung zum Datenbankserver wurde unterbrochen.")},
        {11280, "Adressen", QString::fromUtf8("Keine Verbindung zum Datenbankserver möglich.")},
        // What the system reported on a failed file call follows, in German.
        {9218, "/home/k/KVX Daten/Test/Adressen.dat",
         QString::fromUtf8("In die Dateien der Tabelle „Adressen“ kann nicht geschrieben werden. Der Datenträger ist "
                           "voll."),
         ENOSPC},
        {9218, "Adressen",
         QString::fromUtf8("In die Dateien der Tabelle „Adressen“ kann nicht geschrieben werden. Es fehlen die "
                           "Schreibrechte."),
         EACCES},
        {9219, "PKontakte",
         QString::fromUtf8("Die Änderung der Tabelle „PKontakte“ ist gespeichert, aber womöglich noch nicht auf dem "
                           "Datenträger gesichert. Der Datenträger meldet einen Lese- oder Schreibfehler."),
         EIO},
        {11013, "Adressen",
         QString::fromUtf8("Zugriff auf die Dateien der Tabelle „Adressen“ verweigert. Das Adressbuch kann nur "
                           "gelesen werden. Der Datenträger ist schreibgeschützt."),
         EROFS},
        {11010, "Adressen", QString::fromUtf8("Die Dateien der Tabelle „Adressen“ wurden nicht gefunden."), ENOENT},
        {11047, "Adressen",
         QString::fromUtf8("Die Dateien der Tabelle „Adressen“ können nicht bearbeitet werden. Das Betriebssystem "
                           "meldet Fehler 75."),
         75},
        {11047, "Adressen",
         QString::fromUtf8("Die Dateien der Tabelle „Adressen“ können nicht bearbeitet werden. Der Datenträger "
                           "meldet einen Lese- oder Schreibfehler."),
         EIO},
        // A file that is not the engine's (a link put in place of one of its
        // files): named with its extension.
        {11048, "/home/k/Gemeinsam/Buch/quelda.lck",
         QString::fromUtf8("Die Datei „quelda.lck“ im Ordner des Adressbuchs ist eine Verknüpfung oder keine Datei "
                           "der Datenbank. Das Adressbuch wird nicht geöffnet, damit nichts durch sie geschrieben "
                           "wird. Bitte lassen Sie die Datei von dem entfernen, der den Ordner verwaltet.")},
        {11048, "/home/k/Gemeinsam/Buch/Adressen.dat",
         QString::fromUtf8("Die Datei „Adressen.dat“ der Tabelle „Adressen“ im Ordner des Adressbuchs ist eine "
                           "Verknüpfung oder keine Datei der Datenbank. Das Adressbuch wird nicht geöffnet, damit "
                           "nichts durch sie geschrieben wird. Bitte lassen Sie die Datei von dem entfernen, der den "
                           "Ordner verwaltet.")},
        // An engine backup is named as the backup file, also under its
        // temporary name.
        {9218, "/home/k/KVX Daten/_Backup/ADR_Test_20261212-2242.bkp-bak",
         QString::fromUtf8("In die Sicherungsdatei „ADR_Test_20261212-2242.bkp“ kann nicht geschrieben werden. Der "
                           "Datenträger ist voll."),
         ENOSPC},
        {11013, "/b/ADR_Test.bkp",
         QString::fromUtf8("Zugriff auf die Sicherungsdatei „ADR_Test.bkp“ verweigert. Es fehlen die Schreibrechte."),
         EPERM},
    };
    for (const Case& c : cases) {
        // A new context for every row, so that a name or system error from one case cannot leak
        // into the text of the next.
        kvx::EngineErrorContext context;
        context.ErrorNumber = c.code;
        context.TableName = c.table;
        context.OSErrorNumber = c.os;
        // The exception is built from the finished context, so all fields have to be set before
        // this line.
        const EQUELDAEngineError e(context);
        EXPECT_EQ(UserErrorText(e), c.text) << c.code << " " << c.table;
        // The engine's name must not reach the user. The comparison is case-sensitive, which is
        // why the file name „quelda.lck“, expected in one of the rows, does not trip it.
        EXPECT_FALSE(UserErrorText(e).contains("QUELDA"));
    }
    // No private folder: which temporary folder was tried, and what to do.
    kvx::EngineErrorContext noFolder;
    // For 11049 the folder travels in Message, not in TableName, and it is quoted with its full
    // path, because the user has to find and correct exactly this folder.
    noFolder.ErrorNumber = 11049;
    noFolder.Message = "/tmp/weg";
    EXPECT_EQ(UserErrorText(EQUELDAEngineError(noFolder)),
              QString::fromUtf8("Für die temporären Tabellen kann kein eigener Ordner angelegt werden: Der temporäre "
                                "Ordner „/tmp/weg“ (TMPDIR) fehlt oder gehört einem anderen Benutzer, und im "
                                "Cache-Ordner des Benutzers ist es ebenfalls nicht möglich. Bitte setzen Sie TMPDIR "
                                "auf einen eigenen Ordner."));
    // An exception that is not an engine error and whose text is not recognised passes through
    // unchanged, without a German frame around it.
    EXPECT_EQ(UserErrorText(std::runtime_error("plain")), "plain");
    // The components' refusals on a book that was closed meanwhile.
    for (const char* english :
         {"Cannot perform this operation on a closed database", "Cannot perform this operation on an inactive session"}) {
        // These two arrive as ordinary std::runtime_error, so they can only be told apart from
        // "plain" above by their English wording. If that wording changes, the translation no
        // longer applies and the user sees the English text.
        const QString text = UserErrorText(std::runtime_error(english));
        // Only the closing sentence is fixed here, since the two refusals may begin differently.
        // The check after it makes sure that no English remains in front of it.
        EXPECT_TRUE(text.endsWith("Der Vorgang wurde nicht ausgeführt.")) << text.toStdString();
        EXPECT_FALSE(text.contains("operation")) << text.toStdString();
    }
    // EngineDamageError takes the bare code and separates damaged data from other failures: 8962
    // is the damaged record from the table above, while 11013 is merely refused access, which says
    // nothing about the state of the data.
    EXPECT_TRUE(EngineDamageError(8962));
    EXPECT_FALSE(EngineDamageError(11013));
}

// A link or foreign file that someone put under a name the engine writes
// beside a table (a staged file, the journal) is named by its own name
// with its table, another user's file with its owner and who may remove
// it; an export's file that is a link is named with the export.
TEST(EngineMessagesTest, TheFileALinkStandsInIsNamedWithItsTable)
{
    // The file name decides which sentence a code gets. Under 11050 a journal such as Liste.jnl is
    // reported as neither used nor removed, quelda.lck as the reason the book is not opened, and
    // kvx-changes.shm as the reason it can only be read.
    struct Case {
        std::uint16_t code;
        // Here the file keeps its full name and the table is derived from it: "Adressen.dat-swp"
        // is shown as it stands, together with the table „Adressen“. The lock file and the change
        // counters belong to no table, so none is named for them.
        std::string table;
        // Filled only for the export row. Its English sentence is recognised and the path taken
        // out of it; unlike a table's file, the export file is shown with its folder, since the
        // user may have put it anywhere.
        std::string message;
        QString text;
    } cases[] = {
        {11048, "/home/k/Gemeinsam/Buch/Adressen.dat-swp", "",
         QString::fromUtf8("Die Datei „Adressen.dat-swp“ der Tabelle „Adressen“ im Ordner des Adressbuchs ist eine "
                           "Verknüpfung oder keine Datei der Datenbank. Das Adressbuch wird nicht geöffnet, damit "
                           "nichts durch sie geschrieben wird. Bitte lassen Sie die Datei von dem entfernen, der den "
                           "Ordner verwaltet.")},
        {11048, "/home/k/Gemeinsam/Buch/Liste.jnl", "",
         QString::fromUtf8("Die Datei „Liste.jnl“ der Tabelle „Liste“ im Ordner des Adressbuchs ist eine "
                           "Verknüpfung oder keine Datei der Datenbank. Das Adressbuch wird nicht geöffnet, damit "
                           "nichts durch sie geschrieben wird. Bitte lassen Sie die Datei von dem entfernen, der den "
                           "Ordner verwaltet.")},
        {11050, "/home/k/Gemeinsam/Buch/Liste.jnl", "",
         QString::fromUtf8("Die Datei „Liste.jnl“ der Tabelle „Liste“ im Ordner des Adressbuchs gehört dem Benutzer "
                           "„nobody“ und ist keine Datei der Datenbank. Sie wird weder benutzt noch entfernt; die "
                           "Änderung wurde nicht gespeichert. Bitte lassen Sie die Datei vom Eigentümer des Ordners "
                           "oder von einem Administrator entfernen.")},
        // Another user's lock file or change counters that the user may
        // not write: the opening, or the write, is refused, saying why.
        {11050, "/home/k/Gemeinsam/Buch/quelda.lck", "",
         QString::fromUtf8("Die Sperrdatei „quelda.lck“ im Ordner des Adressbuchs gehört dem Benutzer „nobody“, und "
                           "Sie dürfen nicht in sie schreiben. Ohne sie ließe sich das Adressbuch nur ohne Sperren "
                           "lesen und keine Änderung speichern; es wird daher nicht geöffnet. Bitte lassen Sie die "
                           "Datei vom Eigentümer des Ordners oder von einem Administrator entfernen, wenn niemand das "
                           "Adressbuch geöffnet hat.")},
        {11050, "/home/k/Gemeinsam/Buch/kvx-changes.shm", "",
         QString::fromUtf8("Die Datei „kvx-changes.shm“ mit den Änderungszählern im Ordner des Adressbuchs gehört dem "
                           "Benutzer „nobody“, und Sie dürfen nicht in sie schreiben. Das Adressbuch kann daher nur "
                           "gelesen werden; die Änderung wurde nicht gespeichert. Bitte lassen Sie die Datei vom "
                           "Eigentümer des Ordners oder von einem Administrator entfernen, wenn niemand das Adressbuch "
                           "geöffnet hat.")},
        {11310, "Adressen",
         "The file /home/k/Gemeinsam/Export.csv is a link or not a regular file and is not written through",
         QString::fromUtf8("Fehler beim Export aus der Tabelle „Adressen“: Die Datei „/home/k/Gemeinsam/Export.csv“ "
                           "ist eine Verknüpfung oder keine gewöhnliche Datei; durch sie wird nichts geschrieben.")},
    };
    for (const Case& c : cases) {
        kvx::EngineErrorContext context;
        context.ErrorNumber = c.code;
        context.TableName = c.table;
        context.Message = c.message;
        // Only the 11050 texts name the owner of the file, so the user is left out for the other
        // codes.
        context.UserName = c.code == 11050 ? "nobody" : "";
        EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)), c.text) << c.table;
    }
}

// An unknown database is named with its server, and without one where the
// error names none (a table renamed to a name with a folder part).
TEST(EngineMessagesTest, AnUnknownDatabaseIsNamedWithItsServerOrAlone)
{
    // The same context serves both checks. It has no RemoteName at first, which gives the short
    // sentence, so the server may only be set after the first comparison.
    kvx::EngineErrorContext context;
    context.ErrorNumber = 11294;
    // Only the last part of a path is shown: "../../outside" becomes „outside“.
    context.DatabaseName = "../../outside";
    EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)),
              QString::fromUtf8("Die Datenbank „outside“ gibt es nicht."));
    context.DatabaseName = "Kunden";
    // A server name that is not empty switches to the longer sentence, which says on which server
    // the database is missing.
    context.RemoteName = "Zentrale";
    EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)),
              QString::fromUtf8("Die Datenbank „Kunden“ gibt es auf dem Datenbankserver „Zentrale“ nicht."));
}

// A statement the server cancelled beyond its bounds: the server, the
// bound with its number and, for the user's bound, the user. A transaction
// that a lost answer kept from its commit: the server and the database.
TEST(EngineMessagesTest, AStatementBeyondTheServersBoundsIsToldWithTheBound)
{
    // The rows differ only in code and message; server, user and database are the same for all and
    // are set in the loop below.
    const struct {
        std::uint16_t code;
        // For the three bounds the message is nothing but the number, and the code supplies its
        // meaning: "300" becomes 300 seconds under 11320, and "512" becomes 512 MiB under 11321.
        // For 11323 it is empty, as there is no bound to tell.
        const char* message;
        QString text;
    } cases[] = {
        {11320, "300",
         QString::fromUtf8("Der Datenbankserver „Zentrale“ hat den Befehl abgebrochen: Er lief länger als die 300 "
                           "Sekunden, die der Server einem Befehl erlaubt. Bitte schränken Sie die Abfrage ein.")},
        {11321, "512",
         QString::fromUtf8("Der Datenbankserver „Zentrale“ hat den Befehl abgebrochen: Er brauchte mehr als die 512 "
                           "MiB Arbeitsspeicher, die der Server einem Befehl erlaubt. Bitte schränken Sie die Abfrage "
                           "ein.")},
        {11322, "1024",
         QString::fromUtf8("Der Datenbankserver „Zentrale“ hat den Befehl abgebrochen: Die Befehle des Benutzers "
                           "„Anna“ brauchten zusammen mehr als die 1024 MiB Arbeitsspeicher, die der Server einem "
                           "Benutzer erlaubt. Bitte versuchen Sie es später erneut.")},
        // A write of a transaction whose answer the line lost: nothing of
        // the transaction is stored.
        {11323, "",
         QString::fromUtf8("Die Verbindung zum Datenbankserver „Zentrale“ brach während einer Transaktion der "
                           "Datenbank „Buch“ ab, bevor er eine Änderung bestätigt hat. Damit nichts nur zum Teil "
                           "gespeichert wird, wurde die ganze Transaktion zurückgenommen: Von ihren Änderungen ist "
                           "nichts gespeichert. Bitte führen Sie sie noch einmal aus.")},
    };
    for (const auto& c : cases) {
        kvx::EngineErrorContext context;
        context.ErrorNumber = c.code;
        context.RemoteName = "Zentrale";
        // Set for every code, though only 11322 names the user and only 11323 the database. As the
        // texts are compared in full, this also proves that the other sentences leave out the
        // names they do not need.
        context.UserName = "Anna";
        context.DatabaseName = "Buch";
        context.Message = c.message;
        EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)), c.text) << c.code;
    }
}

// A login the server refuses because its name is held after failed logins
// (whatever the password): the server, the name, that the right password
// does not help now, and what to do.
TEST(EngineMessagesTest, ALoginNameHeldAfterFailedLoginsIsToldWithWhatToDo)
{
    // The context carries no message: the code, the server and the login name are enough for the
    // whole sentence. The name is quoted as given, in lower case.
    kvx::EngineErrorContext context;
    context.ErrorNumber = 11326;
    context.RemoteName = "Zentrale";
    context.UserName = "anna";
    EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)),
              QString::fromUtf8("Der Datenbankserver „Zentrale“ nimmt nach mehreren fehlgeschlagenen Anmeldungen als "
                                "„anna“ eine Weile keine Anmeldung unter diesem Namen an, auch nicht mit dem richtigen "
                                "Passwort. Bitte versuchen Sie es später erneut oder wenden Sie sich an Ihren "
                                "Administrator."));
}

// Every code of the engine's vocabulary has a German sentence of its own
// that carries the names the engine's text carries (table, field, index,
// database, server, user, procedure, event): none falls back to the general
// sentence, none shows the English text.
TEST(EngineMessagesTest, EveryEngineCodeHasAGermanTextWithItsNames)
{
    // One context with every name filled in serves all codes. The names are made up so that they
    // cannot occur in a sentence by chance; finding one in the English text means that the engine
    // put it there.
    kvx::EngineErrorContext context;
    // A path on purpose: the English text is searched for the whole path, the German one for
    // „Tabelle_T“, so this also checks for each such code that folder and extension are dropped.
    context.TableName = "/daten/Buch/Tabelle_T.dat";
    context.FieldName = "Feld_F";
    context.IndexName = "Index_I";
    context.DatabaseName = "DB_D";
    context.RemoteName = "Server_S";
    context.UserName = "Benutzer_U";
    context.ProcedureName = "Prozedur_P";
    context.EventName = "Ereignis_E";
    // Pairs what to look for in the engine's text with what the German text must then contain. The
    // German side includes the quotation marks, so a name without them fails.
    const std::pair<std::string, QString> names[] = {
        {context.TableName, QString::fromUtf8("„Tabelle_T“")}, {"Feld_F", QString::fromUtf8("„Feld_F“")},
        {"Index_I", QString::fromUtf8("„Index_I“")},           {"DB_D", QString::fromUtf8("„DB_D“")},
        {"Benutzer_U", QString::fromUtf8("„Benutzer_U“")},     {"Prozedur_P", QString::fromUtf8("„Prozedur_P“")},
        {"Ereignis_E", QString::fromUtf8("„Ereignis_E“")},
    };
    // The texts the program had before that leave out what the user cannot
    // act on (the index of a duplicate key, the server of its own book).
    const std::set<int> shorter = {9729, 11276, 11280, 11281, 11282, 11283, 11287, 11288};
    // Counts the codes that were really checked. Without it, a lookup that recognised no code at
    // all would skip every pass and the test would still succeed.
    int codes = 0;
    // Goes through every value of the 16-bit error number except 0. The counter is an int because
    // a 16-bit one would wrap round to 0 after 65535 and the loop would never end.
    for (int code = 1; code < 65536; ++code) {
        context.ErrorNumber = std::uint16_t(code);
        // The engine's own text is the yardstick: the names it mentions for a code are the names
        // the German sentence must carry, so no list of names per code has to be kept here.
        const std::string english = kvx::ErrorText(context.ErrorNumber, context);
        // A code is skipped only if it has neither a text nor a constant of its own. One that has
        // a constant but only the general English text still counts and needs a German sentence.
        if (english == "An unknown error occurred" && kvx::ErrorConstantName(context.ErrorNumber).empty())
            continue;
        ++codes;
        const QString text = UserErrorText(EQUELDAEngineError(context));
        // Adds the code to every failure reported further down in this pass; with tens of
        // thousands of passes, the message alone would not say which code it belongs to.
        SCOPED_TRACE(code);
        EXPECT_FALSE(text.contains("unbekannter Datenbankfehler")) << text.toStdString();
        // Looks for the English sentence anywhere in the result, so quoting it after a German
        // introduction fails as well.
        EXPECT_FALSE(text.contains(QString::fromStdString(english))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(".")) << text.toStdString();
        // The codes in `shorter` are excused only from the checks for names; the three checks
        // above apply to them too. A new code whose German text leaves out a name has to be added
        // to that set deliberately.
        for (const auto& [name, shown] : names)
            if (english.find(name) != std::string::npos && !shorter.count(code))
                EXPECT_TRUE(text.contains(shown)) << text.toStdString() << " lacks " << shown.toStdString();
        // The server is not in `names` and is checked here by the same rule.
        if (english.find("Server_S") != std::string::npos && !shorter.count(code))
            EXPECT_TRUE(text.contains(QString::fromUtf8("„Server_S“"))) << text.toStdString();
    }
    // A lower limit and not the exact number, so that new codes can be added without touching this
    // line, while losing a good part of the vocabulary is noticed.
    EXPECT_GT(codes, 110);
}

// The engine's message behind an SQL, filter, import or server error is
// carried into the German text: the place (line, column), the token found
// and what was expected, in German where the engine's wording is known,
// otherwise quoted after a German sentence.
TEST(EngineMessagesTest, MessagesOfStatementsAreCarriedIntoGerman)
{
    // Each row gives the engine's message as it arrives in the exception and the complete German
    // text expected. The code chooses the frame, such as SQL statement, filter or import, and the
    // wording of the message chooses what follows the colon.
    struct Case {
        std::uint16_t code;
        // The tail that names the kind of statement, as in "in SELECT SQL statement", is dropped,
        // because the German frame already says it. Types that share a German word are named once:
        // "FixedChar, GUID, String, Memo, or BLOB" becomes "ein Text oder ein Binärwert".
        std::string message;
        int line, column;
        QString text;
        // Empty unless a row sets them. The rows about „Buch“ without a database show that the
        // name can also be read from the message itself. Where it is a path, as in "/home/k/KVX
        // Daten/Buch", only the last part is shown, and a backup's path in `table` makes the text
        // speak of the backup file.
        std::string table = {}, database = {};
    } cases[] = {
        {11949, "Expected expression but instead found ) in SQL statement", 1, 17,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 17: Erwartet wurde ein Ausdruck, gefunden wurde „)“.")},
        {11949, "Missing column name in SELECT SQL statement", 3, 1,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 3, Spalte 1: Es fehlt ein Spaltenname.")},
        {11949, "Expected NULL or NOT but instead found X in CREATE TABLE SQL statement", 1, 30,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 30: Erwartet wurde „NULL“ oder „NOT“, gefunden "
                           "wurde „X“.")},
        {11949, "Expected Boolean expression but instead found Name1 in SQL statement", 2, 7,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 2, Spalte 7: Erwartet wurde ein Wahrheitswert, gefunden "
                           "wurde „Name1“.")},
        {11949, "Expected String, Integer or Float expression but instead found True in SQL statement", 1, 12,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 12: Erwartet wurde ein Text oder eine Zahl, "
                           "gefunden wurde „True“.")},
        // The engine's type names in the program's words: the integer
        // types are one "ganze Zahl", with a FLOAT, DECIMAL or money type
        // "Zahl"; NULL goes without saying.
        {11949,
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead "
         "found 'x' in SELECT SQL statement", 1, 52,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 52: Erwartet wurde eine Zahl, gefunden wurde "
                           "„'x'“.")},
        {11949, "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
                "s in SELECT SQL statement", 1, 9,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 9: Erwartet wurde ein Wahrheitswert oder eine "
                           "ganze Zahl, gefunden wurde „s“.")},
        {11949, "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in SELECT SQL "
                "statement", 1, 27,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 27: Erwartet wurde ein Text oder ein Binärwert, "
                           "gefunden wurde „1“.")},
        {11949, "Expected NULL, Bytes, VarBytes, Date, Time, Timestamp, Memo, or Graphic expression but instead "
                "found 1 in SQL statement", 1, 5,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 5: Erwartet wurde eine Bytefolge, ein Datum, eine "
                           "Uhrzeit, ein Zeitpunkt (Datum mit Uhrzeit), ein Text oder ein Bild, gefunden wurde „1“.")},
        {11949, "Expected NULL expression but instead found 1 in SELECT SQL statement", 1, 27,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 27: Erwartet wurde „NULL“, gefunden wurde „1“.")},
        {11949, "Expected end of statement but instead found BY in SELECT SQL statement", 2, 13,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 2, Spalte 13: Erwartet wurde das Ende des Befehls, gefunden "
                           "wurde „BY“.")},
        {11949, "Missing default expression in CREATE TABLE SQL statement", 1, 34,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 34: Es fehlt ein Vorgabewert.")},
        {11949, "At least one of the COALESCE expression arguments must be a non-NULL value in SQL statement", 1, 17,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 17: Mindestens ein Wert in „COALESCE“ darf nicht "
                           "NULL sein.")},
        {11949, "Duplicate table or table correlation name x in SELECT SQL statement", 1, 15,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 15: Der Name „x“ steht für zwei Tabellen der "
                           "Abfrage.")},
        {11949, "Invalid ORDER BY BLOB column name in SQL statement", 1, 30,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 30: Nach einem Memo- oder Bildfeld kann nicht "
                           "sortiert werden.")},
        {11949, "Expected column name, constant value or function name but instead found * in SQL statement", 1, 8,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 8: Erwartet wurde Spaltenname, Konstante oder "
                           "Funktionsname, gefunden wurde „*“.")},
        {11949, "Invalid expression ## found  in SQL statement", 1, 8,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 8: Ungültiger Ausdruck „##“.")},
        {11949, "Invalid nesting of aggregate functions in SQL statement", 1, 12,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 12: Aggregatfunktionen dürfen nicht ineinander "
                           "geschachtelt werden.")},
        {11949, "Maximum number of tables (256) exceeded in SELECT SQL statement", 257, 7,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 257, Spalte 7: Eine Abfrage kann höchstens 256 Tabellen "
                           "verknüpfen (jede Unterabfrage zählt für sich).")},
        {11949, "Parameter name expected after ':'", 1, 40,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 40: Nach „:“ fehlt der Name eines Parameters.")},
        // A wording without a German text: quoted after the German sentence.
        {11949, "Internal error: operand missing for + in SQL statement", 1, 30,
         QString::fromUtf8("Fehler im SQL-Befehl in Zeile 1, Spalte 30: Die Datenbank meldet: „Internal error: "
                           "operand missing for +“.")},
        {11950, "No transaction in progress for Buch database", 0, 0,
         QString::fromUtf8("Die Transaktion kann nicht beendet werden: Für die Datenbank „Buch“ läuft keine "
                           "Transaktion. Änderungen außerhalb einer Transaktion werden sofort gespeichert und nicht "
                           "zurückgenommen.")},
        {11950, "Transaction already in progress for Buch database", 0, 0,
         QString::fromUtf8("Der SQL-Befehl kann nicht ausgeführt werden: Für die Datenbank „Buch“ läuft bereits eine "
                           "Transaktion.")},
        {11950, "", 0, 0, QString::fromUtf8("Der SQL-Befehl kann nicht ausgeführt werden.")},
        {11276, "The database server is stopping", 0, 0,
         QString::fromUtf8("Die Verbindung zum Datenbankserver wurde unterbrochen: Der Datenbankserver wird beendet.")},
        {11950, "Date overflow in +: result out of the DATE range", 1, 10,
         QString::fromUtf8("Der SQL-Befehl kann nicht ausgeführt werden: Das Ergebnis von „+“ liegt außerhalb des "
                           "Wertebereichs von DATE.")},
        {11950, "Numeric overflow in SUM: result out of the DECIMAL range", 0, 0,
         QString::fromUtf8("Der SQL-Befehl kann nicht ausgeführt werden: Das Ergebnis von „SUM“ liegt außerhalb des "
                           "Wertebereichs von DECIMAL.")},
        {10051, "Expected expression but instead found AND in filter expression", 1, 9,
         QString::fromUtf8("Fehler im Filter der Tabelle „Adressen“ in Zeile 1, Spalte 9: Erwartet wurde ein Ausdruck, "
                           "gefunden wurde „AND“."),
         "Adressen"},
        // A text nested too deeply, in a statement or a filter; sub-selects.
        {9495, "more than 256 levels in SELECT SQL statement", 1, 30,
         QString::fromUtf8("Der Ausdruck in Zeile 1, Spalte 30 ist zu tief verschachtelt (mehr als 256 Ebenen): zu "
                           "viele Klammern, Funktionen oder Verknüpfungen ineinander. Bitte vereinfachen Sie ihn.")},
        {9495, "more than 256 levels in filter expression", 1, 9,
         QString::fromUtf8("Der Ausdruck des Filters der Tabelle „Adressen“ in Zeile 1, Spalte 9 ist zu tief "
                           "verschachtelt (mehr als 256 Ebenen): zu viele Klammern, Funktionen oder Verknüpfungen "
                           "ineinander. Bitte vereinfachen Sie ihn."),
         "Adressen"},
        {9495, "more than 64 levels of sub-selects in SELECT SQL statement", 1, 500,
         QString::fromUtf8("Die Abfrage in Zeile 1, Spalte 500 enthält zu tief ineinander verschachtelte "
                           "Unterabfragen (mehr als 64 Ebenen). Bitte vereinfachen Sie sie.")},
        // An import's refusal names its line, also after the engine's place
        // at the end of its message.
        {11309, "Missing \" in import data at line 4, column 2", 4, 2,
         QString::fromUtf8("Fehler beim Import in die Tabelle „Adressen“ in Zeile 4, Spalte 2: Es fehlt „\"“."),
         "Adressen"},
        {11309, "Invalid expression zwei found in import data at line 3, column 1", 3, 1,
         QString::fromUtf8("Fehler beim Import in die Tabelle „Adressen“ in Zeile 3, Spalte 1: Ungültiger Ausdruck "
                           "„zwei“."),
         "Adressen"},
        // Work on a whole table inside a transaction: refused, the
        // transaction open.
        {11950,
         "Transaction already in progress for /home/k/KVX Daten/Buch database, the operation on the table Adressen "
         "cannot run inside it",
         0, 0,
         QString::fromUtf8("Für die Datenbank „Buch“ ist eine Transaktion offen: Diese Arbeit an der ganzen Tabelle "
                           "„Adressen“ kann nicht innerhalb einer Transaktion ausgeführt werden. Bitte beenden Sie "
                           "zuerst die Transaktion."),
         "Adressen", "/home/k/KVX Daten/Buch"},
        {11950, "Transaction already in progress for Buch database, the operation cannot run inside it", 0, 0,
         QString::fromUtf8("Für die Datenbank „Buch“ ist eine Transaktion offen: Diese Arbeit kann nicht innerhalb "
                           "einer Transaktion ausgeführt werden. Bitte beenden Sie zuerst die Transaktion."),
         "", "Buch"},
        {11315, "Zeitlimit", 0, 0,
         QString::fromUtf8("Fehler in einem Transaktions-Trigger der Datenbank „Buch“: Die Datenbank meldet: "
                           "„Zeitlimit“."),
         "", "/home/k/KVX Daten/Buch"},
        // A code without a text of its own keeps the engine's message too.
        {9999, "disk quota", 0, 0,
         QString::fromUtf8("Es ist ein unbekannter Datenbankfehler aufgetreten (Fehler 9999). Die Datenbank meldet: "
                           "„disk quota“.")},
        {12036, "", 0, 0, QString::fromUtf8("Die Datei „ADR_Test.bkp“ ist keine gültige Sicherungsdatei."),
         "/b/ADR_Test.bkp"},
        // A transaction's end whose answer was lost: never "undone".
        {11276, "the outcome of the transaction is unknown", 0, 0,
         QString::fromUtf8("Die Verbindung zum Datenbankserver wurde unterbrochen: Ob die Änderung gespeichert "
                           "wurde, ist nicht sicher. Bitte prüfen Sie den Eintrag, sobald die Verbindung wieder "
                           "besteht.")},
        {9479, "", 0, 0,
         QString::fromUtf8("Fehler bei der Sicherungsdatei „ADR_Test.bkp“: Eine Tabelle ist voll und kann keine "
                           "weiteren Daten aufnehmen."),
         "/b/ADR_Test.bkp-bak"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, since many rows leave out the table and the database and must
        // not inherit them from the row before.
        kvx::EngineErrorContext context;
        context.ErrorNumber = c.code;
        context.Message = c.message;
        context.Line = c.line;
        context.Column = c.column;
        context.TableName = c.table;
        context.DatabaseName = c.database;
        // Compared in full, so that a wrong place, a lost token or a remnant of English shows up.
        // Code and message are printed because many rows share the same code.
        EXPECT_EQ(UserErrorText(EQUELDAEngineError(context)), c.text) << c.code << " " << c.message;
    }
}
