// Small building parts the word-processor dialogs share: the "OK" and
// "Abbrechen" buttons with their results, and the tool windows' buttons.
#pragma once

#include <QString>

class QBoxLayout;
class QGridLayout;
class QWidget;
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

struct TWPTToolButtons {
    QPushButton* btnEinfuegen;
    QPushButton* btnSchliessen;
};

// The tool windows' row of "Einfügen" (default) and "Schließen" (closes the
// window) across row `row` of a two-column grid.
TWPTToolButtons AddToolButtons(QDialog* dialog, QGridLayout* grid, int row);

// Shows a non-modal window in front with the focus.
void ShowInFront(QWidget* window);
