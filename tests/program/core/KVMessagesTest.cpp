// Messages and questions: shown texts, icons, results, default button, and
// the wait window that every message removes.
#include "program/core/KVMessages.h"

#include "program/core/EngineMessages.h"
#include "engine/foundation/errors/Errors.h"

#include "tests/app/ProgramFixture.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/TaskDialog.h"

#include <cerrno>
#include <stdexcept>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;
using ui::TaskDialog;

namespace {

struct Shown {
    QString caption, instruction, content, icon;
    QStringList buttons;
};

// Answers one task dialog with `answer` after noting what it showed.
ScriptedDialogHost::Answer Note(Shown& shown, ScriptedDialogHost::Answer answer)
{
    return ScriptedDialogHost::Inspect(
        [&shown](QDialog& dialog) {
            auto& task = dynamic_cast<TaskDialog&>(dialog);
            shown = {task.windowTitle(), task.Instruction(), task.Content(), task.IconLetter(),
                     task.ButtonCaptions()};
        },
        std::move(answer));
}

using MessagesTest = ProgramTest;

} // namespace

TEST_F(MessagesTest, MessageBoxRewritesMarkupAndEngineName)
{
    struct Case { QString text, shown; } cases[] = {
        {"QUELDA Engine Error # 9729 x <AB>", "DB Engine Error # 9729 x [AB]"},
        {"<b>QUELDAQUELDA</b> <AB><AB>", "<b>DBDB</b> [AB][AB]"},
        {"quelda bleibt", "quelda bleibt"},
    };
    for (const auto& c : cases) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowMessageBox(nullptr, "Titel", c.text, "E");
        EXPECT_EQ(shown.content, c.shown);
        EXPECT_EQ(shown.caption, "KVX Adressbuch");
        EXPECT_EQ(shown.instruction, "Titel");
        EXPECT_TRUE(shown.buttons.isEmpty());
    }
}

TEST_F(MessagesTest, MessageBoxIconLetters)
{
    struct Case { QString letter, icon; } cases[] = {
        {"W", "W"}, {"E", "E"}, {"I", "I"}, {"X", "I"}, {"", "I"}, {"Q", "I"}};
    for (const auto& c : cases) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowMessageBox(nullptr, "T", "x", c.letter);
        EXPECT_EQ(shown.icon, c.icon) << c.letter.toStdString();
    }
}

TEST_F(MessagesTest, AskTwoButtonsDefaultsToTheSecond)
{
    Shown shown;
    host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
    EXPECT_EQ(AskTwoButtons(nullptr, "Löschen?", "QUELDA <AB>", "Weiter", "Abbrechen"), 2);
    EXPECT_EQ(shown.buttons, (QStringList{"Weiter", "Abbrechen"}));
    EXPECT_EQ(shown.icon, "Q");
    EXPECT_EQ(shown.content, "QUELDA [AB]");   // no engine-name replacement here

    host.Expect("TaskDialog", ScriptedDialogHost::ClickButton("btCustom100"));
    EXPECT_EQ(AskTwoButtons(nullptr, "Löschen?", "", "Weiter", "Abbrechen"), 1);
}

TEST_F(MessagesTest, AskChoiceReturnsTheButtonNumber)
{
    for (int button = 1; button <= 3; ++button) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::ClickButton(
                                                  QString("btCustom%1").arg(99 + button))));
        EXPECT_EQ(AskChoice(nullptr, "Wahl", "Text", "a|b|c"), button);
        EXPECT_EQ(shown.buttons, (QStringList{"a", "b", "c"}));
    }
}

