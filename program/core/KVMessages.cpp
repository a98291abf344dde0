// Messages and questions of unit KVProg over the task dialog.
#include "program/core/KVMessages.h"

#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/dialogs/TaskDialog.h"

#include <QApplication>

namespace {

// What every message does first: no wait window, the default cursor, a
// sound, and "<AB>" written so that it is not read as markup.
QString Preamble(const QString& text, const QString& sound)
{
    // Messages can be shown while no TKVProg exists, before InitializeKVProg or after
    // FinalizeKVProg, hence the test. The wait window goes first so that it doesn't stay up beside
    // a dialog that waits for the user.
    if (KVProg)
        KVProg->HideWaitInfo();
    // HideWaitInfo resets the cursor too, but it is skipped when KVProg is null, so the cursor is
    // reset here in either case.
    ui::ResetCursor();
    if (!sound.isEmpty())
        PlaySoundResource(sound, false);
    else
        ui::Beep();
    // The dialogs take HTML, where "<AB>" would count as an unknown tag and vanish from the text.
    // The replacement works on a copy and is case-sensitive.
    return QString(text).replace("<AB>", "[AB]");
}

QString Caption()
{
    // Without the singleton there is no PName yet, so the name Qt knows for the application stands
    // in.
    return KVProg ? KVProg->PName : QApplication::applicationDisplayName();
}

// Common end of AskTwoButtons and AskChoice. The text must already have gone through Preamble;
// this routine neither hides the wait window nor plays a sound. A defaultButton is a dialog id
// counted from FirstCustomButton, not a 1-based number.
int RunQuestion(QWidget* owner, const QString& title, const QString& text,
                const QStringList& captions, int defaultButton)
{
    ui::TaskDialog dialog(owner);
    dialog.SetCaption(Caption());
    dialog.SetIcon("Q");
    dialog.SetInstruction(title);
    dialog.SetContent(text);
    for (const QString& caption : captions)
        dialog.AddCustomButton(caption);
    // 0 means that the caller names no default, and the dialog keeps its own.
    if (defaultButton)
        dialog.SetDefaultButton(defaultButton);
    // The custom buttons have consecutive ids from FirstCustomButton on, in the order they were
    // added. If that constant were 100, the second button would come back as 101, and 101 - 99
    // gives 2.
    return ui::ExecDialog(dialog) - (ui::TaskDialog::FirstCustomButton - 1);
}

} // namespace

void ShowMessageBox(QWidget* owner, const QString& title, const QString& text,
                    const QString& icon, const QString& sound)
{
    // Only the content is rewritten here; the title is shown as passed.
    const QString shown = Preamble(text, sound).replace("QUELDA", "DB");
    ui::TaskDialog dialog(owner);
    dialog.SetCaption(Caption());
    dialog.SetInstruction(title);
    dialog.SetContent(shown);
    // The comparison is exact: "w" or an empty string falls back to the information icon.
    dialog.SetIcon(icon == "W" || icon == "E" ? icon : QString("I"));
    ui::ExecDialog(dialog);
}

int AskTwoButtons(QWidget* owner, const QString& title, const QString& text,
                  const QString& first, const QString& second, const QString& sound, int defaultButton)
{
    const QString shown = Preamble(text, sound);
    // Turns the 1-based number into a dialog id: 1 gives FirstCustomButton + 0, any other value, 0
    // included, gives the second button.
    return RunQuestion(owner, title, shown, {first, second},
                       ui::TaskDialog::FirstCustomButton + (defaultButton == 1 ? 0 : 1));
}

int AskChoice(QWidget* owner, const QString& title, const QString& text,
              const QString& captions, const QString& sound)
{
    const QString shown = Preamble(text, sound);
    // split keeps empty parts, so the numbers follow the separators: "Ja|Nein|Abbrechen" returns 3
    // for "Abbrechen", and "A||B" makes three buttons with B as number 3.
    return RunQuestion(owner, title, shown, captions.split('|'), 0);
}

