// " Hilfe": program name and version, the user's support contact (stored in
// the open address book's settings, category "HILFE"), the print of the
// settings overview and the maker's page for remote support.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmHilfeFernwartung : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHilfeFernwartung(QWidget* owner = nullptr);

    // Shows the form; on " Schließen" the contact data are written back
    // (only with an open address book). The result is always empty.
    QString execute();

    void btPrintClick();
    void btHerunterladenClick();

    QLabel* lbProgramm;
    QLabel* lbVersion;
    QLineEdit* edBetreuer;
    QLineEdit* edTelefon;
    QLineEdit* edEMail;
    QLineEdit* edServiceNr;
    QPushButton* btPrint;
    QPushButton* btHerunterladen;
    QPushButton* btStarten;
    QPushButton* btClose;
};
