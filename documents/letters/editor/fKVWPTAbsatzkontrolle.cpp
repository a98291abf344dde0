// The line and page break dialog.
#include "documents/letters/editor/fKVWPTAbsatzkontrolle.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QCheckBox>
#include <QVBoxLayout>

// Lets the user set paragraph break rules for the editor passed to execute. The constructor only
// builds the boxes and buttons. execute fills the boxes from the document and the current
// paragraph, runs the dialog modally and writes back after OK. One box belongs to the whole
// document, while the other two go to the selected paragraphs.
TfrmKVWPTAbsatzkontrolle::TfrmKVWPTAbsatzkontrolle(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TfrmKVWPTAbsatzkontrolle"));
    setWindowTitle(QStringLiteral("Zeilen- und Seitenumbruch"));
    auto* layout = new QVBoxLayout(this);
    cbAbsatzkontrolle = new QCheckBox(QStringLiteral(" Absatzkontrolle"), this);
    cbAbsatzkontrolle->setObjectName(QStringLiteral("cbAbsatzkontrolle"));
    cbKeepWithNext = new QCheckBox(QStringLiteral(" Diesen Absatz nicht vom nächsten Absatz trennen"), this);
    cbKeepWithNext->setObjectName(QStringLiteral("cbKeepWithNext"));
    cbKeepTogether = new QCheckBox(QStringLiteral(" Diesen Absatz zusammenhalten"), this);
    cbKeepTogether->setObjectName(QStringLiteral("cbKeepTogether"));
    layout->addWidget(cbAbsatzkontrolle);
    layout->addWidget(cbKeepWithNext);
    layout->addWidget(cbKeepTogether);
    const TWPTDialogButtons buttons = AddDialogButtons(this, layout);
    btnOK = buttons.btnOK;
    btnCancel = buttons.btnCancel;
}

bool TfrmKVWPTAbsatzkontrolle::execute(wp::RichEdit& aWPT)
{
    wp::EditorCore& core = aWPT.Core();
    cbAbsatzkontrolle->setChecked(core.Doc().avoidWidowsOrphans);
    cbKeepWithNext->setChecked(core.CurrentParAttr(wp::KeepWithNext) != 0);
    cbKeepTogether->setChecked(core.CurrentParAttr(wp::KeepTogether) != 0);
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    const bool widows = cbAbsatzkontrolle->isChecked();
    // Widow and orphan control is a document setting, so it is compared first: confirming an
    // unchanged box does not mark the document as modified here.
    if (core.Doc().avoidWidowsOrphans != widows) {
        core.Doc().avoidWidowsOrphans = widows;
        core.SetModified(true);
    }
    const bool next = cbKeepWithNext->isChecked();
    const bool together = cbKeepTogether->isChecked();
    // The selected paragraphs, or the paragraph at the cursor.
    core.ApplyParagraphs([&](wp::Paragraph& p) {
        // A cleared box removes the attribute instead of storing 0. Both boxes are written to each
        // paragraph handed in, so a mixed selection becomes uniform after OK.
        if (next)
            p.attrs[wp::KeepWithNext] = 1;
        else
            p.attrs.erase(wp::KeepWithNext);
        if (together)
            p.attrs[wp::KeepTogether] = 1;
        else
            p.attrs.erase(wp::KeepTogether);
    });
    aWPT.Reformat();
    return true;
}