void ShowNumberedHint(int number, bool networkBook)
{
    // This is done here although ShowMessageBox does it again, because an unknown number returns
    // before that call and would otherwise leave the wait window and the busy cursor standing.
    if (KVProg)
        KVProg->HideWaitInfo();
    ui::ResetCursor();
    // Stays empty without the singleton; hints 100 and 201 then show no folder. The other hints
    // don't use it.
    const QString dataDir = KVProg ? KVProg->DataDir() : QString();
    QString title, text;
    switch (number) {
    case 100:
        title = "Datenbank kann nicht angelegt werden (Fehler 100)";
        text = "Die Datenbank konnte nicht angelegt werden, da Sie keine Berechtigung zum Speichern von "
               "Daten im ausgewählten Datenordner haben.<br><br>" +
               dataDir + "<br><br>" +
               "Wenden Sie sich an den Administrator<br>"
               "oder<br>"
               "Wählen Sie unter <i>Datei>Datensicherung>Speichern</i> einen anderen Datenordner<br>"
               "(z.B. den vom Programm vorgegebenen Standardordner)"
               "oder<br>"
               "Installieren Sie das Programm neu und wählen Sie dabei die Installationsart "
               "\"Standardinstallation auf Festplatte\"";
        break;
    case 111:
        title = "Datenbankupdate erforderlich";
        text = "Nach einem Programmupdate sind zusätzliche Änderungen an den Datenbankdateien erforderlich. "
               "Diese werden im nächsten Schritt automatisch ausgeführt.<br><br> Je nach Datenmenge kann der "
               "Vorgang mehrere Minuten dauern.<br><br>Anschließend können Sie die Datenbank wieder wie "
               "gewohnt über \"Datei>Adressbuch auswählen\" öffnen.";
        break;
    case 112:
        title = "Datenbankupdate ausgeführt";
        text = "Das automatische Datenbankupdate wurde ausgeführt.<br><br>Sie können die Datenbank jetzt "
               "über \"Datei>Adressbuch auswählen\" öffnen und weiterarbeiten.";
        break;
    case 120:
        title = "Datenbank schreibgeschützt (Hinweis 120)";
        text = "<b>Die ausgewählte Datenbank ist schreibgeschützt.<br>Sie können die vorhandenen Daten "
               "anzeigen aber keine neuen Daten eingeben und speichern.</b><br><br>";
        // A network book has no data folder of the user's: its server
        // decides who may write.
        text += networkBook
                    ? "Der Datenbankserver lässt für dieses Adressbuch nur das Lesen zu: Sein Administrator hat "
                      "Ihnen nur das Recht zum Lesen gegeben oder den Ordner der Datenbank schreibgeschützt. Wenden "
                      "Sie sich an ihn, wenn Sie Daten eingeben möchten."
                    : "Ein Schreibschutz kann entstehen, weil der Administrator die Eingabe absichtlich gesperrt "
                      "hat oder weil Sie keine Zugriffsrechte für den aktuellen Datenordner besitzen. In diesem "
                      "Fall können Sie unter <i>Datei>Datensicherung>Speichern</i> einen anderen "
                      "<i>Datenordner</i> auswählen.";
        break;
    case 201:
        title = "Datenordner kann nicht angelegt werden (Fehler 201)";
        text = "Der ausgewählte Datenordner \"" + dataDir +
               "\" kann nicht angelegt werden, da Sie keine Zugriffsrechte für diesen Ordner besitzen.<br><br>"
               "Wenden Sie sich an den Administrator oder installieren Sie das Programm neu und wählen Sie "
               "dabei im Installationsprogramm die Installationsart \"Standardinstallation auf Festplatte\".";
        break;
    case 510:
        title = "Kennwort ungültig";
        text = "Sie haben ein ungültiges Administratorkennwort eingegeben und dürfen die gewünschte Funktion "
               "nicht ausführen.<br><br>Bitte wenden Sie sich an den Administrator.";
        break;
    default:
        // Returning instead of breaking keeps a box with an empty title and text from appearing.
        return;
    }
    // All hints end here: no owner window, the warning icon, and an empty sound name, which makes
    // Preamble beep.
    ShowMessageBox(nullptr, title, text, "W", QString());
}
