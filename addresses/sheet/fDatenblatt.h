// The address data sheet TfrmDatenblatt: the modal dialog in which one
// record of table Adressen is read, edited, created, duplicated and deleted,
// and in which the user steps through the address list. It reads through
// the data module's selection query, writes through its work query inside
// a transaction, and navigates the address list (QYDaten). The tabs'
// documents and groups, the picture, e-mail, web page, clipboard and the
// print buttons live in fDatenblattTabs.cpp. UI thread only.
#pragma once

#include "program/core/KVWindows.h"
#include "program/data/LoadedRow.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>

class QAction;
class QCheckBox;
class QColor;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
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
    // The main window shows the address list again after the sheet
    // refreshed it (a save, a deletion, a reload). Unset: nothing else
    // shows the list.
    std::function<void()> OnListChanged;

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
    // "Abbrechen": drops the unsaved input; a stored record is read again,
    // a new one is emptied.
    void CancelInput();
    void DuplicateAddress();
    void DeleteAddress();
    void SearchAddress();
    // Previous record for btPrior, next for btNext.
    void btPriorClick(QObject* sender);
    void UpdateSheetState();
    // Every single-line edit, combo box and string grid in one colour.
    void SetControlColours(const QColor& colour);

    // The tabs (fDatenblattTabs.cpp): the picture, the documents tab, the
    // groups list and the commands that hand the address on.
    void LoadAddressPicture(std::int32_t pid);
    void StoreAddressPicture(std::int32_t pid);
    // Asks first; true when the stored picture was removed.
    bool DeleteAddressPicture(std::int32_t pid);
    void LoadAddressDocuments();
    void LoadAddressGroups();
    // A new picture for the shown address (from a file, the camera or a
    // drop): normalised, shown and stored.
    void TakeAddressPicture(const QImage& picture);
    // Picture popup items.
    void pmnuBildEinfuegenClick();
    void pmnuBildKameraClick();
    void pmnuBildLoeschenClick();
    void pmnuBildSpeichernClick();
    // Files dropped on the sheet: only the first counts, by the active tab.
    void DropFiles(const QStringList& files);
    // Documents tab.
    void btAnzeigenClick();
    void btBriefClick();
    void btNotizClick();
    void btDateiClick();
    void btScannenClick();
    void btDokDeleteClick();
    void PreparePopupDokumente();
    void pmnuDokEigenschaftenClick();
    void pmnuDokAktualisierenClick();
    void pmnuDokSpeichernClick();
    void pmnuDokListeClick();
    // Groups list.
    void pmnuGruppeAddClick();
    void pmnuGruppeRemoveClick();
    void pmnuGruppenlisteClick();
    void lbGruppenDblClick();
    // Main tab commands.
    void btEMailClick();
    void btInternetClick();
    void btClipboardClick();
    void btKarteikarteClick();
    void btEtikettClick();
    // The postcode help before a key reaches the postcode field.
    void PostcodeHelp();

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
    QImage FBild;   // the picture imBild shows; null when blank
    QMenu* pmnuBild;
    QAction* pmnuBildEinfuegen;
    QAction* pmnuBildKamera;
    QAction* pmnuBildLoeschen;
    QAction* pmnuBildSpeichern;
    QAction* pmnuBildHinweis;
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
    QToolButton* btGruppeAdd;
    QMenu* pmnuGruppen;
    QAction* pmnuGruppeAdd;
    QAction* pmnuGruppeRemove;
    QAction* pmnuGruppenliste;

    QTableWidget* sgDokumente;
    QLabel* lbDokNr;
    QPushButton* btAnzeigen;
    QToolButton* btDokDelete;
    QPushButton* btBrief;
    QPushButton* btNotiz;
    QPushButton* btDatei;
    QPushButton* btScannen;
    QPushButton* btBildDok;   // never shown
    QMenu* pmnuDokumente;
    QAction* pmnuDokEigenschaften;
    QAction* pmnuDokAktualisieren;
    QAction* pmnuDokSpeichern;
    QAction* pmnuDokLoeschen;
    QAction* pmnuDokListe;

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
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void BuildHauptdaten();
    void BuildZusatzdaten();
    void BuildDokumente();
    void BuildButtons();
    // The tabs' menus and commands (fDatenblattTabs.cpp).
    void BuildTabCommands();
    // The document of the grid's current row into FDID; its type.
    QString CurrentDocument();
    // Shows FBild in imBild.
    void ShowPicture();
    // Runs one user operation; an exception is shown, never passed on.
    void RunGuarded(const std::function<void()>& operation);
    // A lost server connection goes to the data module's question (closing
    // asks first while the sheet holds unsaved input); true when `e` was one
    // (a closed book has closed the sheet).
    bool DatenblattConnectionLost(const std::exception& e);
    // After the question of the lost server: a closed book closes the
    // sheet, a connected one shows its paging buttons for the list.
    void DatenblattConnectionHandled();
    std::int32_t ListKey() const;
    // Every edit takes at most its column's length in `Adressen` (`table`
    // an open query over it); the contact cells as well.
    void ApplyFieldLengths(data::TDataSet& table);
    // Tool buttons whose command is not there yet stay hidden.
    void ShowToolButton(QToolButton* button, bool shown);

    int FKontaktLengths[6] = {0, 0, 0, 0, 0, 0};
    // The record as LoadAddress read it: a save writes it back only while
    // it is still stored so, or on the user's say.
    LoadedRow FLoadedRow;
};

// The web page of an Internet cell: an http or https address, a text
// without scheme taken as "http://" + text; empty for anything else (a
// path, "file:", any other scheme), which the sheet does not open.
QString DatenblattWebAddress(const QString& cell);

// The postcodes the postcode help knows, with their places (docs/datasheet.md).
struct DatenblattPostcode {
    const char* plz;
    const char* ort;
};
inline constexpr DatenblattPostcode kDatenblattPostcodes[2] = {{"10115", "Berlin"}, {"80331", "München"}};

// Unit start-up: the main window's data-sheet command runs TfrmDatenblatt
// (with the main window's search for the sheet's own).
void InitializeDatenblatt();
void FinalizeDatenblatt();
