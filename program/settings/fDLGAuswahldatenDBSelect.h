// The pick dialog of a selection-data list TfrmDLGAuswahldatenDBSelect:
// the entries of one category of Einstellungen (tick, code, designation);
// the user ticks one or several and confirms with Enter. The result is the
// ticked codes joined by "," in list order (only the first in single
// choice), "{EMPTY}" for a list without entries, the preset after cancel.
// UI thread only.
#pragma once

#include <QDialog>

class QMenu;
class QPushButton;
class QTableWidget;

class TfrmDLGAuswahldatenDBSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDLGAuswahldatenDBSelect(QWidget* owner = nullptr);

    QString execute(const QString& AKategorie, const QString& AVorgabeKZ, bool AMehrfachauswahl);

    // Fills the grid from the list and ticks the preset codes.
    void Load();
    bool Ticked(int row) const;
    void SetTicked(int row, bool ticked);
    // A click on a row's tick box; in single choice only that row stays ticked.
    void TickClick(int row);

    QString FKategorie;
    QString FVorgabeKZ;
    int FAnzahl = 0;
    bool FMehrfachauswahl = false;

    QTableWidget* sg;
    QPushButton* btAlle;
    QPushButton* btKein;
    QPushButton* btOK;
    QPushButton* btAbbrechen;
    QMenu* pmnu;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowTick(int row);
    bool loading_ = false;
};
