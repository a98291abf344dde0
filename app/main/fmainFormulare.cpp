// Main window: "Datensicherung" and the form collection of the menu
// "Formulare" (to a ZIP file and back, the template folder, the form
// editor, the letterhead) and the document overview.
#include "app/main/fmain.h"

#include "program/core/EngineMessages.h"
#include "program/data/Data.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "documents/forms/fKVWPFormularEdit.h"
#include "documents/store/fDokumentenverwaltung.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/files/ZipArchive.h"

#include <QFileInfo>

namespace {

// The folder the form-collection open dialog starts in next time.
QString FormulareImportFolder;

} // namespace

void TfrmMain::pmnuBriefkopfBearbeitenClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    KVProg->ShowWaitInfo("Formulareditor wird gestartet.");
    TfrmWPTextBriefkopf editor(this);
    // Shifts the editor against the main window: with its corner at (100, 50) the editor opens at
    // (120, 70).
    editor.move(geometry().topLeft() + QPoint(20, 20));
    editor.execute();
    KVProg->HideWaitInfo();
}

// Takes one of two ways by the session type. "R", the network database, is repaired and opened
// again; for any other type the book is closed, DBBackup() runs and no database stays selected.
void TfrmMain::mnuMainMenuItems2Click()
{
    if (dmData->GetSessionTyp() == "R") {
        // AskTwoButtons() answers 1 for its first button. Any other answer leaves before the
        // session is touched.
        if (AskTwoButtons(this, "Datensicherung / Reparatur",
                          "Sie arbeiten zur Zeit mit einer Netzwerkdatenbank.<br><br>Führen Sie Datensicherungs- und "
                          "Reparaturfunktionen möglichst an einem Rechner aus, der direkt auf die Datenbankdateien "
                          "zugreifen kann.",
                          "Netzwerkdatenbank reparieren", "Abbrechen") != 1)
            return;
        QStringList failures;
        dmData->DBRepair(KVProg->FDataBase, &failures);
        // Copied before DBOpen(), so the failure report names the repaired book whatever the
        // reopening does to FDataBase.
        const QString book = KVProg->FDataBase;
        // The book is opened again and the view refreshed whether or not the repair collected
        // failures; the failure list or the success message follows on top of the refreshed
        // window.
        dmData->DBOpen();
        UpdateMainView();
        if (!failures.isEmpty()) {
            ShowRepairFailures(this, book, failures);
            return;
        }
        ShowMessageBox(this, "Datenbankreparatur ausgeführt",
                       "Falls weiterhin Fehler auftreten, führen Sie die Reparaturfunktionen erneut an einem Rechner "
                       "aus, der direkt auf die Datenbankdateien zugreift.",
                       "I");
        return;
    }
    // The book is closed before the backup starts, and the view is refreshed in between so that
    // the window does not go on showing the closed book during the backup.
    dmData->DBClose();
    UpdateMainView();
    try {
        dmData->DBBackup();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    // Reached after success and after a reported exception alike. With the name cleared, the
    // second refresh shows the window without a selected database.
    KVProg->FDataBase.clear();
    UpdateMainView();
}

// Runs in three steps: confirm, choose the target, pack the template folder. Leaving either dialog
// ends the command before anything is written.
void TfrmMain::pmnuEigeneFormulareExportClick()
{
    if (AskTwoButtons(this, "Eigene Formularsammlung sichern",
                      "Im folgenden Schritt können Sie die eigene Formularsammlung zur eigenen Sicherung oder zur "
                      "Weitergabe der Formulare an andere KVX Quarvel-Anwender in eine ZIP-Datei speichern\".<BR><BR>"
                      "Über \"Formularsammlung einlesen\" lassen sich daraus auf anderen Rechnern die Formulare "
                      "einlesen.",
                      "Formularsammlung sichern", "Abbrechen") != 1)
        return;
    ui::FileChooserOptions options;
    options.title = "Formularsammlung speichern unter...";
    options.folder = GetMyDocumentsDir();
    options.fileName = "ADR Formularsammlung.zip";
    options.filter = "KVX Formularsammlung (*.zip)|*.zip";
    options.defaultSuffix = "zip";
    options.overwritePrompt = true;
    const QString target = ui::ChooseSaveFile(this, options);
    if (target.isEmpty())
        return;
    // Written beside the chosen file and renamed over it when complete.
    ui::ShowHourGlass();
    try {
        ui::ZipWriter writer(target, KVProg->TemplateDir());
        writer.SetComment("KVX_Formularsammlung");
        // Templates, saved where the user chose: readable as the user's
        // other files there are.
        writer.SetOwnerOnly(false);
        writer.AddFiles(QString(), "*");
        writer.Write(false);
    } catch (const std::exception& e) {
        // The cursor is reset before the message, and again on the normal way out below, so the
        // hourglass is gone on both paths and does not cover the message box.
        ui::ResetCursor();
        ui::ShowPlainMessage(UserErrorText(e), this);
        return;
    }
    ui::ResetCursor();
}

// Checks everything before it writes: admin password, confirmation, chosen file, then the
// archive's entries. Each of these can end the command with the template folder untouched; just
// the extraction at the end changes it.
void TfrmMain::pmnuEigeneFormulareImportClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    if (AskTwoButtons(this, "Formular aus Formulardatei einlesen",
                      "Wenn Sie eine Formularsammlung (ZIP-Datei) mit Dokumentvorlagen für die eingeebaute "
                      "Textverarbeitung erhalten haben, können Sie diese im folgenden Schritt einlesen.<BR><BR>Die "
                      "Formulare werden in die Formularsammlung Ihres Programms eingefügt.<BR><BR>Bereits vorhandene "
                      "Formulare mit gleichem Dateinamen, werden dabei durch die Version aus der Formulardatei "
                      "ersetzt.",
                      "Weiter", "Abbrechen") != 1)
        return;
    ui::FileChooserOptions options;
    options.title = "Formularsammlung auswählen...";
    options.folder = FormulareImportFolder;
    options.filter = "KVX Formularsammlung (*.zip)|*.zip";
    const QString file = ui::ChooseOpenFile(this, options);
    if (file.isEmpty())
        return;
    // Remembered as soon as a file is chosen, before it is checked, so the next open dialog starts
    // there even if this archive is turned down. The value lasts until the program ends.
    FormulareImportFolder = QFileInfo(file).absolutePath();
    if (!QFileInfo(file).isFile())
        return;
    // Nothing lands outside the template folder: an archive with an
    // absolute path, ".." or a link counts as no form collection.
    ui::ZipReader archive(file);
    // Judges the archive as a whole: one unusable entry is enough to leave here, before the
    // hourglass is shown and before the folder is prepared.
    if (!archive.IsOpen() || archive.CheckEntries() != ui::ZipEntryCheck::Usable)
        return;
    const QString templates = KVProg->TemplateDir();
    ui::ShowHourGlass();
    try {
        // Stands inside the try so that an exception while preparing the folder is reported in the
        // same way as one from the extraction, with the cursor reset first.
        ForceFolder(templates);
        archive.ExtractStaged(templates, {});
    } catch (const std::exception& e) {
        ui::ResetCursor();
        ui::ShowPlainMessage(UserErrorText(e), this);
        return;
    }
    ui::ResetCursor();
    ShowMessageBox(this, "Formularsammlung eingelesen",
                   "Die Formulare wurden aus der Formulardatei eingelesen und sollten jetzt in der Formularsammlung des "
                   "Programms erscheinen.",
                   "I");
}

