// The document-variable dialog (" Dokumentvariable einfügen"): a name and a
// value; DLGRTFVariable writes the variable.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TfrmKVWPRTFVariableSet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPRTFVariableSet(QWidget* owner = nullptr);

    // Shown with the focus on the name; true when confirmed.
    bool execute();

    QLineEdit* eName;
    QLineEdit* eWert;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
