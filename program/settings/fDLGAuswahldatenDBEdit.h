// The editor of a selection-data list TfrmDLGAuswahldatenDBEdit: the
// entries of one category of Einstellungen as rows of code and designation,
// edited in place, inserted, deleted, sorted; on closing a changed list is
// saved in one transaction (the category replaced by the rows with a code,
// positions 1, 2, ... by row), but only over the list as it was loaded:
// a list another user changed meanwhile is replaced only on the user's say.
// UI thread only.
#pragma once

#include "program/data/LoadedRow.h"

#include <QDialog>

#include <exception>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;

class TfrmDLGAuswahldatenDBEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDLGAuswahldatenDBEdit(QWidget* owner = nullptr);

    // True when closed with "Schließen"; a changed list is saved however
    // the window closed. When another user changed the list meanwhile and
    // the user reloads it or keeps the edits unsaved, or when the save
    // failed and the user goes back to the entries, the editor shows again.
    bool execute(const QString& AKategorie, const QString& ABezeichung);

    void Load();
    // Written, or what the user chose when the stored list is no longer
    // the loaded one (Reload: the grid shows the stored list). A save that
    // fails stores nothing of the list: the user is told why and chooses
    // to go back to the entries (Kept, still changed) or to drop the
    // changes (Kept, the grid shows the stored list, nothing changed).
    RowWriteResult Save();
    // "+" and "-".
    void btPlusClick();
    void btMinusClick();
    // Sorts the rows ascending by column 1 (code) or 2 (designation).
    void SortBy(int column);
    // "Komplette Liste löschen" after the question.
    void ClearList();

    QString FKategorie;
    bool FModified = false;

    QLabel* lbTitel;
    QLabel* lbKategorie;
    QTableWidget* sgDaten;
    QPushButton* btPlus;
    QPushButton* btMinus;
    QToolButton* btExtras;
    QMenu* pmnuExtras;
    QPushButton* btSchliessen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AppendRow(const QString& code, const QString& designation, int at = -1);
    // The entries of the category as stored now (code, designation,
    // position, type, active as texts), in the list's order.
    using StoredEntries = std::vector<std::vector<std::string>>;
    StoredEntries ReadEntries();
    LoadedRow::Difference CompareEntries();
    // After a save whose commit's answer was lost: what is stored of the
    // list the save wrote (`written`, over loaded_).
    WrittenState WrittenStored(const StoredEntries& written);
    // A failed save told; false when the user drops the changes.
    bool BackToEntries(const std::exception& error);
    bool loading_ = false;
    bool dropped_ = false;     // the last Save failed and the user dropped the changes
    bool ownStored_ = false;   // the next CompareEntries' Difference::ownStored
    StoredEntries loaded_, stored_;
};
