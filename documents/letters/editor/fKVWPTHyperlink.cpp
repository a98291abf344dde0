// The link dialog.
#include "documents/letters/editor/fKVWPTHyperlink.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Asks for a text and a link target. execute copies both edits into LinkText and LinkURL once the
// dialog has closed, and its result tells whether they may be used. The labels are public, so a
// caller can rename them for another purpose.
TfrmKVWPTHyperlink::TfrmKVWPTHyperlink(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPTHyperlink"));
    setWindowTitle(QStringLiteral("Link einfügen"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    lbText = new QLabel(QStringLiteral("Text"), this);
    lbText->setObjectName(QStringLiteral("lbText"));
    eText = new QLineEdit(this);
    eText->setObjectName(QStringLiteral("eText"));
    lbLink = new QLabel(QStringLiteral("Link"), this);
    lbLink->setObjectName(QStringLiteral("lbLink"));
    eLink = new QLineEdit(this);
    eLink->setObjectName(QStringLiteral("eLink"));
    eLink->setToolTip(QString::fromUtf8(
        "Auswahltext: Der Standardtext wird zunächst in den Text eingefügt.\n"
        "Durch Anklicken des Textes werden die Auswahlmöglichkeiten angeboten.\n"
        "Auswahlmöglichkeiten, die Leerzeichen enthalten, in doppelte Anführungszeichen setzen.\n"
        "Beispiel: Standardtext Guten Tag, Auswahlmöglichkeiten:\n"
        "Hallo,\"Guten Morgen\",\"Guten Abend\",Tschüss"));
    // The buddies matter once a label's caption contains an "&" shortcut: the shortcut then moves
    // the focus to the matching edit.
    lbText->setBuddy(eText);
    lbLink->setBuddy(eLink);
    layout->addWidget(lbText);
    layout->addWidget(eText);
    layout->addWidget(lbLink);
    layout->addWidget(eLink);
    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

bool TfrmKVWPTHyperlink::execute()
{
    eText->setFocus();
    const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
    // Both texts are copied after a cancel too, so callers must go by the result and not by the
    // strings.
    LinkText = eText->text();
    LinkURL = eLink->text();
    // OK with "Info" as text and an empty link gives false. The texts are not trimmed, so a single
    // blank counts as filled in.
    return ok && !LinkText.isEmpty() && !LinkURL.isEmpty();
}
