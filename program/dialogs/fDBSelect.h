// Dialog "Adressbuch auswählen": the local address books (the sub-folders of
// the data folder) and the network database; "&Neu" creates a local one.
// The choice is left in LoginDBSessionTyp and LoginDBName (KVDB.h).
#pragma once

#include <QDialog>

class QAction;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Whether the dialog shows its network panel; true at start, the local
// tree's context menu flips it for the rest of the run.
extern bool DBSelectShowNetwork;

class TfrmDBSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDBSelect(QWidget* owner = nullptr);
    // Shows the dialog over FDBDirLokal (set by the caller, with a trailing
    // delimiter). True when a choice was confirmed; otherwise LoginDBName
    // is cleared.
    bool execute();

    QString FDBDirLokal;
    QString FDBBezeichnung;

    QWidget* pnLeft;
    QPushButton* btLokal;
    QPushButton* btNetzwerk;
    QStackedWidget* pgc;
    QWidget* tbsLokal;
    QWidget* tbsNetzwerk;
    QTreeWidget* tvLokal;
    QTreeWidget* tvNetzwerk;
    QPushButton* btOKLokal;
    QPushButton* btAbbrechenLokal;
    QPushButton* btNeu;
    QPushButton* btOKNetzwerk;
    QPushButton* btEinstellungen;
    QPushButton* btAbbrechenNetzwerk;
    QAction* pmnuNetzwerkAnzeigen;

    // The names the local tree lists for `folder`: its sub-folders (not the
    // hidden ones), sorted without regard to case, without those beginning
    // with "_" and without "Backup" and "Formulare" in any case.
    static QStringList LocalDatabases(const QString& folder);

private:
    void SetNetworkLayout();
    // "[Lokal]" or "[Netzwerk]": the page that shows, for the caption.
    QString PageMark() const;
    void FillLocalTree();
    void FillNetworkTree();
    void tvLokalChange(QTreeWidgetItem* current);
    void btNeuClick();
    void btOKNetzwerkClick();
    void btEinstellungenClick();

    int fullWidth_ = 560;
};