// deleteHint adds just the explanation; with or without it the command ends by opening the
// template folder on the desktop. Nothing is deleted here, that is left to the user.
void TfrmMain::pmnuFormulareBearbeitenOrdnerClick(bool deleteHint)
{
    if (!KVProg->CheckPWAdmin())
        return;
    if (deleteHint)
        ShowMessageBox(this, "Formulare löschen",
                       "Die Formularvorlagen für Briefe und Drucksachen werden als einzelne Dateien im \"Formularordner\" "
                       "des Programms gespeichert.<br><br>Wenn Sie alte oder nicht benötigte Formulare aus der "
                       "Formularsammlung entfernen möchten, können Sie den Formularordner im Windows-Explorer öffnen "
                       "und die betreffenden Formulardateien löschen.",
                       "I");
    KVProg->OpenWithDesktop(KVProg->TemplateDir());
}

void TfrmMain::pmnuDokumentvorlagenClick()
{
    DLGFormularEdit(nullptr, true);
}

void TfrmMain::btAktenClick()
{
    {
        // The inner block ends the overview's life before UpdateMainView() runs, so the main
        // window is refreshed once the overview window is destroyed.
        TfrmDokumentenverwaltung overview(this);
        // Takes over the main window's position and size, so the overview opens exactly over it.
        overview.setGeometry(geometry());
        overview.execute();
    }
    UpdateMainView();
}
