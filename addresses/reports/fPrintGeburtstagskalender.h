// TfrmPrintGeburtstagskalender: asks for the calendar year of the birthday
// calendar by months (none, last year, this year or one of the five
// following years by the program's clock). Created for each use. UI thread
// only.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

class TfrmPrintGeburtstagskalender : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPrintGeburtstagskalender(QWidget* owner = nullptr);

    // Fills the year list and shows the dialog modally. On OK: Jahr is the
    // chosen year (-1 for "<keine Angabe>") and the result true; on cancel
    // Jahr is -1 and the result false.
    bool Execute();

    // The chosen calendar year, -1 for none.
    std::int32_t Jahr = -1;

    QLabel* lbTop_left;
    QComboBox* cbJahr;
    QLabel* lbHinweis;
    QPushButton* btOK;
    QPushButton* btAbbrechen;
};