TEST_F(MessagesTest, EveryMessageRemovesWaitWindowAndHourGlass)
{
    struct Case { std::function<void()> show; QString closeButton; } cases[] = {
        {[] { ShowMessageBox(nullptr, "T", "x", "I"); }, "btOK"},
        {[] { AskTwoButtons(nullptr, "T", "x", "a", "b"); }, "btCustom100"},
        {[] { AskChoice(nullptr, "T", "x", "a|b"); }, "btCustom100"},
        {[] { ShowNumberedHint(510); }, "btOK"},
    };
    for (const auto& c : cases) {
        KVProg->ShowWaitInfo("Bitte warten");
        ASSERT_TRUE(KVProg->WaitInfoShown());
        ASSERT_TRUE(ui::HourGlassShown());
        bool waitShownDuringMessage = true;
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
            [&](QDialog&) { waitShownDuringMessage = KVProg->WaitInfoShown() || ui::HourGlassShown(); },
            ScriptedDialogHost::ClickButton(c.closeButton)));
        c.show();
        EXPECT_FALSE(waitShownDuringMessage) << c.closeButton.toStdString();
        EXPECT_FALSE(KVProg->WaitInfoShown());
        EXPECT_FALSE(ui::HourGlassShown());
    }
}

TEST_F(MessagesTest, NumberedHints)
{
    struct Case { int number; const char* title; } cases[] = {
        {100, "Datenbank kann nicht angelegt werden (Fehler 100)"},
        {111, "Datenbankupdate erforderlich"},
        {112, "Datenbankupdate ausgeführt"},
        {120, "Datenbank schreibgeschützt (Hinweis 120)"},
        {201, "Datenordner kann nicht angelegt werden (Fehler 201)"},
        {510, "Kennwort ungültig"},
    };
    KVProg->SetDataDir("/srv/adressen");
    for (const auto& c : cases) {
        Shown shown;
        host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
        ShowNumberedHint(c.number);
        EXPECT_EQ(shown.instruction, QString::fromUtf8(c.title));
        EXPECT_EQ(shown.icon, "W");
    }
    Shown shown;
    host.Expect("TaskDialog", Note(shown, ScriptedDialogHost::PressKey(Qt::Key_Return)));
    ShowNumberedHint(201);
    EXPECT_TRUE(shown.content.startsWith("Der ausgewählte Datenordner \"/srv/adressen/\" kann nicht"));

    for (int number : {0, 101, 130, 511, -1})
        ShowNumberedHint(number);   // nothing shows: the host would fail the test
}

// Engine errors reach the user in German, naming the table as the user
// knows it: no engine text, no folder, no extension, no number for a name;
// a failed file call adds what the system reported (a full disk, missing
// rights).
TEST(EngineMessagesTest, EngineErrorsAreGermanAndNameTheTable)
{
    struct Case {
        std::uint16_t code;
        std::string table;
        QString text;
        int os = 0;   // the system's error number behind it
    } cases[] = {
        {8962, "Adressen", QString::fromUtf8("Ein Datensatz der Tabelle „Adressen“ ist beschädigt.")},
        {8965, "/home/k/KVX Daten/Test/Dokumente.idx", QString::fromUtf8("Ein Index der Tabelle „Dokumente“ ist beschädigt.")},
        {11013, "Adressen", QString::fromUtf8("Zugriff auf die Dateien der Tabelle „Adressen“ verweigert. Das "
                                              "Adressbuch kann nur gelesen werden.")},
        {11013, "231080", QString::fromUtf8("Zugriff auf die Dateien einer Tabelle verweigert. Das Adressbuch kann nur "
                                            "gelesen werden.")},
        {9999, "PGruppen", QString::fromUtf8("Datenbankfehler 9999 in der Tabelle „PGruppen“.")},
        {9999, "", QString::fromUtf8("Datenbankfehler 9999.")},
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
        kvx::EngineErrorContext context;
        context.ErrorNumber = c.code;
        context.TableName = c.table;
        context.OSErrorNumber = c.os;
        const EQUELDAEngineError e(context);
        EXPECT_EQ(UserErrorText(e), c.text) << c.code << " " << c.table;
        EXPECT_FALSE(UserErrorText(e).contains("QUELDA"));
    }
    EXPECT_EQ(UserErrorText(std::runtime_error("plain")), "plain");
    EXPECT_TRUE(EngineDamageError(8962));
    EXPECT_FALSE(EngineDamageError(11013));
}
