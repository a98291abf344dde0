// TfrmFREditTextfeld: the small dialog that edits one clicked text of a
// report preview (label with the object's name, memo, "&OK" and
// "Abbrechen").
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TfrmFREditTextfeld : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFREditTextfeld(QWidget* owner);

    // Focus in the memo, caret behind the last character; shows the dialog
    // modally; true when it was closed with "&OK".
    bool execute();

    QLabel* lbTextfeld;
    QPlainTextEdit* eMemo;
};
