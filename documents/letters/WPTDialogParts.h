// Small building parts the word-processor dialogs share: the "OK" and
// "Abbrechen" buttons with their results.
#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

struct TWPTDialogButtons {
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Adds a row with the default button `okCaption` (accepts) and "Abbrechen"
// (rejects) to the end of `layout`; the buttons are named btnOK and btnCancel.
TWPTDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout,
                                   const QString& okCaption = QStringLiteral("&OK"));
