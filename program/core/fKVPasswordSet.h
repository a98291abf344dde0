// Dialog for a new password, typed twice; OK only while both agree.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmKVPasswordSet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVPasswordSet(QWidget* owner = nullptr);
    // Shows `ATitel` above the fields; true on OK with the password in
    // FPassword (unchanged otherwise).
    bool execute(const QString& ATitel);

    QString FPassword;

    QLabel* lbTitel;
    QLineEdit* ePW1;
    QLineEdit* ePW2;
    QPushButton* btOK;
    QPushButton* btAbbrechen;

private:
    void PWChange();
};
