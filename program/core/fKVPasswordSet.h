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
    // True when the last execute was cancelled (Enter, "Abbrechen", Escape)
    // while a new password was typed: the caller tells the user that nothing
    // was changed. PasswordsDiffered() tells whether the two entries differed.
    bool PasswordDropped() const { return passwordDropped_; }
    bool PasswordsDiffered() const { return passwordsDiffered_; }

    QString FPassword;

    QLabel* lbTitel;
    QLineEdit* ePW1;
    QLineEdit* ePW2;
    QPushButton* btOK;
    QPushButton* btAbbrechen;

private:
    void PWChange();

    bool passwordDropped_ = false;
    bool passwordsDiffered_ = false;
};
