// The word-processor dialogs' button row.
#include "documents/letters/WPTDialogParts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

// Builds the button row and wires its clicks to the dialog's accept and reject; the dialog owns
// both buttons, so the returned pointers are only for further set-up and must not be deleted.
TWPTDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& okCaption)
{
    auto* row = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which pushes both buttons to the right
    // edge.
    row->addStretch();
    auto* ok = new QPushButton(okCaption, dialog);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {ok, cancel};
}
