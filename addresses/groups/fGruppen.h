// Groups of addresses (tables PGruppen and PGruppen_MB): the membership
// routines the data sheet shares, and the group manager TfrmGruppen, a
// modeless window beside the main window that is filled by dragging rows of
// the main window's address list. UI thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;

// True when one membership row was inserted (the group exists as a number,
// the address exists, the pair was not there yet).
bool AddGroupMember(std::int32_t pid, std::int32_t gid);
// Asks first; true when exactly one row was deleted.
bool RemoveGroupMember(std::int32_t pid, std::int32_t gid);
// Asks first; deletes the memberships and the group in one transaction (an
// error rolls both back and is shown); true when the group row was deleted.
bool DeleteGroup(std::int32_t gid);
bool IsGroupMember(std::int32_t gid, std::int32_t pid);
bool AddressExists(std::int32_t pid);
// The group picker with `owner`: the chosen group's ID, or -1.
std::int32_t SelectGroup(QWidget* owner);
// The group dialog for `gid` (-1: a new group): the designation saved, empty
// after a cancel.
QString EditGroup(QWidget* owner, std::int32_t gid);

class TfrmGruppen;
// The open group manager, or none.
inline TfrmGruppen* frmGruppen = nullptr;

class TfrmGruppen : public QDialog {
    Q_OBJECT
public:
    // `addressList` is the main window's address grid, the only source of
    // drops; `currentAID` gives the key of the address list's current row.
    TfrmGruppen(QWidget* owner, QObject* addressList, std::function<std::int32_t()> currentAID);
    ~TfrmGruppen() override;

    // Shows the manager modeless with "<Auswahl>" chosen.
    void Execute();

    std::int32_t AktiveGruppeID = -1;
    void LoadGroupList(const QString& designation);
    void cbGruppeClick();
    int LoadGroupMembers();

    // A drag over the member grid: accepted from the address list only, and
    // only while a group is chosen.
    bool AcceptsDrop(const QObject* source) const;
    // Adds the address list's current address; true when the grid reloaded.
    bool DropFromAddressList(const QObject* source);

    // The key of the member grid's selected row, -1 when none.
    std::int32_t SelectedAID() const;
    void UpdateToolsMenu();

    QComboBox* cbGruppe;
    QLabel* lbTop_left;
    QLabel* lbAnzahl;
    QLabel* lbHinweis;
    QTableWidget* sgDaten;
    QPushButton* btGruppeNeu;
    QToolButton* btTools;
    QPushButton* btPrint;
    QPushButton* btnClose;
    QMenu* pmnuTools;
    QAction* pmnuKarteikarte;
    QAction* pmnuMitgliedDelete;
    QAction* pmnuGruppeDelete;
    QAction* pmnuGruppeEdit;

private:
    // Runs one command of the manager: a lost server connection asks the
    // data module's question, after which the manager shows what is stored
    // now; any other error is shown.
    void RunGuarded(const std::function<void()>& command);
    void btPrintClick();
    // The window's height for what it shows: compact while no group is
    // chosen, room for the members while one is.
    void FitToContent(bool group);
    QObject* addressList_;
    std::function<std::int32_t()> currentAID_;
};
