// The word-processor dialogs' button row.
#include "documents/letters/editor/WPTDialogParts.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QDialog>
#include <QPushButton>

// Builds the button rows shared by the word-processor dialogs and brings windows to the front. The
// buttons belong to the dialog passed in, and the returned pointers let the caller adjust or
// connect them.
TWPTDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& okCaption)
{
    auto* row = new QHBoxLayout;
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

TWPTToolButtons AddToolButtons(QDialog* dialog, QGridLayout* grid, int row)
{
    auto* insert = new QPushButton(QStringLiteral("Einfügen"), dialog);
    insert->setObjectName(QStringLiteral("btnEinfuegen"));
    // Enter triggers inserting. Its click is not connected here, so the caller must do that
    // through the returned pointer.
    insert->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    close->setObjectName(QStringLiteral("btnSchliessen"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(insert);
    buttons->addWidget(close);
    // The row spans both columns of a two-column grid.
    grid->addLayout(buttons, row, 0, 1, 2);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    return {insert, close};
}

// Showing alone does not lift a window that is already open behind others, so it is also raised
// and activated.
void ShowInFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
