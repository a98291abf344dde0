// Database password prompt: asks for the password that protects the tables
// of the address book about to be opened.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

class TfrmKVPasswordGetDB : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVPasswordGetDB(QWidget* owner = nullptr);
    // Shows the prompt for TKVProg's program and address-book name; the
    // typed text on "Weiter", empty when cancelled.
    QString execute();

    QString FProgramName;
    QString FDataBaseName;

private:
    QLabel* lbDataBase;
    QLineEdit* edPassword;
};
