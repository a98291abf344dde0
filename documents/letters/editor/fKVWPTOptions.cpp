// The word processor's options dialog.
#include "documents/letters/editor/fKVWPTOptions.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Sound.h"
#include "program/core/KVMessages.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

// Edits the global WPTOptions through check boxes. execute loads the options into the boxes, shows
// the dialog and stores the boxes only after OK. The button for the standard values works on the
// boxes alone, so cancelling the dialog still discards what it set. A further option needs a box
// here and a line in both the loading and the storing half of execute.
TfrmKVWPTOptions::TfrmKVWPTOptions(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPTOptions"));
    setWindowTitle(QStringLiteral("Textverarbeitung anpassen"));
    auto* layout = new QVBoxLayout(this);
    // Creates a box and appends it to the layout at once, so the order of the calls below is the
    // order on screen.
    const auto box = [&](const char* name, const QString& caption) {
        auto* cb = new QCheckBox(caption, this);
        cb->setObjectName(QString::fromLatin1(name));
        layout->addWidget(cb);
        return cb;
    };
    cbAnfuehrungszeichen =
        box("cbAnfuehrungszeichen", QString::fromUtf8(" \"Gerade\" durch \"typografische\" Anführungszeichen ersetzen"));
    cbShowCR = box("cbShowCR", QStringLiteral(" Absatz- und Formatierungszeichen anzeigen"));
    cbShowSPC = box("cbShowSPC", QStringLiteral(" Leerzeichen anzeigen"));
    cbShowGridlines = box("cbShowGridlines", QStringLiteral(" &Gitterlinien in Tabellen anzeigen"));
    cbShowFields = box("cbShowFields", QString::fromUtf8(" Fel&dmarkierungen für Formular- u. Datenfelder anzeigen"));
    cbShowBookmarks = box("cbShowBookmarks", QStringLiteral(" Textmarken anzeigen"));
    cbShowToolbar = box("cbShowToolbar", QStringLiteral(" Werkzeugleiste anzeigen"));
    btnStandard = new QPushButton(QStringLiteral("Standardwerte"), this);
    btnStandard->setObjectName(QStringLiteral("btnStandard"));
    btnStandard->setToolTip(QStringLiteral("Einstellungen auf Standardwerte zurücksetzen"));
    // Push buttons in a QDialog are auto-default. Without this, Enter would trigger the reset
    // while this button has the focus, instead of the dialog's default button.
    btnStandard->setAutoDefault(false);
    layout->addWidget(btnStandard, 0, Qt::AlignLeft);
    connect(btnStandard, &QPushButton::clicked, this, &TfrmKVWPTOptions::btnStandardClick);
    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

// Proposes the standard values after a confirmation and leaves the dialog open, so the user can
// still adjust the boxes before OK.
void TfrmKVWPTOptions::btnStandardClick()
{
    // Only the result 1 continues; with any other answer the boxes stay as they are.
    if (AskTwoButtons(this, QStringLiteral("Einstellungen zurücksetzen"),
                      QString::fromUtf8("Möchten Sie die Einstellungen der Textverarbeitung auf die empfohlenen "
                                        "Standardwerte zurücksetzen?"),
                      QStringLiteral("Einstellungen zurücksetzen"), QStringLiteral("Abbrechen"),
                      QString()) != 1)
        return;
    // WPTOptions is not touched here. The box for the toolbar is not part of the reset and keeps
    // its state.
    cbShowCR->setChecked(true);
    cbShowSPC->setChecked(true);
    cbShowGridlines->setChecked(true);
    cbShowFields->setChecked(false);
    cbAnfuehrungszeichen->setChecked(true);
    cbShowBookmarks->setChecked(false);
    ui::Beep();
}

// The editor argument is ignored: the method reads and writes WPTOptions only, and does not
// reformat or redraw a text.
bool TfrmKVWPTOptions::execute(wp::RichEdit*)
{
    // Loading on each call also drops box states left over from an earlier run that was cancelled.
    cbAnfuehrungszeichen->setChecked(WPTOptions.KorrektAnfuehrungszeichen);
    cbShowCR->setChecked(WPTOptions.ShowCR);
    cbShowSPC->setChecked(WPTOptions.ShowSPC);
    cbShowGridlines->setChecked(WPTOptions.ShowGridlines);
    cbShowFields->setChecked(WPTOptions.ShowFields);
    cbShowBookmarks->setChecked(WPTOptions.ShowBookmarks);
    cbShowToolbar->setChecked(WPTOptions.ShowToolbar);
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    // Reached only after OK. All seven options are stored together, whether or not they were
    // changed.
    WPTOptions.KorrektAnfuehrungszeichen = cbAnfuehrungszeichen->isChecked();
    WPTOptions.ShowCR = cbShowCR->isChecked();
    WPTOptions.ShowSPC = cbShowSPC->isChecked();
    WPTOptions.ShowGridlines = cbShowGridlines->isChecked();
    WPTOptions.ShowFields = cbShowFields->isChecked();
    WPTOptions.ShowBookmarks = cbShowBookmarks->isChecked();
    WPTOptions.ShowToolbar = cbShowToolbar->isChecked();
    return true;
}
