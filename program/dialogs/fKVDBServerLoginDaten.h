// Dialog " Netzwerkdatenbank": edits the access data of a network address
// book (server, port, database, user, password, the server's key).
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TfrmKVDBServerLoginDaten : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVDBServerLoginDaten(QWidget* owner = nullptr);
    // Fills the fields from the login values, shows the dialog and on
    // "Speichern" takes the fields back (session type "R"; a port that is
    // no number or lies outside 1-65535 becomes 12005). False when cancelled.
    bool Execute();

    // The port field's value as saved.
    static int PortFromText(const QString& text);

    QComboBox* cbDatenbank;
    QWidget* pnDaten;
    QLabel* lbDatenbanksystem;
    QLineEdit* eDBServerAdress;
    QLineEdit* eDBServerPort;
    QLineEdit* eDBDatabaseName;
    QLineEdit* eDBUserName;
    QLineEdit* eDBPassword;
    QLineEdit* eDBServerKey;
    QPushButton* btSpeichern;

private:
    void cbDatenbankChange();
};
