// Dialog "Neue Datenbank anlegen": asks for the name of a new address book.
// The name becomes a sub-folder of the data folder, so the field keeps only
// letters Windows-1252 holds, digits, blanks, "_" and "€", typed or pasted, and
// OK stays disabled for the names the selection list hides ("_…", "Backup",
// "Formulare" in any case).
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TfrmDBNew : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDBNew(QWidget* owner = nullptr);
    // True when the dialog ended with OK and the name is usable; the name is
    // then the text of eDBNeuName.
    bool execute();

    QLineEdit* eDBNeuName;

    // True for a character that the name field accepts.
    static bool AcceptedNameChar(QChar c);
    // True for a name that the selection list would not show: one that
    // begins with "_" or is "Backup" or "Formulare" in any case.
    static bool HiddenName(const QString& name);

private:
    void eDBNeuNameChange();

    QPushButton* btOK;
};
