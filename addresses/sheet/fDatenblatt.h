// The address data sheet TfrmDatenblatt: the modal dialog in which one
// record of table Adressen is read, edited, created, duplicated and deleted,
// and in which the user steps through the address list. It reads through
// the data module's selection query, writes through its work query inside
// a transaction, and navigates the address list (QYDaten). The tabs'
// documents and groups, the picture, e-mail, web page, clipboard and the
// print buttons live in fDatenblattTabs.cpp. UI thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace data {
class TDataSet;
}

class TfrmDatenblatt : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDatenblatt(QWidget* owner = nullptr);
    ~TfrmDatenblatt() override;

    // Shows the record with key `pid` of the address list modally; true
    // when the sheet wrote to the database.
    bool execute(std::int32_t pid);

    // The main window's address search with the sheet as owner; it leaves
    // the address list on the chosen record. Unset: the search only
    // reloads the list's current record.
    std::function<void(QWidget* owner)> OnSearch;

    // Operations (each also bound to its button or key).
    void ControlChanged(QObject* sender);
    void SetDataChanged(bool changed);
    // Asks whether to save unsaved changes. False when the record must not
    // be left: the save failed and the edits are still shown.
    bool AskSaveChanges();
    void ClearSheetControls();
    void LoadAddress();
    // True when the record was stored.
    bool SaveAddress();
    // False when the shown record could not be left (its save failed).
    bool NewAddress();
    void DuplicateAddress();
    void DeleteAddress();
    void SearchAddress();
    // Previous record for btPrior, next for btNext.
    void btPriorClick(QObject* sender);
    void UpdateSheetState();
    // Every single-line edit, combo box and string grid in one colour.
    void SetControlColours(const QColor& colour);

    // Seams of the tabs (fDatenblattTabs.cpp).
    void LoadAddressPicture(std::int32_t pid);
    void LoadAddressDocuments();
    void LoadAddressGroups();

    std::int32_t FPID = -1;
    std::int32_t FDID = -1;
    bool FReadOnly = false;
    bool FLoading = false;
    bool FDataChanged = false;
    bool FDataBaseChanged = false;
    data::TDataSet* FDataSet = nullptr;

    QTabWidget* pgcDaten;
    QWidget* tsHauptdaten;
    QWidget* tsZusatzdaten;
    QWidget* tsDokumente;

    QLineEdit* dbBezeichnung;
    QComboBox* dbKategorie;
    QComboBox* dbAnrede;
    QLineEdit* dbName1;
    QLineEdit* dbName2;
    QLineEdit* dbName3;
    QLineEdit* dbStrasse;
    QLineEdit* dbHausNr;
    QLineEdit* dbStaat;
    QLineEdit* dbPLZ;
    QLineEdit* dbOrt;
    QLineEdit* dbOrtsteil;
    QComboBox* dbGeschlecht;
    QLineEdit* dbGeburtsdatum;
    QLabel* lbAlter;
    QLineEdit* dbKundenNr;
    QCheckBox* dbMark;
    QTableWidget* sgKontakte;
    QLabel* imBild;
    QToolButton* btEMail;
    QToolButton* btInternet;
    QToolButton* btClipboard;
    QLabel* lbClipboard;
    QToolButton* btKarteikarte;
    QToolButton* btEtikett;

    QComboBox* dbBriefanrede;
    QLineEdit* dbKontoInhaber;
    QLineEdit* dbBank;
    QLineEdit* dbIBAN;
    QLineEdit* dbBIC;
    QPlainTextEdit* dbBemerkung;
    QListWidget* lbGruppen;

    QTableWidget* sgDokumente;

    QLabel* lbDatumB;
    QPushButton* btNew;
    QPushButton* btDelete;
    QPushButton* btSave;
    QPushButton* btCancel;
    QPushButton* btSearch;
    QPushButton* btPrior;
    QPushButton* btNext;
    QPushButton* btClose;
    QPushButton* btEdit;
    QMenu* pmnuTools;

    // Rows of the contact grid: Telefon1, Telefon2, Telefon3, Fax, EMail,
    // Internet.
    QString KontaktCell(int row) const;
    void SetKontaktCell(int row, const QString& text);

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildHauptdaten();
    void BuildZusatzdaten();
    void BuildDokumente();
    void BuildButtons();
    // Runs one user operation; an exception is shown, never passed on.
    void RunGuarded(const std::function<void()>& operation);
    std::int32_t ListKey() const;
    // Every edit takes at most its column's length in `Adressen` (`table`
    // an open query over it); the contact cells as well.
    void ApplyFieldLengths(data::TDataSet& table);
    // Tool buttons whose command is not there yet stay hidden.
    void ShowToolButton(QToolButton* button, bool shown);

    int FKontaktLengths[6] = {0, 0, 0, 0, 0, 0};
};

// Unit start-up: the main window's data-sheet command runs TfrmDatenblatt
// (with the main window's search for the sheet's own).
// The word processor for one address of the sheet, in single-address mode:
// the stored document `aDID`, or a new text (template choice first) for -1.
// Installed by the letters unit; tests put their own here.
inline std::function<void(QWidget* owner, std::int32_t aPID, std::int32_t aDID)> DatenblattShowWPDBText;

void InitializeDatenblatt();
void FinalizeDatenblatt();
