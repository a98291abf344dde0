// The list filter dialog TfrmDBFilter: conditions on the address list
// (group, marks, category, place, district, postcode, street, telephone,
// three free column comparisons, e-mail, internet, birthday, sex), turned
// into the filter clause that the data module's list statement embeds:
// one element per line, each ended by CR LF, on the alias "a" of Adressen
// with the group joins under "g" and "p". Text is quoted in single quotes
// with embedded quotes doubled; column names come only from the fixed
// column list. Created for each use. UI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TfrmDBFilter : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDBFilter(QWidget* owner = nullptr);

    // Fills the lists of the open address book, runs the dialog; true on OK
    // with the clause in SQLStr, else false with SQLStr empty.
    bool execute();
    // The clause of the dialog's current conditions; sets the filter
    // description to "- Auswahl -" when it has more than one line, else
    // empties it.
    QString BuildFilterSQL();
    // The columns the three free comparisons offer, "--" (none) first.
    static const QStringList& FreeColumns();

    QString SQLStr;

    QComboBox* cbGruppe;
    QCheckBox* cbMarkiert;
    QComboBox* cbKategorie;
    QLineEdit* eOrt;
    QLineEdit* eOrtsteil;
    QLineEdit* ePLZ;
    QLineEdit* eStrasse;
    QLineEdit* eTelefon;
    QComboBox* cbFeld[3];
    QLineEdit* eFeld[3];
    QCheckBox* cbEMail;
    QCheckBox* cbInternet;
    QCheckBox* cbGeburtstag;
    QComboBox* cbGeschlecht;
    QPushButton* btFilterLoeschen;
    QPushButton* btOK;
    QPushButton* btAbbrechen;

private:
    void btFilterLoeschenClick();
};

// Text in single quotes, embedded single quotes doubled.
QString FilterQuoted(const QString& text);
