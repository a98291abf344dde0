// The settings dialog TfrmEinstellungen (" Programmeinstellungen"): the
// owner data of the open address book on three pages ("Allgemein",
// "Druck", "Info"), the info counts and the deletion of all data. The
// values live in TKVAdressbuch and the settings store. UI thread only.
#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

class TfrmEinstellungen : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEinstellungen(QWidget* owner = nullptr);

    // Loads the controls and the info page, shows the dialog; on
    // "Speichern" stores the values, saves and reloads the program
    // configuration and reloads the address-book object. True when saved.
    bool execute();

    // Seams to the word processor and the printed selection lists: the
    // letterhead editor for "Eigener Briefkopf" and the print of the
    // selection lists and settings (category empty). Unset: nothing runs for
    // the letterhead; the print goes to TKVOptions::AuswahldatenPrint.
    static std::function<void(QWidget* owner)> OnBriefkopf;
    static std::function<void(const QString& category)> OnAuswahldatenPrint;

    void LoadControls();
    void SaveControls();
    // The three counts and the three labels of page "Info".
    void LoadInfo();
    // Fills an empty first letterhead line and an empty address line from
    // the general page.
    void PageChanged();
    void btBriefkopfClick();
    void btPrintClick();
    void btDeleteAllClick();

    QTabWidget* pgcEinstellungen;
    QWidget* tsAllgemein;
    QWidget* tsDruck;
    QWidget* tsInfo;

    QComboBox* edBenutzerArt;
    QLineEdit* edBezeichnung;
    QLineEdit* edName1;
    QLineEdit* edname2;
    QLineEdit* edstrasse;
    QLineEdit* edLand;
    QLineEdit* edPLZ;
    QLineEdit* edOrt;
    QLineEdit* edTelefon;
    QLineEdit* edFAx;
    QLineEdit* edEMail;
    QLineEdit* edInternet;
    QLineEdit* edVWNummer;
    QPlainTextEdit* eBemerkung;

    QLineEdit* edBriefkopfZ1;
    QLineEdit* edBriefkopfZ2;
    QLineEdit* edBriefkopfZ3;
    QLineEdit* edAdresszeile;
    QPlainTextEdit* edPostanschrift;
    QComboBox* cbBriefUnterschrift;
    QPushButton* btBriefkopf;

    QCheckBox* cbGeburtstagshinweis;
    QTableWidget* sgInfo;
    QLabel* lbDBName;
    QLabel* lbDBServer;
    QLabel* lbTemplateDir;
    QPushButton* btDeleteAll;

    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* btPrint;

private:
    // The book's remark as the dialog read it: written back only when the
    // user changed it, so another user's change stays.
    QString FBemerkungLoaded;
};

// Runs the settings dialog on the page "DRUCK" ("Druck"), "INFO" ("Info")
// or, for any other text, "Allgemein"; true when it was saved.
bool DLGEinstellungen(QWidget* owner, const QString& page);
