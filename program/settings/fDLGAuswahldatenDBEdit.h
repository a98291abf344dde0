// The editor of a selection-data list TfrmDLGAuswahldatenDBEdit: the
// entries of one category of Einstellungen as rows of code and designation,
// edited in place, inserted, deleted, sorted; on closing a changed list is
// saved in one transaction (the category replaced by the rows with a code,
// positions 1, 2, ... by row). UI thread only.
#pragma once

#include <QDialog>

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
    // the window closed.
    bool execute(const QString& AKategorie, const QString& ABezeichung);

    void Load();
    void Save();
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
    bool loading_ = false;
};
